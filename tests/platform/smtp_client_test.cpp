/*
 * Exercises SmtpClient and Pop3Client against scripted and real local mail servers. Each
 * ScriptedServer step pairs an expected command pattern with the reply lines to send, and
 * TranscriptUntil returns the recorded exchange for checks on what was sent. Failure runs one
 * client step and returns its MailError text. This lets tests assert on the words a user reads,
 * including that passwords never appear in them.
 */
#include "platform/smtp_client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/jconvert.h"
#include "mail_test_servers.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// Only MailError is caught; other exceptions propagate. The "(no failure)" text makes a find for
// the expected message fail when the step succeeded.
std::string Failure(const std::function<void()>& step) {
    try {
        step();
    } catch (const MailError& e) {
        return e.what();
    }
    return "(no failure)";
}

// The console's test pieces: open only, open with authentication, POP3 login.
TEST(SmtpClientPieces, OpenAndAuthenticateAsTheServerOffers) {
    // The greeting spans two lines, and the two EHLO replies differ: the first offers SIZE and
    // 8BITMIME but no AUTH, and the second offers only AUTH=LOGIN.
    ScriptedServer server(R"({"smtp": [{"send": ["220-first", "220 ready"]},
        {"expect": "^EHLO ", "send": ["250-scripted", "250-SIZE 1000", "250 8BITMIME"]},
        {"expect": "^EHLO ", "send": ["250-scripted", "250 AUTH=LOGIN"]},
        {"expect": "^AUTH LOGIN$", "send": "334 VXNlcm5hbWU6"},
        {"expect": "^dXNlcg==$", "send": "334 UGFzc3dvcmQ6"},
        {"expect": "^c2VjcmV0$", "send": "235 ok"},
        {"expect": "^QUIT$", "send": "221 bye"}]})");
    SmtpClient smtp(2s);
    smtp.Connect("127.0.0.1", server.port("smtp"));
    EXPECT_EQ(smtp.LastResponse(), "220 ready");
    // LastResponse is the final line, while the reply's Text joins every line's text without the
    // codes: "220-first" and "220 ready" give "first\r\nready".
    EXPECT_EQ(smtp.LastReply().Text(), "first\r\nready");
    smtp.Ehlo();
    // Lower-case "size" against the server's "SIZE" checks that the match ignores case.
    EXPECT_TRUE(smtp.Offers("size"));
    EXPECT_FALSE(smtp.AuthAuto("user", "secret"));  // nothing offered, nothing sent
    smtp.Ehlo();
    // The "AUTH=LOGIN" form is read as the method list {"LOGIN"}.
    EXPECT_EQ(smtp.AuthMethodsOffered(), (std::vector<std::string>{"LOGIN"}));
    EXPECT_TRUE(smtp.AuthAuto("user", "secret"));
    smtp.Quit();
    EXPECT_FALSE(smtp.IsOpen());
    // The single AUTH line up to QUIT shows that the AuthAuto call made with nothing offered added
    // no AUTH command.
    const auto t = server.TranscriptUntil("smtp < QUIT");
    EXPECT_EQ(
        std::count_if(t.begin(), t.end(),
                      [](const std::string& l) { return l.find("AUTH") != std::string::npos; }),
        1);
}

// The script expects CRAM-MD5 tried before PLAIN, and the thrown message carries the last refusal,
// "504 no either".
TEST(SmtpClientPieces, EveryMethodAnswered504FailsTheLogin) {
    ScriptedServer server(R"({"smtp": [{"send": "220 ready"},
        {"expect": "^EHLO ", "send": ["250-scripted", "250 AUTH PLAIN CRAM-MD5"]},
        {"expect": "^AUTH CRAM-MD5$", "send": "504 no"},
        {"expect": "^AUTH PLAIN ", "send": "504 no either"}]})");
    SmtpClient smtp(2s);
    smtp.Connect("127.0.0.1", server.port("smtp"));
    smtp.Ehlo();
    const std::string failure = Failure([&] { smtp.AuthAuto("user", "secret"); });
    EXPECT_NE(failure.find("504 no either"), std::string::npos) << failure;
}

