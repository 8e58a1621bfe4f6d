// The effect of access-list changes as a real user sees it, and file systems made for the test.
// Needs root: creates users and a group, runs commands under their uids (setpriv) and mounts.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/file_security.h"
#include "foundation/nt_exception.h"
#include "foundation/posix_acl.h"
#include "foundation/sjis.h"
#include "temp_tree.h"
#include "test_accounts.h"

namespace fs = std::filesystem;
using posixacl::Entry;
using posixacl::EntryList;
using posixacl::Tag;

namespace {

const std::string kUser = "tvxa5u" + std::to_string(getpid() % 100000);
const std::string kOther = "tvxa5o" + std::to_string(getpid() % 100000);
const std::string kGroup = "tvxa5g" + std::to_string(getpid() % 100000);

void RemoveAccounts() {
    RunQuiet({"userdel", kUser});
    RunQuiet({"userdel", kOther});
    RunQuiet({"groupdel", kOther});
    RunQuiet({"groupdel", kGroup});
}

class FileSecuritySystem : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (geteuid() != 0) return;
        RemoveAccounts();
        // Ids above the range useradd hands out: the process-wide SID cache keeps the names of
        // accounts that other tests of this program created and removed, under their ids.
        // Another test run on the machine may take the same id at the same moment; then the
        // next free one is tried.
        std::uint32_t id = 62000 + static_cast<std::uint32_t>(getpid() % 1000);
        ASSERT_TRUE(CreateUserAndGroup(kUser, kGroup, id));
        ASSERT_TRUE(CreateUserAndGroup(kOther, kOther, id));
    }
    // A user whose primary group is a new group of the same id; `id` moves past it.
    static bool CreateUserAndGroup(const std::string& user, const std::string& groupName,
                                   std::uint32_t& id) {
        if (!AddUserAndGroup(user, groupName, id)) return false;
        ++id;
        return true;
    }
    static void TearDownTestSuite() {
        if (geteuid() == 0) RemoveAccounts();
    }
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "creating accounts and mounting need root";
        const passwd* pw = getpwnam(kUser.c_str());
        const group* gr = getgrnam(kGroup.c_str());
        ASSERT_TRUE(pw && gr);
        uid_ = pw->pw_uid;
        gid_ = gr->gr_gid;
    }
    void TearDown() override {
        for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it)
            umount2(it->c_str(), MNT_DETACH);
    }
    // A folder owned by root that the user may write through a named entry, as a quota folder.
    std::string QuotaFolder(const std::string& name) {
        std::string path = dir_ + "/" + name;
        EXPECT_TRUE(fs::create_directory(path));
        posixacl::Node node;
        EXPECT_EQ(node.Open(path), 0);
        EXPECT_EQ(node.Write({{Tag::UserObj, 0, 7},
                              {Tag::User, uid_, 7},
                              {Tag::GroupObj, 0, 5},
                              {Tag::Mask, 0, 7},
                              {Tag::Other, 0, 5}},
                             std::nullopt),
                  0);
        return path;
    }
    // Sets the mask of every entry whose name holds the user's name, as the service does.
    static int SetUserMask(TNTFileSecurity& sec, const std::string& user, std::uint32_t mask,
                           bool addToCurrent = false) {
        TAccessControlList* list = sec.AccessList();
        int changed = 0;
        for (int i = 0; i < list->Count(); ++i) {
            TAccessItem* item = list->Items(i);
            if (!sjis::ContainsIgnoreCase(item->UserName(), user)) continue;
            item->SetMask(addToCurrent ? item->Mask() | mask : mask);
            ++changed;
        }
        return changed;
    }
    std::string Mount(const std::string& type, const std::string& name) {
        std::string target = dir_ + "/" + name;
        fs::create_directory(target);
        if (mount("tvxa", target.c_str(), type.c_str(), 0, "size=1m") != 0) return "";
        mounts_.push_back(target);
        return target;
    }

    TempTree tree_;
    std::string dir_ = tree_.root();
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    std::vector<std::string> mounts_;
};

