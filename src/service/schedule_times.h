// The last-run times of the three schedules (`mail_interval_time`, `check_interval_time`,
// `report_interval_time`) are the service's: its scheduler moves each on as the step runs. A
// client writes back the environment row it read, maybe hours ago, so a write must not move a
// time back to one the scheduler has moved on from unless the administrator changed that
// schedule, and the scheduler's own move must survive a write that changed another cell.
//
//   PassedScheduleTimes& passed = state.tables.passed_times;   // under the tables' lock
//   passed.KeepTimes(written, current);          // a client's row, before it replaces `current`
//   if (SameSchedule(cell, tickRow, current)) ...store the step's next time
#pragma once

#include <string>
#include <vector>

#include "foundation/settings_rows.h"
#include "service/schedule.h"

namespace service {

// A time cell of the environment row: `mail_interval_time`, `check_interval_time` or
// `report_interval_time`.
using ScheduleTimeCell = std::string tarvix::Environment::*;

// Whether the schedule of the step whose time is `cell` reads the same in both rows: its mode,
// `_every`, `_interval` and time, each as the scheduler reads it.
bool SameSchedule(ScheduleTimeCell cell, const tarvix::Environment& a,
                  const tarvix::Environment& b);

class PassedScheduleTimes {
  public:
    // The scheduler moved `cell` on from `text`.
    void Passed(ScheduleTimeCell cell, const std::string& text);
    // For each schedule of `written` whose mode, `_every` and `_interval` are those of
    // `current` and whose time is one the scheduler has moved on from: current's time.
    void KeepTimes(tarvix::Environment& written, const tarvix::Environment& current) const;

  private:
    static constexpr std::size_t kRemembered = 64;
    std::vector<LocalTime> passed_[3];
};

}  // namespace service
