#include "foundation/nt_common.h"

#include <gtest/gtest.h>

namespace {

TEST(AccountNames, SplitJoinAndDomainPart) {
    struct Case {
        const char* text;
        const char* domain;
        const char* name;
        bool hasDomain;
    };
    const Case cases[] = {
        {"alice", "", "alice", false},
        {"UNIX USER\\alice", "UNIX USER", "alice", true},
        {"A\\B\\C", "A", "B", true},
        {"\\B", "", "\\B", false},
        {"A\\\\B", "A", "B", true},
        {"\\\\A\\B\\", "A", "B", true},
        {"", "", "", false},
        // 0x95 0x5C is one CP932 character whose second byte is a backslash
        {"D\\\x95\x5C", "D", "\x95\x5C", true},
        {"\x95\x5C", "", "\x95\x5C", false},
    };
    for (const auto& c : cases) {
        std::string domain = "x", name = "y";
        SplitAccountName(c.text, domain, name);
        EXPECT_EQ(domain, c.domain) << c.text;
        EXPECT_EQ(name, c.name) << c.text;
        EXPECT_EQ(HasDomainPart(c.text), c.hasDomain) << c.text;
    }
    EXPECT_EQ(JoinAccountName("", "alice"), "alice");
    EXPECT_EQ(JoinAccountName("UNIX USER", "alice"), "UNIX USER\\alice");
}

TEST(DateTime, UnixTimeConversions) {
    EXPECT_DOUBLE_EQ(UnixTimeToDateTime(0), 25569.0);
    EXPECT_DOUBLE_EQ(UnixTimeToDateTime(86400 + 43200), 25570.5);
    for (std::uint32_t t : {0u, 1u, 59u, 86399u, 86400u, 1700000000u, 4294967295u}) {
        EXPECT_EQ(DateTimeToUnixTime(UnixTimeToDateTime(t)), t) << t;
    }
    // milliseconds are dropped
    EXPECT_EQ(DateTimeToUnixTime(25569.0 + 1.9999 / 86400.0), 1u);
}

}  // namespace
