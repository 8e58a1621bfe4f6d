#include "service/entry_limit.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace service {
namespace {

using std::chrono::seconds;

// Entries asked for at these seconds, with a cap of 3 a minute: which may be written, and how
// many left out each names.
TEST(EntryLimit, CapsEachMinuteAndNamesWhatWasLeftOut) {
    struct Step {
        int at;                             // seconds from the start
        std::optional<std::int64_t> named;  // nullopt: left out
    } steps[] = {
        {0, 0}, {1, 0}, {2, 0}, {3, std::nullopt}, {59, std::nullopt},
        // The minute that began with the first entry is over.
        {60, 2}, {61, 0}, {62, 0}, {63, std::nullopt},
        // A quiet hour: the next entry still names the one left out.
        {3700, 1}, {3701, 0},
    };
    EntryLimit limit(3);
    const auto start = EntryLimit::Clock::time_point{} + std::chrono::hours(1);
    for (const Step& s : steps) {
        SCOPED_TRACE(s.at);
        EXPECT_EQ(limit.Take(start + seconds(s.at)), s.named);
    }
}

// Entries left out before they were asked for (no room to remember their client) are named too.
TEST(EntryLimit, EntriesLeftOutElsewhereAreNamed) {
    EntryLimit limit(1);
    const auto now = EntryLimit::Clock::now();
    limit.LeaveOut();
    limit.LeaveOut();
    EXPECT_EQ(limit.Take(now), 2);
    EXPECT_EQ(limit.Take(now), std::nullopt);
    EXPECT_EQ(limit.Take(now + std::chrono::minutes(1)), 1);
}

}  // namespace
}  // namespace service
