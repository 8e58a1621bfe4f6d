/*
 * Checks PassedScheduleTimes. Once it has recorded a time the scheduler moved past, KeepTimes puts
 * the current moved-on time back into a row written by a client. It does so only when the written
 * cell still names a recorded passed time under the same unit and interval. SameSchedule compares
 * the parsed values, so "02" or " 2" match "2", and "2026/01/03" matches "2026/01/03 00:00:00".
 */
#include "service/schedule_times.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using service::PassedScheduleTimes;
using service::SameSchedule;
using tarvix::Environment;

// Sets the mail schedule as given and fixes the check schedule. Every case can then show that a
// time not recorded as passed is left exactly as written.
Environment Row(const std::string& every, const std::string& interval, const std::string& time) {
    Environment e;
    e.mail = "1";
    e.mail_every = every;
    e.mail_interval = interval;
    e.mail_interval_time = time;
    e.check = "1";
    e.check_every = "1";
    e.check_interval = "1";
    e.check_interval_time = "2026/01/01 00:00:00";
    return e;
}

// The scheduler moved the mail round from 01/01 on to 01/03; a client writes a row back.
TEST(ScheduleTimes, AWriteMovesATimeBackOnlyWithAChangedSchedule) {
    PassedScheduleTimes passed;
    // Only this mail time is recorded as passed. A written mail time that parses to it, under an
    // unchanged schedule, is the one that gets replaced.
    passed.Passed(&Environment::mail_interval_time, "2026/01/01 00:00:00");
    const Environment current = Row("2", "2", "2026/01/03 00:00:00");
    struct Case {
        const char* what;
        Environment written;
        const char* time;  // mail_interval_time as taken
    } cases[] = {
        {"stale copy", Row("2", "2", "2026/01/01 00:00:00"), "2026/01/03 00:00:00"},
        {"stale copy, written otherwise", Row(" 2", "2", "2026/1/1"), "2026/01/03 00:00:00"},
        {"a time the administrator chose", Row("2", "2", "2026/01/02 00:00:00"),
         "2026/01/02 00:00:00"},
        {"interval changed", Row("2", "3", "2026/01/01 00:00:00"), "2026/01/01 00:00:00"},
        {"unit changed", Row("1", "2", "2026/01/01 00:00:00"), "2026/01/01 00:00:00"},
        {"current time", Row("2", "2", "2026/01/03 00:00:00"), "2026/01/03 00:00:00"},
        {"no time", Row("2", "2", ""), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Environment written = c.written;
        // The same passed record serves every case. The second stale copy is still restored after
        // the first, so KeepTimes does not use the record up.
        passed.KeepTimes(written, current);
        EXPECT_EQ(written.mail_interval_time, c.time);
        EXPECT_EQ(written.check_interval_time, "2026/01/01 00:00:00");  // never moved on
    }
    // With mail set to "0", the stale time stays as written, so the mode cell also decides whether
    // a time is restored.
    Environment mode = Row("2", "2", "2026/01/01 00:00:00");
    mode.mail = "0";
    passed.KeepTimes(mode, current);
    EXPECT_EQ(mode.mail_interval_time, "2026/01/01 00:00:00");

    EXPECT_TRUE(SameSchedule(&Environment::mail_interval_time, current,
                             Row("02", "2", "2026/01/03")));
    EXPECT_FALSE(SameSchedule(&Environment::mail_interval_time, current,
                              Row("2", "2", "2026/01/01")));
}

}  // namespace
