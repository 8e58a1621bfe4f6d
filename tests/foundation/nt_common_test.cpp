/*
 * Tests helpers for DOMAIN\name account names, for converting between Unix seconds and a day-based
 * date value, and for ReadNormalUsers, which lists passwd accounts whose UID lies in the
 * login.defs range. The first two groups call the functions directly; ReadNormalUsers gets its
 * input files from the NormalUsers fixture's temporary tree.
 */
#include "foundation/nt_common.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// The outputs start as x and y, so each case proves both are overwritten. A backslash after a
// non-empty domain splits the text, doubled backslashes count as one, a leading pair is skipped,
// and the name ends at the next backslash. A lone leading backslash leaves the whole text as the
// name.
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
    // Every whole second up to the largest 32-bit value must survive the round trip.
    for (std::uint32_t t : {0u, 1u, 59u, 86399u, 86400u, 1700000000u, 4294967295u}) {
        EXPECT_EQ(DateTimeToUnixTime(UnixTimeToDateTime(t)), t) << t;
    }
    // milliseconds are dropped
    EXPECT_EQ(DateTimeToUnixTime(25569.0 + 1.9999 / 86400.0), 1u);
}

}  // namespace

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "foundation/nt_exception.h"
#include "temp_tree.h"

namespace {

// tree_ is declared before dir, so it is built first and dir can take its root.
class NormalUsers : public ::testing::Test {
  protected:
    // Writes the text under the tree root and returns the path as the string the reader expects.
    std::string Write(const char* name, const std::string& text) {
        auto path = dir / name;
        std::ofstream(path) << text;
        return path.string();
    }
    TempTree tree_;
    std::filesystem::path dir = tree_.root();
};

// Only UIDs from 1400 to 1999 count, listed in passwd order. The UID_MIN on the comment line is
// ignored, tabs and spaces both separate key from value, and GID_MIN plays no part.
TEST_F(NormalUsers, UidRangeOfLoginDefsInFileOrder) {
    auto passwd = Write("passwd",
                        "root:x:0:0:root:/root:/bin/sh\n"
                        "daemon:x:1:1::/:/usr/sbin/nologin\n"
                        "zed:x:2000:2000:Zed:/home/zed:/bin/sh\n"
                        "amy:x:1500:1500::/home/amy:/bin/sh\n"
                        "nobody:x:65534:65534::/nonexistent:/usr/sbin/nologin\n"
                        "edge:x:1400:1400::/home/edge:/bin/sh\n"
                        "\xe5\xb1\xb1\xe7\x94\xb0:x:1600:1600::/home/y:/bin/sh\n");
    auto defs =
        Write("login.defs", "# comment UID_MIN 1\nUID_MIN\t\t 1400\nUID_MAX 1999\nGID_MIN 5\n");
    EXPECT_EQ(ReadNormalUsers(passwd, defs),
              (std::vector<std::string>{"amy", "edge", "\x8e\x52\x93\x63"}));  // 山田 in CP932
    // defaults 1000..60000 without a login.defs
    EXPECT_EQ(ReadNormalUsers(passwd, (dir / "missing").string()),
              (std::vector<std::string>{"zed", "amy", "edge", "\x8e\x52\x93\x63"}));
}

TEST_F(NormalUsers, UnreadablePasswdRaises) {
    try {
        ReadNormalUsers((dir / "missing").string(), (dir / "missing").string());
        FAIL();
    } catch (const ENTException& e) {
        // Code 2 is what Win32ErrorFromErrno gives for ENOENT in nt_exception_test.
        EXPECT_EQ(e.ErrorCode, 2);
    }
}

}  // namespace
