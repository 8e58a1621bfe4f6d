// A client writes back tables it read before the service acted, as the console does on every
// save: against the real service and a real mail server, no notice and no scheduled round goes
// again because of it, while what the administrator changed takes effect.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "foundation/settings_tables.h"
#include "installation.h"
#include "log_kinds.h"
#include "mail_test_servers.h"
#include "platform/protocol_client.h"
#include "run_captured.h"

namespace {

using Cells = std::map<std::string, std::string>;

class StaleCopy : public ::testing::Test {
  protected:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "stale_copy_itest";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);

        env_ = tarvix::DefaultSettingsTable(tarvix::SettingsTable::Environment);
        env_.First();
        SetCells(env_, {{"check", "0"},
                        {"mail", "0"},
                        {"report", "0"},
                        {"smtp_svr", "127.0.0.1"},
                        {"smtp_port", std::to_string(smtp_.port())},
                        {"pop_flg", "0"},
                        {"ssl_flg", "0"},
                        {"from_mail_addr", "quota@example.com"}});
        tarvix::TMlb2 msg = tarvix::DefaultSettingsTable(tarvix::SettingsTable::Message);
        msg.GoToRow(2);  // set 1
        SetCells(msg, {{"keikoku_subject", "warning"}, {"keikoku_body", "W %UserName%"},
                       {"over_subject", "over"}, {"over_body", "O %UserName%"}});
        inst_.Save("msg.csv", msg);
        users_ = tarvix::DefaultSettingsTable(tarvix::SettingsTable::User);
        users_.ClearRows();
    }

    static void SetCells(tarvix::TMlb2& t, const Cells& cells) {
        for (const auto& [k, v] : cells) t.SetFieldByName(k, v);
    }

    // An entry of `size` bytes (the unit is bytes), its notices as given.
    void AddUser(const std::string& name, std::size_t size, const char* max, const char* warning,
                 const char* flags = "00") {
        const std::string folder = inst_.dir().File("home-" + name);
        std::filesystem::create_directories(folder);
        TestDir::Write(folder + "/data", std::string(size, 'x'));
        users_.AppendRow();
        SetCells(users_, {{"user_name", name}, {"dir_name", folder}, {"dir_max", max},
                          {"dir_keikoku", warning}, {"dir_now", "0"}, {"tani", "3"},
                          {"mail_addr", name + "@example.com"}, {"security_flg", "0"},
                          {"keikoku_flg", std::string(1, flags[0])},
                          {"over_flg", std::string(1, flags[1])}, {"owner_flg", "0"},
                          {"msg_no", "1"}});
    }

    void Start() {
        inst_.Save("quota.csv", users_);
        inst_.Save("env.csv", env_);
        inst_.StartForeground();
    }

    tarvix::TMlb2 Read(platform::Request request, tarvix::SettingsTable kind) {
        platform::ExchangeOptions o;
        o.host = "127.0.0.1";
        o.port = static_cast<std::uint16_t>(inst_.port());
        tarvix::TMlb2 table;
        tarvix::SetFixedColumns(table, kind);
        platform::ProtocolExchange x(o, request, &table);
        EXPECT_TRUE(x.Run());
        return table;
    }

    void Write(platform::Request request, tarvix::TMlb2 table) {
        platform::ExchangeOptions o;
        o.host = "127.0.0.1";
        o.port = static_cast<std::uint16_t>(inst_.port());
        platform::ProtocolExchange x(o, request, &table);
        ASSERT_TRUE(x.Run());
    }

    // Two more full checks of `name` after now: what the first one sends has gone by then.
    bool TwoPasses(const std::string& name = "calm") {
        auto checks = [&] {
            int n = 0;
            for (const auto& e : LoggedEntries(inst_.root() + "Log"))
                if (e.kind == 98 && e.detail.find("\t" + name + "\t") != std::string::npos) ++n;
            return n;
        };
        const int target = checks() + 2;
        return WaitUntil([&] { return checks() >= target; }, 30);
    }

    // Every mail so far: its subject and recipient.
    std::vector<std::string> Mails() {
        std::vector<std::string> to;
        for (int i = 1; i <= smtp_.Count(); ++i)
            to.push_back(smtp_.Mail(i)->subject + " " + smtp_.Mail(i)->to);
        return to;
    }

    Installation inst_;
    RealSmtpServer smtp_{RealSmtpServer::Options{}};
    tarvix::TMlb2 env_, users_;
};

