/*
 * A blocking mail client built on QSslSocket. MailConnection owns the socket, the time allowed for
 * each step, the "host:port" text that starts error messages and the secrets masked out of the
 * error texts passed through Redact. SmtpClient and Pop3Client each hold one MailConnection and
 * add their protocol's command and reply rules on top of it. Every failure throws MailError. For
 * SMTP, the calls go in this order: Connect (needs a 220 greeting), then Ehlo or EhloOrHelo, then
 * StartTls if wanted (it sends EHLO again), then Auth, then SendMail for each message, and finally
 * Quit.
 */
#include "platform/smtp_client.h"

#include <netdb.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QHostInfo>
#include <QMessageAuthenticationCode>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QSslSocket>
#include <QString>
#include <algorithm>
#include <cctype>

#include "foundation/jconvert.h"
#include "foundation/mlb2.h"
#include "foundation/sjis.h"
#include "foundation/whole_number.h"
#include "platform/machine_settings.h"

namespace platform {

namespace {

using SteadyClock = std::chrono::steady_clock;

// The longest reply line accepted, 64 KiB. ReadLine fails when more than this many bytes are
// waiting and none of them ends a line.
constexpr qint64 kMaxLine = 64 * 1024;

// Turns CP932 text into UTF-8 for Qt. When the conversion fails, the bytes are kept as given.
std::string Utf8Or(std::string_view cp932) {
    std::string out;
    if (sjis::TryToUtf8(cp932, out)) return out;
    return std::string(cp932);
}

// Gives seconds cut down to tenths, not rounded: 2500 ms gives 25 tenths and "2.5 s", 3000 ms
// gives "3 s", and 50 ms gives "0 s".
std::string Seconds(std::chrono::milliseconds ms) {
    const auto tenths = ms.count() / 100;
    std::string s = std::to_string(tenths / 10);
    if (tenths % 10) s += "." + std::to_string(tenths % 10);
    return s + " s";
}

// The cast to unsigned char keeps toupper's argument in range for bytes above 127.
std::string Upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

std::string Base64(std::string_view bytes) { return jconvert::MimeBase64Encode(bytes); }

// Each search starts after the text just put in, so a `to` that holds `from` is not replaced
// again. An empty `from` would match at the same place forever, so it returns at once. For
// example, "ab ab" with "ab" and "****" gives "**** ****".
void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    if (from.empty()) return;
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

}  // namespace

// Works out the name once and uses it for every HELO and EHLO. A host name that is empty or holds
// anything but letters, digits, '-' and '.' (a space or an underscore, say) becomes "localhost".
std::string HeloName() {
    static const std::string name = [] {
        std::string n = QHostInfo::localHostName().toStdString();
        const bool fits = !n.empty() && std::all_of(n.begin(), n.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.';
        });
        return fits ? n : std::string("localhost");
    }();
    return name;
}

// The lambda is ReadFileSetting's `usable` test. A CA file with no PEM certificate gives a
// warning, but its path is still stored, and Handshake fails on it later when checking is on.
TlsPolicy ReadTlsPolicy(const MachineSettings& settings, std::vector<std::string>* warnings) {
    TlsPolicy policy;
    // Read again at every send; a file that gives nothing fails those sends, so say so now.
    const auto certificates = [](const std::string& path) {
        return !QSslCertificate::fromPath(QString::fromStdString(path), QSsl::Pem,
                                          QSslCertificate::PatternSyntax::FixedString)
                    .isEmpty();
    };
    if (auto path = ReadFileSetting(settings, conf::kSmtpTlsCaFile, warnings, certificates))
        policy.ca_file = *path;
    policy.verify = ReadOnOffSetting(settings, conf::kSmtpTlsVerify, warnings);
    return policy;
}

// --- MailConnection ---------------------------------------------------------------------------

MailConnection::MailConnection(std::chrono::milliseconds step) : step_(step) {}

// Drops the socket at once without a polite close. Quit is the way to end a session cleanly.
MailConnection::~MailConnection() { Abort(); }

// Never returns. The text starts with "host:port: " and has every stored secret masked.
void MailConnection::Fail(const std::string& what) const {
    throw MailError(Redact(peer_text_ + ": " + what));
}

