/*
 * Checks posixacl: NT access masks against rwx bits, the mask entry's effect, and list validation.
 * It also checks Node, which opens a path without following links it cannot trust and then reads
 * or writes the access and default lists of what it opened. File tests run in a temporary tree and
 * are skipped where that file system has no POSIX lists.
 */
#include "foundation/posix_acl.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "temp_tree.h"

using namespace posixacl;
namespace fs = std::filesystem;

namespace {

// Per the cases, 0x1 gives read, 0x2 or 0x4 write, and 0x20 execute, and the generic rights give
// their own bits. Masks with none of these, such as 0x120088, give nothing.
TEST(PosixAcl, MaskToPerms) {
    struct Case {
        std::uint32_t mask;
        std::uint8_t perms;
    } cases[] = {
        {0x1300E9, PERM_READ | PERM_EXECUTE},  // restrict
        {0x1301FF, PERM_ALL},                  // release
        {0x1200A9 | 0x2, PERM_ALL},            // the console's release adds write
        {0x1200A9, PERM_READ | PERM_EXECUTE},
        {0x1, PERM_READ},
        {0x2, PERM_WRITE},
        {0x4, PERM_WRITE},
        {0x20, PERM_EXECUTE},
        {0x120088, 0},           // attributes and control rights alone
        {0x10000000, PERM_ALL},  // GENERIC_ALL
        {0x80000000, PERM_READ},
        {0x40000000, PERM_WRITE},
        {0x20000000, PERM_EXECUTE},
        {0, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(PermsFromMask(c.mask), c.perms) << std::hex << c.mask;
}

// MaskFromPerms ORs one mask per bit: read 0x120089 | execute 0x1200A0 = 0x1200A9. Every result
// maps back to the same bits.
TEST(PosixAcl, PermsToMask) {
    struct Case {
        std::uint8_t perms;
        std::uint32_t mask;
    } cases[] = {
        {PERM_READ, 0x120089},    {PERM_WRITE, 0x120116},
        {PERM_EXECUTE, 0x1200A0}, {PERM_READ | PERM_EXECUTE, 0x1200A9},
        {PERM_ALL, 0x1201BF},     {0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MaskFromPerms(c.perms), c.mask) << int(c.perms);
        EXPECT_EQ(PermsFromMask(MaskFromPerms(c.perms)), c.perms);
    }
}

// The mask limits named entries and the owning group but not the owner or Other: user 1500 gets 7
// & 5 = 5, the owning group 6 & 5 = 4, and group 1600 gets 3 & 5 = 1.
TEST(PosixAcl, EffectivePermsAndMask) {
    EntryList list = {{Tag::UserObj, 0, 7},  {Tag::User, 1500, 7}, {Tag::GroupObj, 0, 6},
                      {Tag::Group, 1600, 3}, {Tag::Mask, 0, 5},    {Tag::Other, 0, 7}};
    struct Case {
        std::size_t index;
        std::uint8_t want;
    } cases[] = {
        {0, 7}, {1, 5}, {2, 4}, {3, 1}, {5, 7},
    };
    for (const auto& c : cases) EXPECT_EQ(EffectivePerms(list, list[c.index]), c.want) << c.index;

    // The recomputed mask is the union of those entries, 7 | 6 | 3 = 7.
    RecomputeMask(list);
    EXPECT_EQ(MaskPerms(list), 7);
    EXPECT_EQ(Validate(list), 0);

    EntryList minimal = {
        {Tag::UserObj, 0, 6}, {Tag::GroupObj, 0, 4}, {Tag::Mask, 0, 0}, {Tag::Other, 0, 4}};
    // With no named entries the mask is dropped, so the owning group's 4 is no longer limited by
    // the old 0.
    RecomputeMask(minimal);
    EXPECT_FALSE(MaskPerms(minimal));  // no named entries: no mask
    EXPECT_EQ(EffectivePerms(minimal, minimal[1]), 4);
}

// Named entries need a mask, and an id may appear once per tag, though a user and a group may
// share it. Other may appear only once, the owner entry is required, and perms must stay within 0
// to 7.
TEST(PosixAcl, Validate) {
    EntryList base = {{Tag::UserObj, 0, 7}, {Tag::GroupObj, 0, 5}, {Tag::Other, 0, 5}};
    auto plus = [&](std::initializer_list<Entry> more) {
        EntryList l = base;
        l.insert(l.end(), more);
        return l;
    };
    struct Case {
        const char* what;
        EntryList list;
        int want;
    } cases[] = {
        {"minimal", base, 0},
        {"named with mask", plus({{Tag::User, 5, 7}, {Tag::Mask, 0, 7}}), 0},
        {"named without mask", plus({{Tag::User, 5, 7}}), EINVAL},
        {"same uid twice", plus({{Tag::User, 5, 7}, {Tag::User, 5, 1}, {Tag::Mask, 0, 7}}), EINVAL},
        {"same id as user and group",
         plus({{Tag::User, 5, 7}, {Tag::Group, 5, 1}, {Tag::Mask, 0, 7}}), 0},
        {"two others", plus({{Tag::Other, 0, 1}}), EINVAL},
        {"no owner", {{Tag::GroupObj, 0, 5}, {Tag::Other, 0, 5}}, EINVAL},
        {"bad perms", plus({{Tag::User, 5, 8}, {Tag::Mask, 0, 7}}), EINVAL},
    };
    for (const auto& c : cases) EXPECT_EQ(Validate(c.list), c.want) << c.what;
}

// A folder of its own under the system's temporary folder.
class PosixAclFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        bool carries = false;
        // The probe on the tree's root decides for every file test whether it is skipped.
        ASSERT_EQ(CarriesPosixAcls(dir_, carries), 0);
        if (!carries) GTEST_SKIP() << "/tmp carries no POSIX access lists";
    }
    std::string Make(const std::string& name, bool folder) {
        std::string p = dir_ + "/" + name;
        if (folder) {
            fs::create_directory(p);
        } else {
            std::ofstream(p) << "x";
        }
        return p;
    }
    // tree_ comes before dir_, so the tree exists before its root is read in dir_'s initializer.
    TempTree tree_;
    std::string dir_ = tree_.root();
};

// Both lists read back in the order written, the recomputed mask included. The mode's group bits
// show the mask, 5 | 5 | 7 = 7, giving 0770 with Other 0.
TEST_F(PosixAclFiles, WriteAndReadBack) {
    std::string folder = Make("d", true);
    Node node;
    ASSERT_EQ(node.Open(folder), 0);
    EXPECT_TRUE(node.IsDirectory());
    EXPECT_EQ(node.Uid(), geteuid());

    EntryList access = {{Tag::UserObj, 0, 7},
                        {Tag::User, 70001, 5},
                        {Tag::GroupObj, 0, 5},
                        {Tag::Group, 70002, 7},
                        {Tag::Other, 0, 0}};
    RecomputeMask(access);
    EntryList defaults = {
        {Tag::UserObj, 0, 7}, {Tag::User, 70001, 7}, {Tag::GroupObj, 0, 5}, {Tag::Other, 0, 0}};
    RecomputeMask(defaults);
    ASSERT_EQ(node.Write(access, defaults), 0);

    EntryList readAccess, readDefaults;
    ASSERT_EQ(node.ReadAccess(readAccess), 0);
    ASSERT_EQ(node.ReadDefault(readDefaults), 0);
    EXPECT_EQ(readAccess, access);
    EXPECT_EQ(readDefaults, defaults);
    struct stat st;
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0770u);  // the group bits show the mask

