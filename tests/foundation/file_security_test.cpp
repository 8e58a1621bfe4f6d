#include "foundation/file_security.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "foundation/nt_exception.h"
#include "foundation/nt_sid.h"

using namespace ntsec;
using posixacl::Entry;
using posixacl::EntryList;
using posixacl::Tag;
namespace fs = std::filesystem;

namespace {

constexpr std::uint8_t kInheritOnly = 0x0B;  // object inherit, container inherit, inherit only

TEST(AceConversions, Flags) {
    struct Case { std::uint8_t win; TAceFlags flags; } cases[] = {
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
    struct Audit { TAceType type; std::uint8_t win; } audits[] = {
        {actAccessDenied, 0x01}, {actAuditSuccess, 0x41}, {actAuditFailure, 0x81},
        {actAuditFull, 0xC1},
    };
    for (const auto& a : audits) EXPECT_EQ(AceFlagsToWin({acfObjInherit}, a.type), a.win);
}

TEST(AceConversions, Types) {
    struct Case { std::uint8_t flags, type; TAceType want; } cases[] = {
        {0, 0, actAccessAllowed}, {0, 1, actAccessDenied}, {0xC0, 1, actAccessDenied},
        {0x40, 2, actAuditSuccess}, {0x80, 2, actAuditFailure}, {0xC0, 2, actAuditFull},
        {0x00, 2, actAccessAllowed}, {0xC0, 0, actAccessAllowed}, {0, 9, actAccessAllowed},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AceTypeFromWin(c.flags, c.type), c.want) << int(c.flags) << "/" << int(c.type);
    }
}

struct AceText {
    std::string sid;
    std::uint32_t mask;
    std::uint8_t flags;
    bool operator==(const AceText&) const = default;
};

std::ostream& operator<<(std::ostream& os, const AceText& a) {
    return os << a.sid << " " << std::hex << a.mask << " " << int(a.flags);
}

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

TEST(FileSecurityMapping, PosixToDacl) {
    EntryList access = {{Tag::UserObj, 0, 7}, {Tag::User, 1501, 7}, {Tag::GroupObj, 0, 7},
                        {Tag::Group, 1601, 6}, {Tag::Mask, 0, 5}, {Tag::Other, 0, 1}};
    EntryList defaults = {{Tag::UserObj, 0, 7}, {Tag::User, 1501, 6}, {Tag::GroupObj, 0, 4},
                          {Tag::Mask, 0, 6}, {Tag::Other, 0, 0}};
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
    EXPECT_EQ(acl.BytesInUse(), acl.AclSize());
}

// A DACL built entry by entry: SID text, mask, flag byte; type 1 for a denied entry.
struct AceSpec {
    const char* sid;
    std::uint32_t mask;
    std::uint8_t flags = 0;
    std::uint8_t type = ACCESS_ALLOWED_ACE_TYPE;
};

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
        acl.SetAceFlags(acl.AceCount() - 1u, s.flags);
    }
    return acl;
}

