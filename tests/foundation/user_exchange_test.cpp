/*
 * Tests the user exchange file: whole-number parsing, row validation in remote and local modes,
 * conversion between the user settings table and the ten-column exchange table, and reading
 * exchange files from disk. Rows are built by Row and checked by ValidateImportRow against an
 * ImportCheck. They are converted by ExchangeRowFromUser and UserEntryFromExchange, and written or
 * read through TMlb2 tables from NewExchangeTable or LoadExchangeFile. File tests write their
 * bytes into a TestDir so each case reads a real file, while CheckExchangeText is fed bytes
 * directly to name a file's encoding.
 */
#include "foundation/user_exchange.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <vector>

#include "foundation/settings_tables.h"
#include "foundation/sjis.h"
#include "test_dir.h"

namespace tarvix {
namespace {

// Builds a ten-cell import row in exchange order, with the alias fixed to "alias" and the mail
// address to "a@b". The defaults make a row that passes every check, so each case changes only the
// cells it tests.
ImportRow Row(std::string user = "u", std::string dir = "/x", std::string max = "1",
              std::string warn = "1", std::string tani = "1", std::string sec = "0",
              std::string owner = "0", std::string msg = "1") {
    return {user, "alias", dir, max, warn, tani, "a@b", sec, owner, msg};
}

TEST(ParseWholeNumber, SignAndAsciiDigitsOnlyWithinRange) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> value;
    } cases[] = {
        {"0", 0},    {"999999", 999999}, {"+5", 5},  {"-0", 0},
        {"007", 7},  {"1000000", {}},    {"-1", {}}, {"", {}},
        {" 5", {}},  {"5 ", {}},         {"5a", {}}, {"0x10", {}},
        {"$10", {}}, {"+", {}},          {"１", {}}, {"99999999999999999999", {}},
    };
    // Each text is parsed against the range 0 to 999999. One leading "+" or "-" and ASCII digits
    // are taken, leading zeros included. Blanks, letters, hex, an empty text, a lone sign, a
    // full-width digit and any value outside the range or past 64 bits give no value.
    for (const auto& c : cases) EXPECT_EQ(ParseWholeNumber(c.text, ImportNumber(0, 999999)), c.value) << c.text;
    // With a default ImportNumber the whole signed 64-bit range is accepted, so both ends parse
    // and one past the top is refused.
    EXPECT_EQ(ParseWholeNumber("-9223372036854775808", ImportNumber()), INT64_MIN);
    EXPECT_EQ(ParseWholeNumber("9223372036854775807", ImportNumber()), INT64_MAX);
    EXPECT_EQ(ParseWholeNumber("9223372036854775808", ImportNumber()), std::nullopt);
}

TEST(ValidateImportRow, RemoteRowsGiveTheCodeOfTheLastFailingTest) {
    // A default ImportCheck checks remotely: the target "/x" need not exist, and a security cell
    // of "7" still passes.
    const ImportCheck remote;
    struct Case {
        ImportRow row;
        std::int32_t code;
        int unit;
    } cases[] = {
        {Row(), 0, 1},
        {Row("u", "/x", "999999", "0", "0"), 0, 0},
        {Row("u", "/x", "1", "1", "3", "7"), 0, 3},  // the flag is not tested remotely
        {Row(""), -1, 1},
        {Row(" "), 0, 1},                                          // blanks are text
        {Row("u", "/x", "9223372036854775807", "2000000"), 0, 1},  // 64-bit sizes
        {Row("u", "/x", "9223372036854775808"), -4, 1},
        {Row("u", "/x", "-1"), -4, 1},
        {Row("u", "/x", "1", "x"), -5, 1},
        {Row("u", "/x", "1", "1", "4"), -6, 1},
        {Row("u", "/x", "1", "1", "2", "0", "2"), -8, 2},
        {Row("u", "/x", "1", "1", "1", "0", "0", "10"), -9, 1},
        {Row("u", "/x", "abc", "1", "1", "0", "0", "12"), -9, 1},
        {Row("", "/x", "1", "1", "1", "0", "2"), -8, 1},
        {Row("u", "/x", "1", "1", "x"), -6, 1},  // unit code falls back to MByte
        {ImportRow(9, "1"), -99, -5},
        {ImportRow(11, "1"), -99, -5},
        // A "|" cannot travel in a protocol line; a Shift_JIS second byte 0x7C is no "|".
        {Row("u|v"), -99, -5},
        {{"u", "a|b", "/x", "1", "1", "1", "a@b", "0", "0", "1"}, -99, -5},
        {Row(sjis::FromUtf8("ポ")), 0, 1},
        // Mail_Address as every stored address list: no control character, three addresses.
        {{"u", "", "/x", "1", "1", "1", "a@x, b@x;c@x", "0", "0", "1"}, 0, 1},
        {{"u", "", "/x", "1", "1", "1", "a@x\tb@x", "0", "0", "1"}, -10, 1},
        {{"u", "", "/x", "1", "1", "1", "a@x, b@x, c@x, d@x", "0", "0", "1"}, -10, 1},
    };
    for (auto& c : cases) {
        // Every case here has at least nine cells, so the trace names the user, max and unit
        // cells; the size guard only keeps a short row from being indexed past its end.
        SCOPED_TRACE(c.row.size() > 5 ? c.row[0] + "/" + c.row[3] + "/" + c.row[5] : "count");
        // The unit starts at -5 so that a row refused with -99 for its cell count or a "|" shows
        // it unwritten. Other rows get the unit even when a later test fails: owner "2" with unit
        // "2" gives -8 and unit 2, and an unreadable unit falls back to 1.
        int unit = -5;
        // The code is that of the last failing test: max "abc" with message "12" gives -9, not the
        // max code, and an empty user with owner "2" gives -8, not -1.
        EXPECT_EQ(ValidateImportRow(c.row, remote, &unit), c.code);
        EXPECT_EQ(unit, c.unit);
    }
}

