/*
 * Tests the mapping between POSIX access lists and Windows-style DACLs in two layers. The first
 * layer is the pure conversions: the flag and type byte helpers, and filesec::DaclFromPosix and
 * PosixFromDacl on in-memory lists with owner 1500 and group 1600. The second is TNTFileSecurity
 * on real files in a temporary tree. Object tests write lists with posixacl::Node, read them
 * through AccessList, change items, and check with Access and Defaults what reached the disk.
 * Refusals surface as ENTException, whose ErrorCode CodeOf returns.
 */
#include "foundation/file_security.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "foundation/nt_common.h"
#include "foundation/nt_exception.h"
#include "foundation/nt_sid.h"
#include "temp_tree.h"

using namespace ntsec;
using posixacl::Entry;
using posixacl::EntryList;
using posixacl::Tag;
namespace fs = std::filesystem;

namespace {

// Every default-list entry that DaclFromPosix produces carries this flag byte, so the expected
// DACLs use it for each inherit-only entry.
constexpr std::uint8_t kInheritOnly = 0x0B;  // object inherit, container inherit, inherit only

// Each single bit maps both ways, and 0x1F carries all five flags; conversion back with an allowed
// type adds no other bits.
TEST(AceConversions, Flags) {
    struct Case {
        std::uint8_t win;
        TAceFlags flags;
    } cases[] = {
        {0x01, {acfObjInherit}},
        {0x02, {acfContainer}},
        {0x04, {acfNoPropagate}},
        {0x08, {acfInheritOnly}},
        {0x10, {acfInherited}},
        {0x1F, {acfObjInherit, acfContainer, acfInheritOnly, acfNoPropagate, acfInherited}},
        {0x0B, {acfObjInherit, acfContainer, acfInheritOnly}},
        {0x00, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AceFlagsFromWin(c.win), c.flags) << int(c.win);
        EXPECT_EQ(AceFlagsToWin(c.flags, actAccessAllowed), c.win) << int(c.win);
    }
    // The set's elements 2 and 3 are the Windows bits 0x08 and 0x04.
    EXPECT_EQ(TAceFlags({acfInheritOnly}).Bits(), 0x04);
    EXPECT_EQ(TAceFlags({acfNoPropagate}).Bits(), 0x08);
    // Audit bits are not flags.
    EXPECT_EQ(AceFlagsFromWin(0xC0), TAceFlags());
    // AceFlagsToWin adds 0x40 for success audits, 0x80 for failure audits and both for full ones,
    // so object inherit 0x01 becomes 0x41, 0x81 or 0xC1; a denied type adds nothing.
    struct Audit {
        TAceType type;
        std::uint8_t win;
    } audits[] = {
        {actAccessDenied, 0x01},
        {actAuditSuccess, 0x41},
        {actAuditFailure, 0x81},
        {actAuditFull, 0xC1},
    };
    // The same one-flag set is converted under each type, so only the audit bits differ between
    // cases.
    for (const auto& a : audits) EXPECT_EQ(AceFlagsToWin({acfObjInherit}, a.type), a.win);
}

// Type byte 1 is denied whatever the flags. Type 2 is an audit whose kind comes from the 0x40 and
// 0x80 bits; it falls back to allowed when neither is set. Type 0 and the unknown type 9 are
// allowed even with audit bits present.
TEST(AceConversions, Types) {
    struct Case {
        std::uint8_t flags, type;
        TAceType want;
    } cases[] = {
        {0, 0, actAccessAllowed},    {0, 1, actAccessDenied},     {0xC0, 1, actAccessDenied},
        {0x40, 2, actAuditSuccess},  {0x80, 2, actAuditFailure},  {0xC0, 2, actAuditFull},
        {0x00, 2, actAccessAllowed}, {0xC0, 0, actAccessAllowed}, {0, 9, actAccessAllowed},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AceTypeFromWin(c.flags, c.type), c.want) << int(c.flags) << "/" << int(c.type);
    }
}

// One ACE as SID text, mask and flag byte, so a whole DACL compares with a single EXPECT_EQ and
// operator<< prints a readable difference.
struct AceText {
    std::string sid;
    std::uint32_t mask;
    std::uint8_t flags;
    bool operator==(const AceText&) const = default;
};

std::ostream& operator<<(std::ostream& os, const AceText& a) {
    return os << a.sid << " " << std::hex << a.mask << " " << int(a.flags);
}

// Walks every ACE in order and expects each to be an allowed entry, since DaclFromPosix emits no
// other type.
std::vector<AceText> Describe(const Acl& acl) {
    std::vector<AceText> out;
    for (std::uint32_t i = 0; i < acl.AceCount(); ++i) {
        AceView ace;
        EXPECT_EQ(acl.GetAce(i, ace), 0u);
        EXPECT_EQ(ace.type, ACCESS_ALLOWED_ACE_TYPE);
        out.push_back({SidToString(*TSid::FromBytes(ace.sid)), ace.mask, ace.flags});
    }
    return out;
}

