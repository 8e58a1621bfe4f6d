// scripts/run from a copy of the source tree, as a newcomer runs it from a fresh clone: it
// builds, the first mails arrive, and once it has ended no process of the demo is left.
//
// The program runs in a network namespace where only loopback is up (loopback_only.h), so the
// demo reaches nothing but 127.0.0.0/8.
#include "loopback_only.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_captured.h"
#include "test_dir.h"
#include "wait_until.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// What a clone holds: the tree without build folders, an earlier demo or screenshots.
void CopySourceTree(const fs::path& from, const fs::path& to) {
    fs::create_directories(to);
    for (const auto& e : fs::directory_iterator(from)) {
        const std::string name = e.path().filename().string();
        if (name.starts_with("build") || name == "demo" || name == "screenshots" || name == ".git")
            continue;
        fs::copy(e.path(), to / name, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }
}

std::string Link(const fs::path& link) {
    std::error_code ec;
    return fs::read_symlink(link, ec).string();
}

class ScriptsRun : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        tree_ = new TestDir;
        CopySourceTree(SOURCE_TREE, Clone());
    }
    static void TearDownTestSuite() {
        delete tree_;
        tree_ = nullptr;
    }
    static fs::path Clone() { return tree_->Path() / "clone"; }
    static std::string Demo(const std::string& name) { return (Clone() / "demo" / name).string(); }

    // After a failure: whatever of the demo still runs is ended, so that the next test starts
    // clean.
    void TearDown() override {
        if (pid_ > 0 && Wait(0) == -2) {
            ::kill(-pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        for (const std::string& p : DemoProcesses()) ::kill(std::stoi(p), SIGKILL);
    }

    // Starts scripts/run in a process group of its own, as a terminal starts a command, without
    // a display unless `display` names one. Its output goes to run.out; with `piped`, through
    // `2>&1 | tee run.out`, tee in the same process group.
    void Start(const std::string& display = "", bool piped = false) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            if (entry.starts_with("DISPLAY=") || entry.starts_with("WAYLAND_DISPLAY=") ||
                entry.starts_with("TARVIX_"))
                continue;
            env.push_back(entry);
        }
        if (!display.empty()) {
            env.push_back("DISPLAY=" + display);
            env.push_back("QT_QPA_PLATFORM=offscreen");
        }
        output_ = tree_->File("run.out");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, output_.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setpgroup(&attr, 0);
        // As from a terminal, whatever started the test: a runner in the background would
        // hand on SIGINT ignored, and Ctrl-C would then reach nothing.
        sigset_t terminal;
        sigemptyset(&terminal);
        sigaddset(&terminal, SIGINT);
        sigaddset(&terminal, SIGPIPE);
        posix_spawnattr_setsigdefault(&attr, &terminal);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
        std::string script = (Clone() / "scripts/run").string();
        std::vector<char*> argv{script.data(), nullptr};
        std::string shell = "/bin/bash", dashC = "-c",
                    pipeline = "'" + script + "' 2>&1 | tee '" + output_ + "'";
        if (piped) {
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
            argv = {shell.data(), dashC.data(), pipeline.data(), nullptr};
        }
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        ASSERT_EQ(::posix_spawn(&pid_, argv[0], &actions, &attr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }

    // Ctrl-C at the terminal: SIGINT to the script's whole process group.
    void CtrlC() { ::kill(-pid_, SIGINT); }

    // The exit status once the script has ended within `seconds`; -2 while it runs on.
    int Wait(int seconds) {
        int status = 0;
        const bool ended =
            WaitUntil([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, seconds);
        if (!ended) return -2;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    bool Running() { return pid_ > 0 && Wait(0) == -2; }

    std::string Output() const { return TestDir::Read(output_); }

    // Every process whose program, folder or command line lies in the clone.
    static std::vector<std::string> DemoProcesses() {
        const std::string clone = Clone().string();
        std::vector<std::string> found;
        for (const auto& e : fs::directory_iterator("/proc")) {
            const std::string pid = e.path().filename().string();
            if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
            std::string cmdline = TestDir::Read((e.path() / "cmdline").string());
            for (char& c : cmdline)
                if (c == '\0') c = ' ';
            if (Link(e.path() / "exe").starts_with(clone) ||
                Link(e.path() / "cwd").starts_with(clone) ||
                cmdline.find(clone) != std::string::npos)
                found.push_back(pid + ": " + cmdline);
        }
        return found;
    }

    static int MailCount() {
        int n = 0;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(Demo("mail"), ec))
            if (e.path().extension() == ".eml") ++n;
        return n;
    }

    static bool ServiceRunning() {
        return TestDir::Read(Demo("run/TarvixService.state")) == "running\n";
    }

    // What the console's Yes does: the service stopped through its control switch.
    static int StopTheService() {
        ::setenv("TARVIX_CONF", Demo("tarvix.conf").c_str(), 1);
        ::setenv("TARVIX_SERVICE_BACKEND", "pidfile", 1);
        ::setenv("TARVIX_SERVICE_PID_FILE", Demo("run/TarvixService.pid").c_str(), 1);
        ::setenv("TARVIX_SERVICE_STATE_FILE", Demo("run/TarvixService.state").c_str(), 1);
        ::setenv("TARVIX_SERVICE_REGISTRATION", Demo("TarvixService.registration").c_str(), 1);
        return RunCaptured(Demo("TarvoService"), {"-stop"}, Clone().string(), true).exit;
    }

    // Whether the demo's mail sink answers with its greeting.
    static bool SinkAnswers() {
        const int port = std::atoi(TestDir::Read(Demo("mail/.port")).c_str());
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        char greeting[4] = {};
        ok = ok && ::recv(fd, greeting, 3, MSG_WAITALL) == 3 && std::string(greeting) == "220";
        ::close(fd);
        return ok;
    }

    static TestDir* tree_;
    pid_t pid_ = -1;
    std::string output_;
};

TestDir* ScriptsRun::tree_ = nullptr;

// The first run builds in the clone, then the service's first tick (about a minute) sends the
// mails the README promises.
TEST_F(ScriptsRun, TheFirstMailsArriveAndCtrlCEndsEveryProcess) {
    Start();
    ASSERT_TRUE(WaitUntil([&] { return MailCount() >= 3 || !Running(); }, 720)) << Output();
    ASSERT_TRUE(Running()) << Output();
    // The warning, the over-limit notice and the report, shown decoded, and the log's check.
    ASSERT_TRUE(WaitUntil(
        [&] {
            const std::string out = Output();
            return out.find("Delivered to: sato@demo.example") != std::string::npos &&
                   out.find("Delivered to: yamada@demo.example") != std::string::npos &&
                   out.find("ディスクの使用状況を送信しました。") != std::string::npos;
        },
        30))
        << Output();
    EXPECT_NE(Output().find("ディスク容量のチェック処理を開始しました。"), std::string::npos);

    CtrlC();
    EXPECT_EQ(Wait(60), 130) << Output();
    EXPECT_EQ(DemoProcesses(), std::vector<std::string>{}) << Output();
    EXPECT_NE(Output().find("run: the demo has ended"), std::string::npos) << Output();
    EXPECT_EQ(TestDir::Read(Demo("run/TarvixService.state")), "stopped\n");
}

// A service stopped by its switch, with no console open, leaves nothing to run for.
TEST_F(ScriptsRun, AStoppedServiceWithoutAConsoleEndsTheDemo) {
    Start();
    ASSERT_TRUE(WaitUntil([&] { return ServiceRunning() || !Running(); }, 720)) << Output();
    ASSERT_TRUE(Running()) << Output();
    EXPECT_EQ(StopTheService(), 0);
    EXPECT_EQ(Wait(60), 0) << Output();
    EXPECT_EQ(DemoProcesses(), std::vector<std::string>{}) << Output();
}

// With a display the console opens and asks to stop the service. After that stop the demo and
// its mail sink go on while the console runs; Ctrl-C then ends the console too.
TEST_F(ScriptsRun, TheDemoLivesAsLongAsItsConsole) {
    Start(":tarvix-test");
    const std::string console = Demo("Tarvix");
    auto consoleRuns = [&] {
        for (const std::string& p : DemoProcesses())
            if (p.find(console) != std::string::npos) return true;
        return false;
    };
    ASSERT_TRUE(WaitUntil([&] { return (ServiceRunning() && consoleRuns()) || !Running(); }, 720))
        << Output();
    ASSERT_TRUE(Running()) << Output();
    EXPECT_EQ(StopTheService(), 0);
    EXPECT_EQ(Wait(3), -2) << Output();
    EXPECT_TRUE(consoleRuns());
    EXPECT_TRUE(SinkAnswers());

    CtrlC();
    EXPECT_EQ(Wait(60), 130) << Output();
    EXPECT_EQ(DemoProcesses(), std::vector<std::string>{}) << Output();
}

// `scripts/run 2>&1 | tee out`: Ctrl-C ends tee as well, and the clean-up then writes into a
// broken pipe. It must still end every process of the demo, the mail sink among them.
TEST_F(ScriptsRun, CtrlCThroughAPipeStillEndsEveryProcess) {
    Start("", true);
    ASSERT_TRUE(WaitUntil([&] { return ServiceRunning() || !Running(); }, 720)) << Output();
    ASSERT_TRUE(Running()) << Output();
    ASSERT_TRUE(SinkAnswers());
    CtrlC();
    EXPECT_NE(Wait(60), -2) << Output();
    EXPECT_TRUE(WaitUntil([&] { return DemoProcesses().empty(); }, 30))
        << ::testing::PrintToString(DemoProcesses());
    EXPECT_EQ(TestDir::Read(Demo("run/TarvixService.state")), "stopped\n");
}

}  // namespace
