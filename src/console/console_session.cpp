/*
 * ConsoleSession carries the main window's handlers from creation to close. It keeps the shared
 * state_ (root folder, port text, local rights, this computer's three tables and the close mode)
 * and reaches the outside only through the view, prompter, program end, launcher and local service
 * it was given. Handlers catch std::exception and pass it to SystemError, which names the handler
 * and ends with code 1. That is why many steps check end_.Ended() after a call that may already
 * have ended the program.
 */
#include "console/console_session.h"

#include <cxxabi.h>

#include <QDate>
#include <QUrl>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <typeinfo>
#include <utility>

#include "console/background_work.h"
#include "console/settings_save.h"
#include "console/console_texts.h"
#include "console/ui_text.h"
#include "foundation/settings_rows.h"
#include "foundation/settings_tables.h"
#include "foundation/whole_number.h"
#include "platform/machine_settings.h"
#include "platform/protocol_client.h"

namespace console {

namespace {

// The exception's class name as a person reads it ("std::runtime_error").
std::string ClassName(const std::exception& e) {
    // __cxa_demangle returns a malloc'd buffer, which the unique_ptr frees with std::free. On any
    // failure the mangled name is returned as it is.
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status), std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(typeid(e).name());
}

std::string WithSlash(std::string folder) {
    // For example, "/opt/q" becomes "/opt/q/" and "" becomes "/", so RootPath can append a name
    // directly.
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

// How long a settings file locked by a writer is waited for.
constexpr std::chrono::milliseconds kSettingsLockWait{2000};

// Resets a table to no rows and no fields, with the comma separator, double-quote character and
// Encrypted flag the console uses for its tables.
void PrepareSlotTable(tarvix::TMlb2& t) {
    t.Clear();
    t.Separator = ',';
    t.QuoteChar = '"';
    t.Encrypted = true;
}

std::string Trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
}

}  // namespace

std::string SystemErrorText(const std::string& handler) {
    return Cp932(text::kSystemErrorOpen) + handler + Cp932(text::kSystemErrorClose);
}

ConsoleSession::ConsoleSession(ConsoleView& view, Prompter& prompter, ProgramEnd& end,
                               Launcher& launcher, LocalService& service)
    : view_(view),
      prompter_(prompter),
      end_(end),
      launcher_(launcher),
      service_(service),
      title_(Cp932(text::kAppTitle)) {
    // `save` is a plain member, so another function can replace SaveLocalTables; every close and
    // update path saves through it.
    save = [this] { return SaveLocalTables(); };
}

void ConsoleSession::SystemError(const std::string& handler) {
    // The busy pointer and the splash are cleared first so that the error box is usable. End(1)
    // takes effect after the box is closed.
    view_.SetBusy(false);
    view_.ShowSplash(false);
    prompter_.Tell(title_, SystemErrorText(handler), Severity::Error);
    end_.End(1);
}

void ConsoleSession::Tell(const char* utf8) {
    prompter_.Tell(title_, Cp932(utf8), Severity::Information);
}

std::string ConsoleSession::RootPath(const std::string& name) const {
    // root_dir is kept in CP932 and converted to the operating system's encoding for paths.
    return OsFromCp(state_.root_dir) + name;
}

std::string ConsoleSession::TodayLogPath() const {
    // Today's log is Log/ followed by the local date as yyyyMMdd with a .log suffix, under the
    // root.
    return RootPath("Log/" + QDate::currentDate().toString("yyyyMMdd").toStdString() + ".log");
}

// ---- creation and first show ---------------------------------------------------------------

