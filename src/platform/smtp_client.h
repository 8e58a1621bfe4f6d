// Blocking SMTP and POP3 clients over QSslSocket, for the service's mail sending (on its worker
// thread) and the console's mail-server test. Every step (connecting, the TLS handshake, one
// command with its whole reply) waits at most the step time given to the client; nothing needs
// an event loop.
//
//   platform::SmtpClient smtp(std::chrono::seconds(15));
//   smtp.Connect("mail.example.org", 25);         // greeting read
//   smtp.Ehlo();
//   smtp.AuthAuto("user", "secret");              // CRAM-MD5, LOGIN, PLAIN as offered
//   smtp.SendMail(envelope, message);             // MAIL FROM, RCPT TO..., DATA
//   smtp.Quit();
//
// Failures throw MailError. Its text names the step and the server's reply, never a password
// (the client removes its secrets, also in Base64, from every text it raises).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mail_message.h"

class QSslSocket;

namespace platform {

class MailError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// How a mail connection checks the server's certificate.
struct TlsPolicy {
    bool verify = true;   // SmtpTlsVerify: off only when the conf says so
    std::string ca_file;  // SmtpTlsCaFile: extra trusted CAs, PEM (path in UTF-8); empty: none
};

class MachineSettings;

// The conf's SmtpTlsCaFile and SmtpTlsVerify ("0", "no", "off" or "false" turn checking off).
// `warnings` gets a text when checking is off and when the CA file gives no certificate, for the
// program to log once at start.
TlsPolicy ReadTlsPolicy(const MachineSettings& settings, std::vector<std::string>* warnings);

enum class TlsMode {
    None,      // plain TCP
    Implicit,  // TLS from the first byte
    StartTls,  // plain until STARTTLS (the caller asks for it)
};

// This computer's host name for HELO and EHLO ("localhost" when it has none that fits).
std::string HeloName();

// One line-oriented connection, plain or TLS (TLS 1.2 or newer, certificate and host name
// checked against the system's CAs and the policy's file).
class MailConnection {
  public:
    explicit MailConnection(std::chrono::milliseconds step);
    ~MailConnection();
    MailConnection(const MailConnection&) = delete;
    MailConnection& operator=(const MailConnection&) = delete;

    void Connect(const std::string& host, std::uint16_t port, bool implicitTls,
                 const TlsPolicy& policy);
    // Starts TLS on the open connection (after the server agreed to STARTTLS).
    void StartTls();
    bool IsOpen() const;

    // Writes bytes as they are; a stall longer than the step time fails.
    void Write(std::string_view bytes);
    // One line without its line end; fails after the step time or when the peer closes first.
    // `deadline`: the end of the step the line belongs to.
    std::string ReadLine(std::chrono::steady_clock::time_point deadline);
    std::chrono::steady_clock::time_point Deadline() const;

    // Drops the connection without a word to the server.
    void Abort();
    // Closes after what was written has gone out (at most one step).
    void Close();

    // Texts that must never appear in an error message (passwords); their Base64 forms are
    // removed too.
    void AddSecret(std::string_view secret);
    std::string Redact(std::string text) const;
    const std::string& peer_text() const { return peer_text_; }  // "host:port"

  private:
    [[noreturn]] void Fail(const std::string& what) const;
    void Handshake();

    std::chrono::milliseconds step_;
    std::unique_ptr<QSslSocket> socket_;
    std::string host_;
    TlsPolicy policy_;
    std::string peer_text_;
    std::vector<std::string> secrets_;
};

// One SMTP reply: its code and its lines as received (the code in front of each).
struct SmtpReply {
    int code = 0;
    std::vector<std::string> lines;
    // The last line, code included ("250 2.0.0 Ok: queued").
    std::string LastLine() const;
    // The text of every line without the code and its separator, joined by CR LF.
    std::string Text() const;
};

enum class SmtpAuthMethod { CramMd5, Login, Plain };
const char* AuthMethodName(SmtpAuthMethod method);

class SmtpClient {
  public:
    explicit SmtpClient(std::chrono::milliseconds step = std::chrono::seconds(15));

    // Connects and reads the greeting (220). With TlsMode::StartTls the connection stays plain
    // until StartTls().
    void Connect(const std::string& host, std::uint16_t port, TlsMode mode = TlsMode::None,
                 const TlsPolicy& policy = {});
    void Helo();
    // EHLO; its extensions replace those of an earlier one. Throws when refused.
    void Ehlo();
    // EHLO, and HELO when the server refuses EHLO (then nothing is offered).
    void EhloOrHelo();
    bool Offers(std::string_view extension) const;  // letter case ignored
    std::vector<std::string> AuthMethodsOffered() const;
    // STARTTLS and the handshake, then EHLO again. Throws, before anything else is sent, when
    // the server does not offer STARTTLS.
    void StartTls();
    // SMTP AUTH with the first method in the order CRAM-MD5, LOGIN, PLAIN that the server
    // offers; a 504 answer moves on to the next. False (and nothing sent) when the server offers
    // none of them; throws when the server refuses the login.
    bool AuthAuto(const std::string& user, const std::string& password);
    // AUTH LOGIN when the server offers LOGIN and `user` is not empty: true when logged in,
    // false when not attempted; throws when the server refuses the login.
    bool AuthLoginIfOffered(const std::string& user, const std::string& password);
    void Auth(SmtpAuthMethod method, const std::string& user, const std::string& password);

    // MAIL FROM, one RCPT TO per recipient (any refusal fails), DATA with the dot-stuffed
    // message.
    void SendMail(const Envelope& envelope, std::string_view message);
    // QUIT; failures are ignored, the connection is closed either way.
    void Quit();
    bool IsOpen() const { return connection_.IsOpen(); }

    // The last line of the last reply ("250 Ok: queued"), and that reply whole.
    std::string LastResponse() const { return last_.LastLine(); }
    const SmtpReply& LastReply() const { return last_; }

    // One command and its reply. `shown` names the command in error texts ("AUTH LOGIN"); the
    // line itself goes into them only when `shown` is empty.
    SmtpReply Command(std::string_view line, std::string_view shown = {});
    SmtpReply ReadReply(std::chrono::steady_clock::time_point deadline);

  private:
    [[noreturn]] void Refused(std::string_view what, const SmtpReply& reply) const;
    void Expect(const SmtpReply& reply, int low, int high, std::string_view what) const;

    MailConnection connection_;
    std::vector<std::string> extensions_;  // EHLO lines after the first, upper case
    SmtpReply last_;
};

class Pop3Client {
  public:
    explicit Pop3Client(std::chrono::milliseconds step = std::chrono::seconds(15));
    // Connects and reads the greeting (+OK).
    void Connect(const std::string& host, std::uint16_t port);
    // USER and PASS. Throws, before anything is sent, when either holds a control character.
    void Login(const std::string& user, const std::string& password);
    // QUIT; failures are ignored, the connection is closed either way.
    void Quit();
    bool IsOpen() const { return connection_.IsOpen(); }
    const std::string& LastResponse() const { return last_; }

  private:
    std::string Command(std::string_view line, std::string_view shown);
    std::string ReadStatus(std::chrono::steady_clock::time_point deadline, std::string_view what);

    MailConnection connection_;
    std::string last_;
};

}  // namespace platform
