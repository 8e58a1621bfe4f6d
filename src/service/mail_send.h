// SmtpSend: delivers one prepared mail (a notice or the usage report) the way the environment
// row says:
//   - the POP way (pop_flg not "0"): a POP3 login first when pop_server is set (the POP3
//     session is held until after the SMTP QUIT), else SMTP AUTH with pop_user/pop_passwd, the
//     method chosen among those the server offers (CRAM-MD5, LOGIN, PLAIN; a 504 moves on);
//   - the TLS way (ssl_flg not "0", unless the POP way is taken): implicit TLS for ssl_kind "1",
//     STARTTLS otherwise, AUTH LOGIN with ssl_user/ssl_passwd when the server offers it;
//   - the plain way: HELO, no authentication.
//
// Use from the worker thread:
//
//   service::OutgoingMail mail;
//   mail.from = sender;  mail.to = mail_addr;  mail.cc = cc;
//   mail.subject = jconvert::MimeEncodeHeader(subjectCell);
//   mail.body = jconvert::ConvertCode(bodyText, jconvert::jcJis);
//   if (service::SmtpSend(state, log, mail)) {
//       ... state.last_smtp_reply holds the server's last reply (LastSmtpReply)
//   }
//
// SmtpSend takes the settings from state.env_copies.row (the environment row of the last tick)
// and state.mail_tls (the conf's SmtpTlsCaFile and SmtpTlsVerify, read at start). A
// failure is logged as kind 99 "SmtpSend." CR LF and the failure's text (with the server's
// reply or the error behind it on a line of its own, then a line naming the mail's `about`
// and its recipients; a port cell that is no port is named there), returns false and leaves
// last_smtp_reply as the previous successful send left it. Every step (connect, TLS handshake, one command and
// its reply) waits at most 15 seconds.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mail_message.h"
#include "platform/smtp_client.h"
#include "service/service_log.h"
#include "service/service_state.h"

namespace service {

// The mail: HdrFrom, HdrTo, HdrCc, HdrSubject (already encoded) and MailMessage (ISO-2022-JP).
using OutgoingMail = platform::MailMessage;

// The settings of one send. Texts are CP932 as the environment row holds them.
struct SmtpSettings {
    std::string smtp_server;  // smtp_svr: the server of the plain, POP and TLS ways
    std::string smtp_port;    // smtp_port, read by tarvix::ReadPort when the mail goes
    // PopBeforeSmtp: pop_flg is not "0". Takes precedence over use_ssl.
    bool pop_before_smtp = false;
    std::string pop_server, pop_port, pop_user, pop_password;
    // SMTP AUTH during the open of the POP way, with smtp_user and smtp_password.
    bool smtp_auth = false;
    std::string smtp_user, smtp_password;
    bool use_ssl = false;  // UseSsl: ssl_flg is not "0"
    std::string ssl_user, ssl_password;
    std::string ssl_kind;  // SslKind as the cell holds it; ReadSslKind chooses the way
    platform::TlsPolicy tls;
    std::chrono::milliseconds step_timeout = std::chrono::seconds(15);
};

// The TLS way that an `ssl_kind` cell chooses: exactly "1" is TLS from the connect; any other
// text (" 1", "01", "2", "") is STARTTLS.
enum class SslKind { StartTls = 0, Implicit = 1 };
SslKind ReadSslKind(std::string_view cell);

// The settings the environment row gives, in one step.
SmtpSettings SmtpSettingsFrom(const tarvix::Environment& row, const platform::TlsPolicy& tls);

struct SmtpResult {
    bool sent = false;
    std::string last_reply;  // LastSmtpReply, after a successful send
    std::string failure;     // the failure's text (CP932), after a failed one
    std::string reason;      // for a plain way's fixed failure text: the reply or error behind it
};

// The three failure texts of the plain ways (CP932).
std::string PopOpenFailedText();
std::string SmtpOpenFailedText();
std::string SendFailedText(const std::string& hdrTo);

// One send without logging; never throws.
SmtpResult SendMail(const SmtpSettings& settings, const OutgoingMail& mail);

// One send; a failure is logged as kind 99.
SmtpResult SmtpSend(const SmtpSettings& settings, const OutgoingMail& mail, ServiceLog& log);

// The service's SmtpSend: settings from the state, LastSmtpReply into the state.
bool SmtpSend(ServiceState& state, ServiceLog& log, const OutgoingMail& mail);

}  // namespace service
