// Creates real users and a group (needs root), then removes them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "foundation/nt_common.h"
#include "foundation/nt_exception.h"
#include "foundation/unix_accounts.h"
#include "foundation/user_man.h"

namespace {

int Shell(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str());
}

void RemoveAccounts() {
    for (const char* user : {"tvxtsys1", "tvxtsys2", "tvxtsys3"})
        Shell(std::string("userdel ") + user);
    Shell("groupdel tvxtsysg");
}

class RealAccounts : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (geteuid() != 0) return;
        RemoveAccounts();
        ASSERT_EQ(Shell("groupadd tvxtsysg"), 0);
        ASSERT_EQ(
            Shell(
                "useradd -M -d /home/tvxtsys1 -s /usr/sbin/nologin -c 'Sys One,Room 2,,' tvxtsys1"),
            0);
        ASSERT_EQ(Shell("useradd -M -d /home/tvxtsys2 -s /usr/sbin/nologin -g tvxtsysg tvxtsys2"),
                  0);
        ASSERT_EQ(Shell("useradd -M -d /home/tvxtsys3 -s /usr/sbin/nologin -e 1970-01-02 tvxtsys3"),
                  0);
        ASSERT_EQ(Shell("usermod -p '$6$x$y' tvxtsys1"), 0);
        ASSERT_EQ(Shell("usermod -p '$6$x$y' tvxtsys2"), 0);
        ASSERT_EQ(Shell("usermod -L tvxtsys2"), 0);
        ASSERT_EQ(Shell("usermod -p '$6$x$y' tvxtsys3"), 0);
        ASSERT_EQ(Shell("usermod -a -G tvxtsysg tvxtsys1"), 0);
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
    const auto& users = man.Users();
    for (const char* user : {"tvxtsys1", "tvxtsys2", "tvxtsys3"}) {
        EXPECT_NE(std::find(users.begin(), users.end(), user), users.end()) << user;
    }
    EXPECT_EQ(std::find(users.begin(), users.end(), "root"), users.end());
    EXPECT_EQ(man.Users(), users);
}

TEST_F(RealAccounts, DisabledFlagFullNameAndHome) {
    TNTUserMan man;
    struct Case {
        const char* user;
        bool disabled;
        const char* fullName;
    };
    const Case cases[] = {
        {"tvxtsys1", false, "Sys One"},
        {"tvxtsys2", true, ""},  // locked
        {"tvxtsys3", true, ""},  // expired
    };
    for (const auto& c : cases) {
        man.SetUserName(c.user);
        EXPECT_EQ(man.UserInfo().Options().Contains(TUserFlag::F_ACCOUNTDISABLE), c.disabled)
            << c.user;
        EXPECT_EQ(man.UserInfo().FullName(), c.fullName) << c.user;
        EXPECT_EQ(man.UserInfo().HomeDir(), std::string("/home/") + c.user);
    }
}

TEST_F(RealAccounts, ReaderWithoutShadowAccessSeesEmptyFlags) {
    TNTUserMan man;
    ASSERT_EQ(seteuid(65534), 0);
    man.SetUserName("tvxtsys2");
    TUserFlags options;
    std::string fullName;
    EXPECT_NO_THROW(options = man.UserInfo().Options());
    fullName = man.UserInfo().FullName();
    ASSERT_EQ(seteuid(0), 0);
    EXPECT_TRUE(options.Empty());
    EXPECT_EQ(fullName, "");
    man.SetUserName("tvxtsys1");
    EXPECT_EQ(man.UserInfo().FullName(), "Sys One");
}

TEST_F(RealAccounts, GroupMembersAndSids) {
    TNTUserMan man;
    EXPECT_EQ(man.EnumLocalGroupMembers("", "tvxtsysg", MemberKindUser),
              (std::vector<std::string>{"UNIX USER\\tvxtsys1", "UNIX USER\\tvxtsys2"}));
    TUnixUser user;
    ASSERT_TRUE(FindUserByName("tvxtsys3", user));
    std::string domain, name;
    auto sid = AccountNameToSid("", "tvxtsys3", domain);
    ASSERT_TRUE(sid);
    EXPECT_EQ(*sid, UidToSid(user.Uid));
    EXPECT_EQ(domain, "UNIX USER");
    TUnixGroup group;
    ASSERT_TRUE(FindGroupByName("tvxtsysg", group));
    ASSERT_TRUE(SidToAccountName("", GidToSid(group.Gid), name, domain));
    EXPECT_EQ(JoinAccountName(domain, name), "UNIX GROUP\\tvxtsysg");
    EXPECT_TRUE(IsGroupName("tvxtsys3"));  // its private group
}

}  // namespace
