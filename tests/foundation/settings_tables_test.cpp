/*
 * Checks the three settings tables that are written as quota.csv, msg.csv and env.csv. Columns and
 * SetFixedColumns fix each table's column names and order, and DefaultRow and
 * WriteDefaultSettingsFiles give the values a new installation starts with. LoadSettingsFile reads
 * one file into a TMlb2 and reports a state, an English reason and a Japanese reason. The tests
 * cover refused bytes, columns found by name, a symbolic link that survives a save, and files that
 * cannot be read. Each test works in its own TestDir folder, so no file is shared between tests.
 */
#include "foundation/settings_tables.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <map>
#include <set>
#include <thread>

#include "foundation/sjis.h"
#include "test_dir.h"

namespace {

using tarvix::SettingsTable;
using tarvix::TMlb2;

// Every column in its binding order: a swapped pair would move values between programs.
const std::map<SettingsTable, std::vector<std::string>> kNames = {
    {SettingsTable::User,
     {"user_name", "user_alias", "dir_name", "dir_max", "dir_keikoku", "dir_now", "tani",
      "mail_addr", "security_flg", "keikoku_flg", "over_flg", "owner_flg", "msg_no"}},
    {SettingsTable::Message,
     {"msg_no",         "keikoku_subject",   "keikoku_body", "keikoku_cmd", "keikoku_cmd_flg",
      "keikoku_syosai", "over_subject",      "over_body",    "over_cmd",    "over_cmd_flg",
      "over_syosai",    "release_subject",   "release_body", "release_cmd", "release_cmd_flg",
      "keikoku_popup",  "keikoku_popup_msg", "popup",        "popup_msg",   "popup_interval",
      "release_popup",  "release_popup_msg", "release"}},
    {SettingsTable::Environment,
     {"smtp_svr",
      "smtp_port",
      "ssl_flg",
      "ssl_kind",
      "ssl_user",
      "ssl_passwd",
      "pop_flg",
      "pop_server",
      "pop_port",
      "pop_user",
      "pop_passwd",
      "admin_mail_addr",
      "admin_mail_flg",
      "from_mail_addr",
      "mail",
      "mail_every",
      "mail_interval",
      "mail_interval_time",
      "report",
      "report_every",
      "report_interval",
      "report_interval_time",
      "check",
      "check_every",
      "check_interval",
      "check_interval_time",
      "cpu",
      "check_recursive"}},
};

TEST(SettingsTables, ColumnsInTheirBindingOrder) {
    struct Case {
        SettingsTable table;
        std::size_t count;
        // Numbers count from 1, as a person counts columns, so the check below reads
        // columns[number - 1]; for example {4, "dir_max"} compares columns[3].name.
        std::vector<std::pair<int, std::string>> at;  // column number (from 1) -> name
    } cases[] = {
        {SettingsTable::User, 13, {{1, "user_name"}, {4, "dir_max"}, {7, "tani"}, {13, "msg_no"}}},
        {SettingsTable::Message,
         23,
         {{1, "msg_no"},
          {5, "keikoku_cmd_flg"},
          {10, "over_cmd_flg"},
          {15, "release_cmd_flg"},
          {18, "popup"},
          {23, "release"}}},
        {SettingsTable::Environment,
         28,
         {{1, "smtp_svr"},
          {6, "ssl_passwd"},
          {11, "pop_passwd"},
          {23, "check"},
          {27, "cpu"},
          {28, "check_recursive"}}},
    };
    for (const auto& c : cases) {
        auto columns = tarvix::Columns(c.table);
        ASSERT_EQ(columns.size(), c.count);
        for (const auto& [number, name] : c.at) EXPECT_EQ(columns[number - 1].name, name);
        std::vector<std::string> names;
        for (const auto& column : columns) names.emplace_back(column.name);
        // The spot checks in c.at only look at a few places; comparing the full list against
        // kNames also catches a swap anywhere else.
        EXPECT_EQ(names, kNames.at(c.table)) << "rows travel and are stored by position";

        TMlb2 t;
        tarvix::SetFixedColumns(t, c.table);
        // SetFixedColumns adds one field per column name, so a repeated name would leave
        // FieldCount below the number of columns.
        EXPECT_EQ(t.FieldCount(), static_cast<int>(c.count)) << "names must be distinct";
        EXPECT_EQ(t.Separator, ',');
        EXPECT_TRUE(t.Encrypted);
        // Turning the types into a set merges repeats, so this passes only when every field's type
        // is "STRING".
        EXPECT_EQ(std::set<std::string>(t.FieldTypes().begin(), t.FieldTypes().end()),
                  std::set<std::string>{"STRING"});
        // DefaultRow must give exactly one cell per column, or the row would not fit the fixed
        // columns.
        EXPECT_EQ(tarvix::DefaultRow(c.table).size(), c.count);
    }
}

// WriteDefaultSettingsFiles fills an empty folder, and the files are read back with the same
// separator and encryption that SetFixedColumns gives a table.
TEST(SettingsTables, DefaultFilesOfANewInstallation) {
    TestDir dir;
    tarvix::WriteDefaultSettingsFiles(dir.Path().string());

    TMlb2 users, messages, env;
    // These two properties are set before loading, so each file is read in the form it was
    // written.
    for (TMlb2* t : {&users, &messages, &env}) {
        t->Separator = ',';
        t->Encrypted = true;
    }
    ASSERT_TRUE(users.LoadFromFile(dir.File("quota.csv")));
    ASSERT_TRUE(messages.LoadFromFile(dir.File("msg.csv")));
    ASSERT_TRUE(env.LoadFromFile(dir.File("env.csv")));

    EXPECT_EQ(users.FieldCount(), 13);
    EXPECT_EQ(users.RowCount(), 0);
    // The first CR LF must be the last two bytes of the file. For example, a 120-byte quota.csv
    // passes only if find returns 118, which means the file holds nothing after its header line.
    EXPECT_EQ(TestDir::Read(dir.File("quota.csv")).find("\r\n"),
              TestDir::Read(dir.File("quota.csv")).size() - 2)
        << "the header line alone";

    ASSERT_EQ(messages.RowCount(), 10);
    // The sort is on text, but msg_no holds only the single digits "0" to "9", so text order
    // equals number order. GoToRow counts from 1.
    messages.Sort("msg_no", true);
    for (int set = 0; set <= 9; ++set) {
        SCOPED_TRACE(set);
        ASSERT_TRUE(messages.GoToRow(set + 1));  // set n is row n + 1
        EXPECT_EQ(messages.GetFieldByName("msg_no"), std::to_string(set));
        // "0" would mean "send the mail": set 0 must send nothing.
        const std::string send = set == 0 ? "1" : "0";
        // Sets 1 to 9 get "0" in every cmd_flg with an empty command. Only set 0 holds "1".
        for (const char* flag : {"keikoku_cmd_flg", "over_cmd_flg", "release_cmd_flg"})
            EXPECT_EQ(messages.GetFieldByName(flag), send) << flag;
        for (const char* cmd : {"keikoku_cmd", "over_cmd", "release_cmd"})
            EXPECT_EQ(messages.GetFieldByName(cmd), "") << cmd;
        // All popups start off in every set.
        for (const char* flag : {"keikoku_popup", "popup", "release_popup"})
            EXPECT_EQ(messages.GetFieldByName(flag), "0") << flag;
        // Set 0 differs from the other sets in two more places: release is "0" and over_subject is
        // empty.
        EXPECT_EQ(messages.GetFieldByName("release"), set == 0 ? "0" : "1");
        EXPECT_EQ(messages.GetFieldByName("over_subject").empty(), set == 0);
    }

    ASSERT_EQ(env.RowCount(), 1);
    // GetFieldByName reads the current row, so the cursor is placed on the single row first.
    env.First();
    EXPECT_EQ(env.FieldCount(), 28);
    EXPECT_EQ(env.GetFieldByName("smtp_port"), "25");
    EXPECT_EQ(env.GetFieldByName("pop_port"), "110");
    EXPECT_EQ(env.GetFieldByName("check"), "0");
    EXPECT_EQ(env.GetFieldByName("cpu"), "1");
}

// WriteDefaultSettingsFiles leaves an existing file untouched and still creates the files that are
// missing. A folder that does not exist is not created: the call throws std::system_error.
TEST(SettingsTables, ExistingFilesAreKept) {
    TestDir dir;
    TestDir::Write(dir.File("env.csv"), "mine");
    tarvix::WriteDefaultSettingsFiles(dir.Path().string());
    EXPECT_EQ(TestDir::Read(dir.File("env.csv")), "mine");
    EXPECT_TRUE(std::filesystem::exists(dir.File("quota.csv")));
    EXPECT_TRUE(std::filesystem::exists(dir.File("msg.csv")));
    EXPECT_THROW(tarvix::WriteDefaultSettingsFiles(dir.File("missing")), std::system_error);
}

TEST(SettingsTables, DefaultTextsAreShiftJis) {
    // The default texts are stored as Shift_JIS bytes, so each check converts them to UTF-8 before
    // comparing them with UTF-8 literals.
    std::string body = tarvix::DefaultMessageBody(tarvix::MessageKind::Over);
    EXPECT_EQ(sjis::ToUtf8(tarvix::DefaultMessageSubject()), "ディスク管理者からのお知らせ");
    std::string utf8 = sjis::ToUtf8(body);
    // rfind landing at size minus the line's length means the body ends with this sentence and its
    // CR LF.
    EXPECT_EQ(
        utf8.rfind("至急、ファイル整理をしてくださいますようお願い申し上げます。\r\n"),
        utf8.size() -
            std::string("至急、ファイル整理をしてくださいますようお願い申し上げます。\r\n").size());
    // sjis::Find searches the raw Shift_JIS bytes for the placeholder that is replaced later.
    EXPECT_NE(sjis::Find(body, "%MaximumSize%"), sjis::npos);
    EXPECT_EQ(
        sjis::Split(sjis::ToUtf8(tarvix::DefaultMessageBody(tarvix::MessageKind::Release)), '\n')
            .size(),
        8u);  // seven lines and the empty rest after the last line end
}

}  // namespace

