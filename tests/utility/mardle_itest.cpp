// The Mardle program as scripts meet it: exact output, files and exit statuses, against the real
// TarvoService on a private installation and loopback port. Each test copies the program into a
// folder of its own, so that its daily log lies there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDate>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "foundation/comma_text.h"
#include "foundation/protocol_line.h"
#include "foundation/settings_tables.h"
#include "foundation/sjis.h"
#include "installation.h"
#include "odd_user_cells.h"
#include "run_captured.h"

namespace {

// The time stamps of the summaries, masked.
std::string Masked(const std::string& out) {
    static const std::regex stamp(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2})");
    return std::regex_replace(out, stamp, "<time>");
}

std::string Cp(const std::string& utf8) { return sjis::FromUtf8(utf8); }

const std::string kHeader =
    "\"User_Name\",\"User_Alias\",\"Dir_Name\",\"Dir_Max\",\"Dir_Keikoku\",\"Tani\","
    "\"Mail_Address\",\"Flg_Security\",\"Flg_User\",\"Msg_No\"\r\n";

// An exchange file: the header, then one CR LF line per row, every cell quoted (CP932 in).
std::string ExchangeFile(const std::vector<std::vector<std::string>>& rows) {
    std::string text = kHeader;
    for (const auto& row : rows) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (i) text += ',';
            text += '"' + sjis::ReplaceAll(row[i], "\"", "\"\"") + '"';
        }
        text += "\r\n";
    }
    return text;
}

std::string Summary(const std::string& title, int count) {
    return "<time>\n" + title + "\n全レコード件数\t\t" + std::to_string(count) + "\n\n";
}

// `lines`: the summary's lines after the error code (rejected rows, nothing imported).
std::string ImportSummary(int total, int accepted, int rejected, int lastRow, int code,
                          const std::vector<std::string>& lines = {}) {
    std::string text = "<time>\nインポート処理が、終了しました。\n全レコード件数\t\t" +
                       std::to_string(total) + "\nインポート件数\t\t" + std::to_string(accepted) +
                       "\nエラー件数\t\t" + std::to_string(rejected) + "\nエラーレコードNo\t" +
                       std::to_string(lastRow) + "\nエラーコード\t\t" + std::to_string(code) + "\n";
    for (const auto& l : lines) text += l + "\n";
    return text + "\n";
}

const std::string kNothingImported =
    "インポートできるレコードがないため、サービスのユーザ設定は変更していません。";
// A rejected row: its line in the file, its code and its user (the first column).
std::string RejectedLine(int line, int code, const std::string& user) {
    return "エラー行\t\t" + std::to_string(line) + "行目\t" + std::to_string(code) + "\t" + user;
}

const std::string kError = "エラーが発生いたしました。\n";

std::string CodeMeaning(int code);

class MardleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ::unsetenv("TARVIX_TEST_WAIT_MS");
        bin_ = inst.dir().File("bin");
        work_ = inst.dir().File("work");
        std::filesystem::create_directories(bin_);
        std::filesystem::create_directories(work_);
        std::filesystem::copy_file(MARDLE, bin_ + "/Mardle");
    }

    // Standard output and standard error together, as a terminal shows them.
    Outcome Run(const std::vector<std::string>& args, const std::string& cwd = "") {
        return RunCaptured(bin_ + "/Mardle", args, cwd.empty() ? work_ : cwd, true);
    }
    // The two apart, as a script that keeps one of them meets them.
    Outcome RunApart(const std::vector<std::string>& args) {
        return RunSeparated(bin_ + "/Mardle", args, work_);
    }

    std::string Work(const std::string& name) const { return work_ + "/" + name; }
    std::string LogText() const {
        return TestDir::Read(bin_ + "/Log/mardle" +
                             QDate::currentDate().toString("yyyyMMdd").toStdString() + ".log");
    }

    // quota.csv for the service to start from: rows of the 13 user fields (CP932).
    void SeedUsers(const std::vector<std::vector<std::string>>& rows) {
        tarvix::TMlb2 t;
        tarvix::SetFixedColumns(t, tarvix::SettingsTable::User);
        for (const auto& row : rows) {
            t.AppendRow();
            for (std::size_t i = 0; i < row.size(); ++i)
                t.SetField(static_cast<int>(i) + 1, row[i]);
        }
        inst.Save("quota.csv", t);
    }
    tarvix::TMlb2 ServiceUsers() const { return inst.UserTable(); }

    Installation inst;
    std::string bin_, work_;
};

// user_name, user_alias, dir_name, dir_max, dir_keikoku, dir_now, tani, mail_addr, security_flg,
// keikoku_flg, over_flg, owner_flg, msg_no
std::vector<std::string> User(const std::string& name, const std::string& dir, const char* max,
                              const char* now, const char* tani = "1") {
    return {name, name + "-alias", dir, max, "1", now, tani, "", "0", "1", "1", "0", "1"};
}

TEST_F(MardleTest, ExportOfAnEmptyTableWritesTheHeaderAndLogsTheSummary) {
    inst.StartForeground();
    // Relative names are taken against the current folder; the log lies beside the program.
    for (const char* option : {"-e", "--export"}) {
        const Outcome o = Run({option, "out.csv"});
        EXPECT_EQ(o.exit, 0);
        EXPECT_EQ(Masked(o.out), "処理中\n\n" + Summary("Export処理が、終了しました。", 0));
        EXPECT_EQ(TestDir::Read(Work("out.csv")), kHeader);
    }
    EXPECT_EQ(Masked(LogText()), Summary("Export処理が、終了しました。", 0) +
                                     Summary("Export処理が、終了しました。", 0));
    EXPECT_FALSE(std::filesystem::exists(Work("Log")));
}

TEST_F(MardleTest, ExportThenImportGivesTheSameFileAndKeepsTheNoticeFlags) {
    const std::string japanese = Cp("山田　ポ太郎");  // "ポ" ends in the byte '|'
    SeedUsers({User("alice", "/srv/a", "100", "55"),
               {japanese, Cp("別名, \"引用\""), Cp("/srv/日本"), "999999", "0", "7", "0",
                "a@example.com, b@example.com", "1", "1", "0", "1", "9"}});
    inst.StartForeground();

    Outcome o = Run({"127.0.0.1", "-e", "first.csv"});
    ASSERT_EQ(o.exit, 0) << o.out;
    EXPECT_EQ(Masked(o.out), "処理中.\n\n" + Summary("Export処理が、終了しました。", 2));
    const std::string first = TestDir::Read(Work("first.csv"));
    EXPECT_EQ(first,
              ExchangeFile({{"alice", "alice-alias", "/srv/a", "100", "1", "1", "", "0", "0", "1"},
                            {japanese, Cp("別名, \"引用\""), Cp("/srv/日本"), "999999", "0", "0",
                             "a@example.com, b@example.com", "1", "1", "9"}}));

    o = Run({"127.0.0.1", "--import", "first.csv"});
    ASSERT_EQ(o.exit, 0) << o.out;
    EXPECT_EQ(Masked(o.out), "処理中.\n\n" + ImportSummary(2, 2, 0, 0, 0));
    const tarvix::TMlb2 users = ServiceUsers();
    ASSERT_EQ(users.RowCount(), 2);
    // dir_now, keikoku_flg and over_flg of entries the import did not change: the service's
    EXPECT_EQ(users.GetCell(6, 1), "55");
    EXPECT_EQ(users.GetCell(6, 2), "7");
    EXPECT_EQ(users.GetCell(10, 1) + users.GetCell(11, 1), "11");
    EXPECT_EQ(users.GetCell(10, 2) + users.GetCell(11, 2), "10");
    // The security flag stays as read remotely, whatever the folder.
    EXPECT_EQ(users.GetCell(9, 2), "1");

    o = Run({"127.0.0.1", "-e", "second.csv"});
    ASSERT_EQ(o.exit, 0) << o.out;
    EXPECT_EQ(TestDir::Read(Work("second.csv")), first);
}

