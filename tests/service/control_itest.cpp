// Install, start, pause, continue, stop and remove through the pid-file backend, driven by the
// program's own switches.
#include <gtest/gtest.h>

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
              std::string(TARVO_SERVICE) + "\n");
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
              "stop TarvixService.service\ndisable TarvixService.service\ndaemon-reload\n");
}

TEST(ServiceSwitches, UnknownSwitchesAreRefused) {
    Installation inst;
    EXPECT_EQ(inst.Run({"-frobnicate"}), 2);
    EXPECT_EQ(inst.Run({"install"}), 2);
    EXPECT_EQ(Status(), ServiceStatus::NotInstalled);
}

}  // namespace
