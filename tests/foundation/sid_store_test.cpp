/*
 * Checks TSidStore, which maps SIDs to an account name and domain and back. Add keeps only the
 * first entry for each SID. FindBySid fills in the name and domain, and FindByName matches the
 * name and domain while ignoring ASCII letter case only. The free comparison helpers order SIDs
 * and account keys.
 */
#include "foundation/sid_store.h"

#include <gtest/gtest.h>

namespace {

// If StringToSid fails, the test is marked failed but keeps running, and whatever sid then holds
// is returned.
TSid Sid(const char* text) {
    TSid sid;
    EXPECT_TRUE(StringToSid(text, sid)) << text;
    return sid;
}

TEST(SidStore, EmptyStoreFindsNothing) {
    TSidStore store;
    std::string name = "x", domain = "y";
    // A failed lookup clears name and domain, which held "x" and "y" before.
    EXPECT_FALSE(store.FindBySid(Sid("S-1-1-0"), name, domain));
    EXPECT_EQ(name, "");
    EXPECT_EQ(domain, "");
    EXPECT_FALSE(store.FindByName("Everyone", ""));
    EXPECT_EQ(store.Count(), 0u);
}

TEST(SidStore, OneEntryPerSidFirstNameStays) {
    TSidStore store;
    store.Add(Sid("S-1-22-1-1500"), "alice", "UNIX USER");
    // A second Add with the same SID is ignored, whatever name or domain it carries, so "other"
    // cannot be found by name either.
    store.Add(Sid("S-1-22-1-1500"), "ALICE", "UNIX USER");
    store.Add(Sid("S-1-22-1-1500"), "other", "ELSEWHERE");
    EXPECT_EQ(store.Count(), 1u);
    std::string name, domain;
    ASSERT_TRUE(store.FindBySid(Sid("S-1-22-1-1500"), name, domain));
    EXPECT_EQ(name, "alice");
    EXPECT_EQ(domain, "UNIX USER");
    EXPECT_FALSE(store.FindByName("other", "ELSEWHERE"));
}

TEST(SidStore, NamesIgnoreAsciiCaseOnly) {
    TSidStore store;
    store.Add(Sid("S-1-22-1-1500"), "alice", "UNIX USER");
    // "ＡＢ" full-width (CP932 82 60 82 61) and its full-width lower case "ａｂ" (82 81 82 82)
    store.Add(Sid("S-1-22-1-1501"), "\x82\x60\x82\x61", "UNIX USER");
    // a second byte that is an ASCII letter (0x83 0x61 "ャ" vs 0x83 0x41 "ア") must not fold
    store.Add(Sid("S-1-22-1-1502"), "\x83\x61", "UNIX USER");
    struct Case {
        const char* name;
        const char* domain;
        const char* sid;  // nullptr: not found
    };
    const Case cases[] = {
        {"alice", "UNIX USER", "S-1-22-1-1500"},
        {"ALICE", "unix user", "S-1-22-1-1500"},
        {"aLiCe", "Unix User", "S-1-22-1-1500"},
        {"alice", "", nullptr},  // empty domain finds only entries whose domain is empty
        {"alice", "UNIX GROUP", nullptr},
        {"\x82\x60\x82\x61", "UNIX USER", "S-1-22-1-1501"},
        {"\x82\x81\x82\x82", "UNIX USER", nullptr},
        {"\x83\x61", "UNIX USER", "S-1-22-1-1502"},
        {"\x83\x41", "UNIX USER", nullptr},
    };
    for (const auto& c : cases) {
        // A name that is not found gives an empty result, which the check below tests as false.
        auto sid = store.FindByName(c.name, c.domain);
        if (c.sid == nullptr) {
            EXPECT_FALSE(sid) << c.name << "|" << c.domain;
        } else {
            ASSERT_TRUE(sid) << c.name << "|" << c.domain;
            EXPECT_EQ(sid->ToString(), c.sid);
        }
    }
}

TEST(SidStore, EmptyDomainEntries) {
    TSidStore store;
    store.Add(Sid("S-1-1-0"), "Everyone", "");
    ASSERT_TRUE(store.FindByName("EVERYONE", ""));
    EXPECT_FALSE(store.FindByName("Everyone", "NT AUTHORITY"));
}

TEST(SidStore, SidsOfDifferentLengthAreDifferentEntries) {
    TSidStore store;
    store.Add(Sid("S-1-5-32"), "a", "");
    // S-1-5-32 is a prefix of S-1-5-32-544, yet the two are kept as separate entries.
    store.Add(Sid("S-1-5-32-544"), "b", "");
    EXPECT_EQ(store.Count(), 2u);
    std::string name, domain;
    ASSERT_TRUE(store.FindBySid(Sid("S-1-5-32"), name, domain));
    EXPECT_EQ(name, "a");
    ASSERT_TRUE(store.FindBySid(Sid("S-1-5-32-544"), name, domain));
    EXPECT_EQ(name, "b");
}

TEST(SidStore, ManyEntriesStaySearchable) {
    TSidStore store;
    // The entries are added in descending order, then looked up with an upper-case name and a
    // lower-case domain, so every lookup relies on case folding.
    for (std::uint32_t i = 2000; i > 0; --i) {
        store.Add(UidToSid(i * 7919u % 100003u), "user" + std::to_string(i), "UNIX USER");
    }
    EXPECT_EQ(store.Count(), 2000u);
    for (std::uint32_t i = 1; i <= 2000; ++i) {
        auto sid = store.FindByName("USER" + std::to_string(i), "unix user");
        ASSERT_TRUE(sid) << i;
        EXPECT_EQ(*sid, UidToSid(i * 7919u % 100003u));
        std::string name, domain;
        ASSERT_TRUE(store.FindBySid(*sid, name, domain));
        EXPECT_EQ(name, "user" + std::to_string(i));
    }
}

TEST(SidStore, CompareFunctions) {
    // Length is compared first, so the three-part S-1-5-32 sorts before the four-part S-1-1-0-0
    // even though 5 is greater than 1.
    EXPECT_LT(CompareSids(Sid("S-1-5-32"), Sid("S-1-1-0-0")), 0);  // shorter first
    EXPECT_GT(CompareSids(Sid("S-1-5-32-544"), Sid("S-1-5-32")), 0);
    EXPECT_LT(CompareSids(Sid("S-1-5-18"), Sid("S-1-5-19")), 0);
    EXPECT_EQ(CompareSids(Sid("S-1-5-18"), Sid("S-1-5-18")), 0);
    // AccountKey upper-cases both parts and joins them as domain, a backslash, then the name.
    EXPECT_EQ(AccountKey("alice", "Unix User"), "UNIX USER\\ALICE");
    EXPECT_LT(CompareAccountKeys("AB", "ABC"), 0);
    EXPECT_GT(CompareAccountKeys("\x82\x60", "A"), 0);  // bytes compare unsigned
}

}  // namespace