TEST_F(MardleTest, RejectedRowsReportTheLastFailingTestAndSendNothing) {
    SeedUsers({User("keep", "/srv/keep", "10", "1")});
    inst.StartForeground();
    std::filesystem::create_directories(inst.dir().File("tree"));
    const std::string tree = inst.dir().File("tree");
    struct Case {
        bool local;
        std::vector<std::string> row;  // User_Name .. Msg_No
        int code;
    } cases[] = {
        {false, {"", "a", "/x", "1", "1", "1", "", "0", "0", "1"}, -1},
        {false, {"u", "a", "/x", "9223372036854775808", "1", "1", "", "0", "0", "1"}, -4},
        {false, {"u", "a", "/x", "-1", "1", "1", "", "0", "0", "1"}, -4},
        {false, {"u", "a", "/x", " 5", "1", "1", "", "0", "0", "1"}, -4},
        {false, {"u", "a", "/x", "1", "abc", "1", "", "0", "0", "1"}, -5},
        {false, {"u", "a", "/x", "1", "1", "4", "", "0", "0", "1"}, -6},
        {false, {"u", "a", "/x", "1", "1", "1", "", "0", "2", "1"}, -8},
        {false, {"u", "a", "/x", "1", "1", "1", "", "0", "0", "10"}, -9},
        {false, {"u", "a", "/x", "abc", "1", "1", "", "0", "0", "12"}, -9},
        {false, {"", "a", "/x", "1", "1", "1", "", "0", "2", "1"}, -8},
        {false, {"u", "a|b", "/x", "1", "1", "1", "", "0", "0", "1"}, -99},
        {true, {"u", "a", "/does/not/exist", "1", "1", "1", "", "0", "0", "1"}, -3},
        {true, {"u", "a", tree, "1", "1", "1", "", "2", "0", "1"}, -7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row[0] + "/" + c.row[3] + "/" + std::to_string(c.code));
        TestDir::Write(Work("in.csv"), ExchangeFile({c.row}));
        std::vector<std::string> args = {"-i", "in.csv"};
        if (!c.local) args.insert(args.begin(), "127.0.0.1");
        const Outcome o = RunApart(args);
        EXPECT_EQ(o.exit, 4);
        const std::string rejected = RejectedLine(2, c.code, c.row[0]);
        EXPECT_EQ(Masked(o.out),
                  "処理中\n\n" + ImportSummary(1, 0, 1, 1, c.code, {rejected, kNothingImported}));
        EXPECT_EQ(o.err, rejected + "\n" + CodeMeaning(c.code) + "\n");
    }
    // The service kept its table.
    const tarvix::TMlb2 users = ServiceUsers();
    ASSERT_EQ(users.RowCount(), 1);
    EXPECT_EQ(users.GetCell(1, 1), "keep");

    // The summary counts data rows from 1 and names the last rejected one; each rejected row is
    // named by the line it begins on (a cell may span lines), up to twenty of them.
    std::vector<std::vector<std::string>> rows = {
        {"a", "", "/x", "1", "1", "0", "", "0", "0", "0"},
        {"b", "two\r\nlines", "/x", "1", "1", "9", "", "0", "0", "0"},
        {"c", "", "/x", "1", "1", "3", "", "0", "0", "0"},
        {"d", "", "/x", "x", "1", "3", "", "0", "0", "0"}};
    TestDir::Write(Work("in.csv"), ExchangeFile(rows));
    Outcome o = RunApart({"127.0.0.1", "-i", "in.csv"});
    EXPECT_EQ(o.exit, 3);
    const std::vector<std::string> two = {RejectedLine(3, -6, "b"), RejectedLine(6, -4, "d")};
    EXPECT_EQ(Masked(o.out), "処理中.\n\n" + ImportSummary(4, 2, 2, 4, -4, two));
    EXPECT_EQ(o.err, two[0] + "\n" + two[1] + "\n" + CodeMeaning(-4) + "\n");
    EXPECT_EQ(ServiceUsers().RowCount(), 2);

    rows.assign(23, {"", "", "/x", "1", "1", "1", "", "0", "0", "0"});
    rows.front()[0] = "kept";
    TestDir::Write(Work("in.csv"), ExchangeFile(rows));
    o = RunApart({"127.0.0.1", "-i", "in.csv"});
    EXPECT_EQ(o.exit, 3);
    std::vector<std::string> named;
    for (int line = 3; line <= 22; ++line) named.push_back(RejectedLine(line, -1, ""));
    named.push_back("ほか 2 件のエラー行は省略しました。");
    EXPECT_EQ(Masked(o.out), "処理中.\n\n" + ImportSummary(23, 1, 22, 23, -1, named));
    std::string told;
    for (const std::string& l : named) told += l + "\n";
    EXPECT_EQ(o.err, told + CodeMeaning(-1) + "\n");
}

// The line after an import's summary that says what its last error code means.
std::string CodeMeaning(int code) {
    switch (code) {
        case -99: return "-99: 列の数が 10 ではないか、値に半角の「|」があります。";
        case -1: return "-1: User_Name が空です。";
        case -3: return "-3: Dir_Name が、このコンピュータにあるフォルダでもファイルでもありません。";
        case -4: return "-4: Dir_Max が 0 から 9223372036854775807 までの整数ではありません。";
        case -5: return "-5: Dir_Keikoku が 0 から 9223372036854775807 までの整数ではありません。";
        case -6: return "-6: Tani が 0、1、2、3 のいずれでもありません。";
        case -7: return "-7: Flg_Security が 0 でも 1 でもありません（またはファイルへの書込制限です）。";
        case -8: return "-8: Flg_User が 0 でも 1 でもありません。";
        case -9: return "-9: Msg_No が 0 から 9 までの整数ではありません。";
    }
    return "?";
}

