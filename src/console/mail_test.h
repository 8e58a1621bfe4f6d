// The mail-server test of the environment page: which connections it tries with the fields as
// they stand, and which text its result label then shows. The connections themselves go
// through MailProbe, so the test's logic runs against a fake as well as against the mail client.
//
//   MailTestInput in = ...;                   // the page's fields, CP932
//   std::string label = RunMailTest(in, probe);  // CP932, e.g. "接続できます"
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace console {

struct MailTestInput {
    std::string smtp_server, smtp_port;  // EdtSmtpServer, EdtSmtpPort
    bool ssl = false;                    // ChkSSLSmtp
    int ssl_kind = 0;                    // CmbSSL: 0 STARTTLS, 1 TLS from the start
    std::string ssl_user, ssl_password;  // EdtSSLUser, EdtSSLPasswd
    bool pop = false;                    // ChkPopSmtp
    std::string pop_server, pop_port;    // EdtPopServer, EdtPopPort
    std::string pop_user, pop_password;  // EdtPopUser, EdtPopPasswd
};

// One connection attempt each; every step waits at most the client's limit. Host names, users
// and passwords are CP932 as typed. A method may throw: the test then ends as "接続できません".
class MailProbe {
  public:
    virtual ~MailProbe() = default;
    // Connects over TLS (implicit, or STARTTLS after connecting) and logs in; false when the
    // login is refused.
    virtual bool TlsLogin(const std::string& host, std::uint16_t port, bool implicitTls,
                          const std::string& user, const std::string& password) = 0;
    // Connects and reads the greeting.
    virtual bool SmtpOpen(const std::string& host, std::uint16_t port) = 0;
    // Connects, EHLO, and SMTP AUTH with the method chosen among those offered.
    enum class AuthResult { Ok, ConnectFailed, AuthFailed };
    virtual AuthResult SmtpOpenAuth(const std::string& host, std::uint16_t port,
                                    const std::string& user, const std::string& password) = 0;
    // POP3 USER and PASS.
    virtual bool PopLogin(const std::string& host, std::uint16_t port, const std::string& user,
                          const std::string& password) = 0;
};

// The test of the button "接続チェック": the label's final text (CP932).
std::string RunMailTest(const MailTestInput& input, MailProbe& probe);

// The real probe: the project's mail client with the conf's certificate rules (SmtpTlsCaFile,
// SmtpTlsVerify) and a limit of 15 seconds per step (`step` for tests).
std::unique_ptr<MailProbe> MakeMailProbe();
std::unique_ptr<MailProbe> MakeMailProbe(std::chrono::milliseconds step);

}  // namespace console
