// Fakes of the console's doors to the outside: a prompter that answers from a queue and
// records what it was asked, an end handler, a launcher that records, a local service and a
// view that records what the session asked of the window.
#pragma once

#include <QObject>
#include <QString>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "console/console_io.h"
#include "console/console_session.h"
#include "console/local_service.h"
#include "console/ui_text.h"
#include "controls_by_name.h"
#include "test_dir.h"

namespace fake {

// One recorded question, kept whole so a test can check the wording, the caption, the buttons
// offered and the default button of what Prompter::Ask was given.
struct Asked {
    std::string caption, text;
    console::Buttons buttons;
    std::optional<console::Answer> default_button;
};

// Answers each question with the next entry of `answers` and records every question in `asked`
// before answering it, so even a question that gets no queued answer is still seen by the test.
// Tell keeps only the message text in `told`, in call order; its caption and severity are dropped.
class Prompter : public console::Prompter {
  public:
    std::deque<console::Answer> answers;
    std::vector<Asked> asked;
    std::vector<std::string> told;  // CP932

    console::Answer Ask(const std::string& caption, const std::string& text,
                        console::Buttons buttons,
                        std::optional<console::Answer> defaultButton) override {
        asked.push_back({caption, text, buttons, defaultButton});
        // With the queue used up, every further question gets Cancel, so a test that queues too
        // few answers sees a cancelled question rather than a stale or invented answer.
        if (answers.empty()) return console::Answer::Cancel;
        const console::Answer a = answers.front();
        answers.pop_front();
        return a;
    }
    void Tell(const std::string&, const std::string& text, console::Severity) override {
        told.push_back(text);
    }
};

// Keeps the exit code of the first End only; -1 means the program has not ended, and any code of 0
// or more, End(0) included, counts as ended.
class Ending : public console::ProgramEnd {
  public:
    int code = -1;
    void End(int exitCode) override {
        // A second End leaves the first code in place, so a test sees the code of whichever step
        // ended the program first.
        if (code < 0) code = exitCode;
    }
    bool Ended() const override { return code >= 0; }
};

// Records each Run, Start and Open in call order without running anything; Run returns `result`
// whatever the program or timeout, and tests swap `result`, `start_ok` or `start_error` to shape
// the outcome.
class Launcher : public console::Launcher {
  public:
    struct Call {
        std::string program;
        std::vector<std::string> args;
    };
    std::vector<Call> runs, starts;
    std::vector<QUrl> opened;
    // The default result is one that ran and printed text; tests replace it, for instance with
    // {false, 2, false, -1, ""} for a program that could not be started.
    console::RunResult result{true, 0, false, 0, "Service installed successfully\n"};
    bool start_ok = true;
    int start_error = 2;

    console::RunResult Run(const std::string& program, const std::vector<std::string>& args,
                           std::chrono::milliseconds) override {
        runs.push_back({program, args});
        return result;
    }
    bool Start(const std::string& program, const std::vector<std::string>& args,
               int* error) override {
        starts.push_back({program, args});
        // The error number is written only on failure and only when the caller passed somewhere to
        // put it; on success `*error` is left untouched.
        if (!start_ok && error) *error = start_error;
        return start_ok;
    }
    bool Open(const QUrl& url) override {
        opened.push_back(url);
        return true;
    }
};

// State codes as the tests use them: 0 not installed, 1 running, 2 stopped; the fake starts
// stopped. Start and Stop count their calls and change the state only when the outcome is Done, so
// a timed-out or refused call leaves the previous state.
class Service : public console::LocalService {
  public:
    int state = 2;
    console::WaitOutcome start_outcome = console::WaitOutcome::Done;
    console::WaitOutcome stop_outcome = console::WaitOutcome::Done;
    int starts = 0, stops = 0;
    // What had happened (in the view) when the service was started.
    std::function<void()> on_start;

