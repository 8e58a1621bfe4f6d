// The real TarvoService for the console's integration tests: a private installation (folder,
// conf file, pid and state files, syslog socket) in a temporary folder, the service listening on
// 127.0.0.2 only. Its conf file is its own, so the console under test may use another.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "run_as_nobody.h"
#include "../service/syslog_sink.h"
#include "foundation/settings_tables.h"
#include "test_dir.h"

extern char** environ;

class RealService {
  public:
    explicit RealService(int port, std::string address = "127.0.0.2") : port_(port) {
        root_ = dir_.File("root") + "/";
        std::filesystem::create_directories(root_);
        TestDir::Write(dir_.File("service.conf"), "[General]\nRootDir=" + root_ +
                                                      "\nPort=" + std::to_string(port) +
                                                      "\nListenAddress=" + address + "\n");
    }
    ~RealService() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    const std::string& root() const { return root_; }
    // From the next start on the service runs as the unprivileged `nobody`, who owns the whole
    // installation (root writes whatever the modes say).
    // The program it runs is then a copy in the installation.
    void RunAsNobody() {
        as_nobody_ = true;
        program_ = ProgramForNobody(program_, dir_.File("bin"));
        GiveToNobody(dir_.Path(), sink_.path());
    }
    std::string File(const std::string& name) const { return root_ + name; }
    // A variable (NAME=value) for the service's environment from the next start on.
    void AddEnvironment(std::string variable) { extra_env_.push_back(std::move(variable)); }

    // Runs the service in the foreground; true once its state file says "running".
    bool Start() {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string v = *e;
            if (!v.starts_with("TARVIX_")) env.push_back(v);
        }
        env.push_back("TARVIX_CONF=" + dir_.File("service.conf"));
        env.push_back("TARVIX_SERVICE_PID_FILE=" + dir_.File("run/TarvixService.pid"));
        env.push_back("TARVIX_SERVICE_STATE_FILE=" + dir_.File("run/TarvixService.state"));
        env.push_back("TARVIX_SERVICE_REGISTRATION=" + dir_.File("TarvixService.registration"));
        env.push_back("TARVIX_SERVICE_BACKEND=pidfile");
        env.push_back("TARVIX_SYSLOG_SOCKET=" + sink_.path());
        env.push_back("TARVIX_LOOPBACK_ONLY=1");
        env.insert(env.end(), extra_env_.begin(), extra_env_.end());
        std::vector<char*> envp;
        for (auto& v : env) envp.push_back(v.data());
        envp.push_back(nullptr);
        std::string program = program_;
        std::vector<std::string> args = {program};
        if (as_nobody_) {
            args = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                    program};
        }
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0)
            return false;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < end) {
            if (State() == "running") return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // SIGTERM and wait: true when it ended by itself.
    bool Stop() {
        if (pid_ <= 0) return false;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status);
    }
    std::string State() const {
        std::string s = TestDir::Read(dir_.File("run/TarvixService.state"));
        while (!s.empty() && s.back() == '\n') s.pop_back();
        return s;
    }

  private:
    TestDir dir_;
    SyslogSink sink_{dir_.File("syslog")};
    int port_;
    std::string root_;
    pid_t pid_ = -1;
    bool as_nobody_ = false;
    std::string program_ = TARVO_SERVICE;
    std::vector<std::string> extra_env_;
};
