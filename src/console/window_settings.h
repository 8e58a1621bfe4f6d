// The settings pages inside the main window: the pages join the window's tabs, every fill the
// navigation asks for runs KomokuSet, the save tools run the save, and closing with Yes saves
// through the same path.
//
//   WindowSettings settings(window, view, prompter);  // the window creates it once
//   settings.pages().KomokuSet(...);              // done for it by the navigation
//   settings.BtnSaveClick();                      // BtnSave, FileMenuSave
//
// Tests replace the two modal steps (the schedule dialog, the command file chooser).
#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "console/console_session.h"
#include "console/save_status.h"
#include "console/settings_pages.h"
#include "console/window_views.h"

namespace console {

class FrmQuota;
class FrmAddressSet;
class FrmMailDateSet;
class Prompter;

class WindowSettings : public QObject {
    Q_OBJECT
  public:
    WindowSettings(FrmQuota& window, SettingsView& view, Prompter& prompter);
    ~WindowSettings() override;

    SettingsPages& pages() { return *pages_; }
    FrmMailDateSet& schedule_dialog() { return *schedule_dialog_; }
    // The address list dialog of the administrator address ("...." beside it).
    FrmAddressSet& address_dialog() { return *address_dialog_; }

    // The slot `index` of the server list as the pages see it; nullopt when there is none.
    std::optional<SettingsSlot> SlotAt(int index);

    // The save tools: nothing for this computer without the installation rights (the console
    // said so at start), otherwise the version gate and the save.
    void BtnSaveClick();
    // The save that follows an import: as the save tools save, without the version gate. True
    // when saved.
    bool SaveNow();
    // The save when the console closes with Yes.
    SaveOutcome SaveForClose();
    // Before the pages show another server or a search rebuilds them: when they hold unsaved
    // edits, asks whether to save them to their server, discard them or stay. True when the
    // pages may go.
    bool MayLeavePages();

    // The schedule dialog run modally: its result, nullopt when cancelled.
    std::function<std::optional<Schedule>(FrmMailDateSet&, const std::string& caption,
                                          const Schedule& shown)>
        run_schedule_dialog;
    // The command file chooser: the file's full path, nullopt when cancelled.
    std::function<std::optional<QString>()> pick_command;

  private:
    // This computer's installation folder, as the session knows it, into the pages.
    void TakeRootDir();
    bool LocalSaveAllowed();
    // The save tools' save (version gate for a remote server); says so in the status bar when
    // it succeeded.
    bool SaveWithGate();
    // Both saves of the save tools; `gate`: the version gate first. The status bar says whether
    // the pages' settings were saved.
    bool Save(bool gate);
    void ShowSaveResult(const SettingsSlot& slot, bool saved);
    // The status bar for the server at `index` of the list, now on screen.
    void ShowStatusOf(int index);

    FrmQuota& window_;
    SettingsView& view_;
    Prompter& prompter_;
    FrmMailDateSet* schedule_dialog_ = nullptr;
    FrmAddressSet* address_dialog_ = nullptr;
    std::unique_ptr<SettingsPages> pages_;
    SaveStatus save_status_;
};

}  // namespace console
