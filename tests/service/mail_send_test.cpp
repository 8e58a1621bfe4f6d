/*
 * Tests SmtpSend against two local servers: RealSmtpServer, which takes a whole mail and reports
 * what a reader sees (subject, body, envelope, charset, transfer encoding, raw bytes), and
 * ScriptedServer, which plays a JSON dialogue and records a transcript. Each MailSendTest makes a
 * Log folder under its TestDir and roots its ServiceLog there, so Log() can show that successes
 * log nothing and failures log their text. Notice prepares mail as the service's callers do, from
 * UTF-8 literals turned into Shift_JIS. The cases cover the plain, STARTTLS, implicit TLS, POP and
 * SMTP AUTH ways, timeouts, header injection, line limits and encoding edges.
 */
#include "service/mail_send.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/jconvert.h"
#include "foundation/sjis.h"
#include "mail_test_servers.h"
#include "test_dir.h"

namespace service {
namespace {

using namespace std::chrono_literals;

// Turns a UTF-8 literal into Shift_JIS, the encoding the service's texts are in.
std::string Sj(const char* utf8) { return sjis::FromUtf8(utf8); }

// A notice as the callers prepare it: subject through MimeEncodeHeader, body through
// ConvertCode to JIS.
OutgoingMail Notice(const std::string& to, const char* subjectUtf8, const char* bodyUtf8) {
    OutgoingMail m;
    m.from = "quota@example.org";
    m.to = to;
    m.subject = jconvert::MimeEncodeHeader(Sj(subjectUtf8));
    m.body = jconvert::ConvertCode(Sj(bodyUtf8), jconvert::jcJis);
    // This text appears in the failure log as "not sent: over-limit notice to <to>".
    m.about = "over-limit notice";
    return m;
}

class MailSendTest : public ::testing::Test {
  protected:
    // The Log folder is created under the test root before SetRootDir points the log at that root,
    // given with a trailing slash; mkdir's result is not checked.
    MailSendTest() : log_(nullptr) {
        ::mkdir(root_.File("Log").c_str(), 0700);
        log_.SetRootDir(root_.Path().string() + "/");
    }

    // Settings for plain SMTP to loopback with a 3-second step time; tests then switch on TLS, POP
    // or AUTH fields as needed.
    SmtpSettings Plain(std::uint16_t port) const {
        SmtpSettings s;
        s.smtp_server = "127.0.0.1";
        s.smtp_port = std::to_string(port);
        s.step_timeout = 3s;
        return s;
    }

    // Today's log file as UTF-8 text.
    std::string Log() const {
        // The file is chosen by the current local date through FilePath; tests compare the text
        // with "" to assert that nothing was logged.
        const std::time_t t = std::time(nullptr);
        std::tm tm{};
        localtime_r(&t, &tm);
        return TestDir::Read(log_.FilePath(tm));
    }