// Drops any earlier socket first, so one object can connect again. host_ is the UTF-8 form that Qt
// gets, and peer_text_ keeps the bytes as given. Handshake reads the port back from the end of
// peer_text_. With implicit TLS, the whole encrypted connect happens inside Handshake.
void MailConnection::Connect(const std::string& host, std::uint16_t port, bool implicitTls,
                             const TlsPolicy& policy) {
    Abort();
    host_ = Utf8Or(host);
    policy_ = policy;
    peer_text_ = host + ":" + std::to_string(port);
    socket_ = std::make_unique<QSslSocket>();
    if (implicitTls) {
        Handshake();
        return;
    }
    socket_->connectToHost(QString::fromStdString(host_), port);
    if (!socket_->waitForConnected(static_cast<int>(step_.count()))) {
        Fail("connection failed: " + socket_->errorString().toStdString());
    }
}

// Upgrades a plain connection that is already open. SmtpClient calls it only after the server
// answers STARTTLS with 220.
void MailConnection::StartTls() {
    if (!IsOpen()) Fail("connection is closed");
    Handshake();
}

// Sets the TLS configuration and runs the handshake: from the first byte when the socket is not
// connected yet, else on the open connection.
void MailConnection::Handshake() {
    if (!QSslSocket::supportsSsl()) Fail("TLS is not available on this system");
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.setProtocol(QSsl::TlsV1_2OrLater);
    // When checking is on, the server is trusted through the system CAs plus every certificate in
    // SmtpTlsCaFile. A file that now gives none fails the handshake, although ReadTlsPolicy only
    // warned. When checking is off, the peer's certificate is not checked at all.
    if (policy_.verify) {
        QList<QSslCertificate> cas = QSslConfiguration::systemCaCertificates();
        if (!policy_.ca_file.empty()) {
            const auto extra =
                QSslCertificate::fromPath(QString::fromStdString(policy_.ca_file), QSsl::Pem,
                                          QSslCertificate::PatternSyntax::FixedString);
            if (extra.isEmpty()) {
                Fail("no certificate could be read from SmtpTlsCaFile " + policy_.ca_file);
            }
            cas += extra;
        }
        conf.setCaCertificates(cas);
        conf.setPeerVerifyMode(QSslSocket::VerifyPeer);
    } else {
        conf.setPeerVerifyMode(QSslSocket::VerifyNone);
    }
    socket_->setSslConfiguration(conf);
    // The certificate must match the host as it was given to Connect.
    socket_->setPeerVerifyName(QString::fromStdString(host_));

    const int ms = static_cast<int>(step_.count());
    // The socket is unconnected only on the implicit-TLS path from Connect. The port is the text
    // after the last colon of peer_text_: "host:465" gives 465, and a port that doesn't parse
    // gives 0.
    if (socket_->state() == QAbstractSocket::UnconnectedState) {
        const std::size_t colon = peer_text_.rfind(':');
        const auto port = static_cast<quint16>(
            tarvix::ParseWholeNumber(std::string_view(peer_text_).substr(colon + 1),
                                     tarvix::kPortNumber)
                .value_or(0));
        socket_->connectToHostEncrypted(QString::fromStdString(host_), port);
        if (!socket_->waitForConnected(ms)) {
            Fail("connection failed: " + socket_->errorString().toStdString());
        }
    } else {
        socket_->startClientEncryption();
    }
    if (!socket_->waitForEncrypted(ms)) {
        // The reason is the handshake errors joined by "; ". If there are none, the socket's own
        // error string is used. If that is empty too and the socket is still connected, the step
        // simply ran out of time.
        std::string why;
        for (const QSslError& e : socket_->sslHandshakeErrors()) {
            if (!why.empty()) why += "; ";
            why += e.errorString().toStdString();
        }
        if (why.empty()) why = socket_->errorString().toStdString();
        if (socket_->state() == QAbstractSocket::ConnectedState && why.empty())
            why = "no answer within " + Seconds(step_);
        Fail("TLS handshake failed: " + why);
    }
}

// False after Abort, because the socket is then null, and false in any state but ConnectedState.
bool MailConnection::IsOpen() const {
    return socket_ && socket_->state() == QAbstractSocket::ConnectedState;
}

