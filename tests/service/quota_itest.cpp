// The whole check with everything real: the TarvoService program on loopback with a short tick,
// aiosmtpd, a real account, a folder with POSIX access lists, and a terminal registered in the
// test's own utmp file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>


#include "foundation/posix_acl.h"
#include "foundation/settings_tables.h"
#include "foundation/sjis.h"
#include "installation.h"
#include "platform/protocol_client.h"
#include "log_kinds.h"
#include "mail_test_servers.h"
#include "test_accounts.h"
#include "tmpfs_mount.h"

namespace {

using posixacl::Tag;

struct Terminal {
    Terminal() {
        // Pseudo-terminal pair standing in for the user's login terminal: the utmp entry below
        // names the slave side, and the test reads on the master whatever the service wrote to
        // that line.
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        ::grantpt(master);
        ::unlockpt(master);
        // ptsname gives a path such as /dev/pts/3, which the utmp record below shortens.
        name = ::ptsname(master);
        slave = ::open(name.c_str(), O_RDWR | O_NOCTTY);
        // cfmakeraw turns off output processing on the slave, so bytes written to the line reach
        // the master unchanged and the "\r\n" the test looks for is the writer's own.
        termios t{};
        ::tcgetattr(slave, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(slave, TCSANOW, &t);
    }
    ~Terminal() {
        ::close(slave);
        ::close(master);
    }
    // Drains the master in 50 ms waits and stops at the first wait that brings nothing, at end of
    // file or at a read error. Output from earlier calls stays in seen, so each call returns
    // everything read so far, not only new bytes.
    std::string Read() {
        pollfd p{master, POLLIN, 0};
        while (::poll(&p, 1, 50) > 0) {
            char buf[4096];
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n <= 0) break;
            seen.append(buf, static_cast<std::size_t>(n));
        }
        return seen;
    }
    int master, slave;
    // seen accumulates every byte read from the master across calls to Read.
    std::string name, seen;
};

using Cells = std::map<std::string, std::string>;

// The tables of a check on every tick with mail to `smtpPort`: the default environment with
// `env` over it, the default message sets with `set1` over set 1, and one user row of `user`.
void SaveTables(const Installation& inst, std::uint16_t smtpPort, const Cells& env,
                const Cells& set1, const Cells& user) {
    // Starts from the built-in environment table and moves to its first row, which is the row
    // whose cells are overwritten.
    tarvix::TMlb2 e = tarvix::DefaultSettingsTable(tarvix::SettingsTable::Environment);
    e.First();
    // These defaults are applied first and env goes over them, so a caller can replace any of
    // them, as the TLS test does with smtp_port and the sparse test does with smtp_svr.
    Cells cells = {{"check", "0"}, {"mail", "0"}, {"report", "0"}, {"smtp_svr", "127.0.0.1"},
                   {"smtp_port", std::to_string(smtpPort)}, {"pop_flg", "0"}, {"ssl_flg", "0"}};
    for (const auto& [k, v] : env) cells[k] = v;
    for (const auto& [k, v] : cells) e.SetFieldByName(k, v);
    inst.Save("env.csv", e);

    tarvix::TMlb2 msg = tarvix::DefaultSettingsTable(tarvix::SettingsTable::Message);
    // Guards GoToRow(2). Because this is a fatal gtest assertion in a void helper, it returns only
    // from SaveTables, and the calling test goes on with the failure recorded.
    ASSERT_GE(msg.RowCount(), 2);
    msg.GoToRow(2);  // set 1
    for (const auto& [k, v] : set1) msg.SetFieldByName(k, v);
    inst.Save("msg.csv", msg);

    tarvix::TMlb2 quota = tarvix::DefaultSettingsTable(tarvix::SettingsTable::User);
    // Clearing the default rows leaves only the row appended next, so the saved quota table holds
    // exactly one entry, with the user cells over the row defaults.
    quota.ClearRows();
    quota.AppendRow();
    for (const auto& [k, v] : user) quota.SetFieldByName(k, v);
    inst.Save("quota.csv", quota);
}

TEST(QuotaCheckRun, WarningOverLimitRestrictionAndRelease) {
    if (geteuid() != 0) GTEST_SKIP() << "creating an account and changing access lists need root";
    Installation inst;
    // Name and uid are derived from the pid so that runs in separate processes differ; for
    // example, pid 123456 gives the name tvxe23456 and uid 64456.
    const std::string user = "tvxe" + std::to_string(getpid() % 100000);
    TestAccount account(user, 64000 + static_cast<std::uint32_t>(getpid() % 1000));
    ASSERT_TRUE(account.ok());

    // The quota folder: owned by root, writable by the user through a named entry, on a path
    // the user may pass.
    ::chmod(inst.dir().Path().c_str(), 0755);
    const std::string folder = inst.dir().File("home");
    std::filesystem::create_directories(folder);
    {
        posixacl::Node node;
        ASSERT_EQ(node.Open(folder), 0);
        // Owner root rwx, the named user rwx, group and others r-x. The mask of 7 keeps the named
        // user's write permission effective, which the restriction later takes away and the
        // release gives back.
        ASSERT_EQ(node.Write({{Tag::UserObj, 0, 7}, {Tag::User, account.uid(), 7},
                              {Tag::GroupObj, 0, 5}, {Tag::Mask, 0, 7}, {Tag::Other, 0, 5}},
                             std::nullopt),
                  0);
    }
    // Proves the user can create files before the service starts, so a refused create later can
    // only come from the restriction.
    ASSERT_TRUE(CanCreate(user, folder + "/first"));
    // Resizes one file, data, to mib MiB with truncate, so the folder's size changes without
    // writing data; for example, 85 << 20 = 89128960 bytes.
    auto setSize = [&](std::uint64_t mib) {
        const std::string f = folder + "/data";
        if (!std::filesystem::exists(f)) TestDir::Write(f, "");
        ASSERT_EQ(::truncate(f.c_str(), static_cast<off_t>(mib << 20)), 0);
    };

    // The user's terminal, in a utmp file of the test's own.
    Terminal terminal;
    {
        utmp u{};
        u.ut_type = USER_PROCESS;
        u.ut_pid = getpid();
        std::strncpy(u.ut_user, user.c_str(), sizeof u.ut_user);
        // substr(5) drops "/dev/", because ut_line holds the path below /dev, for example "pts/3".
        std::strncpy(u.ut_line, terminal.name.substr(5).c_str(), sizeof u.ut_line);
        // The file holds exactly one raw utmp record, and the UtmpFile setting below points the
        // service at this file.
        TestDir::Write(inst.dir().File("utmp"), std::string(reinterpret_cast<char*>(&u), sizeof u));
    }
    inst.WriteConf("[General]\nRootDir=" + inst.root() + "\nPort=" + std::to_string(inst.port()) +
                   "\nUtmpFile=" + inst.dir().File("utmp") + "\n");

    RealSmtpServer smtp(RealSmtpServer::Options{});
    // With tani 1, the warning size is 80 and the maximum is 100 in the same unit; release is on,
    // and each notice has a mail and a popup.
    SaveTables(inst, smtp.port(),
               {{"admin_mail_addr", "admin@example.com"}, {"admin_mail_flg", "1"},
                {"from_mail_addr", "quota@example.com"}, {"check_recursive", "0"}},
               {{"keikoku_subject", "warning"}, {"keikoku_body", "W %UserName% %NowSize%%Unit%"},
                {"over_subject", "over"}, {"over_body", "O %UserName% %NowSize%%Unit%"},
                {"release_subject", "release"}, {"release_body", "R %UserName%"},
                {"keikoku_popup", "1"}, {"keikoku_popup_msg", "popup warning %NowSize%"},
                {"popup", "1"}, {"popup_msg", "popup over %NowSize%"},
                {"release_popup", "1"}, {"release_popup_msg", "popup release"},
                {"release", "1"}},
               {{"user_name", user}, {"user_alias", "Test"}, {"dir_name", folder},
                {"dir_max", "100"}, {"dir_keikoku", "80"}, {"tani", "1"},
                {"mail_addr", user + "@example.com"}, {"security_flg", "1"},
                {"msg_no", "1"}});

    const std::string logFolder = inst.root() + "Log";
    // Counts kind-98 log entries that show a measured size of exactly mib. The tab after the
    // number keeps a size of 10 from matching an entry for 105.
    auto measuredAt = [&](std::uint64_t mib) {
        int n = 0;
        for (const auto& e : LoggedEntries(logFolder))
            if (e.kind == 98 && e.detail.find("現在容量　" + std::to_string(mib) + "\t") != std::string::npos) ++n;
        return n;
    };
    // Each size is measured by two full passes, so the first pass's notices are all logged.
    std::map<std::uint64_t, int> seen;
    // Each call needs two more measurements at this size than were already counted. For example,
    // if the first step(85) ends with 3 counted, the second waits for 5. Storing the real count
    // afterwards absorbs passes that ran past the target.
    auto step = [&](std::uint64_t mib) {
        setSize(mib);
        const int target = (seen[mib] += 2);
        ASSERT_TRUE(WaitUntil([&] { return measuredAt(mib) >= target; }, 30)) << mib;
        seen[mib] = measuredAt(mib);
    };

    // 70 is below the warning size of 80, so the first passes should send no notice.
    setSize(70);
    inst.StartForeground();
    step(70);
    // 85 crosses the warning size of 80 but not the maximum of 100.
    step(85);
    // A second stay at 85 must not repeat the warning; the notice list and mail count below expect
    // only one.
    step(85);
    // 105 exceeds the maximum of 100, which brings the over notice and the restriction.
    step(105);
    EXPECT_FALSE(CanCreate(user, folder + "/while-over"));
    // Restriction only blocks writing: listing the folder as the user still exits with status 0.
    EXPECT_EQ(RunAs(user, {"ls", folder}), 0);
    step(105);
    // 90 is under the maximum again, which brings the release while the size is still above the
    // warning size.
    step(90);
    EXPECT_TRUE(CanCreate(user, folder + "/after-release"));
    step(60);
    inst.StopForeground();

    // Drops kinds 98, 50 and 51, leaving the remaining kinds in logged order for the exact
    // comparison below.
    std::vector<int> notices;
    for (int k : LoggedKinds(logFolder))
        if (k != 98 && k != 50 && k != 51) notices.push_back(k);
    // "Restricted" (61) once the restriction is recorded and taken, at the end of its pass.
    EXPECT_EQ(notices, (std::vector<int>{62, 55, 60, 56, 61, 63, 64, 57})) << inst.Log();

    // Three mails in the order warning, over, release; smtp.Mail counts from 1.
    ASSERT_EQ(smtp.Count(), 3);
    const char* subjects[] = {"warning", "over", "release"};
    for (int i = 0; i < 3; ++i) {
        const auto mail = smtp.Mail(i + 1);
        ASSERT_TRUE(mail);
        EXPECT_EQ(mail->subject, subjects[i]);
        EXPECT_EQ(mail->mail_from, "quota@example.com");
        EXPECT_EQ(mail->to, user + "@example.com");
        // The administrator is copied because admin_mail_flg is 1 with admin_mail_addr set.
        EXPECT_EQ(mail->cc, "admin@example.com");
    }
    // With tani 1, %NowSize%%Unit% is expected to read "105MByte" in the over mail.
    EXPECT_NE(smtp.Mail(2)->body.find("O " + user + " 105MByte"), std::string::npos)
        << smtp.Mail(2)->body;

    const std::string shown = terminal.Read();
    std::size_t pos = 0;
    // Each search starts after the previous match, so the three popups must appear in this order,
    // each with the user line before its text.
    for (const char* text : {"popup warning 85", "popup over 105", "popup release"}) {
        const std::string expected = "ユーザ名\t" + user + "\r\n" + text + "\r\n";
        const std::size_t at = shown.find(expected, pos);
        ASSERT_NE(at, std::string::npos) << text << "\n" << shown;
        // rfind from the match position only proves that a "Message from" banner appears somewhere
        // at or before this popup, not directly before it.
        EXPECT_NE(shown.rfind("\a\r\nMessage from ", at), std::string::npos);
        pos = at + expected.size();
    }

    // Flags and size as the stop saved them.
    tarvix::TMlb2 quota = Installation::NewTable();
    ASSERT_TRUE(inst.Load("quota.csv", quota));
    ASSERT_TRUE(quota.First());
    // The stop saves the last measured size, 60, with both flags cleared after the release.
    EXPECT_EQ(quota.GetFieldByName("dir_now"), "60");
    EXPECT_EQ(quota.GetFieldByName("keikoku_flg"), "0");
    EXPECT_EQ(quota.GetFieldByName("over_flg"), "0");
}

// A restricted user cannot escape his maximum with sparse files whose apparent sizes add up past
// 2^64 bytes: the total saturates, the next check keeps him restricted, and a saturated size is
// over even the largest maximum a cell holds.
TEST(QuotaCheckRun, SparseFilesCannotWrapTheTotalBelowTheMaximum) {
    if (geteuid() != 0) GTEST_SKIP() << "creating an account and mounting a tmpfs need root";
    Installation inst;
    const std::string user = "tvxs" + std::to_string(getpid() % 100000);
    TestAccount account(user, 64500 + static_cast<std::uint32_t>(getpid() % 1000));
    ASSERT_TRUE(account.ok());
    ::chmod(inst.dir().Path().c_str(), 0755);
    // The user's folder is a mounted tmpfs; the test needs ok() before using the path.
    const TmpfsMount home(inst.dir().File("home"));
    ASSERT_TRUE(home.ok()) << "cannot mount a tmpfs here";
    const std::string folder = home.path();
    {
        posixacl::Node node;
        ASSERT_EQ(node.Open(folder), 0);
        ASSERT_EQ(node.Write({{Tag::UserObj, 0, 7}, {Tag::User, account.uid(), 7},
                              {Tag::GroupObj, 0, 5}, {Tag::Mask, 0, 7}, {Tag::Other, 0, 5}},
                             std::nullopt),
                  0);
    }
    // His files, made before the check: 3 MiB over a maximum of 1 MByte, and two empty ones.
    for (const char* name : {"s1", "s2"}) ASSERT_EQ(RunAs(user, {"touch", folder + "/" + name}), 0);
    // 3M is 3145728 bytes, 3 MByte against a maximum of 1 MByte, so the first pass restricts.
    ASSERT_EQ(RunAs(user, {"truncate", "-s", "3M", folder + "/data"}), 0);

    inst.WriteConf("[General]\nRootDir=" + inst.root() + "\nPort=" + std::to_string(inst.port()) + "\n");
    // 2^63 - 1, the largest signed 64-bit value, used both as the second entry's maximum and as
    // the expected saturated size.
    const std::string largest = "9223372036854775807";
    // Port 1 and an empty smtp_svr with msg_no 0: no mail server is started for this test.
    SaveTables(inst, 1, {{"smtp_svr", ""}, {"check_recursive", "1"}}, {},
               {{"user_name", user}, {"user_alias", "Sparse"}, {"dir_name", folder},
                {"dir_max", "1"}, {"dir_keikoku", "1"}, {"tani", "1"}, {"security_flg", "1"},
                {"msg_no", "0"}, {"keikoku_flg", "0"}, {"over_flg", "0"}});
    {
        // A second entry on the same folder whose maximum is the largest a cell holds, in bytes.
        tarvix::TMlb2 quota = Installation::NewTable();
        ASSERT_TRUE(inst.Load("quota.csv", quota));
        // RowObject counts from 0 and GoToRow from 1, so the copy of row 0 written into index 1 is
        // the row that GoToRow(2) selects.
        const tarvix::TMlb2::Row first = *quota.RowObject(0);
        quota.AppendRow();
        *quota.RowObject(1) = first;
        quota.GoToRow(2);
        for (const auto& [k, v] : Cells{{"user_alias", "Largest"}, {"tani", "3"}, {"dir_max", largest},
                                        {"dir_keikoku", largest}, {"security_flg", "0"}})
            quota.SetFieldByName(k, v);
        inst.Save("quota.csv", quota);
    }

    const std::string logFolder = inst.root() + "Log";
    // Matches only entries whose maximum reads 1MByte, which counts the first entry's measurements
    // and not those of the Largest entry.
    auto checked = [&](const std::string& size) {
        int n = 0;
        for (const auto& e : LoggedEntries(logFolder))
            if (e.kind == 98 && e.detail.find("現在容量　" + size + "\t最大設定　1MByte") != std::string::npos) ++n;
        return n;
    };
    inst.StartForeground();
    ASSERT_TRUE(WaitUntil([&] { return checked("3") >= 1; }, 30)) << inst.Log();
    // The restriction is applied after the measurement is logged, so the test waits for the create
    // to fail.
    ASSERT_TRUE(WaitUntil([&] { return !CanCreate(user, folder + "/while-over"); }, 30));

    // Restricted, he still writes into his own files.
    ASSERT_EQ(RunAs(user, {"truncate", "-s", "9223372036854775807", folder + "/s1"}), 0);
    // 9223372036854775807 - 9223372036851630081 = 3145726, so s1 + s2 + data = (2^63 - 1) + (2^63
    // - 1 - 3145726) + 3145728 = 2^64, which plain unsigned 64-bit addition would wrap to exactly
    // 0.
    ASSERT_EQ(RunAs(user, {"truncate", "-s", "9223372036851630081", folder + "/s2"}), 0);
    // Two passes must report the total as the saturated value rather than the wrapped one.
    ASSERT_TRUE(WaitUntil([&] { return checked(largest) >= 2; }, 30)) << inst.Log();
    EXPECT_FALSE(CanCreate(user, folder + "/after-sparse"));
    inst.StopForeground();

    // A wrapped total would have been logged as 0; no pass may show it.
    EXPECT_EQ(checked("0"), 0) << inst.Log();
    const auto kinds = LoggedKinds(logFolder);
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), 63), 0) << inst.Log();  // never released
    tarvix::TMlb2 quota = Installation::NewTable();
    ASSERT_TRUE(inst.Load("quota.csv", quota));
    ASSERT_EQ(quota.RowCount(), 2);
    // Both rows must keep the saturated size and remain over, including the entry whose maximum is
    // the largest value a cell holds.
    for (int row = 1; row <= 2; ++row) {
        SCOPED_TRACE(row);
        quota.GoToRow(row);
        EXPECT_EQ(quota.GetFieldByName("dir_now"), largest);
        EXPECT_EQ(quota.GetFieldByName("over_flg"), "1");
    }
}

}  // namespace