    // An empty default list removes it.
    ASSERT_EQ(node.Write(access, EntryList{}), 0);
    ASSERT_EQ(node.ReadDefault(readDefaults), 0);
    EXPECT_TRUE(readDefaults.empty());
}

// A file with no extended list reads as its mode's three entries, 0640 giving 6, 4 and 0.
// ReadDefault empties a list that held an entry.
TEST_F(PosixAclFiles, FileWithoutExtendedListReadsItsMode) {
    std::string file = Make("f", false);
    ASSERT_EQ(chmod(file.c_str(), 0640), 0);
    Node node;
    ASSERT_EQ(node.Open(file), 0);
    EXPECT_TRUE(node.IsRegular());
    EntryList list, defaults = {{Tag::Other, 0, 1}};
    ASSERT_EQ(node.ReadAccess(list), 0);
    EXPECT_EQ(list, (EntryList{{Tag::UserObj, 0, 6}, {Tag::GroupObj, 0, 4}, {Tag::Other, 0, 0}}));
    ASSERT_EQ(node.ReadDefault(defaults), 0);
    EXPECT_TRUE(defaults.empty());
}

// Both paths must give the same lists as Node. qd starts non-empty to show that an empty default
// list overwrites it.
TEST_F(PosixAclFiles, QuickLookReadsWhatTheNodeReads) {
    std::string folder = Make("d", true);
    std::string file = Make("f", false);
    ASSERT_EQ(chmod(file.c_str(), 0640), 0);
    Node node;
    ASSERT_EQ(node.Open(folder), 0);
    EntryList access = {{Tag::UserObj, 0, 7}, {Tag::User, 70001, 5}, {Tag::GroupObj, 0, 5}, {Tag::Other, 0, 0}};
    RecomputeMask(access);
    EntryList defaults = {{Tag::UserObj, 0, 7}, {Tag::User, 70001, 7}, {Tag::GroupObj, 0, 5}, {Tag::Other, 0, 0}};
    RecomputeMask(defaults);
    ASSERT_EQ(node.Write(access, defaults), 0);
    for (const std::string& path : {folder, file}) {
        SCOPED_TRACE(path);
        Node n;
        ASSERT_EQ(n.Open(path), 0);
        EntryList a, d, qa, qd = {{Tag::Other, 0, 1}};
        ASSERT_EQ(n.ReadAccess(a), 0);
        ASSERT_EQ(n.ReadDefault(d), 0);
        struct stat st;
        ASSERT_EQ(LookWithoutFollowing(path, st, qa, qd), 0);
        EXPECT_EQ(qa, a);
        EXPECT_EQ(qd, d);
    }
    std::string link = dir_ + "/link";
    ASSERT_EQ(symlink(folder.c_str(), link.c_str()), 0);
    struct stat st;
    EntryList a, d;
    EXPECT_EQ(LookWithoutFollowing(link, st, a, d), ELOOP);
    EXPECT_EQ(LookWithoutFollowing(dir_ + "/missing", st, a, d), ENOENT);
}

