// Runs under nss_wrapper with the accounts of nss/passwd and nss/group only.
#include <gtest/gtest.h>

#include <cstdlib>

#include "foundation/nt_common.h"
#include "foundation/nt_exception.h"
#include "foundation/sid_store.h"
#include "foundation/sjis.h"
#include "foundation/unix_accounts.h"

namespace {

// Converted from UTF-8 to the CP932 bytes that the lookups take and return, so every comparison
// with this non-ASCII name below is made in that code page's bytes.
const std::string kYamada = sjis::FromUtf8("tvxt山田");

// SetUp stops each test at once unless nss_wrapper is both configured and answering with the test
// accounts, so a run against the host's own account database fails there and not on every
// expectation.
class NssAccounts : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("NSS_WRAPPER_PASSWD"), nullptr) << "must run under nss_wrapper";
        TUnixUser user;
        ASSERT_TRUE(FindUserByName("tvxtalice", user)) << "nss_wrapper is not active";
    }
};

// Exact lookups by uid, name and gid must return the stored fields, including the non-ASCII full
// name and home directory in CP932.
TEST_F(NssAccounts, UserAndGroupLookups) {
    TUnixUser user;
    ASSERT_TRUE(FindUserByUid(1500, user));
    EXPECT_EQ(user.Name, "tvxtalice");
    EXPECT_EQ(user.Gid, 1500u);
    EXPECT_EQ(user.FullName(), "Alice Liddell");
    EXPECT_EQ(user.HomeDir, "/home/tvxtalice");

    ASSERT_TRUE(FindUserByName(kYamada, user));
    EXPECT_EQ(user.Uid, 1503u);
    EXPECT_EQ(user.FullName(), sjis::FromUtf8("山田 太郎"));
    EXPECT_EQ(user.HomeDir, sjis::FromUtf8("/home/tvxt山田"));

    TUnixGroup group;
    ASSERT_TRUE(FindGroupByGid(1600, group));
    EXPECT_EQ(group.Name, "tvxtstaff");
    // Members keep the group file's order, carol before alice, unlike the sorted lists of
    // GroupUserMembers below.
    EXPECT_EQ(group.Members,
              (std::vector<std::string>{"tvxtcarol", "tvxtalice"}));  // the emoji name dropped
    ASSERT_TRUE(FindGroupByName("tvxtMixed", group));
    EXPECT_EQ(group.Gid, 1700u);

    std::string name;
    ASSERT_TRUE(UserNameOfUid(1502, name));
    EXPECT_EQ(name, "tvxtcarol");
    EXPECT_TRUE(IsGroupName("tvxtgrouponly"));
    EXPECT_FALSE(IsGroupName("tvxtbob"));
}

// Each kind of miss (unknown, empty, malformed CP932, or an entry whose name cannot be converted)
// fails with ERROR_NONE_MAPPED as the last NT error.
TEST_F(NssAccounts, UnknownOrUnconvertibleGiveNoneMapped) {
    TUnixUser user;
    TUnixGroup group;
    std::string name;
    // Cleared first so that the check after the first miss proves the lookup set the code itself.
    SetLastNTError(0);
    EXPECT_FALSE(FindUserByName("tvxtnobody", user));
    EXPECT_EQ(GetLastNTError(), win32::ERROR_NONE_MAPPED);
    EXPECT_FALSE(FindUserByName("", user));
    EXPECT_FALSE(FindUserByName("tvxt\x81", user));  // lead byte without its second byte
    EXPECT_EQ(GetLastNTError(), win32::ERROR_NONE_MAPPED);
    EXPECT_FALSE(FindUserByUid(4242, user));
    EXPECT_EQ(GetLastNTError(), win32::ERROR_NONE_MAPPED);
    EXPECT_FALSE(FindUserByUid(1504, user));  // name has no CP932 form
    EXPECT_EQ(GetLastNTError(), win32::ERROR_NONE_MAPPED);
    EXPECT_FALSE(UserNameOfUid(4242, name));
    EXPECT_FALSE(FindGroupByGid(4242, group));
    EXPECT_FALSE(FindGroupByName("tvxtbob", group));
}

