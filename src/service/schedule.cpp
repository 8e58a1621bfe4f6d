/*
 * Converts between calendar fields and LocalTime, a count of local seconds whose zero is the start
 * of the day that kZeroDays names. It also parses and formats the schedule's date and time texts,
 * and steps schedules forward. ParseDateTime and ParseInteger throw ScheduleError on bad text.
 * IsDue and Advance decide and move a schedule's next run from its unit (minutes to weeks) and its
 * interval.
 */
#include "service/schedule.h"

#include "foundation/civil_date.h"
#include "foundation/settings_rows.h"
#include "foundation/sjis.h"
#include "foundation/whole_number.h"

#include <cstdio>
#include <ctime>
#include <vector>

namespace service {

namespace {

constexpr std::int64_t kDay = 86400;

using civil::CivilFromDays;
using civil::DaysFromCivil;

// The day count of LocalTime's zero, subtracted on the way in and added back on the way out.
const std::int64_t kZeroDays = DaysFromCivil(1899, 12, 30);

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// `text` as `least` to N fields between `separator`s, each a run of digits no wider than its
// width (the year four, the other fields of a date or a time two); false for any other text.
template <std::size_t N>
bool ReadFields(std::string_view text, char separator, const std::size_t (&widths)[N],
                std::size_t least, int (&out)[N]) {
    // A text with fewer than `least` or more than N fields fails; fields past those given keep the
    // values `out` already held.
    const std::vector<std::string> fields = sjis::Split(text, separator);
    if (fields.size() < least || fields.size() > N) return false;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const auto value = tarvix::ParseWholeNumber(fields[i], {.max_digits = widths[i]});
        if (!value) return false;
        out[i] = static_cast<int>(*value);
    }
    return true;
}

[[noreturn]] void BadDateTime(std::string_view text) {
    throw ScheduleError("'" + std::string(text) + "' is not a valid date and time");
}

}  // namespace

LocalTime FromCivil(int year, int month, int day, int hour, int minute, int second) {
    return (DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) -
            kZeroDays) *
               kDay +
           hour * 3600 + minute * 60 + second;
}

Civil ToCivil(LocalTime t) {
    std::int64_t days = t / kDay;
    std::int64_t secs = t % kDay;
    // Integer division truncates toward zero, so negative times are floored here: t = -1 gives
    // days 0 and secs -1, then secs 86399 and days -1, the last second of the day before zero.
    if (secs < 0) {
        secs += kDay;
        --days;
    }
    Civil c{};
    CivilFromDays(days + kZeroDays, c.year, c.month, c.day);
    c.hour = static_cast<int>(secs / 3600);
    c.minute = static_cast<int>(secs / 60 % 60);
    c.second = static_cast<int>(secs % 60);
    return c;
}

LocalTime LocalFromSystem(std::chrono::system_clock::time_point tp) {
    const std::time_t tt = std::chrono::system_clock::to_time_t(tp);
    std::tm tm{};
    localtime_r(&tt, &tm);
    return FromCivil(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                     tm.tm_sec);
}

LocalTime ParseDateTime(std::string_view text) {
    const std::string_view s = Trim(text);
    if (s.empty()) return 0;
    // The date, then after one or more spaces the time.
    const std::size_t blank = s.find(' ');
    // The time starts at zero, so hours and minutes alone get second 0, and a date alone is
    // midnight.
    int date[3] = {}, time[3] = {};
    // Trimming left the text ending in a non-space, so find_first_not_of after the first space
    // always finds where the time starts.
    if (!ReadFields(s.substr(0, blank), '/', {4, 2, 2}, 3, date) ||
        (blank != std::string_view::npos &&
         !ReadFields(s.substr(s.find_first_not_of(' ', blank)), ':', {2, 2, 2}, 2, time))) {
        BadDateTime(text);
    }
    const auto [y, mo, d] = date;
    const auto [h, mi, se] = time;
    // The field widths still allow values such as month 99; the ranges, including the month's
    // length in leap years, are checked here.
    if (y < 1 || mo < 1 || mo > 12 || d < 1 || d > DaysInMonth(y, mo) || h > 23 || mi > 59 ||
        se > 59) {
        BadDateTime(text);
    }
    return FromCivil(y, mo, d, h, mi, se);
}

std::string FormatStored(LocalTime t) {
    const Civil c = ToCivil(t);
    // Seconds are always written as 00, so a stored time keeps only the minutes.
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:00", c.year, c.month, c.day, c.hour,
                  c.minute);
    return buf;
}

std::string FormatDisplay(LocalTime t) {
    const Civil c = ToCivil(t);
    char buf[40];
    // A time at midnight shows as the date alone.
    if (c.hour == 0 && c.minute == 0 && c.second == 0) {
        std::snprintf(buf, sizeof buf, "%04d/%02d/%02d", c.year, c.month, c.day);
    } else {
        std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d", c.year, c.month, c.day,
                      c.hour, c.minute, c.second);
    }
    return buf;
}

int ParseInteger(std::string_view text) {
    const auto value = tarvix::Environment::ScheduleNumber(text);
    if (!value) throw ScheduleError("'" + std::string(text) + "' is not a valid integer value");
    return static_cast<int>(*value);
}

namespace {

// Length of one step in seconds; 0 for a step that never moves time forward. Throws for
// minutes or hours that are not a time of day.
std::int64_t StepSeconds(int every, int interval) {
    switch (every) {
        case kMinutes:
            // Minutes must be under 60 and hours under 24; days and weeks take any interval, and a
            // negative one gives a negative step.
            if (interval < 0 || interval >= 60)
                throw ScheduleError("Invalid argument to time encode");
            return std::int64_t{interval} * 60;
        case kHours:
            if (interval < 0 || interval >= 24)
                throw ScheduleError("Invalid argument to time encode");
            return std::int64_t{interval} * 3600;
        case kDays:
            return std::int64_t{interval} * kDay;
        case kWeeks:
            return std::int64_t{interval} * 7 * kDay;
        // An unknown unit gives 0, which Advance treats as no move.
        default:
            return 0;
    }
}

}  // namespace

LocalTime NextRunTime(int every, int interval, LocalTime time) {
    return time + StepSeconds(every, interval);
}

bool IsDue(int every, int interval, LocalTime next, LocalTime now) {
    // Units outside minutes to weeks, and intervals of zero or less, are never due.
    if (every < kMinutes || every > kWeeks || interval <= 0) return false;
    return now >= next;
}

LocalTime Advance(int every, int interval, LocalTime next, LocalTime now) {
    const std::int64_t step = StepSeconds(every, interval);
    // A zero or negative step leaves next as it is.
    if (step <= 0) return next;
    LocalTime t = next + step;
    // When more than one step was missed, this jumps to the first step point at or after now: next
    // 1000, step 600 and now 2500 give k = (1500 + 599) / 600 = 3 and t = 2800; otherwise t is one
    // step past next.
    if (now > t) {
        const std::int64_t k = (now - next + step - 1) / step;
        t = next + k * step;
    }
    return t;
}

}  // namespace service
