// The settings pages of one server as the main window shows them: filling them from a slot's
// tables (KomokuSet) and saving them back (BtnSaveClick, CsvSave).
//
//   SettingsPages pages(hooks);
//   tabEnv->layout()->addWidget(pages.envPage());  // and the message pages, the user grid
//   pages.KomokuSet(slot);                          // the slot's tables into every page
//   pages.BtnSaveClick();                           // version gate, then CsvSave
//
// The pages remember the slot they were filled from; a save goes to that slot only.
#pragma once

#include <QDateTime>
#include <QObject>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/env_page.h"
#include "console/message_pages.h"
#include "console/settings_save.h"
#include "console/user_grid_model.h"
#include "console/user_grid_view.h"

namespace console {

// One server slot as the pages see it.
struct SettingsSlot {
    tarvix::TMlb2* users = nullptr;
    tarvix::TMlb2* msgs = nullptr;
    tarvix::TMlb2* env = nullptr;
    bool remote = false;  // false: this computer (slot 0)
    // Its row of the found-server table.
    std::string server_name, ip, version;
};

class SettingsPages : public QObject {
    Q_OBJECT
  public:
    struct Hooks {
        std::function<void(const std::string& cp932)> show;  // the window's message box
        EnvPageLogic::AskSchedule ask_schedule;              // the schedule dialog
        MessagePages::PickCommand pick_command;              // the command file chooser
        std::function<QDateTime()> clock;                    // now; tests fix it
        UserGridModel::IsFile is_file;                       // path test for the row marking
        int user_limit = 10000;
        std::string root_dir;  // this computer's installation folder (operating-system path)
        // The writer of a remote save; by default the protocol client on `exchange`.
        std::function<std::unique_ptr<RemoteWriter>(const SettingsSlot&)> remote_writer;
        platform::ExchangeOptions exchange;  // port, pass phrase, local name, time-out
        TableFileWriter file_writer;         // tests replace the local file writes
    };

    explicit SettingsPages(Hooks hooks, QObject* parent = nullptr);

    EnvPage* envPage() const { return env_; }
    MessagePages& messagePages() { return *messages_; }
    UserGridModel& grid() { return grid_; }
    UserGridView* userGrid() const { return gridView_; }
    // The server information rows: name, address, version, each after a blank.
    const std::array<std::string, 3>& serverInfo() const { return serverInfo_; }
    const std::optional<SettingsSlot>& slot() const { return slot_; }

    // Fills every page from the slot's tables. Cells that do not convert show their defaults
    // and are named in one message.
    void KomokuSet(const SettingsSlot& slot);

    // The version gate for a remote slot, then CsvSave. True when saved.
    bool BtnSaveClick();
    // Saves the pages into the slot they were filled from: this computer's four files, or
    // the three remote writes. Reports its own failures; true when saved.
    bool CsvSave();

    static std::string ProblemsMessage(const std::vector<std::string>& problems);

  private:
    QDateTime Now() const;
    void Show(const std::string& text) const;

    Hooks hooks_;
    EnvPage* env_;
    std::unique_ptr<MessagePages> messages_;
    UserGridModel grid_;
    UserGridView* gridView_;
    std::array<std::string, 3> serverInfo_;
    std::optional<SettingsSlot> slot_;
};

}  // namespace console