// Exact lookups are case-sensitive, while the IgnoreCase variants match in any case and return the
// name as stored, such as tvxtMixed.
TEST_F(NssAccounts, IgnoreCaseScans) {
    TUnixUser user;
    TUnixGroup group;
    EXPECT_FALSE(FindUserByName("TVXTALICE", user));
    ASSERT_TRUE(FindUserIgnoreCase("TVXTALICE", user));
    EXPECT_EQ(user.Name, "tvxtalice");
    ASSERT_TRUE(FindGroupIgnoreCase("TVXTMIXED", group));
    EXPECT_EQ(group.Name, "tvxtMixed");
    EXPECT_FALSE(FindUserIgnoreCase("tvxtnobody", user));
}

// GroupUserMembers adds every user whose primary gid is the group to the group's listed members,
// so bob appears in tvxtstaff. Each expected list is in byte order: tvxtbob sorts before kYamada
// because CP932 bytes are above 0x7F.
TEST_F(NssAccounts, GroupUserMembersIncludePrimaryGroupUsers) {
    struct Case {
        std::string group;
        std::vector<std::string> members;
    };
    const Case cases[] = {
        {"tvxtstaff", {"tvxtalice", "tvxtbob", "tvxtcarol"}},  // gr_mem + bob by primary group
        {"tvxtalice", {"tvxtalice"}},                          // a private group
        {"tvxtempty", {}},
        {kYamada, {"tvxtbob", kYamada}},
        {"tvxtgrouponly", {"tvxtbob"}},
        {"tvxtMixed", {"tvxtalice"}},
    };
    for (const auto& c : cases) {
        // Seeded with a stale entry so that each case also proves the vector is replaced, not
        // appended to, and that tvxtempty comes back empty.
        std::vector<std::string> members{"stale"};
        ASSERT_TRUE(GroupUserMembers(c.group, members)) << c.group;
        EXPECT_EQ(members, c.members) << c.group;
    }
    std::vector<std::string> members;
    EXPECT_FALSE(GroupUserMembers("tvxtnogroup", members));
    EXPECT_EQ(GetLastNTError(), win32::ERROR_NONE_MAPPED);
}

// Only the primary group's place is fixed (first), so the names are sorted before the whole list
// is compared.
TEST_F(NssAccounts, UserGroupsFromGroupList) {
    std::vector<TUnixGroup> groups;
    ASSERT_TRUE(UserGroups("tvxtbob", groups));
    std::vector<std::string> names;
    for (const auto& g : groups) names.push_back(g.Name);
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), "tvxtstaff");  // the primary group first
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"tvxtgrouponly", "tvxtstaff", kYamada}));
    EXPECT_FALSE(UserGroups("tvxtnobody", groups));
}

// A computer name is the host name's first label, upper-cased and cut to 15 characters:
// a-very-long-host-name-here gives A-VERY-LONG-HOS. IsLocalMachine accepts an empty name, or the
// local name in any case, with or without a leading double backslash.
TEST_F(NssAccounts, ComputerNameFromHostName) {
    EXPECT_EQ(LocalComputerName(), "TVXTHOST");
    EXPECT_EQ(ComputerNameFromHostName("fileserver01.corp.example"), "FILESERVER01");
    EXPECT_EQ(ComputerNameFromHostName("a-very-long-host-name-here"), "A-VERY-LONG-HOS");
    EXPECT_EQ(ComputerNameFromHostName("Mixed"), "MIXED");
    EXPECT_TRUE(IsLocalMachine(""));
    EXPECT_TRUE(IsLocalMachine("tvxthost"));
    EXPECT_TRUE(IsLocalMachine("\\\\TVXTHOST"));
    EXPECT_FALSE(IsLocalMachine("\\\\otherhost"));
}

struct NameCase {
    std::string name;
    const char* sid;     // nullptr: no SID
    const char* domain;  // domain reported
};