    TestDir root_;
    ServiceLog log_;
};

// The half-width kana in the subject come back full-width ("ｶﾞｲﾄﾞ" reads as "ガイド"), the body line
// starting with a dot arrives unchanged, a final CRLF is added, and the comma-separated To becomes
// two RCPT TO lines while the header keeps the cell as written.
TEST_F(MailSendTest, PlainWayDeliversTheJapaneseSubjectAndBody) {
    RealSmtpServer server{RealSmtpServer::Options()};
    const OutgoingMail mail =
        Notice("taro@example.org, hanako@example.org", "容量ポ表 warning ｶﾞｲﾄﾞ",
               "山田様\r\n.先頭がドットの行\r\n使用量は 120 MByte です。");
    const SmtpResult r = SmtpSend(Plain(server.port()), mail, log_);
    ASSERT_TRUE(r.sent) << sjis::ToUtf8(r.failure);
    // On the plain way the last reply keeps its "250" code.
    EXPECT_EQ(r.last_reply, "250 2.0.0 Message accepted");
    const auto m = server.Mail(1);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->subject, "容量ポ表 warning ガイド");
    EXPECT_EQ(m->body, "山田様\r\n.先頭がドットの行\r\n使用量は 120 MByte です。\r\n");
    EXPECT_EQ(m->mail_from, "quota@example.org");
    EXPECT_EQ(m->rcpt_tos, (std::vector<std::string>{"taro@example.org", "hanako@example.org"}));
    EXPECT_EQ(m->to, "taro@example.org, hanako@example.org");
    EXPECT_EQ(m->charset, "iso-2022-jp");
    EXPECT_EQ(m->transfer_encoding, "7bit");
    EXPECT_EQ(Log(), "");
}

TEST_F(MailSendTest, TlsWaysDeliverOverTlsWithTheCaOfTheConf) {
    TestCertificates certs;
    // "0" and "2" both take the STARTTLS way (see OnlyOneIsImplicit) and "1" takes implicit TLS;
    // each kind gets its own server with LOGIN and PLAIN on offer.
    for (const char* kind : {"0", "1", "2"}) {
        SCOPED_TRACE(kind);
        const bool implicit = std::string(kind) == "1";
        RealSmtpServer server(RealSmtpServer::Options()
                                  .Mode(implicit ? "implicit" : "starttls")
                                  .Certificates(&certs)
                                  .Auth("tls-user:tls-secret")
                                  .Mechanisms("LOGIN,PLAIN"));
        SmtpSettings s = Plain(server.port());
        s.use_ssl = true;
        s.ssl_kind = kind;
        s.ssl_user = "tls-user";
        s.ssl_password = "tls-secret";
        s.tls.ca_file = certs.ca();
        const SmtpResult r =
            SmtpSend(s, Notice("taro@example.org", "容量ポ表 warning ｶﾞｲﾄﾞ", ".x\r\n表"), log_);
        ASSERT_TRUE(r.sent) << sjis::ToUtf8(r.failure);
        // The text of the last reply, without its code.
        EXPECT_EQ(r.last_reply, "2.0.0 Message accepted");
        const auto m = server.Mail(1);
        ASSERT_TRUE(m);
        EXPECT_TRUE(m->tls);
        EXPECT_EQ(m->login, "tls-user");
        EXPECT_EQ(m->subject, "容量ポ表 warning ガイド");
        EXPECT_EQ(m->body, ".x\r\n表\r\n");
        // Over TLS the body goes Base64, where the plain way sends 7bit.
        EXPECT_EQ(m->transfer_encoding, "base64");
        EXPECT_EQ(m->charset, "iso-2022-jp");
    }
    EXPECT_EQ(Log(), "");
}

// Only the exact text "1" chooses TLS from the connect.
TEST(SslKindCell, OnlyOneIsImplicit) {
    EXPECT_EQ(ReadSslKind("1"), SslKind::Implicit);
    // Blanks, a leading zero, a sign or any other text fall back to StartTls.
    for (const char* cell : {"0", "2", "", " 1", "1 ", "01", "+1", "x"}) {
        SCOPED_TRACE(std::string("'") + cell + "'");
        EXPECT_EQ(ReadSslKind(cell), SslKind::StartTls);
    }
}

// No ca_file is set, so the test CA is unknown and the handshake fails before any mail reaches the
// server on both the STARTTLS and implicit ways.
TEST_F(MailSendTest, TlsCertificateOfAnUnknownCaIsRefused) {
    TestCertificates certs;
    for (const char* kind : {"0", "1"}) {
        SCOPED_TRACE(kind);
        RealSmtpServer server(RealSmtpServer::Options()
                                  .Mode(std::string(kind) == "1" ? "implicit" : "starttls")
                                  .Certificates(&certs));
        SmtpSettings s = Plain(server.port());
        s.use_ssl = true;
        s.ssl_kind = kind;
        const SmtpResult r = SmtpSend(s, Notice("taro@example.org", "s", "b"), log_);
        EXPECT_FALSE(r.sent);
        EXPECT_NE(r.failure.find("TLS handshake failed"), std::string::npos) << r.failure;
        EXPECT_EQ(server.Count(), 0);
        // With checking turned off in the conf the same server is used.
        s.tls.verify = false;
        EXPECT_TRUE(SmtpSend(s, Notice("taro@example.org", "s", "b"), log_).sent);
    }
}

// No pop_server is set; the dialogue cases show this way then logs in with SMTP AUTH alone, and
// each mechanism is offered by itself so the client must pick the one on offer.
TEST_F(MailSendTest, PopWayAuthenticatesWithEachMethodTheServerOffers) {
    for (const char* method : {"PLAIN", "LOGIN", "CRAM-MD5"}) {
        SCOPED_TRACE(method);
        RealSmtpServer server(
            RealSmtpServer::Options().Auth("pop-user:pop-secret").Mechanisms(method));
        SmtpSettings s = Plain(server.port());
        s.pop_before_smtp = true;
        s.smtp_auth = true;
        s.smtp_user = "pop-user";
        s.smtp_password = "pop-secret";
        const SmtpResult r = SmtpSend(s, Notice("taro@example.org", "s", "b"), log_);
        ASSERT_TRUE(r.sent) << sjis::ToUtf8(r.failure);
        const auto m = server.Mail(1);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->login, "pop-user");
    }
}

