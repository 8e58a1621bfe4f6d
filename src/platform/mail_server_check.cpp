/*
 * Runs the console's mail-server checks. Each function builds its own SMTP or POP3 client with the
 * options' step time, connects, and turns any exception into a MailCheck value. A failure up to
 * and including the greeting or the TLS handshake counts as ConnectFailed; a failure from the
 * login stage on counts as AuthFailed. Quit is called only when every step before it succeeded.
 */
#include "platform/mail_server_check.h"

namespace platform {

MailCheck CheckTlsLogin(const std::string& host, std::uint16_t port, bool implicitTls,
                        const std::string& user, const std::string& password,
                        const MailCheckOptions& options) {
    SmtpClient smtp(options.step);
    try {
        // With implicit TLS the handshake happens during Connect. Otherwise the plain connection
        // is greeted with EHLO or HELO and then upgraded by STARTTLS, so a failed handshake counts
        // as ConnectFailed either way.
        smtp.Connect(host, port, implicitTls ? TlsMode::Implicit : TlsMode::StartTls, options.tls);
        smtp.EhloOrHelo();
        if (!implicitTls) smtp.StartTls();
    } catch (const std::exception&) {
        return MailCheck::ConnectFailed;
    }
    try {
        // An empty user skips the login and ends as Ok. A false return from AuthLoginIfOffered and
        // a thrown error both give AuthFailed.
        if (!user.empty() && !smtp.AuthLoginIfOffered(user, password)) return MailCheck::AuthFailed;
    } catch (const std::exception&) {
        return MailCheck::AuthFailed;
    }
    smtp.Quit();
    return MailCheck::Ok;
}

MailCheck CheckSmtpOpen(const std::string& host, std::uint16_t port,
                        const MailCheckOptions& options) {
    SmtpClient smtp(options.step);
    try {
        smtp.Connect(host, port);
    } catch (const std::exception&) {
        return MailCheck::ConnectFailed;
    }
    smtp.Quit();
    return MailCheck::Ok;
}

MailCheck CheckSmtpOpenAuth(const std::string& host, std::uint16_t port, const std::string& user,
                            const std::string& password, const MailCheckOptions& options) {
    SmtpClient smtp(options.step);
    try {
        smtp.Connect(host, port);
    } catch (const std::exception&) {
        return MailCheck::ConnectFailed;
    }
    try {
        // EHLO shares this try with the authentication, so an EHLO failure is reported as
        // AuthFailed, not ConnectFailed.
        smtp.Ehlo();
        smtp.AuthAuto(user, password);
    } catch (const std::exception&) {
        return MailCheck::AuthFailed;
    }
    smtp.Quit();
    return MailCheck::Ok;
}

MailCheck CheckPopLogin(const std::string& host, std::uint16_t port, const std::string& user,
                        const std::string& password, const MailCheckOptions& options) {
    Pop3Client pop(options.step);
    try {
        pop.Connect(host, port);
    } catch (const std::exception&) {
        return MailCheck::ConnectFailed;
    }
    try {
        pop.Login(user, password);
    } catch (const std::exception&) {
        return MailCheck::AuthFailed;
    }
    pop.Quit();
    return MailCheck::Ok;
}

}  // namespace platform