TEST_F(StaleCopy, AUserTableReadBeforeTheNoticesKeepsThem) {
    AddUser("warned", 150, "1000", "100");
    AddUser("over", 300, "200", "100");
    AddUser("calm", 10, "1000", "100");
    AddUser("moved", 150, "1000", "100");
    // The copy a console read when it opened the server, before any notice.
    tarvix::TMlb2 stale = users_;
    Start();
    ASSERT_TRUE(WaitUntil([&] { return smtp_.Count() >= 3; }, 30)) << inst_.Log();
    ASSERT_TRUE(TwoPasses());
    const std::vector<std::string> first = {"warning warned@example.com",
                                            "over over@example.com",
                                            "warning moved@example.com"};
    ASSERT_EQ(Mails(), first);

    // The administrator saves: "calm" gets a warning size it is over and "moved" another
    // folder; the other entries go back as they were read, their flags "0".
    stale.GoToRow(3);
    stale.SetFieldByName("dir_keikoku", "5");
    stale.GoToRow(4);
    const std::string elsewhere = inst_.dir().File("home-moved-2");
    std::filesystem::create_directories(elsewhere);
    TestDir::Write(elsewhere + "/data", std::string(150, 'x'));
    stale.SetFieldByName("dir_name", elsewhere);
    Write(platform::Request::WriteUser, stale);
    ASSERT_TRUE(TwoPasses());
    std::vector<std::string> expected = first;
    for (const char* name : {"calm", "moved"})
        expected.push_back("warning " + std::string(name) + "@example.com");
    std::vector<std::string> mails = Mails();
    std::sort(mails.begin() + 3, mails.end());
    EXPECT_EQ(mails, expected);

    // And the same stale copy once more: nothing changed since the last write, nothing is sent.
    Write(platform::Request::WriteUser, stale);
    ASSERT_TRUE(TwoPasses());
    EXPECT_EQ(Mails().size(), expected.size());
}

TEST_F(StaleCopy, AnEnvironmentRowReadBeforeARoundDoesNotRunItAgain) {
    // Reminders of an entry announced as over: a round due since long ago, then every two days.
    AddUser("over", 300, "200", "100", "11");
    AddUser("calm", 10, "1000", "100");
    SetCells(env_, {{"mail", "1"}, {"mail_every", "2"}, {"mail_interval", "2"},
                    {"mail_interval_time", "2020/01/01 00:00:00"}});
    tarvix::TMlb2 stale = env_;
    Start();
    ASSERT_TRUE(WaitUntil([&] { return smtp_.Count() >= 1; }, 30)) << inst_.Log();
    ASSERT_TRUE(TwoPasses());
    ASSERT_EQ(Mails(), std::vector<std::string>{"over over@example.com"});

    // An edit of another setting, saved with the time the copy was read with.
    stale.First();
    stale.SetFieldByName("from_mail_addr", "quota-2@example.com");
    Write(platform::Request::WriteEnv, stale);
    ASSERT_TRUE(TwoPasses());
    EXPECT_EQ(Mails().size(), 1u);

    // The administrator changes the schedule itself: it is followed as written.
    stale.SetFieldByName("mail_interval", "3");
    Write(platform::Request::WriteEnv, stale);
    ASSERT_TRUE(WaitUntil([&] { return smtp_.Count() >= 2; }, 30)) << inst_.Log();
    EXPECT_EQ(smtp_.Mail(2)->to, "over@example.com");
}

// The administrator changes one setting after a check measured anew: the sizes the service
// measured stay, whatever sizes the copy was read with, and the report shows them.
TEST_F(StaleCopy, AUserTableReadBeforeAMeasurementKeepsTheMeasuredSizes) {
    AddUser("grows", 100, "100000", "90000");
    SetCells(env_, {{"check", "2"}});  // no check yet
    Start();
    // The console reads the server; the administrator then turns on a daily check, due since
    // long ago, and saves what he read.
    const tarvix::TMlb2 readUsers = Read(platform::Request::ReadUser, tarvix::SettingsTable::User);
    tarvix::TMlb2 env = Read(platform::Request::ReadEnv, tarvix::SettingsTable::Environment);
    ASSERT_EQ(readUsers.RowCount(), 1);
    env.First();
    SetCells(env, {{"check", "1"}, {"check_every", "2"}, {"check_interval", "1"},
                   {"check_interval_time", "2020/01/01 00:00:00"}});
    // Meanwhile the folder grew; the check measures it.
    TestDir::Write(inst_.dir().File("home-grows") + "/more", std::string(4900, 'x'));
    Write(platform::Request::WriteUser, readUsers);
    Write(platform::Request::WriteEnv, env);
    auto measured = [&] {
        tarvix::TMlb2 users = Read(platform::Request::ReadUser, tarvix::SettingsTable::User);
        return users.First() ? users.GetFieldByName("dir_now") : std::string();
    };
    ASSERT_TRUE(WaitUntil([&] { return measured() == "5000"; }, 30)) << inst_.Log();

    // He changes only the sender address and saves the copies he has, as the console does.
    env.SetFieldByName("from_mail_addr", "quota-2@example.com");
    Write(platform::Request::WriteUser, readUsers);
    Write(platform::Request::WriteEnv, env);
    EXPECT_EQ(measured(), "5000");
    const std::string bin = inst_.dir().File("bin");
    std::filesystem::create_directories(bin);
    std::filesystem::copy_file(MARDLE, bin + "/Mardle");
    const Outcome o = RunCaptured(bin + "/Mardle", {"127.0.0.1", "-r", "report.csv"}, bin, true);
    ASSERT_EQ(o.exit, 0) << o.out;
    const std::string report = TestDir::Read(bin + "/report.csv");
    EXPECT_NE(report.find("\",\"5000Byte\",\"100000Byte\","), std::string::npos) << report;
}

}  // namespace