TEST_F(FileSecuritySystem, RestrictAndReleaseAsTheUser) {
    std::string folder = QuotaFolder("q");
    ASSERT_TRUE(CanCreate(kUser, folder + "/before"));
    ASSERT_FALSE(CanCreate(kOther, folder + "/stranger"));

    TNTFileSecurity sec;
    sec.SetFileName(folder);
    ASSERT_TRUE(sec.IsNTFS());
    EXPECT_EQ(sec.AccessList()->Items(1)->UserName(), "UNIX USER\\" + kUser);

    // Restrict: read and list still work, creating does not.
    ASSERT_EQ(SetUserMask(sec, kUser, 0x1300E9), 1);
    EXPECT_FALSE(CanCreate(kUser, folder + "/restricted"));
    EXPECT_EQ(RunAs(kUser, {"ls", folder}), 0);
    EXPECT_EQ(RunAs(kUser, {"cat", folder + "/before"}), 0);
    EXPECT_EQ(sec.AccessList()->Items(1)->Mask(), 0x1200A9u);

    // Release.
    ASSERT_EQ(SetUserMask(sec, kUser, 0x1301FF), 1);
    EXPECT_TRUE(CanCreate(kUser, folder + "/released"));
    EXPECT_EQ(sec.AccessList()->Items(1)->Mask(), 0x1201BFu);

    // Restrict again, then the console's release, which adds write data to the mask read.
    ASSERT_EQ(SetUserMask(sec, kUser, 0x1300E9), 1);
    EXPECT_FALSE(CanCreate(kUser, folder + "/again"));
    ASSERT_EQ(SetUserMask(sec, kUser, 0x2, true), 1);
    EXPECT_TRUE(CanCreate(kUser, folder + "/console"));

    // Nobody else gained anything on the way.
    EXPECT_FALSE(CanCreate(kOther, folder + "/stranger"));
}

TEST_F(FileSecuritySystem, RestrictedFolderRefusesDeletionToo) {
    std::string folder = QuotaFolder("q");
    ASSERT_TRUE(CanCreate(kUser, folder + "/mine"));
    TNTFileSecurity sec;
    sec.SetFileName(folder);
    ASSERT_EQ(SetUserMask(sec, kUser, 0x1300E9), 1);
    // POSIX has no right to delete without the right to create.
    EXPECT_NE(RunAs(kUser, {"rm", "-f", folder + "/mine"}), 0);
    EXPECT_TRUE(fs::exists(folder + "/mine"));
}

TEST_F(FileSecuritySystem, NamedUsersAndGroupsRoundTrip) {
    std::string folder = dir_ + "/rt";
    ASSERT_TRUE(fs::create_directory(folder));
    const passwd* other = getpwnam(kOther.c_str());
    ASSERT_NE(other, nullptr);
    EntryList access = {{Tag::UserObj, 0, 7},  {Tag::User, uid_, 5},  {Tag::User, other->pw_uid, 7},
                        {Tag::GroupObj, 0, 5}, {Tag::Group, gid_, 7}, {Tag::Mask, 0, 7},
                        {Tag::Other, 0, 1}};
    EntryList defaults = {{Tag::UserObj, 0, 7},  {Tag::User, uid_, 7}, {Tag::GroupObj, 0, 5},
                          {Tag::Group, gid_, 5}, {Tag::Mask, 0, 7},    {Tag::Other, 0, 0}};
    {
        posixacl::Node node;
        ASSERT_EQ(node.Open(folder), 0);
        ASSERT_EQ(node.Write(access, defaults), 0);
    }
    TNTFileSecurity sec;
    sec.SetFileName(folder);
    TAccessControlList* list = sec.AccessList();
    std::vector<std::string> names;
    for (int i = 0; i < list->Count(); ++i) names.push_back(list->Items(i)->UserName());
    std::vector<std::string> want = {"UNIX USER\\root",
                                     "UNIX USER\\" + kUser,
                                     "UNIX USER\\" + kOther,
                                     "UNIX GROUP\\root",
                                     "UNIX GROUP\\" + kGroup,
                                     "Everyone",
                                     "CREATOR OWNER",
                                     "UNIX USER\\" + kUser,
                                     "CREATOR GROUP",
                                     "UNIX GROUP\\" + kGroup,
                                     "Everyone"};
    EXPECT_EQ(names, want);

    // Rewriting through one change keeps every other entry, by name, and the default list.
    ASSERT_EQ(SetUserMask(sec, kOther, 0x1300E9), 1);
    access[2].perms = 5;
    posixacl::Node node;
    ASSERT_EQ(node.Open(folder), 0);
    EntryList readAccess, readDefaults;
    ASSERT_EQ(node.ReadAccess(readAccess), 0);
    ASSERT_EQ(node.ReadDefault(readDefaults), 0);
    EXPECT_EQ(readAccess, access);
    EXPECT_EQ(readDefaults, defaults);

    // A group added by name lands as a named group entry; new children inherit it.
    list = sec.AccessList();
    list->Add("UNIX GROUP\\" + kGroup, 0x1200A9, {acfObjInherit, acfContainer, acfInheritOnly},
              actAccessAllowed);
    ASSERT_EQ(node.ReadDefault(readDefaults), 0);
    EXPECT_EQ(readDefaults[3], (Entry{Tag::Group, gid_, 5}));  // merged with the one there
    ASSERT_TRUE(fs::create_directory(folder + "/child"));
    TNTFileSecurity child;
    child.SetFileName(folder + "/child");
    bool found = false;
    for (int i = 0; i < child.AccessList()->Count(); ++i) {
        TAccessItem* item = child.AccessList()->Items(i);
        found =
            found || (item->UserName() == "UNIX USER\\" + kUser && item->Flags() == TAceFlags{});
    }
    EXPECT_TRUE(found);
}

