/*
 * Tests the folder-usage breakdown, first through its helpers and then as a whole. The helpers
 * measure path depth, indent lines, order lines and turn OS names into CP932 text; UsageBreakdown
 * is then run over real temporary trees. Each UsageBreakdown test builds a tree with
 * TestDir::MakeTree and fills a BreakdownRequest with the folder in CP932, a unit, and an optional
 * owner filter or stop callback. It then compares the returned lines and folder_bytes. Expected
 * lines are written in UTF-8 with "@" for the folder's path, converted to CP932 and then filled
 * in; tests that need root skip themselves without it.
 */
#include "service/usage_breakdown.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "foundation/dir_reader.h"
#include "foundation/sjis.h"
#include "platform/os_text.h"
#include "test_dir.h"
#include "two_accounts.h"

using namespace service;

namespace {

// Expected text is written in UTF-8 and converted here to the CP932 bytes the code under test
// returns.
std::string Sj(const std::string& utf8) { return sjis::FromUtf8(utf8); }

std::vector<std::string> Lines(const Breakdown& b) { return b.lines; }

// The folder's path as a line shows it.
std::string Shown(const TestDir& dir) { return sjis::FromUtf8(dir.Path().string()); }

}  // namespace

// Only '/' bytes count: a lone backslash and the 0x5C trailing byte of a double-byte character add
// nothing, and the size columns after the TABs leave "/d/a" at 2.
TEST(PathDepth, CountsSeparatorsOnly) {
    struct Case {
        std::string text;
        int depth;
    } cases[] = {
        {"", 0},
        {"/", 1},
        {"/data", 1},
        {"/data/a/b", 3},
        {"/data/" + Sj("表") + "/x", 3},  // 表 ends in the byte 0x5C
        {"a\\b\\c", 0},                   // a backslash is part of a Linux name
        {"/d/a\t\t\t12" + Sj("　MByte"), 2},
    };
    // The failing case is printed back in UTF-8 so it stays readable.
    for (const auto& c : cases) EXPECT_EQ(PathDepth(c.text), c.depth) << sjis::ToUtf8(c.text);
}

TEST(IndentBreakdown, PrefixesByDepthBelowTheBase) {
    std::vector<std::string> lines = {"/d\t1", "/d/a\t2", "/d/a/b\t3", "/d/a/b/c\t4", "d\t5"};
    // With base 1, "/d" (depth 1) gets a full-width space, "/d/a" one TAB and "/d/a/b" two TABs;
    // "/d/a/b/c" (depth 4) and "d" (depth 0) are left unchanged.
    IndentBreakdown(lines, 1);
    EXPECT_EQ(lines, (std::vector<std::string>{Sj("　") + "/d\t1", "\t/d/a\t2", "\t\t/d/a/b\t3",
                                               "/d/a/b/c\t4", "d\t5"}));
}

// "/a" precedes "/a b" and "/a-b" although ' ' and '-' sort below '/' as bytes. "A" precedes "a"
// once folding makes them tie.
TEST(BreakdownLineLess, FoldsLettersAndKeepsAFolderBeforeWhatItHolds) {
    // Each list is in order.
    const std::vector<std::vector<std::string>> orders = {
        {"/a\t\t\t1", "/a/x\t\t\t1", "/a b\t\t\t1", "/a-b\t\t\t1"},
        {"/d/apple\t", "/d/Banana\t", "/d/cherry\t"},
        {"/d/A\t", "/d/a\t"},
        // A double-byte character whose second byte is an upper-case letter is not folded:
        // 0x83 0x41 (ア) and 0x83 0x61 (ャ) are different characters.
        {"/d/\x83\x41\t", "/d/\x83\x61\t"},
    };
    for (const auto& order : orders) {
        // The bound is written as i + 1 < size so that an empty list runs no iteration instead of
        // wrapping to a huge index.
        for (std::size_t i = 0; i + 1 < order.size(); ++i) {
            // Each neighbouring pair is checked both ways, so every list must be a strict order
            // with no ties.
            EXPECT_TRUE(BreakdownLineLess(order[i], order[i + 1]))
                << order[i] << " < " << order[i + 1];
            EXPECT_FALSE(BreakdownLineLess(order[i + 1], order[i]))
                << order[i + 1] << " < " << order[i];
        }
    }
}