TEST(ValidateImportRow, LocalRowsTestTheTargetAndTheSecurityFlag) {
    TestDir dir;
    const std::string folder = dir.File("f");
    const std::string file = dir.File("f.txt");
    std::filesystem::create_directories(folder);
    TestDir::Write(file, "x");
    bool acls = true;
    ImportCheck console;
    console.local = true;
    // The lambda captures acls by reference, so setting acls in each case changes what both checks
    // see; utility is copied after this line and shares the same capture.
    console.carries_acls = [&](const std::string&) { return acls; };
    ImportCheck utility = console;
    // With refuse_file_security off, a file target may keep security "1", which the console check
    // refuses with -7.
    utility.refuse_file_security = false;

    struct Case {
        const ImportCheck* check;
        ImportRow row;
        bool acls;
        std::int32_t code;
        const char* security;
    } cases[] = {
        {&console, Row("u", folder, "1", "1", "1", "1"), true, 0, "1"},
        {&console, Row("u", folder, "1", "1", "1", "1"), false, 0, "0"},  // no ACLs: cleared
        {&console, Row("u", file, "1", "1", "1", "0"), true, 0, "0"},
        {&console, Row("u", file, "1", "1", "1", "1"), true, -7, "1"},
        {&utility, Row("u", file, "1", "1", "1", "1"), true, 0, "1"},
        {&console, Row("u", dir.File("none"), "1", "1", "1", "1"), true, -3, "1"},
        {&console, Row("u", dir.File("none"), "1", "1", "9", "1"), true, -6, "1"},
        {&console, Row("u", folder, "1", "1", "1", "2"), true, -7, "2"},
        {&console, Row("", folder, "1", "1", "1", "2"), true, -7, "2"},
        {&console, Row("u", sjis::FromUtf8(dir.File("無い")), "1"), true, -3, "0"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.row[2] + " sec=" + c.row[7]);
        // ValidateImportRow may rewrite the security cell in place: a folder whose check reports
        // no ACLs has "1" cleared to "0" with code 0, while a refused row keeps its cell as given.
        // Here too the last failing test wins: a missing target with unit "9" gives -6, not -3,
        // and an empty user with security "2" gives -7.
        acls = c.acls;
        EXPECT_EQ(ValidateImportRow(c.row, *c.check), c.code);
        EXPECT_EQ(c.row[kImpFlgSecurity], c.security);
    }
}

