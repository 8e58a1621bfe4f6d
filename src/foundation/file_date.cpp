/*
 * Converts Unix seconds into the packed 32-bit file date of local time, and packed dates or
 * calendar fields into the day-count date-time value. Converter wraps UnixToFileDate with a
 * one-entry cache, so a run of equal stamps calls localtime_r only once.
 */
#include "foundation/file_date.h"

#include "foundation/civil_date.h"

namespace filedate {
namespace {

constexpr std::int64_t kUnixEpochDays = 25569;  // 1970-01-01 as a date-time value

}  // namespace

double EncodeDateTime(int year, int month, int day, int hour, int minute, int second) {
    const double days = static_cast<double>(civil::DaysFromCivil(year, month, day) + kUnixEpochDays);
    // The time of day becomes the fraction of a day: 12:00:00 adds 43200 / 86400 = 0.5.
    return days + (hour * 3600 + minute * 60 + second) / 86400.0;
}

bool UnixToFileDate(std::int64_t unixSeconds, std::uint32_t& fileDate) {
    const std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm tm{};
    if (localtime_r(&t, &tm) == nullptr) return false;
    const int year = tm.tm_year + 1900;
    if (year < 1980 || year > 2107) return false;
    // Years from 1980 take bits 9 and up, the month bits 5 to 8 and the day bits 0 to 4:
    // 2024-03-05 packs as (44 << 9) | (3 << 5) | 5 = 22629.
    const std::uint32_t date = (static_cast<std::uint32_t>(year - 1980) << 9) |
                               (static_cast<std::uint32_t>(tm.tm_mon + 1) << 5) |
                               static_cast<std::uint32_t>(tm.tm_mday);
    // A leap second (60) stays within the minute.
    const int sec = tm.tm_sec > 59 ? 59 : tm.tm_sec;
    // Seconds keep only 5 bits, so they are halved: 13:45:31 stores 15 and reads back as 13:45:30.
    const std::uint32_t time = (static_cast<std::uint32_t>(tm.tm_hour) << 11) |
                               (static_cast<std::uint32_t>(tm.tm_min) << 5) |
                               static_cast<std::uint32_t>(sec / 2);
    fileDate = (date << 16) | time;
    return true;
}

double FileDateToDateTime(std::uint32_t fileDate) {
    const std::uint32_t date = fileDate >> 16;
    const std::uint32_t time = fileDate & 0xFFFF;
    return EncodeDateTime(static_cast<int>((date >> 9) + 1980), static_cast<int>((date >> 5) & 0xF),
                          static_cast<int>(date & 0x1F), static_cast<int>(time >> 11),
                          static_cast<int>((time >> 5) & 0x3F), static_cast<int>((time & 0x1F) * 2));
}

bool Converter::Convert(std::int64_t unixSeconds, std::uint32_t& fileDate) {
    // A failed conversion is cached as well, so asking again for the same seconds returns false
    // without another localtime_r call.
    if (!has_ || unixSeconds != lastSeconds_) {
        lastOk_ = UnixToFileDate(unixSeconds, lastDate_);
        lastSeconds_ = unixSeconds;
        has_ = true;
    }
    if (lastOk_) fileDate = lastDate_;
    return lastOk_;
}

}  // namespace filedate
