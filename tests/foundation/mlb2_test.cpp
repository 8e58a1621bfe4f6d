/*
 * Exercises the TMlb2 table from end to end. The reader turns comma-separated bytes into field
 * names, a column-1 type and rows. The writer quotes cells, doubles inner quotes and can encipher
 * each cell. File saving is checked for its locking, file mode and failure behaviour. The cursor,
 * cell access, sorting, comparison and LIKE matching are tested on the rows that result. Most
 * tests build a table through NewTable or Load and then check FieldNames, Rows, FieldTypes and
 * RecNo together, because one load sets all of them. TConcordances and TrimSpaces are covered at
 * the end.
 */
#include "foundation/mlb2.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "foundation/cipher.h"
#include "test_dir.h"

namespace {

using tarvix::TMlb2;
using Strings = std::vector<std::string>;
using Rows = std::vector<Strings>;

// Separator and Encrypted are public fields that the reader and writer read on each call, so a
// test may set them here or change them later on a filled table, as Bytes does with ';'.
TMlb2 NewTable(bool encrypted = false) {
    TMlb2 t;
    t.Separator = ',';
    t.Encrypted = encrypted;
    return t;
}

// Writes the bytes to a fresh temporary file, loads them and expects the load to succeed. The
// table is returned by value, so its rows stay usable after dir leaves scope.
TMlb2 Load(const std::string& bytes, bool encrypted = false) {
    TestDir dir;
    TestDir::Write(dir.File("t.csv"), bytes);
    TMlb2 t = NewTable(encrypted);
    EXPECT_TRUE(t.LoadFromFile(dir.File("t.csv")));
    return t;
}

// Uses one key for every test, so expected file bytes can be built from plaintext;
// EncipheredTableEnciphersEveryCell confirms that the table writes the same cipher text.
std::string Enc(const std::string& s) { return tarvix::EncryptText(s, "HMwT"); }

// ---------------------------------------------------------------------------------------------
// Reader

TEST(TMlb2Reader, Files) {
    // Each case pairs raw file bytes with the expected names, rows and column-1 type; type1
    // defaults to STRING, so only FLOAT cases name it. Only CR LF ends a line: in the LF-only case
    // the whole file is the header, and the lone LFs outside quotes vanish, so "b" and "1" join
    // into the name b1. A short row is padded with empty cells and a long row is cut to the field
    // count. The column-1 type follows the first cell of the last line.
    struct Case {
        const char* what;
        std::string bytes;
        Strings fields;
        Rows rows;
        std::string type1 = "STRING";
    } cases[] = {
        {"empty file", "", {}, {}},
        {"header alone", "\"a\",\"b\"\r\n", {"a", "b"}, {}},
        {"header without line end", "\"a\",\"b\"", {"a", "b"}, {}},
        {"rows",
         "\"a\",\"b\"\r\n\"1\",\"2\"\r\n\"3\",\"4\"\r\n",
         {"a", "b"},
         {{"1", "2"}, {"3", "4"}}},
        {"last line without CR LF", "\"a\",\"b\"\r\n\"1\",\"2\"", {"a", "b"}, {{"1", "2"}}},
        {"file ends after a separator", "\"a\",\"b\"\r\n\"1\",", {"a", "b"}, {{"1", ""}}},
        {"file ends after an empty quoted cell", "\"a\",\"b\"\r\n\"\"", {"a", "b"}, {{"", ""}}},
        {"doubled quotes", "\"a\"\r\n\"x\"\"y\"\r\n", {"a"}, {{"x\"y"}}},
        {"quoting opens and closes inside a cell", "\"a\"\r\n\"ab\"cd\r\n", {"a"}, {{"abcd"}}},
        {"CR, LF and separator inside quotes",
         "\"a\",\"b\"\r\n\"x\r\ny,z\",\"2\"\r\n",
         {"a", "b"},
         {{"x\r\ny,z", "2"}}},
        {"short and long rows",
         "\"a\",\"b\",\"c\"\r\n\"1\"\r\n\"1\",\"2\",\"3\",\"4\"\r\n",
         {"a", "b", "c"},
         {{"1", "", ""}, {"1", "2", "3"}}},
        {"repeated and empty names",
         "\"a\",\"A\",\"\",\"b\"\r\n\"1\",\"2\",\"3\",\"4\"\r\n",
         {"a", "b"},
         {{"1", "2"}}},
        {"empty line is a row of empty cells",
         "\"a\",\"b\"\r\n\r\n\"1\",\"2\"\r\n",
         {"a", "b"},
         {{"", ""}, {"1", "2"}}},
        {"LF-only line ends read as one line",
         "\"a\",\"b\"\n\"1\",\"2\"\n\"3\",\"4\"\n",
         {"a", "b1", "23", "4"},
         {}},
        {"LF-only rows read as one row",
         "\"a\",\"b\"\r\n\"1\",\"2\"\n\"3\",\"4\"\n",
         {"a", "b"},
         {{"1", "23"}}},
        {"unquoted first cell makes column 1 FLOAT",
         "\"a\",\"b\"\r\n12,\"x\"\r\n",
         {"a", "b"},
         {{"12", "x"}},
         "FLOAT"},
        {"column 1 follows the last line", "\"a\"\r\n12\r\n\"x\"\r\n", {"a"}, {{"12"}, {"x"}}},
        {"an empty quoted first cell keeps the type",
         "\"a\"\r\n12\r\n\"\"\r\n",
         {"a"},
         {{"12"}, {""}},
         "FLOAT"},
        {"an empty unquoted first cell makes STRING",
         "\"a\",\"b\"\r\n12\r\n,\"y\"\r\n",
         {"a", "b"},
         {{"12", ""}, {"", "y"}}},
        {"UTF-8 byte-order mark stays in the first name",
         "\xEF\xBB\xBF\"a\"\r\n\"1\"\r\n",
         {"\xEF\xBB\xBF"
          "a"},
         {{"1"}}},
        {"no field name gives no rows", "\"\"\r\n\"1\"\r\n", {}, {}},
    };
    // RecNo equals the row count after a load, so the cursor sits on the last row, or at 0 when no
    // row was read. FieldTypes is checked only when a column 1 exists.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TMlb2 t = Load(c.bytes);
        EXPECT_EQ(t.FieldNames(), c.fields);
        EXPECT_EQ(t.Rows(), c.rows);
        if (!c.fields.empty()) {
            EXPECT_EQ(t.FieldTypes()[0], c.type1);
        }
        EXPECT_EQ(t.RecNo(), static_cast<int>(c.rows.size()));
    }
}

