/*
 * Unit tests for ReportSend and ReportBody, run through a fixture that builds a ServiceState with
 * a temporary root, a log under that root, a CP932 user table and the environment copies a report
 * reads. The fixture's send option keeps each OutgoingMail and sets the last SMTP reply instead of
 * reaching a server, so tests compare the captured body, turned from JIS back to CP932, with lines
 * built by Body. Each test builds a file tree under data_, fills rows with SetRows, runs the
 * report, then checks the body, the dir_now cells and today's log. Tests that give files to other
 * owners or change root need root and skip otherwise.
 */
#include "service/report_send.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "foundation/dir_reader.h"
#include "foundation/jconvert.h"
#include "foundation/settings_tables.h"
#include "foundation/sjis.h"
#include "mail_test_servers.h"
#include "test_dir.h"
#include "two_accounts.h"

namespace service {
namespace {

// Converts UTF-8 to CP932, the encoding in which table cells and expected bodies are compared.
std::string Sj(const std::string& utf8) { return sjis::FromUtf8(utf8); }

// One user-table entry written in UTF-8; owner_flg defaults to "0", and only the owner test sets
// "1".
struct Row {
    std::string user_name, user_alias, dir_name, dir_max, tani, owner_flg = "0";
};

class ReportSendTest : public ::testing::Test {
  public:
    ReportSendTest() : log_(nullptr) {
        ::mkdir(root_.File("Log").c_str(), 0700);
        state_.root_dir = Sj(root_.Path().string());
        log_.SetRootDir(state_.root_dir + "/");
        state_.tables.user = tarvix::DefaultSettingsTable(tarvix::SettingsTable::User);
        tarvix::Environment& env = state_.env_copies.row;
        env.smtp_svr = "127.0.0.1";
        env.smtp_port = "25";
        env.admin_mail_addr = "admin@example.org";
        // Mode 1 gives the plain report; tests that want the breakdown set mode 2.
        state_.env_copies.report_mode = 1;
        // Each mail is kept in sent_ and a server's reply is stored, so the kind-65 log entry has
        // a reply to show; returning true reports the send as done.
        options_.send = [this](const OutgoingMail& mail) {
            sent_.push_back(mail);
            state_.last_smtp_reply = "250 2.0.0 Message accepted";
            return true;
        };
    }

    // `@` in a cell stands for the test's data folder.
    void SetRows(const std::vector<Row>& rows) {
        tarvix::TMlb2& user = state_.tables.user;
        // Clearing first lets each case in a loop start from only its own rows.
        user.ClearRows();
        for (const Row& r : rows) {
            user.AppendRow();
            user.SetFieldByName("user_name", Sj(r.user_name));
            user.SetFieldByName("user_alias", Sj(r.user_alias));
            user.SetFieldByName("dir_name", Data(r.dir_name));
            user.SetFieldByName("dir_max", r.dir_max);
            user.SetFieldByName("tani", r.tani);
            user.SetFieldByName("owner_flg", r.owner_flg);
            // dir_now starts at "0" so a test can tell whether the report wrote a measured size
            // back.
            user.SetFieldByName("dir_now", "0");
        }
        // The same call a concurrent writer makes in ARowReplacedMeanwhileKeepsItsNewValues.
        state_.tables.Replaced(TableId::User);
    }

    std::string Data(const std::string& utf8) const {
        // For example "@/taro" becomes the data folder's path followed by "/taro", all in CP932.
        return sjis::ReplaceAll(Sj(utf8), "@", Sj(data_.Path().string()));
    }

    // The body of the one mail sent, back in CP932.
    std::string SentBody() const {
        // An expectation rather than an assertion, so a wrong count still lets the body be
        // compared; with no mail the body is empty.
        EXPECT_EQ(sent_.size(), 1u);
        // The mail body is JIS-encoded, so it is turned back to CP932 to match Body's output.
        return sent_.empty() ? std::string() : jconvert::JisToSjis(sent_.front().body);
    }

    std::string DirNow(int row) const {
        // Rows count from 1 here: DirNow(1) is the first entry.
        return state_.tables.user.GetCell(state_.tables.user.FieldNumber("dir_now"), row);
    }

    // Today's log file as UTF-8 text.
    std::string Log() const {
        // The log file is named by local date, so its path is built from today's broken-down local
        // time.
        const std::time_t t = std::time(nullptr);
        std::tm tm{};
        localtime_r(&t, &tm);
        return TestDir::Read(log_.FilePath(tm));
    }