// A wrong password fails at opening the server, a refused recipient fails naming the whole To
// cell; both return a fixed Shift_JIS text and log it with the server's reply and the mail's about
// text.
TEST_F(MailSendTest, FailuresAreLoggedWithTheirFixedTextAndNoPassword) {
    RealSmtpServer server(
        RealSmtpServer::Options().Auth("pop-user:pop-secret").Refuse("nobody@example.org"));
    struct Case {
        const char* name;
        std::string password;
        std::string to;
        std::string failure;
        std::string reply;  // the server's answer, logged on the line after the failure
    } cases[] = {
        {"wrong password", "not-the-secret", "taro@example.org",
         Sj("SMTPサーバのオープンに失敗しました。"), "535 5.7.8 Authentication credentials invalid"},
        {"refused recipient", "pop-secret", "taro@example.org; nobody@example.org",
         Sj("宛先 taro@example.org; nobody@example.org へのメール送信に失敗しました。"),
         "550 5.1.1 Recipient refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SmtpSettings s = Plain(server.port());
        s.pop_before_smtp = true;
        s.smtp_auth = true;
        s.smtp_user = "pop-user";
        s.smtp_password = c.password;
        const SmtpResult r = SmtpSend(s, Notice(c.to, "s", "b"), log_);
        EXPECT_FALSE(r.sent);
        EXPECT_EQ(r.failure, c.failure);
        // The failure is Shift_JIS while Log() is UTF-8, so it is converted before searching.
        EXPECT_NE(Log().find("SmtpSend.\n" + sjis::ToUtf8(c.failure) + "\n"), std::string::npos)
            << Log();
        EXPECT_NE(Log().find(c.reply), std::string::npos) << Log();
        // Which mail and to whom, also when the failure's text names no recipient.
        EXPECT_NE(Log().find(c.reply + "\nnot sent: over-limit notice to " + c.to + "\n"),
                  std::string::npos)
            << Log();
    }
    EXPECT_EQ(server.Count(), 0);
    // "secret" is part of both passwords used, so this proves neither reached the log.
    EXPECT_EQ(Log().find("secret"), std::string::npos);
}

// The ServiceState overload takes its server from env_copies.row and returns only a bool;
// last_smtp_reply is replaced, code included, only when the send succeeds.
TEST_F(MailSendTest, LastSmtpReplyChangesOnlyWithASuccessfulSend) {
    RealSmtpServer server(RealSmtpServer::Options().Refuse("nobody@example.org"));
    ServiceState state;
    state.env_copies.row.smtp_svr = "127.0.0.1";
    state.env_copies.row.smtp_port = std::to_string(server.port());
    state.last_smtp_reply = "250 earlier";
    EXPECT_FALSE(SmtpSend(state, log_, Notice("nobody@example.org", "s", "b")));
    EXPECT_EQ(state.last_smtp_reply, "250 earlier");
    EXPECT_TRUE(SmtpSend(state, log_, Notice("taro@example.org", "s", "b")));
    EXPECT_EQ(state.last_smtp_reply, "250 2.0.0 Message accepted");
}

// The SMTP dialogue of a server that takes one mail after `hello` (HELO or EHLO lines).
std::string SmtpScript(const std::string& hello) {
    return R"({"send": "220 scripted ESMTP"},)" + hello +
           R"(,
        {"expect": "^MAIL FROM:", "send": "250 sender ok"},
        {"expect": "^RCPT TO:", "send": "250 rcpt ok"},
        {"expect": "^RCPT TO:", "send": "250 rcpt ok"},
        {"expect": "^DATA$", "send": "354 go ahead"},
        {"data": true, "send": "250 queued as 42"},
        {"expect": "^QUIT$", "send": "221 bye"})";
}

const std::string kHelo = R"({"expect": "^HELO ", "send": "250 scripted"})";
// EHLO answer offering three AUTH mechanisms, so the client's choice and fallback show in the
// transcript.
const std::string kEhloAuth =
    R"({"expect": "^EHLO ", "send": ["250-scripted", "250-AUTH PLAIN LOGIN CRAM-MD5", "250 8BITMIME"]})";
