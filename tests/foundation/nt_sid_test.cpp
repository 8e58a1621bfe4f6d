/*
 * Checks TSid conversion between text and binary form both ways, its accessors, and the rejection
 * of malformed text and blocks. It also covers the mapping of Unix user and group ids onto
 * authority-22 SIDs and the well-known SID table. Each vector is parsed from text, compared as
 * bytes, and printed back, so parser and printer must agree exactly.
 */
#include "foundation/nt_sid.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

struct SidVector {
    const char* text;
    Bytes bytes;
};

// A block is revision 1, the sub-authority count, the authority as six big-endian bytes, then each
// sub-authority as four little-endian bytes: 544 = 0x220 gives 0x20, 0x02, 0, 0.
const SidVector kVectors[] = {
    {"S-1-22-1-1500", {1, 2, 0, 0, 0, 0, 0, 22, 1, 0, 0, 0, 0xDC, 0x05, 0, 0}},
    {"S-1-22-2-4294967295", {1, 2, 0, 0, 0, 0, 0, 22, 2, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
    {"S-1-1-0", {1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}},
    {"S-1-5-18", {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0}},
    {"S-1-5-32-544", {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 0x02, 0, 0}},
    {"S-1-5-21-1-2-3-4-5-6-7", {1, 8, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0,
                                3, 0, 0, 0, 4, 0, 0, 0, 5,  0, 0, 0, 6, 0, 0, 0, 7, 0, 0, 0}},
};

TEST(SidLayout, TextAndBytesBothWays) {
    for (const auto& v : kVectors) {
        SCOPED_TRACE(v.text);
        TSid sid;
        ASSERT_TRUE(StringToSid(v.text, sid));
        EXPECT_EQ(sid.Bytes(), v.bytes);
        EXPECT_EQ(sid.Length(), v.bytes.size());
        auto parsed = TSid::FromBytes(v.bytes);
        ASSERT_TRUE(parsed);
        std::string text;
        EXPECT_TRUE(SidToString(*parsed, text));
        EXPECT_EQ(text, v.text);
    }
}

// SubAuthority gives 0 for an index at or past the count.
TEST(SidLayout, Accessors) {
    TSid sid = UidToSid(1500);
    EXPECT_EQ(sid.Revision(), 1);
    EXPECT_EQ(sid.Authority(), 22u);
    EXPECT_EQ(sid.SubAuthorityCount(), 2u);
    EXPECT_EQ(sid.SubAuthority(0), 1u);
    EXPECT_EQ(sid.SubAuthority(1), 1500u);
    EXPECT_EQ(sid.SubAuthority(2), 0u);
}

// This authority is printed as twelve hex digits with a 0x prefix, not in decimal. 0x1000000000000
// needs a seventh byte, so that SID is invalid.
TEST(SidLayout, LargeAuthorityWrittenInHex) {
    TSid sid(0x010203040506ull, {7});
    EXPECT_EQ(sid.ToString(), "S-1-0x010203040506-7");
    EXPECT_EQ(sid.Bytes(), (Bytes{1, 1, 1, 2, 3, 4, 5, 6, 7, 0, 0, 0}));
    EXPECT_FALSE(TSid(0x1000000000000ull, {1}).IsValid());
}

// Only 8 + 4 × count bytes are read, 12 here, and the tail is ignored.
TEST(SidLayout, FromBytesReadsThePrefixAndRejectsBadBlocks) {
    Bytes withTail = {1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0xAA, 0xBB};
    auto sid = TSid::FromBytes(withTail);
    ASSERT_TRUE(sid);
    EXPECT_EQ(sid->Length(), 12u);
    EXPECT_EQ(sid->ToString(), "S-1-1-0");

    const Bytes bad[] = {
        {},
        {1, 1, 0, 0, 0, 0, 0},                  // shorter than the header
        {1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0},      // sub-authority cut short
        {2, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0},   // revision 2
        {1, 16, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0},  // more than 15 sub-authorities
    };
    for (const auto& b : bad) EXPECT_FALSE(TSid::FromBytes(b)) << b.size();
}

// Parsing refuses blanks, signs, hex, empty fields, a decimal authority above 255, more than eight
// sub-authorities and values above 4294967295. It leaves the SID invalid after each refusal.
TEST(SidText, MalformedTextIsRefused) {
    const char* bad[] = {
        "",
        "S-",
        "S-1",
        "S-1-5",      // no sub-authority
        "S-1--5-18",  // run of dashes
        "S-1-5--18",
        "S-1-5-18-",
        "-S-1-5-18",
        "S-1-256-1",  // authority above 255
        "S-1-1000000-1",
        "S-2-5-18",                 // revision 2
        "S-1-5-1-2-3-4-5-6-7-8-9",  // nine sub-authorities
        "S-1-5-4294967296",         // sub-authority above 32 bits
        "S-1-5-+18",
        "S-1-5- 18",
        "S-1-5-18 ",
        "S-1-5-0x12",
        "X-1-5-18",
        "Everyone",
        "S-1-5-１８",  // full-width digits
    };
    for (const char* text : bad) {
        TSid sid;
        EXPECT_FALSE(StringToSid(text, sid)) << text;
        EXPECT_FALSE(sid.IsValid()) << text;
    }
}

TEST(SidText, LowerCasePrefixAccepted) {
    TSid sid;
    ASSERT_TRUE(StringToSid("s-1-5-18", sid));
    EXPECT_EQ(sid.ToString(), "S-1-5-18");
}

TEST(SidText, EmptySidHasNoText) {
    std::string text = "old";
    // The output is cleared even though conversion fails.
    EXPECT_FALSE(SidToString(TSid(), text));
    EXPECT_EQ(text, "");
}

// The reverse mapping needs authority 22, exactly two sub-authorities, and a first one of 1 for
// users or 2 for groups.
TEST(UnixSids, UidAndGidMapping) {
    EXPECT_EQ(UidToSid(1500).ToString(), "S-1-22-1-1500");
    EXPECT_EQ(GidToSid(0).ToString(), "S-1-22-2-0");
    uid_t uid = 0;
    gid_t gid = 0;
    EXPECT_TRUE(SidToUid(UidToSid(4294967294u), uid));
    EXPECT_EQ(uid, 4294967294u);
    EXPECT_TRUE(SidToGid(GidToSid(1600), gid));
    EXPECT_EQ(gid, 1600u);
    // A group SID is not a user SID and the other way round; other authorities are neither.
    EXPECT_FALSE(SidToUid(GidToSid(1600), uid));
    EXPECT_FALSE(SidToGid(UidToSid(1500), gid));
    TSid other;
    ASSERT_TRUE(StringToSid("S-1-22-1-5-6", other));
    EXPECT_FALSE(SidToUid(other, uid));
    ASSERT_TRUE(StringToSid("S-1-5-1-1500", other));
    EXPECT_FALSE(SidToUid(other, uid));
}

// Every table entry must parse and be found again by value under the same name.
TEST(WellKnown, TableEntriesParseAndAreFound) {
    for (const auto& w : WellKnownSids()) {
        TSid sid;
        ASSERT_TRUE(StringToSid(w.Sid, sid)) << w.Sid;
        const TWellKnownSid* found = FindWellKnownSid(sid);
        ASSERT_NE(found, nullptr) << w.Sid;
        EXPECT_STREQ(found->Name, w.Name);
    }
    EXPECT_EQ(WorldSid().ToString(), "S-1-1-0");
    EXPECT_EQ(CreatorOwnerSid().ToString(), "S-1-3-0");
    EXPECT_EQ(CreatorGroupSid().ToString(), "S-1-3-1");
    EXPECT_EQ(LocalSystemSid().ToString(), "S-1-5-18");
    EXPECT_EQ(FindWellKnownSid(UidToSid(0)), nullptr);
}

}  // namespace