// A flag of the file is exactly "0" or "1": blanks, leading zeros and an empty cell are neither.
TEST(ValidateImportRow, FlagsAreExactlyZeroOrOne) {
    TestDir dir;
    const std::string folder = dir.File("f");
    std::filesystem::create_directories(folder);
    ImportCheck local;
    local.local = true;
    local.carries_acls = [](const std::string&) { return true; };
    struct Case {
        const char* flag;
        bool accepted;
    } cases[] = {{"0", true},   {"1", true},   {"", false},  {" 1", false},
                 {"1 ", false}, {"01", false}, {"2", false}, {"\x82\x50", false}};  // "１"
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flag);
        ImportRow owner = Row("u", folder, "1", "1", "1", "0", c.flag);
        // The owner flag is checked remotely with a default ImportCheck, where the folder plays no
        // part.
        EXPECT_EQ(ValidateImportRow(owner, ImportCheck{}),
                  c.accepted ? kImportOk : kImportBadOwnerFlag);
        ImportRow security = Row("u", folder, "1", "1", "1", c.flag);
        EXPECT_EQ(ValidateImportRow(security, local), c.accepted ? kImportOk : kImportBadSecurity);
        // Because carries_acls returns true, an accepted "1" is not cleared and every flag,
        // accepted or refused, comes back exactly as given.
        EXPECT_EQ(security[kImpFlgSecurity], c.flag);
    }
}

// User table to exchange file to user table: every cell comes back as it was, odd ones too; an
// import leaves the entry unmeasured with no notice given.
TEST(UserExchange, AUserTableComesBackThroughTheExchangeFileByteForByte) {
    // Cells outside the ten exchange columns must already hold what an import fills in, as the
    // next test shows, or the final comparison fails. The third row's cells would fail validation,
    // yet conversion carries them unchanged.
    const std::vector<std::vector<std::string>> rows = {
        // user_name .. msg_no, as SetFixedColumns orders them
        {"alice", "alice-alias", "/srv/a", "100", "1", "0", "1", "", "0", "0", "0", "1", "1"},
        {sjis::FromUtf8("山田　ポ太郎"), sjis::FromUtf8("別名, \"引用\""),
         sjis::FromUtf8("/srv/日本"), "999999", "0", "0", "0", "a@example.com, b@example.com", "1",
         "0", "0", "0", "9"},
        // Cells no import would take travel as they are all the same.
        {"", " ", "rel", "-1", "x", "0", " 0", "\r\n", " 1", "0", "0", "2", "10"},
    };
    TMlb2 users;
    SetFixedColumns(users, SettingsTable::User);
    // Both user tables set Encrypted to false the same way, so their saved text can be compared
    // byte for byte.
    users.Encrypted = false;
    for (const auto& row : rows) {
        users.AppendRow();
        // SetField counts columns from 1, so cell i goes to column i + 1.
        for (std::size_t i = 0; i < row.size(); ++i)
            users.SetField(static_cast<int>(i) + 1, row[i]);
    }

    TMlb2 exchange = NewExchangeTable();
    // Each user row goes through ReadUserEntry and ExchangeRowFromUser into one exchange row,
    // keeping the row order.
    for (int i = 0; i < users.RowCount(); ++i)
        AppendExchangeRow(exchange, ExchangeRowFromUser(ReadUserEntry(users, i)));
    const std::string file = exchange.SaveToString();
    // The exchange file begins with the ten column names, each quoted, in this fixed order and
    // ended by CRLF.
    EXPECT_EQ(file.substr(0, file.find("\r\n") + 2),
              "\"User_Name\",\"User_Alias\",\"Dir_Name\",\"Dir_Max\",\"Dir_Keikoku\",\"Tani\","
              "\"Mail_Address\",\"Flg_Security\",\"Flg_User\",\"Msg_No\"\r\n");

    TMlb2 read = NewExchangeTable();
    // The saved text is read back as a new exchange table; each of its rows then passes through
    // ImportRowOf and UserEntryFromExchange into a fresh user table.
    ASSERT_TRUE(read.LoadFromBytes(file));
    TMlb2 back;
    SetFixedColumns(back, SettingsTable::User);
    back.Encrypted = false;
    int index = 0;
    // First and Next move the table's current row; index follows the row just appended to back,
    // since WriteUserEntry writes by position.
    for (bool ok = read.First(); ok; ok = read.Next()) {
        back.AppendRow();
        WriteUserEntry(back, index++, UserEntryFromExchange(ImportRowOf(read)));
    }
    EXPECT_EQ(back.SaveToString(), users.SaveToString());
}