// A "pop" member with a POP3 login that succeeds, to be appended after the "smtp" array.
const std::string kPop = R"("pop": [{"send": "+OK pop ready"},
        {"expect": "^USER ", "send": "+OK"}, {"expect": "^PASS ", "send": "+OK logged in"},
        {"expect": "^QUIT$", "send": "+OK bye"}])";

// The lines a listener received, "name < line" without the name; EHLO and HELO lose their
// host name.
std::vector<std::string> Received(const std::vector<std::string>& transcript) {
    std::vector<std::string> out;
    for (const auto& l : transcript) {
        const std::size_t at = l.find(" < ");
        if (at == std::string::npos) continue;
        std::string line = l.substr(0, at) + " " + l.substr(at + 3);
        for (const char* verb : {" HELO ", " EHLO "}) {
            const std::size_t v = line.find(verb);
            if (v != std::string::npos) line = line.substr(0, v + 5);
        }
        out.push_back(line);
    }
    return out;
}

TEST_F(MailSendTest, DialoguesOfThePlainAndPopWays) {
    const std::string user64 = jconvert::MimeBase64Encode("pop-user");
    const std::string pass64 = jconvert::MimeBase64Encode("pop-secret");
    const std::vector<std::string> mail = {"smtp MAIL FROM:<quota@example.org>",
                                           "smtp RCPT TO:<taro@example.org>",
                                           "smtp RCPT TO:<admin@example.org>", "smtp DATA"};
    // Concatenates a, b and c, taking a and c by value so the literals can be passed straight in.
    auto with = [](std::vector<std::string> a, const std::vector<std::string>& b,
                   std::vector<std::string> c = {}) {
        a.insert(a.end(), b.begin(), b.end());
        a.insert(a.end(), c.begin(), c.end());
        return a;
    };
    struct Case {
        const char* name;
        std::string script;
        // pop_flg and ssl_flg set pop_before_smtp and use_ssl; pop_server says whether the POP
        // address is given at all.
        bool pop_flg, ssl_flg, pop_server, smtp_auth;
        bool sent;
        std::vector<std::string> received;
    } cases[] = {
        {"plain way: HELO, no authentication", "{\"smtp\": [" + SmtpScript(kHelo) + "]}", false,
         false, false, false, true, with({"smtp HELO"}, mail, {"smtp QUIT"})},
        {"POP before SMTP: the POP3 session outlasts the SMTP one",
         "{\"smtp\": [" + SmtpScript(kHelo) + "], " + kPop + "}", true, false, true, false, true,
         with({"pop USER pop-user", "pop PASS pop-secret", "smtp HELO"}, mail,
              {"smtp QUIT", "pop QUIT"})},
        {"POP way over TLS settings still goes the POP way",
         "{\"smtp\": [" + SmtpScript(kHelo) + "], " + kPop + "}", true, true, true, false, true,
         with({"pop USER pop-user", "pop PASS pop-secret", "smtp HELO"}, mail,
              {"smtp QUIT", "pop QUIT"})},
        {"SMTP AUTH: CRAM-MD5 answered 504 falls back to LOGIN",
         "{\"smtp\": [" + SmtpScript(kEhloAuth + R"(,
                {"expect": "^AUTH CRAM-MD5$", "send": "504 not here"},
                {"expect": "^AUTH LOGIN$", "send": "334 VXNlcm5hbWU6"},
                {"expect": ".", "send": "334 UGFzc3dvcmQ6"},
                {"expect": ".", "send": "235 welcome"})") +
             "], " + kPop + "}",
         true, false, false, true, true,
         with({"smtp EHLO", "smtp AUTH CRAM-MD5", "smtp AUTH LOGIN", "smtp " + user64,
               "smtp " + pass64},
              mail, {"smtp QUIT"})},
        {"SMTP AUTH refused (535) does not try another method",
         "{\"smtp\": [" + SmtpScript(kEhloAuth + R"(,
                {"expect": "^AUTH CRAM-MD5$", "send": "535 no"})") +
             "]}",
         true,
         false,
         false,
         true,
         false,
         {"smtp EHLO", "smtp AUTH CRAM-MD5"}},
        {"POP3 login refused: no SMTP connection",
         R"({"smtp": [{"send": "220 x"}], "pop": [{"send": "+OK"},
             {"expect": "^USER ", "send": "+OK"}, {"expect": "^PASS ", "send": "-ERR no"}]})",
         true,
         false,
         true,
         false,
         false,
         {"pop USER pop-user", "pop PASS pop-secret"}},
    };
    // Each case: POP before SMTP logs in and quits POP only after SMTP QUIT, the POP way ignores
    // TLS settings, CRAM-MD5 answered 504 falls back to LOGIN, 535 stops at once, and a refused
    // POP login opens no SMTP session.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(c.script);
        SmtpSettings s = Plain(server.port("smtp"));
        s.use_ssl = c.ssl_flg;
        s.ssl_kind = "0";
        s.pop_before_smtp = c.pop_flg;
        if (c.pop_server) {
            s.pop_server = "127.0.0.1";
            s.pop_port = std::to_string(server.port("pop"));
        }
        s.pop_user = "pop-user";
        s.pop_password = "pop-secret";
        s.smtp_auth = c.smtp_auth;
        s.smtp_user = "pop-user";
        s.smtp_password = "pop-secret";
        OutgoingMail m = Notice("taro@example.org", "s", "b");
        m.cc = "admin@example.org";
        const SmtpResult r = SmtpSend(s, m, log_);
        EXPECT_EQ(r.sent, c.sent) << sjis::ToUtf8(r.failure);
        if (c.sent) {
            EXPECT_EQ(r.last_reply, "250 queued as 42");
        }
        // The last expected line is turned back into the transcript form, e.g. "pop QUIT" into
        // "pop < QUIT", and the transcript is awaited until it appears so every server has
        // finished.
        const std::string last = c.received.back();
        const auto transcript = server.TranscriptUntil(last.substr(0, last.find(' ')) + " < " +
                                                       last.substr(last.find(' ') + 1));
        EXPECT_EQ(Received(transcript), c.received);
    }
}