bool ConsoleSession::FormCreate(const std::string& rootDir) {
    view_.SetBusy(true);
    try {
        // Stored in CP932 with a trailing slash, which RootPath depends on.
        state_.root_dir = CpFromOs(WithSlash(rootDir));
        state_.close_mode = 0;

        platform::MachineSettings settings;
        // Written at every start; a console that may not write it cannot change this
        // computer's installation, and says so once below.
        state_.local_rights = settings.SetValue(platform::conf::kRootDir.name, state_.root_dir);
        std::string badPort;
        // The default port is used unless the stored value parses. An unparseable stored value is
        // kept only for the warning below.
        state_.port = tarvix::kDefaultPortText;
        if (const auto stored = settings.Value(platform::conf::kPort.name)) {
            if (const auto parsed = tarvix::ReadPort(*stored)) {
                state_.port = std::to_string(*parsed);
            } else {
                badPort = *stored;
            }
        }
        view_.ShowPort(state_.port);

        // The tables start empty and without fields here; FormShow fills them.
        for (auto* t : {&state_.users, &state_.env, &state_.msgs}) PrepareSlotTable(*t);
        state_.release_folders.clear();
        state_.local_name = platform::LocalNameOr("localhost");
        state_.current_server = 0;
        state_.current_server_name = state_.local_name;
        // The busy state is cleared before any warning box opens.
        view_.SetBusy(false);

        if (!badPort.empty()) {
            prompter_.Tell(
                title_, Cp932(text::kBadStoredPortHead) + badPort + Cp932(text::kBadStoredPortTail),
                Severity::Warning);
        }
        if (!state_.local_rights) {
            prompter_.Tell(title_, Cp932(text::kNoInstallationRights), Severity::Warning);
        }
        return true;
    } catch (const std::exception&) {
        // Any exception ends the program through SystemError, and false is returned to the caller.
        SystemError("FormCreate");
        return false;
    }
}

void ConsoleSession::FormShow() {
    try {
        // 1. The local service holds the port and the files while it runs.
        if (state_.local_rights) {
            // GetServiceStatus returns 0 after a SystemError has ended the program, which is why
            // Ended is checked before the status is used. A status of 1 is taken as running.
            const int status = GetServiceStatus();
            if (end_.Ended()) return;
            if (status == 1) {
                view_.ShowSplash(false);
                const Answer a = prompter_.Ask(title_, Cp932(text::kAskStopRunningService),
                                               Buttons::YesNo, Answer::Yes);
                if (a != Answer::Yes) {
                    // Declining to stop the service closes the window without the closing
                    // questions.
                    view_.CloseWithoutQuestions();
                    return;
                }
                view_.ShowSplash(true);
                // When the stop fails and the service still runs, this ends the program, so Ended
                // is checked again.
                BtnServiceStopClick();
                if (end_.Ended()) return;
            }
        }

        // 2, 3. This computer's tables, read as the service reads them. A missing file leaves
        // its table empty; so does a file the service would refuse, which is said now: a table
        // without fields is never saved over its file.
        std::vector<RefusedFile> refused;
        for (auto [t, kind] : {std::pair{&state_.users, tarvix::SettingsTable::User},
                               std::pair{&state_.env, tarvix::SettingsTable::Environment},
                               std::pair{&state_.msgs, tarvix::SettingsTable::Message}}) {
            const std::string name = tarvix::SettingsFileName(kind);
            const tarvix::SettingsFileLoad load =
                tarvix::LoadSettingsFile(*t, kind, RootPath(name), kSettingsLockWait);
            // Anything other than Loaded resets the table to one without fields, which
            // SaveLocalTables then never writes over its file.
            if (load.state != tarvix::SettingsFileState::Loaded) PrepareSlotTable(*t);
            if (load.state == tarvix::SettingsFileState::Refused)
                refused.push_back({name, load.reason_ja});
        }
        tarvix::SortMessageSets(state_.msgs);
        if (!refused.empty())
            prompter_.Tell(title_, RefusedFilesMessage(refused), Severity::Warning);

        // 4. The listener: a second console finds the port taken.
        const auto port = tarvix::ReadPort(state_.port);
        // A port text that does not parse falls back to the default port.
        const ListenOutcome listen = view_.OpenListener(port ? *port : tarvix::kDefaultPort);
        if (!listen.ok) {
            // Failures other than a port in use are thrown to the catch below, which shows them
            // and ends with code 1.
            if (!listen.address_in_use) throw std::runtime_error(listen.error);
            // With local rights, or while the service is not running, the port is held by another
            // console, so this one ends.
            if (state_.local_rights || GetServiceStatus() != 1) {
                view_.SetBusy(false);
                view_.ShowSplash(false);
                Tell(text::kAlreadyRunning);
                end_.End(1);
                return;
            }
            // This computer's service holds the port and this console may not stop it: it goes
            // on for the servers it knows, without answers to its search.
            Tell(text::kPortHeldByService);
        }

        // 5, 6.
        view_.FirstSearch();
        view_.CloseSplash();
    } catch (const std::exception& e) {
        // The error text names the exception's class and its what() text.
        view_.SetBusy(false);
        view_.ShowSplash(false);
        prompter_.Tell(
            title_,
            Cp932(text::kSystemErrorFormShow) + CpFromOs(ClassName(e)) + " : " + CpFromOs(e.what()),
            Severity::Error);
        end_.End(1);
    }
}