TEST_F(MardleTest, LocalModeMeasuresTheFoldersItImportsAndReports) {
    const std::string tree = inst.dir().File("tree");
    std::filesystem::create_directories(tree + "/sub");
    TestDir::Write(tree + "/a", std::string(3000, 'a'));
    TestDir::Write(tree + "/sub/b", std::string(5000, 'b'));
    inst.StartForeground();

    TestDir::Write(Work("in.csv"),
                   ExchangeFile({{"root", "", tree, "10", "5", "2", "", "0", "0", "1"},
                                 {"root", "", tree, "9000", "5", "3", "", "0", "0", "1"},
                                 // a single file, restricted: accepted by the utility
                                 {"root", "", tree + "/a", "3000", "3000", "3", "", "1", "0", "1"},
                                 // by owner, for the account after the last backslash
                                 {"HOST\\nobody", "", tree, "10", "5", "3", "", "0", "1", "1"}}));
    Outcome o = Run({"-i", "in.csv"});
    ASSERT_EQ(o.exit, 0) << o.out;
    EXPECT_EQ(Masked(o.out), "処理中.\n\n" + ImportSummary(4, 4, 0, 0, 0));
    const tarvix::TMlb2 users = ServiceUsers();
    ASSERT_EQ(users.RowCount(), 4);
    EXPECT_EQ(users.GetCell(6, 1), "7");  // 8000 bytes in KByte, truncated
    EXPECT_EQ(users.GetCell(6, 2), "8000");
    EXPECT_EQ(users.GetCell(6, 3), "3000");
    EXPECT_EQ(users.GetCell(6, 4), "0");  // nobody owns nothing there

    o = Run({"-r", "report.csv"});
    ASSERT_EQ(o.exit, 0) << o.out;
    EXPECT_EQ(Masked(o.out), "処理中.\n\n" + Summary("Report処理が、終了しました。", 4));
    const std::string header =
        Cp("\"ユーザ名\",\"別名\",\"設定フォルダ\",\"現在容量\",\"最大容量\",\"警告容量\",\"使用率("
           "%)\"\r\n");
    EXPECT_EQ(TestDir::Read(Work("report.csv")),
              header + "\"root\",\"\",\"" + tree +
                  "\",\"7KByte\",\"10KByte\",\"5KByte\",\"70.00\"\r\n"
                  "\"root\",\"\",\"" +
                  tree +
                  "\",\"8000Byte\",\"9000Byte\",\"5Byte\",\"88.89\"\r\n"
                  "\"root\",\"\",\"" +
                  tree +
                  "/a\",\"3000Byte\",\"3000Byte\",\"3000Byte\",\"100.00\"\r\n"
                  "\"HOST\\nobody\",\"\",\"" +
                  tree + "\",\"0Byte\",\"10Byte\",\"5Byte\",\"0.00\"\r\n");
}

// A row the check leaves alone (a negative maximum, a unit that is none) is reported as the
// service sees it, without maximum and share; a size that is none is reported empty.
TEST_F(MardleTest, RemoteReportTakesTheStoredSizesAndRoundsHalvesToEven) {
    SeedUsers({User("zero", "/z", "0", "5"), User("over", "/o", "100", "150"),
               User("third", "/t", "3", "1"), User("two-thirds", "/t", "3", "2"),
               User("half-odd", "/h", "800", "3", "3"), User("half-even", "/h", "800", "1", "0"),
               User("odd-unit", "/u", "4", "1", "7"), User("minus-one", "/m", "-1", "5"),
               User("lowest", "/l", "-9223372036854775808", "7"),
               User("no-unit", "/u", "10", "5", "x"), User("no-size", "/n", "10", "", "1")});
    inst.StartForeground();
    const Outcome o = Run({"127.0.0.1", "-r", "report.csv"});
    ASSERT_EQ(o.exit, 0) << o.out;
    const std::string report = TestDir::Read(Work("report.csv"));
    struct Row {
        const char* name;
        const char* cells;
    } rows[] = {
        {"zero", "\"5MByte\",\"0MByte\",\"1MByte\",\"100.00\""},  // over a maximum of 0
        {"over", "\"150MByte\",\"100MByte\",\"1MByte\",\"100.00\""},
        {"third", "\"1MByte\",\"3MByte\",\"1MByte\",\"33.33\""},
        {"two-thirds", "\"2MByte\",\"3MByte\",\"1MByte\",\"66.67\""},
        {"half-odd", "\"3Byte\",\"800Byte\",\"1Byte\",\"0.38\""},
        {"half-even", "\"1GByte\",\"800GByte\",\"1GByte\",\"0.12\""},
        {"odd-unit", "\"1Byte\",\"4Byte\",\"1Byte\",\"25.00\""},
        {"minus-one", "\"5MByte\",\"\",\"1MByte\",\"\""},
        {"lowest", "\"7MByte\",\"\",\"1MByte\",\"\""},
        {"no-unit", "\"5\",\"\",\"1\",\"\""},
        {"no-size", "\"\",\"10MByte\",\"1MByte\",\"\""},
    };
    for (const auto& r : rows) {
        const std::string line = std::string("\"") + r.name + "\",\"" + r.name + "-alias\",";
        const auto at = report.find(line);
        ASSERT_NE(at, std::string::npos) << r.name << "\n" << report;
        const std::string rest = report.substr(at, report.find("\r\n", at) - at);
        EXPECT_TRUE(rest.ends_with(r.cells)) << rest;
    }
}

// Odd cells mean to the report what they mean to the service's check (the size measured here in
// the unit and the unit's name), and the export hands them on as the service holds them.
TEST_F(MardleTest, OddCellsMeanWhatEveryProgramReads) {
    static const char* const kColumns[] = {"user_name", "user_alias", "dir_name", "dir_max",
                                           "dir_keikoku", "tani", "mail_addr", "security_flg",
                                           "owner_flg", "msg_no"};
    tarvix::TMlb2 users;
    tarvix::SetFixedColumns(users, tarvix::SettingsTable::User);
    std::vector<std::vector<std::string>> exported;
    std::vector<std::string> expected;
    int n = 0;
    for (const oddcells::Case& c : oddcells::Cases()) {
        if (!c.unit) continue;  // a cell that is no size fails the report, as it always has
        const std::string folder = inst.dir().File("odd" + std::to_string(n++));
        std::filesystem::create_directories(folder);
        TestDir::Write(folder + "/data", "");
        ASSERT_EQ(::truncate((folder + "/data").c_str(), oddcells::kFolderBytes), 0);
        const auto row = oddcells::Row(c, folder);
        users.AppendRow();
        for (const auto& [k, v] : row) users.SetFieldByName(k, v);
        exported.emplace_back();
        for (const char* column : kColumns) exported.back().push_back(row.at(column));
        expected.push_back("\"nobody\",\"odd\",\"" + folder + "\",\"" + c.size + c.unit + "\",");
    }
    inst.Save("quota.csv", users);
    inst.StartForeground();

    Outcome o = Run({"-r", "report.csv"});
    ASSERT_EQ(o.exit, 0) << o.out;
    const std::string report = TestDir::Read(Work("report.csv"));
    for (const std::string& line : expected)
        EXPECT_NE(report.find("\r\n" + line), std::string::npos) << line << "\n" << report;

    o = Run({"127.0.0.1", "-e", "out.csv"});
    ASSERT_EQ(o.exit, 0) << o.out;
    EXPECT_EQ(TestDir::Read(Work("out.csv")), ExchangeFile(exported));
}

TEST_F(MardleTest, ProgressShowsADotForEveryTwentiethRow) {
    std::vector<std::vector<std::string>> rows;
    for (int i = 1; i <= 45; ++i) rows.push_back(User("u" + std::to_string(i), "/d", "1", "0"));
    SeedUsers(rows);
    inst.StartForeground();
    const Outcome o = Run({"-e", "out.csv"});
    EXPECT_EQ(o.exit, 0);
    EXPECT_EQ(Masked(o.out), "処理中...\n\n" + Summary("Export処理が、終了しました。", 45));
}