// Access entries come first, then default entries marked inherit-only. Named entries and group::
// are ANDed with the mask: 1601's rw- AND r-x gives r--, 0x120089. The default list's own mask 6
// turns 1501's rw- into 0x12019F. Owner and owning group of the default list become CREATOR OWNER
// and CREATOR GROUP, and other becomes S-1-1-0. Mask entries produce no ACE: six access and five
// default entries give nine ACEs.
TEST(FileSecurityMapping, PosixToDacl) {
    EntryList access = {{Tag::UserObj, 0, 7},  {Tag::User, 1501, 7}, {Tag::GroupObj, 0, 7},
                        {Tag::Group, 1601, 6}, {Tag::Mask, 0, 5},    {Tag::Other, 0, 1}};
    EntryList defaults = {{Tag::UserObj, 0, 7},
                          {Tag::User, 1501, 6},
                          {Tag::GroupObj, 0, 4},
                          {Tag::Mask, 0, 6},
                          {Tag::Other, 0, 0}};
    Acl acl;
    ASSERT_EQ(filesec::DaclFromPosix(access, defaults, 1500, 1600, acl), 0u);
    std::vector<AceText> want = {
        {"S-1-22-1-1500", 0x1201BF, 0},  // user:: ignores the mask
        {"S-1-22-1-1501", 0x1200A9, 0},  // rwx AND r-x
        {"S-1-22-2-1600", 0x1200A9, 0},
        {"S-1-22-2-1601", 0x120089, 0},  // rw- AND r-x
        {"S-1-1-0", 0x1200A0, 0},
        {"S-1-3-0", 0x1201BF, kInheritOnly},
        {"S-1-22-1-1501", 0x12019F, kInheritOnly},
        {"S-1-3-1", 0x120089, kInheritOnly},
        {"S-1-1-0", 0, kInheritOnly},
    };
    EXPECT_EQ(Describe(acl), want);
    // 8 header bytes, then 20 bytes per one-sub-authority SID entry, 24 per Unix identity.
    EXPECT_EQ(acl.AclSize(), 8 + 5 * 24 + 4 * 20);
    // With 5 × 24 + 4 × 20 + 8 = 208 bytes, the DACL is sized exactly, with no free space after
    // its nine entries.
    EXPECT_EQ(acl.BytesInUse(), acl.AclSize());
}

// A DACL built entry by entry: SID text, mask, flag byte; type 1 for a denied entry.
struct AceSpec {
    const char* sid;
    std::uint32_t mask;
    std::uint8_t flags = 0;
    // BuildDacl treats only the denied type specially; any other value adds an allowed entry.
    std::uint8_t type = ACCESS_ALLOWED_ACE_TYPE;
};

// The 2048-byte buffer is far larger than any DACL built here, so the Add calls are expected to
// succeed.
Acl BuildDacl(std::initializer_list<AceSpec> specs) {
    Acl acl;
    EXPECT_EQ(acl.Initialize(2048, ACL_REVISION), 0u);
    for (const AceSpec& s : specs) {
        TSid sid;
        EXPECT_TRUE(StringToSid(s.sid, sid)) << s.sid;
        if (s.type == ACCESS_DENIED_ACE_TYPE) {
            EXPECT_EQ(acl.AddAccessDeniedAce(ACL_REVISION, s.mask, sid.Bytes()), 0u);
        } else {
            EXPECT_EQ(acl.AddAccessAllowedAce(ACL_REVISION, s.mask, sid.Bytes()), 0u);
        }
        // The Add calls take no flag byte, so the flags are set afterwards on the entry just
        // appended; an empty spec list never reaches this line.
        acl.SetAceFlags(acl.AceCount() - 1u, s.flags);
    }
    return acl;
}