TEST(TextFromOsName, ControlsAndCharactersWithoutCp932BecomeQuestionMarks) {
    // CR, LF, TAB and DEL each become one '?'.
    EXPECT_EQ(TextFromOsName("a\r\nb\tc\x7f"), "a??b?c?");
    // The emoji has no CP932 form and becomes a single '?', while the kanji and spaces are kept.
    EXPECT_EQ(TextFromOsName("容量 😀 x"), Sj("容量 ? x"));
    EXPECT_EQ(TextFromOsName("表"), "\x95\x5c");
    // WithoutControls works on CP932 text: it keeps the 0x5C trailing byte of 表 and replaces only
    // the newline.
    EXPECT_EQ(platform::WithoutControls("\x95\x5c\n"), "\x95\x5c?");
}

TEST(UsageBreakdown, LinesOfTheFolderAndItsImmediateSubfolders) {
    struct Case {
        const char* name;
        std::vector<std::string> tree;
        // Judging by the expected lines, 3 shows Byte, 2 KByte and 1 MByte; a partial unit is
        // dropped, so 2047 + 1024 = 3071 bytes show as 2 KByte.
        int unit;
        std::string folder_suffix;       // appended to the folder's path
        std::vector<std::string> lines;  // with "@" for the folder's path
        // This is the exact byte total whatever the unit, e.g. 3071 while the line reads 2 KByte.
        std::uint64_t folder_bytes;
    } cases[] = {
        {"subfolders a and b; deeper folders are inside their parents",
         {"f=100", "a/x=1000", "a/deep/y=2000", "a/deep/deeper/", "b/z=30"},
         3,
         "",
         {"　@\t\t\t3130　Byte", "\t@/a\t\t\t3000　Byte", "\t@/b\t\t\t30　Byte"},
         3130},
        {"the unit drops the remainder; an empty subfolder is 0",
         {"a/x=2047", "b/y=1024", "c/"},
         2,
         "",
         {"　@\t\t\t2　KByte", "\t@/a\t\t\t1　KByte", "\t@/b\t\t\t1　KByte", "\t@/c\t\t\t0　KByte"},
         3071},
        {"a name ending in the byte of a backslash is listed like its siblings",
         {"表/x=10", "ソ/y=20", "z/w=5"},
         3,
         "",
         {"　@\t\t\t35　Byte", "\t@/z\t\t\t5　Byte", "\t@/ソ\t\t\t20　Byte",
          "\t@/表\t\t\t10　Byte"},
         35},
        {"names sort without regard to case, a folder before its neighbours with punctuation",
         {"Banana/x=1", "apple/x=2", "apple-pie/x=3"},
         3,
         "",
         {"　@\t\t\t6　Byte", "\t@/apple\t\t\t2　Byte", "\t@/apple-pie\t\t\t3　Byte",
          "\t@/Banana\t\t\t1　Byte"},
         6},
        {"control characters and characters without CP932 show as '?'",
         {"bad\nname/x=4", "smile😀/y=6"},
         3,
         "",
         {"　@\t\t\t10　Byte", "\t@/bad?name\t\t\t4　Byte", "\t@/smile?\t\t\t6　Byte"},
         10},
        {"the folder named with a trailing separator is the same folder",
         {"a/b/c=7"},
         3,
         "/",
         {"　@\t\t\t7　Byte", "\t@/a\t\t\t7　Byte"},
         7},
        {"a file gives its own line",
         {"data.bin=4096"},
         2,
         "/data.bin",
         {"　@/data.bin\t\t\t4　KByte"},
         4096},
        {"an empty folder", {}, 1, "", {"　@\t\t\t0　MByte"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestDir dir;
        TestDir::MakeTree(dir.Path(), c.tree);
        BreakdownRequest request;
        request.folder = Shown(dir) + c.folder_suffix;
        request.unit = c.unit;
        const Breakdown b = UsageBreakdown(request);
        std::vector<std::string> expected;
        // The line is converted before "@" is replaced, because Shown already gives the path in
        // CP932.
        for (const std::string& line : c.lines)
            expected.push_back(sjis::ReplaceAll(Sj(line), "@", Shown(dir)));
        EXPECT_EQ(Lines(b), expected);
        EXPECT_EQ(b.folder_bytes, c.folder_bytes);
    }
}

// A folder that does not exist gives no lines, 0 bytes and no exception.
TEST(UsageBreakdown, AMissingFolderGivesNoLines) {
    TestDir dir;
    BreakdownRequest request;
    request.folder = Shown(dir) + "/gone";
    const Breakdown b = UsageBreakdown(request);
    EXPECT_TRUE(b.lines.empty());
    EXPECT_EQ(b.folder_bytes, 0u);
}

TEST(UsageBreakdown, OwnerFilterCountsOnlyTheOwnersFiles) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to other owners";
    TestDir dir;
    // Only a/mine and b/mine are given to uid 4101 below, so the expected total is 100 + 10 = 110;
    // top (1 byte) and a/theirs go to 4102.
    TestDir::MakeTree(dir.Path(), {"a/mine=100", "a/theirs=1000", "b/mine=10", "top=1"});
    for (const auto& [file, uid] : std::map<std::string, uid_t>{
             {"a/mine", 4101}, {"a/theirs", 4102}, {"b/mine", 4101}, {"top", 4102}}) {
        // lchown changes the entry itself rather than a link target, and group 0 keeps the group
        // fixed.
        if (::lchown(dir.File(file).c_str(), uid, 0) != 0)
            GTEST_SKIP() << "this machine does not allow giving files away";
    }
    BreakdownRequest request;
    request.folder = Shown(dir);
    request.unit = 3;
    request.owner_only = true;
    request.user_name = "OFFICE\\taro";  // the domain prefix is not part of the owner's name
    // TwoAccounts maps 4101 to "taro", the name left once the domain prefix is removed.
    request.accounts = std::make_shared<TwoAccounts>();
    const Breakdown b = UsageBreakdown(request);
    EXPECT_EQ(Lines(b), (std::vector<std::string>{
                            Sj("　") + Shown(dir) + Sj("\t\t\t110　Byte"),
                            "\t" + Shown(dir) + Sj("/a\t\t\t100　Byte"),
                            "\t" + Shown(dir) + Sj("/b\t\t\t10　Byte"),
                        }));
    EXPECT_EQ(b.folder_bytes, 110u);
}

TEST(UsageBreakdown, AStopEndsItWithoutLines) {
    TestDir dir;
    TestDir::MakeTree(dir.Path(), {"a/x=1"});
    BreakdownRequest request;
    request.folder = Shown(dir);
    // A callback that always answers false stops the walk at its first check.
    request.keep_going = [] { return false; };
    try {
        UsageBreakdown(request);
        // Reaching this line means no exception was thrown.
        FAIL() << "no error";
    } catch (const BreakdownError& e) {
        // The error must report a stop, not some other failure.
        EXPECT_TRUE(e.stopped());
    }
}

// The root folder: its top-level folders stand at its own depth, so they are walked into and
// listed like the root, and their immediate subfolders with one TAB. Runs in a child process
// whose root is a small private tree.
TEST(UsageBreakdown, TheRootFolderListsItsTopLevelFoldersAndTheirSubfolders) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to change the root folder";
    TestDir dir;
    TestDir::MakeTree(dir.Path(),
             {"srv/home/x=100", "srv/home/deep/y=50", "srv/f=1", "data/z=7", "etc/", "top=3"});
    // Load the conversions before the system's files go out of sight.
    (void)sjis::ToUtf8(Sj("表")), (void)dirio::ToCp932Lossy("表");
    const std::string out = dir.File("out");
    // The chroot happens only in the child, so the test process keeps its own root.
    const pid_t pid = fork();
    if (pid == 0) {
        std::string text;
        int status = 0;
        try {
            if (::chroot(dir.Path().c_str()) != 0 || ::chdir("/") != 0)
                _exit(77);  // not allowed here
            BreakdownRequest request;
            request.folder = "/";
            request.unit = 3;
            for (const std::string& line : UsageBreakdown(request).lines) text += line + "\n";
        } catch (const std::exception& e) {
            text = e.what();
            // Status 4 makes the parent fail and print the exception text that was saved to the
            // file.
            status = 4;
        }
        // Written after the measurement, from outside the measured tree's point of view.
        FILE* f = ::fopen("/out", "wb");
        // Inside the chroot, "/out" is the same file the parent reads as dir.File("out").
        if (f == nullptr) _exit(5);
        ::fwrite(text.data(), 1, text.size(), f);
        ::fclose(f);
        // _exit ends the child without running atexit handlers or flushing stdio buffers inherited
        // from the parent.
        _exit(status);
    }
    int st = 0;
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st));
    if (WEXITSTATUS(st) == 77) GTEST_SKIP() << "this machine does not allow a change of root";
    EXPECT_EQ(WEXITSTATUS(st), 0) << TestDir::Read(out);
    // The root line totals 100 + 50 + 1 + 7 + 3 = 161 and /srv totals 151. Top-level folders get
    // the same full-width space as "/", /srv/home gets one TAB, and deeper folders and the out
    // file are not listed.
    EXPECT_EQ(TestDir::Read(out), Sj("　/\t\t\t161　Byte\n"
                                     "　/data\t\t\t7　Byte\n"
                                     "　/etc\t\t\t0　Byte\n"
                                     "　/srv\t\t\t151　Byte\n"
                                     "\t/srv/home\t\t\t150　Byte\n"));
}