TEST_F(MardleTest, CommandLineAndFileNameFailures) {
    // No service runs: none of these reaches the network. A failure goes to standard error
    // (a script that throws the output away still hears of it) and into the daily log; only
    // the usage asked for goes to standard output.
    const std::string usage = TestDir::Read(TEST_SOURCE_DIR "/usage.txt");
    ASSERT_FALSE(usage.empty());
    std::filesystem::create_directories(Work("sub"));
    struct Case {
        std::vector<std::string> args;
        std::string err;  // after the usage text when `usage`
        int exit;
    } cases[] = {
        {{"-E", "x.csv"}, "unknown switch: -E", 2},
        {{"x.csv"}, "an option (-e, -i or -r) is expected, not x.csv", 2},
        {{}, "an option (-e, -i or -r) and a file name are expected", 2},
        {{"host", "-e", "x.csv", "more"}, "unexpected argument: more", 2},
        {{"host", "--Export", "x.csv"}, "unknown switch: --Export", 2},
        {{"-h"}, "", 0},
        {{"--help"}, "", 0},
        {{"-i", "missing.csv"}, "missing.csv 指定されたファイルが存在しません。", 1},
        {{"-i", "sub"}, "sub 通常のファイルではありません（フォルダ）。", 1},
        {{"-e", "/"}, "/ 指定されたファイル名が不正です。", 1},
        {{"-e", "sub"}, "sub 指定されたファイル名が不正です。", 1},
        {{"-e", "sub/"}, "sub/ 指定されたファイル名が不正です。", 1},
        {{"-r", "nodir/x.csv"}, "nodir/x.csv 指定されたファイル名が不正です。", 1},
        {{"--report", "a?b.csv"}, "a?b.csv 指定されたファイル名が不正です。", 1},
        {{"127.0.0.1", "-e", "a|b.csv"}, "a|b.csv 指定されたファイル名が不正です。", 1},
    };
    std::string logged;
    for (const auto& c : cases) {
        std::string trace;
        for (const auto& a : c.args) trace += a + " ";
        SCOPED_TRACE(trace);
        const Outcome o = RunApart(c.args);
        EXPECT_EQ(o.exit, c.exit);
        if (c.exit == 0) {
            EXPECT_EQ(o.out, usage);
            EXPECT_EQ(o.err, "");
            continue;
        }
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, (c.exit == 2 ? usage : "") + kError + c.err + "\n");
        logged += "<time>\n" + kError + c.err + "\n\n";
    }
    // The log says why each run failed (the usage text is no reason and stays out).
    EXPECT_EQ(Masked(LogText()), logged);
    EXPECT_TRUE(std::filesystem::exists(bin_ + "/Log"));
}

TEST_F(MardleTest, ExportThenImportKeepsEverySizeTheServiceHolds) {
    struct Case {
        const char* max;
        const char* warning;
        const char* tani;
    } cases[] = {
        {"0", "0", "1"},
        {"999999", "999999", "1"},
        {"1000000", "999999", "1"},
        {"2000000", "1800000", "1"},                       // about 2 TB in MByte
        {"5497558138880", "5000000000000", "3"},           // 5 TB in Byte
        {"9223372036854775807", "9223372036854775807", "3"},  // the largest the service takes
        {"1048576", "0", "0"},                              // 1 PB in GByte
        {"4000000000", "3500000000", "2"},
    };
    std::vector<std::vector<std::string>> rows;
    for (const auto& c : cases) {
        const std::string name = "u" + std::to_string(rows.size());
        rows.push_back({name, name, "/srv/" + name, c.max, c.warning, "0", c.tani, "", "0", "0",
                        "0", "0", "0"});
    }
    SeedUsers(rows);
    inst.StartForeground();
    const int n = static_cast<int>(rows.size());

    Outcome o = Run({"127.0.0.1", "-e", "first.csv"});
    ASSERT_EQ(o.exit, 0) << o.out;
    o = Run({"127.0.0.1", "-i", "first.csv"});
    EXPECT_EQ(o.exit, 0);
    EXPECT_EQ(Masked(o.out), "処理中.\n\n" + ImportSummary(n, n, 0, 0, 0));
    const tarvix::TMlb2 users = ServiceUsers();
    ASSERT_EQ(users.RowCount(), n);
    for (int row = 1; row <= n; ++row) {
        SCOPED_TRACE(cases[row - 1].max);
        EXPECT_EQ(users.GetCell(4, row), cases[row - 1].max);
        EXPECT_EQ(users.GetCell(5, row), cases[row - 1].warning);
        EXPECT_EQ(users.GetCell(7, row), cases[row - 1].tani);
    }
    o = Run({"127.0.0.1", "-e", "second.csv"});
    ASSERT_EQ(o.exit, 0) << o.out;
    EXPECT_EQ(TestDir::Read(Work("second.csv")), TestDir::Read(Work("first.csv")));
}

