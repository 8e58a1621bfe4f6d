// Runs under nss_wrapper with the accounts of nss/passwd, nss/group and nss/shadow only.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "foundation/nt_exception.h"
#include "foundation/sjis.h"
#include "foundation/unix_accounts.h"
#include "foundation/user_man.h"

namespace {

// Shift_JIS bytes of an account name that is also a group name, as the group tests use it.
const std::string kYamada = sjis::FromUtf8("tvxt山田");

class NssUserMan : public ::testing::Test {
  protected:
    void SetUp() override {
        // Stops the test at once unless nss_wrapper's shadow file is set, since the expected
        // accounts exist only in its files.
        ASSERT_NE(std::getenv("NSS_WRAPPER_SHADOW"), nullptr) << "must run under nss_wrapper";
    }
    // Each test gets a new fixture, so user and group selections never carry from one test to the
    // next.
    TNTUserMan man;
};

TEST_F(NssUserMan, AccountData) {
    using F = TUserFlag;
    struct Case {
        std::string user;
        std::string fullName;
        std::string homeDir;
        TUserFlags options;
        std::uint32_t uid;
    };
    // An exact name wins over a match by letter case: TVXTCASE is its own account with uid 1511,
    // while TVXTALICE gets tvxtalice's data, uid 1500 included. Names that are no account leave
    // every field reset and raise nothing.
    const Case cases[] = {
        {"tvxtalice", "Alice Liddell", "/home/tvxtalice", {F::F_DONT_EXPIRE_PASSWD}, 1500},
        // a locked password is no disabled account (keys, Samba)
        {"tvxtbob", "Bob", "/home/tvxtbob", {F::F_DONT_EXPIRE_PASSWD}, 1501},
        {"tvxtcarol", "", "/home/tvxtcarol", {F::F_ACCOUNTDISABLE}, 1502},  // expired
        // no login shell, no shadow entry
        {"tvxtcase", "", "/home/tvxtcase", {F::F_ACCOUNTDISABLE}, 1510},  // nologin
        {"TVXTCASE", "", "/home/TVXTCASE", {F::F_ACCOUNTDISABLE}, 1511},  // false
        {kYamada,
         sjis::FromUtf8("山田 太郎"),
         sjis::FromUtf8("/home/tvxt山田"),
         {F::F_DONT_EXPIRE_PASSWD},
         1503},
        {"tvxtshared", "Shared User", "/home/tvxtshared", {F::F_PASSWD_NOTREQD}, 1505},
        {"TVXTALICE", "Alice Liddell", "/home/tvxtalice", {F::F_DONT_EXPIRE_PASSWD}, 1500},
        // not an account: reset values, nothing raised
        {"tvxtnobody", "", "", {}, 0},
        {"tvxtstaff", "", "", {}, 0},
        {"tvxt\x81", "", "", {}, 0},
        {"   ", "", "", {}, 0},
        {"", "", "", {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        // Each SetUserName replaces the selection, so UserInfo reflects only the current case.
        man.SetUserName(c.user);
        EXPECT_EQ(man.UserInfo().Options(), c.options);
        EXPECT_EQ(man.UserInfo().FullName(), c.fullName);
        EXPECT_EQ(man.UserInfo().HomeDir(), c.homeDir);
        EXPECT_EQ(man.UserInfo().UserID(), c.uid);
    }
}

TEST_F(NssUserMan, AccountExpiry) {
    man.SetUserName("tvxtalice");
    // An account with no expiry reports -1; the others give a date value as UnixTimeToDateTime
    // produces one.
    EXPECT_EQ(man.UserInfo().AccountExpires(), -1);
    man.SetUserName(kYamada);  // expires 2100-01-01
    EXPECT_DOUBLE_EQ(man.UserInfo().AccountExpires(), UnixTimeToDateTime(4102444800u));
    man.SetUserName("tvxtcarol");
    EXPECT_DOUBLE_EQ(man.UserInfo().AccountExpires(), 25570.0);
}

TEST_F(NssUserMan, DomainAndSid) {
    man.SetUserName("tvxtbob");
    EXPECT_EQ(man.UserInfo().Domain(), "UNIX USER");
    ASSERT_TRUE(man.UserInfo().UserSid());
    // The SID ends with the account's uid, 1501 for tvxtbob.
    EXPECT_EQ(man.UserInfo().UserSid()->ToString(), "S-1-22-1-1501");
    man.SetUserName("tvxtnobody");
    EXPECT_EQ(man.UserInfo().Domain(), "");
    EXPECT_FALSE(man.UserInfo().UserSid());
}

TEST_F(NssUserMan, MachineChangeClearsSelection) {
    man.LocalGroupName();
    man.SetLocalGroupName("tvxtstaff");
    man.SetUserName("tvxtalice");
    EXPECT_EQ(man.UserInfo().FullName(), "Alice Liddell");
    // Changing the machine clears the selected user and group and resets UserInfo.
    man.SetMachineName("TVXTHOST");
    EXPECT_EQ(man.UserName(), "");
    EXPECT_EQ(man.LocalGroupName(), "");
    EXPECT_EQ(man.UserInfo().FullName(), "");

    man.SetMachineName("\\\\elsewhere");
    man.SetUserName("tvxtalice");
    EXPECT_EQ(man.UserInfo().FullName(), "");  // other machines are not reached
    // For another machine, Users throws ENTException, except while loading, when it returns an
    // empty list.
    EXPECT_THROW(man.Users(), ENTException);
    man.BeginLoading();
    EXPECT_TRUE(man.Users().empty());
}

TEST_F(NssUserMan, Groups) {
    const auto& groups = man.LocalGroups();
    for (const char* g : {"tvxtstaff", "tvxtempty", "tvxtMixed", "tvxtgrouponly"}) {
        EXPECT_NE(std::find(groups.begin(), groups.end(), g), groups.end()) << g;
    }
    man.SetLocalGroupName("tvxtstaff");
    // Group members are named with the "UNIX USER\" domain.
    EXPECT_EQ(man.LocalGroupMembers(),
              (std::vector<std::string>{"UNIX USER\\tvxtalice", "UNIX USER\\tvxtbob",
                                        "UNIX USER\\tvxtcarol"}));
    man.SetUserName("tvxtbob");
    auto memberOf = man.MemberOfLocal();
    std::sort(memberOf.begin(), memberOf.end());
    EXPECT_EQ(memberOf, (std::vector<std::string>{"tvxtgrouponly", "tvxtstaff", kYamada}));
    man.SetUserName("tvxtnobody");
    // MemberOfLocal throws for a name that is no account.
    EXPECT_THROW(man.MemberOfLocal(), ENTException);
}

TEST_F(NssUserMan, EnumLocalGroupMembers) {
    struct Case {
        std::string group;
        std::uint32_t mask;
        std::vector<std::string> members;
    };
    // A group may be named bare, with the "UNIX GROUP\" domain, or with the machine name in other
    // letter case. A mask without MemberKindUser finds none of these members, and a user's private
    // group lists that user.
    const Case cases[] = {
        {"tvxtstaff",
         MemberKindUser,
         {"UNIX USER\\tvxtalice", "UNIX USER\\tvxtbob", "UNIX USER\\tvxtcarol"}},
        {"UNIX GROUP\\tvxtstaff",
         MemberKindAll,
         {"UNIX USER\\tvxtalice", "UNIX USER\\tvxtbob", "UNIX USER\\tvxtcarol"}},
        {"TVXTHOST\\TVXTSTAFF",
         MemberKindUser,
         {"UNIX USER\\tvxtalice", "UNIX USER\\tvxtbob", "UNIX USER\\tvxtcarol"}},
        {"tvxtstaff", MemberKindGroup | MemberKindAlias, {}},
        {"tvxtalice", MemberKindUser, {"UNIX USER\\tvxtalice"}},  // a private group
        {"tvxtempty", MemberKindAll, {}},
        {kYamada, MemberKindUser, {"UNIX USER\\tvxtbob", "UNIX USER\\" + kYamada}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(man.EnumLocalGroupMembers("", c.group, c.mask), c.members) << c.group;
    }
    // None of these names a local group: an unknown name, a user domain, a builtin name, and a
    // user with no group of that name. Each throws ENTException 2220 with its message.
    for (const char* unknown :
         {"tvxtnogroup", "UNIX USER\\tvxtstaff", "BUILTIN\\Administrators", "tvxtbob"}) {
        try {
            man.EnumLocalGroupMembers("", unknown, MemberKindAll);
            ADD_FAILURE() << unknown;
        } catch (const ENTException& e) {
            EXPECT_EQ(e.ErrorCode, 2220);
            EXPECT_STREQ(e.what(), "2220:  The group name could not be found.");
        }
    }
    try {
        // Another server is refused with error 53.
        man.EnumLocalGroupMembers("\\\\elsewhere", "tvxtstaff", MemberKindAll);
        ADD_FAILURE();
    } catch (const ENTException& e) {
        EXPECT_EQ(e.ErrorCode, 53);
    }
    // Between BeginLoading and Loaded an unknown group gives an empty list instead of throwing;
    // after Loaded, raising is allowed again.
    man.BeginLoading();
    EXPECT_TRUE(man.EnumLocalGroupMembers("", "tvxtnogroup", MemberKindAll).empty());
    man.Loaded();
    EXPECT_TRUE(man.CanRaise());
}

TEST_F(NssUserMan, NoGlobalGroups) {
    // There are no global groups: the list is empty, and asking for a global group's users throws.
    EXPECT_TRUE(man.EnumGlobalGroups("").empty());
    EXPECT_THROW(man.EnumGlobalGroupUsers("", "tvxtstaff"), ENTException);
}

TEST_F(NssUserMan, ShadowEntries) {
    TUnixShadow shadow;
    // tvxtbob's shadow entry is locked; tvxtcarol's is not locked but counts as expired at day
    // 20000. A name without an entry is not found and sets ERROR_NONE_MAPPED as the last error.
    ASSERT_TRUE(FindShadowEntry("tvxtbob", shadow));
    EXPECT_TRUE(shadow.Locked());
    ASSERT_TRUE(FindShadowEntry("tvxtcarol", shadow));
    EXPECT_FALSE(shadow.Locked());
    EXPECT_TRUE(shadow.Expired(20000));
    EXPECT_FALSE(FindShadowEntry("tvxtnobody", shadow));
    EXPECT_EQ(GetLastNTError(), win32::ERROR_NONE_MAPPED);
}

}  // namespace