// Each 5000-byte cell is longer than one block read, so the reader must join the cell across reads
// and keep every byte, including the lone lead byte placed where a block ends.
TEST(TMlb2Reader, LineLongerThanTheBlockBuffer) {
    std::string big(5000, 'x');
    big[999] = '\x83';  // a lead byte at the end of a block
    TMlb2 t = Load("\"a\",\"b\"\r\n\"" + big + "\",\"" + big + "\"\r\n");
    EXPECT_EQ(t.Rows(), (Rows{{big, big}}));
}

// A name given twice or an empty one leaves its column out, so the reader names the first.
TEST(TMlb2Reader, TheFirstNameThatLeavesItsColumnOutIsNamed) {
    // column is the 1-based position of the first rejected name, or 0 when every name is kept.
    // first is the earlier column holding the same name ignoring case, or 0 for an empty name. In
    // the fourth case, A repeats a from column 1 and is reported at column 3, before the second b.
    // A name of only spaces counts as empty but is reported as written, and a trailing separator
    // makes an empty third name.
    struct Case {
        std::string header;
        int column, first;
        std::string name;
    } cases[] = {
        {"\"a\",\"b\"", 0, 0, ""},
        {"", 0, 0, ""},
        {"\"\"", 0, 0, ""},  // no name at all: no rows, no fault
        {"\"a\",\"b\",\"A\",\"b\"", 3, 1, "A"},
        {"a,,b", 2, 0, ""},
        {"\"a\",\"  \",\"b\"", 2, 0, "  "},
        {"\"a\",\"b\",", 3, 0, ""},
        {",\"a\"", 1, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        // The table is const here, so FirstHeaderFault is read without changing rows or the
        // cursor.
        const TMlb2 t = Load(c.header + "\r\n\"1\",\"2\",\"3\"\r\n");
        EXPECT_EQ(t.FirstHeaderFault().column, c.column);
        EXPECT_EQ(t.FirstHeaderFault().first, c.first);
        EXPECT_EQ(t.FirstHeaderFault().name, c.name);
    }
}

// Fills 20000 bytes from a fixed-seed linear congruential sequence, taking bits 16 to 23 of each
// step, so the junk is the same on every run and a failure can be reproduced.
TEST(TMlb2Reader, BinaryBytesLoadWithoutCrash) {
    std::string junk;
    unsigned x = 12345;
    for (int i = 0; i < 20000; ++i) {
        x = x * 1103515245 + 12345;
        junk += static_cast<char>(x >> 16);
    }
    // Load also expects LoadFromFile to return true, so even junk must count as a readable file.
    // The inner loop then checks that every row was padded or cut to exactly one cell per field
    // name.
    for (bool encrypted : {false, true}) {
        TMlb2 t = Load(junk, encrypted);
        for (const auto& row : t.Rows()) EXPECT_EQ(row.size(), t.FieldNames().size());
    }
}

// A failed load, whether the path is missing or names a folder, returns false and leaves the
// existing field and row in place.
TEST(TMlb2Reader, MissingFileLeavesTableUnchanged) {
    TestDir dir;
    TMlb2 t = NewTable();
    t.AddField("a");
    t.AppendRow();
    EXPECT_FALSE(t.LoadFromFile(dir.File("nothing.csv")));
    EXPECT_FALSE(t.LoadFromFile(dir.Path().string()));  // a folder
    EXPECT_EQ(t.FieldCount(), 1);
    EXPECT_EQ(t.RowCount(), 1);
}

TEST(TMlb2Reader, EncipheredCells) {
    // Column a holds quoted cipher text of a string with doubled quotes, b holds unquoted cipher
    // text, and c holds a quoted word that is not cipher text.
    std::string file =
        "\"a\",\"b\",\"c\"\r\n\"" + Enc("x\"\"y") + "\"," + Enc("plain") + ",\"bad\"\r\n";
    TMlb2 t = Load(file, true);
    // Pairs of quotes become one after deciphering; an unquoted cell is deciphered too; a cell
    // whose length cannot be Base64 becomes empty.
    EXPECT_EQ(t.Rows(), (Rows{{"x\"y", "plain", ""}}));
    // Names are never enciphered.
    EXPECT_EQ(t.FieldNames(), (Strings{"a", "b", "c"}));
}

// ---------------------------------------------------------------------------------------------
// Writer

TEST(TMlb2Writer, Bytes) {
    // A table with no fields saves to nothing at all, not even a line end.
    TMlb2 none = NewTable();
    EXPECT_EQ(none.SaveToString(), "");

    TMlb2 t = NewTable();
    t.AddField("a");
    t.AddField("b");
    // Names are quoted and end in CR LF even before any row exists.
    EXPECT_EQ(t.SaveToString(), "\"a\",\"b\"\r\n");
    // On a STRING column every cell is quoted: an empty one becomes two quotes, inner quotes are
    // doubled, and the two high bytes are copied unchanged.
    t.AppendRow();
    t.SetField(1, "say \"hi\"");
    t.AppendRow();
    t.SetField(2, "\x83\x7C");
    EXPECT_EQ(t.SaveToString(), "\"a\",\"b\"\r\n\"say \"\"hi\"\"\",\"\"\r\n\"\",\"\x83\x7C\"\r\n");

    // Separator is read on every save, so changing it on a filled table changes the next output.
    t.Separator = ';';
    EXPECT_EQ(t.SaveToString().substr(0, 9), "\"a\";\"b\"\r\n");
}

// Column 1 is FLOAT because the last data row starts unquoted. On save, 12 goes out raw, while
// "x,y" keeps its quotes because written raw it would split into two cells.
TEST(TMlb2Writer, FloatColumnIsRawUnlessThatWouldSplitTheRow) {
    TMlb2 t = Load("\"a\",\"b\"\r\n\"x,y\",\"1\"\r\n12,\"2\"\r\n");
    ASSERT_EQ(t.FieldTypes()[0], "FLOAT");
    EXPECT_EQ(t.SaveToString(), "\"a\",\"b\"\r\n\"x,y\",\"1\"\r\n12,\"2\"\r\n");
}

// Once Encrypted is set, even the FLOAT cell is enciphered and quoted. The empty cell stays as two
// quotes and the names stay plain.
TEST(TMlb2Writer, EncipheredTableEnciphersEveryCell) {
    TMlb2 t = Load("\"a\",\"b\"\r\n12,\"\"\r\n");  // column 1 FLOAT, as a hand-made file gives
    t.Encrypted = true;
    EXPECT_EQ(t.SaveToString(), "\"a\",\"b\"\r\n\"" + Enc("12") + "\",\"\"\r\n");
}

// ---------------------------------------------------------------------------------------------
// Save and load

TEST(TMlb2File, EncipheredCyclesKeepEveryCell) {
    // Loads and saves the same file three times. From the second cycle on, the table reads bytes
    // it wrote itself instead of the hand-made FLOAT column, so both forms must decode to the same
    // rows.
    TestDir dir;
    std::string file = dir.File("quota.csv");
    // A hand-written enciphered file whose first column is unquoted (FLOAT).
    TestDir::Write(file, "\"a\",\"b\"\r\n" + Enc("12") + ",\"" + Enc("\"\"") + "\"\r\n");
    for (int cycle = 0; cycle < 3; ++cycle) {
        TMlb2 t = NewTable(true);
        ASSERT_TRUE(t.LoadFromFile(file));
        // The second cell deciphers to two quotes, which the reader then collapses into one quote
        // character.
        EXPECT_EQ(t.Rows(), (Rows{{"12", "\""}})) << "cycle " << cycle;
        ASSERT_TRUE(t.SaveToFile(file));
    }
}

// Cells are bytes: a lone lead byte (UTF-8 text, a cut-off name) must not swallow the quote or
// separator after it, in either format.
TEST(TMlb2File, CellsWithStrayLeadBytesSurviveACycle) {
    // Rows are stored straight through RowObject, and each puts a byte of 0x80 or above directly
    // before a quote, the separator or the line end.
    const Rows rows = {
        {"\x81\"", "b"},
        {"a\x81", "\x81"},
        {"\xE3\x81\x82\"x\"", "\xE3\x81\x82"},  // UTF-8 text ending in a CP932 lead byte
        {"\x83\x7C\"\x81\"\"", "\"\x9F"},
    };
    // Each mode gets its own folder and fresh tables, so the enciphered pass cannot read the plain
    // pass's file.
    for (bool encrypted : {false, true}) {
        SCOPED_TRACE(encrypted ? "enciphered" : "plain");
        TestDir dir;
        TMlb2 t = NewTable(encrypted);
        t.AddField("a");
        t.AddField("b");
        for (const auto& r : rows) {
            t.AppendRow();
            *t.RowObject(t.RowCount() - 1) = r;
        }
        ASSERT_TRUE(t.SaveToFile(dir.File("t.csv")));
        TMlb2 back = NewTable(encrypted);
        ASSERT_TRUE(back.LoadFromFile(dir.File("t.csv")));
        EXPECT_EQ(back.Rows(), rows);
    }
}

// A host whose crypto library runs in FIPS mode refuses Blowfish. An enciphered table must then
// neither load as rows of empty cells nor overwrite the file with them. FIPS mode is chosen when
// the library starts, so the check runs in a fresh process.
TEST(TMlb2File, WithoutTheCipherNothingIsLoadedOrSaved) {
    // The threadsafe style runs the child as a fresh copy of the test binary, so the crypto
    // library has not started before the setenv in the statement. The predicate runs in the parent
    // and keeps the exit code in a static for the skip below. Exit 0 and exit 2 pass, and exit 1
    // fails.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    static int childCode = -1;
    auto exited = [](int status) {
        childCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return childCode == 0 || childCode == 2;
    };
    EXPECT_EXIT(
        {
            setenv("LIBGCRYPT_FORCE_FIPS_MODE", "1", 1);
            TestDir dir;
            const std::string file = dir.File("quota.csv");
            const std::string old = "\"a\"\r\n\"eFo4cA==\"\r\n";  // "abc" enciphered
            TestDir::Write(file, old);
            int code = 2;  // the library ignored the switch
            if (tarvix::EncryptText("abc", "HMwT").empty()) {
                // Reached only when encipherment fails. The load must then report failure instead
                // of producing rows of empty cells.
                TMlb2 t = NewTable(true);
                bool loaded = t.LoadFromFile(file);
                // A second table tries to overwrite the file. SaveToFile must throw
                // std::system_error and leave the old bytes in place.
                TMlb2 u = NewTable(true);
                u.AddField("a");
                u.AppendRow();
                u.SetField(1, "new");
                bool threw = false;
                try {
                    u.SaveToFile(file);
                } catch (const std::system_error&) {
                    threw = true;
                }
                // Exit 0 only when all three hold: the load failed, the save threw and the file is
                // unchanged.
                code = !loaded && threw && TestDir::Read(file) == old ? 0 : 1;
            }
            std::filesystem::remove_all(dir.Path());
            std::_Exit(code);
        },
        exited, "");
    // Exit 2 means EncryptText still worked with the variable set, so the check could not be made.
    if (childCode == 2) GTEST_SKIP() << "the crypto library has no forced FIPS mode";
}

// The file must be readable and writable by its owner alone and contain no plaintext cell. It must
// also be the only entry in the folder, so no temporary file is left behind.
TEST(TMlb2File, SaveWritesMode0600AndNoTemporaryFile) {
    TestDir dir;
    TMlb2 t = NewTable(true);
    t.AddField("ssl_passwd");
    t.AppendRow();
    t.SetField(1, "secret");
    ASSERT_TRUE(t.SaveToFile(dir.File("env.csv")));
    struct stat st;
    ASSERT_EQ(stat(dir.File("env.csv").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(TestDir::Read(dir.File("env.csv")).find("secret"), std::string::npos);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
}

// A save into a folder that does not exist throws and must not create that folder.
TEST(TMlb2File, SaveIntoMissingFolderThrowsAndLeavesNoFile) {
    TestDir dir;
    TMlb2 t = NewTable();
    t.AddField("a");
    EXPECT_THROW(t.SaveToFile(dir.File("missing/a.csv")), std::system_error);
    EXPECT_FALSE(std::filesystem::exists(dir.File("missing")));
}

// The system's programs respect each other's advisory locks: no load while a save holds the
// file, no save while another program reads it, and the old file stays whole.
TEST(TMlb2File, AdvisoryLock) {
    TestDir dir;
    std::string file = dir.File("msg.csv");
    TMlb2 t = NewTable();
    t.AddField("a");
    t.AppendRow();
    t.SetField(1, "old");
    ASSERT_TRUE(t.SaveToFile(file));
    // These bytes are what each blocked save must leave untouched.
    const std::string old = TestDir::Read(file);

    struct Case {
        int lock;
        bool loads;
        bool saves;
    } cases[] = {
        {LOCK_EX, false, false},
        {LOCK_SH, true, false},
    };
    // An exclusive lock held through a separate descriptor blocks both load and save. A shared
    // lock lets a reader load, but the save still throws. In both cases the failed save leaves the
    // file byte for byte as it was, and a failed load leaves the other table with its own field z.
    for (const auto& c : cases) {
        int fd = open(file.c_str(), O_RDONLY);
        ASSERT_EQ(flock(fd, c.lock), 0);
        TMlb2 other = NewTable();
        other.AddField("z");
        EXPECT_EQ(other.LoadFromFile(file), c.loads);
        EXPECT_EQ(other.FieldNames(), c.loads ? Strings{"a"} : Strings{"z"});
        t.SetField(1, "new");
        if (c.saves)
            EXPECT_TRUE(t.SaveToFile(file));
        else
            EXPECT_THROW(t.SaveToFile(file), std::system_error);
        EXPECT_EQ(TestDir::Read(file), old);
        close(fd);
    }
    // After close releases the lock, the same table saves, and its cell "new" changes the bytes.
    EXPECT_TRUE(t.SaveToFile(file));
    EXPECT_NE(TestDir::Read(file), old);
}

// ---------------------------------------------------------------------------------------------
// Fields, cursor and cells

TEST(TMlb2Fields, AddField) {
    // AddField rejects empty and all-space names and any name equal to an earlier one ignoring
    // case, so B clashes with b and " A" with " a". A tab does not count as a space, so "\tc" is
    // accepted, and names keep their leading characters as given.
    TMlb2 t = NewTable();
    // The row appended before any field gains one empty cell for each field added later.
    t.AppendRow();
    struct Case {
        std::string name;
        bool added;
    } cases[] = {
        {"", false},  {"   ", false}, {" a", true},  {"b", true},
        {"B", false}, {" A", false},  {"\tc", true},
    };
    for (const auto& c : cases) EXPECT_EQ(t.AddField(c.name), c.added) << "[" << c.name << "]";
    EXPECT_EQ(t.FieldNames(), (Strings{" a", "b", "\tc"}));
    EXPECT_EQ(t.FieldTypes(), (Strings{"STRING", "STRING", "STRING"}));
    EXPECT_EQ(*t.RowObject(0), (Strings{"", "", ""}));
}

// Field indexes are 1-based and names match ignoring case. Without a current row, or with an index
// or name out of range, setters return false and getters return an empty string. GetCell takes the
// column first and the row second. RowObject takes a 0-based row index and gives nullptr outside
// the rows.
TEST(TMlb2Fields, Cells) {
    TMlb2 t = NewTable();
    EXPECT_EQ(t.GetFieldByName("user_name"), "");
    EXPECT_FALSE(t.SetField(1, "x"));
    t.AddField("user_name");
    t.AddField("msg_no");
    EXPECT_FALSE(t.SetFieldByName("user_name", "x"));  // no current row
    t.AppendRow();
    EXPECT_TRUE(t.SetFieldByName("USER_NAME", "taro"));
    EXPECT_TRUE(t.SetField(2, "3"));
    EXPECT_FALSE(t.SetField(3, "x"));
    EXPECT_FALSE(t.SetField(0, "x"));
    EXPECT_FALSE(t.SetFieldByName("absent", "x"));
    EXPECT_EQ(t.GetFieldByName("User_Name"), "taro");
    EXPECT_EQ(t.GetField(2), "3");
    EXPECT_EQ(t.GetField(3), "");
    EXPECT_EQ(t.GetCell(1, 1), "taro");
    EXPECT_EQ(t.GetCell(1, 2), "");
    EXPECT_EQ(t.GetCell(3, 1), "");
    EXPECT_EQ(t.RowObject(1), nullptr);
    EXPECT_EQ(t.RowObject(-1), nullptr);
}

// Row i holds the text of i. Each AppendRow moves the cursor to the new row, so SetField(1, ...)
// fills that row and the table ends with its cursor on the last row.
TMlb2 Numbered(int rows) {
    TMlb2 t = NewTable();
    t.AddField("n");
    for (int i = 1; i <= rows; ++i) {
        t.AppendRow();
        t.SetField(1, std::to_string(i));
    }
    return t;
}

// A start of 0 leaves the cursor where Numbered put it. On an empty table every move fails, RecNo
// is 0, and both Bof and Eof are set. GoToRow outside 1 to rows fails and keeps RecNo, yet Bof and
// Eof both read true. Next on the last row fails, keeps RecNo 3 and sets only Eof.
TEST(TMlb2Cursor, Moves) {
    struct Case {
        const char* what;
        int rows;
        int start;  // GoToRow first (0: leave the cursor where AppendRow put it)
        bool (*move)(TMlb2&);
        bool result;
        int recNo;
        bool bof, eof;
    } cases[] = {
        {"First on empty", 0, 0, [](TMlb2& t) { return t.First(); }, false, 0, true, true},
        {"Last on empty", 0, 0, [](TMlb2& t) { return t.Last(); }, false, 0, true, true},
        {"Next on empty", 0, 0, [](TMlb2& t) { return t.Next(); }, false, 0, true, true},
        {"First", 3, 2, [](TMlb2& t) { return t.First(); }, true, 1, false, false},
        {"Last", 3, 1, [](TMlb2& t) { return t.Last(); }, true, 3, false, false},
        {"Next", 3, 1, [](TMlb2& t) { return t.Next(); }, true, 2, false, false},
        {"Next on last", 3, 3, [](TMlb2& t) { return t.Next(); }, false, 3, false, true},
        {"GoToRow 0", 3, 2, [](TMlb2& t) { return t.GoToRow(0); }, false, 2, true, true},
        {"GoToRow past end", 3, 2, [](TMlb2& t) { return t.GoToRow(4); }, false, 2, true, true},
        {"GoToRow", 3, 1, [](TMlb2& t) { return t.GoToRow(3); }, true, 3, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TMlb2 t = Numbered(c.rows);
        if (c.start) t.GoToRow(c.start);
        EXPECT_EQ(c.move(t), c.result);
        EXPECT_EQ(t.RecNo(), c.recNo);
        EXPECT_EQ(t.Bof(), c.bof);
        EXPECT_EQ(t.Eof(), c.eof);
    }
}

TEST(TMlb2Cursor, Deleting) {
    TMlb2 t = Numbered(3);
    // DeleteRow numbers rows from 1, so 0 and one past the last row are rejected.
    EXPECT_FALSE(t.DeleteRow(0));
    EXPECT_FALSE(t.DeleteRow(4));
    t.GoToRow(2);
    EXPECT_TRUE(t.DeleteCurrentRow());  // row 2 goes; the cursor stays at number 2
    EXPECT_EQ(t.RecNo(), 2);
    EXPECT_EQ(t.GetField(1), "3");
    EXPECT_TRUE(t.DeleteCurrentRow());  // the last row goes; the cursor moves to the new last
    EXPECT_EQ(t.RecNo(), 1);
    EXPECT_EQ(t.GetField(1), "1");

    TMlb2 u = Numbered(3);
    u.GoToRow(3);
    EXPECT_TRUE(u.DeleteRow(1));  // the cursor index does not move ...
    EXPECT_EQ(u.RecNo(), 3);      // ... and no longer designates a row
    EXPECT_EQ(u.GetField(1), "");
    EXPECT_FALSE(u.SetField(1, "x"));
    EXPECT_FALSE(u.DeleteCurrentRow());

    // Deleting the only row leaves RecNo at 0 and an empty table.
    TMlb2 one = Numbered(1);
    EXPECT_TRUE(one.DeleteCurrentRow());
    EXPECT_EQ(one.RecNo(), 0);
    EXPECT_TRUE(one.IsEmpty());
}

// ClearRows drops the rows and puts the cursor at 0 with Bof and Eof set, but keeps the fields.
// Clear also removes the fields.
TEST(TMlb2Cursor, ClearAndLoadPlaceTheCursor) {
    TMlb2 t = Numbered(3);
    t.ClearRows();
    EXPECT_EQ(t.FieldCount(), 1);
    EXPECT_EQ(t.RecNo(), 0);
    EXPECT_TRUE(t.Bof() && t.Eof());
    t.Clear();
    EXPECT_EQ(t.FieldCount(), 0);
}

// ---------------------------------------------------------------------------------------------
// Sort and compare

TMlb2 Keyed(const Rows& rows) {
    // Each row pairs a sort key with a tag, so tests can follow where each original row lands.
    TMlb2 t = NewTable();
    t.AddField("key");
    t.AddField("tag");
    for (const auto& r : rows) {
        t.AppendRow();
        t.SetField(1, r[0]);
        t.SetField(2, r[1]);
    }
    return t;
}

Strings Column(const TMlb2& t, int column) {
    Strings out;
    // column is 1-based like the table's own indexes, hence the minus one.
    for (const auto& r : t.Rows()) out.push_back(r[column - 1]);
    return out;
}

// Equal keys do not keep input order; the cases pin the exact order the sort produces, so any
// change to the algorithm shows here. Descending is not ascending reversed: the a rows come out as
// 4 then 2 in both, while the b rows go from 5, 1, 3 to 3, 5, 1. The upper-case field name still
// finds key.
TEST(TMlb2Sort, OrderOfEqualKeysIsThatOfTheQuicksort) {
    const Rows rows = {{"b", "1"}, {"a", "2"}, {"b", "3"}, {"a", "4"}, {"b", "5"}};
    struct Case {
        bool ascending;
        Strings tags;
    } cases[] = {
        {true, {"4", "2", "5", "1", "3"}},
        {false, {"3", "5", "1", "4", "2"}},
    };
    for (const auto& c : cases) {
        TMlb2 t = Keyed(rows);
        ASSERT_TRUE(t.Sort("KEY", c.ascending));
        EXPECT_EQ(Column(t, 2), c.tags) << c.ascending;
    }
}

// Keys compare byte by byte as unsigned values, so "10" sorts before "9" and a key starting with a
// byte above 0x7F sorts after "Z".
TEST(TMlb2Sort, ByteOrderAndRange) {
    TMlb2 t = Keyed({{"9", "a"}, {"10", "b"}, {"1", "c"}, {"\x83\x41", "d"}, {"Z", "e"}});
    t.GoToRow(2);
    ASSERT_TRUE(t.Sort("key", true));
    EXPECT_EQ(Column(t, 1), (Strings{"1", "10", "9", "Z", "\x83\x41"}));
    EXPECT_EQ(t.RecNo(), 2);  // the cursor keeps its index, not its row
    EXPECT_EQ(t.GetField(1), "10");

    // Only rows 2 to 4 are sorted, here descending, so rows 1 and 5 keep their places: 10, 9, Z
    // become Z, 9, 10.
    ASSERT_TRUE(t.SortRange("key", false, 2, 4));
    EXPECT_EQ(Column(t, 1), (Strings{"1", "Z", "9", "10", "\x83\x41"}));

    // A range must start at 1 or later, hold at least two rows and end within the table. An
    // unknown field makes Sort throw rather than return false, and a table with fewer than two
    // rows reports false.
    EXPECT_FALSE(t.SortRange("key", true, 0, 2));
    EXPECT_FALSE(t.SortRange("key", true, 3, 3));
    EXPECT_FALSE(t.SortRange("key", true, 4, 6));
    EXPECT_THROW(t.Sort("absent", true), std::out_of_range);
    EXPECT_FALSE(Keyed({}).Sort("key", true));
    EXPECT_FALSE(Keyed({{"x", "y"}}).Sort("key", true));
}

// The comparison operators work on text, so "10" < "9" holds. An unknown operator such as == gives
// false, a missing field compares as an empty string, field names ignore case, and LIKE is
// recognised in any letter case.
TEST(TMlb2Compare, Operators) {
    TMlb2 t = Keyed({{"10", "abc"}});
    struct Case {
        std::string field, op, value;
        bool result;
    } cases[] = {
        {"key", "=", "10", true},    {"key", "=", "9", false},     {"key", "<", "9", true},
        {"key", ">", "9", false},    {"key", "<=", "10", true},    {"key", ">=", "10", true},
        {"key", "<>", "9", false},   {"key", "==", "10", false},   {"tag", "like", "A?C", true},
        {"tag", "LIKE", "a*", true}, {"tag", "Like", "b*", false}, {"absent", "=", "", true},
        {"KEY", "=", "10", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(t.CompareField(c.field, c.op, c.value), c.result)
            << c.field << " " << c.op << " " << c.value;
}

// ? matches one character, # one digit, [..] a set or range, [!..] any character outside it, and *
// a run that may be empty. Letters match ignoring case, and a lone [ is matched as itself.
TEST(TConcordances, Patterns) {
    tarvix::TConcordances m;
    struct Case {
        std::string value, pattern;
        bool match;
    } cases[] = {
        {"abc", "abc", true},
        {"ABC", "abc", true},
        {"abc", "ab", false},
        {"abc", "a?c", true},
        {"ac", "a?c", false},
        {"a1c", "a#c", true},
        {"abc", "a#c", false},
        {"b", "[a-c]", true},
        {"d", "[a-c]", false},
        {"d", "[!a-c]", true},
        {"b", "[!a-c]", false},
        {"x", "[xyz]", true},
        {"abcdef", "a*f", true},
        {"abcdef", "a*", true},
        {"abc", "a*d", false},
        {"ab", "*??", true},
        {"a", "*??", false},
        {"a b", "a b", true},
        // No backtracking: the run stops at the first "b".
        {"abcbd", "*b", false},
        {"abcbd", "*b*", true},
        {"x12y", "*#y", true},
        {"xy", "*#y", false},
        {"", "*", true},
        {"", "", true},
        {"[", "[", true},
        // A double-byte character is one character, and its 'A' second byte is not a letter.
        {"\x83\x41", "?", true},
        {"\x83\x61", "\x83\x41", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(m.Match(c.value, c.pattern), c.match) << c.value << " LIKE " << c.pattern;
}

// Only the space character is trimmed, from both ends; a tab at either end stays.
TEST(TrimSpaces, SpacesOnly) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""}, {"   ", ""}, {"  a b  ", "a b"}, {"\ta ", "\ta"}, {"a\t", "a\t"},
    };
    for (const auto& c : cases) EXPECT_EQ(tarvix::TrimSpaces(c.in), c.out);
}

}  // namespace
