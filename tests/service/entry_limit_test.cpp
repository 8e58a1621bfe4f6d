#include "service/entry_limit.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace service {
namespace {

using std::chrono::seconds;

const auto kStart = EntryLimit::Clock::time_point{} + std::chrono::hours(1);

// Entries asked for by address and second, with a cap of 3 a minute: which are written, and what
// the summaries asked for in between tell.
TEST(EntryLimit, OneEntryAnAddressAMinuteAndTheRestCounted) {
    struct Step {
        int at;                 // seconds from the start
        const char* address;    // an entry asked for; null: a summary
        bool written = false;   // the entry
        const char* told = "";  // the summary ("": nothing left out)
    } steps[] = {
        {0, "a", true},
        {1, "a"},  // a's minute
        {2, "a"},
        {3, "b", true},
        {4, "c", true},
        {5, "d"},  // the minute's cap: d had no entry of its own, it is named first
        {6, "a"},
        {30, nullptr, false, "4 more lines, from 2 addresses, not logged one by one: d (1), a (3)"},
        {31, nullptr, false, ""},
        // A new minute: d is written now; a's own minute is over too.
        {60, "d", true},
        {61, "a", true},
        {62, "d"},
        {63, "e", true},
        {64, "f"},
        {3600, nullptr, false,
         "2 more lines, from 2 addresses, not logged one by one: f (1), d (1)"},
        // An hour later: every address starts again.
        {3601, "a", true},
        {3602, "d", true},
    };
    EntryLimit limit({3, 100, 10});
    for (const Step& s : steps) {
        SCOPED_TRACE(s.at);
        const auto now = kStart + seconds(s.at);
        if (s.address) {
            EXPECT_EQ(limit.Take(s.address, now), s.written) << s.address;
            continue;
        }
        const auto left = limit.TakeLeftOut(now);
        EXPECT_EQ(left ? LeftOutText(*left, "line", "lines") : "", s.told);
        EXPECT_FALSE(limit.HasLeftOut());
    }
}

// Many addresses: the summary names a few and counts the rest; addresses beyond those
// remembered are counted too, and said to be more.
TEST(EntryLimit, ManyAddressesAreCountedWithinTheBounds) {
    struct Case {
        int addresses;
        std::size_t kept;
        const char* told;
    } cases[] = {
        {3, 10, ""},
        {4, 10, "1 more line, from 1 address, not logged one by one: 3 (1)"},
        {7, 10, "4 more lines, from 4 addresses, not logged one by one: 3 (1), 4 (1) and 2 more"},
        // 5 remembered: 3 written, 2 counted by address, 4 without one
        {9, 5,
         "6 more lines, from more than 2 addresses, not logged one by one: 3 (1), 4 (1) and "
         "others"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.addresses);
        EntryLimit limit({3, c.kept, 2});
        for (int i = 0; i < c.addresses; ++i) limit.Take(std::to_string(i), kStart);
        const auto left = limit.TakeLeftOut(kStart + seconds(1));
        EXPECT_EQ(left ? LeftOutText(*left, "line", "lines") : "", c.told);
    }
    // None remembered at all.
    EntryLimit full({0, 0, 2});
    full.Take("a", kStart);
    EXPECT_EQ(LeftOutText(*full.TakeLeftOut(kStart), "line", "lines"),
              "1 more line, from too many addresses to remember, not logged one by one");
}

}  // namespace
}  // namespace service