TEST(SmtpClientPieces, UnreadableRepliesAndSilenceFail) {
    // The "quiet" server accepts the connection but never greets.
    ScriptedServer server(R"({"smtp": [{"send": "hello there"}], "quiet": [{"hang": true}]})");
    SmtpClient smtp(1s);
    EXPECT_NE(Failure([&] {
                  smtp.Connect("127.0.0.1", server.port("smtp"));
              }).find("not an SMTP reply: hello there"),
              std::string::npos);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_NE(Failure([&] {
                  smtp.Connect("127.0.0.1", server.port("quiet"));
              }).find("no answer within 1 s"),
              std::string::npos);
    // The three-second bound checks that the one-second timeout ends the wait, with room for
    // scheduling.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST(Pop3ClientPieces, LoginAndARefusalThatEchoesThePassword) {
    ScriptedServer server(R"({"pop": [{"send": "+OK ready"},
        {"expect": "^USER ", "send": "+OK"}, {"expect": "^PASS ", "send": "+OK in"},
        {"expect": "^QUIT$", "send": "+OK bye"}],
        "bad": [{"send": "+OK ready"},
        {"expect": "^USER ", "send": "+OK"}, {"expect": "^PASS ", "send": "-ERR bad password s3cr3t"}]})");
    Pop3Client pop(2s);
    pop.Connect("127.0.0.1", server.port("pop"));
    pop.Login("user", "s3cr3t");
    EXPECT_EQ(pop.LastResponse(), "+OK in");
    pop.Quit();
    EXPECT_FALSE(pop.IsOpen());

    Pop3Client bad(2s);
    bad.Connect("127.0.0.1", server.port("bad"));
    const std::string failure = Failure([&] { bad.Login("user", "s3cr3t"); });
    // The password inside the server's reply is replaced by ****.
    EXPECT_NE(failure.find("PASS refused: -ERR bad password ****"), std::string::npos) << failure;
    EXPECT_EQ(failure.find("s3cr3t"), std::string::npos);
}

// USER and PASS go out as raw lines: a line end in the (remotely writable) settings would send a
// command of its own to the administrator's mailbox.
TEST(Pop3ClientPieces, ALoginWithALineEndSendsNeitherLine) {
    // A CRLF in the user, a bare LF in the password, and a tab in the user are all refused as
    // control characters.
    const struct {
        const char* user;
        const char* password;
    } cases[] = {{"user\r\nDELE 1", "secret"}, {"user", "secret\nDELE 1"}, {"us\ter", "secret"}};
    for (const auto& c : cases) {
        // A fresh server per case keeps each transcript to that case's exchange alone.
        ScriptedServer server(
            R"({"pop": [{"send": "+OK ready"}, {"expect": "^QUIT$", "send": "+OK bye"}]})");
        Pop3Client pop(2s);
        pop.Connect("127.0.0.1", server.port("pop"));
        const std::string failure = Failure([&] { pop.Login(c.user, c.password); });
        EXPECT_NE(failure.find("control character"), std::string::npos) << failure;
        EXPECT_EQ(failure.find("secret"), std::string::npos) << failure;
        pop.Quit();
        const auto transcript = server.TranscriptUntil("pop closed");
        for (const auto& line : transcript) {
            EXPECT_EQ(line.find("USER"), std::string::npos) << line;
            EXPECT_EQ(line.find("DELE"), std::string::npos) << line;
        }
    }
}

TEST(SmtpClientPieces, TlsOpenAndLogin) {
    TestCertificates certs;
    // Implicit TLS from the first byte, offering only LOGIN and accepting the user "user" with the
    // password "secret".
    RealSmtpServer server(RealSmtpServer::Options()
                              .Mode("implicit")
                              .Certificates(&certs)
                              .Auth("user:secret")
                              .Mechanisms("LOGIN"));
    // Verification against the generated test CA is what lets the first two blocks trust the
    // server.
    const TlsPolicy policy{.verify = true, .ca_file = certs.ca()};
    {
        SmtpClient smtp(3s);
        smtp.Connect("127.0.0.1", server.port(), TlsMode::Implicit, policy);
        smtp.EhloOrHelo();
        EXPECT_TRUE(smtp.AuthLoginIfOffered("user", "secret"));
        smtp.Quit();
    }
    {
        SmtpClient smtp(3s);
        smtp.Connect("127.0.0.1", server.port(), TlsMode::Implicit, policy);
        smtp.EhloOrHelo();
        const std::string failure = Failure([&] { smtp.AuthLoginIfOffered("user", "wrong"); });
        EXPECT_NE(failure.find("AUTH LOGIN refused: 535"), std::string::npos) << failure;
        EXPECT_FALSE(smtp.AuthLoginIfOffered("", "secret"));  // no user: not attempted
    }
    {
        // Without the test CA the certificate is not trusted.
        SmtpClient smtp(3s);
        EXPECT_NE(Failure([&] {
                      smtp.Connect("127.0.0.1", server.port(), TlsMode::Implicit, TlsPolicy{});
                  }).find("TLS handshake failed"),
                  std::string::npos);
    }
}

TEST(SmtpClientPieces, TlsRefusesACertificateForAnotherName) {
    TestCertificates other("DNS:mail.invalid");
    RealSmtpServer server(RealSmtpServer::Options().Mode("starttls").Certificates(&other));
    SmtpClient smtp(3s);
    smtp.Connect("127.0.0.1", server.port(), TlsMode::StartTls,
                 TlsPolicy{.verify = true, .ca_file = other.ca()});
    smtp.Ehlo();
    // In StartTls mode Connect and Ehlo run in plain text, and the handshake, with its failure,
    // happens only at StartTls.
    const std::string failure = Failure([&] { smtp.StartTls(); });
    EXPECT_NE(failure.find("TLS handshake failed"), std::string::npos) << failure;
}

}  // namespace
}  // namespace platform
