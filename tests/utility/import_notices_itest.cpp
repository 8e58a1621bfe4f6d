// An import from cron against the real service and a real mail server: entries the import does
// not change get no notice again, in remote and in local mode; a changed entry is announced anew.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "foundation/settings_tables.h"
#include "foundation/sjis.h"
#include "installation.h"
#include "log_kinds.h"
#include "mail_test_servers.h"
#include "run_captured.h"

namespace {

TEST(ImportNotices, AnEntryTheImportLeavesAloneGetsNoNoticeAgain) {
    Installation inst;
    RealSmtpServer smtp(RealSmtpServer::Options{});
    const std::string bin = inst.dir().File("bin");
    std::filesystem::create_directories(bin);
    std::filesystem::copy_file(MARDLE, bin + "/Mardle");

    tarvix::TMlb2 env = tarvix::DefaultSettingsTable(tarvix::SettingsTable::Environment);
    env.First();
    const std::map<std::string, std::string> envCells = {
        {"check", "0"},      {"mail", "0"},       {"report", "0"},
        {"smtp_svr", "127.0.0.1"}, {"smtp_port", std::to_string(smtp.port())},
        {"pop_flg", "0"},    {"ssl_flg", "0"},    {"from_mail_addr", "quota@example.com"}};
    for (const auto& [k, v] : envCells) env.SetFieldByName(k, v);
    inst.Save("env.csv", env);
    tarvix::TMlb2 msg = tarvix::DefaultSettingsTable(tarvix::SettingsTable::Message);
    msg.GoToRow(2);  // set 1
    for (const auto& [k, v] : std::map<std::string, std::string>{
             {"keikoku_subject", "warning"}, {"keikoku_body", "W %UserName%"},
             {"over_subject", "over"}, {"over_body", "O %UserName%"}})
        msg.SetFieldByName(k, v);
    inst.Save("msg.csv", msg);

    // Sizes in bytes: "warned" is over its warning size, "over" over its maximum, "calm" under
    // both.
    struct User {
        const char* name;
        std::size_t size;
        const char* max;
        const char* warning;
    } users[] = {{"warned", 150, "1000", "100"}, {"over", 300, "200", "100"},
                 {"calm", 10, "1000", "100"}};
    tarvix::TMlb2 quota = tarvix::DefaultSettingsTable(tarvix::SettingsTable::User);
    quota.ClearRows();
    for (const auto& u : users) {
        const std::string folder = inst.dir().File(std::string("home-") + u.name);
        std::filesystem::create_directories(folder);
        TestDir::Write(folder + "/data", std::string(u.size, 'x'));
        quota.AppendRow();
        for (const auto& [k, v] : std::map<std::string, std::string>{
                 {"user_name", u.name}, {"dir_name", folder}, {"dir_max", u.max},
                 {"dir_keikoku", u.warning}, {"dir_now", "0"}, {"tani", "3"},
                 {"mail_addr", std::string(u.name) + "@example.com"}, {"security_flg", "0"},
                 {"keikoku_flg", "0"}, {"over_flg", "0"}, {"owner_flg", "0"}, {"msg_no", "1"}})
            quota.SetFieldByName(k, v);
    }
    inst.Save("quota.csv", quota);

    const std::string logFolder = inst.root() + "Log";
    auto checksOfCalm = [&] {
        int n = 0;
        for (const auto& e : LoggedEntries(logFolder))
            if (e.kind == 98 && e.detail.find("\tcalm\t") != std::string::npos) ++n;
        return n;
    };
    // Two more full passes after now: the first one's notices are sent by then.
    auto twoPasses = [&] {
        const int target = checksOfCalm() + 2;
        return WaitUntil([&] { return checksOfCalm() >= target; }, 30);
    };
    auto recipients = [&] {
        std::vector<std::string> to;
        for (int i = 1; i <= smtp.Count(); ++i) to.push_back(smtp.Mail(i)->subject + " " + smtp.Mail(i)->to);
        return to;
    };

    inst.StartForeground();
    ASSERT_TRUE(WaitUntil([&] { return smtp.Count() >= 2; }, 30)) << inst.Log();
    ASSERT_TRUE(twoPasses());
    const std::vector<std::string> first = {"warning warned@example.com", "over over@example.com"};
    ASSERT_EQ(recipients(), first);

    const std::string work = inst.dir().Path().string();
    Outcome o = RunCaptured(bin + "/Mardle", {"127.0.0.1", "-e", "users.csv"}, work, true);
    ASSERT_EQ(o.exit, 0) << o.out;
    // The administrator lowers the warning size of "calm", who is now over it.
    std::string file = TestDir::Read(inst.dir().File("users.csv"));
    const std::string calm = "\"calm\",\"\",\"" + inst.dir().File("home-calm") + "\",\"1000\",\"100\"";
    ASSERT_NE(file.find(calm), std::string::npos) << file;
    file.replace(file.find(calm), calm.size(), sjis::ReplaceAll(calm, "\"100\"", "\"5\""));
    TestDir::Write(inst.dir().File("users.csv"), file);

    o = RunCaptured(bin + "/Mardle", {"127.0.0.1", "-i", "users.csv"}, work, true);
    ASSERT_EQ(o.exit, 0) << o.out;
    ASSERT_TRUE(twoPasses());
    std::vector<std::string> expected = first;
    expected.push_back("warning calm@example.com");
    EXPECT_EQ(recipients(), expected);

    // The same file again, measured here: nothing changed, nothing is sent.
    o = RunCaptured(bin + "/Mardle", {"-i", "users.csv"}, work, true);
    ASSERT_EQ(o.exit, 0) << o.out;
    ASSERT_TRUE(twoPasses());
    EXPECT_EQ(recipients(), expected);
}

}  // namespace
