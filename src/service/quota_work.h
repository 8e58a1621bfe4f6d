// The steps that the schedules start: reminder mails, the checks and the usage report.
#pragma once

#include "service/report_send.h"
#include "service/scheduler.h"
#include "service/worker.h"

namespace service {

// The service's own steps. The quota check and the mails are a separate feature that fills
// these in; until then a due schedule still moves on and is saved, and the steps find nothing
// to do.
class QuotaWork : public TickWork {
  public:
    void Prepare(ServiceState& state, ServiceLog& log, const platform::MachineSettings&,
                 Worker& worker) override {
        state_ = &state;
        log_ = &log;
        worker_ = &worker;
    }
    void MailSend() override {}
    void EverySetupCheck() override {}
    void EveryTimeCheck() override {}
    void ReportSend() override {
        if (!state_) return;
        ReportOptions options;
        options.keep_going = [worker = worker_] { return !worker->StopRequested(); };
        service::ReportSend(*state_, *log_, options);
    }

  private:
    ServiceState* state_ = nullptr;
    ServiceLog* log_ = nullptr;
    Worker* worker_ = nullptr;
};

}  // namespace service