// Command takes this before it writes. Time spent sending therefore counts against the wait for
// the reply.
std::chrono::steady_clock::time_point MailConnection::Deadline() const {
    return SteadyClock::now() + step_;
}

// Waits until both the plain buffer and the encrypted buffer are empty, giving each wait one step.
// If a wait fails but both buffers have drained, the write counts as done. Otherwise the message
// says whether the peer closed or the sending stalled.
void MailConnection::Write(std::string_view bytes) {
    if (!IsOpen()) Fail("connection is closed");
    socket_->write(bytes.data(), static_cast<qint64>(bytes.size()));
    while (socket_->bytesToWrite() > 0 || socket_->encryptedBytesToWrite() > 0) {
        if (!socket_->waitForBytesWritten(static_cast<int>(step_.count()))) {
            if (socket_->bytesToWrite() == 0 && socket_->encryptedBytesToWrite() == 0) break;
            if (!IsOpen())
                Fail("connection closed while sending: " + socket_->errorString().toStdString());
            Fail("sending stalled for " + Seconds(step_));
        }
    }
}

// Loops until a whole line is there or the deadline passes. It reports a close only when the wait
// failed, no line is waiting and the socket is no longer connected, so a line that came in just
// before the close is still returned.
std::string MailConnection::ReadLine(std::chrono::steady_clock::time_point deadline) {
    if (!socket_) Fail("connection is closed");
    for (;;) {
        if (socket_->canReadLine()) {
            QByteArray line = socket_->readLine(kMaxLine + 1);
            while (!line.isEmpty() && (line.back() == '\n' || line.back() == '\r')) line.chop(1);
            return line.toStdString();
        }
        if (socket_->bytesAvailable() > kMaxLine) Fail("the server sent an overlong line");
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
        if (left.count() <= 0) Fail("no answer within " + Seconds(step_));
        if (!socket_->waitForReadyRead(static_cast<int>(left.count())) && !socket_->canReadLine() &&
            socket_->state() != QAbstractSocket::ConnectedState) {
            Fail("the server closed the connection");
        }
    }
}

// Does nothing when there is no socket, so Close and the destructor may both call it.
void MailConnection::Abort() {
    if (!socket_) return;
    socket_->abort();
    socket_.reset();
}

// Waits at most one step for the disconnect to finish, then frees the socket whether or not it
// finished.
void MailConnection::Close() {
    if (!socket_) return;
    if (socket_->state() != QAbstractSocket::UnconnectedState) {
        socket_->disconnectFromHost();
        if (socket_->state() != QAbstractSocket::UnconnectedState) {
            socket_->waitForDisconnected(static_cast<int>(step_.count()));
        }
    }
    Abort();
}

// Stores the secret and its Base64 form too, because AUTH LOGIN sends the password Base64-encoded
// and it can show up in error texts that way.
void MailConnection::AddSecret(std::string_view secret) {
    if (secret.empty()) return;
    secrets_.emplace_back(secret);
    secrets_.push_back(Base64(secret));
}

// Replaces each stored secret with "****", in the order the secrets were added.
std::string MailConnection::Redact(std::string text) const {
    for (const auto& s : secrets_) ReplaceAll(text, s, "****");
    return text;
}

// --- SmtpClient -------------------------------------------------------------------------------

std::string SmtpReply::LastLine() const { return lines.empty() ? std::string() : lines.back(); }

// Joins the text after the 4-character code and separator on each line, using CRLF. A line of 4
// characters or fewer adds an empty text, so "250-a" and "250 b" give "a\r\nb".
std::string SmtpReply::Text() const {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += "\r\n";
        out += lines[i].size() > 4 ? lines[i].substr(4) : std::string();
    }
    return out;
}

// These are the mechanism names as they appear, upper-cased, in the server's EHLO AUTH line.
const char* AuthMethodName(SmtpAuthMethod method) {
    switch (method) {
        case SmtpAuthMethod::CramMd5:
            return "CRAM-MD5";
        case SmtpAuthMethod::Login:
            return "LOGIN";
        case SmtpAuthMethod::Plain:
            return "PLAIN";
    }
    return "";
}

SmtpClient::SmtpClient(std::chrono::milliseconds step) : connection_(step) {}