// ---- closing ---------------------------------------------------------------------------------

void ConsoleSession::BtnCloseClick() {
    // close_mode 1 marks the close button and 2 the start-service button. FormCreate sets 0, and
    // FormCloseQuery resets it when a start-and-close is refused or kept.
    state_.close_mode = 1;
    view_.CloseWindow();
}

void ConsoleSession::BtnServiceStartClick() {
    state_.close_mode = 2;
    view_.CloseWindow();
}

bool ConsoleSession::SaveForClose(bool& stay) {
    // Fatal means SystemError has already ended the program. Kept means the window stays open with
    // its edits.
    const SaveOutcome outcome = save();
    if (outcome == SaveOutcome::Fatal) return false;
    if (outcome == SaveOutcome::Kept) {
        stay = true;  // the window stays open with what it shows
        return false;
    }
    // The listener holds the port the service is about to bind.
    view_.CloseSockets();
    return true;
}

bool ConsoleSession::FormCloseQuery() {
    bool allow = true;
    bool stay = false;
    try {
        if (state_.close_mode == 2) {
            // Asked without a default button: only Yes saves, and only a successful save starts
            // the service.
            const Answer a = prompter_.Ask(title_, Cp932(text::kAskStartServiceAndClose),
                                           Buttons::YesNo, std::nullopt);
            if (a == Answer::Yes) {
                view_.ShowSplash(true);
                view_.SetBusy(true);
                if (SaveForClose(stay)) StartLocalService();
            } else {
                allow = false;
            }
            // The next close of the window is an ordinary one unless the button is used again.
            if (!allow || stay) state_.close_mode = 0;
        } else {
            // Starting the service is offered only with local rights and a status of 2. Reading
            // the status can end the program, hence the Ended check.
            const bool offerStart = state_.local_rights && GetServiceStatus() == 2;
            if (end_.Ended()) return true;
            const Answer a = prompter_.Ask(
                title_, Cp932(offerStart ? text::kAskSaveAndStart : text::kAskSaveAndClose),
                Buttons::YesNoCancel, Answer::Yes);
            view_.SetBusy(true);
            if (a == Answer::Yes) {
                if (offerStart) {
                    view_.ShowSplash(true);
                    if (SaveForClose(stay)) StartLocalService();
                } else {
                    // With No, the window closes without saving; with Cancel, it stays.
                    SaveForClose(stay);
                }
            } else if (a == Answer::Cancel) {
                allow = false;
            }
        }
        // When a save or start ended the program, the close is allowed whatever the answers were.
        if (end_.Ended()) return true;
        if (stay) allow = false;
        view_.SetBusy(false);
        view_.ShowSplash(false);
    } catch (const std::exception&) {
        SystemError("FormCloseQuery " + std::to_string(state_.close_mode));
        // SystemError has already ended the program, so the close is allowed.
        return true;
    }
    return allow;
}