// With a 1-second step time every case must fail within 4 seconds and before any AUTH or MAIL line
// appears in the transcript.
TEST_F(MailSendTest, SilentServersAndMissingStartTlsFailWithinTheStepTime) {
    const std::string starttlsMissing = R"({"smtp": [{"send": "220 hi"},
        {"expect": "^EHLO ", "send": ["250-scripted", "250-AUTH LOGIN PLAIN", "250 8BITMIME"]}]})";
    struct Case {
        const char* name;
        std::string script;
        bool ssl_flg;
        const char* ssl_kind;
        bool pop_server;
        // The plain ways fail with fixed Shift_JIS texts; the TLS ways give English texts, and
        // without STARTTLS on offer nothing is sent unencrypted.
        std::string failure;  // expected text, or a part of it
    } cases[] = {
        {"greeting never comes", R"({"smtp": [{"hang": true}]})", false, "", false,
         Sj("SMTPサーバのオープンに失敗しました。")},
        {"POP3 greeting never comes", R"({"smtp": [{"hang": true}], "pop": [{"hang": true}]})",
         false, "", true, Sj("Popサーバのオープンに失敗しました。")},
        {"TLS way, greeting never comes", R"({"smtp": [{"hang": true}]})", true, "0", false,
         "no answer within 1 s"},
        {"implicit TLS, handshake never answered", R"({"smtp": [{"hang": true}]})", true, "1",
         false, "TLS handshake failed"},
        {"STARTTLS not offered", starttlsMissing, true, "0", false,
         "the server does not offer STARTTLS; nothing is sent without encryption"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(c.script);
        SmtpSettings s = Plain(server.port("smtp"));
        s.step_timeout = 1s;
        s.use_ssl = c.ssl_flg;
        s.ssl_kind = c.ssl_kind;
        s.ssl_user = "tls-user";
        s.ssl_password = "tls-secret";
        if (c.pop_server) {
            s.pop_before_smtp = true;
            s.pop_server = "127.0.0.1";
            s.pop_port = std::to_string(server.port("pop"));
        }
        const auto start = std::chrono::steady_clock::now();
        const SmtpResult r = SmtpSend(s, Notice("taro@example.org", "s", "b"), log_);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
        EXPECT_FALSE(r.sent);
        EXPECT_NE(r.failure.find(c.failure), std::string::npos) << r.failure;
        for (const auto& l : server.Transcript()) {
            EXPECT_EQ(l.find("AUTH"), std::string::npos) << l;
            EXPECT_EQ(l.find("MAIL"), std::string::npos) << l;
        }
    }
}

