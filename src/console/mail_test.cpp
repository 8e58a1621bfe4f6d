/*
 * Decides the mail test's result text from the page's fields by calling a MailProbe. With TLS on,
 * a refused TLS login ends the test at once; otherwise the plain checks still run. They are the
 * SMTP greeting alone without POP, SMTP then a POP login when a POP server is named, and SMTP AUTH
 * with the POP user when none is. A bad port throws, and like any exception from a probe it
 * becomes the generic failure text.
 */
#include "console/mail_test.h"

#include <stdexcept>

#include "console/console_texts.h"
#include "console/ui_text.h"
#include "foundation/whole_number.h"
#include "platform/smtp_client.h"

namespace console {

namespace {

// A port field is read as the service reads it; one that is no port fails the test.
std::uint16_t PortOf(const std::string& text) {
    const auto port = tarvix::ReadPort(text);
    if (!port) throw std::invalid_argument("not a port: " + text);
    return *port;
}

}  // namespace

std::string RunMailTest(const MailTestInput& in, MailProbe& probe) {
    // An empty server is reported before any port is parsed or any connection made.
    if (in.smtp_server.empty()) return Cp932(text::kMailNoServer);
    try {
        std::string label;
        if (in.ssl) {
            // ssl_kind 1 means TLS from the start; any other value means STARTTLS.
            if (!probe.TlsLogin(in.smtp_server, PortOf(in.smtp_port), in.ssl_kind == 1, in.ssl_user,
                                in.ssl_password)) {
                return Cp932(text::kMailFailed);
            }
            label = Cp932(text::kMailOk);
        }
        // The plain test follows in any case; its result replaces the TLS one.
        const std::uint16_t port = PortOf(in.smtp_port);
        if (!in.pop) {
            return Cp932(probe.SmtpOpen(in.smtp_server, port) ? text::kMailOk
                                                              : text::kMailSmtpError);
        }
        if (!in.pop_server.empty()) {
            if (!probe.SmtpOpen(in.smtp_server, port)) return Cp932(text::kMailSmtpError);
            // The POP port is parsed only once SMTP has answered.
            const std::uint16_t popPort = PortOf(in.pop_port);
            return Cp932(probe.PopLogin(in.pop_server, popPort, in.pop_user, in.pop_password)
                             ? text::kMailOk
                             : text::kMailPopError);
        }
        // POP checked but no POP server named: the POP credentials go to SMTP AUTH instead.
        switch (probe.SmtpOpenAuth(in.smtp_server, port, in.pop_user, in.pop_password)) {
            case MailProbe::AuthResult::Ok:
                return Cp932(text::kMailOk);
            case MailProbe::AuthResult::ConnectFailed:
                return Cp932(text::kMailSmtpError);
            case MailProbe::AuthResult::AuthFailed:
                return Cp932(text::kMailSmtpAuthError);
        }
        return label;
    } catch (const std::exception&) {
        return Cp932(text::kMailFailed);
    }
}

}  // namespace console