void ConsoleSession::FormClose() {
    try {
        for (auto* t : {&state_.users, &state_.env, &state_.msgs}) t->Clear();
        state_.release_folders.clear();
        view_.CloseSockets();
    } catch (const std::exception&) {
        SystemError("FormClose");
    }
}

SaveOutcome ConsoleSession::SaveLocalTables() {
    // Without the rights the console has said once that this computer's settings stay as
    // they are.
    if (!state_.local_rights) return SaveOutcome::Saved;
    view_.SetBusy(true);
    view_.SetWindowEnabled(false);
    try {
        // A table without fields came from a missing file and was never filled: writing it
        // would replace the service's defaults with an empty table.
        if (state_.users.FieldCount() > 0) {
            // The user table is written to two files with the same content.
            state_.users.SaveToFile(RootPath("quota.csv"));
            state_.users.SaveToFile(RootPath("quotaback.csv"));
        }
        if (state_.msgs.FieldCount() > 0) state_.msgs.SaveToFile(RootPath("msg.csv"));
        if (state_.env.FieldCount() > 0) state_.env.SaveToFile(RootPath("env.csv"));
    } catch (const std::exception&) {
        // On a failed write the window is re-enabled, and SystemError clears the busy state and
        // ends with code 1.
        view_.SetWindowEnabled(true);
        SystemError("CsvSave");
        return SaveOutcome::Fatal;
    }
    view_.SetWindowEnabled(true);
    view_.SetBusy(false);
    return SaveOutcome::Saved;
}

// ---- local service ---------------------------------------------------------------------------

int ConsoleSession::GetServiceStatus() {
    try {
        // An exception becomes a SystemError and status 0, which callers treat as neither running
        // nor installed.
        return service_.State();
    } catch (const std::exception&) {
        SystemError("GetServiceStatus");
        return 0;
    }
}

bool ConsoleSession::StopLocalService() {
    view_.SetBusy(true);
    WaitOutcome w = WaitOutcome::Failed;
    // The stop runs on a thread of its own with no limit. `w` is written by the work and read only
    // after WaitFor returns.
    WaitFor([&] { w = service_.Stop(); });
    view_.SetBusy(false);
    if (w == WaitOutcome::TimedOut) Tell(text::kServiceStopTimedOut);
    if (w == WaitOutcome::Failed) {
        prompter_.Tell(title_, Cp932(text::kServiceStopFailed) + CpFromOs(service_.LastError()),
                       Severity::Error);
    }
    // Only Done counts as stopped; TimedOut and Failed each show their own message first.
    return w == WaitOutcome::Done;
}

void ConsoleSession::StartLocalService() {
    WaitOutcome w = WaitOutcome::Failed;
    // Unlike StopLocalService this sets no busy state; its callers set it.
    WaitFor([&] { w = service_.Start(); });
    if (w == WaitOutcome::TimedOut) Tell(text::kServiceStartTimedOut);
    // The console closes all the same; the administrator learns why the service is not running.
    if (w == WaitOutcome::Failed) {
        prompter_.Tell(title_, Cp932(text::kServiceStartFailed) + CpFromOs(service_.LastError()),
                       Severity::Error);
    }
    // The status is read again and shown, whatever the outcome.
    SetServiceStatus(GetServiceStatus());
}

void ConsoleSession::BtnServiceStopClick() {
    try {
        if (StopLocalService()) return;
        // A service that still runs holds the port and rewrites the files: the console ends
        // here, having said why, instead of reporting a second console.
        if (GetServiceStatus() == 1 && !end_.Ended()) {
            view_.ShowSplash(false);
            end_.End(1);
        }
    } catch (const std::exception&) {
        SystemError("BtnServiceStopClick");
    }
}