// A CR or LF in the subject, To, Cc or From is refused with a "control character" failure before
// connecting, so after all four cases the server has received nothing.
TEST_F(MailSendTest, HeaderTextsWithControlCharactersAreNotSent) {
    ScriptedServer server("{\"smtp\": [" + SmtpScript(kHelo) + "]}");
    struct Case {
        const char* name;
        OutgoingMail mail;
    } cases[] = {
        {"subject", Notice("taro@example.org", "s\r\nBcc: victim@example.org", "b")},
        {"recipient", Notice("taro@example.org>\r\nRCPT TO:<victim@example.org", "s", "b")},
        {"copy",
         [] {
             auto m = Notice("taro@example.org", "s", "b");
             m.cc = "admin@example.org\nX: y";
             return m;
         }()},
        {"sender",
         [] {
             auto m = Notice("taro@example.org", "s", "b");
             m.from = "quota@example.org\r\nRSET";
             return m;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SmtpResult r = SmtpSend(Plain(server.port("smtp")), c.mail, log_);
        EXPECT_FALSE(r.sent);
        EXPECT_NE(r.failure.find("control character"), std::string::npos) << r.failure;
    }
    EXPECT_TRUE(server.Transcript().empty());
}

// To, subject and body are left raw Shift_JIS, yet each arrives readable with every raw byte below
// 0x80 over both ways; ssl_kind "1" only matters when use_ssl is set.
TEST_F(MailSendTest, ShiftJisLeftInHeadersOrBodyIsSentAsIso2022Jp) {
    TestCertificates certs;
    RealSmtpServer plain{RealSmtpServer::Options()};
    RealSmtpServer tls(RealSmtpServer::Options().Mode("implicit").Certificates(&certs));
    for (bool overTls : {false, true}) {
        SCOPED_TRACE(overTls);
        OutgoingMail m;
        m.from = "quota@example.org";
        m.to = Sj("山田 <taro@example.org>");
        m.subject = Sj("容量 of ｶﾞｲﾄﾞ");  // not encoded
        m.body = Sj("ｱｲｳ\r\nｴｵ");         // not converted
        SmtpSettings s = Plain(overTls ? tls.port() : plain.port());
        s.use_ssl = overTls;
        s.ssl_kind = "1";
        s.tls.ca_file = certs.ca();
        const SmtpResult r = SmtpSend(s, m, log_);
        ASSERT_TRUE(r.sent) << sjis::ToUtf8(r.failure);
        const auto got = (overTls ? tls : plain).Mail(1);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->to, "山田 <taro@example.org>");
        EXPECT_EQ(got->subject, "容量 of ガイド");
        EXPECT_EQ(got->body, "アイウ\r\nエオ\r\n");
        for (unsigned char c : got->raw) ASSERT_LT(c, 0x80);
    }
}

// The worker is a plain thread without an event loop of its own.
TEST_F(MailSendTest, SendsFromAThreadWithoutAnEventLoop) {
    TestCertificates certs;
    RealSmtpServer plain{RealSmtpServer::Options()};
    RealSmtpServer tls(RealSmtpServer::Options().Mode("starttls").Certificates(&certs));
    SmtpResult results[2];
    std::thread worker([&] {
        results[0] = SmtpSend(Plain(plain.port()), Notice("taro@example.org", "s", "b"), log_);
        SmtpSettings s = Plain(tls.port());
        s.use_ssl = true;
        s.ssl_kind = "0";
        s.tls.ca_file = certs.ca();
        results[1] = SmtpSend(s, Notice("taro@example.org", "s", "b"), log_);
    });
    worker.join();
    for (const auto& r : results) EXPECT_TRUE(r.sent) << sjis::ToUtf8(r.failure);
    EXPECT_TRUE(plain.Mail(1));
    EXPECT_TRUE(tls.Mail(1));
}

// The envelope sender is the bare address of the first entry of the From cell, while the From
// header keeps the whole cell.
TEST_F(MailSendTest, SeveralSendersUseTheFirstForTheEnvelopeAndKeepTheHeader) {
    RealSmtpServer server{RealSmtpServer::Options()};
    OutgoingMail m = Notice("taro@example.org", "s", "b");
    m.from = "Admin <admin@example.org>, second@example.org";
    ASSERT_TRUE(SmtpSend(Plain(server.port()), m, log_).sent);
    const auto got = server.Mail(1);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->mail_from, "admin@example.org");
    EXPECT_NE(got->raw.find("From: Admin <admin@example.org>, second@example.org\r\n"),
              std::string::npos);
}