// A user alias (a cell anyone with the console may write) that holds a fake entry, after a line
// end or at the start of a message line, ending in a lead byte or not: in the daily log no line
// begins as an entry does, and the value stays inside the line that holds it, in the command
// line and the mail body.
TEST(QuotaCheckRun, AnAliasCannotForgeLogLines) {
    // A line shaped like an entry of kind 51 with a fixed 1999 stamp; the log check below fails if
    // any line starts with that stamp.
    const std::string forged = "1999/01/01 00:00:00 " + Installation::Kind(51);
    // Each case gives an alias in Shift_JIS, a warning body using it, and fragments that the full
    // log must contain verbatim.
    const struct Case {
        std::string alias, body;  // Shift_JIS
        std::vector<std::string> logged;
    } cases[] = {
        {sjis::FromUtf8("Test\r\n" + forged), "W %UserAlias% end",
         {"W Test??" + forged + " end", "/bin/true Test??" + forged}},
        {sjis::FromUtf8(forged) + "\x81", "%UserAlias%" + sjis::FromUtf8("　様\r\nend"),
         {"\n " + forged + "＝@様\nend\n"}},
    };
    // Each case runs in a fresh installation with its own mail server, so log and mail counts
    // don't carry over.
    for (const Case& c : cases) {
        SCOPED_TRACE(sjis::ToUtf8(c.body));
        Installation inst;
        const std::string folder = inst.dir().File("data");
        std::filesystem::create_directories(folder);
        // 2 << 20 = 2097152 bytes, 2 MByte: over the warning size of 1 and under the maximum of
        // 100, so a single warning is due.
        TestDir::Write(folder + "/big", std::string(2 << 20, 'x'));
        RealSmtpServer smtp(RealSmtpServer::Options{});
        // The user row names nobody with security_flg 0, so no account or access list is needed
        // and the test runs without root.
        SaveTables(inst, smtp.port(), {{"from_mail_addr", "quota@example.com"}},
                   {{"keikoku_subject", "warning"}, {"keikoku_body", c.body},
                    {"keikoku_cmd", "/bin/true %UserAlias%"}, {"keikoku_cmd_flg", "0"}},
                   {{"user_name", "nobody"}, {"user_alias", c.alias}, {"dir_name", folder},
                    {"dir_max", "100"}, {"dir_keikoku", "1"}, {"tani", "1"},
                    {"mail_addr", "taro@example.com"}, {"msg_no", "1"}, {"owner_flg", "0"},
                    {"keikoku_flg", "0"}, {"over_flg", "0"}, {"security_flg", "0"}});
        inst.StartForeground();
        const std::string logFolder = inst.root() + "Log";
        ASSERT_TRUE(WaitUntil(
            [&] {
                const auto kinds = LoggedKinds(logFolder);
                return std::count(kinds.begin(), kinds.end(), 62) &&
                       std::count(kinds.begin(), kinds.end(), 67);
            },
            30))
            << inst.Log();
        inst.StopForeground();
        EXPECT_EQ(smtp.Count(), 1);
        const std::string log = inst.Log();
        std::istringstream lines(log);
        // rfind(x, 0) == 0 is a starts-with test, so no line of the daily log may begin with the
        // forged stamp.
        for (std::string line; std::getline(lines, line);)
            EXPECT_NE(line.rfind("1999/", 0), 0u) << line;
        for (const std::string& l : c.logged) EXPECT_NE(log.find(l), std::string::npos) << log;
    }
}