// For example: "host:25: MAIL FROM refused: " followed by the server's last reply line.
void SmtpClient::Refused(std::string_view what, const SmtpReply& reply) const {
    throw MailError(connection_.Redact(connection_.peer_text() + ": " + std::string(what) +
                                       " refused: " + reply.LastLine()));
}

// Both bounds are inclusive.
void SmtpClient::Expect(const SmtpReply& reply, int low, int high, std::string_view what) const {
    if (reply.code < low || reply.code > high) Refused(what, reply);
}

// Reads lines until one has no '-' after its three digits. The code is taken from each line, so
// the last line's code is the one that stays. A copy goes to last_, so AuthAuto can see the code
// of a step that failed. For example, "250-SIZE" then "250 HELP" gives code 250 and two lines.
SmtpReply SmtpClient::ReadReply(std::chrono::steady_clock::time_point deadline) {
    SmtpReply reply;
    for (;;) {
        std::string line = connection_.ReadLine(deadline);
        const bool coded = line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0])) &&
                           std::isdigit(static_cast<unsigned char>(line[1])) &&
                           std::isdigit(static_cast<unsigned char>(line[2])) &&
                           (line.size() == 3 || line[3] == ' ' || line[3] == '-');
        if (!coded) {
            throw MailError(connection_.Redact(connection_.peer_text() +
                                               ": not an SMTP reply: " + line.substr(0, 200)));
        }
        const bool more = line.size() > 3 && line[3] == '-';
        // The dereference depends on the three-digit check above.
        reply.code = static_cast<int>(*tarvix::ParseWholeNumber(line.substr(0, 3), {}));
        reply.lines.push_back(std::move(line));
        if (!more) break;
        // A reply of more than 1000 continued lines stops the read, so a server can't keep one
        // reply going forever.
        if (reply.lines.size() > 1000) {
            throw MailError(connection_.peer_text() + ": the server's reply does not end");
        }
    }
    last_ = reply;
    return reply;
}

// Only failures to send or read are caught here. A refusal comes back as a normal reply, and the
// caller's Expect judges it. `shown` takes the line's place in error texts, so credentials are not
// quoted.
SmtpReply SmtpClient::Command(std::string_view line, std::string_view shown) {
    const auto deadline = connection_.Deadline();
    connection_.Write(std::string(line) + "\r\n");
    try {
        return ReadReply(deadline);
    } catch (const MailError& e) {
        const std::string name(shown.empty() ? line : shown);
        throw MailError(connection_.Redact(std::string(e.what()) + " (after " + name + ")"));
    }
}

// Clears what the last session learned before connecting. With implicit TLS, the greeting is read
// over the encrypted link.
void SmtpClient::Connect(const std::string& host, std::uint16_t port, TlsMode mode,
                         const TlsPolicy& policy) {
    extensions_.clear();
    last_ = {};
    connection_.Connect(host, port, mode == TlsMode::Implicit, policy);
    const SmtpReply greeting = ReadReply(connection_.Deadline());
    Expect(greeting, 220, 220, "greeting");
}

void SmtpClient::Helo() {
    const SmtpReply r = Command("HELO " + HeloName());
    Expect(r, 200, 299, "HELO");
}

// The first line is the greeting. Each later line is kept upper-cased without its "250-" start, so
// "250-auth plain" gives "AUTH PLAIN".
void SmtpClient::Ehlo() {
    const SmtpReply r = Command("EHLO " + HeloName());
    Expect(r, 200, 299, "EHLO");
    extensions_.clear();
    for (std::size_t i = 1; i < r.lines.size(); ++i) {
        extensions_.push_back(Upper(r.lines[i].size() > 4 ? r.lines[i].substr(4) : ""));
    }
}

// Only a 5xx answer to EHLO falls back to HELO, which leaves no extensions. A 4xx answer fails.
void SmtpClient::EhloOrHelo() {
    const SmtpReply r = Command("EHLO " + HeloName());
    extensions_.clear();
    if (r.code >= 500 && r.code <= 599) {
        Helo();
        return;
    }
    Expect(r, 200, 299, "EHLO");
    for (std::size_t i = 1; i < r.lines.size(); ++i) {
        extensions_.push_back(Upper(r.lines[i].size() > 4 ? r.lines[i].substr(4) : ""));
    }
}