TEST_F(PosixAclFiles, RefusesLinksAndMissingFiles) {
    std::string target = Make("target", false);
    std::string link = dir_ + "/link";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    Node node;
    EXPECT_EQ(node.Open(link), ELOOP);
    EXPECT_EQ(node.Open(link + "/"), ELOOP);  // a trailing slash must not follow it either
    EXPECT_EQ(node.Open(dir_ + "/missing"), ENOENT);
    // Failed opens leave the node closed.
    EXPECT_FALSE(node.IsOpen());
}

// A folder that others may write could hold a link a user planted (below a quota folder the
// service rewrites as root); a link there is refused wherever it stands in the path. A link
// that only the administrator could have made is followed, unless it is the last component.
TEST_F(PosixAclFiles, LeadingLinksOnlyWhereNoUserCouldHavePlacedThem) {
    // shared is 0777, so anyone could have made sub. mine is 0755, so only its owner adds entries.
    // adm is 0755 but sits inside shared.
    std::string target = Make("target", true);
    Make("target/f", false);
    std::string shared = Make("shared", true);
    ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
    ASSERT_EQ(symlink(target.c_str(), (shared + "/sub").c_str()), 0);
    std::string mine = Make("mine", true);
    ASSERT_EQ(chmod(mine.c_str(), 0755), 0);
    ASSERT_EQ(symlink(target.c_str(), (mine + "/abs").c_str()), 0);
    ASSERT_EQ(symlink("../target", (mine + "/rel").c_str()), 0);
    ASSERT_EQ(symlink("loop", (mine + "/loop").c_str()), 0);
    ASSERT_EQ(symlink((shared + "/sub").c_str(), (mine + "/via").c_str()), 0);
    // A folder of the administrator's own inside one that others may write: they may rename
    // it, and with it the link, into the place of a folder they own.
    std::string nested = Make("shared/adm", true);
    ASSERT_EQ(chmod(nested.c_str(), 0755), 0);
    ASSERT_EQ(symlink(target.c_str(), (nested + "/lnk").c_str()), 0);
    struct Case {
        std::string path;
        int want;
    } cases[] = {
        {shared + "/sub/f", ELOOP},
        {shared + "/sub/.", ELOOP},
        {shared + "/sub/../shared", ELOOP},
        {mine + "/via/f", ELOOP},  // a trusted link that leads through a planted one
        {nested + "/lnk/f", ELOOP},
        {nested + "/lnk/..", ELOOP},
        {mine + "/abs/f", 0},
        {mine + "/rel/f", 0},
        {mine + "/abs/../mine", 0},
        {mine + "/abs", ELOOP},  // the last component is never followed
        {mine + "/loop/f", ELOOP},
        {mine + "/abs/f/x", ENOTDIR},
        {mine + "/abs/missing/f", ENOENT},
        {mine + std::string("\0/abs", 5), EINVAL},  // not the folder before the NUL
    };
    // A path fails at its first untrusted link, loop, missing part or file used as a folder. A
    // trusted link is followed before "..", so abs/../mine reaches mine through target's parent.
    // The NUL case is refused rather than opening mine.
    for (const auto& c : cases) {
        Node node;
        EXPECT_EQ(node.Open(c.path), c.want) << c.path;
        EXPECT_EQ(node.IsOpen(), c.want == 0) << c.path;
    }
    // Only root may hand a link to another owner, and such a link is refused even in root's own
    // 0755 folder.
    if (geteuid() == 0) {
        // Root's own folder, but a link that another user owns.
        ASSERT_EQ(lchown((mine + "/abs").c_str(), 65534, 65534), 0);
        Node node;
        EXPECT_EQ(node.Open(mine + "/abs/f"), ELOOP);
    }
}