TEST(FileSecurityMapping, DaclToPosix) {
    // A file's present access list; only the execute-bit case passes it, so the new list can keep
    // x where this one has it.
    const EntryList kFileNow = {{Tag::UserObj, 0, 7},
                                {Tag::User, 1501, 7},
                                {Tag::GroupObj, 0, 4},
                                {Tag::Mask, 0, 6},
                                {Tag::Other, 0, 5}};
    struct Case {
        const char* what;
        Acl dacl;
        // When false, inheritance flags are ignored: an entry for this object and below still
        // counts for access, an inherit-only one is dropped, and no default list is made.
        bool folder;
        const EntryList* current;
        std::uint32_t rc;
        EntryList access, defaults;
    } cases[] = {
        {"restrict on a folder",
         BuildDacl({{"S-1-22-1-1500", 0x1F01FF},
                    {"S-1-22-1-1501", 0x1300E9},
                    {"S-1-22-2-1600", 0x120089},
                    {"S-1-1-0", 0}}),
         true,
         nullptr,
         0,
         {{Tag::UserObj, 0, 7},
          {Tag::User, 1501, 5},
          {Tag::GroupObj, 0, 4},
          {Tag::Mask, 0, 5},
          {Tag::Other, 0, 0}},
         {}},
        {"console release adds write",
         BuildDacl({{"S-1-22-1-1501", 0x1200A9 | 0x2}}),
         true,
         nullptr,
         0,
         {{Tag::UserObj, 0, 0},
          {Tag::User, 1501, 7},
          {Tag::GroupObj, 0, 0},
          {Tag::Mask, 0, 7},
          {Tag::Other, 0, 0}},
         {}},
        {"inheritable entries make the default list; its base comes from the folder",
         BuildDacl({{"S-1-22-1-1500", 0x1F01FF},
                    {"S-1-22-2-1600", 0x1200A9},
                    {"S-1-1-0", 0x1200A9},
                    {"S-1-22-1-1501", 0x1301FF, 0x03},  // this folder and below
                    {"S-1-3-0", 0x1F01FF, kInheritOnly}}),
         true,
         nullptr,
         0,
         {{Tag::UserObj, 0, 7},
          {Tag::User, 1501, 7},
          {Tag::GroupObj, 0, 5},
          {Tag::Mask, 0, 7},
          {Tag::Other, 0, 5}},
         {{Tag::UserObj, 0, 7},
          {Tag::User, 1501, 7},
          {Tag::GroupObj, 0, 5},
          {Tag::Mask, 0, 7},
          {Tag::Other, 0, 5}}},
        {"inheritance means nothing on a file",
         BuildDacl({{"S-1-22-1-1500", 0x1F01FF, 0x03}, {"S-1-22-1-1501", 0x1F01FF, kInheritOnly}}),
         false,
         nullptr,
         0,
         {{Tag::UserObj, 0, 7}, {Tag::GroupObj, 0, 0}, {Tag::Other, 0, 0}},
         {}},
        {"a file keeps its execute bits",
         BuildDacl({{"S-1-22-1-1500", 0x1200A9},  // r-x -> keeps x
                    {"S-1-22-1-1501", 0x1301FF},  // rwx, effective before rw- -> no x
                    {"S-1-22-1-1502", 0x1301FF},  // new entry -> no x
                    {"S-1-1-0", 0x120089}}),      // r-- keeps other's x
         false,
         &kFileNow,
         0,
         {{Tag::UserObj, 0, 5},
          {Tag::User, 1501, 6},
          {Tag::User, 1502, 6},
          {Tag::GroupObj, 0, 0},
          {Tag::Mask, 0, 6},
          {Tag::Other, 0, 5}},
         {}},
        {"the owner twice: user:: and a named entry; group likewise",
         BuildDacl({{"S-1-22-1-1500", 0x1201BF},
                    {"S-1-22-1-1500", 0x120089},
                    {"S-1-22-2-1600", 0x120089},
                    {"S-1-22-2-1600", 0x120116}}),
         true,
         nullptr,
         0,
         {{Tag::UserObj, 0, 7},
          {Tag::User, 1500, 4},
          {Tag::GroupObj, 0, 4},
          {Tag::Group, 1600, 2},
          {Tag::Mask, 0, 6},
          {Tag::Other, 0, 0}},
         {}},
        {"entries for one identity add up",
         BuildDacl(
             {{"S-1-22-1-1501", 0x1}, {"S-1-22-1-1501", 0x20}, {"S-1-1-0", 2}, {"S-1-1-0", 4}}),
         true,
         nullptr,
         0,
         {{Tag::UserObj, 0, 0},
          {Tag::User, 1501, 5},
          {Tag::GroupObj, 0, 0},
          {Tag::Mask, 0, 5},
          {Tag::Other, 0, 2}},
         {}},
        {"an empty DACL: nobody",
         BuildDacl({}),
         true,
         nullptr,
         0,
         {{Tag::UserObj, 0, 0}, {Tag::GroupObj, 0, 0}, {Tag::Other, 0, 0}},
         {}},
        {"a denied entry",
         BuildDacl({{"S-1-22-1-1501", 2, 0, ACCESS_DENIED_ACE_TYPE}}),
         true,
         nullptr,
         ERROR_NOT_SUPPORTED,
         {},
         {}},
        {"a SID that is no Unix identity",
         BuildDacl({{"S-1-5-32-544", 0x1F01FF}}),
         true,
         nullptr,
         ERROR_NONE_MAPPED,
         {},
         {}},
    };
    // In "restrict on a folder" 1501's 0x1300E9 becomes r-x and the group's 0x120089 becomes r--.
    // The mask is the OR of named entries and group::, 5 | 4 = 5, and other with mask 0 becomes 0.
    for (const auto& c : cases) {
        filesec::PosixLists lists;
        EXPECT_EQ(filesec::PosixFromDacl(c.dacl, 1500, 1600, c.folder, c.current, lists), c.rc)
            << c.what;
        // A refused DACL is expected to leave no lists worth checking, so only successful cases
        // compare them.
        if (c.rc != 0) continue;
        EXPECT_EQ(lists.access, c.access) << c.what;
        EXPECT_EQ(lists.defaults, c.defaults) << c.what;
        // Every access list produced must pass posixacl::Validate, for instance by always carrying
        // a mask when named entries exist.
        EXPECT_EQ(posixacl::Validate(lists.access), 0) << c.what;
    }
}