// Compares only the keyword before the first space or '=', so "SIZE 1000" counts as SIZE.
bool SmtpClient::Offers(std::string_view extension) const {
    const std::string wanted = Upper(extension);
    for (const auto& e : extensions_) {
        const std::string word = e.substr(0, e.find_first_of(" ="));
        if (word == wanted) return true;
    }
    return false;
}

// Gathers the words after "AUTH " or "AUTH=" from every such line, in order and with duplicates
// kept. "AUTH=LOGIN PLAIN" gives LOGIN and PLAIN, and extra spaces make no empty names.
std::vector<std::string> SmtpClient::AuthMethodsOffered() const {
    std::vector<std::string> methods;
    for (const auto& e : extensions_) {
        if (e.rfind("AUTH", 0) != 0 || e.size() < 5 || (e[4] != ' ' && e[4] != '=')) continue;
        std::size_t at = 5;
        while (at < e.size()) {
            const std::size_t end = std::min(e.find(' ', at), e.size());
            if (end > at) methods.push_back(e.substr(at, end - at));
            at = end + 1;
        }
    }
    return methods;
}

// Refuses before sending anything when STARTTLS is missing. After the handshake, the old
// extensions are dropped and EHLO is sent again over TLS.
void SmtpClient::StartTls() {
    if (!Offers("STARTTLS")) {
        throw MailError(connection_.peer_text() +
                        ": the server does not offer STARTTLS; nothing is sent without "
                        "encryption");
    }
    const SmtpReply r = Command("STARTTLS");
    Expect(r, 220, 220, "STARTTLS");
    connection_.StartTls();
    extensions_.clear();
    Ehlo();
}

// Tries CRAM-MD5, then LOGIN, then PLAIN, but only the ones offered. A 504 moves on to the next
// method, and any other failure is thrown. It returns false only when none of the three is
// offered.
bool SmtpClient::AuthAuto(const std::string& user, const std::string& password) {
    const auto offered = AuthMethodsOffered();
    bool tried = false;
    for (SmtpAuthMethod m :
         {SmtpAuthMethod::CramMd5, SmtpAuthMethod::Login, SmtpAuthMethod::Plain}) {
        if (std::find(offered.begin(), offered.end(), AuthMethodName(m)) == offered.end()) {
            continue;
        }
        tried = true;
        last_ = {};  // a 504 below must be this method's answer
        try {
            Auth(m, user, password);
            return true;
        } catch (const MailError&) {
            if (last_.code != 504) throw;
        }
    }
    if (tried) {
        throw MailError(
            connection_.Redact(connection_.peer_text() +
                               ": AUTH refused for every method offered: " + last_.LastLine()));
    }
    return false;
}

// False means nothing was sent: the user is empty, or LOGIN is not offered.
bool SmtpClient::AuthLoginIfOffered(const std::string& user, const std::string& password) {
    const auto offered = AuthMethodsOffered();
    if (user.empty() || std::find(offered.begin(), offered.end(), "LOGIN") == offered.end()) {
        return false;
    }
    Auth(SmtpAuthMethod::Login, user, password);
    return true;
}

// The password becomes a secret before anything is sent, so it is masked in errors from any step.
void SmtpClient::Auth(SmtpAuthMethod method, const std::string& user, const std::string& password) {
    connection_.AddSecret(password);
    switch (method) {
        case SmtpAuthMethod::CramMd5: {
            SmtpReply r = Command("AUTH CRAM-MD5");
            Expect(r, 334, 334, "AUTH CRAM-MD5");
            // The challenge is the Base64 text after "334 ". The answer is the user, a space and
            // the lowercase hex HMAC-MD5 of the challenge keyed with the password, all
            // Base64-encoded.
            const std::string challenge =
                jconvert::MimeBase64Decode(r.LastLine().size() > 4 ? r.LastLine().substr(4) : "");
            const QByteArray digest =
                QMessageAuthenticationCode::hash(QByteArray::fromStdString(challenge),
                                                 QByteArray::fromStdString(password),
                                                 QCryptographicHash::Md5)
                    .toHex();
            r = Command(Base64(user + " " + digest.toStdString()), "the CRAM-MD5 response");
            Expect(r, 235, 235, "AUTH CRAM-MD5");
            return;
        }
        case SmtpAuthMethod::Login: {
            SmtpReply r = Command("AUTH LOGIN");
            Expect(r, 334, 334, "AUTH LOGIN");
            r = Command(Base64(user), "the AUTH LOGIN user name");
            Expect(r, 334, 334, "AUTH LOGIN user name");
            r = Command(Base64(password), "the AUTH LOGIN password");
            Expect(r, 235, 235, "AUTH LOGIN");
            return;
        }
        case SmtpAuthMethod::Plain: {
            // The blob is NUL, user, NUL, password, in Base64. It is a secret of its own because
            // it goes out inside the command line, and its Base64 is not the same as the
            // password's.
            const std::string blob = Base64(std::string(1, '\0') + user + '\0' + password);
            connection_.AddSecret(blob);
            SmtpReply r = Command("AUTH PLAIN " + blob, "AUTH PLAIN");
            Expect(r, 235, 235, "AUTH PLAIN");
            return;
        }
    }
}

