#include "service/mail_send.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <string>
#include <vector>

#include "foundation/jconvert.h"
#include "foundation/sjis.h"
#include "mail_test_servers.h"
#include "test_dir.h"

namespace service {
namespace {

using namespace std::chrono_literals;

std::string Sj(const char* utf8) { return sjis::FromUtf8(utf8); }

// A notice as the callers prepare it: subject through MimeEncodeHeader, body through
// ConvertCode to JIS.
OutgoingMail Notice(const std::string& to, const char* subjectUtf8, const char* bodyUtf8) {
    OutgoingMail m;
    m.from = "quota@example.org";
    m.to = to;
    m.subject = jconvert::MimeEncodeHeader(Sj(subjectUtf8));
    m.body = jconvert::ConvertCode(Sj(bodyUtf8), jconvert::jcJis);
    return m;
}

class MailSendTest : public ::testing::Test {
  protected:
    MailSendTest() : log_(nullptr) {
        ::mkdir(root_.File("Log").c_str(), 0700);
        log_.SetRootDir(root_.Path().string() + "/");
    }

    SmtpSettings Plain(std::uint16_t port) const {
        SmtpSettings s;
        s.smtp_server = "127.0.0.1";
        s.smtp_port = std::to_string(port);
        s.ssl_host = "127.0.0.1";
        s.ssl_port = port;
        s.step_timeout = 3s;
        return s;
    }

    // Today's log file as UTF-8 text.
    std::string Log() const {
        const std::time_t t = std::time(nullptr);
        std::tm tm{};
        localtime_r(&t, &tm);
        return TestDir::Read(log_.FilePath(tm));
    }

    TestDir root_;
    ServiceLog log_;
};

TEST_F(MailSendTest, PlainWayDeliversTheJapaneseSubjectAndBody) {
    RealSmtpServer server({});
    const OutgoingMail mail =
        Notice("taro@example.org, hanako@example.org", "容量ポ表 warning ｶﾞｲﾄﾞ",
               "山田様\r\n.先頭がドットの行\r\n使用量は 120 MByte です。");
    const SmtpResult r = SmtpSend(Plain(server.port()), mail, log_);
    ASSERT_TRUE(r.sent) << sjis::ToUtf8(r.failure);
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

}  // namespace
}  // namespace service
