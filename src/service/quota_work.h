// The steps that the schedules start: reminder mails, the checks and the usage report.
#pragma once

#include <memory>
#include <optional>

#include "service/quota_check.h"
#include "service/report_send.h"
#include "service/scheduler.h"
#include "service/worker.h"

namespace service {

// The service's own steps.
class QuotaWork : public TickWork {
  public:
    void ReadSettings(const platform::MachineSettings& settings,
                      std::vector<std::string>* warnings) override {
        // Kept so that Prepare can reuse the options read here, whose warnings go back to the
        // caller.
        options_ = ReadCheckOptions(settings, warnings);
    }
    void Prepare(ServiceState& state, ServiceLog& log, const platform::MachineSettings& settings,
                 Worker& worker) override {
        // Read here only when ReadSettings has not run first; any warnings are then dropped.
        if (!options_) options_ = ReadCheckOptions(settings, nullptr);
        effects_ = std::make_unique<SystemEffects>(state, log, *options_);
        // QuotaCheck takes the effects by reference; check_ is declared after effects_, so it is
        // destroyed first and never outlives them.
        check_ = std::make_unique<QuotaCheck>(state, log, *effects_);
        // The lambda holds references to worker and log, so both must outlive this check.
        check_->SetCheckPoint([&worker, &log] {
            // A paused pass writes out the log entries it holds before it waits.
            if (worker.Paused()) log.FlushPass();
            return worker.CheckPoint();
        });
        state_ = &state;
        log_ = &log;
        worker_ = &worker;
    }
    void RequestStop() override {
        // Before Prepare there is no check, so this step and the three schedule steps below do
        // nothing.
        if (check_) check_->RequestStop();
    }
    void MailSend() override {
        if (check_) check_->MailSend();
    }
    void EverySetupCheck() override {
        if (check_) check_->EverySetupCheck();
    }
    void EveryTimeCheck() override {
        if (check_) check_->EveryTimeCheck();
    }
    bool Stopping() const override { return worker_ && worker_->StopRequested(); }
    void ReportSend() override {
        // Before Prepare, state_, log_ and worker_ are all null; the report needs them, so it is
        // skipped.
        if (!state_) return;
        ReportOptions options;
        options.keep_going = [worker = worker_] { return !worker->StopRequested(); };
        service::ReportSend(*state_, *log_, options);
    }

  private:
    std::optional<CheckOptions> options_;
    std::unique_ptr<SystemEffects> effects_;
    std::unique_ptr<QuotaCheck> check_;
    ServiceState* state_ = nullptr;
    ServiceLog* log_ = nullptr;
    Worker* worker_ = nullptr;
};

}  // namespace service