// User 1502 has w- but the mask r-x leaves it nothing, so it returns as 0. Group 1601 rwx returns
// as r-x, and the rebuilt mask is the OR, 5. Only the permissions that were effective survive, yet
// each identity's effective access is unchanged.
TEST(FileSecurityMapping, RoundTripKeepsEffectivePermissions) {
    EntryList access = {{Tag::UserObj, 0, 6},  {Tag::User, 1501, 7},  {Tag::User, 1502, 2},
                        {Tag::GroupObj, 0, 4}, {Tag::Group, 1601, 7}, {Tag::Mask, 0, 5},
                        {Tag::Other, 0, 4}};
    EntryList defaults = {{Tag::UserObj, 0, 7},
                          {Tag::User, 1501, 7},
                          {Tag::GroupObj, 0, 5},
                          {Tag::Mask, 0, 7},
                          {Tag::Other, 0, 0}};
    Acl acl;
    ASSERT_EQ(filesec::DaclFromPosix(access, defaults, 1500, 1600, acl), 0u);
    filesec::PosixLists back;
    ASSERT_EQ(filesec::PosixFromDacl(acl, 1500, 1600, true, nullptr, back), 0u);
    // Named entries come back as what they granted; the mask is recomputed from them.
    EntryList want = {{Tag::UserObj, 0, 6},  {Tag::User, 1501, 5},  {Tag::User, 1502, 0},
                      {Tag::GroupObj, 0, 4}, {Tag::Group, 1601, 5}, {Tag::Mask, 0, 5},
                      {Tag::Other, 0, 4}};
    EXPECT_EQ(back.access, want);
    EXPECT_EQ(back.defaults, defaults);
    // Effective permissions are compared for every tag and id present in both lists; the mask
    // itself is excluded because it is recomputed.
    for (const Entry& e : access) {
        for (const Entry& b : back.access) {
            if (e.tag == b.tag && e.id == b.id && e.tag != Tag::Mask) {
                EXPECT_EQ(posixacl::EffectivePerms(access, e),
                          posixacl::EffectivePerms(back.access, b));
            }
        }
    }
}

// 2800 named users at 24 bytes each already give 67200 bytes, more than the 65535 that the DACL's
// 16-bit size field holds.
TEST(FileSecurityMapping, TooManyEntriesForADacl) {
    EntryList access = {
        {Tag::UserObj, 0, 7}, {Tag::GroupObj, 0, 0}, {Tag::Mask, 0, 7}, {Tag::Other, 0, 0}};
    for (std::uint32_t uid = 100000; uid < 100000 + 2800; ++uid)
        access.push_back({Tag::User, uid, 7});
    Acl acl;
    EXPECT_EQ(filesec::DaclFromPosix(access, {}, 0, 0, acl), ERROR_INVALID_PARAMETER);
}

}  // namespace

namespace {

// Uids and gids that no account of the machine bears.
constexpr std::uint32_t kUid = 70001;
constexpr std::uint32_t kGid = 70002;

// The process's own uid and gid map to machine-dependent account names, so expectations resolve
// them the same way the list does.
std::string NameOf(const TSid& sid) {
    std::string name, domain;
    EXPECT_TRUE(SidToAccountName("", sid, name, domain));
    return JoinAccountName(domain, name);
}

// Each test gets folder d. Its access list gives user:: rwx, kUid r-x, group:: r-x, kGid rwx, mask
// rwx and other nothing; its default list gives kUid rwx. sec_ already points at the folder.
class FileSecurityObject : public ::testing::Test {
  protected:
    void SetUp() override {
        // Entries for kUid and kGid must appear as bare SIDs such as S-1-22-1-70001, which holds
        // only when no account bears those ids.
        if (getpwuid(kUid) || getgrgid(kGid)) GTEST_SKIP() << "uid or gid 7000x has an account";
        bool carries = false;
        ASSERT_EQ(posixacl::CarriesPosixAcls(dir_, carries), 0);
        if (!carries) GTEST_SKIP() << "/tmp carries no POSIX access lists";
        folder_ = dir_ + "/d";
        fs::create_directory(folder_);
        SetLists(folder_,
                 {{Tag::UserObj, 0, 7},
                  {Tag::User, kUid, 5},
                  {Tag::GroupObj, 0, 5},
                  {Tag::Group, kGid, 7},
                  {Tag::Mask, 0, 7},
                  {Tag::Other, 0, 0}},
                 EntryList{{Tag::UserObj, 0, 7},
                           {Tag::User, kUid, 7},
                           {Tag::GroupObj, 0, 5},
                           {Tag::Mask, 0, 7},
                           {Tag::Other, 0, 0}});
        // Set after the lists are written so the first AccessList call reads them.
        sec_.SetFileName(folder_);
    }
    static void SetLists(const std::string& path, const EntryList& access,
                         std::optional<EntryList> defaults = std::nullopt) {
        posixacl::Node node;
        ASSERT_EQ(node.Open(path), 0);
        ASSERT_EQ(node.Write(access, defaults), 0);
    }
    static EntryList Access(const std::string& path) {
        posixacl::Node node;
        EntryList list;
        EXPECT_EQ(node.Open(path), 0);
        EXPECT_EQ(node.ReadAccess(list), 0);
        return list;
    }
    static EntryList Defaults(const std::string& path) {
        posixacl::Node node;
        EntryList list;
        EXPECT_EQ(node.Open(path), 0);
        EXPECT_EQ(node.ReadDefault(list), 0);
        return list;
    }
    // The item whose name is `name`, first match.
    static TAccessItem* Find(TAccessControlList* list, const std::string& name,
                             TAceFlags flags = {}) {
        // Name and flags must both match, so with the default empty flags the inherit-only entry
        // for the same SID is skipped.
        for (int i = 0; i < list->Count(); ++i) {
            if (list->Items(i)->UserName() == name && list->Items(i)->Flags() == flags) {
                return list->Items(i);
            }
        }
        return nullptr;
    }
    // Returns 0 when f completes; exceptions of any other type pass through to the test.
    static std::int32_t CodeOf(const std::function<void()>& f) {
        try {
            f();
        } catch (const ENTException& e) {
            return e.ErrorCode;
        }
        return 0;
    }

