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

TEST(ServiceSwitches, UnknownSwitchesAreRefused) {
    Installation inst;
    EXPECT_EQ(inst.Run({"-frobnicate"}), 2);
    EXPECT_EQ(inst.Run({"install"}), 2);
    EXPECT_EQ(Status(), ServiceStatus::NotInstalled);
}

}  // namespace