void ConsoleSession::RunServiceProgram(const char* handler, const char* flag) {
    try {
        view_.SetBusy(true);
        RunResult r;
        const std::string program = ServiceProgram();
        // The path is built before the work, so the work touches only the launcher.
        // kServiceWaitLimit bounds the run itself, while WaitFor waits without a limit.
        WaitFor([&] { r = launcher_.Run(program, {flag}, kServiceWaitLimit); });
        view_.SetBusy(false);
        if (!r.started) {
            // The errno is shown as a decimal number.
            prompter_.Tell(title_, Cp932(text::kExecError) + std::to_string(r.error),
                           Severity::Error);
            return;
        }
        if (r.timed_out) Tell(text::kServiceProgramTimedOut);
        // The service program's own report of what it did.
        const std::string said = Trimmed(r.output);
        if (!said.empty()) {
            // An exit code of 0 gives an information box. Anything else, including -1 after a
            // timeout or a crash, gives an error box.
            prompter_.Tell(title_, CpFromOs(said),
                           r.exit_code == 0 ? Severity::Information : Severity::Error);
        }
        SetServiceStatus(GetServiceStatus());
    } catch (const std::exception&) {
        SystemError(handler);
    }
}

void ConsoleSession::BtnServiceCreClick() { RunServiceProgram("BtnServiceCreClick", "-install"); }
void ConsoleSession::BtnServiceDelClick() { RunServiceProgram("BtnServiceDelClick", "-uninstall"); }

// ---- tools -----------------------------------------------------------------------------------

void ConsoleSession::BtnLogClick() { view_.ShowLog(TodayLogPath()); }

void ConsoleSession::BtnSelvendClick() {
    try {
        const Answer a =
            prompter_.Ask(title_, Cp932(text::kAskStartSelvend), Buttons::YesNo, Answer::Yes);
        if (a != Answer::Yes) return;
        // Unsaved edits get the closing question: saved, dropped, or the update put off.
        if (unsaved_edits && unsaved_edits()) {
            const Answer save_answer = prompter_.Ask(title_, Cp932(text::kAskSaveAndClose),
                                                     Buttons::YesNoCancel, Answer::Yes);
            if (save_answer == Answer::Cancel) return;
            // Yes saves, and any outcome other than Saved stops the update. No drops the edits and
            // goes on.
            if (save_answer == Answer::Yes && save() != SaveOutcome::Saved) return;
            if (end_.Ended()) return;
        }
        int error = 0;
        if (!launcher_.Start(UpdaterProgram(), {}, &error)) {
            // The console stays: closing it would leave the administrator with nothing.
            prompter_.Tell(title_,
                           Cp932(text::kSelvendNotStarted) + CpFromOs(UpdaterProgram()) + "\r\n" +
                               CpFromOs(std::strerror(error)),
                           Severity::Error);
            return;
        }
        // No closing questions are asked here, since unsaved edits were already dealt with above.
        view_.CloseWithoutQuestions();
    } catch (const std::exception&) {
        SystemError("BtnSelvendClick");
    }
}

void ConsoleSession::BtnHelpClick() { launcher_.Open(QUrl(QString(text::kManualUrl))); }

// ---- port ------------------------------------------------------------------------------------

bool ConsoleSession::ApplyPort(const std::string& text) {
    // Text equal to the current port is accepted without any work, so the listener is not
    // reopened.
    if (text == state_.port) return true;
    const auto parsed = tarvix::ReadPort(text);
    // Surrounding spaces are refused even when the number parses; for example, " 4006" is rejected
    // and the shown text reverts.
    if (!parsed || tarvix::TrimSpaces(text) != text) {
        Tell(text::kBadTypedPort);
        view_.ShowPort(state_.port);
        return false;
    }
    // The port is stored in its normalised decimal form.
    state_.port = std::to_string(*parsed);
    view_.ShowPort(state_.port);
    // The port is written to the machine settings only with local rights.
    if (state_.local_rights) platform::MachineSettings().SetValue(platform::conf::kPort.name, state_.port);
    const ListenOutcome listen = view_.OpenListener(*parsed);
    if (!listen.ok) {
        // A listener failure is shown, but the port stays accepted and stored, so the result is
        // still true.
        prompter_.Tell(title_, CpFromOs(listen.error), Severity::Error);
    }
    return true;
}

}  // namespace console