    TempTree tree_;
    std::string dir_ = tree_.root();
    std::string folder_;
    TNTFileSecurity sec_;
};

// Nine items: five from the access list and four from the default list, with no item for either
// mask. Other's 0 permissions give an Everyone entry with mask 0, and Index equals the position.
TEST_F(FileSecurityObject, ReadsTheFoldersLists) {
    TAccessControlList* list = sec_.AccessList();
    ASSERT_NE(list, nullptr);
    struct Want {
        std::string name;
        std::uint32_t mask;
        TAceFlags flags;
    } want[] = {
        {NameOf(UidToSid(geteuid())), 0x1201BF, {}},
        {"S-1-22-1-70001", 0x1200A9, {}},
        {NameOf(GidToSid(getegid())), 0x1200A9, {}},
        {"S-1-22-2-70002", 0x1201BF, {}},
        {"Everyone", 0, {}},
        {"CREATOR OWNER", 0x1201BF, {acfObjInherit, acfContainer, acfInheritOnly}},
        {"S-1-22-1-70001", 0x1201BF, {acfObjInherit, acfContainer, acfInheritOnly}},
        {"CREATOR GROUP", 0x1200A9, {acfObjInherit, acfContainer, acfInheritOnly}},
        {"Everyone", 0, {acfObjInherit, acfContainer, acfInheritOnly}},
    };
    ASSERT_EQ(list->Count(), static_cast<int>(std::size(want)));
    for (int i = 0; i < list->Count(); ++i) {
        TAccessItem* item = list->Items(i);
        EXPECT_EQ(item->UserName(), want[i].name) << i;
        EXPECT_EQ(item->Mask(), want[i].mask) << i;
        EXPECT_EQ(item->Flags(), want[i].flags) << i;
        EXPECT_EQ(item->AceType(), actAccessAllowed) << i;
        EXPECT_EQ(item->Index, i);
    }
    // The folder was created by this process, so its owner is the effective uid.
    EXPECT_EQ(sec_.FileOwner(), NameOf(UidToSid(geteuid())));
    EXPECT_TRUE(sec_.IsNTFS());
    EXPECT_FALSE(sec_.FileSystem().empty());
}

TEST_F(FileSecurityObject, MaskWritesThroughAndKeepsTheRest) {
    EntryList defaultsBefore = Defaults(folder_);
    TAccessItem* item = Find(sec_.AccessList(), "S-1-22-1-70001");
    ASSERT_NE(item, nullptr);
    // The write happens at once: kUid becomes rwx on disk, the mask stays rwx, and the default
    // list is untouched.
    item->SetMask(0x1301FF);
    EXPECT_EQ(item->Mask(), 0x1301FFu);
    EXPECT_EQ(Access(folder_), (EntryList{{Tag::UserObj, 0, 7},
                                          {Tag::User, kUid, 7},
                                          {Tag::GroupObj, 0, 5},
                                          {Tag::Group, kGid, 7},
                                          {Tag::Mask, 0, 7},
                                          {Tag::Other, 0, 0}}));
    EXPECT_EQ(Defaults(folder_), defaultsBefore);
    // A fresh read gives 0x1201BF, what rwx maps to, not the 0x1301FF that was set.
    item = Find(sec_.AccessList(), "S-1-22-1-70001");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->Mask(), 0x1201BFu);  // read back normalised

