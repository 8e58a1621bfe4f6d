// The demo installation that scripts/run makes is one the console reads without a complaint:
// a new one, and one an earlier demo left with empty schedule times.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/discovery.h"
#include "console/env_values.h"
#include "foundation/settings_tables.h"
#include "foundation/sjis.h"
#include "platform/machine_settings.h"
#include "run_captured.h"
#include "test_dir.h"

namespace {

tarvix::TMlb2 LoadEnv(const std::string& file) {
    tarvix::TMlb2 env;
    tarvix::SetFixedColumns(env, tarvix::SettingsTable::Environment);
    EXPECT_TRUE(env.LoadFromFile(file));
    return env;
}

void MakeDemo(const TestDir& dir) {
    const Outcome o = RunCaptured(DEMO_INSTALLATION, {dir.File("demo"), "14006", "14025"},
                                  dir.Path().string(), true);
    ASSERT_EQ(o.exit, 0) << o.out;
}

// What the console's environment page reports as unreadable in the demo's env.csv (UTF-8).
std::vector<std::string> ConsoleProblems(const TestDir& dir) {
    std::vector<std::string> problems;
    console::EnvFromTable(LoadEnv(dir.File("demo/env.csv")), "2030/01/02 03:04:00", problems);
    for (std::string& p : problems) p = sjis::ToUtf8(p);
    return problems;
}

TEST(DemoInstallation, TheConsoleReadsItsEnvironment) {
    for (const bool earlierDemo : {false, true}) {
        SCOPED_TRACE(earlierDemo ? "an earlier demo's" : "a new one");
        TestDir dir;
        MakeDemo(dir);
        if (earlierDemo) {
            tarvix::TMlb2 env = LoadEnv(dir.File("demo/env.csv"));
            ASSERT_TRUE(env.First());
            env.SetFieldByName("check_interval_time", "");
            env.SetFieldByName("report_interval_time", "");
            ASSERT_TRUE(env.SaveToFile(dir.File("demo/env.csv")));
            MakeDemo(dir);
        }
        EXPECT_EQ(ConsoleProblems(dir), std::vector<std::string>{});
        tarvix::TMlb2 env = LoadEnv(dir.File("demo/env.csv"));
        ASSERT_TRUE(env.First());
        EXPECT_EQ(env.GetFieldByName("check"), "1");
        EXPECT_EQ(env.GetFieldByName("report"), "2");
    }
}

// The demo stays on this machine: the console's server search goes to loopback, not to a
// broadcast on every network the machine has.
TEST(DemoInstallation, TheConsoleSearchesOnLoopbackOnly) {
    TestDir dir;
    MakeDemo(dir);
    std::string warnings;
    const console::DiscoverySettings discovery = console::ReadDiscoverySettings(
        platform::MachineSettings(QString::fromStdString(dir.File("demo/tarvix.conf"))), &warnings);
    EXPECT_TRUE(discovery.target.isLoopback()) << discovery.target.toString().toStdString();
    EXPECT_EQ(warnings, "");
}

}  // namespace
