// Install, start, pause, continue, stop and remove through the pid-file backend, driven by the
// program's own switches.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <QProcess>
#include <algorithm>
#include <filesystem>

#include "installation.h"
#include "platform/service_control.h"

namespace {

using platform::ServiceStatus;

ServiceStatus Status() { return platform::ServiceControl::Create()->Status(); }

// A process that has ended may linger as a zombie until its parent (here: init) reaps it.
bool Alive(int pid) {
    const std::string stat = TestDir::Read("/proc/" + std::to_string(pid) + "/stat");
    return !stat.empty() && stat.find(") Z ") == std::string::npos;
}

TEST(ServiceSwitches, TheWholeLifeThroughThePidFileBackend) {
    Installation inst;
    EXPECT_EQ(Status(), ServiceStatus::NotInstalled);
    EXPECT_EQ(inst.Run({"-start"}), 1);  // not installed

    EXPECT_EQ(inst.Run({"/INSTALL", "-Silent"}), 0);
    EXPECT_EQ(TestDir::Read(inst.dir().File("TarvixService.registration")),
              std::string(TARVO_SERVICE) + "\nTARVIX_CONF=" + inst.dir().File("tarvix.conf") +
                  "\n");
    EXPECT_EQ(Status(), ServiceStatus::Stopped);

    EXPECT_EQ(inst.Run({"-start"}), 0);  // returns once running
    EXPECT_EQ(inst.State(), "running");
    EXPECT_EQ(Status(), ServiceStatus::Running);
    EXPECT_EQ(inst.Count(Installation::Kind(50)), 1);
    EXPECT_EQ(inst.Run({"-start"}), 1);  // already running

    EXPECT_EQ(inst.Run({"-pause"}), 0);
    EXPECT_EQ(inst.State(), "paused");
    EXPECT_EQ(Status(), ServiceStatus::Stopped);  // paused counts as not running
    EXPECT_EQ(inst.Run({"-continue"}), 0);
    EXPECT_EQ(Status(), ServiceStatus::Running);

    const int pid = std::stoi(TestDir::Read(inst.dir().File("run/TarvixService.pid")));
    EXPECT_EQ(inst.Run({"-stop"}), 0);  // returns once the process has exited
    EXPECT_FALSE(Alive(pid));
    EXPECT_EQ(Status(), ServiceStatus::Stopped);
    EXPECT_TRUE(std::filesystem::exists(inst.root() + "quota.csv"));
    EXPECT_EQ(inst.Count(Installation::Kind(51) + "\nTarvixServiceStop."), 1);
    EXPECT_EQ(inst.Run({"-stop"}), 1);  // not running

    EXPECT_EQ(inst.Run({"-uninstall", "-silent"}), 0);
    EXPECT_EQ(Status(), ServiceStatus::NotInstalled);
    EXPECT_EQ(inst.Run({"-uninstall"}), 1);
}

// What the caller of -start holds open (here a lock file, as `flock x TarvoService -start`
// holds it) stays with the caller; and once running, the service writes its standard error
// nowhere near -start's pipe, which nobody reads any more.
TEST(ServiceSwitches, TheStartedServiceKeepsNothingOfItsStarter) {
    Installation inst;
    ASSERT_EQ(inst.Run({"-install", "-silent"}), 0);
    const std::string held = inst.dir().File("held.lock");
    const int fd = ::open(held.c_str(), O_RDWR | O_CREAT, 0600);  // inherited: no O_CLOEXEC
    ASSERT_GE(fd, 0);
    const int started = inst.Run({"-start"});
    ::close(fd);
    ASSERT_EQ(started, 0) << inst.Stderr();
    const std::string pid = TestDir::Read(inst.dir().File("run/TarvixService.pid"));
    std::vector<std::string> open;
    std::string stderrTarget;
    for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(std::stoi(pid)) + "/fd")) {
        std::error_code ec;
        const auto target = std::filesystem::read_symlink(e.path(), ec).string();
        open.push_back(target);
        if (e.path().filename() == "2") stderrTarget = target;
    }
    EXPECT_EQ(std::count(open.begin(), open.end(), held), 0);
    EXPECT_EQ(stderrTarget, "/dev/null");
    EXPECT_EQ(inst.Run({"-stop"}), 0);
    EXPECT_EQ(inst.Run({"-uninstall", "-silent"}), 0);
}

