// A command line a program cannot take names the argument that is wrong, next to the usage, in
// every program that takes switches; nothing runs and the exit status is 2.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "run_captured.h"
#include "test_dir.h"

namespace {

struct Case {
    const char* program;  // TARVO_SERVICE or MARDLE
    std::vector<std::string> args;
    std::string line;  // the line that names what is wrong
};

TEST(CommandLines, AWrongArgumentIsNamed) {
    TestDir dir;
    // Nothing outside the test's folder: the conf file is never created, Mardle's log folder
    // lies beside its copy, and no switch may reach a service.
    ::setenv("TARVIX_CONF", dir.File("tarvix.conf").c_str(), 1);
    ::setenv("TARVIX_SERVICE_BACKEND", "pidfile", 1);
    ::setenv("TARVIX_SERVICE_PID_FILE", dir.File("run/pid").c_str(), 1);
    ::setenv("TARVIX_SERVICE_STATE_FILE", dir.File("run/state").c_str(), 1);
    ::setenv("TARVIX_SERVICE_REGISTRATION", dir.File("registration").c_str(), 1);
    std::filesystem::create_directories(dir.File("bin"));
    const std::string mardle = dir.File("bin/Mardle");
    std::filesystem::copy_file(MARDLE, mardle);
    const std::string service = TARVO_SERVICE;

    const std::string options = "an option (-e, -i or -r)";
    const Case cases[] = {
        {TARVO_SERVICE, {"-strat"}, "TarvoService: unknown switch: -strat"},
        {TARVO_SERVICE, {"-silent", "/STRAT"}, "TarvoService: unknown switch: /STRAT"},
        {TARVO_SERVICE, {"-"}, "TarvoService: not a switch: - (switches start with - or /)"},
        {TARVO_SERVICE, {"start"}, "TarvoService: not a switch: start (switches start with - or /)"},
        {TARVO_SERVICE, {"-stop", "-silent", "/Start"}, "TarvoService: one action at a time: -stop and /Start"},
        {MARDLE, {"-strat", "x.csv"}, "unknown switch: -strat"},
        {MARDLE, {"fs01", "-E", "x.csv"}, "unknown switch: -E"},
        {MARDLE, {"fs01", "--Export", "x.csv"}, "unknown switch: --Export"},
        {MARDLE, {"fs01", "x.csv", "-e"}, options + " is expected, not x.csv"},
        {MARDLE, {"x.csv"}, options + " is expected, not x.csv"},
        {MARDLE, {"-e"}, "a file name is expected after -e"},
        {MARDLE, {}, options + " and a file name are expected"},
        {MARDLE, {"-e", "x.csv", "more"}, "unexpected argument: more"},
        {MARDLE, {"fs01", "-e", "x.csv", "more"}, "unexpected argument: more"},
    };
    for (const Case& c : cases) {
        std::string trace = std::filesystem::path(c.program).filename().string();
        for (const auto& a : c.args) trace += " " + a;
        SCOPED_TRACE(trace);
        const bool isService = std::string(c.program) == TARVO_SERVICE;
        const Outcome o = RunCaptured(isService ? service : mardle, c.args, dir.Path(), true);
        EXPECT_EQ(o.exit, 2);
        // The service: the line, then its usage on standard error. Mardle: its usage, then its
        // failure line and the line on standard output.
        const std::string expected =
            isService ? c.line + "\nusage: TarvoService "
                      : "\nエラーが発生いたしました。\n" + c.line + "\n";
        if (isService) {
            EXPECT_EQ(o.out.find(expected), 0u) << o.out;
        } else {
            EXPECT_TRUE(o.out.ends_with(expected)) << o.out;
        }
    }
    EXPECT_FALSE(std::filesystem::exists(dir.File("tarvix.conf")));
    EXPECT_FALSE(std::filesystem::exists(dir.File("registration")));
}

}  // namespace
