// The usage report from the real TarvoService: its schedule comes due, the report reaches a real
// SMTP server on loopback, the time moves on and dir_now is written back at the stop.
#include <gtest/gtest.h>

#include "foundation/settings_tables.h"
#include "foundation/sjis.h"
#include "installation.h"
#include "mail_test_servers.h"

namespace {

// Converts UTF-8 test text to CP932, the encoding these tests write into table cells, so the alias
// and folder read back as the service expects.
std::string Sj(const std::string& utf8) { return sjis::FromUtf8(utf8); }

// The tree holds 3000 bytes under docs and 100 beside it, so the entry totals 3100 and the
// breakdown lists docs alone with its 3000.
TEST(ServiceReport, ADueReportIsMailedToTheAdministrator) {
    Installation inst;
    RealSmtpServer server{RealSmtpServer::Options()};
    const std::string data = inst.dir().File("data");
    std::filesystem::create_directories(data + "/taro/docs");
    TestDir::Write(data + "/taro/docs/a.txt", std::string(3000, 'x'));
    TestDir::Write(data + "/taro/b.txt", std::string(100, 'x'));

    tarvix::TMlb2 env = tarvix::DefaultSettingsTable(tarvix::SettingsTable::Environment);
    env.First();
    // A report_interval_time long past makes the report due as soon as the service starts; the
    // empty from_mail_addr is why the sender checked below is the built-in one.
    const std::pair<const char*, std::string> cells[] = {
        {"smtp_svr", "127.0.0.1"},
        {"smtp_port", std::to_string(server.port())},
        {"admin_mail_addr", "admin@example.org"},
        {"from_mail_addr", ""},
        {"check", "2"},
        {"report", "2"},
        {"report_every", "2"},
        {"report_interval", "1"},
        {"report_interval_time", "2001/01/01 06:00:00"},
    };
    for (const auto& [k, v] : cells) env.SetFieldByName(k, v);
    inst.Save("env.csv", env);
    tarvix::TMlb2 users = tarvix::DefaultSettingsTable(tarvix::SettingsTable::User);
    users.AppendRow();
    const std::vector<std::string> row = tarvix::DefaultRow(tarvix::SettingsTable::User);
    // Fields are numbered from 1, so cell i of the default row goes to field i + 1; every column
    // gets a value before the named cells below override a few.
    for (int i = 0; i < static_cast<int>(row.size()); ++i) users.SetField(i + 1, row[i]);
    users.SetFieldByName("user_name", "taro");
    users.SetFieldByName("user_alias", Sj("太郎"));
    users.SetFieldByName("dir_name", Sj(data + "/taro"));
    users.SetFieldByName("dir_max", "10");
    users.SetFieldByName("tani", "3");
    inst.Save("quota.csv", users);

    inst.StartForeground();
    // The service mails on its own schedule after starting, so the test polls the server; on
    // timeout the service log is printed to show why nothing came.
    ASSERT_TRUE(WaitUntil([&] { return server.Count() >= 1; })) << inst.Log();
    const auto m = server.Mail(1);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->mail_from, "tarvix@localhost");
    EXPECT_EQ(m->rcpt_tos, std::vector<std::string>{"admin@example.org"});
    EXPECT_EQ(m->subject, "ディスク管理レポート");
    // Detailed body: the entry line with dir_max 10 and total 3100, then the breakdown of the
    // entry and its one subfolder, each line ended by CR LF and the last entry followed by an
    // empty line.
    EXPECT_EQ(m->body,
              "Tarvix ディスク管理レポート\r\n\r\n"
              "ユーザ名\t割当領域\t\t割当容量\t使用容量\r\n"
              "太郎\t" +
                  data +
                  "/taro\t\t10\t\t3100　Byte\r\n"
                  "　使用状況の内訳\r\n"
                  "　" +
                  data +
                  "/taro\t\t\t3100　Byte\r\n"
                  "\t" +
                  data +
                  "/taro/docs\t\t\t3000　Byte\r\n"
                  "\r\n");
    // The kind-65 entry is logged after the send, so it is awaited apart from the server's count;
    // exactly one means the report ran once.
    ASSERT_TRUE(WaitUntil([&] { return inst.Count(Installation::Kind(65)) == 1; })) << inst.Log();
    EXPECT_NE(inst.Log().find("SMTPサーバの応答メッセージ\n250 2.0.0 Message accepted\n"),
              std::string::npos)
        << inst.Log();
    inst.StopForeground();
    // One report: the time moved on to the daily grid's next 06:00.
    EXPECT_EQ(server.Count(), 1);
    tarvix::TMlb2 saved = Installation::NewTable();
    ASSERT_TRUE(inst.Load("env.csv", saved) && saved.First());
    // The first ten characters are the date, which depends on the day the test runs; only the time
    // of day is fixed by the grid of report_interval_time.
    EXPECT_EQ(saved.GetFieldByName("report_interval_time").substr(10), " 06:00:00");
    ASSERT_TRUE(inst.Load("quota.csv", saved) && saved.First());
    // 3100 is 3000 + 100 counted in bytes, since tani 3 reports in bytes, as the body above shows.
    EXPECT_EQ(saved.GetFieldByName("dir_now"), "3100");
}