TEST(UserExchange, AnImportedEntryIsUnmeasuredWithNoNoticeGiven) {
    // Dir_now and the warning and over flags have no exchange column, so an import sets dir_now to
    // "0" and both flags off while the other cells are taken as given.
    UserEntry entry = UserEntryFromExchange(Row("u", "/x", "5", "4", "2", "1", "1", "3"));
    EXPECT_EQ(entry.dir_now, "0");
    EXPECT_TRUE(entry.keikoku_flg.IsOff());
    EXPECT_TRUE(entry.over_flg.IsOff());
    EXPECT_EQ(entry.tani, "2");
    EXPECT_TRUE(entry.security_flg.IsOn());
    EXPECT_TRUE(entry.owner_flg.IsOn());
    EXPECT_EQ(entry.mail_addr, "a@b");
    EXPECT_EQ(entry.msg_no, "3");
    // ImportRow(3, "z") holds three cells, all "z", so the third, Dir_Name, is "z" and every later
    // cell reads as empty.
    entry = UserEntryFromExchange(ImportRow(3, "z"));  // a short row: the rest reads as ""
    EXPECT_EQ(entry.dir_name, "z");
    EXPECT_EQ(entry.dir_max, "");
    EXPECT_EQ(entry.msg_no, "");
}

TEST(ExchangeFile, ReadByNameInAnyOrderAndLetterCase) {
    TestDir dir;
    const std::string path = dir.File("in.csv");
    TestDir::Write(path,
                   "\"msg_no\",\"USER_NAME\",\"extra\",\"Dir_Name\"\r\n"
                   "\"3\",\"" +
                       sjis::FromUtf8("ポ太") + "\",\"x\",\"/d\"\r\n");
    TMlb2 t;
    // Columns are matched by name in any order and letter case, and the unknown "extra" column is
    // ignored.
    ASSERT_EQ(LoadExchangeFile(path, t), ExchangeFileProblem::None);
    ASSERT_EQ(t.RowCount(), 1);
    t.First();
    // ImportRowOf gives the ten cells in exchange order whatever the file's column order.
    const ImportRow row = ImportRowOf(t);
    ASSERT_EQ(row.size(), 10u);
    EXPECT_EQ(row[kImpUserName], sjis::FromUtf8("ポ太"));
    EXPECT_EQ(row[kImpDirName], "/d");
    EXPECT_EQ(row[kImpMsgNo], "3");
    EXPECT_EQ(row[kImpTani], "");  // a missing column reads empty
}

TEST(ExchangeFile, TextThatIsNotCp932IsNamed) {
    using namespace std::string_literals;
    const std::string header = "\"User_Name\",\"Dir_Name\"";
    std::string utf16NoMark;
    // Putting a NUL after each byte gives the header as UTF-16 little-endian with no mark; the
    // case after FE FF shifts this by one byte and pads with a NUL to give big-endian order.
    for (char c : header + "\r\n") utf16NoMark += std::string{c, '\0'};
    struct Case {
        std::string bytes;
        ExchangeFileProblem problem;
    } cases[] = {
        {header + "\r\n\"a\",\"b\"\r\n", ExchangeFileProblem::None},
        {header + "\r\n\"" + sjis::FromUtf8("山田ポ") + "\",\"ｱｲｳ\"\r\n",
         ExchangeFileProblem::None},
        {header + "\r\n\"a\nb\",\"c\"\r\n", ExchangeFileProblem::None},  // inside quotes
        {"", ExchangeFileProblem::None},
        {header + "\n\"a\",\"b\"\n", ExchangeFileProblem::None},
        {"\xEF\xBB\xBF" + header + "\r\n", ExchangeFileProblem::None},
        {"\xEF\xBB\xBF" + header + "\r\n\"山田\",\"b\"\r\n", ExchangeFileProblem::Utf8Bom},
        {header + "\r\n\"山田\",\"b\"\r\n", ExchangeFileProblem::Utf8},
        {header + "\r\n\"a\",\"ｱｲｳ\"\r\n", ExchangeFileProblem::Utf8},
        // UTF-8 of Latin names (José's é reads as the half-width ﾃｩ), and Shift_JIS half-width
        // katakana pairs whose bytes are two-byte UTF-8 too ("ﾅｶ" is C5 B6, Ŷ): valid UTF-8
        // with a multi-byte character is never read as Shift_JIS.
        {header + "\r\n\"jose\",\"José\"\r\n", ExchangeFileProblem::Utf8},
        {header + "\r\n\"a\",\"" + sjis::FromUtf8("ﾅｶ") + "\"\r\n", ExchangeFileProblem::Utf8},
        {header + "\r\n\"" + sjis::FromUtf8("ﾀﾅｶ") + "\",\"" + sjis::FromUtf8("ﾐｷ") + "\"\r\n",
         ExchangeFileProblem::None},
        {"\xFF\xFE" + utf16NoMark, ExchangeFileProblem::Utf16},
        {"\xFE\xFF" + utf16NoMark.substr(1) + '\0', ExchangeFileProblem::Utf16},
        {utf16NoMark, ExchangeFileProblem::Utf16},
        // A few control bytes are text: in cells, as the service keeps them, and the old
        // end-of-file mark at the end.
        {header + "\r\n\"a"s + '\0' + "b\",\"c\"\r\n", ExchangeFileProblem::None},
        {header + "\r\n\"a\x1b[0m\",\"c\f\v\"\r\n", ExchangeFileProblem::None},
        {header + "\r\n\"a\",\"c\"\r\n\x1a", ExchangeFileProblem::None},
        {header + "\r\na,c\f\r\n", ExchangeFileProblem::None},
        {"\x7F"
         "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0"s,
         ExchangeFileProblem::Binary},
        {header + "\r\n" + std::string(64, '\x01'), ExchangeFileProblem::Binary},
        // Shift_JIS whose bytes are also valid UTF-8 ("熙子" EA A4 8E 71) is refused; with
        // other names it is no UTF-8.
        {header + "\r\n\"" + sjis::FromUtf8("熙子") + "\",\"" + sjis::FromUtf8("皓子") + "\"\r\n",
         ExchangeFileProblem::Utf8},
        {header + "\r\n\"" + sjis::FromUtf8("熙子") + "\",\"" + sjis::FromUtf8("佐藤") + "\"\r\n",
         ExchangeFileProblem::None},
        {header + "\r\n\"山田 太郎\",\"熙子\"\r\n", ExchangeFileProblem::Utf8},
    };
    for (const auto& c : cases) {
        // CheckExchangeText works on bytes alone. Empty input and a mark before plain ASCII give
        // no problem, while a mark before non-ASCII UTF-8 is named Utf8Bom.
        EXPECT_EQ(CheckExchangeText(c.bytes), c.problem) << c.bytes;
    }
    TMlb2 t;
    // A path that does not exist is named Missing.
    EXPECT_EQ(LoadExchangeFile("/nonexistent/in.csv", t), ExchangeFileProblem::Missing);
}

