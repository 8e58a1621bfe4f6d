// Write restriction and release on real POSIX access lists, checked as the users themselves.
#include "service/write_restriction.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "foundation/account_name.h"
#include "foundation/posix_acl.h"
#include "foundation/sjis.h"
#include "platform/os_text.h"
#include "log_kinds.h"
#include "syslog_sink.h"
#include "test_accounts.h"
#include "test_dir.h"

namespace service {
namespace {

using posixacl::Tag;

// Tests two things: how an account string is matched to a user name, and the real restriction and
// release of write rights on POSIX access lists. The fixture creates two accounts once per suite,
// and only when run as root. It builds a tree of root-owned folders and files whose access lists
// give both users named entries. Restrict plans and takes the user's write rights and merges them
// into kept. Release gives back what kept holds, and the result is checked by running commands as
// the user. Each test calls Tree before Restrict, and Restrict before Release, because Release
// only returns what kept has gathered.
TEST(AccountMatches, TheAccountPartMustEqualTheName) {
    struct Case {
        const char* account;
        const char* user;
        bool match;
    } cases[] = {
        {"UNIX USER\\bob", "bob", true},
        {"UNIX GROUP\\bob", "bob", true},  // the user's private group
        {"bob", "bob", true},
        {"UNIX USER\\bobby", "bob", false},
        {"UNIX GROUP\\developers", "dev", false},
        {"Everyone", "one", false},
        {"UNIX USER\\Bob", "bob", false},
        {"UNIX USER\\bob", "", false},
    };
    // The account part must equal the name exactly, including case: "bobby" does not match "bob"
    // even though it starts with it, and an empty user name matches nothing.
    for (const auto& c : cases) EXPECT_EQ(accountname::Matches(c.account, c.user), c.match) << c.account;
    EXPECT_EQ(platform::WithoutControls("a\r\nb\x1b\x7f" + sjis::FromUtf8("表")), "a??b??" + sjis::FromUtf8("表"));
}

class RestrictionSystem : public ::testing::Test {
  protected:
    // Names and ids come from the pid so that concurrent runs do not collide. For example, pid
    // 123456 gives the tag "23456", the id 63456 for user_ and 63466 for longer_. longer_'s name
    // is user_'s name with "by" appended, to prove that a name prefix is not enough to match.
    static void SetUpTestSuite() {
        if (geteuid() != 0) return;
        const std::string tag = std::to_string(getpid() % 100000);
        const std::uint32_t id = 63000 + static_cast<std::uint32_t>(getpid() % 1000);
        user_ = new TestAccount("tvxr" + tag, id);
        longer_ = new TestAccount("tvxr" + tag + "by", id + 10);
    }
    // Both pointers stay null when the suite ran without root, and deleting null does nothing.
    static void TearDownTestSuite() {
        delete user_;
        delete longer_;
        user_ = longer_ = nullptr;
    }
    void SetUp() override {
        // The skip must come before user_ is dereferenced, because user_ is null without root.
        if (geteuid() != 0) GTEST_SKIP() << "creating accounts needs root";
        ASSERT_TRUE(user_->ok() && longer_->ok());
        ::mkdir(dir.File("Log").c_str(), 0700);
        // The Log folder is created first so that LoggedKinds can list it afterwards.
        log.SetRootDir(dir.Path().string() + "/");
        ::chmod(dir.Path().c_str(), 0755);
    }
    // A root-owned folder or file that both users may write through named entries.
    void Grant(const std::string& path, std::uint8_t perms = 7) {
        posixacl::Node node;
        ASSERT_EQ(node.Open(path), 0);
        // The mask is rwx so that the named user entries take effect in full. The owning group and
        // others get r-x only, so write access comes solely from the named entries.
        ASSERT_EQ(node.Write({{Tag::UserObj, 0, 7},
                              {Tag::User, user_->uid(), perms},
                              {Tag::User, longer_->uid(), perms},
                              {Tag::GroupObj, 0, 5},
                              {Tag::Mask, 0, 7},
                              {Tag::Other, 0, 5}},
                             std::nullopt),
                  0);
    }
    // Returns 0xFF, a value no 3-bit permission set can take, when the access list cannot be read
    // or holds no entry for user_.
    std::uint8_t UserPerms(const std::string& path) {
        posixacl::Node node;
        posixacl::EntryList list;
        if (node.Open(path) != 0 || node.ReadAccess(list) != 0) return 0xFF;
        for (const auto& e : list)
            if (e.tag == Tag::User && e.id == user_->uid()) return e.perms;
        return 0xFF;
    }
    // Builds q with three subfolders granted 7 and ten files granted 6 (read and write, no
    // execute), all owned by root.
    std::string Tree() {
        const std::string q = dir.File("q");
        std::filesystem::create_directories(q);
        Grant(q);
        for (const char* s : {"s1", "s2", "s3"}) {
            std::filesystem::create_directories(q + "/" + s);
            Grant(q + "/" + s);
        }
        for (int i = 0; i < 10; ++i) {
            const std::string f = q + "/f" + std::to_string(i);
            TestDir::Write(f, "x");
            Grant(f, 6);
        }
        return q;
    }
    // Plans, takes what was planned and keeps it, as the service does around its record; true
    // when something was taken.
    static bool PlanAndTake(ServiceLog& log, bool foldersOnly, const std::string& user,
                            const std::string& path, writeright::KeptRestriction& kept) {
        std::vector<std::string> pathList;
        std::vector<RestrictionPlan> plans{
            PlanSecurityControl(log, pathList, foldersOnly, user, path)};
        // None of the paths used in these tests should produce an entry in pathList.
        EXPECT_TRUE(pathList.empty());
        auto taken = TakePlanned(log, plans);
        bool any = false;
        // any is true only when at least one taken object had entries removed. A second Restrict
        // on an already restricted tree therefore returns false.
        for (const auto& t : taken.front()) any = any || !t.entries.empty();
        // Merge accumulates into kept, so successive Restrict calls add to what Release will later
        // give back.
        writeright::Merge(kept, std::move(taken.front()));
        return any;
    }
    bool Restrict(const std::string& path, bool foldersOnly) {
        return PlanAndTake(log, foldersOnly, user_->name(), path, kept);
    }
    bool Release() { return ReleaseSecurityControl(log, kept, told).ok(); }