namespace {

// What the loader makes of files that are, or only look like, a settings table.
TEST(LoadSettingsFile, RefusesWhatIsNotASettingsTableOfItsKind) {
    TestDir dir;
    // The default user table has no rows. One row with a user name makes the "a saved table" case
    // load one row.
    TMlb2 good = tarvix::DefaultSettingsTable(SettingsTable::User);
    good.AppendRow();
    good.SetFieldByName("user_name", "taro");
    const std::string saved = good.SaveToString();
    // Dropping every CR gives the same table with LF-only line ends, which must be refused.
    std::string lfOnly;
    for (char c : saved)
        if (c != '\r') lfOnly += c;
    // The header is the first line with its CR LF. Later cases build on it: the header alone,
    // plain text after it, or a header cut short.
    const std::string header = saved.substr(0, saved.find("\r\n") + 2);
    // reason is a substring that the refusal text must contain. An empty reason matches any text,
    // because find("") returns 0.
    struct Case {
        const char* what;
        std::string bytes;
        tarvix::SettingsFileState state;
        const char* reason;
        int rows;
    } cases[] = {
        {"a saved table", saved, tarvix::SettingsFileState::Loaded, "", 1},
        {"an empty file", "", tarvix::SettingsFileState::Loaded, "", 0},
        {"the header alone", header, tarvix::SettingsFileState::Loaded, "", 0},
        {"plain text", header + "\"taro\",\"taro\",\"/srv/taro\"\r\n",
         tarvix::SettingsFileState::Refused, "cells do not decipher (the first in row 1)", 0},
        {"LF-only line ends", lfOnly, tarvix::SettingsFileState::Refused,
         "lines do not end in CR LF", 0},
        {"binary garbage",
         std::string("\x7f"
                     "ELF\x02\x01\x01\0\0\0",
                     10),
         tarvix::SettingsFileState::Refused, "holds the byte 0x7F at offset 0", 0},
        {"byte-order mark", "\xEF\xBB\xBF" + saved, tarvix::SettingsFileState::Refused,
         "byte-order mark", 0},
        {"another table", "\"smtp_svr\",\"smtp_port\"\r\n", tarvix::SettingsFileState::Refused,
         "first line is not the field names of quota.csv (it lacks all of user_name, ", 0},
        {"a header cut after 9 names",
         header.substr(0, header.find(",\"keikoku_flg\"")) + "\r\n" + saved.substr(header.size()),
         tarvix::SettingsFileState::Refused,
         "its first line lacks the field names keikoku_flg, over_flg, owner_flg, msg_no of "
         "quota.csv",
         0},
        {"a header that lost a quote", saved.substr(0, 12) + saved.substr(13),
         tarvix::SettingsFileState::Refused, "its first line lacks the field names", 0},
        {"shift_jis text", "\x83\x65\x83\x58\x83\x67\r\n", tarvix::SettingsFileState::Refused,
         "holds the byte 0x83", 0},
    };
    // Each case overwrites the same quota.csv and loads it with no wait for locks.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.File("quota.csv");
        TestDir::Write(path, c.bytes);
        TMlb2 t;
        const auto got =
            tarvix::LoadSettingsFile(t, SettingsTable::User, path, std::chrono::milliseconds(0));
        EXPECT_EQ(got.state, c.state) << got.reason;
        EXPECT_NE(got.reason.find(c.reason), std::string::npos) << got.reason;
        // The console's box says it in Japanese: every refusal has its own words there.
        EXPECT_EQ(got.reason_ja.empty(), got.reason.empty()) << got.reason;
        // A refused file leaves no rows in t.
        EXPECT_EQ(t.RowCount(), c.rows);
        // Refused or loaded, t always ends with the 13 user columns, so callers can rely on its
        // layout after any result.
        EXPECT_EQ(t.FieldCount(), 13);
    }
}