namespace {

// Returns the entries of one kind in logged order, moved out of the temporary list LoggedEntries
// returned.
std::vector<LoggedEntry> EntriesOf(const Installation& inst, int kind) {
    std::vector<LoggedEntry> found;
    for (auto& e : LoggedEntries(inst.root() + "Log"))
        if (e.kind == kind) found.push_back(std::move(e));
    return found;
}

}  // namespace

// A mail cell that is no port, with the TLS way on: the mail fails and the log names the cell,
// while the check still measures and restricts.
TEST(QuotaCheckRun, ABadMailPortStopsTheMailNotTheCheck) {
    if (geteuid() != 0) GTEST_SKIP() << "creating an account and changing access lists need root";
    Installation inst;
    const std::string user = "tvxp" + std::to_string(getpid() % 100000);
    // These uids cover 65000 to 65499, and the name prefix tvxp differs from the other tests'.
    TestAccount account(user, 65000 + static_cast<std::uint32_t>(getpid() % 500));
    ASSERT_TRUE(account.ok());
    ::chmod(inst.dir().Path().c_str(), 0755);
    const std::string folder = inst.dir().File("home");
    std::filesystem::create_directories(folder);
    {
        posixacl::Node node;
        ASSERT_EQ(node.Open(folder), 0);
        ASSERT_EQ(node.Write({{Tag::UserObj, 0, 7}, {Tag::User, account.uid(), 7},
                              {Tag::GroupObj, 0, 5}, {Tag::Mask, 0, 7}, {Tag::Other, 0, 5}},
                             std::nullopt),
                  0);
    }
    TestDir::Write(folder + "/data", "");
    // 3 << 20 = 3145728 bytes, 3 MByte against a maximum of 1, so the first pass is over.
    ASSERT_EQ(::truncate((folder + "/data").c_str(), 3 << 20), 0);
    ASSERT_TRUE(CanCreate(user, folder + "/before"));

    RealSmtpServer smtp(RealSmtpServer::Options{});
    // env replaces the server's real port with "smtp", so the running server is never reached,
    // which the zero mail count below checks.
    SaveTables(inst, smtp.port(), {{"ssl_flg", "1"}, {"smtp_port", "smtp"}},
               {{"over_subject", "over"}, {"over_body", "O"}},
               {{"user_name", user}, {"dir_name", folder}, {"dir_max", "1"}, {"dir_keikoku", "1"},
                {"tani", "1"}, {"mail_addr", user + "@example.com"}, {"security_flg", "1"},
                {"msg_no", "1"}, {"owner_flg", "0"}, {"keikoku_flg", "0"}, {"over_flg", "0"}});
    inst.StartForeground();
    // Waits for a kind-61 entry before checking that the user can no longer create files.
    ASSERT_TRUE(WaitUntil([&] { return !EntriesOf(inst, 61).empty(); }, 30)) << inst.Log();
    EXPECT_FALSE(CanCreate(user, folder + "/while-over"));
    inst.StopForeground();

    EXPECT_EQ(smtp.Count(), 0);
    const auto errors = EntriesOf(inst, 99);
    ASSERT_FALSE(errors.empty()) << inst.Log();
    // The first kind-99 entry must name the cell and its value.
    EXPECT_NE(errors[0].detail.find("smtp_port: 'smtp' is not a port"), std::string::npos)
        << errors[0].detail;
    tarvix::TMlb2 quota = Installation::NewTable();
    ASSERT_TRUE(inst.Load("quota.csv", quota));
    ASSERT_TRUE(quota.First());
    // The measurement was still saved as 3, despite the failed mail.
    EXPECT_EQ(quota.GetFieldByName("dir_now"), "3");
}

