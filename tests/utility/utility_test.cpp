/*
 * Checks the utility helpers one table of cases at a time: usage percentage text, command-line
 * parsing, output file name checks and folder measurement. Each case's input is traced with
 * SCOPED_TRACE or a streamed message, so a failure names the case that broke. The output-name test
 * moves the process into a temporary folder so that relative names resolve there, and moves it
 * back at the end.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "test_dir.h"
#include "utility/command_line.h"
#include "utility/quota_utility.h"

namespace utility {
namespace {

// The text has two decimals, rounds a half to even and never goes past 100.00. For example, 5/800
// = 0.625 gives 0.62 and 3/800 = 0.375 gives 0.38, both ending on the even digit. 99999/100000 =
// 99.999 rounds up to 100.00, and a negative current stays negative.
TEST(UsagePercent, TwoDecimalsHalvesToEvenAtMostAHundred) {
    struct Case {
        std::int64_t current, maximum;
        const char* text;
    } cases[] = {
        {5, 0, "100.00"},  // anything over a maximum of 0 is full
        {0, 0, "0.00"},
        {0, 10, "0.00"},
        {150, 100, "100.00"},
        {100, 100, "100.00"},
        {1, 3, "33.33"},
        {2, 3, "66.67"},
        {1, 800, "0.12"},
        {3, 800, "0.38"},
        {5, 800, "0.62"},
        {1, 8, "12.50"},
        {9999, 10000, "99.99"},
        {99999, 100000, "100.00"},
        {INT64_MAX, INT64_MAX, "100.00"},
        {INT64_MAX / 2, INT64_MAX, "50.00"},
        {-1, 3, "-33.33"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.current) + "/" + std::to_string(c.maximum));
        EXPECT_EQ(UsagePercentText(c.current, c.maximum), c.text);
    }
}

// Two arguments mean local mode against localhost; with three, the host comes first. -E and
// --EXPORT fail, so options are matched case-sensitively. The option must come directly before
// exactly one target.
TEST(CommandLine, TwoArgumentsAreLocalThreeNameTheServer) {
    auto local = ParseCommandLine({"--report", "r.csv"});
    ASSERT_TRUE(local);
    EXPECT_TRUE(local->local_mode);
    EXPECT_EQ(local->server_host, "localhost");
    EXPECT_EQ(local->operation, Operation::Report);
    EXPECT_EQ(local->target, "r.csv");

    auto remote = ParseCommandLine({"localhost", "-i", "in.csv"});
    ASSERT_TRUE(remote);
    EXPECT_FALSE(remote->local_mode);
    EXPECT_EQ(remote->server_host, "localhost");
    EXPECT_EQ(remote->operation, Operation::Import);

    for (const auto& args : std::vector<std::vector<std::string>>{{},
                                                                  {"-e"},
                                                                  {"-E", "x"},
                                                                  {"-x", "x"},
                                                                  {"--EXPORT", "x"},
                                                                  {"h", "x", "-e"},
                                                                  {"h", "-e", "x", "y"}}) {
        EXPECT_FALSE(ParseCommandLine(args)) << args.size();
    }
}

// A name is valid only when its parent folder exists and it does not name a folder. An empty name,
// a name ending in .., and any name containing ? * < > | or a quote are rejected, while non-ASCII
// names pass.
TEST(OutputName, FolderMustExistAndNameMustBeUsable) {
    TestDir dir;
    std::filesystem::create_directories(dir.File("sub"));
    TestDir::Write(dir.File("sub/existing.csv"), "x");
    const auto old = std::filesystem::current_path();
    // Relative cases resolve against dir until the old path is restored after the loop.
    std::filesystem::current_path(dir.Path());
    struct Case {
        std::string name;
        bool valid;
    } cases[] = {
        {"new.csv", true},
        {"sub/existing.csv", true},
        {dir.File("abs.csv"), true},
        {"sub", false},
        {"sub/", false},
        {"/", false},
        {"none/x.csv", false},
        {"a?b.csv", false},
        {"a*b", false},
        {"a<b", false},
        {"a>b", false},
        {"a|b", false},
        {"a\"b", false},
        {"", false},
        {"sub/..", false},
        {"日本語.csv", true},
    };
    for (const auto& c : cases) EXPECT_EQ(IsValidOutputName(c.name), c.valid) << c.name;
    std::filesystem::current_path(old);
}

// Sizes are truncated to the unit, so 2500 bytes is 2 KByte and 0 MByte. Tani 3 is Byte, 2 KByte,
// 1 MByte and 0 GByte; 9 falls back to Byte, and a missing path measures 0.
TEST(Measure, FilesAndTreesInTheUnitTruncated) {
    TestDir dir;
    std::filesystem::create_directories(dir.File("t/s"));
    TestDir::Write(dir.File("t/a"), std::string(1500, 'a'));
    TestDir::Write(dir.File("t/s/b"), std::string(1000, 'b'));
    struct Case {
        std::string path;
        const char* tani;
        std::int64_t size;
        const char* name;
    } cases[] = {
        {dir.File("t"), "3", 2500, "Byte"},   {dir.File("t"), "2", 2, "KByte"},
        {dir.File("t"), "1", 0, "MByte"},     {dir.File("t"), "0", 0, "GByte"},
        {dir.File("t/a"), "3", 1500, "Byte"}, {dir.File("t/a"), "2", 1, "KByte"},
        {dir.File("t"), "9", 2500, "Byte"},   {dir.File("missing"), "3", 0, "Byte"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " " + c.tani);
        // OfTani's result is dereferenced, so every tani in the cases, 9 included, must yield a
        // unit.
        const Measurement m = MeasureFolderUsage(c.path, false, *tarvix::SizeUnit::OfTani(c.tani), "root");
        EXPECT_EQ(m.size, c.size);
        EXPECT_EQ(m.unit_name, c.name);
    }
}

}  // namespace
}  // namespace utility