// A cell of many addresses and a subject of two Japanese runs with a blank between them, as
// Python's email package reads them off aiosmtpd, over the plain and the TLS way.
TEST_F(MailSendTest, LongAddressListsAndBlanksBetweenJapaneseRunsArrive) {
    TestCertificates certs;
    RealSmtpServer plain{RealSmtpServer::Options()};
    RealSmtpServer tls(RealSmtpServer::Options().Mode("implicit").Certificates(&certs));
    std::vector<std::string> addresses;
    std::string to, cc, toShown, ccShown;
    // The first 50 addresses go to To and the rest to Cc; separators alternate, odd i adding "; "
    // and even i adding "," (i=2 ",", i=3 "; "), while the shown forms are what the reader
    // reports, joined with ", ".
    for (int i = 1; i <= 70; ++i) {
        const std::string a = "user" + std::to_string(i) + "@department.example.org";
        addresses.push_back(a);
        std::string& list = i <= 50 ? to : cc;
        std::string& shown = i <= 50 ? toShown : ccShown;
        list += (list.empty() ? "" : i % 2 ? "; " : ",") + a;
        shown += (shown.empty() ? "" : ", ") + a;
    }
    // All 70 addresses must come through as RCPT TO in order, the blank between the Japanese runs
    // must survive, and no raw line may exceed 998 octets.
    for (bool overTls : {false, true}) {
        SCOPED_TRACE(overTls);
        OutgoingMail m = Notice(to, "容量警告 ポ表ｶﾅ", "本文");
        m.cc = cc;
        SmtpSettings s = Plain(overTls ? tls.port() : plain.port());
        s.use_ssl = overTls;
        s.ssl_kind = "1";
        s.tls.ca_file = certs.ca();
        const SmtpResult r = SmtpSend(s, m, log_);
        ASSERT_TRUE(r.sent) << sjis::ToUtf8(r.failure) << Log();
        const auto got = (overTls ? tls : plain).Mail(1);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->rcpt_tos, addresses);
        EXPECT_EQ(got->to, toShown);
        EXPECT_EQ(got->cc, ccShown);
        EXPECT_EQ(got->subject, "容量警告 ポ表カナ");
        std::size_t start = 0;
        for (std::size_t end; (end = got->raw.find("\r\n", start)) != std::string::npos;
             start = end + 2)
            EXPECT_LE(end - start, 998u) << got->raw.substr(start, end - start);
    }
}

// A server that keeps to the 998-octet line limit refuses a mail with a longer line (a folder
// path of 1,000 bytes in a notice): such a body goes folded in Base64 and arrives as written;
// every other body stays as it was.
TEST_F(MailSendTest, LinesOverTheLimitArriveFoldedAndDecodeToTheText) {
    TestCertificates certs;
    RealSmtpServer plain{RealSmtpServer::Options()};
    RealSmtpServer tls(RealSmtpServer::Options().Mode("implicit").Certificates(&certs));
    std::string japanese;
    for (int i = 0; i < 300; ++i) japanese += "山田";
    const struct Case {
        const char* what;
        std::string line;      // UTF-8
        const char* encoding;  // of the plain way
        std::string subject = "容量超過";
    } cases[] = {
        {"998 octets", std::string(998, 'a'), "7bit"},
        {"999 octets", std::string(999, 'a'), "base64"},
        {"998 octets after a dot", "." + std::string(997, 'a'), "base64"},
        {"a path of 1,000 bytes", "/srv/share/" + std::string(990, 'p'), "base64"},
        {"Japanese text over the limit", japanese, "base64"},
        {"a subject over the limit", "short", "7bit", japanese + " over " + japanese},
    };
    for (const Case& c : cases) {
        for (bool overTls : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (overTls ? " over TLS" : ""));
            RealSmtpServer& server = overTls ? tls : plain;
            // Each server is reused across cases, so the new mail is the one after the count taken
            // before sending.
            const int before = server.Count();
            const std::string text = "フォルダ\r\n" + c.line + "\r\n終わり";
            const OutgoingMail mail =
                Notice("taro@example.org", c.subject.c_str(), text.c_str());
            SmtpSettings s = Plain(server.port());
            s.use_ssl = overTls;
            s.ssl_kind = "1";
            s.tls.ca_file = certs.ca();
            const SmtpResult r = SmtpSend(s, mail, log_);
            ASSERT_TRUE(r.sent) << sjis::ToUtf8(r.failure) << Log();
            const auto got = server.Mail(before + 1);
            ASSERT_TRUE(got);
            EXPECT_EQ(got->body, text + "\r\n");
            EXPECT_EQ(got->subject, c.subject);
            EXPECT_EQ(got->transfer_encoding, overTls ? "base64" : c.encoding);
        }
    }
    EXPECT_EQ(Log(), "");
}