// A client that writes the message sets out of order: each user still gets his own set's notice.
TEST(QuotaCheckRun, AUserGetsHisOwnSetAfterAnUnsortedWrite) {
    Installation inst;
    const std::string folder = inst.dir().File("data");
    std::filesystem::create_directories(folder);
    TestDir::Write(folder + "/big", std::string(2 << 20, 'x'));
    RealSmtpServer smtp(RealSmtpServer::Options{});
    // Until the sets are written, the entry is under its warning size.
    const Cells entry = {{"user_name", "nobody"}, {"dir_name", folder}, {"dir_max", "100"},
                         {"dir_keikoku", "50"}, {"tani", "1"}, {"mail_addr", "taro@example.com"},
                         {"msg_no", "3"}, {"security_flg", "0"}, {"owner_flg", "0"},
                         {"keikoku_flg", "0"}, {"over_flg", "0"}};
    SaveTables(inst, smtp.port(), {{"from_mail_addr", "quota@example.com"}}, {}, entry);
    inst.StartForeground();

    const platform::ExchangeOptions client = inst.Client();
    tarvix::TMlb2 sets = tarvix::DefaultSettingsTable(tarvix::SettingsTable::Message);
    tarvix::TMlb2 reversed = sets;
    reversed.ClearRows();
    // Walks the default sets from last to first. GoToRow counts from 1 and RowObject from 0, so
    // the row copied is always the current one. Each subject becomes "set <msg_no>", so the mail
    // subject shows which set was used.
    for (int row = sets.RowCount(); row >= 1; --row) {
        sets.GoToRow(row);
        const std::string number = sets.GetFieldByName("msg_no");
        sets.SetFieldByName("keikoku_subject", "set " + number);
        sets.SetFieldByName("keikoku_cmd_flg", "0");
        reversed.AppendRow();
        *reversed.RowObject(reversed.RowCount() - 1) = *sets.RowObject(row - 1);
    }
    // The sets go through the service's protocol, not through the table files.
    platform::ProtocolExchange writeMsg(client, platform::Request::WriteMsg, &reversed);
    ASSERT_TRUE(writeMsg.Run()) << writeMsg.error_text();

    tarvix::TMlb2 users = tarvix::DefaultSettingsTable(tarvix::SettingsTable::User);
    users.ClearRows();
    users.AppendRow();
    for (const auto& [k, v] : entry) users.SetFieldByName(k, v);
    // Lowering the warning size to 1 puts the 2 MByte folder over it, which makes the service send
    // the warning.
    users.SetFieldByName("dir_keikoku", "1");
    platform::ProtocolExchange writeUser(client, platform::Request::WriteUser, &users);
    ASSERT_TRUE(writeUser.Run()) << writeUser.error_text();

    ASSERT_TRUE(WaitUntil([&] { return smtp.Count() >= 1; }, 30)) << inst.Log();
    inst.StopForeground();
    // The mail must use set 3, the set named by msg_no, whatever row that set holds in the table
    // as written.
    EXPECT_EQ(smtp.Mail(1)->subject, "set 3");
}
