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
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "console/console_client.h"
#include "console/env_page.h"
#include "console/message_pages.h"
#include "console/settings_save.h"
#include "console/user_grid_model.h"
#include "console/user_grid_view.h"
#include "foundation/protocol_defaults.h"

namespace console {

// One server slot as the pages see it.
struct SettingsSlot {
    tarvix::TMlb2* users = nullptr;
    tarvix::TMlb2* msgs = nullptr;
    tarvix::TMlb2* env = nullptr;
    bool remote = false;  // false: this computer (slot 0)
    // Its row of the found-server table.
    std::string server_name, ip, version;
    std::uint64_t id = 0;  // the server's identity in the server list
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
        int user_limit = tarvix::kUserLimit;
        std::string root_dir;  // this computer's installation folder (operating-system path)
        // The window's environment page and user grid; null: the pages make their own.
        TabEnvPage* env_tab = nullptr;
        QTableWidget* user_grid = nullptr;
        // The three remote writes of the slot's tables ("write user", "write msg", "write
        // env"). The window binds the protocol client.
        std::function<SaveResult(const SettingsSlot&)> remote_save;
        TableFileWriter file_writer;  // tests replace the local file writes
        // The slot with an id as it stands now; nullopt when its server is gone. Unset: the
        // slot given to KomokuSet is used as it was given.
        std::function<std::optional<SettingsSlot>(std::uint64_t id)> resolve;
    };

    explicit SettingsPages(Hooks hooks, QObject* parent = nullptr);
    ~SettingsPages() override;

    EnvPage* envPage() const { return env_; }
    MessagePages& messagePages() { return *messages_; }
    UserGridModel& grid() { return grid_; }
    QTableWidget* userGrid() const { return gridView_; }
    // The server information rows: name, address, version, each after a blank.
    const std::array<std::string, 3>& serverInfo() const { return serverInfo_; }
    // The slot the pages were filled from, as it stands now (none before the first fill,
    // after Forget, or when its server is gone).
    std::optional<SettingsSlot> slot() const;

    // Fills every page from the slot's tables. Cells that do not convert show their defaults
    // and are named in one message.
    void KomokuSet(const SettingsSlot& slot);

    // The server with `id` is gone: the pages drop every reference to its tables, and a save
    // has nothing to save until the next fill.
    void Forget(std::uint64_t id);

    // The version gate for a remote slot, then CsvSave. True when saved.
    bool BtnSaveClick();
    // Saves the pages into the slot they were filled from: this computer's four files, or the
    // three remote writes. Reports its own failures; true when saved.
    bool CsvSave();
    // The pages hold edits their slot does not: what a save would store differs from what they
    // showed when they were last filled or saved (an account import included).
    bool HasUnsavedEdits() const;
    // Drops the edits: the message sets, which keep the edits of a set in its row when another
    // set is chosen, get their rows back. The caller fills the pages again.
    void DiscardEdits();

    // The last save was refused before anything was written (a text the tables cannot hold, a
    // port the service cannot use); the edits are all still shown.
    bool lastSaveRefused() const { return refused_; }
    // The files of this computer the last save left as they stood because they could not be
    // read (names, "env.csv").
    const std::vector<std::string>& lastSaveKept() const { return lastSaveKept_; }

    // This computer's installation folder, known once the console has started.
    void SetRootDir(std::string rootDir) { hooks_.root_dir = std::move(rootDir); }
    const std::string& RootDir() const { return hooks_.root_dir; }

    static std::string ProblemsMessage(const std::vector<std::string>& problems);

  private:
    QDateTime Now() const;
    void Show(const std::string& text) const;

    Hooks hooks_;
    EnvPage* env_;
    std::unique_ptr<MessagePages> messages_;
    UserGridModel grid_;
    QTableWidget* gridView_;
    bool ownsGrid_ = false;
    std::array<std::string, 3> serverInfo_;
    std::optional<SettingsSlot> slot_;
    bool refused_ = false;
    std::vector<std::string> lastSaveKept_;
    // One reading of a server's tables: the slot and the tables read into it (a remote
    // server's are read once per slot, this computer's once per console).
    using Reading = std::pair<std::uint64_t, const tarvix::TMlb2*>;
    static Reading ReadingOf(const SettingsSlot& slot) { return {slot.id, slot.users}; }
    // The readings whose unreadable cells have been told.
    std::set<Reading> told_;
    // The tables whose files a save of the slot shown keeps as they stand (user, message,
    // environment): this computer's files that are there but could not be read.
    KeptFiles KeptNow() const;
    // What the pages showed when last filled or saved, and the message rows of that moment.
    struct Shown {
        std::vector<UserGridRow> users;
        EnvValues env;
        tarvix::TMlb2 msgs;  // the slot's message table with the shown set's values stored
        bool operator==(const Shown& other) const;
    };
    std::optional<Shown> Showing() const;
    void Remember();
    std::optional<Shown> shown_;
    tarvix::TMlb2 kept_msgs_;
    // Per reading, its tables that held nothing when the pages were first filled from it (user,
    // message, environment): for this computer their file was missing or could not be read.
    // Kept from the first fill on, since the pages give such a table fields and rows.
    std::map<Reading, std::array<bool, 3>> unloaded_;
    std::array<bool, 3> Unloaded() const;
};

}  // namespace console