// Stops at the first recipient that is refused. Nothing else is written between DotStuff's output
// and reading the last reply, so the end-of-data line has to be part of that output.
void SmtpClient::SendMail(const Envelope& envelope, std::string_view message) {
    SmtpReply r = Command("MAIL FROM:<" + envelope.sender + ">");
    Expect(r, 250, 259, "MAIL FROM");
    for (const auto& to : envelope.recipients) {
        r = Command("RCPT TO:<" + to + ">");
        Expect(r, 250, 259, "RCPT TO:<" + to + ">");
    }
    r = Command("DATA");
    Expect(r, 354, 354, "DATA");
    connection_.Write(DotStuff(message));
    r = ReadReply(connection_.Deadline());
    Expect(r, 250, 259, "the message");
}

// Ends the connection whatever the server does: QUIT is sent only when the connection is open, and
// its errors are ignored.
void SmtpClient::Quit() {
    try {
        if (connection_.IsOpen()) Command("QUIT");
    } catch (const MailError&) {
    }
    connection_.Close();
}

// --- Pop3Client -------------------------------------------------------------------------------

Pop3Client::Pop3Client(std::chrono::milliseconds step) : connection_(step) {}

// A POP3 answer is a single line. Anything not starting with "+OK" is a refusal, quoting at most
// 200 characters of it.
std::string Pop3Client::ReadStatus(std::chrono::steady_clock::time_point deadline,
                                   std::string_view what) {
    last_ = connection_.ReadLine(deadline);
    if (last_.rfind("+OK", 0) != 0) {
        throw MailError(connection_.Redact(connection_.peer_text() + ": " + std::string(what) +
                                           " refused: " + last_.substr(0, 200)));
    }
    return last_;
}

// A refusal keeps its own text. Only failures to send or read get " (after X)" added.
std::string Pop3Client::Command(std::string_view line, std::string_view shown) {
    const auto deadline = connection_.Deadline();
    connection_.Write(std::string(line) + "\r\n");
    try {
        return ReadStatus(deadline, shown);
    } catch (const MailError& e) {
        const std::string text = e.what();
        if (text.find(" refused: ") != std::string::npos) throw;
        throw MailError(connection_.Redact(text + " (after " + std::string(shown) + ")"));
    }
}

void Pop3Client::Connect(const std::string& host, std::uint16_t port) {
    last_.clear();
    // POP3 always runs here in plain text, with a default TlsPolicy.
    connection_.Connect(host, port, false, {});
    ReadStatus(connection_.Deadline(), "greeting");
}

void Pop3Client::Login(const std::string& user, const std::string& password) {
    connection_.AddSecret(password);
    // Both go out as raw lines: a line end in them would be a command of its own.
    if (HasControlCharacter(user) || HasControlCharacter(password)) {
        throw MailError(connection_.peer_text() +
                        ": the POP3 user name or password holds a control character; nothing "
                        "is sent");
    }
    // USER, then PASS. A refusal of either throws, so the session is logged in only when both get
    // "+OK".
    Command("USER " + user, "USER");
    Command("PASS " + password, "PASS");
}

// Same as SmtpClient::Quit: any error from QUIT is ignored and the socket is always closed.
void Pop3Client::Quit() {
    try {
        if (connection_.IsOpen()) Command("QUIT", "QUIT");
    } catch (const MailError&) {
    }
    connection_.Close();
}

}  // namespace platform
