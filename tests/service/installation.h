// A private installation for running the real TarvoService: an installation folder, a conf file,
// pid, state and registration files, a syslog socket and a free loopback port, all under one
// temporary folder and handed to the program through its environment.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>

#include "run_as_nobody.h"
#include "foundation/mlb2.h"
#include "foundation/settings_tables.h"
#include "foundation/sjis.h"
#include "platform/protocol_client.h"
#include "free_port.h"
#include "service/service_log.h"
#include "syslog_sink.h"
#include "test_dir.h"
#include "wait_until.h"

extern char** environ;

class Installation {
  public:
    Installation() : port_(FreePort()) {
        root_ = dir_.File("root") + "/";
        std::filesystem::create_directories(root_);
        conf_ = dir_.File("tarvix.conf");
        WriteConf("[General]\nRootDir=" + root_ + "\nPort=" + std::to_string(port_) + "\n");
        ::setenv("TARVIX_CONF", conf_.c_str(), 1);
        ::setenv("TARVIX_SERVICE_PID_FILE", dir_.File("run/TarvixService.pid").c_str(), 1);
        ::setenv("TARVIX_SERVICE_STATE_FILE", dir_.File("run/TarvixService.state").c_str(), 1);
        ::setenv("TARVIX_SERVICE_REGISTRATION", dir_.File("TarvixService.registration").c_str(), 1);
        ::setenv("TARVIX_SERVICE_BACKEND", "pidfile", 1);
        ::setenv("TARVIX_TEST_TICK_MS", "100", 1);
    }
    ~Installation() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        // A daemon that a failed test started with -start still holds its pid file's lock.
        const std::string pidFile = dir_.File("run/TarvixService.pid");
        const int fd = ::open(pidFile.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            if (::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
                const int pid = std::atoi(TestDir::Read(pidFile).c_str());
                if (pid > 0) ::kill(pid, SIGKILL);
            }
            ::close(fd);
        }
    }

    const TestDir& dir() const { return dir_; }
    const std::string& root() const { return root_; }
    int port() const { return port_; }
    SyslogSink& syslog() { return sink_; }
    void WriteConf(const std::string& text) { TestDir::Write(conf_, text); }

    // From now on the program runs as the unprivileged `nobody`, who owns the whole
    // installation (a root test otherwise reads every file whatever its mode).
    // The program it runs is then a copy in the installation.
    void RunAsNobody() {
        as_nobody_ = true;
        program_ = ProgramForNobody(program_, dir_.File("bin"));
        GiveToNobody(dir_.Path(), sink_.path());
    }

    // Runs this program instead of the one of the build (an installed copy).
    void SetProgram(std::string path) { program_ = std::move(path); }

    // Runs the program with `args`; returns its pid (foreground run) without waiting.
    pid_t Spawn(const std::vector<std::string>& args = {}, const std::string& cwd = "") {
        std::vector<char*> argv;
        std::string program = program_;
        std::vector<std::string> prefix;
        if (as_nobody_) {
            prefix = {"--reuid=65534", "--regid=65534", "--clear-groups", program_};
            program = "/usr/bin/setpriv";
        }
        argv.push_back(program.data());
        for (auto& p : prefix) argv.push_back(p.data());
        std::vector<std::string> copy = args;
        for (auto& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, StdoutPath().c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0666);
        posix_spawn_file_actions_addopen(&actions, 2, StderrPath().c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0666);
        if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
        pid_t pid = -1;
        ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }
    // Runs the program with switches and waits: its exit code.
    int Run(const std::vector<std::string>& args) {
        const pid_t pid = Spawn(args);
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // The foreground service, up to "running" in its state file.
    void StartForeground(const std::string& cwd = "") {
        pid_ = Spawn({}, cwd);
        ASSERT_GT(pid_, 0);
        ASSERT_TRUE(WaitUntil([&] { return State() == "running"; })) << State();
    }
    // What the program runs wrote on its standard error, all runs together.
    std::string StderrPath() const { return dir_.File("stderr.txt"); }
    std::string Stderr() const { return TestDir::Read(StderrPath()); }
    std::string StdoutPath() const { return dir_.File("stdout.txt"); }
    std::string Stdout() const { return TestDir::Read(StdoutPath()); }
    // Forgets what the runs so far wrote on their standard streams.
    void ClearOutput() const {
        std::filesystem::remove(StdoutPath());
        std::filesystem::remove(StderrPath());
    }
    // Runs the foreground service and waits for it to end on its own: its exit code (-1 when
    // it is still running after `seconds`; it is then killed).
    int RunForegroundToEnd(int seconds = 15, const std::string& cwd = "") {
        const pid_t pid = Spawn({}, cwd);
        int status = 0;
        if (!WaitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, seconds)) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            return -1;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Signals the foreground service and waits for it to end: its exit status.
    void Kill(int signo) { ::kill(pid_, signo); }
    int StopForeground() {
        ::kill(pid_, SIGTERM);
        return WaitForeground();
    }
    // Waits for the foreground service to end: its exit status.
    int WaitForeground() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }
    pid_t pid() const { return pid_; }

    std::string State() const {
        std::string s = TestDir::Read(dir_.File("run/TarvixService.state"));
        while (!s.empty() && s.back() == '\n') s.pop_back();
        return s;
    }

    // All of the installation's log files (or those of another log folder), in UTF-8.
    std::string Log(const std::string& folder = "") const {
        std::string all;
        std::error_code ec;
        for (const auto& e :
             std::filesystem::directory_iterator(folder.empty() ? root_ + "Log" : folder, ec)) {
            all += TestDir::Read(e.path().string());
        }
        return all;
    }
    int Count(const std::string& needle) const {
        const std::string text = Log();
        int n = 0;
        for (auto p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) ++n;
        return n;
    }
    static std::string Kind(int kind) { return sjis::ToUtf8(service::KindText(kind)); }

    // What a client on this machine needs to talk to the service (with the built-in pass
    // phrase); makes the Qt application the exchanges run in, once.
    platform::ExchangeOptions Client() const {
        static int argc = 1;
        static char name[] = "service_itests";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
        platform::ExchangeOptions client;
        client.host = "127.0.0.1";
        client.port = static_cast<std::uint16_t>(port_);
        client.local_name = "PC";
        client.pass_phrase = "HMwT";
        client.timeout = std::chrono::milliseconds(5000);
        return client;
    }

    // Settings files.
    static tarvix::TMlb2 NewTable() {
        tarvix::TMlb2 t;
        t.Separator = ',';
        t.Encrypted = true;
        return t;
    }
    bool Load(const char* name, tarvix::TMlb2& t) const { return t.LoadFromFile(root_ + name); }
    // quota.csv as the service last saved it (a failed read fails the test).
    tarvix::TMlb2 UserTable() const {
        tarvix::TMlb2 t;
        tarvix::SetFixedColumns(t, tarvix::SettingsTable::User);
        EXPECT_TRUE(Load("quota.csv", t));
        return t;
    }
    void Save(const char* name, const tarvix::TMlb2& t) const { t.SaveToFile(root_ + name); }

  private:
    TestDir dir_;
    SyslogSink sink_{dir_.File("syslog")};
    int port_;
    std::string root_, conf_;
    pid_t pid_ = -1;
    bool as_nobody_ = false;
    std::string program_ = TARVO_SERVICE;
};
