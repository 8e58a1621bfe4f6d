// The steps that the schedules start: reminder mails, the checks and the usage report.
#pragma once

#include "service/scheduler.h"

namespace service {

// The service's own steps. The quota check, the mails and the report are separate features
// that fill these in; until then a due schedule still moves on and is saved, and the steps
// find nothing to do.
class QuotaWork : public TickWork {
  public:
    void MailSend() override {}
    void EverySetupCheck() override {}
    void EveryTimeCheck() override {}
    void ReportSend() override {}
};

}  // namespace service