    // 0x1300E9 grants kUid only r-x, 5, and reads back as 0x1200A9.
    item->SetMask(0x1300E9);  // restrict
    EXPECT_EQ(Access(folder_)[1], (Entry{Tag::User, kUid, 5}));
    EXPECT_EQ(Find(sec_.AccessList(), "S-1-22-1-70001")->Mask(), 0x1200A9u);
}

// Setting a mask equal to the one read must not write, or the list held since reading would
// replace the change made meanwhile.
TEST_F(FileSecurityObject, SameValueWritesNothing) {
    TAccessItem* item = Find(sec_.AccessList(), "S-1-22-1-70001");
    ASSERT_NE(item, nullptr);
    // Another program changes the list meanwhile; an unchanged mask must not overwrite that.
    EntryList other = {{Tag::UserObj, 0, 7}, {Tag::GroupObj, 0, 0}, {Tag::Other, 0, 4}};
    SetLists(folder_, other);
    item->SetMask(item->Mask());
    EXPECT_EQ(Access(folder_), other);
    // A real change rewrites the list from the items read.
    item->SetMask(0x1301FF);
    // The rewrite uses the six entries read before, not the three now on disk.
    EXPECT_EQ(Access(folder_).size(), 6u);
}

// Each refused change throws before the item list or the disk changes; 50 and 1332 are the codes
// the mapping returns above for denied entries and SIDs of no Unix identity.
TEST_F(FileSecurityObject, RefusedChangesLeaveListAndDiskAlone) {
    TAccessControlList* list = sec_.AccessList();
    int count = list->Count();
    EntryList before = Access(folder_), defaultsBefore = Defaults(folder_);
    struct Case {
        const char* what;
        std::function<void()> change;
        std::int32_t code;
    } cases[] = {
        {"audit type", [&] { list->Add("Everyone", 1, {}, actAuditSuccess); }, -1},
        {"denied entry", [&] { list->Add("S-1-22-1-70001", 2, {}, actAccessDenied); }, 50},
        {"unknown account", [&] { list->Add("tvxa-nobody-here", 1, {}, actAccessAllowed); }, 1332},
        {"SID of no Unix identity", [&] { list->Add("S-1-5-32-544", 1, {}, actAccessAllowed); },
         1332},
        {"rename to unknown", [&] { list->Items(1)->SetUserName("tvxa-nobody-here"); }, 1332},
        {"turn into denied", [&] { list->Items(1)->SetAceType(actAccessDenied); }, 50},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CodeOf(c.change), c.code) << c.what;
        EXPECT_EQ(list->Count(), count) << c.what;
        EXPECT_EQ(Access(folder_), before) << c.what;
        EXPECT_EQ(Defaults(folder_), defaultsBefore) << c.what;
    }
    EXPECT_EQ(list->Items(1)->UserName(), "S-1-22-1-70001");
    EXPECT_EQ(list->Items(1)->AceType(), actAccessAllowed);
    // The audit type is refused with this exact message text.
    try {
        list->Add("Everyone", 1, {}, actAuditFull);
        FAIL();
    } catch (const ENTException& e) {
        EXPECT_STREQ(e.what(), "Invalid AceType parameter");
    }
}

// An entry with object and container inherit but not inherit-only applies twice: group 70004 lands
// in the access list at index 5, after kGid, and in the default list at index 3.
TEST_F(FileSecurityObject, AddDeleteAndClear) {
    TAccessControlList* list = sec_.AccessList();
    list->Add("S-1-22-1-70003", 0x1200A9, {}, actAccessAllowed);
    EXPECT_EQ(Access(folder_)[2], (Entry{Tag::User, 70003, 5}));
    list->Add("S-1-22-2-70004", 0x120089, {acfObjInherit, acfContainer}, actAccessAllowed);
    EXPECT_EQ(Access(folder_)[5], (Entry{Tag::Group, 70004, 4}));
    EXPECT_EQ(Defaults(folder_)[3], (Entry{Tag::Group, 70004, 4}));

    // The list is read afresh so item positions reflect both additions before one is deleted by
    // Index.
    list = sec_.AccessList();
    TAccessItem* item = Find(list, "S-1-22-1-70001");
    ASSERT_NE(item, nullptr);
    list->Delete(item->Index);
    for (const Entry& e : Access(folder_)) EXPECT_FALSE(e.tag == Tag::User && e.id == kUid);

    // Clear keeps the three base entries with no permissions and removes the default list, so
    // reading back gives three items.
    sec_.AccessList()->Clear();
    EXPECT_EQ(Access(folder_),
              (EntryList{{Tag::UserObj, 0, 0}, {Tag::GroupObj, 0, 0}, {Tag::Other, 0, 0}}));
    EXPECT_TRUE(Defaults(folder_).empty());
    EXPECT_EQ(sec_.AccessList()->Count(), 3);
}