// Both readers (the console's and the utility's) take what spreadsheets write: a byte-order mark
// before Shift_JIS text and LF line ends.
TEST(ExchangeFile, AMarkAndLfLineEndsAreRead) {
    const std::string header = "\"User_Name\",\"Dir_Name\"";
    const std::string po = sjis::FromUtf8("ポ");
    struct Case {
        std::string bytes;
        ExchangeFileProblem problem;
        std::vector<std::string> users;  // User_Name of each row read
    } cases[] = {
        {header + "\r\n\"a\",\"b\"\r\n", ExchangeFileProblem::None, {"a"}},
        {"\xEF\xBB\xBF" + header + "\r\n\"a\",\"b\"\r\n", ExchangeFileProblem::None, {"a"}},
        {header + "\n\"a\",\"b\"\n\"c\",\"d\"\n", ExchangeFileProblem::None, {"a", "c"}},
        {"\xEF\xBB\xBF" + header + "\n\"a\",\"b\"", ExchangeFileProblem::None, {"a"}},
        {header + "\n\"a\nb\",\"c\"\n", ExchangeFileProblem::None, {"a\nb"}},  // inside quotes
        {header + "\n\"" + po + "\",\"d\"\n", ExchangeFileProblem::None, {po}},
        {"\xEF\xBB\xBF" + header + "\r\n\"山田\",\"b\"\r\n", ExchangeFileProblem::Utf8Bom, {}},
        // What follows the last line is no row; an empty line before it is.
        {header + "\r\n\"a\",\"b\"\r\n\r\n", ExchangeFileProblem::None, {"a"}},
        {header + "\n\"a\",\"b\"\n\n\n", ExchangeFileProblem::None, {"a"}},
        {header + "\r\n\"a\",\"b\"\r\n\x1a", ExchangeFileProblem::None, {"a"}},
        {header + "\r\n\"a\",\"b\"\x1a\x1a", ExchangeFileProblem::None, {"a"}},
        {header + "\r\n\r\n\"a\",\"b\"\r\n", ExchangeFileProblem::None, {"", "a"}},
        {header + "\r\n\"a\",\"b\r\n\r\n", ExchangeFileProblem::None, {"a"}},  // open quote
    };
    TestDir dir;
    for (const auto& c : cases) {
        // Every case writes over the same in.csv, so each load reads only that case's bytes.
        const std::string path = dir.File("in.csv");
        TestDir::Write(path, c.bytes);
        TMlb2 t;
        EXPECT_EQ(LoadExchangeFile(path, t), c.problem) << c.bytes;
        std::vector<std::string> users;
        // An empty line before the last row is a row with an empty name. Trailing empty lines,
        // trailing 0x1A bytes and an open quote add no row.
        for (bool ok = t.First(); ok; ok = t.Next()) users.push_back(t.GetFieldByName("User_Name"));
        EXPECT_EQ(users, c.users) << c.bytes;
    }
}

