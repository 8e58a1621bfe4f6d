/*
 * Keeps a client's stale write from moving a schedule's time back. kSchedules ties each time cell
 * to its schedule's mode, `_every` and `_interval` cells. Passed remembers, for each schedule, the
 * times the scheduler has moved on from. KeepTimes uses that memory to put current's time back
 * into a written row whose steps are unchanged.
 */
#include "service/schedule_times.h"

#include <algorithm>
#include <optional>

namespace service {

namespace {

struct ScheduleCells {
    ScheduleTimeCell mode, every, interval, time;
};
constexpr ScheduleCells kSchedules[] = {
    {&tarvix::Environment::mail, &tarvix::Environment::mail_every,
     &tarvix::Environment::mail_interval, &tarvix::Environment::mail_interval_time},
    {&tarvix::Environment::check, &tarvix::Environment::check_every,
     &tarvix::Environment::check_interval, &tarvix::Environment::check_interval_time},
    {&tarvix::Environment::report, &tarvix::Environment::report_every,
     &tarvix::Environment::report_interval, &tarvix::Environment::report_interval_time},
};

int IndexOf(ScheduleTimeCell cell) {
    for (int i = 0; i < 3; ++i)
        if (kSchedules[i].time == cell) return i;
    // A cell that is none of the three time cells gives index 0, the mail schedule.
    return 0;
}

template <class Read>
auto ReadOrNothing(const std::string& text, Read read) -> std::optional<decltype(read(text))> {
    // Only a ScheduleError becomes nothing; any other exception goes on to the caller.
    try {
        return read(text);
    } catch (const ScheduleError&) {
        return std::nullopt;
    }
}

// Both cells mean the same: the same value as the scheduler reads it, or the same text.
template <class Read>
bool SameCell(const std::string& a, const std::string& b, Read read) {
    if (a == b) return true;
    const auto x = ReadOrNothing(a, read), y = ReadOrNothing(b, read);
    // Two unreadable cells with different texts count as different; ParseInteger reads " 5" and
    // "5" as the same 5.
    return x && y && *x == *y;
}

bool SameSteps(const ScheduleCells& s, const tarvix::Environment& a, const tarvix::Environment& b) {
    return tarvix::Environment::ModeCode(a.*s.mode) == tarvix::Environment::ModeCode(b.*s.mode) &&
           SameCell(a.*s.every, b.*s.every, ParseInteger) &&
           SameCell(a.*s.interval, b.*s.interval, ParseInteger);
}

}  // namespace

bool SameSchedule(ScheduleTimeCell cell, const tarvix::Environment& a,
                  const tarvix::Environment& b) {
    const ScheduleCells& s = kSchedules[IndexOf(cell)];
    return SameSteps(s, a, b) && SameCell(a.*s.time, b.*s.time, ParseDateTime);
}

void PassedScheduleTimes::Passed(ScheduleTimeCell cell, const std::string& text) {
    const auto time = ReadOrNothing(text, ParseDateTime);
    // An unreadable text is never remembered.
    if (!time) return;
    std::vector<LocalTime>& passed = passed_[IndexOf(cell)];
    // Each time is held once; with 64 held, the oldest is dropped first, so the latest 64 stay in
    // the order they were passed.
    if (std::find(passed.begin(), passed.end(), *time) != passed.end()) return;
    if (passed.size() == kRemembered) passed.erase(passed.begin());
    passed.push_back(*time);
}

void PassedScheduleTimes::KeepTimes(tarvix::Environment& written,
                                    const tarvix::Environment& current) const {
    for (int i = 0; i < 3; ++i) {
        const ScheduleCells& s = kSchedules[i];
        // A changed mode, `_every` or `_interval` is a new schedule from the administrator, so its
        // time is written as sent.
        if (!SameSteps(s, written, current)) continue;
        const auto time = ReadOrNothing(written.*s.time, ParseDateTime);
        if (!time || std::find(passed_[i].begin(), passed_[i].end(), *time) == passed_[i].end())
            continue;
        // Only a time the scheduler has left is replaced, and only when it reads differently from
        // current's; a cell that reads the same keeps the client's text.
        if (!SameCell(written.*s.time, current.*s.time, ParseDateTime))
            written.*s.time = current.*s.time;
    }
}

}  // namespace service
