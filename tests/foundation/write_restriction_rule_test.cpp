// The write-restriction rule with the service's and the console's parameters, on access lists
// as the POSIX mapping reads them back (r 0x120089, w 0x120116, x 0x1200A0).
#include "foundation/write_restriction_rule.h"

#include <gtest/gtest.h>

#include <vector>

namespace writerule {
namespace {

constexpr std::uint32_t R = 0x120089, W = 0x120116, X = 0x1200A0;
constexpr std::uint32_t RWX = R | W | X, RX = R | X;

AccessEntry Allowed(const char* account, std::uint32_t mask) { return {account, mask}; }
AccessEntry Inheritable(const char* account, std::uint32_t mask) {
    return {account, mask, true, true};
}
AccessEntry Denied(const char* account, std::uint32_t mask) { return {account, mask, false}; }

TEST(WriteRestrictionRule, WhoIsRestricted) {
    struct Case {
        const char* what;
        std::vector<AccessEntry> list;
        bool service, console;
    } cases[] = {
        {"no entry of the user", {Allowed("UNIX USER\\ann", RWX)}, true, false},
        {"empty list", {}, true, false},
        {"own entry writable", {Allowed("UNIX USER\\bob", RWX)}, false, false},
        {"own entry read and traverse only", {Allowed("UNIX USER\\bob", RX)}, true, true},
        {"after the service's restriction", {Allowed("UNIX USER\\bob", kRestrictionMask)}, true, true},
        {"after the service's release", {Allowed("UNIX USER\\bob", kReleaseMask)}, false, false},
        // The console reads the first entry that governs the path; the service any entry.
        {"user writable, private group not",
         {Allowed("UNIX USER\\bob", RWX), Allowed("UNIX GROUP\\bob", RX)}, false, false},
        {"user not writable, private group writable",
         {Allowed("UNIX USER\\bob", RX), Allowed("UNIX GROUP\\bob", RWX)}, false, true},
        {"only the inheritable entry writable",
         {Allowed("UNIX USER\\bob", RX), Inheritable("UNIX USER\\bob", RWX)}, false, true},
        {"only the inheritable entry restricted",
         {Inheritable("UNIX USER\\bob", RX), Allowed("UNIX USER\\bob", RWX)}, false, false},
        {"only an inheritable entry", {Inheritable("UNIX USER\\bob", RX)}, true, false},
        {"a denied entry is the console's no entry", {Denied("UNIX USER\\bob", RX)}, true, false},
        {"a longer name is another account", {Allowed("UNIX USER\\bobby", RX)}, true, false},
        {"letter case matters", {Allowed("UNIX USER\\Bob", RX)}, true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsRestricted(kServicePolicy, c.list, "bob"), c.service) << c.what;
        EXPECT_EQ(IsRestricted(kConsolePolicy, c.list, "bob"), c.console) << c.what;
    }
    EXPECT_TRUE(IsRestricted(kServicePolicy, {}, ""));
    EXPECT_FALSE(IsRestricted(kConsolePolicy, std::vector{Allowed("bob", RX)}, ""));
}

TEST(WriteRestrictionRule, WhichEntriesAreWrittenAndWithWhat) {
    EXPECT_EQ(kReleaseMask & ~kRestrictionMask, 0x116u);
    EXPECT_EQ(kRestrictionMask & kWriteDataRight, 0u);
    struct Case {
        AccessEntry entry;
        bool service, console;
    } cases[] = {
        {Allowed("UNIX USER\\bob", RX), true, true},
        {Allowed("bob", RX), true, true},
        {Inheritable("UNIX GROUP\\bob", RX), true, true},
        {Denied("UNIX USER\\bob", RX), true, false},
        {Allowed("UNIX USER\\bobby", RX), false, false},
        {Allowed("Everyone", RX), false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsUsersEntry(kServicePolicy, c.entry, "bob"), c.service) << c.entry.account;
        EXPECT_EQ(IsUsersEntry(kConsolePolicy, c.entry, "bob"), c.console) << c.entry.account;
    }
    // The service puts its masks in whole; the console adds the write-data right and keeps the rest.
    EXPECT_EQ(MaskAfter(kServicePolicy, RWX, kRestrictionMask), kRestrictionMask);
    EXPECT_EQ(MaskAfter(kServicePolicy, R, kReleaseMask), kReleaseMask);
    EXPECT_EQ(MaskAfter(kConsolePolicy, RX, kWriteDataRight), RX | kWriteDataRight);
    EXPECT_EQ(MaskAfter(kConsolePolicy, RWX, kWriteDataRight), RWX);
    EXPECT_EQ(MaskAfter(kConsolePolicy, kRestrictionMask, kWriteDataRight), 0x1300EBu);
}

}  // namespace
}  // namespace writerule