// A UNIX USER or UNIX GROUP prefix, matched in any case, picks the kind. A bare name, or one
// prefixed with the local computer name, tries users before groups. Users map to S-1-22-1-uid and
// groups to S-1-22-2-gid. Well-known names and SID text map directly. Names with an embedded NUL
// are rejected whole rather than read up to the NUL.
TEST_F(NssAccounts, AccountNameToSid) {
    const NameCase cases[] = {
        {"tvxtalice", "S-1-22-1-1500",
         "UNIX USER"},  // bare name: the user before its private group
        {"UNIX USER\\tvxtalice", "S-1-22-1-1500", "UNIX USER"},
        {"UNIX GROUP\\tvxtalice", "S-1-22-2-1500", "UNIX GROUP"},
        {"unix group\\TVXTALICE", "S-1-22-2-1500", "UNIX GROUP"},
        {"TVXTALICE", "S-1-22-1-1500", "UNIX USER"},
        {"tvxtstaff", "S-1-22-2-1600", "UNIX GROUP"},  // bare group name
        {"tvxtmixed", "S-1-22-2-1700", "UNIX GROUP"},
        {"TVXTHOST\\tvxtbob", "S-1-22-1-1501", "UNIX USER"},
        {"tvxthost\\tvxtgrouponly", "S-1-22-2-1900", "UNIX GROUP"},
        {kYamada, "S-1-22-1-1503", "UNIX USER"},
        {"UNIX GROUP\\" + kYamada, "S-1-22-2-1503", "UNIX GROUP"},
        {"Everyone", "S-1-1-0", ""},
        {"EVERYONE", "S-1-1-0", ""},
        {"CREATOR OWNER", "S-1-3-0", ""},
        {"CREATOR GROUP", "S-1-3-1", ""},
        {"SYSTEM", "S-1-5-18", "NT AUTHORITY"},
        {"NT AUTHORITY\\SYSTEM", "S-1-5-18", "NT AUTHORITY"},
        {"BUILTIN\\Administrators", "S-1-5-32-544", "BUILTIN"},
        {"builtin\\administrators", "S-1-5-32-544", "BUILTIN"},
        {"S-1-5-32-544", "S-1-5-32-544", ""},  // SID text
        {"S-1-22-1-4242", "S-1-22-1-4242", ""},
        {"tvxtnobody", nullptr, ""},
        {"UNIX USER\\tvxtstaff", nullptr, ""},  // a group is not a user
        {"UNIX GROUP\\tvxtbob", nullptr, ""},
        {"OTHERHOST\\tvxtalice", nullptr, ""},
        {"NT AUTHORITY\\Administrators", nullptr, ""},
        {"S-1--5-18", nullptr, ""},
        {"S-1-256-1", nullptr, ""},
        {"S-1-5-1-2-3-4-5-6-7-8-9", nullptr, ""},
        {"tvxt\x81", nullptr, ""},
        {std::string("tvxtalice\0x", 11), nullptr, ""},
        {std::string("UNIX GROUP\\tvxtalice\0", 21), nullptr, ""},
        {"", nullptr, ""},
        {"\\\\", nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int round = 0; round < 2; ++round) {  // the second round answers from the cache
            // Preset so that a miss is seen to clear the domain and a hit to overwrite it.
            std::string domain = "unchanged";
            auto sid = AccountNameToSid("", c.name, domain);
            if (c.sid == nullptr) {
                EXPECT_FALSE(sid);
                EXPECT_EQ(GetLastNTError(), win32::ERROR_NONE_MAPPED);
                EXPECT_EQ(domain, "");
            } else {
                ASSERT_TRUE(sid);
                EXPECT_EQ(sid->ToString(), c.sid);
                EXPECT_EQ(domain, c.domain);
            }
        }
    }
}

// A server name other than the local one fails with ERROR_BAD_NETPATH, while the local name with
// leading backslashes resolves as usual.
TEST_F(NssAccounts, RemoteMachinesAreNotReached) {
    std::string domain, name;
    EXPECT_FALSE(AccountNameToSid("\\\\otherhost", "tvxtalice", domain));
    EXPECT_EQ(GetLastNTError(), win32::ERROR_BAD_NETPATH);
    EXPECT_TRUE(AccountNameToSid("\\\\TVXTHOST", "tvxtalice", domain));
    EXPECT_FALSE(SidToAccountName("otherhost", UidToSid(1501), name, domain));
}

// The reverse lookup succeeds even for a uid or gid without an entry, a name with no CP932 form,
// or an unknown SID, returning the SID text with an empty domain. Only a default-constructed TSid
// fails.
TEST_F(NssAccounts, SidToAccountName) {
    struct Case {
        const char* sid;
        std::string name;
        const char* domain;
    };
    const Case cases[] = {
        {"S-1-22-1-1500", "tvxtalice", "UNIX USER"},
        {"S-1-22-2-1500", "tvxtalice", "UNIX GROUP"},
        {"S-1-22-2-1600", "tvxtstaff", "UNIX GROUP"},
        {"S-1-22-1-1503", kYamada, "UNIX USER"},
        {"S-1-1-0", "Everyone", ""},
        {"S-1-3-0", "CREATOR OWNER", ""},
        {"S-1-5-18", "SYSTEM", ""},  // LocalSystem loses its domain
        {"S-1-5-11", "Authenticated Users", "NT AUTHORITY"},
        {"S-1-5-32-544", "Administrators", "BUILTIN"},
        {"S-1-22-1-4242", "S-1-22-1-4242", ""},  // uid without a passwd entry
        {"S-1-22-2-4242", "S-1-22-2-4242", ""},
        {"S-1-22-1-1504", "S-1-22-1-1504", ""},  // name without a CP932 form
        {"S-1-5-21-1-2-3-500", "S-1-5-21-1-2-3-500", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sid);
        TSid sid;
        ASSERT_TRUE(StringToSid(c.sid, sid));
        for (int round = 0; round < 2; ++round) {
            std::string name = "x", domain = "y";
            ASSERT_TRUE(SidToAccountName("", sid, name, domain));
            EXPECT_EQ(name, c.name);
            EXPECT_EQ(domain, c.domain);
        }
    }
    std::string name, domain;
    EXPECT_FALSE(SidToAccountName("", TSid(), name, domain));
}