// What the exit status says, and what the service holds afterwards.
TEST_F(MardleTest, AnImportsExitStatusSaysWhatTheServiceNowHolds) {
    SeedUsers({User("old", "/srv/old", "10", "1")});
    inst.StartForeground();
    const std::vector<std::string> good = {"a", "", "/x", "1", "1", "1", "", "0", "0", "0"};
    const std::vector<std::string> bad = {"b", "", "/x", "1", "1", "7", "", "0", "0", "0"};
    const std::string columns =
        "（1 行目には User_Name, User_Alias, Dir_Name, Dir_Max, Dir_Keikoku, Tani, "
        "Mail_Address, Flg_Security, Flg_User, Msg_No の列名を、カンマ「,」で区切って並べます）。";
    const std::string semicolons =
        sjis::ReplaceAll(ExchangeFile({good, good}), "\",\"", "\";\"");
    const std::string misspelt = sjis::ReplaceAll(ExchangeFile({good}), "Msg_No", "Msg_Nr");
    struct Case {
        const char* what;
        std::string file;
        int exit;
        std::string users;  // user_name of each row the service holds afterwards
        std::string last;   // the last line printed
    } cases[] = {
        {"header only", ExchangeFile({}), 4, "old", kNothingImported},
        {"all rejected", ExchangeFile({bad, bad}), 4, "old", CodeMeaning(-6)},
        {"semicolons", semicolons, 4, "old",
         "ファイルの 1 行目に次の列が見つかりません: User_Name, User_Alias, Dir_Name, Dir_Max, "
         "Dir_Keikoku, Tani, Mail_Address, Flg_Security, Flg_User, Msg_No" + columns},
        {"misspelt", misspelt, 4, "old",
         "ファイルの 1 行目に次の列が見つかりません: Msg_No" + columns},
        {"some rejected", ExchangeFile({good, bad}), 3, "a", CodeMeaning(-6)},
        {"none rejected", ExchangeFile({good, good}), 0, "a a", "エラーコード\t\t0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestDir::Write(Work("in.csv"), c.file);
        const Outcome o = Run({"127.0.0.1", "-i", "in.csv"});
        EXPECT_EQ(o.exit, c.exit) << o.out;
        std::string out = o.out;
        while (!out.empty() && out.back() == '\n') out.pop_back();
        EXPECT_EQ(out.substr(out.rfind('\n') + 1), c.last) << o.out;
        if (c.exit == 4) {
            EXPECT_NE(o.out.find(kNothingImported), std::string::npos) << o.out;
            Outcome e = Run({"127.0.0.1", "-e", "held.csv"});
            ASSERT_EQ(e.exit, 0) << e.out;
            EXPECT_EQ(TestDir::Read(Work("held.csv")),
                      ExchangeFile({{"old", "old-alias", "/srv/old", "10", "1", "1", "", "0", "0",
                                     "1"}}));
            continue;
        }
        const tarvix::TMlb2 users = ServiceUsers();
        std::string names;
        for (int r = 1; r <= users.RowCount(); ++r)
            names += (r > 1 ? " " : "") + users.GetCell(1, r);
        EXPECT_EQ(names, c.users);
    }
}

// An import that changes nothing says why where a script looks: on standard error and in the
// daily log, not only in the summary on standard output.
TEST_F(MardleTest, AnImportThatTakesNoRowSaysWhyOnStandardErrorAndInTheLog) {
    SeedUsers({User("old", "/srv/old", "10", "1")});
    inst.StartForeground();
    const std::vector<std::string> good = {"a", "", "/x", "1", "1", "1", "", "0", "0", "0"};
    const std::vector<std::string> bad = {"b", "", "/x", "1", "1", "7", "", "0", "0", "0"};
    const std::string misspelt = sjis::ReplaceAll(ExchangeFile({good}), "Msg_No", "Msg_Nr");
    struct Case {
        const char* what;
        std::string file;
        std::string why;
    } cases[] = {
        {"header only", ExchangeFile({}), kNothingImported},
        {"a column missing", misspelt, "ファイルの 1 行目に次の列が見つかりません: Msg_No"},
        {"all rejected", ExchangeFile({bad}), CodeMeaning(-6)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(bin_ + "/Log");
        TestDir::Write(Work("in.csv"), c.file);
        const Outcome o = RunApart({"127.0.0.1", "-i", "in.csv"});
        EXPECT_EQ(o.exit, 4);
        EXPECT_NE(o.err.find(c.why), std::string::npos) << o.err;
        EXPECT_NE(LogText().find(c.why), std::string::npos) << LogText();
    }
}

// A header that names a column twice (letter case ignored) or has an empty name would put the
// cells after it under the next name (Msg_No taking the second Flg_User's value): the file is
// refused naming it, and the service keeps its table.
TEST_F(MardleTest, AHeaderThatNamesAColumnTwiceOrNoneIsRefused) {
    SeedUsers({User("keep", "/srv/keep", "10", "1")});
    inst.StartForeground();
    const std::string row = "\"a\",\"\",\"/x\",\"1\",\"1\",\"1\",\"\",\"0\",\"0\",\"3\"\r\n";
    auto header = [](const std::string& from, const std::string& to) {
        return sjis::ReplaceAll(kHeader, from, to);
    };
    const std::string refused = "in.csv 1 行目の列名が正しくないため、読み込みを中止しました（"
                                "列の値が別の列に入ってしまいます）。";
    struct Case {
        const char* what;
        std::string file;
        std::string says;  // after the refusal, on a line of its own
    } cases[] = {
        {"Flg_User twice", header("\"Msg_No\"", "\"Flg_User\",\"Msg_No\"") +
                               sjis::ReplaceAll(row, "\"3\"", "\"1\",\"3\""),
         "10 列目の列名「Flg_User」は 9 列目と同じです（大文字と小文字は区別しません）。"},
        {"a name twice in another case", header("\"Tani\"", "\"Tani\",\"TANI\"") + row,
         "7 列目の列名「TANI」は 6 列目と同じです（大文字と小文字は区別しません）。"},
        {"an empty quoted name", header("\"Dir_Max\"", "\"\",\"Dir_Max\"") + row,
         "4 列目の列名が空です。"},
        {"an empty name", header("\"Dir_Max\"", ",\"Dir_Max\"") + row, "4 列目の列名が空です。"},
        {"a trailing comma", header("\r\n", ",\r\n") + row, "11 列目の列名が空です。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestDir::Write(Work("in.csv"), c.file);
        const Outcome o = Run({"127.0.0.1", "-i", "in.csv"});
        EXPECT_EQ(o.exit, 1);
        EXPECT_EQ(o.out, kError + refused + "\n" + c.says + "\n");
        const tarvix::TMlb2 users = ServiceUsers();
        ASSERT_EQ(users.RowCount(), 1);
        EXPECT_EQ(users.GetCell(1, 1), "keep");
    }
}

// What the utility says when it cannot go on: the file it found, the host and port it tried,
// and which of the service's settings to look at.
TEST_F(MardleTest, FailuresSayWhatWasFound) {
    SeedUsers({User("keep", "/srv/keep", "10", "1")});
    inst.StartForeground();
    const std::string port = std::to_string(inst.port());
    const std::string header = sjis::ReplaceAll(kHeader, "\r\n", "");
    const std::string row = "\"山田\",\"\",\"/x\",\"1\",\"1\",\"1\",\"\",\"0\",\"0\",\"0\"";
    std::u16string utf16 = u"\uFEFF";
    for (char c : header + "\r\n") utf16 += static_cast<char16_t>(c);
    std::string utf16Bytes;
    for (char16_t c : utf16) {
        utf16Bytes += static_cast<char>(c & 0xFF);
        utf16Bytes += static_cast<char>(c >> 8);
    }
    std::string garbage(4 << 20, '\0');
    std::uint32_t x = 2463534242u;
    for (char& b : garbage) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        b = static_cast<char>(x);
    }
    TestDir::Write(Work("utf16.csv"), utf16Bytes);
    TestDir::Write(Work("garbage.csv"), garbage);
    TestDir::Write(Work("utf8.csv"), kHeader + row + "\r\n");
    ASSERT_EQ(::mkfifo(Work("fifo.csv").c_str(), 0600), 0);
    std::filesystem::create_directories(Work("folder"));

    const std::string convert =
        "iconv -f UTF-8 -t CP932 で Shift_JIS に変換してから読み込んでください"
        "（例: iconv -f UTF-8 -t CP932 users.csv > users-sjis.csv）。";
    struct Case {
        std::string file;
        std::string says;
    } cases[] = {
        {"utf16.csv",
         "ファイルの文字コードがShift_JISではありません（UTF-16）。iconv -f UTF-16 -t CP932 で "
         "Shift_JIS に変換してから読み込んでください"
         "（例: iconv -f UTF-16 -t CP932 users.csv > users-sjis.csv）。"},
        {"garbage.csv", "テキストファイルではありません（制御文字や NUL を含みます）。"},
        // It reads as Shift_JIS too: the line is shown both ways.
        {"utf8.csv", "ファイルの文字コードがShift_JISではありません（UTF-8）。" + convert +
                         "\n2 行目は UTF-8 として「" + row + "」、Shift_JIS として「" +
                         sjis::ToUtf8(row) +
                         "」と読めます。UTF-8 と判断して読み込みを中止しました。"},
        {"/dev/zero", "通常のファイルではありません（デバイス）。"},
        {"fifo.csv", "通常のファイルではありません（FIFO）。"},
        {"folder", "通常のファイルではありません（フォルダ）。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const Outcome o = Run({"127.0.0.1", "-i", c.file});
        EXPECT_EQ(o.exit, 1);
        EXPECT_EQ(o.out, kError + c.file + " " + c.says + "\n");
    }
    EXPECT_EQ(ServiceUsers().GetCell(1, 1), "keep");

    // A pass phrase the service does not share: it greets, then never answers.
    ::setenv("TARVIX_TEST_WAIT_MS", "500", 1);
    inst.WriteConf("[General]\nRootDir=" + inst.root() + "\nPort=" + port +
                   "\nPassPhrase=not-the-services\n");
    Outcome o = Run({"127.0.0.1", "-e", "out.csv"});
    EXPECT_EQ(o.exit, 1);
    EXPECT_EQ(o.out, kError + "サーバとの接続に失敗しました。\n127.0.0.1:" + port +
                         " に接続しましたが、1 秒以内に応答がありません。"
                         "PassPhrase はサービスと同じですか？\n");
    EXPECT_FALSE(std::filesystem::exists(Work("out.csv")));

    // An empty one is no pass phrase: the default is used, which the service here shares.
    inst.WriteConf("[General]\nRootDir=" + inst.root() + "\nPort=" + port + "\nPassPhrase=\n");
    o = Run({"127.0.0.1", "-e", "out.csv"});
    EXPECT_EQ(o.exit, 0) << o.out;
    EXPECT_TRUE(std::filesystem::exists(Work("out.csv")));
}

TEST_F(MardleTest, NoServiceMeansNoConnection) {
    const std::string port = std::to_string(inst.port());
    // Nothing listens on the installation's port.
    for (const char* host : {"localhost", "127.0.0.1"}) {
        std::vector<std::string> args = {"-e", "out.csv"};
        if (std::string(host) != "localhost") args.insert(args.begin(), host);
        const Outcome o = Run(args);
        EXPECT_EQ(o.exit, 1);
        // Without a server name: the setting that chose the address too.
        const std::string chosen =
            std::string(host) != "localhost"
                ? ""
                : "サーバ名の指定がないときは、このコンピュータのサービスが待ち受けるアドレスに"
                  "接続します。接続先 localhost は " +
                      inst.dir().File("tarvix.conf") +
                      " の ListenAddress（なし: 既定の 0.0.0.0）によります。\n";
        const std::string reason = "サーバとの接続に失敗しました。\n" + std::string(host) + ":" +
                                   port +
                                   " に接続できません（接続を拒否されました）。"
                                   "サービスは動いていますか？Port は正しいですか？\n" +
                                   chosen;
        EXPECT_EQ(o.out, kError + reason);
        EXPECT_FALSE(std::filesystem::exists(Work("out.csv")));
        // Apart: nothing on standard output, the reason on standard error and in the log.
        std::filesystem::remove_all(bin_ + "/Log");
        const Outcome apart = RunApart(args);
        EXPECT_EQ(apart.out, "");
        EXPECT_EQ(apart.err, kError + reason);
        EXPECT_EQ(Masked(LogText()), "<time>\n" + kError + reason + "\n");
    }

    // A listener that never answers: the wait runs out (shortened for the test).
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(inst.port()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(fd, 8), 0);
    ::setenv("TARVIX_TEST_WAIT_MS", "300", 1);
    const auto start = std::chrono::steady_clock::now();
    const Outcome o = Run({"127.0.0.1", "-r", "out.csv"});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(o.exit, 1);
    EXPECT_EQ(o.out, kError + "サーバとの接続に失敗しました。\n127.0.0.1:" + port +
                         " に接続しましたが、1 秒以内に応答がありません。"
                         "PassPhrase はサービスと同じですか？\n");
    ::close(fd);
}

// The service drops a write over one of its caps and closes the connection at once.
TEST_F(MardleTest, AnImportOverTheServicesWriteCapsSaysWhichCapsApply) {
    struct Case {
        const char* cap;
        int rows;
        int alias;
    } cases[] = {{"MaxWriteRows=1", 2, 0}, {"MaxWriteBytes=65536", 400, 400}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cap);
        Installation own;
        const std::string bin = own.dir().File("bin");
        std::filesystem::create_directories(bin);
        std::filesystem::copy_file(MARDLE, bin + "/Mardle");
        own.WriteConf("[General]\nRootDir=" + own.root() +
                       "\nPort=" + std::to_string(own.port()) + "\n" + c.cap + "\n");
        tarvix::TMlb2 seed;
        tarvix::SetFixedColumns(seed, tarvix::SettingsTable::User);
        seed.AppendRow();
        seed.SetField(1, "keep");
        own.Save("quota.csv", seed);
        own.StartForeground();
        std::vector<std::vector<std::string>> rows;
        for (int i = 0; i < c.rows; ++i)
            rows.push_back({"u" + std::to_string(i), std::string(c.alias, 'a'), "/x", "1", "1",
                            "1", "", "0", "0", "0"});
        TestDir::Write(own.dir().File("in.csv"), ExchangeFile(rows));
        const Outcome o = RunCaptured(bin + "/Mardle", {"127.0.0.1", "-i", "in.csv"},
                                      own.dir().Path().string(), true);
        EXPECT_EQ(o.exit, 1);
        const std::string dots(static_cast<std::size_t>((c.rows + 19) / 20), '.');
        EXPECT_EQ(o.out, "処理中" + dots + kError + "リモートサーバとの接続に失敗しました。\n127.0.0.1:" +
                             std::to_string(own.port()) + " のサービスが " +
                             std::to_string(c.rows) +
                             " 件の書き込みの途中で接続を閉じました。1 回の書き込みの上限は、"
                             "サービスの設定ファイルの MaxWriteRows（件数）と MaxWriteBytes"
                             "（バイト数）です。\n");
        tarvix::TMlb2 users;
        tarvix::SetFixedColumns(users, tarvix::SettingsTable::User);
        own.StopForeground();
        ASSERT_TRUE(own.Load("quota.csv", users));
        EXPECT_EQ(users.GetCell(1, 1), "keep");
    }
}

// A program run on a computer of another name (its own UTS namespace): a script in the test's
// folder.
std::string OnComputer(const TestDir& dir, const std::string& name, const std::string& program) {
    const std::string script = dir.File("on-" + name);
    TestDir::Write(script, "#!/bin/sh\nexec unshare -u /bin/sh -c 'hostname " + name +
                               " && exec \"$@\"' sh " + program + " \"$@\"\n");
    ::chmod(script.c_str(), 0755);
    return script;
}

// The service's computer has a longer name than the utility's, so the reply line that carries a
// row back is longer than the line that wrote it. The service takes a row only when that reply
// line stays within the line limit, also once the service has written its own cells into the
// row, so that every row it holds can be read back.
TEST_F(MardleTest, ARowIsTakenOnlyWhenItCanBeReadBack) {
    const std::string server = "FILESERVER-0001", client = "PC1";
    inst.SetProgram(OnComputer(inst.dir(), server, TARVO_SERVICE));
    SeedUsers({User("keep", "/srv/keep", "10", "1")});
    inst.StartForeground();
    const std::string mardle = OnComputer(inst.dir(), client, bin_ + "/Mardle");
    auto run = [&](const std::vector<std::string>& args) {
        return RunCaptured(mardle, args, work_, true);
    };
    auto importAlias = [&](std::size_t length) {
        TestDir::Write(Work("in.csv"), ExchangeFile({{"big", std::string(length, 'a'), "/srv/big",
                                                      "10", "1", "1", "", "0", "0", "1"}}));
        return run({"127.0.0.1", "-i", "in.csv"});
    };
    // The cells the utility sends for such a row, as the service stored them, with the cells
    // the service writes itself (sizes, notice flags) at their widest.
    ASSERT_EQ(importAlias(1).exit, 0);
    const tarvix::TMlb2 stored = ServiceUsers();
    ASSERT_EQ(stored.RowCount(), 1);
    auto cells = [&](std::size_t length) {
        std::vector<std::string> row = *stored.RowObject(0);
        row[1] = std::string(length, 'a');
        for (int size : {3, 4, 5}) row[size] = "9223372036854775807";
        for (int flag : {9, 10}) row[flag] = "1";
        return tarvix::JoinCommaText(row);
    };
    auto wire = [](const std::string& plain) {
        return tarvix::StripLineEnd(tarvix::EncodeLine(plain, "HMwT")).size();
    };
    // The longest alias whose reply line fits, and the next, whose write line still fits.
    // The reply line only grows with the alias: a halving search finds the longest that fits.
    auto replyFits = [&](std::size_t n) {
        return wire(server + "|read user|" + cells(n)) <= tarvix::kMaxLineBytes;
    };
    std::size_t fits = 30000, past = 40000;
    ASSERT_TRUE(replyFits(fits));
    ASSERT_FALSE(replyFits(past));
    while (past - fits > 1) {
        const std::size_t mid = (fits + past) / 2;
        (replyFits(mid) ? fits : past) = mid;
    }
    const std::size_t over = fits + 1;
    ASSERT_LE(wire(client + "|write user|" + cells(over)), tarvix::kMaxLineBytes);

    const std::string at = "127.0.0.1:" + std::to_string(inst.port());
    struct Case {
        std::size_t alias;
        int exit;
        std::string says;
    } cases[] = {
        {fits, 0, "処理中.\n\n" + ImportSummary(1, 1, 0, 0, 0)},
        {over, 1,
         "処理中." + kError + at +
             " のサービスが書き込みを断りました。読み出すときに 1 行（65536 バイト）に収まらない行"
             "があります。長すぎる項目を短くしてください。\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.alias);
        const Outcome written = importAlias(c.alias);
        EXPECT_EQ(written.exit, c.exit);
        EXPECT_EQ(Masked(written.out), c.says);
        const Outcome read = run({"127.0.0.1", "-e", "out.csv"});
        ASSERT_EQ(read.exit, 0) << read.out;
        // The last row taken comes back whole.
        EXPECT_NE(TestDir::Read(Work("out.csv")).find("\"" + std::string(fits, 'a') + "\""),
                  std::string::npos);
    }
}

// A row too long for one line that reached the service another way (a hand-edited quota.csv)
// cannot be read back; the utility says why.
TEST_F(MardleTest, AReplyLineOverTheLimitIsNamed) {
    SeedUsers({User("big", "/srv/big", "10", "1")});
    tarvix::TMlb2 t = ServiceUsers();
    t.GoToRow(1);
    t.SetFieldByName("user_alias", std::string(70000, 'a'));
    inst.Save("quota.csv", t);
    inst.StartForeground();
    const Outcome o = Run({"127.0.0.1", "-e", "out.csv"});
    EXPECT_EQ(o.exit, 1);
    EXPECT_EQ(o.out, kError + "リモートサーバとの接続に失敗しました。\n127.0.0.1:" +
                         std::to_string(inst.port()) +
                         " のサービスの応答に 65536 バイトを超える行があり、受け取れません。"
                         "サービスの設定ファイルに長すぎる行がないか確認してください。\n");
}

// The service takes the rows but cannot write quota.csv (its folder is read-only): the utility
// says so and fails, and the service keeps the rows to save them once it can.
TEST_F(MardleTest, AnImportTheServiceCouldNotSaveFails) {
    std::filesystem::create_directories(inst.root() + "Log");
    inst.RunAsNobody();
    inst.StartForeground();
    ASSERT_EQ(::chmod(inst.root().c_str(), 0555), 0);
    TestDir::Write(Work("in.csv"),
                   ExchangeFile({{"new", "", "/srv/new", "1", "1", "1", "", "0", "0", "1"}}));
    const Outcome o = Run({"127.0.0.1", "-i", "in.csv"});
    EXPECT_EQ(o.exit, 1);
    EXPECT_EQ(o.out, "処理中." + kError + "127.0.0.1:" + std::to_string(inst.port()) +
                         " のサービスは書き込みを受け取りましたが、設定ファイル（quota.csv）に"
                         "保存できませんでした。サービスのログと RootDir の書き込み権限を確認して"
                         "ください。\n");
    ASSERT_EQ(::chmod(inst.root().c_str(), 0755), 0);
    inst.StopForeground();
    EXPECT_EQ(ServiceUsers().GetCell(1, 1), "new");
}

// The same files as the console's import: a UTF-8 byte-order mark before Shift_JIS text, and LF
// line ends, as spreadsheets write them.
TEST_F(MardleTest, AnImportFileWithAByteOrderMarkOrLfLineEndsIsRead) {
    inst.StartForeground();
    const std::string row = Cp("\"山田\",\"\",\"/x\",\"1\",\"1\",\"1\",\"\",\"0\",\"0\",\"0\"");
    for (const std::string& bytes :
         {"\xEF\xBB\xBF" + kHeader + row + "\r\n", sjis::ReplaceAll(kHeader, "\r\n", "\n") + row + "\n"}) {
        TestDir::Write(Work("in.csv"), bytes);
        const Outcome o = Run({"127.0.0.1", "-i", "in.csv"});
        EXPECT_EQ(o.exit, 0) << o.out;
        EXPECT_EQ(ServiceUsers().GetCell(1, 1), Cp("山田"));
    }
}

// Every cell the service can hold comes back from an export as it was: control bytes (the old
// end-of-file mark, form feed, vertical tab, escape, NUL, line ends) and Shift_JIS names whose
// bytes happen to be valid UTF-8 too, among everyday names (a file of such names alone is valid
// UTF-8 and refused, its line shown as Shift_JIS: see import_encoding_itest.cpp).
TEST_F(MardleTest, ExportThenImportKeepsEveryByteOfTheCells) {
    using namespace std::string_literals;
    const std::vector<std::string> aliases = {
        "\x1b[1mbold\x1b[0m", "page\fbreak", "tab\vbed", "nul\0inside"s, "end\x1a",
        "two\r\nlines", Cp("熙子"), Cp("皓子"), Cp("熙子") + " \x1b" + Cp("皓子"), Cp("佐藤")};
    std::vector<std::vector<std::string>> rows;
    for (const auto& alias : aliases) {
        const std::string name = "u" + std::to_string(rows.size());
        rows.push_back({name, alias, "/srv/" + name, "10", "5", "0", "1", "", "0", "0", "0", "0",
                        "0"});
    }
    rows.push_back({Cp("熙子"), Cp("皓子"), "/srv/" + Cp("熙子"), "1", "1", "0", "1", "", "0", "0",
                    "0", "0", "0"});
    SeedUsers(rows);
    inst.StartForeground();

    Outcome o = Run({"127.0.0.1", "-e", "first.csv"});
    ASSERT_EQ(o.exit, 0) << o.out;
    o = Run({"127.0.0.1", "-i", "first.csv"});
    EXPECT_EQ(o.exit, 0) << o.out;
    const int n = static_cast<int>(rows.size());
    EXPECT_EQ(Masked(o.out), "処理中.\n\n" + ImportSummary(n, n, 0, 0, 0));
    const tarvix::TMlb2 users = ServiceUsers();
    ASSERT_EQ(users.RowCount(), n);
    for (int r = 1; r <= n; ++r) {
        EXPECT_EQ(users.GetCell(1, r), rows[r - 1][0]);
        EXPECT_EQ(users.GetCell(2, r), rows[r - 1][1]) << r;
        EXPECT_EQ(users.GetCell(3, r), rows[r - 1][2]);
    }
    o = Run({"127.0.0.1", "-e", "second.csv"});
    ASSERT_EQ(o.exit, 0) << o.out;
    EXPECT_EQ(TestDir::Read(Work("second.csv")), TestDir::Read(Work("first.csv")));
}

// What editors leave at the end of a text: an empty last line, the old end-of-file mark.
TEST_F(MardleTest, WhatFollowsTheLastLineIsNoRow) {
    inst.StartForeground();
    const std::string file = ExchangeFile({{"a", "", "/x", "1", "1", "1", "", "0", "0", "0"},
                                           {"b", "", "/y", "1", "1", "1", "", "0", "0", "0"}});
    for (const char* end : {"\r\n", "\r\n\r\n", "\x1a", "\r\n\x1a"}) {
        SCOPED_TRACE(testing::PrintToString(end));
        TestDir::Write(Work("in.csv"), file + std::string(end));
        const Outcome o = Run({"127.0.0.1", "-i", "in.csv"});
        EXPECT_EQ(o.exit, 0) << o.out;
        EXPECT_EQ(Masked(o.out), "処理中.\n\n" + ImportSummary(2, 2, 0, 0, 0));
        EXPECT_EQ(ServiceUsers().RowCount(), 2);
    }
}

}  // namespace

namespace {

// quota.csv with the user table's cells, its columns in the order `names` gives (names that are
// none of the table's hold `extra`).
void SaveUsersInColumnOrder(Installation& inst, const std::vector<std::string>& names,
                            const std::vector<std::vector<std::string>>& rows,
                            const std::string& extra) {
    tarvix::TMlb2 fixed;
    tarvix::SetFixedColumns(fixed, tarvix::SettingsTable::User);
    tarvix::TMlb2 t;
    tarvix::SetFixedColumns(t, tarvix::SettingsTable::User);
    t.Clear();
    for (const auto& name : names) t.AddField(name);
    for (const auto& row : rows) {
        t.AppendRow();
        for (const auto& name : names) {
            const int own = fixed.FieldNumber(name);
            t.SetFieldByName(name, own > 0 ? row[static_cast<std::size_t>(own) - 1] : extra);
        }
    }
    inst.Save("quota.csv", t);
}

}  // namespace

// A hand-edited quota.csv whose columns stand in another order, with one more in the middle: the
// service reads each column by its name, so the export is the one of the file in its own order.
TEST_F(MardleTest, ColumnsOfAReorderedQuotaCsvAreReadByTheirNames) {
    const std::vector<std::vector<std::string>> rows = {
        {"taro", "Taro", "/srv/taro", "500", "400", "123", "1", "taro@example.com", "1", "0", "0",
         "0", "3"},
        {"hanako", "Hanako", "/srv/hanako", "20", "10", "0", "0", "", "0", "1", "1", "1", "2"}};
    SeedUsers(rows);
    inst.StartForeground();
    ASSERT_EQ(Run({"127.0.0.1", "-e", "own.csv"}).exit, 0);
    inst.StopForeground();
    const std::string own = TestDir::Read(Work("own.csv"));

    const std::vector<std::string> orders[] = {
        {"msg_no", "owner_flg", "over_flg", "keikoku_flg", "security_flg", "mail_addr", "tani",
         "dir_now", "dir_keikoku", "dir_max", "dir_name", "user_alias", "user_name"},
        {"user_name", "user_alias", "department", "Dir_Name", "DIR_MAX", "dir_keikoku", "dir_now",
         "tani", "mail_addr", "security_flg", "keikoku_flg", "over_flg", "owner_flg", "msg_no"},
    };
    for (const auto& names : orders) {
        SCOPED_TRACE(names.front() + " " + names[2]);
        SaveUsersInColumnOrder(inst, names, rows, "sales");
        inst.StartForeground();
        const Outcome o = Run({"127.0.0.1", "-e", "out.csv"});
        ASSERT_EQ(o.exit, 0) << o.out;
        EXPECT_EQ(TestDir::Read(Work("out.csv")), own);
        inst.StopForeground();
        // Saved in the table's own order; a column of its own is kept after them.
        const std::string saved = TestDir::Read(inst.root() + "quota.csv");
        EXPECT_EQ(saved.rfind("\"user_name\",\"user_alias\",\"dir_name\",\"dir_max\",", 0), 0u)
            << saved.substr(0, 200);
        EXPECT_EQ(saved.find("\"department\"") != std::string::npos, names[2] == "department");
    }
}

// A row taken at the line limit must stay readable once the check has written its measured size:
// a file of 2^40 bytes makes dir_now 13 digits long where it was "0".
TEST_F(MardleTest, ARowTakenAtTheLimitStaysReadableWhenTheCheckGrowsIt) {
    const std::string big = inst.dir().File("big");
    {
        const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, off_t{1} << 40), 0) << std::strerror(errno);
        ::close(fd);
    }
    inst.StartForeground();
    auto importAlias = [&](std::size_t length) {
        TestDir::Write(Work("in.csv"), ExchangeFile({{"root", std::string(length, 'a'), big,
                                                      "9999999999999", "1", "3", "", "0", "0",
                                                      "0"}}));
        return Run({"127.0.0.1", "-i", "in.csv"}).exit;
    };
    // The longest alias the service takes.
    std::size_t low = 30000, high = 40000;
    ASSERT_EQ(importAlias(low), 0);
    ASSERT_NE(importAlias(high), 0);
    while (high - low > 1) {
        const std::size_t mid = (low + high) / 2;
        (importAlias(mid) == 0 ? low : high) = mid;
    }
    ASSERT_EQ(importAlias(low), 0);
    // The check measures the file; the stop saves what it wrote. Passes that ran during the
    // imports logged the size too, and a stop right after a pass's log line interrupts it before
    // it writes the size back: wait for a pass after the imports, and measure again at the next
    // start if the stop still came first.
    const std::string measured = "1099511627776";
    auto measuredLines = [&] {
        const std::string log = inst.Log();
        std::size_t n = 0;
        for (auto at = log.find(measured); at != std::string::npos; at = log.find(measured, at + 1))
            ++n;
        return n;
    };
    for (int attempt = 0;; ++attempt) {
        const std::size_t before = measuredLines();
        ASSERT_TRUE(WaitUntil([&] { return measuredLines() > before; }, 20));
        inst.StopForeground();
        if (ServiceUsers().GetCell(6, 1) == measured || attempt == 4) break;
        inst.StartForeground();
    }
    ASSERT_EQ(ServiceUsers().GetCell(6, 1), measured);
    inst.StartForeground();
    const Outcome o = Run({"127.0.0.1", "-e", "out.csv"});
    EXPECT_EQ(o.exit, 0) << o.out;
    EXPECT_NE(TestDir::Read(Work("out.csv")).find(std::string(low, 'a')), std::string::npos);
}