// A folder path of over 1,000 bytes puts a line of the notice and of the report over the
// 998-octet limit that the mail server keeps: both still arrive, and read as the service wrote
// them.
TEST(ServiceReport, ALongFolderPathReachesTheUserAndTheAdministrator) {
    Installation inst;
    RealSmtpServer server{RealSmtpServer::Options()};
    std::string folder = inst.dir().File("data");
    // Each pass adds a slash and 250 letters, 1004 bytes in all, so the folder exceeds 1000 bytes
    // whatever the length of the temporary root.
    for (char c : {'a', 'b', 'c', 'd'}) folder += "/" + std::string(250, c);
    std::filesystem::create_directories(folder);
    TestDir::Write(folder + "/big.txt", std::string(100, 'x'));
    ASSERT_GT(folder.size(), 1000u);

    tarvix::TMlb2 env = tarvix::DefaultSettingsTable(tarvix::SettingsTable::Environment);
    env.First();
    const std::pair<const char*, std::string> cells[] = {
        {"smtp_svr", "127.0.0.1"},
        {"smtp_port", std::to_string(server.port())},
        {"admin_mail_addr", "admin@example.org"},
        {"check", "0"},
        {"report", "1"},
        {"report_every", "2"},
        {"report_interval", "1"},
        {"report_interval_time", "2001/01/01 06:00:00"},
    };
    for (const auto& [k, v] : cells) env.SetFieldByName(k, v);
    inst.Save("env.csv", env);
    tarvix::TMlb2 users = tarvix::DefaultSettingsTable(tarvix::SettingsTable::User);
    users.AppendRow();
    const std::vector<std::string> row = tarvix::DefaultRow(tarvix::SettingsTable::User);
    for (int i = 0; i < static_cast<int>(row.size()); ++i) users.SetField(i + 1, row[i]);
    // 100 bytes at tani 3 are over dir_max 10, so besides the report the user is sent the
    // over-limit notice at mail_addr.
    const std::pair<const char*, std::string> user[] = {
        {"user_name", "taro"},       {"user_alias", Sj("太郎")}, {"dir_name", Sj(folder)},
        {"dir_max", "10"},           {"dir_keikoku", "5"},     {"tani", "3"},
        {"mail_addr", "taro@example.org"}, {"msg_no", "1"},    {"security_flg", "0"},
    };
    for (const auto& [k, v] : user) users.SetFieldByName(k, v);
    inst.Save("quota.csv", users);

    inst.StartForeground();
    // Both mails must be on the server before the stop; their order is not relied on, and the loop
    // below sorts them by subject.
    ASSERT_TRUE(WaitUntil([&] { return server.Count() >= 2; })) << inst.Log();
    inst.StopForeground();
    std::optional<ReceivedMail> notice, report;
    for (int n = 1; n <= server.Count(); ++n) {
        auto m = server.Mail(n);
        ASSERT_TRUE(m);
        (m->subject == "ディスク管理レポート" ? report : notice) = m;
    }
    ASSERT_TRUE(notice && report) << inst.Log();
    EXPECT_EQ(notice->rcpt_tos, std::vector<std::string>{"taro@example.org"});
    // Base64 keeps each encoded line short, so a body line over the 998-octet limit still passes
    // the server unchanged.
    EXPECT_EQ(notice->transfer_encoding, "base64");
    // The default over-limit text with the folder on a line of its own.
    EXPECT_NE(notice->body.find("　　　割り当て領域　　　" + folder + "\r\n"), std::string::npos)
        << notice->body;
    EXPECT_EQ(report->rcpt_tos, std::vector<std::string>{"admin@example.org"});
    EXPECT_EQ(report->transfer_encoding, "base64");
    EXPECT_EQ(report->body, "Tarvix ディスク管理レポート\r\n\r\n"
                            "ユーザ名\t割当領域\t\t割当容量\t使用容量\r\n"
                            "太郎\t" +
                                folder + "\t\t10\t\t100　Byte\r\n");
    // A refused send is logged under SmtpSend, so no such entry shows that both mails were
    // accepted.
    EXPECT_EQ(inst.Count("SmtpSend."), 0) << inst.Log();
}

}  // namespace
