// Date-time arithmetic of the service's schedules. Pure: "now" is always passed in.
//
// Times are local wall-clock times counted in seconds from 1899/12/30 00:00, the zero of the
// date-time scale that the stored texts are read on (an empty time is that zero). Steps are whole
// minutes, hours, days or weeks of wall-clock time.
#pragma once

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace service {

using LocalTime = std::int64_t;

// A text that is not a date-time, an integer or a valid step. The message is what the log shows.
class ScheduleError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

LocalTime FromCivil(int year, int month, int day, int hour, int minute, int second);

struct Civil {
    int year, month, day, hour, minute, second;
};
Civil ToCivil(LocalTime t);

// The wall-clock time of this machine's time zone at `tp`.
LocalTime LocalFromSystem(std::chrono::system_clock::time_point tp);

// "yyyy/mm/dd", optionally followed by "hh:mm" or "hh:mm:ss" (one or two digits each);
// blanks around are ignored; empty gives 0. Anything else throws ScheduleError.
LocalTime ParseDateTime(std::string_view text);

// The stored form "yyyy/mm/dd hh:mm:00" (seconds always written as 00).
std::string FormatStored(LocalTime t);

// The form of the log: "yyyy/mm/dd hh:mm:ss", or the date alone at exactly midnight.
std::string FormatDisplay(LocalTime t);

// A decimal integer cell (blanks before it and a sign allowed); throws ScheduleError otherwise.
int ParseInteger(std::string_view text);

// Step units of the `_every` columns.
enum Every { kMinutes = 0, kHours = 1, kDays = 2, kWeeks = 3 };

// One step forward. Minutes must stay below 60 and hours below 24 (ScheduleError otherwise);
// an unknown unit returns the time unchanged.
LocalTime NextRunTime(int every, int interval, LocalTime time);

// True when the schedule has a step that moves time forward and `now` has reached `next`.
// A zero, negative or unknown step is never due: advancing it would never pass now.
bool IsDue(int every, int interval, LocalTime next, LocalTime now);

// Moves a due time on: the first point of the step grid through `next` that lies after `next`
// and at or after `now`. Throws ScheduleError where NextRunTime does.
LocalTime Advance(int every, int interval, LocalTime next, LocalTime now);

}  // namespace service
