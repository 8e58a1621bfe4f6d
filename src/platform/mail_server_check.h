// The connection checks of the console's mail-server test, on the same clients, step time and
// TLS rules as the service's mail sending. Each opens its own connection, sends no mail and
// closes again; none throws. Hosts, users and passwords are CP932 as typed.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/smtp_client.h"

namespace platform {

struct MailCheckOptions {
    TlsPolicy tls;  // from the conf: ReadTlsPolicy
    std::chrono::milliseconds step = std::chrono::seconds(15);
};

enum class MailCheck {
    Ok,
    ConnectFailed,  // no connection, no greeting, or (TLS) no handshake
    AuthFailed,     // the login was refused or could not be made
};

// Over TLS (from the first byte, or STARTTLS after EHLO), then AUTH LOGIN with `user`: Ok when
// logged in, or when `user` is empty; AuthFailed when the server refuses the login or does not
// offer LOGIN.
MailCheck CheckTlsLogin(const std::string& host, std::uint16_t port, bool implicitTls,
                        const std::string& user, const std::string& password,
                        const MailCheckOptions& options = {});

// Connects and reads the greeting.
MailCheck CheckSmtpOpen(const std::string& host, std::uint16_t port,
                        const MailCheckOptions& options = {});

// Connects, EHLO and SMTP AUTH with the method chosen among those the server offers (a server
// that offers none takes mail without a login: Ok).
MailCheck CheckSmtpOpenAuth(const std::string& host, std::uint16_t port, const std::string& user,
                            const std::string& password, const MailCheckOptions& options = {});

// POP3 connect, USER and PASS.
MailCheck CheckPopLogin(const std::string& host, std::uint16_t port, const std::string& user,
                        const std::string& password, const MailCheckOptions& options = {});

}  // namespace platform
