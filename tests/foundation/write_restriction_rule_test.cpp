// Whether a user can still write, on access lists as the POSIX mapping reads them back (r 0x120089, w 0x120116, x 0x1200A0).
#include "foundation/write_restriction_rule.h"

#include <gtest/gtest.h>

#include <vector>

namespace writerule {
namespace {

constexpr std::uint32_t R = 0x120089, W = 0x120116, X = 0x1200A0;
constexpr std::uint32_t RWX = R | W | X, RX = R | X;

// Inheritable passes true for the two AccessEntry fields after the mask. Denied passes false for
// the first of those two fields.
AccessEntry Allowed(const char* account, std::uint32_t mask) { return {account, mask}; }
AccessEntry Inheritable(const char* account, std::uint32_t mask) {
    return {account, mask, true, true};
}
AccessEntry Denied(const char* account, std::uint32_t mask) { return {account, mask, false}; }

// A user stays restricted unless an allowed entry that counts as theirs grants write. Either the
// user entry or the same-named group entry suffices. An inheritable entry grants write only next
// to a plain entry of the user; alone, it restricts. A denied entry, a longer name or a different
// letter case also leaves the user restricted.
TEST(WriteRestrictionRule, WhoIsRestricted) {
    struct Case {
        const char* what;
        std::vector<AccessEntry> list;
        bool restricted;
    } cases[] = {
        {"no entry of the user", {Allowed("UNIX USER\\ann", RWX)}, true},
        {"empty list", {}, true},
        {"own entry writable", {Allowed("UNIX USER\\bob", RWX)}, false},
        {"own entry read and traverse only", {Allowed("UNIX USER\\bob", RX)}, true},
        {"with the restriction mask", {Allowed("UNIX USER\\bob", kRestrictionMask)}, true},
        {"with the release mask", {Allowed("UNIX USER\\bob", kReleaseMask)}, false},
        {"user writable, private group not",
         {Allowed("UNIX USER\\bob", RWX), Allowed("UNIX GROUP\\bob", RX)}, false},
        {"user not writable, private group writable",
         {Allowed("UNIX USER\\bob", RX), Allowed("UNIX GROUP\\bob", RWX)}, false},
        {"only the inheritable entry writable",
         {Allowed("UNIX USER\\bob", RX), Inheritable("UNIX USER\\bob", RWX)}, false},
        {"only the inheritable entry restricted",
         {Inheritable("UNIX USER\\bob", RX), Allowed("UNIX USER\\bob", RWX)}, false},
        {"only an inheritable entry", {Inheritable("UNIX USER\\bob", RX)}, true},
        {"a denied entry", {Denied("UNIX USER\\bob", RX)}, true},
        {"a longer name is another account", {Allowed("UNIX USER\\bobby", RX)}, true},
        {"letter case matters", {Allowed("UNIX USER\\Bob", RX)}, true},
    };
    for (const Case& c : cases) EXPECT_EQ(IsRestricted(c.list, "bob"), c.restricted) << c.what;
    EXPECT_TRUE(IsRestricted({}, ""));
}

// The release mask differs from the restriction mask only in bits 0x116, the low bits of W. The
// restriction mask lacks the write-data right. An account matches with either prefix or bare,
// whether the entry is denied or inheritable; a longer name or another account does not.
TEST(WriteRestrictionRule, WhichEntriesAreTheUsers) {
    EXPECT_EQ(kReleaseMask & ~kRestrictionMask, 0x116u);
    EXPECT_EQ(kRestrictionMask & kWriteDataRight, 0u);
    struct Case {
        AccessEntry entry;
        bool users;
    } cases[] = {
        {Allowed("UNIX USER\\bob", RX), true},
        {Allowed("bob", RX), true},
        {Inheritable("UNIX GROUP\\bob", RX), true},
        {Denied("UNIX USER\\bob", RX), true},
        {Allowed("UNIX USER\\bobby", RX), false},
        {Allowed("Everyone", RX), false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsUsersEntry(c.entry, "bob"), c.users) << c.entry.account;
}

}  // namespace
}  // namespace writerule
