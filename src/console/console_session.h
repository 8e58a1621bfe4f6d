// The console's life as a plain class: creation, first show, the closing questions, the local
// service buttons and the tools. The main window implements ConsoleView and forwards its
// handlers here; tests drive the session with a fake view, prompter, end, launcher and service.
//
//   ConsoleSession s(view, prompter, end, launcher, service);
//   if (!s.FormCreate(rootDir)) return;     // the end handler has been told
//   window.show(); s.FormShow();            // once, after the first show
//   ... closeEvent: accept = s.FormCloseQuery(); then s.FormClose()
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "console/console_io.h"
#include "console/local_service.h"
#include "foundation/mlb2.h"
#include "foundation/protocol_defaults.h"

namespace console {

struct ListenOutcome {
    bool ok = false;
    bool address_in_use = false;
    std::string error;  // operating-system text when it failed otherwise
};

enum class SaveOutcome {
    Saved,
    RemoteFailed,  // reported; the console goes on
    Kept,          // reported; nothing or not all was written, the console stays open
    Fatal,         // reported; the program has been told to end
};

// What the session asks of the main window.
class ConsoleView {
  public:
    virtual ~ConsoleView() = default;
    virtual void SetBusy(bool busy) = 0;        // hourglass or default cursor
    virtual void ShowSplash(bool visible) = 0;  // the splash window
    virtual void CloseSplash() = 0;
    virtual void SetWindowEnabled(bool enabled) = 0;
    virtual void CloseWithoutQuestions() = 0;  // closes the main window, asking nothing
    virtual void CloseWindow() = 0;            // closes it through the closing questions
    virtual ListenOutcome OpenListener(std::uint16_t port) = 0;  // UDP, all IPv4 addresses
    virtual void CloseSockets() = 0;
    virtual void ShowPort(const std::string& port) = 0;
    virtual void ShowServiceState(int code) = 0;
    virtual void FirstSearch() = 0;                     // the server search, which fills the pages
    virtual void ShowLog(const std::string& path) = 0;  // operating-system path
    virtual void ShowAbout() = 0;
};

// Console-wide state of one run.
struct ConsoleState {
    std::string root_dir;  // the console's folder, CP932, ending with "/"
    std::string port{tarvix::kDefaultPortText};
    std::string local_name;  // this computer's name (first field of every request)
    // 0 at start; 1 close button; 2 start-service button, back to 0 when that close did not
    // happen (the window's close box then asks the plain closing question).
    int close_mode = 0;
    int current_server = 0;  // slot shown; 0 = this computer
    std::string current_server_name;
    // False when this computer's installation cannot be changed (its settings cannot be
    // written): the console then works for the other servers only.
    bool local_rights = true;
    // Slot 0: this computer's settings.
    tarvix::TMlb2 users, env, msgs;
    std::vector<std::string> release_folders;
};

class ConsoleSession {
  public:
    ConsoleSession(ConsoleView& view, Prompter& prompter, ProgramEnd& end, Launcher& launcher,
                   LocalService& service);

    ConsoleState& state() { return state_; }
    const ConsoleState& state() const { return state_; }

    // The save of the server shown (CsvSave); replaceable by the pages. The default saves this
    // computer's tables to its files and has nothing to send for a remote server.
    std::function<SaveOutcome()> save;
    // Whether the pages hold edits their server does not; unset: none.
    std::function<bool()> unsaved_edits;

    // `rootDir`: the folder of the program file (operating-system path). False when the
    // program has been told to end.
    bool FormCreate(const std::string& rootDir);
    void FormShow();
    // True when the window may close.
    bool FormCloseQuery();
    void FormClose();

    // The close button and menu item; the start-service button.
    void BtnCloseClick();
    void BtnServiceStartClick();

    // Local service control.
    int GetServiceStatus();
    void SetServiceStatus(int code) { view_.ShowServiceState(code); }
    void BtnServiceCreClick();
    void BtnServiceDelClick();
    void BtnServiceStopClick();
    // Whether the page offers the service buttons at all (this computer, with the rights).
    bool ServiceButtonsAllowed() const { return state_.local_rights && state_.current_server == 0; }

    // Tools.
    void BtnLogClick();
    void BtnSelvendClick();
    void BtnHelpClick();
    void HelpMenuVersionClick() { view_.ShowAbout(); }

    // The port field: false (with a message) when the text is not a port 1..65535; true when
    // it was applied (or unchanged).
    bool ApplyPort(const std::string& text);

    // Paths inside RootDir (operating-system form).
    std::string RootPath(const std::string& name) const;
    std::string TodayLogPath() const;
    std::string ServiceProgram() const { return RootPath("TarvoService"); }
    std::string UpdaterProgram() const { return RootPath("Selvend"); }

    // Saves this computer's three tables (quota.csv, quotaback.csv, msg.csv, env.csv).
    SaveOutcome SaveLocalTables();

  private:
    void SystemError(const std::string& handler);
    void Tell(const char* utf8);
    bool StopLocalService();
    void StartLocalService();
    void RunServiceProgram(const char* handler, const char* flag);
    // False when the service must not be started; `stay` set when the window must stay open.
    bool SaveForClose(bool& stay);

    ConsoleView& view_;
    Prompter& prompter_;
    ProgramEnd& end_;
    Launcher& launcher_;
    LocalService& service_;
    ConsoleState state_;
    std::string title_;
};

// "システムエラーが発生いたしました。（" + handler + "）", CP932.
std::string SystemErrorText(const std::string& handler);

}  // namespace console