    TestDir root_, data_;
    ServiceLog log_;
    ServiceState state_;
    ReportOptions options_;
    std::vector<OutgoingMail> sent_;
};

// Lines each ended by CR LF, `@` standing for the data folder.
std::string Body(const ReportSendTest& t, const std::vector<std::string>& utf8Lines);

const char* const kHeader = "ユーザ名\t割当領域\t\t割当容量\t使用容量";

TEST_F(ReportSendTest, BodiesOfThePlainAndTheDetailedReport) {
    // Taro totals 100 + 1000 + 2000 + 30 = 3130, its docs 3000 with old inside; hanako totals 2048
    // + 1023 = 3071, which tani 2 shows as 2 KByte with the remainder dropped.
    TestDir::MakeTree(data_.Path(), {"taro/f=100", "taro/docs/a=1000", "taro/docs/old/b=2000",
                            "taro/表/c=30", "hanako/x=2048", "hanako/y=1023"});
    // jiro's folder "@/gone" is never created, so his line carries the missing-folder message
    // instead of sizes.
    const std::vector<Row> twoAndMissing = {
        {"OFFICE\\taro", "山田太郎", "@/taro", "5000", "3"},
        {"jiro", "次郎", "@/gone", "10", "1"},
        {"hanako", "花子", "@/hanako", "4", "2"},
    };
    // Breakdowns list only an entry's direct subfolders: docs and 表 for taro, with docs/old
    // counted inside docs; hanako has none, so her breakdown holds only herself.
    struct Case {
        const char* name;
        int mode;
        std::vector<Row> rows;
        std::vector<std::string> body;
    } cases[] = {
        {"plain report with a missing entry",
         1,
         {twoAndMissing[0], twoAndMissing[1]},
         {"Tarvix ディスク管理レポート", "", kHeader, "山田太郎\t@/taro\t\t5000\t\t3130　Byte",
          "次郎\t@/gone\t\tこのフォルダは、すでに存在しません。"}},
        {"detailed report: breakdowns, empty line and header per entry, the last header removed",
         2,
         twoAndMissing,
         {"Tarvix ディスク管理レポート", "", kHeader, "山田太郎\t@/taro\t\t5000\t\t3130　Byte",
          "　使用状況の内訳", "　@/taro\t\t\t3130　Byte", "\t@/taro/docs\t\t\t3000　Byte",
          "\t@/taro/表\t\t\t30　Byte", "", kHeader,
          "次郎\t@/gone\t\tこのフォルダは、すでに存在しません。", "", kHeader,
          "花子\t@/hanako\t\t4\t\t2　KByte", "　使用状況の内訳", "　@/hanako\t\t\t2　KByte", ""}},
        {"detailed report ending in a missing entry",
         2,
         {twoAndMissing[1]},
         {"Tarvix ディスク管理レポート", "", kHeader,
          "次郎\t@/gone\t\tこのフォルダは、すでに存在しません。", ""}},
        {"a report mode other than 2 is plain",
         3,
         {twoAndMissing[2]},
         {"Tarvix ディスク管理レポート", "", kHeader, "花子\t@/hanako\t\t4\t\t2　KByte"}},
        {"no entries", 2, {}, {"Tarvix ディスク管理レポート", "", kHeader}},
    };
    // report_mode and the rows are reset per case on the shared fixture before ReportSend reads
    // them.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sent_.clear();
        state_.env_copies.report_mode = c.mode;
        SetRows(c.rows);
        ReportSend(state_, log_, options_);
        EXPECT_EQ(SentBody(), Body(*this, c.body));
    }
}

// Each line passes through Data, so "@" becomes the data folder and the text turns CP932, then
// gets CR LF; an empty list yields an empty body.
std::string Body(const ReportSendTest& t, const std::vector<std::string>& utf8Lines) {
    std::string text;
    for (const std::string& line : utf8Lines) text += t.Data(line) + "\r\n";
    return text;
}

TEST_F(ReportSendTest, HeadersSenderAndLog) {
    TestDir::MakeTree(data_.Path(), {"taro/f=100"});
    SetRows({{"taro", "太郎", "@/taro", "10", "3"}});
    struct Case {
        const char* name;
        std::string from_address;
        std::string sender;
    } cases[] = {
        {"the from address of the settings", "quota@example.org", "quota@example.org"},
        // Not the administrator's address, unlike the notices.
        {"no from address: the built-in sender", "", "tarvix@localhost"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sent_.clear();
        // Set per case: an empty value must fall back to the built-in sender.
        state_.env_copies.row.from_mail_addr = c.from_address;
        ReportSend(state_, log_, options_);
        ASSERT_EQ(sent_.size(), 1u);
        EXPECT_EQ(sent_[0].from, c.sender);
        EXPECT_EQ(sent_[0].to, "admin@example.org");
        EXPECT_EQ(sent_[0].cc, "");
        // The subject is a MIME encoded word; it is decoded, then turned from JIS to CP932 before
        // comparing.
        EXPECT_EQ(jconvert::JisToSjis(jconvert::MimeDecodeHeader(sent_[0].subject)),
                  Sj("ディスク管理レポート"));
    }
    // Kind 65 with the body, the reply's title and the server's reply.
    EXPECT_NE(
        Log().find(
            "ディスクの使用状況を送信しました。\n"
            "Tarvix ディスク管理レポート\n\nユーザ名\t割当領域\t\t割当容量\t使用容量\n太郎\t" +
            data_.Path().string() +
            "/taro\t\t10\t\t100　Byte\n\nSMTPサーバの応答メッセージ\n250 2.0.0 Message accepted\n"),
        std::string::npos)
        << Log();
}

TEST_F(ReportSendTest, NoMailServerOrNoAdministratorSendsNothing) {
    TestDir::MakeTree(data_.Path(), {"taro/f=100"});
    SetRows({{"taro", "太郎", "@/taro", "10", "3"}});
    // Each pass clears one of the two settings; the report needs both, and neither pass measures
    // anything, so dir_now and the log stay untouched.
    for (const auto& [server, admin] : std::vector<std::pair<std::string, std::string>>{
             {"", "admin@example.org"}, {"127.0.0.1", ""}}) {
        state_.env_copies.row.smtp_svr = server;
        state_.env_copies.row.admin_mail_addr = admin;
        ReportSend(state_, log_, options_);
    }
    EXPECT_TRUE(sent_.empty());
    EXPECT_EQ(DirNow(1), "0");
    EXPECT_EQ(Log(), "");
}

TEST_F(ReportSendTest, DirNowIsUpdatedAlsoWhenTheMailFails) {
    // Taro's 3000 bytes at tani 2 give 3000 / 1024 = 2 after rounding down; jiro's missing folder
    // keeps "0"; hanako's 5 bytes at tani 3 stay 5.
    TestDir::MakeTree(data_.Path(), {"taro/f=3000", "hanako/x=5"});
    SetRows({{"taro", "太郎", "@/taro", "10", "2"},
             {"jiro", "次郎", "@/gone", "10", "1"},
             {"hanako", "花子", "@/hanako", "10", "3"}});
    // The send fails and leaves last_smtp_reply unset.
    options_.send = [](const OutgoingMail&) { return false; };
    ReportSend(state_, log_, options_);
    EXPECT_EQ(DirNow(1), "2");
    EXPECT_EQ(DirNow(2), "0");
    EXPECT_EQ(DirNow(3), "5");
    // The failed send logs itself (SmtpSend); the report writes no kind 65.
    EXPECT_EQ(Log().find("ディスクの使用状況を送信しました。"), std::string::npos);
}

TEST_F(ReportSendTest, ARowReplacedMeanwhileKeepsItsNewValues) {
    TestDir::MakeTree(data_.Path(), {"taro/f=3000", "taro/sub/"});
    SetRows({{"taro", "太郎", "@/taro", "10", "3"}});
    state_.env_copies.report_mode = 2;
    bool replaced = false;
    // keep_going is called while the report measures; the first call rewrites the row under
    // tables_mutex and marks the table replaced, and every call lets the walk go on.
    options_.keep_going = [&] {
        if (!replaced) {
            // A network write of the user table while the report measures.
            std::lock_guard lock(state_.tables_mutex);
            // RowObject counts from 0, and cell 5 is the one DirNow reads, as the check for "77"
            // relies on.
            state_.tables.user.RowObject(0)->at(5) = "77";
            state_.tables.Replaced(TableId::User);
            replaced = true;
        }
        return true;
    };
    ReportSend(state_, log_, options_);
    ASSERT_TRUE(replaced);
    // The measured 3000 must not overwrite a row replaced during the measurement, yet the mail
    // still shows 3000.
    EXPECT_EQ(DirNow(1), "77");
    EXPECT_NE(SentBody().find("3000"), std::string::npos);
}

TEST_F(ReportSendTest, ABadRowIsLoggedAndTheOthersAreReported) {
    TestDir::MakeTree(data_.Path(), {"taro/f=100", "hanako/x=5"});
    // "MB" is no number, so taro's row fails: it is logged with the function's name and the user,
    // left out of the body and its dir_now kept at "0".
    SetRows({{"taro", "太郎", "@/taro", "10", "MB"}, {"hanako", "花子", "@/hanako", "10", "3"}});
    ReportSend(state_, log_, options_);
    EXPECT_EQ(SentBody(), Body(*this, {"Tarvix ディスク管理レポート", "", kHeader,
                                       "花子\t@/hanako\t\t10\t\t5　Byte"}));
    EXPECT_NE(Log().find("システムエラーが発生しました。\nReportSend.\ntaro\n"), std::string::npos)
        << Log();
    EXPECT_EQ(DirNow(1), "0");
    EXPECT_EQ(DirNow(2), "5");
}

// The report reads tani as the check reads it: blanks and tabs around the number, so an entry
// that the check measures is never left out of the report.
TEST_F(ReportSendTest, ATaniWithBlanksAroundIsReadAsTheCheckReadsIt) {
    TestDir::MakeTree(data_.Path(), {"taro/f=3000", "hanako/x=5"});
    // "2\t" reads as 2 and "\t+3 " as 3: taro's 3000 bytes show as 2 KByte, hanako's 5 in bytes.
    SetRows({{"taro", "太郎", "@/taro", "10", "2\t"}, {"hanako", "花子", "@/hanako", "10", "\t+3 "}});
    ReportSend(state_, log_, options_);
    EXPECT_EQ(SentBody(), Body(*this, {"Tarvix ディスク管理レポート", "", kHeader,
                                       "太郎\t@/taro\t\t10\t\t2　KByte",
                                       "花子\t@/hanako\t\t10\t\t5　Byte"}));
    EXPECT_EQ(Log().find("システムエラーが発生しました。"), std::string::npos) << Log();
    EXPECT_EQ(DirNow(1), "2");
    EXPECT_EQ(DirNow(2), "5");
}

TEST_F(ReportSendTest, SizesBeyondThirtyTwoBitsAreReported) {
    // A sparse file of 5 GiB in bytes.
    std::filesystem::create_directories(data_.Path() / "big");
    {
        FILE* f = ::fopen((data_.Path() / "big/sparse").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ::fclose(f);
        // 5LL << 30 is 5 × 1073741824 = 5368709120, beyond 32 bits; truncate lengthens the empty
        // file without writing data.
        ASSERT_EQ(::truncate((data_.Path() / "big/sparse").c_str(), 5LL << 30), 0);
    }
    SetRows({{"taro", "太郎", "@/big", "10", "3"}});
    ReportSend(state_, log_, options_);
    // Tani 3 shows the size unscaled, and dir_now holds the same full figure.
    EXPECT_NE(SentBody().find("\t\t10\t\t5368709120" + Sj("　Byte")), std::string::npos);
    EXPECT_EQ(DirNow(1), "5368709120");
}

TEST_F(ReportSendTest, AnOwnerFilteredEntryIsMarkedAndCountsOnlyTheOwnersFiles) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to other owners";
    TestDir::MakeTree(data_.Path(), {"shared/a/mine=100", "shared/a/theirs=1000", "shared/mine=10"});
    for (const auto& [file, uid] : std::map<std::string, uid_t>{
             {"shared/a/mine", 4101}, {"shared/a/theirs", 4102}, {"shared/mine", 4101}}) {
        if (::lchown((data_.Path() / file).c_str(), uid, 0) != 0)
            GTEST_SKIP() << "this machine does not allow giving files away";
    }
    // owner_flg "1" counts only the owner's files: 110 = 100 + 10 are the files given to uid 4101,
    // so options_.accounts must resolve the entry to that uid, and "a" shows only its 100.
    SetRows({{"OFFICE\\taro", "太郎", "@/shared", "10", "3", "1"}});
    state_.env_copies.report_mode = 2;
    options_.accounts = std::make_shared<TwoAccounts>();
    ReportSend(state_, log_, options_);
    EXPECT_EQ(SentBody(),
              Body(*this, {"Tarvix ディスク管理レポート", "", kHeader,
                           "[次のユーザは、所有者単位での設定になっています。]",
                           "太郎\t@/shared\t\t10\t\t110　Byte", "　使用状況の内訳",
                           "　@/shared\t\t\t110　Byte", "\t@/shared/a\t\t\t100　Byte", ""}));
}

// The root folder as an entry: its top-level folders stand at its own depth and are walked into.
// Runs in a child whose root is the test's small tree.
TEST_F(ReportSendTest, TheRootFolderAsAnEntry) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to change the root folder";
    TestDir::MakeTree(data_.Path(), {"srv/home/x=100", "srv/home/deep/y=50", "data/z=7", "top=3"});
    SetRows({{"root", "管理者", "/", "10", "3"}});
    state_.env_copies.report_mode = 2;
    // Load the conversions before the system's files go out of sight.
    (void)jconvert::SjisToJis(Sj("表")), (void)sjis::ToUtf8(Sj("表")),
        (void)dirio::ToCp932Lossy("表");
    // A change of root cannot be undone, so it happens in a child; the child's /out is data_/out
    // for the parent.
    const pid_t pid = fork();
    if (pid == 0) {
        // 77 is the exit code the parent turns into a skip.
        if (::chroot(data_.Path().c_str()) != 0 || ::chdir("/") != 0)
            _exit(77);  // not allowed here
        std::string text;
        try {
            // ReportBody returns the body's lines without sending; an exception's message becomes
            // the output so the comparison shows it.
            for (const std::string& line : ReportBody(state_, log_, options_)) text += line + "\n";
        } catch (const std::exception& e) {
            text = e.what();
        }
        FILE* f = ::fopen("/out", "wb");
        if (f == nullptr) _exit(5);
        ::fwrite(text.data(), 1, text.size(), f);
        ::fclose(f);
        _exit(0);
    }
    int st = 0;
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st));
    if (WEXITSTATUS(st) == 77) GTEST_SKIP() << "this machine does not allow a change of root";
    EXPECT_EQ(WEXITSTATUS(st), 0);
    // The root totals 100 + 50 + 7 + 3 = 160; /srv holds home's 150, and top=3 counts only toward
    // the root; /out is written after measuring, so it adds nothing.
    EXPECT_EQ(TestDir::Read(data_.File("out")),
              Sj("Tarvix ディスク管理レポート\n\nユーザ名\t割当領域\t\t割当容量\t使用容量\n"
                 "管理者\t/\t\t10\t\t160　Byte\n"
                 "　使用状況の内訳\n"
                 "　/\t\t\t160　Byte\n"
                 "　/data\t\t\t7　Byte\n"
                 "　/srv\t\t\t150　Byte\n"
                 "\t/srv/home\t\t\t150　Byte\n"
                 "\n"));
}

