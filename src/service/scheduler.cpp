/*
 * Runs one tick of the schedules. It copies the environment row and its generation under the
 * tables' lock, then works without the lock. It reads each step's mode and schedule, applies the
 * cpu priority, and handles mail, check and report in that order. A due step's next time is stored
 * through StoreTime, which retakes the lock. StoreTime drops the move when the row was replaced
 * under a changed schedule, remembers the time left behind, and saves env.csv.
 */
#include "service/scheduler.h"

#include <optional>

#include "foundation/sjis.h"
#include "foundation/whole_number.h"
#include "platform/process_priority.h"

namespace service {

namespace {

// All zero by default: an unscheduled step keeps every 0 and interval 0, which IsDue never treats
// as due.
struct ScheduleValues {
    int every = 0;
    int interval = 0;
    LocalTime next = 0;
};

// A schedule cell's value; a bad cell's error names it.
template <class Read>
auto ReadCell(const char* column, const std::string& cell, Read read) {
    try {
        return read(cell);
    } catch (const ScheduleError& e) {
        // Only a ScheduleError is rewrapped, with the column in front, e.g. "mail_every: "
        // followed by the parser's message.
        throw ScheduleError(std::string(column) + ": " + e.what());
    }
}

// One step's mode and, when `scheduled`, its schedule: the cells `name`, `name`_every,
// `name`_interval and `name`_interval_time.
struct StepCells {
    const char* name;
    std::string tarvix::Environment::*mode;
    std::string tarvix::Environment::*every;
    std::string tarvix::Environment::*interval;
    std::string tarvix::Environment::*time;
    // The column names are written into error messages and must match the member pointers of the
    // same constant.
    const char *every_name, *interval_name, *time_name;
};
constexpr StepCells kMailStep{"mail", &tarvix::Environment::mail, &tarvix::Environment::mail_every,
                              &tarvix::Environment::mail_interval, &tarvix::Environment::mail_interval_time,
                              "mail_every", "mail_interval", "mail_interval_time"};
constexpr StepCells kCheckStep{"check", &tarvix::Environment::check, &tarvix::Environment::check_every,
                               &tarvix::Environment::check_interval, &tarvix::Environment::check_interval_time,
                               "check_every", "check_interval", "check_interval_time"};
constexpr StepCells kReportStep{"report", &tarvix::Environment::report, &tarvix::Environment::report_every,
                                &tarvix::Environment::report_interval, &tarvix::Environment::report_interval_time,
                                "report_every", "report_interval", "report_interval_time"};

struct Step {
    int mode = 0;
    ScheduleValues schedule;
};

// Throws ScheduleError naming the cell that is bad.
Step ReadStep(const tarvix::Environment& row, const StepCells& cells, bool (*scheduled)(int mode)) {
    Step step;
    const std::string& mode = row.*cells.mode;
    const auto code = tarvix::Environment::ModeCode(mode);
    if (!code) throw ScheduleError(std::string(cells.name) + ": '" + mode + "' is not a valid integer value");
    step.mode = *code;
    // An unscheduled mode returns here, so its `_every`, `_interval` and time cells are not read
    // and may hold anything.
    if (!scheduled(step.mode)) return step;
    step.schedule.every = ReadCell(cells.every_name, row.*cells.every, ParseInteger);
    step.schedule.interval = ReadCell(cells.interval_name, row.*cells.interval, ParseInteger);
    step.schedule.next = ReadCell(cells.time_name, row.*cells.time, ParseDateTime);
    return step;
}

}  // namespace

CpuPriority ReadCpuPriority(std::string_view cell) {
    const auto code = tarvix::Environment::CpuCode(cell);
    // A code is cast directly, so 0 gives High, 1 Normal and 2 Idle, as the enum's values are set;
    // no code gives Normal.
    return code ? static_cast<CpuPriority>(*code) : CpuPriority::Normal;
}

void ApplyCpu(CpuPriority cpu) {
    switch (cpu) {
        case CpuPriority::High:
            platform::SetProcessPriority(platform::PriorityClass::High);
            break;
        case CpuPriority::Idle:
            platform::SetProcessPriority(platform::PriorityClass::Idle);
            break;
        // Normal calls nothing, so a priority set by an earlier High or Idle tick stays in force.
        case CpuPriority::Normal:
            break;
    }
}

Scheduler::Scheduler(ServiceState& state, ServiceLog& log, TickWork& work, Clock clock)
    : state_(state), log_(log), work_(work), clock_(std::move(clock)) {}

void Scheduler::TimerCheck() { TimerCheck(LocalFromSystem(clock_())); }

// The lock is held only while the row is copied; the work below runs without it.
void Scheduler::TimerCheck(LocalTime now) {
    try {
        tarvix::Environment row;
        std::uint64_t generation = 0;
        {
            std::lock_guard lock(state_.tables_mutex);
            const tarvix::TMlb2& env = state_.tables.env;
            if (env.RowCount() == 0) return;
            row = tarvix::ReadEnvironment(env);
            // Kept so StoreTime can tell whether the row was replaced since this read.
            generation = state_.tables.env_generation;
        }

        // The mail settings are built from the row when a mail goes; a bad cell of one step
        // stops that step alone, with a log entry naming the cell.
        EnvironmentCopies& c = state_.env_copies;
        // Stored in the shared state: StoreTime compares a replaced row's schedule with this copy,
        // the one the tick followed.
        c.row = std::move(row);
        const tarvix::Environment& e = c.row;
        // Any exception from reading a step is logged and leaves only that step out as nullopt.
        const auto stepOf = [&](const StepCells& cells, bool (*scheduled)(int)) -> std::optional<Step> {
            try {
                return ReadStep(e, cells, scheduled);
            } catch (const std::exception& ex) {
                log_.WriteLog(kLogSystemError, {"TimerCheck.", ex.what()});
                return std::nullopt;
            }
        };
        const auto mail = stepOf(kMailStep, [](int mode) { return mode == 1; });
        const auto check = stepOf(kCheckStep, [](int mode) { return mode == 1; });
        // Mail and check run on a schedule only in mode 1; the report runs on one in any nonzero
        // mode.
        const auto report = stepOf(kReportStep, [](int mode) { return mode != 0; });
        c.report_mode = report ? report->mode : 0;

        ApplyCpu(ReadCpuPriority(e.cpu));
        // Mail and report need a mail server; the check does not.
        const bool mailServer = !e.smtp_svr.empty();

        // A schedule that cannot be moved on ends its own step only.
        try {
            if (mailServer && mail && mail->mode == 1 &&
                IsDue(mail->schedule.every, mail->schedule.interval, mail->schedule.next, now)) {
                const LocalTime next =
                    Advance(mail->schedule.every, mail->schedule.interval, mail->schedule.next, now);
                // The next time is stored before the mail work runs.
                SetMailSendTime(next, generation);
                work_.MailSend();
            }
        } catch (const std::exception& ex) {
            log_.WriteLog(kLogSystemError, {"TimerCheck.", std::string("mail: ") + ex.what()});
        }

        // Mode 0 runs the full check on every tick with no schedule; a mode other than 0 or 1 runs
        // no check work.
        if (check && check->mode == 0) {
            work_.EverySetupCheck();
        } else if (check && check->mode == 1) {
            const ScheduleValues& checkSchedule = check->schedule;
            if (IsDue(checkSchedule.every, checkSchedule.interval, checkSchedule.next, now)) {
                log_.WriteLog(kLogCheckStarted, "TimerCheck.");
                work_.EverySetupCheck();
                // Cut short by the stop: not every entry was checked, so the check stays due.
                if (work_.Stopping()) return;
                const LocalTime next =
                    Advance(checkSchedule.every, checkSchedule.interval, checkSchedule.next, now);
                SetCheckInterval(next, generation);
                // Built once; the log takes text in the code page that sjis::FromUtf8 produces.
                static const std::string before = sjis::FromUtf8("次回チェック時間は ");
                static const std::string after = sjis::FromUtf8(" です。");
                log_.WriteLog(kLogCheckEnded, before + FormatDisplay(next) + after);
            } else {
                // Between due times, a check in mode 1 re-measures the entries over their maximum
                // on each tick.
                work_.EveryTimeCheck();
            }
        }

        if (mailServer && report && report->mode != 0 &&
            IsDue(report->schedule.every, report->schedule.interval, report->schedule.next, now)) {
            const LocalTime next =
                Advance(report->schedule.every, report->schedule.interval, report->schedule.next, now);
            SetReportSendTime(next, generation);
            work_.ReportSend();
        }
    } catch (const std::exception& e) {
        // Catches what the steps do not: reading the row, applying the priority, or advancing the
        // check or the report.
        log_.WriteLog(kLogSystemError, {"TimerCheck.", e.what()});
    } catch (...) {
        log_.WriteLog(kLogSystemError, {"TimerCheck.", "unknown exception"});
    }
}

void Scheduler::SetCheckInterval(LocalTime time, std::uint64_t generation) {
    StoreTime(&tarvix::Environment::check_interval_time, "SetCheckInterval.", time, generation);
}

void Scheduler::SetReportSendTime(LocalTime time, std::uint64_t generation) {
    StoreTime(&tarvix::Environment::report_interval_time, "SetReportSendTime.", time, generation);
}

void Scheduler::SetMailSendTime(LocalTime time, std::uint64_t generation) {
    StoreTime(&tarvix::Environment::mail_interval_time, "SetMailSendTime.", time, generation);
}

// Rereads the row under the lock, because a client may have replaced it since the tick read it.
void Scheduler::StoreTime(std::string tarvix::Environment::*cell, const char* routine,
                          LocalTime time, std::uint64_t generation) {
    try {
        std::lock_guard lock(state_.tables_mutex);
        tarvix::TMlb2& env = state_.tables.env;
        // An emptied table takes no time.
        if (env.RowCount() == 0) return;
        tarvix::Environment row = tarvix::ReadEnvironment(env);
        // A write since the tick read the row keeps this step's move, unless it changed the
        // step's schedule.
        if (state_.tables.env_generation != generation &&
            !SameSchedule(cell, row, state_.env_copies.row))
            return;
        // The old text is remembered so that a later client write carrying it is undone by
        // KeepTimes.
        state_.tables.passed_times.Passed(cell, row.*cell);
        // Seconds are always stored as 00.
        row.*cell = FormatStored(time);
        tarvix::WriteEnvironment(env, 0, row);
        // A failed save is tried again on a later tick and at stop.
        state_.tables.save_pending[static_cast<int>(TableId::Env)] = true;
        env.SaveToFile(state_.EnvFile());
        state_.tables.save_pending[static_cast<int>(TableId::Env)] = false;
    } catch (const std::exception& e) {
        log_.WriteLog(kLogSystemError, {routine, e.what()});
    } catch (...) {
        log_.WriteLog(kLogSystemError, {routine, "unknown exception"});
    }
}

}  // namespace service