TEST(ServiceSwitches, SystemdBackendWritesTheUnitOfThisProgram) {
    Installation inst;
    const std::string calls = inst.dir().File("calls");
    const std::string fake = inst.dir().File("systemctl");
    TestDir::Write(fake, "#!/bin/sh\necho \"$*\" >> '" + calls + "'\n");
    ::chmod(fake.c_str(), 0755);
    const std::string unit = inst.dir().File("system/TarvixService.service");
    ::setenv("TARVIX_SERVICE_BACKEND", "systemd", 1);
    ::setenv("TARVIX_SYSTEMCTL", fake.c_str(), 1);
    ::setenv("TARVIX_SERVICE_UNIT_FILE", unit.c_str(), 1);

    EXPECT_EQ(inst.Run({"-install", "-silent"}), 0);
    const std::string text = TestDir::Read(unit);
    EXPECT_NE(text.find("\nExecStart=" + std::string(TARVO_SERVICE) + "\n"), std::string::npos)
        << text;
    for (const char* line : {"\nRestart=no\n", "\nUMask=0077\n", "\nType=notify\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line;
    }
    EXPECT_EQ(inst.Run({"-start"}), 0);
    EXPECT_EQ(inst.Run({"-stop"}), 0);
    EXPECT_EQ(inst.Run({"-uninstall"}), 0);
    EXPECT_FALSE(std::filesystem::exists(unit));
    EXPECT_EQ(TestDir::Read(calls),
              "daemon-reload\nenable TarvixService.service\nstart TarvixService.service\n"
              "stop TarvixService.service\nstop TarvixService.service\n"
              "disable TarvixService.service\ndaemon-reload\n");
}

// Help goes to standard output with 0; a wrong or conflicting command line gets the usage on
// standard error with 2 (after the line naming what is wrong), and does nothing.
TEST(ServiceSwitches, HelpAndWrongCommandLines) {
    Installation inst;
    struct Case {
        std::vector<std::string> args;
        int code;
    } cases[] = {
        {{"-h"}, 0},
        {{"--help"}, 0},
        {{"-install", "--help"}, 0},
        {{"-frobnicate"}, 2},
        {{"install"}, 2},
        {{"-stop", "-start"}, 2},
        {{"-install", "-uninstall"}, 2},
        {{"-install", "-start", "-silent"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front() + " " + (c.args.size() > 1 ? c.args[1] : ""));
        inst.ClearOutput();
        EXPECT_EQ(inst.Run(c.args), c.code);
        const std::string& usageOn = c.code == 0 ? inst.Stdout() : inst.Stderr();
        EXPECT_NE(usageOn.find("usage: TarvoService "), std::string::npos) << usageOn;
        EXPECT_EQ(c.code == 0 ? inst.Stderr() : inst.Stdout(), "");
        EXPECT_EQ(Status(), ServiceStatus::NotInstalled);
    }
}

// -uninstall of a running service stops it first, so that no process is left that no switch
// can reach.
TEST(ServiceSwitches, UninstallStopsARunningService) {
    Installation inst;
    ASSERT_EQ(inst.Run({"-install", "-silent"}), 0);
    ASSERT_EQ(inst.Run({"-start"}), 0);
    const int pid = std::stoi(TestDir::Read(inst.dir().File("run/TarvixService.pid")));
    ASSERT_TRUE(Alive(pid));
    EXPECT_EQ(inst.Run({"-uninstall", "-silent"}), 0);
    EXPECT_FALSE(Alive(pid));
    EXPECT_EQ(inst.Count(Installation::Kind(51) + "\nTarvixServiceStop."), 1);
    EXPECT_TRUE(std::filesystem::exists(inst.root() + "quota.csv"));
    EXPECT_EQ(Status(), ServiceStatus::NotInstalled);
}

// The pid-file backend starts the installation that -install was given, whatever conf file
// the shell of -start names.
TEST(ServiceSwitches, StartRunsTheConfOfTheInstallation) {
    Installation inst;
    ASSERT_EQ(inst.Run({"-install", "-silent"}), 0);
    for (const char* conf : {"", "/nonexistent/other.conf"}) {
        SCOPED_TRACE(conf);
        if (*conf)
            ::setenv("TARVIX_CONF", conf, 1);
        else
            ::unsetenv("TARVIX_CONF");
        EXPECT_EQ(inst.Run({"-start"}), 0) << inst.Stderr();
        EXPECT_EQ(inst.State(), "running");
        EXPECT_EQ(inst.Count(Installation::Kind(50)), *conf ? 2 : 1);
        EXPECT_EQ(inst.Run({"-stop"}), 0);
    }
    ::setenv("TARVIX_CONF", inst.dir().File("tarvix.conf").c_str(), 1);
    EXPECT_EQ(inst.Run({"-uninstall", "-silent"}), 0);
}

// `cmake --install` gives a tree the service is installed, started and stopped from, with the
// settings files and the daily log beside the programs.
TEST(ServiceSwitches, AnInstalledTreeRunsTheService) {
    Installation inst;
    const std::string prefix = inst.dir().File("opt/tarvix");
    QProcess install;
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(CMAKE_COMMAND, {"--install", TEST_BINARY_DIR, "--prefix",
                                  QString::fromStdString(prefix)});
    ASSERT_TRUE(install.waitForFinished(120000));
    ASSERT_EQ(install.exitCode(), 0) << install.readAll().toStdString();
    for (const char* program : {"TarvoService", "Tarvix", "Mardle", "Selvend"})
        EXPECT_EQ(::access((prefix + "/" + program).c_str(), X_OK), 0) << program;
    EXPECT_TRUE(std::filesystem::is_directory(prefix + "/Log"));

    inst.WriteConf("[General]\nRootDir=" + prefix + "/\nPort=" + std::to_string(inst.port()) +
                   "\nListenAddress=127.0.0.1\n");
    inst.SetProgram(prefix + "/TarvoService");
    ASSERT_EQ(inst.Run({"-install", "-silent"}), 0);
    EXPECT_EQ(TestDir::Read(inst.dir().File("TarvixService.registration")).rfind(
                  prefix + "/TarvoService\n", 0),
              0u);
    ASSERT_EQ(inst.Run({"-start"}), 0) << inst.Stderr();
    EXPECT_EQ(inst.Run({"-stop"}), 0);
    EXPECT_EQ(inst.Run({"-uninstall", "-silent"}), 0);
    for (const char* file : {"quota.csv", "env.csv", "msg.csv"})
        EXPECT_TRUE(std::filesystem::is_regular_file(prefix + "/" + file)) << file;
    std::string log;
    for (const auto& e : std::filesystem::directory_iterator(prefix + "/Log"))
        log += TestDir::Read(e.path().string());
    EXPECT_NE(log.find(Installation::Kind(50) + "\nTarvixServiceStart."), std::string::npos);
    EXPECT_NE(log.find(Installation::Kind(51) + "\nTarvixServiceStop."), std::string::npos);
}

}  // namespace