    int State() override { return state; }
    console::WaitOutcome Start() override {
        ++starts;
        // The hook runs before the state changes, so it sees the view exactly as the session left
        // it at the moment it asked for the start.
        if (on_start) on_start();
        if (start_outcome == console::WaitOutcome::Done) state = 1;
        return start_outcome;
    }
    std::function<void()> on_stop;  // sets the state in place of the outcome
    console::WaitOutcome Stop() override {
        ++stops;
        // With a hook set, the state is whatever the hook leaves and the outcome is returned
        // unchanged; this lets a test pair TimedOut with a service that did stop meanwhile.
        if (on_stop) {
            on_stop();
            return stop_outcome;
        }
        if (stop_outcome == console::WaitOutcome::Done) state = 2;
        return stop_outcome;
    }
    std::string last_error;
    std::string LastError() const override { return last_error; }
};

// Records what the session asks of the window: calls whose order matters append a short word to
// `events`, the rest only set a field or counter. OpenListener hands back `listen`, so a test sets
// that to make the port free, taken or failing.
class View : public console::ConsoleView {
  public:
    std::vector<std::string> events;
    // By default the listener opens; tests use {false, true, ...} for a port already taken and
    // {false, false, ...} for any other failure.
    console::ListenOutcome listen{true, false, ""};
    std::vector<int> listened_ports;
    std::vector<int> states_shown;
    std::string port_shown;
    // Starts visible, so a test that finds it false knows the session hid or closed the splash.
    bool splash_visible = true;
    bool closed_silently = false;
    int window_closes = 0;
    int sockets_closed = 0;
    int searches = 0;
    bool busy = false;
    std::string log_shown;
    int abouts = 0;

    void SetBusy(bool b) override { busy = b; }
    void ShowSplash(bool visible) override {
        splash_visible = visible;
        events.push_back(visible ? "splash" : "hide splash");
    }
    void CloseSplash() override {
        splash_visible = false;
        events.push_back("close splash");
    }
    // Not recorded: no test checks it.
    void SetWindowEnabled(bool) override {}
    void CloseWithoutQuestions() override {
        closed_silently = true;
        events.push_back("close silently");
    }
    void CloseWindow() override {
        ++window_closes;
        events.push_back("close");
    }
    console::ListenOutcome OpenListener(std::uint16_t port) override {
        listened_ports.push_back(port);
        events.push_back("listen");
        return listen;
    }
    void CloseSockets() override {
        ++sockets_closed;
        events.push_back("close sockets");
    }
    void ShowPort(const std::string& port) override { port_shown = port; }
    void ShowServiceState(int code) override { states_shown.push_back(code); }
    void FirstSearch() override {
        ++searches;
        events.push_back("search");
    }
    void ShowLog(const std::string& path) override { log_shown = path; }
    void ShowAbout() override { ++abouts; }
};

// A private conf file (TARVIX_CONF) and installation folder for one test.
class Machine {
  public:
    // Writes a fresh conf for this test and points TARVIX_CONF at it, so the session reads and
    // writes only this file; `root_` is created empty for settings files.
    explicit Machine(const std::string& conf = "") {
        // Ends in a slash so tests can append file names such as "quota.csv" directly.
        root_ = dir_.File("root") + "/";
        std::filesystem::create_directories(root_);
        conf_ = dir_.File("tarvix.conf");
        // The server search stays on this machine: no discovery call (first local address
        // 127.0.0.1) and, should one be made, it goes to loopback.
        std::string text = conf.empty() ? std::string("[General]\n") : conf;
        // Each key is appended only when absent: the key runs up to and including '=', e.g.
        // "FirstLocalAddress=", so a conf that sets its own value keeps it and never gets a
        // duplicate line.
        for (const char* safe : {"FirstLocalAddress=127.0.0.1\n", "DiscoveryTarget=127.0.0.1\n"}) {
            const std::string key(safe, std::strchr(safe, '=') + 1);
            if (text.find(key) == std::string::npos) text += safe;
        }
        TestDir::Write(conf_, text);
        ::setenv("TARVIX_CONF", conf_.c_str(), 1);
    }
    const std::string& root() const { return root_; }
    const std::string& conf() const { return conf_; }
    // Reads whichever path `conf_` names now, so after MakeConfUnwritable it reads the new path.
    std::string ConfText() const { return TestDir::Read(conf_); }
    // A conf path that can never be written (its folder is a file).
    void MakeConfUnwritable() {
        // A plain file named "blocker" makes "blocker/tarvix.conf" impossible to create, because
        // its parent folder is a file.
        TestDir::Write(dir_.File("blocker"), "x");
        conf_ = dir_.File("blocker/tarvix.conf");
        ::setenv("TARVIX_CONF", conf_.c_str(), 1);
    }
    const TestDir& dir() const { return dir_; }

  private:
    TestDir dir_;
    std::string root_, conf_;
};

}  // namespace fake