// Each account must map to a SID and back to the same domain and name; tvxtshared exists both as a
// user and as a group.
TEST_F(NssAccounts, NameAndSidRoundTrip) {
    for (const std::string& account :
         {std::string("UNIX USER\\tvxtbob"), std::string("UNIX GROUP\\tvxtbob"),
          std::string("UNIX GROUP\\tvxtshared"), std::string("UNIX USER\\tvxtshared"),
          std::string("BUILTIN\\Users"), std::string("NT AUTHORITY\\NETWORK")}) {
        SCOPED_TRACE(account);
        std::string domain;
        auto sid = AccountNameToSid("", account, domain);
        if (account == "UNIX GROUP\\tvxtbob") {
            EXPECT_FALSE(sid);
            continue;
        }
        ASSERT_TRUE(sid);
        std::string name, back;
        ASSERT_TRUE(SidToAccountName("", *sid, name, back));
        EXPECT_EQ(JoinAccountName(back, name), account);
    }
}

// Resolving a SID written as text must not make that text the SID's remembered name: the reverse
// lookup still yields tvxtcarol in UNIX USER.
TEST_F(NssAccounts, SidTextOfAnAccountDoesNotShadowItsName) {
    std::string domain, name;
    auto sid = AccountNameToSid("", "S-1-22-1-1502", domain);
    ASSERT_TRUE(sid);
    ASSERT_TRUE(SidToAccountName("", *sid, name, domain));
    EXPECT_EQ(name, "tvxtcarol");
    EXPECT_EQ(domain, "UNIX USER");
}

// Two spellings of one user and one well-known name, repeated 1000 times, must grow the global
// store by exactly two entries, one per SID.
TEST_F(NssAccounts, CacheKeepsOneEntryPerSid) {
    std::string domain;
    std::size_t before = GlobalSidStore().Count();
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(AccountNameToSid("", i % 2 ? "tvxtcarol" : "UNIX USER\\TVXTCAROL", domain));
        ASSERT_TRUE(AccountNameToSid("", "SYSTEM", domain));
    }
    EXPECT_EQ(GlobalSidStore().Count(), before + 2);
}

// DropNtAuthority blanks the domain only when it equals NtAuthorityName exactly, so a lower-case
// spelling is kept.
TEST_F(NssAccounts, NtAuthority) {
    EXPECT_EQ(NtAuthorityName(""), "NT AUTHORITY");
    EXPECT_EQ(DropNtAuthority("", "NT AUTHORITY"), "");
    EXPECT_EQ(DropNtAuthority("", "nt authority"), "nt authority");
    EXPECT_EQ(DropNtAuthority("", "BUILTIN"), "BUILTIN");
}

}  // namespace

namespace {

// TVXTCASE and tvxtcase are different users (uids 1511 and 1510), and an exact-case match wins.
// Two rounds check that cached answers keep them apart too.
TEST_F(NssAccounts, NamesDifferingInCaseStayApart) {
    std::string domain;
    for (int round = 0; round < 2; ++round) {
        auto upper = AccountNameToSid("", "TVXTCASE", domain);
        auto lower = AccountNameToSid("", "tvxtcase", domain);
        auto mixed = AccountNameToSid("", "TvxtCase", domain);  // no exact match: either will do
        ASSERT_TRUE(upper && lower && mixed);
        EXPECT_EQ(upper->ToString(), "S-1-22-1-1511");
        EXPECT_EQ(lower->ToString(), "S-1-22-1-1510");
        EXPECT_TRUE(*mixed == *upper || *mixed == *lower);
    }
}

}  // namespace
