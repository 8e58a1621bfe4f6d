// One tick of the worker (TimerCheck): copies the environment row into the service state,
// applies the priority, and runs the reminder mails, the check and the usage report when their
// schedules say so, moving each due time on and saving env.csv.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "foundation/settings_rows.h"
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
    // Called by the start, once, to read the conf settings the work uses; what it cannot use is
    // added to `warnings` (the start's warnings).
    virtual void ReadSettings(const platform::MachineSettings&, std::vector<std::string>* /*warnings*/) {}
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
    // since then (a network write) takes the time only when the step's schedule in it is the one
    // the tick followed. The time moved on from is remembered (PassedScheduleTimes).
    void SetCheckInterval(LocalTime time, std::uint64_t generation);
    void SetReportSendTime(LocalTime time, std::uint64_t generation);
    void SetMailSendTime(LocalTime time, std::uint64_t generation);

  private:
    void StoreTime(std::string tarvix::Environment::*cell, const char* routine, LocalTime time,
                   std::uint64_t generation);

    ServiceState& state_;
    ServiceLog& log_;
    TickWork& work_;
    Clock clock_;
};

// The priority the environment's `cpu` cell chooses, by its code.
enum class CpuPriority { High = 0, Normal = 1, Idle = 2 };

// The choice of a `cpu` cell: exactly "0", "1" or "2"; any other text (" 0", "00", "") is Normal.
CpuPriority ReadCpuPriority(std::string_view cell);

// High and Idle set the priority of every thread; Normal leaves it as it is.
void ApplyCpu(CpuPriority cpu);

}  // namespace service