    // Filled by Restrict and emptied by a successful Release, as the checks on kept.paths show.
    writeright::KeptRestriction kept;
    std::set<std::string> told;

    static TestAccount* user_;
    static TestAccount* longer_;
    TestDir dir;
    ServiceLog log{nullptr};
};
TestAccount* RestrictionSystem::user_ = nullptr;
TestAccount* RestrictionSystem::longer_ = nullptr;

TEST_F(RestrictionSystem, RestrictAndReleaseAsTheUserSeesIt) {
    const std::string q = Tree();
    const std::string u = user_->name();
    ASSERT_TRUE(GetSecurityStatus(log, u, q));
    ASSERT_TRUE(CanCreate(u, q + "/s1/before"));

    EXPECT_TRUE(Restrict(q, false));
    EXPECT_FALSE(GetSecurityStatus(log, u, q));
    EXPECT_FALSE(CanCreate(u, q + "/new"));
    EXPECT_FALSE(CanCreate(u, q + "/s2/new"));
    // Appending through the shell fails while cat still succeeds, so only the write right was
    // taken and the read right kept.
    EXPECT_NE(RunAs(u, {"sh", "-c", "echo more >> " + q + "/f3"}), 0);
    EXPECT_EQ(RunAs(u, {"cat", q + "/f3"}), 0);
    // The user whose name merely begins with it keeps every right.
    EXPECT_TRUE(CanCreate(longer_->name(), q + "/s3/other"));
    EXPECT_TRUE(GetSecurityStatus(log, longer_->name(), q));

    EXPECT_TRUE(Release());
    EXPECT_TRUE(kept.paths.empty());
    EXPECT_TRUE(GetSecurityStatus(log, u, q));
    EXPECT_TRUE(CanCreate(u, q + "/s2/after"));
    EXPECT_EQ(RunAs(u, {"sh", "-c", "echo more >> " + q + "/f3"}), 0);
    // A file never becomes executable.
    EXPECT_EQ(UserPerms(q + "/f3"), 6);
    // A run with no problems writes no log entries at all.
    EXPECT_TRUE(LoggedKinds(dir.File("Log")).empty());
}

TEST_F(RestrictionSystem, FoldersOnlyLeavesTheFilesAlone) {
    const std::string q = Tree();
    EXPECT_TRUE(Restrict(q, true));
    // Folders drop from 7 to 5, losing only the write bit, while every file stays at 6. The second
    // Restrict, without foldersOnly, then takes the files from 6 to 4.
    for (const char* s : {"", "/s1", "/s2", "/s3"}) EXPECT_EQ(UserPerms(q + s), 5) << s;
    for (int i = 0; i < 10; ++i) EXPECT_EQ(UserPerms(q + "/f" + std::to_string(i)), 6);
    EXPECT_TRUE(Restrict(q, false));
    for (int i = 0; i < 10; ++i) EXPECT_EQ(UserPerms(q + "/f" + std::to_string(i)), 4);
}

TEST_F(RestrictionSystem, LinksAreNeitherFollowedNorAReasonToStop) {
    const std::string q = Tree();
    const std::string outside = dir.File("outside");
    std::filesystem::create_directories(outside);
    Grant(outside);
    TestDir::Write(outside + "/file", "x");
    Grant(outside + "/file");
    std::filesystem::create_directory_symlink(outside, q + "/a-link");
    std::filesystem::create_symlink(outside + "/file", q + "/b-link");
    EXPECT_TRUE(Restrict(q, false));
    // The targets reached through the links keep their 7, so the links were not followed. f9 still
    // drops to 4, so meeting a link did not stop the walk.
    EXPECT_EQ(UserPerms(outside), 7);
    EXPECT_EQ(UserPerms(outside + "/file"), 7);
    EXPECT_EQ(UserPerms(q + "/f9"), 4);  // listed after the links
    EXPECT_TRUE(LoggedKinds(dir.File("Log")).empty());
}

TEST_F(RestrictionSystem, AlreadyRestrictedTreeIsNotWrittenAgain) {
    const std::string q = Tree();
    ASSERT_TRUE(Restrict(q, false));
    // The change time moves whenever the access list is rewritten, so an unchanged ctime proves
    // that nothing was written.
    auto ctime = [](const std::string& p) {
        struct stat st {};
        ::lstat(p.c_str(), &st);
        return std::pair(st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
    };
    const auto before = std::vector{ctime(q), ctime(q + "/s1"), ctime(q + "/f0")};
    // The pause makes any rewrite show up as a different timestamp.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Nothing is left to take.
    EXPECT_FALSE(Restrict(q, false));
    EXPECT_EQ((std::vector{ctime(q), ctime(q + "/s1"), ctime(q + "/f0")}), before);
}

TEST_F(RestrictionSystem, SingleFileAndUnnamedUser) {
    const std::string q = Tree();
    EXPECT_TRUE(Restrict(q + "/f1", false));
    EXPECT_EQ(UserPerms(q + "/f1"), 4);
    // Restricting one file leaves its neighbour untouched.
    EXPECT_EQ(UserPerms(q + "/f2"), 6);
    writeright::KeptRestriction none;
    // A user with no named entry anywhere in the tree has nothing taken and no status.
    EXPECT_FALSE(PlanAndTake(log, false, "nobody-here", q, none));
    EXPECT_TRUE(none.paths.empty());
    EXPECT_FALSE(GetSecurityStatus(log, "nobody-here", q));
}

// A user who fills a restricted folder with names that have no Shift_JIS form: they are
// restricted like the rest, and the log and syslog do not grow by an entry per name and pass.
TEST_F(RestrictionSystem, NamesWithoutAShiftJisFormAreRestrictedLikeTheRest) {
    const std::string q = Tree();
    constexpr int kNames = 3000;
    for (int i = 0; i < kNames; ++i) {
        // Each name carries a 0xFF byte and the user owns the file, so the user's write right
        // comes from the mode bits rather than a named entry.
        const std::string f = q + "/bad\xff" + std::to_string(i);
        TestDir::Write(f, "");
        ASSERT_EQ(::chown(f.c_str(), user_->uid(), user_->uid()), 0);
    }
    SyslogSink sink(dir.File("syslog"));
    platform::EventLog events;
    ServiceLog logged(&events);
    logged.SetRootDir(dir.Path().string() + "/");
    auto logSize = [&] {
        std::uintmax_t n = 0;
        for (const auto& e : std::filesystem::directory_iterator(dir.File("Log"))) n += e.file_size();
        return n;
    };
    for (int pass = 1; pass <= 2; ++pass) {
        SCOPED_TRACE(pass);
        const std::uintmax_t before = logSize();
        // The first pass takes the rights; the second finds nothing left to take.
        EXPECT_EQ(PlanAndTake(logged, false, user_->name(), q, kept), pass == 1);
        // Despite 3000 names, each pass may add at most 4096 bytes to the log files and at most
        // two syslog messages.
        EXPECT_LE(logSize() - before, 4096u);
        EXPECT_LE(sink.Drain(100).size(), 2u);
    }
    struct stat st {};
    ASSERT_EQ(::lstat((q + "/bad\xff" + std::to_string(kNames - 1)).c_str(), &st), 0);
    // Every write bit in the mode is cleared; after Release the owner's write bit returns.
    EXPECT_EQ(st.st_mode & 0222, 0u);
    EXPECT_EQ(UserPerms(q + "/f3"), 4);
    EXPECT_TRUE(Release());
    ASSERT_EQ(::lstat((q + "/bad\xff" + std::to_string(kNames - 1)).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0200, 0200u);
}

// What root does to a restricted tree meanwhile: renames and moves; the release finds each object
// by its handle wherever it went, and gives nothing to what now stands at a recorded name.
TEST_F(RestrictionSystem, TheReleaseFindsMovedObjectsAndOnlyThem) {
    const std::string q = Tree();
    ASSERT_TRUE(Restrict(q, false));
    ASSERT_EQ(::rename((q + "/s1").c_str(), (q + "/s1-moved").c_str()), 0);
    ASSERT_EQ(::rename((q + "/f1").c_str(), (q + "/s2/f1-moved").c_str()), 0);
    // A new folder where s3 was: not the one taken from.
    ASSERT_EQ(::rename((q + "/s3").c_str(), (q + "/s3-old").c_str()), 0);
    // The new s3 gets 5 so that it can be told apart from the moved original, which must return to
    // 7.
    std::filesystem::create_directories(q + "/s3");
    Grant(q + "/s3", 5);
    // A file deleted: nothing to give back there.
    std::filesystem::remove(q + "/f2");
    EXPECT_TRUE(Release());
    EXPECT_TRUE(kept.paths.empty());
    // Every moved original is given back its 7 at its new name, while the newcomer at s3 keeps its
    // 5.
    for (const char* p : {"", "/s1-moved", "/s2", "/s3-old"}) EXPECT_EQ(UserPerms(q + p), 7) << p;
    EXPECT_EQ(UserPerms(q + "/s3"), 5);
    EXPECT_EQ(UserPerms(q + "/s2/f1-moved"), 6);
    EXPECT_TRUE(LoggedKinds(dir.File("Log")).empty());
}

}  // namespace
}  // namespace service
