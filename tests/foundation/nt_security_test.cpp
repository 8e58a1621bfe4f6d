/*
 * Checks the ntsec encoders against exact bytes: SID lengths, access lists built entry by entry,
 * validity rules for raw list blocks, and security descriptors converted to and from the
 * self-relative block. Most cases compare whole byte vectors, so any change in field order,
 * padding or byte order fails them at once. A list must be set up with Initialize before entries
 * are added to it.
 */
#include "foundation/nt_security.h"

#include <gtest/gtest.h>

using namespace ntsec;

namespace {

// S-1-1-0 (Everyone) and S-1-22-1-1500.
const Bytes kEveryone = {1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};
const Bytes kUser1500 = {1, 2, 0, 0, 0, 0, 0, 22, 1, 0, 0, 0, 0xDC, 0x05, 0, 0};

// Joins the parts in order; expected blocks are written as header pieces followed by SIDs so their
// offsets can be counted by eye.
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A valid SID's length is 8 header bytes plus 4 per sub-authority, with the count read from byte
// 1: kUser1500 gives 8 + 4 × 2 = 16. Zero means too short, a revision other than 1, or more than
// 15 sub-authorities.
TEST(NtSecurity, SidLength) {
    struct Case {
        Bytes sid;
        std::size_t want;
    } cases[] = {
        {kEveryone, 12},
        {kUser1500, 16},
        {Cat({kUser1500, {9, 9}}), 16},              // trailing bytes are not the SID's
        {{1, 2, 0, 0, 0, 0, 0, 22, 1, 0, 0, 0}, 0},  // second sub-authority missing
        {{2, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}, 0},   // revision 2
        {{1, 16, 0, 0, 0, 0, 0, 1}, 0},              // more than 15 sub-authorities
        {{1, 0, 0, 0, 0, 0, 0, 1}, 8},
        {{}, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(SidLength(c.sid), c.want);
}

TEST(NtSecurity, AclBytes) {
    Acl acl;
    // 52 bytes is the 8-byte list header, plus a 20-byte entry (8 + 12-byte SID), plus a 24-byte
    // entry (8 + 16-byte SID), so the list ends exactly full.
    ASSERT_EQ(acl.Initialize(8 + 20 + 24, ACL_REVISION), 0u);
    ASSERT_EQ(acl.AddAccessAllowedAce(ACL_REVISION, 0x1200A9, kEveryone), 0u);
    ASSERT_EQ(acl.SetAceFlags(0, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE | INHERIT_ONLY_ACE),
              0u);
    ASSERT_EQ(acl.AddAccessDeniedAce(ACL_REVISION, 0x2, kUser1500), 0u);
    // Each entry is a type byte, a flag byte, a two-byte little-endian size and a four-byte
    // little-endian mask, then the SID. The first entry's flag byte 0x0B is what SetAceFlags
    // stored.
    Bytes want = Cat({
        {2, 0, 52, 0, 2, 0, 0, 0},  // revision 2, size 52, two entries
        {0, 0x0B, 20, 0, 0xA9, 0x00, 0x12, 0x00},
        kEveryone,
        {1, 0, 24, 0, 2, 0, 0, 0},
        kUser1500,
    });
    EXPECT_EQ(acl.Data(), want);
    EXPECT_EQ(acl.BytesInUse(), 52u);
    EXPECT_TRUE(Acl::IsValid(acl.Data()));

    AceView ace;
    ASSERT_EQ(acl.GetAce(1, ace), 0u);
    EXPECT_EQ(ace.type, ACCESS_DENIED_ACE_TYPE);
    EXPECT_EQ(ace.size, 24);
    EXPECT_EQ(ace.mask, 0x2u);
    EXPECT_EQ(Bytes(ace.sid.begin(), ace.sid.end()), kUser1500);
    // Indexes are zero-based, so 2 is one past the last entry.
    EXPECT_EQ(acl.GetAce(2, ace), ERROR_INVALID_PARAMETER);

    // The block is full.
    EXPECT_EQ(acl.AddAccessAllowedAce(ACL_REVISION, 1, kEveryone), ERROR_ALLOTTED_SPACE_EXCEEDED);
    // A refused addition leaves the entry count as it was.
    EXPECT_EQ(acl.AceCount(), 2);
}

// Initialize accepts revisions 2 and 4 and refuses 1 and 5. It needs at least the 8-byte header
// and refuses sizes above 0xFFFF, the most the two-byte size field holds.
TEST(NtSecurity, InitializeAndAddErrors) {
    struct Case {
        std::uint32_t size, revision, want;
    } cases[] = {
        {8, 2, 0},
        {7, 2, ERROR_INSUFFICIENT_BUFFER},
        {8, 1, ERROR_REVISION_MISMATCH},
        {8, 5, ERROR_REVISION_MISMATCH},
        {0xFFFF, 4, 0},
        {0x10000, 2, ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        Acl acl;
        EXPECT_EQ(acl.Initialize(c.size, c.revision), c.want) << c.size << " " << c.revision;
    }
    Acl acl;
    ASSERT_EQ(acl.Initialize(0xFFFF, ACL_REVISION), 0u);
    // 0xFFFF is rounded down to a multiple of 4, 0xFFFC, as IsValid requires of a list size.
    EXPECT_EQ(acl.AclSize(), 0xFFFC);  // rounded down to whole words
    // Three bytes cannot hold the 8-byte SID header.
    EXPECT_EQ(acl.AddAccessAllowedAce(ACL_REVISION, 1, Bytes{1, 1, 0}), ERROR_INVALID_SID);
    EXPECT_EQ(acl.AddAccessAllowedAce(9, 1, kEveryone), ERROR_REVISION_MISMATCH);
    EXPECT_EQ(acl.AddAccessAllowedAce(ACL_REVISION_DS, 1, kEveryone), 0u);
    EXPECT_EQ(acl.Revision(), ACL_REVISION_DS);  // an entry of a later revision raises the list's
    // A default-constructed Acl has no block until Initialize is called.
    Acl none;
    EXPECT_EQ(none.AddAccessAllowedAce(ACL_REVISION, 1, kEveryone), ERROR_INVALID_ACL);
}

// IsValid checks the header's revision, and that the declared size fits the block and is a
// multiple of 4. It then walks the entries: each needs its 4-byte header and must lie inside the
// declared size, and the known types must hold a whole SID.
TEST(NtSecurity, AclValidity) {
    // Header and entry need 8 + 20 = 28 bytes, but the header declares 20.
    Bytes good = Cat({{2, 0, 20, 0, 1, 0, 0, 0}, {0, 0, 20, 0, 1, 0, 0, 0}, kEveryone});
    struct Case {
        const char* what;
        Bytes bytes;
        bool valid;
    } cases[] = {
        {"good", Cat({{2, 0, 28, 0, 1, 0, 0, 0}, {0, 0, 20, 0, 1, 0, 0, 0}, kEveryone}), true},
        {"empty list", {2, 0, 8, 0, 0, 0, 0, 0}, true},
        {"short", {2, 0, 8, 0, 0, 0}, false},
        {"revision 1", {1, 0, 8, 0, 0, 0, 0, 0}, false},
        {"size past the block", {2, 0, 12, 0, 0, 0, 0, 0}, false},
        {"size not whole words", Cat({{2, 0, 10, 0, 0, 0, 0, 0}, {0, 0}}), false},
        {"entry past the size", good, false},
        {"entry size 2", Cat({{2, 0, 12, 0, 1, 0, 0, 0}, {0, 0, 2, 0}}), false},
        {"SID longer than the entry",
         Cat({{2, 0, 24, 0, 1, 0, 0, 0}, {0, 0, 16, 0, 1, 0, 0, 0}, {1, 1, 0, 0, 0, 0, 0, 1}}),
         false},
        {"unknown type without SID", Cat({{2, 0, 12, 0, 1, 0, 0, 0}, {9, 0, 4, 0}}), true},
    };
    for (const auto& c : cases) EXPECT_EQ(Acl::IsValid(c.bytes), c.valid) << c.what;
    Acl out;
    // FromBytes refuses what IsValid refuses: here a declared size of 12 over an 8-byte block.
    EXPECT_EQ(Acl::FromBytes(Bytes{2, 0, 12, 0, 0, 0, 0, 0}, out), ERROR_INVALID_ACL);
}

// The 20-byte header holds the revision, a pad byte and a two-byte control word, then the
// four-byte offsets of owner, group, SACL and DACL in that order. The DACL follows the header,
// then the owner, then the group, so the offsets are 20, 20 + 28 = 48 and 48 + 16 = 64.
TEST(NtSecurity, SelfRelativeLayout) {
    Acl dacl;
    ASSERT_EQ(dacl.Initialize(28, ACL_REVISION), 0u);
    ASSERT_EQ(dacl.AddAccessAllowedAce(ACL_REVISION, 0x1F01FF, kEveryone), 0u);
    SecurityDescriptor sd;
    sd.owner = kUser1500;
    sd.group = kEveryone;
    sd.SetDacl(true, dacl, false);
    Bytes rel;
    ASSERT_EQ(MakeSelfRelative(sd, rel), 0u);
    // Header, then DACL at 20, owner at 48, group at 64.
    Bytes want = Cat({
        {1, 0, 0x04, 0x80},
        {48, 0, 0, 0},
        {64, 0, 0, 0},
        {0, 0, 0, 0},
        {20, 0, 0, 0},
        dacl.Data(),
        kUser1500,
        kEveryone,
    });
    EXPECT_EQ(rel, want);

    SecurityDescriptor back;
    ASSERT_EQ(MakeAbsolute(rel, back), 0u);
    // The control's high byte 0x80 marks the self-relative form, and a block with it cleared is
    // refused. The absolute form keeps only SE_DACL_PRESENT.
    EXPECT_EQ(back.control, SE_DACL_PRESENT);
    EXPECT_EQ(back.owner, sd.owner);
    EXPECT_EQ(back.group, sd.group);
    ASSERT_TRUE(back.dacl);
    EXPECT_EQ(back.dacl->Data(), dacl.Data());
    EXPECT_FALSE(back.sacl);
}

// A null DACL sets the present flag with offset 0, so the block is the bare header. MakeAbsolute
// reads it back as present with no list, while an absent DACL leaves the flag clear.
TEST(NtSecurity, NullAndAbsentDacl) {
    SecurityDescriptor sd;
    sd.SetDacl(true, std::nullopt, false);  // null DACL
    Bytes rel;
    ASSERT_EQ(MakeSelfRelative(sd, rel), 0u);
    EXPECT_EQ(rel, (Bytes{1, 0, 0x04, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    SecurityDescriptor back;
    ASSERT_EQ(MakeAbsolute(rel, back), 0u);
    EXPECT_TRUE(back.DaclPresent());
    EXPECT_FALSE(back.dacl);

    sd.SetDacl(false, std::nullopt, false);
    ASSERT_EQ(MakeSelfRelative(sd, rel), 0u);
    ASSERT_EQ(MakeAbsolute(rel, back), 0u);
    EXPECT_FALSE(back.DaclPresent());
}

// With two 8-byte lists the block is 20 + 8 + 8 = 36 bytes: the SACL goes first at 20 and the DACL
// at 28. SetDacl's third argument adds SE_DACL_DEFAULTED.
TEST(NtSecurity, SaclComesFirst) {
    Acl sacl, dacl;
    ASSERT_EQ(sacl.Initialize(8, ACL_REVISION), 0u);
    ASSERT_EQ(dacl.Initialize(8, ACL_REVISION), 0u);
    SecurityDescriptor sd;
    // The system never builds an audit list; a descriptor read from elsewhere may carry one.
    sd.control = SE_SACL_PRESENT;
    sd.sacl = sacl;
    sd.SetDacl(true, dacl, true);
    Bytes rel;
    ASSERT_EQ(MakeSelfRelative(sd, rel), 0u);
    EXPECT_EQ(rel.size(), 36u);
    EXPECT_EQ(rel[2], SE_DACL_PRESENT | SE_DACL_DEFAULTED | SE_SACL_PRESENT);
    EXPECT_EQ(rel[12], 20);  // SACL
    EXPECT_EQ(rel[16], 28);  // DACL
}

// Each case changes one byte of a valid 28-byte block: the header plus an empty DACL at 20. An
// owner offset of 20 points at the list header, which is no revision-1 SID. Every fault, even one
// inside the DACL, comes back as ERROR_INVALID_SECURITY_DESCR.
TEST(NtSecurity, MalformedSelfRelative) {
    Bytes header = {1, 0, 0x04, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 20, 0, 0, 0};
    Bytes goodAcl = {2, 0, 8, 0, 0, 0, 0, 0};
    auto with = [&](std::size_t at, std::uint8_t v) {
        Bytes b = Cat({header, goodAcl});
        b[at] = v;
        return b;
    };
    struct Case {
        const char* what;
        Bytes bytes;
        std::uint32_t want;
    } cases[] = {
        {"good", Cat({header, goodAcl}), 0},
        {"short", Bytes(header.begin(), header.begin() + 19), ERROR_INVALID_SECURITY_DESCR},
        {"revision 2", with(0, 2), ERROR_INVALID_SECURITY_DESCR},
        {"absolute flag", with(3, 0), ERROR_INVALID_SECURITY_DESCR},
        {"DACL offset past the end", with(16, 200), ERROR_INVALID_SECURITY_DESCR},
        {"owner offset onto garbage", with(4, 20), ERROR_INVALID_SECURITY_DESCR},
        {"bad DACL", with(20, 7), ERROR_INVALID_SECURITY_DESCR},
    };
    for (const auto& c : cases) {
        SecurityDescriptor sd;
        EXPECT_EQ(MakeAbsolute(c.bytes, sd), c.want) << c.what;
    }
}

}  // namespace
