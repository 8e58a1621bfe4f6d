/*
 * Sends one prepared mail over SMTP and turns every failure into a result rather than an
 * exception. SmtpSettingsFrom copies the environment row's cells into SmtpSettings. SendMail picks
 * SendPlain when the POP way is on or TLS is off, otherwise SendTls, and catches everything either
 * throws. In the plain path each stage rewraps its errors as a StageFailure: its fixed text
 * becomes the result's failure, and the error behind it is kept as the reason. SmtpSend logs a
 * failure together with the mail's description and recipients, and the state overload stores the
 * server's reply only on success.
 */
#include "service/mail_send.h"

#include <memory>
#include <stdexcept>

#include "foundation/sjis.h"
#include "foundation/whole_number.h"

namespace service {

namespace {

// A failure of one stage of the plain ways: reported with that stage's fixed text, and the
// reason behind it (the server's reply, a connection error) when there is one.
class StageFailure : public std::runtime_error {
  public:
    // The reason defaults to empty, and SmtpSend adds its separate reason line to the log only
    // when it is not empty.
    explicit StageFailure(const std::string& text, std::string reason = {})
        : std::runtime_error(text), reason_(std::move(reason)) {}
    const std::string& reason() const { return reason_; }

  private:
    std::string reason_;
};

// A port cell that is no port stops the mail, and the log names the cell.
std::string BadPortText(const char* column, const std::string& cell) {
    return std::string(column) + ": '" + cell + "' is not a port";
}

// The failure text is passed in, so a bad pop_port reports as the POP open failure and a bad
// smtp_port as the SMTP open failure, each with BadPortText as its reason.
std::uint16_t PortOrFail(const char* column, const std::string& cell, const std::string& failure) {
    const auto port = tarvix::ReadPort(cell);
    if (!port) throw StageFailure(failure, BadPortText(column, cell));
    return *port;
}

// The POP way and the plain way.
std::string SendPlain(const SmtpSettings& s, const OutgoingMail& mail,
                      const platform::Envelope& envelope) {
    // Both clients are built up front so that a POP session, once opened, stays alive through the
    // whole SMTP exchange and is quit only after SMTP's QUIT.
    platform::Pop3Client pop(s.step_timeout);
    platform::SmtpClient smtp(s.step_timeout);
    if (s.pop_before_smtp && !s.pop_server.empty()) {
        try {
            pop.Connect(s.pop_server, PortOrFail("pop_port", s.pop_port, PopOpenFailedText()));
            pop.Login(s.pop_user, s.pop_password);
        } catch (const StageFailure&) {
            throw;
        } catch (const std::exception& e) {
            throw StageFailure(PopOpenFailedText(), e.what());
        }
    }
    try {
        smtp.Connect(s.smtp_server, PortOrFail("smtp_port", s.smtp_port, SmtpOpenFailedText()));
        // AUTH is used only in the POP way with no POP server (smtp_auth); every other plain send
        // greets with HELO and does not authenticate.
        if (s.pop_before_smtp && s.smtp_auth) {
            smtp.Ehlo();
            smtp.AuthAuto(s.smtp_user, s.smtp_password);
        } else {
            smtp.Helo();
        }
    } catch (const StageFailure&) {
        throw;
    } catch (const std::exception& e) {
        throw StageFailure(SmtpOpenFailedText(), e.what());
    }
    try {
        smtp.SendMail(envelope, platform::ComposePlainMessage(
                                    mail, platform::ExtrasNow(platform::HeloName())));
    } catch (const std::exception& e) {
        // A failure during the send itself names the refused recipient header through
        // SendFailedText.
        throw StageFailure(SendFailedText(mail.to), e.what());
    }
    // Read before Quit, so that the kept text is the reply to the sent mail and not to anything
    // QUIT exchanges.
    std::string reply = smtp.LastResponse();
    smtp.Quit();
    pop.Quit();
    return reply;
}

std::string SendTls(const SmtpSettings& s, const OutgoingMail& mail,
                    const platform::Envelope& envelope) {
    const auto port = tarvix::ReadPort(s.smtp_port);
    // In the TLS way a bad port is a plain MailError, not a StageFailure, so SendMail records its
    // text as the failure and leaves the reason empty.
    if (!port) throw platform::MailError(BadPortText("smtp_port", s.smtp_port));
    const bool implicit = ReadSslKind(s.ssl_kind) == SslKind::Implicit;
    platform::SmtpClient smtp(s.step_timeout);
    smtp.Connect(s.smtp_server, *port,
                 implicit ? platform::TlsMode::Implicit : platform::TlsMode::StartTls, s.tls);
    smtp.EhloOrHelo();
    // With implicit TLS the connection is encrypted from the connect; otherwise it is upgraded
    // after the greeting.
    if (!implicit) smtp.StartTls();
    smtp.AuthLoginIfOffered(s.ssl_user, s.ssl_password);
    smtp.SendMail(envelope,
                  platform::ComposeTlsMessage(mail, platform::ExtrasNow(platform::HeloName())));
    std::string reply = smtp.LastReply().Text();
    smtp.Quit();
    return reply;
}

}  // namespace

SslKind ReadSslKind(std::string_view cell) {
    // Only a code of 1 selects implicit TLS; every other code falls to STARTTLS.
    return tarvix::Environment::SslKindCode(cell) == 1 ? SslKind::Implicit : SslKind::StartTls;
}

std::string PopOpenFailedText() {
    // Converted once, on the first call, and returned as a copy in CP932.
    static const std::string text = sjis::FromUtf8("Popサーバのオープンに失敗しました。");
    return text;
}

std::string SmtpOpenFailedText() {
    static const std::string text = sjis::FromUtf8("SMTPサーバのオープンに失敗しました。");
    return text;
}

std::string SendFailedText(const std::string& hdrTo) {
    static const std::string head = sjis::FromUtf8("宛先");
    static const std::string tail = sjis::FromUtf8("へのメール送信に失敗しました。");
    // The recipient sits between the two fixed parts, with a space on each side.
    return head + " " + hdrTo + " " + tail;
}

SmtpSettings SmtpSettingsFrom(const tarvix::Environment& row, const platform::TlsPolicy& tls) {
    SmtpSettings s;
    s.smtp_server = row.smtp_svr;
    s.smtp_port = row.smtp_port;
    s.pop_before_smtp = row.PopBeforeSmtp();
    // The POP cells are copied only for the POP way; otherwise they stay empty, and smtp_auth
    // stays false.
    if (s.pop_before_smtp) {
        s.pop_server = row.pop_server;
        s.pop_port = row.pop_port;
        s.pop_user = row.pop_user;
        s.pop_password = row.pop_passwd;
        // No POP server: the POP credentials log in to the SMTP server instead.
        s.smtp_auth = row.pop_server.empty();
        if (s.smtp_auth) {
            s.smtp_user = row.pop_user;
            s.smtp_password = row.pop_passwd;
        }
    }
    s.use_ssl = row.UseSsl();
    // The TLS cells are copied only when UseSsl is on, so a plain send never carries TLS
    // credentials.
    if (s.use_ssl) {
        s.ssl_user = row.ssl_user;
        s.ssl_password = row.ssl_passwd;
        s.ssl_kind = row.ssl_kind;
    }
    s.tls = tls;
    return s;
}

SmtpResult SendMail(const SmtpSettings& settings, const OutgoingMail& mail) {
    SmtpResult result;
    try {
        const platform::Envelope envelope = platform::MakeEnvelope(mail);
        // The POP way takes precedence: with pop_before_smtp set, use_ssl is ignored. For example,
        // pop on and ssl on goes to SendPlain.
        if (settings.pop_before_smtp || !settings.use_ssl) {
            result.last_reply = SendPlain(settings, mail, envelope);
        } else {
            result.last_reply = SendTls(settings, mail, envelope);
        }
        result.sent = true;
    } catch (const StageFailure& e) {
        result.failure = e.what();
        // Only a StageFailure carries a reason; any other exception leaves the reason empty.
        result.reason = e.reason();
    } catch (const std::exception& e) {
        result.failure = e.what();
    } catch (...) {
        // A throw that is not a std::exception still ends in a result, so SendMail never lets an
        // exception out.
        result.failure = "unknown exception";
    }
    return result;
}

SmtpResult SmtpSend(const SmtpSettings& settings, const OutgoingMail& mail, ServiceLog& log) {
    SmtpResult result = SendMail(settings, mail);
    if (!result.sent) {
        // The log entry's lines are the origin, the failure, the reason when there is one, and
        // then the mail's description.
        std::vector<std::string> detail = {"SmtpSend.", result.failure};
        if (!result.reason.empty()) detail.push_back(result.reason);
        // Which mail to whom: the failure's text names a recipient only when one was refused.
        std::string what = "not sent: " + (mail.about.empty() ? "a mail" : mail.about) + " to " +
                           mail.to;
        if (!mail.cc.empty()) what += ", copy to " + mail.cc;
        detail.push_back(std::move(what));
        log.WriteLog(kLogSystemError, detail);
    }
    return result;
}

bool SmtpSend(ServiceState& state, ServiceLog& log, const OutgoingMail& mail) {
    const SmtpResult result =
        SmtpSend(SmtpSettingsFrom(state.env_copies.row, state.mail_tls), mail, log);
    // A failed send leaves last_smtp_reply as the previous successful send left it.
    if (result.sent) state.last_smtp_reply = result.last_reply;
    return result.sent;
}

}  // namespace service
