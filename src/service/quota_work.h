// The steps that the schedules start: reminder mails, the checks and the usage report.
#pragma once

#include <memory>

#include "service/quota_check.h"
#include "service/scheduler.h"
#include "service/worker.h"

namespace service {

// The service's own steps. The usage report is a separate feature that fills ReportSend in.
class QuotaWork : public TickWork {
  public:
    void Prepare(ServiceState& state, ServiceLog& log, const platform::MachineSettings& settings,
                 Worker& worker) override {
        effects_ = std::make_unique<SystemEffects>(state, log, ReadCheckOptions(settings));
        check_ = std::make_unique<QuotaCheck>(state, log, *effects_);
        check_->SetCheckPoint([&worker] { return worker.CheckPoint(); });
    }
    void RequestStop() override {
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
    void ReportSend() override {}

  private:
    std::unique_ptr<SystemEffects> effects_;
    std::unique_ptr<QuotaCheck> check_;
};

}  // namespace service