// Both lists are validated before either is written, so a bad default list also leaves the access
// list unchanged.
TEST_F(PosixAclFiles, InvalidListWritesNothing) {
    std::string folder = Make("d", true);
    Node node;
    ASSERT_EQ(node.Open(folder), 0);
    EntryList before;
    ASSERT_EQ(node.ReadAccess(before), 0);
    EntryList good = {{Tag::UserObj, 0, 7}, {Tag::GroupObj, 0, 0}, {Tag::Other, 0, 0}};
    EntryList bad = {{Tag::UserObj, 0, 7},
                     {Tag::User, 70001, 7},
                     {Tag::GroupObj, 0, 0},
                     {Tag::Other, 0, 0}};  // named entry without mask
    EXPECT_EQ(node.Write(bad, std::nullopt), EINVAL);
    EXPECT_EQ(node.Write(good, bad), EINVAL);
    EntryList after;
    ASSERT_EQ(node.ReadAccess(after), 0);
    EXPECT_EQ(after, before);
}

// Node keeps the inode it opened. After the name is moved and replaced by a link, the write still
// lands on the moved folder: 0700 from 7, 0, 0.
TEST_F(PosixAclFiles, NodeKeepsItsInodeWhenTheNameIsReplaced) {
    std::string folder = Make("d", true);
    Node node;
    ASSERT_EQ(node.Open(folder), 0);
    std::string elsewhere = Make("other", false);
    fs::rename(folder, dir_ + "/moved");
    ASSERT_EQ(symlink(elsewhere.c_str(), folder.c_str()), 0);
    EntryList list = {{Tag::UserObj, 0, 7}, {Tag::GroupObj, 0, 0}, {Tag::Other, 0, 0}};
    ASSERT_EQ(node.Write(list, std::nullopt), 0);
    struct stat st;
    ASSERT_EQ(stat((dir_ + "/moved").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(elsewhere.c_str(), &st), 0);
    EXPECT_NE(st.st_mode & 0777, 0700u);
}

// Relative and empty paths give EINVAL. A missing path is answered by its nearest existing parent,
// so both type queries match.
TEST_F(PosixAclFiles, ProbeAndFileSystemType) {
    struct Case {
        std::string path;
        int want;
    } cases[] = {
        {dir_, 0},       {dir_ + "/not/yet/there", 0},  // the nearest existing parent answers
        {dir_ + "/", 0}, {"relative/path", EINVAL},    {"", EINVAL},
    };
    for (const auto& c : cases) {
        bool carries = false;
        EXPECT_EQ(CarriesPosixAcls(c.path, carries), c.want) << c.path;
        if (c.want == 0) {
            EXPECT_TRUE(carries) << c.path;
        }
    }
    std::string a, b;
    ASSERT_EQ(FileSystemType(dir_, a), 0);
    ASSERT_EQ(FileSystemType(dir_ + "/not/there", b), 0);
    EXPECT_FALSE(a.empty());
    EXPECT_EQ(a, b);
    std::string proc;
    ASSERT_EQ(FileSystemType("/proc/self", proc), 0);
    EXPECT_EQ(proc, "proc");
}

// Trailing slashes go, except that a path of only slashes keeps one; the empty path stays empty.
TEST(PosixAclPaths, StripTrailingSlashes) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"/a/b/", "/a/b"}, {"/a//", "/a"}, {"/", "/"}, {"//", "/"}, {"a", "a"}, {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(StripTrailingSlashes(c.in), c.out);
}

}  // namespace