// Mail_Address as the mail path sends it: blanks of any width around each address are trimmed
// as every other way in trims them; what the server cannot be sent (a line break, a blank inside,
// full-width letters) refuses the row, named on standard error.
TEST_F(MardleTest, AnImportedAddressIsStoredAsTheMailPathSendsIt) {
    SeedUsers({User("keep", "/srv/keep", "10", "1")});
    inst.StartForeground();
    const struct {
        std::string address;
        std::optional<std::string> stored;  // nullopt: the row is refused (-10)
    } cases[] = {
        {Cp("i@example.test　"), "i@example.test"},
        {Cp("　i@example.test ; j@example.test　"), "i@example.test, j@example.test"},
        {Cp("名前 <i@example.test>　"), Cp("名前 <i@example.test>")},
        {"i@example.test\r\nBcc: x@y", std::nullopt},
        {"i @example.test", std::nullopt},
        {Cp("ｉ@example.test"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(sjis::ToUtf8(c.address));
        TestDir::Write(Work("in.csv"),
                       ExchangeFile({{"imp", "", "/srv/imp", "1", "1", "1", c.address, "0", "0",
                                      "1"}}));
        const Outcome o = RunApart({"127.0.0.1", "-i", "in.csv"});
        if (c.stored) {
            EXPECT_EQ(o.exit, 0) << o.out << o.err;
            const tarvix::TMlb2 users = ServiceUsers();
            ASSERT_EQ(users.RowCount(), 1);
            EXPECT_EQ(sjis::ToUtf8(users.GetCell(8, 1)), sjis::ToUtf8(*c.stored));
        } else {
            EXPECT_EQ(o.exit, 4);
            EXPECT_NE(o.err.find(RejectedLine(2, -10, "imp")), std::string::npos) << o.err;
            EXPECT_NE(o.err.find("-10: Mail_Address"), std::string::npos) << o.err;
        }
    }
}
