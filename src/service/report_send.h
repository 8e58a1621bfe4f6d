// The usage report (ReportSend): a mail to the administrator with every entry's folder, maximum
// and current size, in report mode 2 each followed by its usage breakdown. Runs on the worker
// when the report schedule is due; needs a mail server and an administrator's address.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/owner_filter.h"
#include "service/mail_send.h"
#include "service/service_log.h"
#include "service/service_state.h"

namespace service {

struct ReportOptions {
    // Sends the mail; true when it went out, with LastSmtpReply in the state. Null: SmtpSend.
    std::function<bool(const OutgoingMail&)> send;
    // Asked while folders are measured; false (the service stops) ends the report unsent.
    std::function<bool()> keep_going;
    // The accounts of the owner filter; this machine's name service when null.
    std::shared_ptr<ownerfilter::AccountSource> accounts;
};

// The report's body lines (CP932) for the state's user table and ReportMode. Measures every
// existing entry and writes its dir_now back where the user table has not been replaced since.
// A row that cannot be reported (a tani that is not a number, a folder that cannot be read) is
// logged as kind 99 and left out. Throws BreakdownError when stopped.
std::vector<std::string> ReportBody(ServiceState& state, ServiceLog& log,
                                    const ReportOptions& options);

// The whole report: nothing without SmtpServer or AdminAddress; sent from from_mail_addr, else
// the built-in sender (never from the administrator's own address); kind 65 with the body and the
// server's reply when sent; kind 99 "ReportSend." on a failure. Never throws.
void ReportSend(ServiceState& state, ServiceLog& log, const ReportOptions& options = {});

}  // namespace service
