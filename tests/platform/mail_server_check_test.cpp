/*
 * Tests how the SMTP TLS policy is read from the settings file, and the connection checks against
 * local test servers. ReadTlsPolicy reads small INI files written into a TestDir, and the tests
 * compare its result and its list of warnings. The check functions are pointed at RealSmtpServer
 * and ScriptedServer instances on 127.0.0.1. The tests compare each MailCheck result for good,
 * refusing, silent and wrong-password servers. TestCertificates supplies the CA against which the
 * TLS checks verify.
 */
#include "platform/mail_server_check.h"

#include <gtest/gtest.h>

#include <string>

#include "mail_test_servers.h"
#include "platform/machine_settings.h"
#include "test_dir.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// Without SmtpTlsVerify, verification stays on and there is no warning. The key is read regardless
// of case ("smtptlsverify=0"), and spaces around the value are trimmed (" Off "). Turning
// verification off and naming an unreadable CA file each add exactly one warning.
TEST(MailTlsPolicy, ReadFromTheConf) {
    TestDir dir;
    struct Case {
        const char* content;
        bool verify;
        const char* ca_file;
        bool warned;
    } cases[] = {
        {"[General]\n", true, "", false},
        {"[General]\nSmtpTlsCaFile=/nonexistent/ca.pem\n", true, "/nonexistent/ca.pem", true},
        {"[General]\nSmtpTlsVerify=1\n", true, "", false},
        {"[General]\nSmtpTlsVerify=yes\n", true, "", false},
        {"[General]\nsmtptlsverify=0\n", false, "", true},
        {"[General]\nSmtpTlsVerify= Off \n", false, "", true},
        {"[General]\nSmtpTlsVerify=false\n", false, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        // The same file is rewritten for each case, and a fresh MachineSettings is built to read
        // it.
        TestDir::Write(dir.File("tarvix.conf"), c.content);
        std::vector<std::string> warnings;
        const TlsPolicy p = ReadTlsPolicy(
            MachineSettings(QString::fromStdString(dir.File("tarvix.conf"))), &warnings);
        EXPECT_EQ(p.verify, c.verify);
        EXPECT_EQ(p.ca_file, c.ca_file);
        EXPECT_EQ(warnings.size(), c.warned ? 1u : 0u);
    }
}

// The start's words for each value, and which words count as on and off.
TEST(MailTlsPolicy, WarningTexts) {
    TestDir dir;
    // The shared tail of the warning for an unrecognised value. The head quotes the raw value, so
    // "2" gives "SmtpTlsVerify: '2' is not one of …".
    const std::string bad =
        "' is not one of 1, yes, on, true, 0, no, off, false; the certificate "
        "is checked";
    const std::string off = "SmtpTlsVerify is off: the mail server's certificate is not checked";
    struct Case {
        const char* value;
        bool verify;
        std::vector<std::string> warnings;
    } cases[] = {
        {"1", true, {}},
        {"TRUE", true, {}},
        {" on ", true, {}},
        {"Yes", true, {}},
        {"0", false, {off}},
        {"NO", false, {off}},
        {"off", false, {off}},
        {"False", false, {off}},
        {"", true, {"SmtpTlsVerify: '" + bad}},
        {"2", true, {"SmtpTlsVerify: '2" + bad}},
        {"y", true, {"SmtpTlsVerify: 'y" + bad}},
        {"\ton", true, {"SmtpTlsVerify: '\ton" + bad}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // The counter gives each case its own file: tarvix1.conf, tarvix2.conf and so on.
        const std::string path = dir.File("tarvix" + std::to_string(++n) + ".conf");
        // The value is written in quotes, so its spaces and tab reach the reader. " on " is
        // accepted but "\ton" is not, and an empty or unknown value warns and falls back to
        // verifying.
        TestDir::Write(path, std::string("[General]\nSmtpTlsVerify=\"") + c.value + "\"\n");
        std::vector<std::string> warnings;
        const TlsPolicy p = ReadTlsPolicy(MachineSettings(QString::fromStdString(path)), &warnings);
        EXPECT_EQ(p.verify, c.verify);
        EXPECT_EQ(warnings, c.warnings);
    }
    // An unreadable CA file brings its own warning, which says TLS mail will fail, even though
    // verification stays on.
    TestDir::Write(dir.File("tarvix.conf"), "[General]\nSmtpTlsCaFile=/nonexistent/ca.pem\n");
    std::vector<std::string> warnings;
    ReadTlsPolicy(MachineSettings(QString::fromStdString(dir.File("tarvix.conf"))), &warnings);
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            "SmtpTlsCaFile: no certificate could be read from /nonexistent/ca.pem; "
                            "mail over TLS will fail"}));
}

