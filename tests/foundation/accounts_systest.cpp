// Creates real users and a group (needs root), then removes them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/nt_common.h"
#include "foundation/nt_exception.h"
#include "foundation/unix_accounts.h"
#include "foundation/user_man.h"

namespace {

// Returns std::system's raw status with all output discarded, so only zero means the command
// succeeded.
int Shell(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str());
}

// Names of this process's own, so that two test runs on one machine never remove each other's
// accounts.
const std::string kSuffix = std::to_string(getpid() % 100000);
const std::string kUser1 = "tvxts1" + kSuffix;
const std::string kUser2 = "tvxts2" + kSuffix;
const std::string kUser3 = "tvxts3" + kSuffix;
const std::string kGroup = "tvxtsg" + kSuffix;

// Failures are ignored, so this can clear what an interrupted run left behind before setup as well
// as clean up afterwards.
void RemoveAccounts() {
    for (const std::string& user : {kUser1, kUser2, kUser3}) Shell("userdel " + user);
    Shell("groupdel " + kGroup);
}

class RealAccounts : public ::testing::Test {
  protected:
    // User1 has a full name and the group as a supplementary group. User2 has the group as its
    // primary group and a locked password. User3 expired on its second day. Without root nothing
    // is created, and SetUp skips each test.
    static void SetUpTestSuite() {
        if (geteuid() != 0) return;
        RemoveAccounts();
        ASSERT_EQ(Shell("groupadd " + kGroup), 0);
        ASSERT_EQ(Shell("useradd -M -d /home/" + kUser1 + " -s /bin/sh -c 'Sys One,Room 2,,' " +
                        kUser1),
                  0);
        ASSERT_EQ(Shell("useradd -M -d /home/" + kUser2 + " -s /bin/sh -g " + kGroup + " " +
                        kUser2),
                  0);
        ASSERT_EQ(Shell("useradd -M -d /home/" + kUser3 + " -s /bin/sh -e 1970-01-02 " + kUser3),
                  0);
        ASSERT_EQ(Shell("usermod -p '$6$x$y' " + kUser1), 0);
        ASSERT_EQ(Shell("usermod -p '$6$x$y' " + kUser2), 0);
        // A password hash is set first so that the lock has a hash to act on.
        ASSERT_EQ(Shell("usermod -L " + kUser2), 0);
        ASSERT_EQ(Shell("usermod -p '$6$x$y' " + kUser3), 0);
        ASSERT_EQ(Shell("usermod -a -G " + kGroup + " " + kUser1), 0);
    }
    static void TearDownTestSuite() {
        if (geteuid() == 0) RemoveAccounts();
    }
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "creating accounts needs root";
    }
};

TEST_F(RealAccounts, UsersListsTheNewAccounts) {
    TNTUserMan man;
    // A copy: Users() refills the list it returns.
    const std::vector<std::string> users = man.Users();
    // Users() must leave out root.
    EXPECT_EQ(std::find(users.begin(), users.end(), "root"), users.end());
    // Only this run's accounts: another test run may add or remove its own meanwhile.
    auto ours = [](const std::vector<std::string>& names) {
        std::vector<std::string> kept;
        for (const auto& n : names) {
            if (n == kUser1 || n == kUser2 || n == kUser3) kept.push_back(n);
        }
        return kept;
    };
    // The three names must appear once each in creation order, and a second call must agree.
    EXPECT_EQ(ours(users), (std::vector<std::string>{kUser1, kUser2, kUser3}));
    EXPECT_EQ(ours(man.Users()), ours(users));
}

TEST_F(RealAccounts, DisabledFlagFullNameAndHome) {
    TNTUserMan man;
    struct Case {
        std::string user;
        bool disabled;
        const char* fullName;
    };
    const Case cases[] = {
        {kUser1, false, "Sys One"},
        {kUser2, false, ""},  // a locked password only
        {kUser3, true, ""},  // expired
    };
    for (const auto& c : cases) {
        man.SetUserName(c.user);
        EXPECT_EQ(man.UserInfo().Options().Contains(TUserFlag::F_ACCOUNTDISABLE), c.disabled)
            << c.user;
        EXPECT_EQ(man.UserInfo().FullName(), c.fullName) << c.user;
        EXPECT_EQ(man.UserInfo().HomeDir(), "/home/" + c.user);
    }
}

// As the unprivileged uid 65534, the flags and full name must come back empty without throwing.
// Root is restored before any ASSERT can return early, so the later steps and tests still run as
// root.
TEST_F(RealAccounts, ReaderWithoutShadowAccessSeesEmptyFlags) {
    TNTUserMan man;
    ASSERT_EQ(seteuid(65534), 0);
    man.SetUserName(kUser2);
    TUserFlags options;
    std::string fullName;
    EXPECT_NO_THROW({
        options = man.UserInfo().Options();
        fullName = man.UserInfo().FullName();
    });
    ASSERT_EQ(seteuid(0), 0);
    EXPECT_TRUE(options.Empty());
    EXPECT_EQ(fullName, "");
    man.SetUserName(kUser1);
    EXPECT_EQ(man.UserInfo().FullName(), "Sys One");
}

TEST_F(RealAccounts, GroupMembersAndSids) {
    TNTUserMan man;
    // User1 is listed through the group's member list and user2 through its primary gid.
    EXPECT_EQ(man.EnumLocalGroupMembers("", kGroup, MemberKindUser),
              (std::vector<std::string>{"UNIX USER\\" + kUser1, "UNIX USER\\" + kUser2}));
    TUnixUser user;
    ASSERT_TRUE(FindUserByName(kUser3, user));
    std::string domain, name;
    auto sid = AccountNameToSid("", kUser3, domain);
    ASSERT_TRUE(sid);
    EXPECT_EQ(*sid, UidToSid(user.Uid));
    EXPECT_EQ(domain, "UNIX USER");
    TUnixGroup group;
    ASSERT_TRUE(FindGroupByName(kGroup, group));
    ASSERT_TRUE(SidToAccountName("", GidToSid(group.Gid), name, domain));
    EXPECT_EQ(JoinAccountName(domain, name), "UNIX GROUP\\" + kGroup);
    // useradd gave user3 a group of its own name, so IsGroupName is true for it.
    EXPECT_TRUE(IsGroupName(kUser3));  // its private group
}

}  // namespace