// On a regular file a release grants rw but never adds x, while a restrict keeps x that the file
// already has.
TEST_F(FileSecurityObject, RegularFileKeepsExecuteBits) {
    std::string file = dir_ + "/f";
    std::ofstream(file) << "x";
    SetLists(file, {{Tag::UserObj, 0, 6},
                    {Tag::User, kUid, 4},
                    {Tag::GroupObj, 0, 4},
                    {Tag::Mask, 0, 4},
                    {Tag::Other, 0, 4}});
    std::string script = dir_ + "/s";
    std::ofstream(script) << "x";
    SetLists(script, {{Tag::UserObj, 0, 7},
                      {Tag::User, kUid, 7},
                      {Tag::GroupObj, 0, 5},
                      {Tag::Mask, 0, 7},
                      {Tag::Other, 0, 5}});
    struct Case {
        std::string path;
        std::uint32_t mask;
        std::uint8_t want;
    } cases[] = {
        {file, 0x1301FF, 6},    // release: rw, never x
        {script, 0x1300E9, 5},  // restrict: r, x kept
        {script, 0x1301FF, 7},
    };
    for (const auto& c : cases) {
        sec_.SetFileName(c.path);
        TAccessItem* item = Find(sec_.AccessList(), "S-1-22-1-70001");
        ASSERT_NE(item, nullptr);
        item->SetMask(c.mask);
        EXPECT_EQ(Access(c.path)[1], (Entry{Tag::User, kUid, c.want})) << c.path;
    }
    // The plain file ends with no execute bit for owner, group or other.
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0111, 0u);
}

// A symlink, a missing path and a folder that vanishes or becomes a link between reading and
// writing each raise a code. A failed write leaves the item's mask as read.
TEST_F(FileSecurityObject, PathsThatCannotBeUsed) {
    std::string link = dir_ + "/link";
    ASSERT_EQ(symlink(folder_.c_str(), link.c_str()), 0);
    EntryList before = Access(folder_);
    sec_.SetFileName(link);
    EXPECT_EQ(CodeOf([&] { sec_.AccessList(); }), win32::ERROR_CANT_RESOLVE_FILENAME);
    sec_.SetFileName(dir_ + "/missing");
    EXPECT_EQ(CodeOf([&] { sec_.AccessList(); }), win32::ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(sec_.IsNTFS());  // the nearest existing parent answers

    // The folder vanishes between reading and writing.
    sec_.SetFileName(folder_);
    TAccessItem* item = Find(sec_.AccessList(), "S-1-22-1-70001");
    ASSERT_NE(item, nullptr);
    fs::rename(folder_, dir_ + "/gone");
    EXPECT_EQ(CodeOf([&] { item->SetMask(0x1301FF); }), win32::ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(item->Mask(), 0x1200A9u);
    // ... and a link takes its place.
    ASSERT_EQ(symlink((dir_ + "/gone").c_str(), folder_.c_str()), 0);
    EXPECT_EQ(CodeOf([&] { item->SetMask(0x1301FF); }), win32::ERROR_CANT_RESOLVE_FILENAME);
    EXPECT_EQ(Access(dir_ + "/gone"), before);

    // While the component is being loaded, readers answer none or empty instead of raising.
    sec_.BeginLoading();
    EXPECT_EQ(sec_.AccessList(), nullptr);
    EXPECT_EQ(sec_.FileOwner(), "");
    // Ends the loading phase begun above.
    sec_.Loaded();
}

// The service walks a quota folder, then rewrites every path it found as root. A user who owns a
// folder on such a path can swap it for a link to a folder of the system in between.
TEST_F(FileSecurityObject, ALeadingFolderSwappedForALinkIsRefused) {
    ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);  // others may write here, as in a quota folder
    std::string victim = dir_ + "/victim";
    ASSERT_TRUE(fs::create_directories(victim + "/d"));
    SetLists(victim + "/d", Access(folder_));
    std::string sub = dir_ + "/sub";
    ASSERT_TRUE(fs::create_directory(sub));
    fs::rename(folder_, sub + "/d");
    EntryList before = Access(victim + "/d");

    sec_.SetFileName(sub + "/d");
    TAccessItem* item = Find(sec_.AccessList(), "S-1-22-1-70001");
    ASSERT_NE(item, nullptr);
    // Between the read and the write, the leading folder sub is replaced by a link to victim, so
    // the write path would lead into victim/d.
    fs::rename(sub, dir_ + "/sub.old");
    ASSERT_EQ(symlink(victim.c_str(), sub.c_str()), 0);
    EXPECT_EQ(CodeOf([&] { item->SetMask(0x1301FF); }), win32::ERROR_CANT_RESOLVE_FILENAME);
    EXPECT_EQ(item->Mask(), 0x1200A9u);
    // The refusal left the lists of the folder reached through the link unchanged; reading through
    // the path again is refused too.
    EXPECT_EQ(Access(victim + "/d"), before);
    EXPECT_EQ(CodeOf([&] { sec_.AccessList(); }), win32::ERROR_CANT_RESOLVE_FILENAME);
}

// The folder is created under its UTF-8 name but addressed by its Shift_JIS bytes. A folder
// without extended entries gives three items, so Items(2) is other, and 0x1200A9 makes it r-x.
TEST_F(FileSecurityObject, NamesAreShiftJisInsideAndUtf8OnDisk) {
    // "レポート": its second character ends in '|', which nothing may split on.
    const std::string cp932 = "\x83\x8C\x83\x7C\x81\x5B\x83\x67";
    ASSERT_TRUE(fs::create_directory(dir_ + "/\u30EC\u30DD\u30FC\u30C8"));
    TNTFileSecurity sec;
    sec.SetFileName(dir_ + "/" + cp932);
    ASSERT_EQ(sec.AccessList()->Count(), 3);
    sec.AccessList()->Items(2)->SetMask(0x1200A9);
    EXPECT_EQ(Access(dir_ + "/\u30EC\u30DD\u30FC\u30C8")[2], (Entry{Tag::Other, 0, 5}));
    sec.SetFileName(dir_ + "/\x83");  // a lead byte without its second byte
    EXPECT_EQ(CodeOf([&] { sec.AccessList(); }), win32::ERROR_INVALID_PARAMETER);
}

// A blank name gives an empty list with no file system, and Clear on it writes nothing and throws
// nothing; a relative path also has no file system.
TEST_F(FileSecurityObject, BlankAndRelativeNames) {
    for (const char* name : {"", "   "}) {
        TNTFileSecurity sec;
        sec.SetFileName(name);
        TAccessControlList* list = sec.AccessList();
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->Count(), 0);
        EXPECT_EQ(sec.FileSystem(), "");
        EXPECT_FALSE(sec.IsNTFS());
        list->Clear();  // nothing to write to
    }
    TNTFileSecurity sec;
    sec.SetFileName("relative/folder");
    EXPECT_EQ(sec.FileSystem(), "");
    EXPECT_FALSE(sec.IsNTFS());
}