TEST_F(FileSecuritySystem, EntriesForUidsWithoutAccount) {
    std::string folder = QuotaFolder("q");
    std::string userName = "UNIX USER\\" + kUser;
    {
        posixacl::Node node;
        ASSERT_EQ(node.Open(folder), 0);
        ASSERT_EQ(node.Write({{Tag::UserObj, 0, 7},
                              {Tag::User, uid_, 7},
                              {Tag::User, 4000123, 5},
                              {Tag::GroupObj, 0, 5},
                              {Tag::Mask, 0, 7},
                              {Tag::Other, 0, 5}},
                             std::nullopt),
                  0);
    }
    ASSERT_EQ(getpwuid(4000123), nullptr);
    TNTFileSecurity sec;
    sec.SetFileName(folder);
    EXPECT_EQ(sec.AccessList()->Items(2)->UserName(), "S-1-22-1-4000123");
    ASSERT_EQ(SetUserMask(sec, kUser, 0x1300E9), 1);
    posixacl::Node node;
    ASSERT_EQ(node.Open(folder), 0);
    EntryList list;
    ASSERT_EQ(node.ReadAccess(list), 0);
    EXPECT_EQ(list[2], (Entry{Tag::User, 4000123, 5}));
}

TEST_F(FileSecuritySystem, FileSystemWithoutAccessLists) {
    std::string mnt = Mount("ramfs", "ramfs");
    if (mnt.empty()) GTEST_SKIP() << "cannot mount a ramfs here";
    std::string folder = mnt + "/q";
    ASSERT_TRUE(fs::create_directory(folder));
    TNTFileSecurity sec;
    sec.SetFileName(folder);
    EXPECT_EQ(sec.FileSystem(), "ramfs");
    EXPECT_FALSE(sec.IsNTFS());
    sec.SetFileName(folder + "/not/yet");
    EXPECT_FALSE(sec.IsNTFS());
    sec.SetFileName(folder);
    try {
        sec.AccessList();
        ADD_FAILURE() << "no error";
    } catch (const ENTException& e) {
        EXPECT_EQ(e.ErrorCode, win32::ERROR_NOT_SUPPORTED);
    }
}

TEST_F(FileSecuritySystem, TmpfsCarriesAccessLists) {
    std::string mnt = Mount("tmpfs", "tmpfs");
    if (mnt.empty()) GTEST_SKIP() << "cannot mount a tmpfs here";
    ASSERT_EQ(chmod(mnt.c_str(), 0755), 0);
    TNTFileSecurity sec;
    sec.SetFileName(mnt);
    EXPECT_EQ(sec.FileSystem(), "tmpfs");
    bool carries = false;
    ASSERT_EQ(posixacl::CarriesPosixAcls(mnt, carries), 0);
    EXPECT_EQ(sec.IsNTFS(), carries);
    if (!carries) GTEST_SKIP() << "this kernel's tmpfs has no POSIX access lists";
    sec.AccessList()->Add("UNIX USER\\" + kUser, 0x1301FF, {}, actAccessAllowed);
    EXPECT_TRUE(CanCreate(kUser, mnt + "/new"));
    ASSERT_EQ(SetUserMask(sec, kUser, 0x1300E9), 1);
    EXPECT_FALSE(CanCreate(kUser, mnt + "/newer"));
}

}  // namespace