// The line each row begins on, as an editor shows it, and the columns a file lacks.
TEST(ExchangeFile, RowLinesAndMissingColumns) {
    TestDir dir;
    const std::string path = dir.File("in.csv");
    TestDir::Write(path, "\"User_Name\",\"Msg_Nr\"\r\n\"a\",\"1\"\r\n\"b\r\nc\",\"2\"\r\n\r\n"
                         "\"d\",\"x\ny\"\n\"e\",\"3\"\r\n");
    TMlb2 t;
    std::vector<int> lines;
    ASSERT_EQ(LoadExchangeFile(path, t, &lines), ExchangeFileProblem::None);
    ASSERT_EQ(t.RowCount(), 5);
    EXPECT_EQ(lines, (std::vector<int>{2, 3, 5, 6, 8}));
    // Msg_Nr matches no exchange column, so Msg_No is missing along with the other eight; the list
    // follows exchange column order, and a new exchange table lacks none.
    EXPECT_EQ(MissingExchangeColumns(t),
              (std::vector<std::string>{"User_Alias", "Dir_Name", "Dir_Max", "Dir_Keikoku", "Tani",
                                        "Mail_Address", "Flg_Security", "Flg_User", "Msg_No"}));
    EXPECT_TRUE(MissingExchangeColumns(NewExchangeTable()).empty());
}

// What is not a regular file is named, and never opened in a way that could block.
TEST(ExchangeFile, WhatIsNotARegularFileIsNamed) {
    TestDir dir;
    ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
    std::filesystem::create_directories(dir.File("folder"));
    struct Case {
        std::string path;
        ExchangeFileProblem problem;
    } cases[] = {
        {dir.File("missing"), ExchangeFileProblem::Missing},
        {dir.File("fifo"), ExchangeFileProblem::Fifo},
        {dir.File("folder"), ExchangeFileProblem::Folder},
        {"/dev/zero", ExchangeFileProblem::Device},
    };
    for (const auto& c : cases) {
        TMlb2 t;
        // ExchangeFileKind names the kind from the path alone, and LoadExchangeFile gives the same
        // problem while leaving the table empty.
        EXPECT_EQ(ExchangeFileKind(c.path), c.problem) << c.path;
        EXPECT_EQ(LoadExchangeFile(c.path, t), c.problem) << c.path;
        EXPECT_EQ(t.RowCount(), 0);
    }
}

TEST(ImportErrorText, EveryCodeHasItsLine) {
    for (std::int32_t code :
         {kImportWrongCount, kImportNoUser, kImportNoTarget, kImportBadMax, kImportBadWarning,
          kImportBadUnit, kImportBadSecurity, kImportBadOwnerFlag, kImportBadMsgNo, kImportBadMail}) {
        const std::string text = ImportErrorText(code);
        // Each error text starts with its code and ": ", and none is the text holding "不明";
        // kImportOk has no text at all.
        EXPECT_TRUE(text.starts_with(std::to_string(code) + ": ")) << text;
        EXPECT_EQ(text.find("不明"), std::string::npos) << text;
    }
    EXPECT_EQ(ImportErrorText(kImportOk), "");
}

TEST(ExchangeFile, NewTableSavesTheTenColumnsPlain) {
    TMlb2 t = NewExchangeTable();
    t.AppendRow();
    // Saving doubles a quote inside a cell, quotes every cell even when empty, and ends each line
    // with CRLF.
    t.SetFieldByName("User_Name", "a\"b");
    EXPECT_EQ(t.SaveToString(),
              "\"User_Name\",\"User_Alias\",\"Dir_Name\",\"Dir_Max\",\"Dir_Keikoku\",\"Tani\","
              "\"Mail_Address\",\"Flg_Security\",\"Flg_User\",\"Msg_No\"\r\n"
              "\"a\"\"b\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\"\r\n");
}

}  // namespace
}  // namespace tarvix
