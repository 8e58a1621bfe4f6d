// One tick of the worker (TimerCheck): copies the environment row into the service state,
// applies the priority, and runs the reminder mails, the check and the usage report when their
// schedules say so, moving each due time on and saving env.csv.
#pragma once

#include <string>

#include "service/schedule.h"
#include "service/service_log.h"
#include "service/service_state.h"

namespace platform {
class MachineSettings;
}

namespace service {

class Worker;

// The work that the schedules start. Each catches and logs its own failures.
class TickWork {
  public:
    virtual ~TickWork() = default;
    // Called by the start once the state is loaded, before the worker runs.
    virtual void Prepare(ServiceState&, ServiceLog&, const platform::MachineSettings&, Worker&) {}
    // Called by the stop (on the event loop's thread) before it waits for the worker: a long
    // step should end soon and act on nothing it has not finished.
    virtual void RequestStop() {}
    virtual void MailSend() = 0;         // reminder mails to entries still over their maximum
    virtual void EverySetupCheck() = 0;  // check of every entry
    virtual void EveryTimeCheck() = 0;   // re-measure of the entries over their maximum
    virtual void ReportSend() = 0;       // usage report to the administrator
    // True once the stop has asked the work to end: what ran since may have been cut short.
    virtual bool Stopping() const { return false; }
};

class Scheduler {
  public:
    Scheduler(ServiceState& state, ServiceLog& log, TickWork& work, Clock clock);

    void TimerCheck();               // one tick at the clock's now
    void TimerCheck(LocalTime now);  // one tick at `now`

    // Store one next time in the environment row and save env.csv; failures go to the log.
    // `generation` is that of the environment table when its row was read: a row replaced
    // since then (a network write) is left alone.
    void SetCheckInterval(LocalTime time, std::uint64_t generation);
    void SetReportSendTime(LocalTime time, std::uint64_t generation);
    void SetMailSendTime(LocalTime time, std::uint64_t generation);

  private:
    void StoreTime(const char* column, const char* routine, LocalTime time,
                   std::uint64_t generation);

    ServiceState& state_;
    ServiceLog& log_;
    TickWork& work_;
    Clock clock_;
};

// Applies a `cpu` value: "0" high, "2" idle, anything else leaves the priority as it is.
void ApplyCpu(const std::string& cpu);

}  // namespace service
