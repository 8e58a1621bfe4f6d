#include "service/schedule.h"

#include <gtest/gtest.h>

namespace service {
namespace {

LocalTime T(const char* text) { return ParseDateTime(text); }

TEST(Schedule, ParsesAndFormatsTheStoredForm) {
    struct Case {
        const char* in;
        const char* stored;
        const char* display;
    } cases[] = {
        {"2024/05/01 10:00:00", "2024/05/01 10:00:00", "2024/05/01 10:00:00"},
        {"2024/5/1 9:05", "2024/05/01 09:05:00", "2024/05/01 09:05:00"},
        {"2024/05/01 10:00:37", "2024/05/01 10:00:00", "2024/05/01 10:00:37"},
        {"  2024/02/29  ", "2024/02/29 00:00:00", "2024/02/29"},
        {"", "1899/12/30 00:00:00", "1899/12/30"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(FormatStored(T(c.in)), c.stored);
        EXPECT_EQ(FormatDisplay(T(c.in)), c.display);
    }
    EXPECT_EQ(T(""), 0);
}

TEST(Schedule, RejectsTextsThatAreNotTimes) {
    for (const char* bad : {"x", "2024/13/01", "2023/02/29", "2024/05/01 24:00", "2024-05-01",
                            "2024/05/01 10:60", "2024/05/01 10:00:00 PM", "10:00"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(T(bad), ScheduleError);
    }
    try {
        T("abc");
    } catch (const ScheduleError& e) {
        EXPECT_STREQ(e.what(), "'abc' is not a valid date and time");
    }
}

// Each field of a date-time is a run of digits no wider than its field (the year four, the others
// two), with nothing but its separator after it: one or more spaces between date and time.
TEST(Schedule, DateTimeFieldsAreDigitRunsOfTheirWidth) {
    struct Case {
        const char* in;
        const char* stored;  // null: rejected
    } cases[] = {
        {"1/1/1", "0001/01/01 00:00:00"},
        {"2024/05/01   9:5:7", "2024/05/01 09:05:00"},
        {"\t2024/05/01 10:00\t", "2024/05/01 10:00:00"},
        {"0000/01/01", nullptr},
        {"20245/01/01", nullptr},
        {"2024/001/01", nullptr},
        {"2024//01", nullptr},
        {"2024/05", nullptr},
        {"2024/05/01/", nullptr},
        {"2024/+5/01", nullptr},
        {"2024/05/-1", nullptr},
        {"2024/05/01\t10:00", nullptr},
        {"2024/05/01 10", nullptr},
        {"2024/05/01 10:", nullptr},
        {"2024/05/01 10:00:", nullptr},
        {"2024/05/01 10 :00", nullptr},
        {"2024/05/01 10:00 :00", nullptr},
        {"2024/05/01 100:00", nullptr},
        {"2024/05/01 10:000", nullptr},
        {"2024/05/01 10:00:00:00", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        if (c.stored)
            EXPECT_EQ(FormatStored(T(c.in)), c.stored);
        else
            EXPECT_THROW(T(c.in), ScheduleError);
    }
}

TEST(Schedule, ParsesIntegersAsTheCellsHoldThem) {
    EXPECT_EQ(ParseInteger("12"), 12);
    EXPECT_EQ(ParseInteger(" -3"), -3);
    EXPECT_EQ(ParseInteger("+7"), 7);
    for (const char* bad : {"", "x", "1 ", "1.5", "99999999999"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(ParseInteger(bad), ScheduleError);
    }
}

TEST(Schedule, NextRunTimeStepsByUnit) {
    const LocalTime t = T("2024/05/01 10:00");
    EXPECT_EQ(NextRunTime(kMinutes, 15, t), T("2024/05/01 10:15"));
    EXPECT_EQ(NextRunTime(kHours, 23, t), T("2024/05/02 09:00"));
    EXPECT_EQ(NextRunTime(kDays, 31, t), T("2024/06/01 10:00"));
    EXPECT_EQ(NextRunTime(kWeeks, 2, t), T("2024/05/15 10:00"));
    EXPECT_EQ(NextRunTime(7, 2, t), t);  // unknown unit: unchanged
    EXPECT_THROW(NextRunTime(kMinutes, 60, t), ScheduleError);
    EXPECT_THROW(NextRunTime(kHours, 24, t), ScheduleError);
}

TEST(Schedule, AdvanceLandsOnTheOldGridAtOrAfterNow) {
    struct Case {
        int every, interval;
        const char* next;
        const char* now;
        const char* expected;
    } cases[] = {
        // Daily, found two days late: the next point of the grid after now.
        {kDays, 1, "2024/05/01 10:00", "2024/05/03 09:00", "2024/05/03 10:00"},
        // Hourly, 3 h 30 min late: 30 minutes after now.
        {kHours, 1, "2024/05/01 06:30", "2024/05/01 10:00", "2024/05/01 10:30"},
        // Exactly on a grid point: that point (due again on the next tick).
        {kHours, 1, "2024/05/01 06:00", "2024/05/01 10:00", "2024/05/01 10:00"},
        // Due right now: one step.
        {kMinutes, 5, "2024/05/01 10:00", "2024/05/01 10:00", "2024/05/01 10:05"},
        // Weekly across a month end.
        {kWeeks, 1, "2024/01/29 08:00", "2024/02/20 12:00", "2024/02/26 08:00"},
        // An empty time starts at the zero of the scale and steps from there.
        {kDays, 1, "", "2024/05/03 09:00", "2024/05/04 00:00"},
        {kMinutes, 1, "", "2024/05/03 09:00:30", "2024/05/03 09:01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.next) + " at " + c.now);
        const LocalTime next = T(c.next), now = T(c.now);
        ASSERT_TRUE(IsDue(c.every, c.interval, next, now));
        EXPECT_EQ(FormatStored(Advance(c.every, c.interval, next, now)),
                  FormatStored(T(c.expected)));
    }
}

TEST(Schedule, OnlyARealStepIsEverDue) {
    const LocalTime past = T("2024/05/01 10:00"), now = T("2024/05/03 09:00");
    EXPECT_TRUE(IsDue(kDays, 1, past, now));
    EXPECT_FALSE(IsDue(kDays, 1, now + 1, now));  // in the future
    EXPECT_FALSE(IsDue(kDays, 0, past, now));
    EXPECT_FALSE(IsDue(kMinutes, -5, past, now));
    EXPECT_FALSE(IsDue(4, 1, past, now));
    EXPECT_FALSE(IsDue(-1, 1, past, now));
    // A minute step of 60 is due but cannot be advanced (the time stays where it was).
    EXPECT_TRUE(IsDue(kMinutes, 60, past, now));
    EXPECT_THROW(Advance(kMinutes, 60, past, now), ScheduleError);
}

TEST(Schedule, CivilConversionRoundTrips) {
    for (LocalTime t : {LocalTime{0}, T("1900/03/01"), T("2000/02/29 23:59:59"),
                        T("2038/01/19 03:14:08"), T("9999/12/31 23:59:59")}) {
        const Civil c = ToCivil(t);
        EXPECT_EQ(FromCivil(c.year, c.month, c.day, c.hour, c.minute, c.second), t);
    }
}

}  // namespace
}  // namespace service