// With Filling set, the 1500 Adds are collected, and the single SetMask afterwards writes them
// all, as the success branch's entry count shows. Whether the file system has room varies, so both
// outcomes are accepted; on failure the item and both lists stay as they were.
TEST_F(FileSecurityObject, ListTooLargeForTheFile) {
    TAccessControlList* list = sec_.AccessList();
    EntryList before = Access(folder_), defaultsBefore = Defaults(folder_);
    list->Filling = true;
    for (int i = 0; i < 1500; ++i) {
        list->Add("S-1-22-1-" + std::to_string(80000 + i), 0x1200A9, {}, actAccessAllowed);
    }
    list->Filling = false;
    TAccessItem* item = list->Items(1);
    std::int32_t code = CodeOf([&] { item->SetMask(0x1301FF); });
    if (code == 0) {
        // A file system with room for it holds every entry.
        EXPECT_EQ(Access(folder_).size(), before.size() + 1500);
    } else {
        EXPECT_EQ(item->Mask(), 0x1200A9u);
        EXPECT_EQ(Access(folder_), before);
        EXPECT_EQ(Defaults(folder_), defaultsBefore);
    }
}

// The access list fits, the default list does not: the access list already written is put back.
TEST_F(FileSecurityObject, DefaultListTooLargeLeavesTheAccessListAlone) {
    TAccessControlList* list = sec_.AccessList();
    EntryList before = Access(folder_), defaultsBefore = Defaults(folder_);
    list->Filling = true;
    for (int i = 0; i < 1500; ++i) {
        list->Add("S-1-22-1-" + std::to_string(80000 + i), 0x1200A9,
                  {acfObjInherit, acfContainer, acfInheritOnly}, actAccessAllowed);
    }
    list->Filling = false;
    TAccessItem* item = Find(list, "S-1-22-1-70001");
    ASSERT_NE(item, nullptr);
    // Here the access list is written first and fits; a failure on the default list must also
    // restore the access list.
    std::int32_t code = CodeOf([&] { item->SetMask(0x1301FF); });
    if (code == 0) {
        EXPECT_EQ(Defaults(folder_).size(), defaultsBefore.size() + 1500);
    } else {
        EXPECT_EQ(item->Mask(), 0x1200A9u);
        EXPECT_EQ(Access(folder_), before);
        EXPECT_EQ(Defaults(folder_), defaultsBefore);
    }
}

// 2800 entries of 24 bytes exceed the DACL's size field, so the change is refused with
// ERROR_INVALID_PARAMETER on any file system and nothing is written.
TEST_F(FileSecurityObject, DaclTooLargeForItsSizeField) {
    TAccessControlList* list = sec_.AccessList();
    EntryList before = Access(folder_);
    list->Filling = true;
    for (int i = 0; i < 2800; ++i) {
        list->Add("S-1-22-1-" + std::to_string(90000 + i), 1, {}, actAccessAllowed);
    }
    list->Filling = false;
    EXPECT_EQ(CodeOf([&] { list->Items(0)->SetMask(1); }), win32::ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Access(folder_), before);
}

}  // namespace
