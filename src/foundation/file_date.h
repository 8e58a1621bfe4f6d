// Time stamps as the system stores them for directory entries: local time at the two-second
// resolution of the 32-bit file-date format (years 1980 to 2107), and the date-time value
// (days since 1899-12-30, the fraction being the time of day).
#pragma once

#include <cstdint>
#include <ctime>

namespace filedate {

// Date-time value of a calendar date and time of day.
double EncodeDateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);

// Packs a local time into the file-date format (date in the high word, time in the low word,
// seconds halved). False when the time has no local form or lies outside 1980..2107.
// Packed values compare in time order.
bool UnixToFileDate(std::int64_t unixSeconds, std::uint32_t& fileDate);

double FileDateToDateTime(std::uint32_t fileDate);

// UnixToFileDate with a one-entry memory: entries of one tree often share their time stamp, and
// local-time conversion takes a process-wide lock. One converter per thread.
class Converter {
public:
    bool Convert(std::int64_t unixSeconds, std::uint32_t& fileDate);

private:
    bool has_ = false;
    std::int64_t lastSeconds_ = 0;
    bool lastOk_ = false;
    std::uint32_t lastDate_ = 0;
};

}  // namespace filedate