// One report through a real SMTP server, read back with Python's email package.
TEST_F(ReportSendTest, AReportReceivedByARealServerDecodesToTheJapaneseText) {
    // Taro totals 100 + 1000 + 20 = 1120.
    TestDir::MakeTree(data_.Path(), {"taro/f=100", "taro/docs/a=1000", "taro/ソフト/b=20"});
    SetRows({{"taro", "山田太郎", "@/taro", "5000", "3"}, {"jiro", "次郎", "@/gone", "10", "1"}});
    RealSmtpServer server{RealSmtpServer::Options()};
    state_.env_copies.row.smtp_port = std::to_string(server.port());
    state_.env_copies.row.from_mail_addr = "quota@example.org";
    state_.env_copies.report_mode = 2;
    // Default options keep the real send, so the mail goes to the server at smtp_port.
    ReportSend(state_, log_, ReportOptions{});
    const auto m = server.Mail(1);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->subject, "ディスク管理レポート");
    EXPECT_EQ(m->from, "quota@example.org");
    EXPECT_EQ(m->to, "admin@example.org");
    EXPECT_EQ(m->charset, "iso-2022-jp");
    const std::string d = data_.Path().string();
    const std::vector<std::string> expected = {
        "Tarvix ディスク管理レポート",
        "",
        "ユーザ名\t割当領域\t\t割当容量\t使用容量",
        "山田太郎\t" + d + "/taro\t\t5000\t\t1120　Byte",
        "　使用状況の内訳",
        "　" + d + "/taro\t\t\t1120　Byte",
        "\t" + d + "/taro/docs\t\t\t1000　Byte",
        "\t" + d + "/taro/ソフト\t\t\t20　Byte",
        "",
        "ユーザ名\t割当領域\t\t割当容量\t使用容量",
        "次郎\t" + d + "/gone\t\tこのフォルダは、すでに存在しません。",
        "",
    };
    std::vector<std::string> got;
    std::string body = m->body;
    // After the final CR LF the position equals the size and the loop ends, so no extra empty item
    // appears; the last "" expected is the empty line after jiro's entry.
    for (std::size_t pos = 0; pos < body.size();) {
        const std::size_t end = body.find("\r\n", pos);
        if (end == std::string::npos) {
            got.push_back(body.substr(pos));
            break;
        }
        got.push_back(body.substr(pos, end - pos));
        pos = end + 2;
    }
    EXPECT_EQ(got, expected);
    EXPECT_NE(Log().find("SMTPサーバの応答メッセージ\n250 2.0.0 Message accepted"),
              std::string::npos)
        << Log();
}

}  // namespace
}  // namespace service
