#include "service/scheduler.h"

#include "foundation/sjis.h"
#include "foundation/whole_number.h"
#include "platform/process_priority.h"

namespace service {

namespace {

struct ScheduleValues {
    int every = 0;
    int interval = 0;
    LocalTime next = 0;
};

ScheduleValues ReadSchedule(const std::string& every, const std::string& interval,
                            const std::string& time) {
    ScheduleValues s;
    s.every = ParseInteger(every);
    s.interval = ParseInteger(interval);
    s.next = ParseDateTime(time);
    return s;
}

}  // namespace

CpuPriority ReadCpuPriority(std::string_view cell) {
    const auto code = tarvix::ParseWholeNumber(cell, {.low = 0, .high = 2, .max_digits = 1});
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
        case CpuPriority::Normal:
            break;
    }
}

Scheduler::Scheduler(ServiceState& state, ServiceLog& log, TickWork& work, Clock clock)
    : state_(state), log_(log), work_(work), clock_(std::move(clock)) {}

void Scheduler::TimerCheck() { TimerCheck(LocalFromSystem(clock_())); }

void Scheduler::TimerCheck(LocalTime now) {
    try {
        tarvix::Environment row;
        std::uint64_t generation = 0;
        {
            std::lock_guard lock(state_.tables_mutex);
            const tarvix::TMlb2& env = state_.tables.env;
            if (env.RowCount() == 0) return;
            row = tarvix::ReadEnvironment(env);
            generation = state_.tables.env_generation;
        }

        // pop_flg, ssl_flg and check_recursive are on for every text but "0"; admin_mail_flg
        // is read as a number.
        EnvironmentCopies& c = state_.env_copies;
        c.smtp_server = row.smtp_svr;
        c.smtp_port = row.smtp_port;
        if (!row.pop_flg.IsOff()) {
            c.pop_before_smtp = true;
            c.pop_server = row.pop_server;
            c.pop_port = row.pop_port;
            c.pop_user = row.pop_user;
            c.pop_password = row.pop_passwd;
            if (row.pop_server.empty()) {
                c.smtp_auth = true;
                c.smtp_user = row.pop_user;
                c.smtp_password = row.pop_passwd;
            }
        } else {
            c.pop_before_smtp = false;
            c.smtp_auth = false;
        }
        if (!row.ssl_flg.IsOff()) {
            c.use_ssl = true;
            c.ssl_host = row.smtp_svr;
            c.ssl_port = ParseInteger(row.smtp_port);
            c.ssl_user = row.ssl_user;
            c.ssl_password = row.ssl_passwd;
            c.ssl_kind = row.ssl_kind;
        } else {
            c.use_ssl = false;
        }
        c.from_address = row.from_mail_addr;
        c.admin_address = row.admin_mail_addr;
        c.admin_copy = ParseInteger(row.admin_mail_flg.text);

        const int mail = ParseInteger(row.mail);
        ScheduleValues mailSchedule;
        if (mail == 1) {
            mailSchedule = ReadSchedule(row.mail_every, row.mail_interval, row.mail_interval_time);
        }
        const int check = ParseInteger(row.check);
        ScheduleValues checkSchedule;
        if (check == 1) {
            checkSchedule =
                ReadSchedule(row.check_every, row.check_interval, row.check_interval_time);
        }
        c.report_mode = ParseInteger(row.report);
        ScheduleValues reportSchedule;
        if (c.report_mode != 0) {
            reportSchedule =
                ReadSchedule(row.report_every, row.report_interval, row.report_interval_time);
        }

        ApplyCpu(ReadCpuPriority(row.cpu));
        c.folders_only = !row.check_recursive.IsOff();

        if (!c.smtp_server.empty() && mail == 1 &&
            IsDue(mailSchedule.every, mailSchedule.interval, mailSchedule.next, now)) {
            const LocalTime next =
                Advance(mailSchedule.every, mailSchedule.interval, mailSchedule.next, now);
            SetMailSendTime(next, generation);
            work_.MailSend();
        }

        if (check == 0) {
            work_.EverySetupCheck();
        } else if (check == 1) {
            if (IsDue(checkSchedule.every, checkSchedule.interval, checkSchedule.next, now)) {
                log_.WriteLog(kLogCheckStarted, "TimerCheck.");
                work_.EverySetupCheck();
                // Cut short by the stop: not every entry was checked, so the check stays due.
                if (work_.Stopping()) return;
                const LocalTime next =
                    Advance(checkSchedule.every, checkSchedule.interval, checkSchedule.next, now);
                SetCheckInterval(next, generation);
                static const std::string before = sjis::FromUtf8("次回チェック時間は ");
                static const std::string after = sjis::FromUtf8(" です。");
                log_.WriteLog(kLogCheckEnded, before + FormatDisplay(next) + after);
            } else {
                work_.EveryTimeCheck();
            }
        }

        if (!c.smtp_server.empty() && c.report_mode != 0 &&
            IsDue(reportSchedule.every, reportSchedule.interval, reportSchedule.next, now)) {
            const LocalTime next =
                Advance(reportSchedule.every, reportSchedule.interval, reportSchedule.next, now);
            SetReportSendTime(next, generation);
            work_.ReportSend();
        }
    } catch (const std::exception& e) {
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

void Scheduler::StoreTime(std::string tarvix::Environment::*cell, const char* routine,
                          LocalTime time, std::uint64_t generation) {
    try {
        std::lock_guard lock(state_.tables_mutex);
        if (state_.tables.env_generation != generation) return;
        tarvix::TMlb2& env = state_.tables.env;
        if (env.RowCount() == 0) return;
        tarvix::Environment row = tarvix::ReadEnvironment(env);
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