TEST(FileSecurityMapping, DaclToPosix) {
    const EntryList kFileNow = {{Tag::UserObj, 0, 7}, {Tag::User, 1501, 7}, {Tag::GroupObj, 0, 4},
                                {Tag::Mask, 0, 6}, {Tag::Other, 0, 5}};
    struct Case {
        const char* what;
        Acl dacl;
        bool folder;
        const EntryList* current;
        std::uint32_t rc;
        EntryList access, defaults;
    } cases[] = {
        {"restrict on a folder",
         BuildDacl({{"S-1-22-1-1500", 0x1F01FF}, {"S-1-22-1-1501", 0x1300E9},
                    {"S-1-22-2-1600", 0x120089}, {"S-1-1-0", 0}}),
         true, nullptr, 0,
         {{Tag::UserObj, 0, 7}, {Tag::User, 1501, 5}, {Tag::GroupObj, 0, 4}, {Tag::Mask, 0, 5},
          {Tag::Other, 0, 0}},
         {}},
        {"console release adds write",
         BuildDacl({{"S-1-22-1-1501", 0x1200A9 | 0x2}}), true, nullptr, 0,
         {{Tag::UserObj, 0, 0}, {Tag::User, 1501, 7}, {Tag::GroupObj, 0, 0}, {Tag::Mask, 0, 7},
          {Tag::Other, 0, 0}},
         {}},
        {"inheritable entries make the default list; its base comes from the folder",
         BuildDacl({{"S-1-22-1-1500", 0x1F01FF}, {"S-1-22-2-1600", 0x1200A9},
                    {"S-1-1-0", 0x1200A9},
                    {"S-1-22-1-1501", 0x1301FF, 0x03},  // this folder and below
                    {"S-1-3-0", 0x1F01FF, kInheritOnly}}),
         true, nullptr, 0,
         {{Tag::UserObj, 0, 7}, {Tag::User, 1501, 7}, {Tag::GroupObj, 0, 5}, {Tag::Mask, 0, 7},
          {Tag::Other, 0, 5}},
         {{Tag::UserObj, 0, 7}, {Tag::User, 1501, 7}, {Tag::GroupObj, 0, 5}, {Tag::Mask, 0, 7},
          {Tag::Other, 0, 5}}},
        {"inheritance means nothing on a file",
         BuildDacl({{"S-1-22-1-1500", 0x1F01FF, 0x03}, {"S-1-22-1-1501", 0x1F01FF, kInheritOnly}}),
         false, nullptr, 0,
         {{Tag::UserObj, 0, 7}, {Tag::GroupObj, 0, 0}, {Tag::Other, 0, 0}}, {}},
        {"a file keeps its execute bits",
         BuildDacl({{"S-1-22-1-1500", 0x1200A9},           // r-x -> keeps x
                    {"S-1-22-1-1501", 0x1301FF},           // rwx, effective before rw- -> no x
                    {"S-1-22-1-1502", 0x1301FF},           // new entry -> no x
                    {"S-1-1-0", 0x120089}}),               // r-- keeps other's x
         false, &kFileNow, 0,
         {{Tag::UserObj, 0, 5}, {Tag::User, 1501, 6}, {Tag::User, 1502, 6},
          {Tag::GroupObj, 0, 0}, {Tag::Mask, 0, 6}, {Tag::Other, 0, 5}},
         {}},
        {"the owner twice: user:: and a named entry; group likewise",
         BuildDacl({{"S-1-22-1-1500", 0x1201BF}, {"S-1-22-1-1500", 0x120089},
                    {"S-1-22-2-1600", 0x120089}, {"S-1-22-2-1600", 0x120116}}),
         true, nullptr, 0,
         {{Tag::UserObj, 0, 7}, {Tag::User, 1500, 4}, {Tag::GroupObj, 0, 4},
          {Tag::Group, 1600, 2}, {Tag::Mask, 0, 6}, {Tag::Other, 0, 0}},
         {}},
        {"entries for one identity add up",
         BuildDacl({{"S-1-22-1-1501", 0x1}, {"S-1-22-1-1501", 0x20}, {"S-1-1-0", 2}, {"S-1-1-0", 4}}),
         true, nullptr, 0,
         {{Tag::UserObj, 0, 0}, {Tag::User, 1501, 5}, {Tag::GroupObj, 0, 0}, {Tag::Mask, 0, 5},
          {Tag::Other, 0, 2}},
         {}},
        {"an empty DACL: nobody", BuildDacl({}), true, nullptr, 0,
         {{Tag::UserObj, 0, 0}, {Tag::GroupObj, 0, 0}, {Tag::Other, 0, 0}}, {}},
        {"a denied entry", BuildDacl({{"S-1-22-1-1501", 2, 0, ACCESS_DENIED_ACE_TYPE}}), true,
         nullptr, ERROR_NOT_SUPPORTED, {}, {}},
        {"a SID that is no Unix identity", BuildDacl({{"S-1-5-32-544", 0x1F01FF}}), true, nullptr,
         ERROR_NONE_MAPPED, {}, {}},
    };
    for (const auto& c : cases) {
        filesec::PosixLists lists;
        EXPECT_EQ(filesec::PosixFromDacl(c.dacl, 1500, 1600, c.folder, c.current, lists), c.rc)
            << c.what;
        if (c.rc != 0) continue;
        EXPECT_EQ(lists.access, c.access) << c.what;
        EXPECT_EQ(lists.defaults, c.defaults) << c.what;
        EXPECT_EQ(posixacl::Validate(lists.access), 0) << c.what;
    }
}

TEST(FileSecurityMapping, RoundTripKeepsEffectivePermissions) {
    EntryList access = {{Tag::UserObj, 0, 6}, {Tag::User, 1501, 7}, {Tag::User, 1502, 2},
                        {Tag::GroupObj, 0, 4}, {Tag::Group, 1601, 7}, {Tag::Mask, 0, 5},
                        {Tag::Other, 0, 4}};
    EntryList defaults = {{Tag::UserObj, 0, 7}, {Tag::User, 1501, 7}, {Tag::GroupObj, 0, 5},
                          {Tag::Mask, 0, 7}, {Tag::Other, 0, 0}};
    Acl acl;
    ASSERT_EQ(filesec::DaclFromPosix(access, defaults, 1500, 1600, acl), 0u);
    filesec::PosixLists back;
    ASSERT_EQ(filesec::PosixFromDacl(acl, 1500, 1600, true, nullptr, back), 0u);
    // Named entries come back as what they granted; the mask is recomputed from them.
    EntryList want = {{Tag::UserObj, 0, 6}, {Tag::User, 1501, 5}, {Tag::User, 1502, 0},
                      {Tag::GroupObj, 0, 4}, {Tag::Group, 1601, 5}, {Tag::Mask, 0, 5},
                      {Tag::Other, 0, 4}};
    EXPECT_EQ(back.access, want);
    EXPECT_EQ(back.defaults, defaults);
    for (const Entry& e : access) {
        for (const Entry& b : back.access) {
            if (e.tag == b.tag && e.id == b.id && e.tag != Tag::Mask) {
                EXPECT_EQ(posixacl::EffectivePerms(access, e), posixacl::EffectivePerms(back.access, b));
            }
        }
    }
}

TEST(FileSecurityMapping, TooManyEntriesForADacl) {
    EntryList access = {{Tag::UserObj, 0, 7}, {Tag::GroupObj, 0, 0}, {Tag::Mask, 0, 7},
                        {Tag::Other, 0, 0}};
    for (std::uint32_t uid = 100000; uid < 100000 + 2800; ++uid) access.push_back({Tag::User, uid, 7});
    Acl acl;
    EXPECT_EQ(filesec::DaclFromPosix(access, {}, 0, 0, acl), ERROR_INVALID_PARAMETER);
}

}  // namespace