// Each named script in the JSON gets its own port on the scripted server. "expect" is a pattern
// for the client's next line, "send" is the reply, and "hang" keeps the connection open without
// answering.
TEST(MailServerCheck, PlainOpenAuthAndPopLogin) {
    RealSmtpServer smtp(RealSmtpServer::Options().Auth("user:secret").Mechanisms("PLAIN,CRAM-MD5"));
    ScriptedServer scripted(
        R"({"greeting": [{"send": "220 ready"}, {"expect": "^QUIT$", "send": "221"}],
        "silent": [{"hang": true}], "refusing": [{"send": "554 go away"}],
        "pop": [{"send": "+OK"}, {"expect": "^USER ", "send": "+OK"},
                {"expect": "^PASS secret$", "send": "+OK in"}, {"expect": "^QUIT$", "send": "+OK"}],
        "badpop": [{"send": "+OK"}, {"expect": "^USER ", "send": "+OK"},
                   {"expect": "^PASS ", "send": "-ERR no"}]})");
    // No TLS settings, and a one-second step.
    const MailCheckOptions o{.tls = {}, .step = 1s};
    EXPECT_EQ(CheckSmtpOpen("127.0.0.1", scripted.port("greeting"), o), MailCheck::Ok);
    EXPECT_EQ(CheckSmtpOpen("127.0.0.1", scripted.port("silent"), o), MailCheck::ConnectFailed);
    // A 554 greeting counts as ConnectFailed, the same as a silent server. Only the "greeting"
    // script's 220 yields Ok.
    EXPECT_EQ(CheckSmtpOpen("127.0.0.1", scripted.port("refusing"), o), MailCheck::ConnectFailed);
    EXPECT_EQ(CheckSmtpOpenAuth("127.0.0.1", smtp.port(), "user", "secret", o), MailCheck::Ok);
    // The server answers, but the password is wrong, so the result is AuthFailed rather than
    // ConnectFailed.
    EXPECT_EQ(CheckSmtpOpenAuth("127.0.0.1", smtp.port(), "user", "wrong", o),
              MailCheck::AuthFailed);
    EXPECT_EQ(CheckSmtpOpenAuth("127.0.0.1", scripted.port("silent"), "user", "secret", o),
              MailCheck::ConnectFailed);
    EXPECT_EQ(CheckPopLogin("127.0.0.1", scripted.port("pop"), "user", "secret", o), MailCheck::Ok);
    // The POP server takes USER but answers -ERR to PASS, which is reported as AuthFailed.
    EXPECT_EQ(CheckPopLogin("127.0.0.1", scripted.port("badpop"), "user", "secret", o),
              MailCheck::AuthFailed);
    EXPECT_EQ(CheckPopLogin("127.0.0.1", scripted.port("silent"), "user", "secret", o),
              MailCheck::ConnectFailed);
    // The checks only open and log in, so the real server's Count stays at 0.
    EXPECT_EQ(smtp.Count(), 0);
}

TEST(MailServerCheck, TlsLogin) {
    TestCertificates certs;
    RealSmtpServer implicit(RealSmtpServer::Options()
                                .Mode("implicit")
                                .Certificates(&certs)
                                .Auth("user:secret")
                                .Mechanisms("LOGIN"));
    RealSmtpServer starttls(RealSmtpServer::Options()
                                .Mode("starttls")
                                .Certificates(&certs)
                                .Auth("user:secret")
                                .Mechanisms("PLAIN"));
    RealSmtpServer plain{RealSmtpServer::Options()};
    // Certificates are verified against the test CA, with a two-second step for the TLS
    // handshakes.
    const MailCheckOptions o{.tls = {.verify = true, .ca_file = certs.ca()}, .step = 2s};
    struct Case {
        const char* name;
        std::uint16_t port;
        bool implicit;
        const char* user;
        const char* password;
        MailCheck result;
    } cases[] = {
        {"implicit, right password", implicit.port(), true, "user", "secret", MailCheck::Ok},
        {"implicit, wrong password", implicit.port(), true, "user", "wrong", MailCheck::AuthFailed},
        {"implicit, no user", implicit.port(), true, "", "", MailCheck::Ok},
        {"STARTTLS, LOGIN not offered", starttls.port(), false, "user", "secret",
         MailCheck::AuthFailed},
        {"STARTTLS to a server without it", plain.port(), false, "user", "secret",
         MailCheck::ConnectFailed},
        {"implicit TLS to a plain server", plain.port(), true, "user", "secret",
         MailCheck::ConnectFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CheckTlsLogin("127.0.0.1", c.port, c.implicit, c.user, c.password, o), c.result);
    }
}

}  // namespace
}  // namespace platform