// Columns are found by their names: a file whose columns stand in another order, in another
// letter case or with one of its own in the middle loads in the table's own order, that column
// after them; a message table without msg_no numbers its sets by position.
TEST(LoadSettingsFile, ColumnsAreFoundByTheirNames) {
    TestDir dir;
    struct Case {
        const char* what;
        SettingsTable table;
        // An empty names list is filled in below from the table's own columns.
        std::vector<std::string> names;  // the file's header; "extra" is none of the table's
        std::vector<std::string> fields;  // after the load
    } cases[] = {
        {"reversed", SettingsTable::User,
         {"msg_no", "owner_flg", "over_flg", "keikoku_flg", "security_flg", "mail_addr", "tani",
          "dir_now", "dir_keikoku", "dir_max", "dir_name", "user_alias", "user_name"},
         {}},
        {"one more in the middle, another case", SettingsTable::User,
         {"User_Name", "user_alias", "extra", "dir_name", "DIR_MAX", "dir_keikoku", "dir_now",
          "tani", "mail_addr", "security_flg", "keikoku_flg", "over_flg", "owner_flg", "msg_no"},
         {"extra"}},
        {"messages without msg_no", SettingsTable::Message, {}, {}},
        {"environment, two swapped", SettingsTable::Environment, {}, {}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto columns = tarvix::Columns(c.table);
        // The Message case drops msg_no, its first column, and keeps 22 names. The Environment
        // case swaps positions 1 and 26, which are smtp_port and cpu.
        if (c.names.empty()) {
            for (const auto& column : columns) c.names.emplace_back(column.name);
            if (c.table == SettingsTable::Message) c.names.erase(c.names.begin());
            if (c.table == SettingsTable::Environment) std::swap(c.names[1], c.names[26]);
        }
        // Every cell says which column it is of, and its row.
        TMlb2 file;
        // SetFixedColumns gives the file the settings format. Clear then removes its columns so
        // that only c.names are added, in the file's own order.
        tarvix::SetFixedColumns(file, c.table);
        file.Clear();
        for (const auto& name : c.names) file.AddField(name);
        for (int r = 0; r < 3; ++r) {
            file.AppendRow();
            for (const auto& name : c.names)
                file.SetFieldByName(name, sjis::LowerAscii(name) + " " + std::to_string(r));
        }
        const std::string path = dir.File("table.csv");
        file.SaveToFile(path);
        TMlb2 t;
        const auto got = tarvix::LoadSettingsFile(t, c.table, path, std::chrono::milliseconds(0));
        ASSERT_EQ(got.state, tarvix::SettingsFileState::Loaded) << got.reason;
        std::vector<std::string> fields;
        // The expected layout is the table's columns in their own order, followed by any extra
        // columns from the file in the order they appeared.
        for (const auto& column : columns) fields.emplace_back(column.name);
        fields.insert(fields.end(), c.fields.begin(), c.fields.end());
        EXPECT_EQ(t.FieldNames(), fields);
        ASSERT_EQ(t.RowCount(), 3);
        for (int r = 0; r < 3; ++r)
            for (std::size_t i = 0; i < fields.size(); ++i)
                EXPECT_EQ((*t.RowObject(r))[i],
                          c.table == SettingsTable::Message && fields[i] == "msg_no"
                              ? std::to_string(r)
                              : fields[i] + " " + std::to_string(r));
    }
}

// A settings file that is a symbolic link is saved through it: the target is replaced, the link
// stays (also when it points at a file that does not exist yet, or at another link).
TEST(SaveSettingsFile, ASymbolicLinkKeepsPointingAtTheSavedFile) {
    TestDir dir;
    std::filesystem::create_directories(dir.File("data"));
    const TMlb2 table = tarvix::DefaultSettingsTable(SettingsTable::Environment);
    struct Case {
        const char* what;
        std::string target;  // what the link names
        std::string file;    // the file that must receive the table
    } cases[] = {
        {"relative", "data/env.csv", dir.File("data/env.csv")},
        {"absolute", dir.File("data/abs.csv"), dir.File("data/abs.csv")},
        {"to a link", "hop", dir.File("data/hopped.csv")},
    };
    // hop is a relative link to data/hopped.csv, so the "to a link" case saves through two links.
    std::filesystem::create_symlink("data/hopped.csv", dir.File("hop"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string link = dir.File("env.csv");
        // This removes the previous case's link, so each case starts with a fresh env.csv link.
        std::filesystem::remove(link);
        std::filesystem::create_symlink(c.target, link);
        table.SaveToFile(link);  // the target does not exist yet
        table.SaveToFile(link);  // and now it does
        EXPECT_TRUE(std::filesystem::is_symlink(link));
        // The link's own text must come back unchanged: it must not be replaced by a plain file or
        // by a resolved absolute path.
        EXPECT_EQ(std::filesystem::read_symlink(link), c.target);
        // The saved bytes must end up in the file at the end of the chain of links.
        EXPECT_EQ(TestDir::Read(c.file), table.SaveToString());
    }
}

TEST(LoadSettingsFile, FilesThatCannotBeReadAreRefusedWithTheReason) {
    TestDir dir;
    const std::string path = dir.File("env.csv");
    TMlb2 t;
    auto load = [&](std::chrono::milliseconds wait = std::chrono::milliseconds(0)) {
        return tarvix::LoadSettingsFile(t, SettingsTable::Environment, path, wait);
    };
    // A file that does not exist is reported as Missing, not as refused.
    EXPECT_EQ(load().state, tarvix::SettingsFileState::Missing);

    std::filesystem::create_directory(path);
    EXPECT_EQ(load().reason, "is a folder, not a file");
    std::filesystem::remove(path);

    std::filesystem::create_symlink(dir.File("nowhere.csv"), path);
    EXPECT_EQ(load().reason, "is a symbolic link to a file that does not exist");
    std::filesystem::remove(path);

    // A writer's lock is waited for, then the file counts as unreadable.
    tarvix::DefaultSettingsTable(SettingsTable::Environment).SaveToFile(path);
    // A separate descriptor takes an exclusive flock, as another writer would.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(load(std::chrono::milliseconds(300)).reason, "is locked by another program");
    // The refusal comes only after the whole 300 ms wait has passed.
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(300));
    // Closing the descriptor after 200 ms releases the flock while the next load is still inside
    // its 5000 ms wait.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ::close(fd);
    });
    EXPECT_EQ(load(std::chrono::milliseconds(5000)).state, tarvix::SettingsFileState::Loaded);
    release.join();
    // The load that waited reads the single row of the default environment table.
    EXPECT_EQ(t.RowCount(), 1);
}

}  // namespace
