// The owner filter against the name service: the accounts of nss/passwd and nss/group.
#include <gtest/gtest.h>
#include <unistd.h>

#include "foundation/files_scanner.h"
#include "foundation/sjis.h"
#include "temp_tree.h"

namespace {

TEST(FilesScannerNss, OwnerFilterWithAccountsAndGroups) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
    TempTree t;
    struct Owned {
        const char* rel;
        uid_t uid;
        std::uint64_t size;
    } files[] = {
        {"alice", 1500, 1},      // tvxtalice
        {"bob", 1501, 2},        // tvxtbob, primary group tvxtstaff
        {"carol", 1502, 4},      // tvxtcarol, listed in tvxtstaff
        {"yamada", 1503, 8},     // tvxt山田
        {"orphan", 4242, 16},    // no account
    };
    t.Dir("d");
    ASSERT_EQ(lchown(t.Path("d").c_str(), 1500, 0), 0);
    for (const auto& f : files) {
        t.File(std::string("d/") + f.rel, f.size);
        ASSERT_EQ(lchown(t.Path(std::string("d/") + f.rel).c_str(), f.uid, 0), 0);
    }
    struct Case {
        std::string user;
        std::int64_t count;
        std::uint64_t size;
    } cases[] = {
        {"tvxtalice", 2, 1},               // the folder and its file
        {"ALICE", 2, 1},                   // a substring, letter case ignored
        {"tvxtstaff", 4, 7},               // listed members and primary-group members
        {"TVXTSTAFF", 4, 7},               // the group's name in another case
        {"tvxtgrouponly", 1, 2},
        {sjis::FromUtf8("山田"), 1, 8},    // the account tvxt山田 (its group also holds bob)
        {"tvxt", 5, 15},                   // every owner with an account
        {"tvxtempty", 0, 0},
        {"nosuch", 0, 0},
    };
    for (const auto& c : cases) {
        TFilesScanner s;
        s.SetFileMask("*");
        s.SetAttributes(0);
        s.SetUpdateList(false);
        s.SetScanOptions(soSpecifiedDir);
        s.SetProcessMsg(false);
        s.SetScanDir(t.root());
        s.SetFileOwner(true);
        s.SetUserName(c.user);
        EXPECT_TRUE(s.Execute()) << c.user;
        EXPECT_EQ(s.FilesCount(), c.count) << c.user;
        EXPECT_EQ(s.FilesSize(), c.size) << c.user;
    }
}

}  // namespace