// Subjects and bodies at the edges of the encoding, as the service hands them over (Shift_JIS
// through MimeEncodeHeader and ConvertCode): every encoded word within RFC 2047's 75 characters
// and its line within 76, a mail declared 7bit without an 8-bit byte, and each text as written.
TEST_F(MailSendTest, EdgesOfTheEncodingArriveSevenBitAndAsWritten) {
    RealSmtpServer plain{RealSmtpServer::Options()};
    // Repeats s n times; the cases use it for subjects long enough to need several encoded words
    // or many switches between ASCII and kanji.
    auto times = [](const std::string& s, int n) {
        std::string r;
        for (int i = 0; i < n; ++i) r += s;
        return r;
    };
    const struct Case {
        const char* what;
        std::string subject, body;  // Shift_JIS
        std::string subject_read, body_read;  // UTF-8, as the reader shows them
    } cases[] = {
        {"60 kanji", Sj(times("容量", 30).c_str()), Sj("本文"), times("容量", 30), "本文\r\n"},
        {"400 kanji", Sj(times("容量", 200).c_str()), Sj("本文"), times("容量", 200), "本文\r\n"},
        {"ASCII and kanji by turns", Sj(times("a漢", 120).c_str()), Sj("本文"), times("a漢", 120),
         "本文\r\n"},
        {"half-width kana with marks", Sj(times("ｶﾞﾊﾟｱ", 30).c_str()), Sj("本文"),
         times("ガパア", 30), "本文\r\n"},
        {"a line ending in a lead byte", Sj("容量"), "abc\x82\r\ndef", "容量",
         "abc〓\r\ndef\r\n"},
        {"a lead byte before a bare line feed", Sj("容量"), Sj("漢") + "\x82\nx", "容量",
         "漢〓\r\nx\r\n"},
        {"a body of a lead byte alone", Sj("容量"), "\x82", "容量", ""},
        {"a kana line ending in a lead byte", Sj("容量"), Sj("ｱ") + "\xe0\r\nx", "容量",
         "ア〓\r\nx\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int before = plain.Count();
        OutgoingMail m = Notice("taro@example.org", "", "");
        m.subject = jconvert::MimeEncodeHeader(c.subject);
        m.body = jconvert::ConvertCode(c.body, jconvert::jcJis);
        const SmtpResult r = SmtpSend(Plain(plain.port()), m, log_);
        ASSERT_TRUE(r.sent) << sjis::ToUtf8(r.failure) << Log();
        const auto got = plain.Mail(before + 1);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->subject, c.subject_read);
        EXPECT_EQ(got->body, c.body_read);
        EXPECT_EQ(got->transfer_encoding, "7bit");
        for (unsigned char b : got->raw) ASSERT_LT(b, 0x80) << got->raw;
        // The Subject header and its folded lines.
        const std::size_t at = got->raw.find("\r\nSubject:") + 2;
        std::size_t end = at;
        do end = got->raw.find("\r\n", end + 2);
        while (got->raw.compare(end + 2, 1, " ") == 0);
        const std::string header = got->raw.substr(at, end - at);
        // The last line has no CRLF, so its end is the header's size.
        for (std::size_t from = 0, eol; from < header.size(); from = eol + 2) {
            eol = std::min(header.find("\r\n", from), header.size());
            EXPECT_LE(eol - from, 76u) << header;
        }
        // Static, so the pattern is compiled once for all cases.
        static const std::regex word(R"(=\?ISO-2022-JP\?B\?[^?]*\?=)");
        for (auto w = std::sregex_iterator(header.begin(), header.end(), word);
             w != std::sregex_iterator(); ++w)
            EXPECT_LE(w->length(), 75) << w->str();
    }
    EXPECT_EQ(Log(), "");
}

}  // namespace
}  // namespace service
