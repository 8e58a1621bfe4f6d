#include "foundation/settings_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "foundation/settings_tables.h"
#include "foundation/sjis.h"

namespace {

using tarvix::SettingsTable;
using tarvix::TMlb2;

constexpr SettingsTable kTables[] = {SettingsTable::User, SettingsTable::Message,
                                     SettingsTable::Environment};

// Reads row `index` of `from` through the table's view and writes it to the same row of `to`.
void ReadAndWrite(const TMlb2& from, TMlb2& to, SettingsTable table, int index) {
    switch (table) {
        case SettingsTable::User:
            tarvix::WriteUserEntry(to, index, tarvix::ReadUserEntry(from, index));
            break;
        case SettingsTable::Message:
            tarvix::WriteMessageSet(to, index, tarvix::ReadMessageSet(from, index));
            break;
        case SettingsTable::Environment:
            tarvix::WriteEnvironment(to, index, tarvix::ReadEnvironment(from, index));
            break;
    }
}

// A table with the fixed columns and one row whose every cell is different and odd: flags that
// are neither "0" nor "1", blanks, Japanese text with line ends.
TMlb2 OddRowTable(SettingsTable table) {
    TMlb2 t;
    tarvix::SetFixedColumns(t, table);
    t.AppendRow();
    TMlb2::Row& row = *t.RowObject(0);
    const auto columns = tarvix::Columns(table);
    const std::string odd[] = {" 0", "2", "", "1 ", sjis::FromUtf8("表示\r\n二行目"), "0"};
    for (std::size_t i = 0; i < columns.size(); ++i)
        row[i] = std::string(columns[i].name) + "=" + odd[i % std::size(odd)];
    return t;
}

TEST(SettingsRows, AReadAndAWriteGiveTheSameFileBytes) {
    for (SettingsTable table : kTables) {
        SCOPED_TRACE(tarvix::SettingsFileName(table));
        for (TMlb2 t : {tarvix::DefaultSettingsTable(table), OddRowTable(table)}) {
            if (table == SettingsTable::User) {  // the default user table has no rows
                t.AppendRow();
                *t.RowObject(t.RowCount() - 1) = tarvix::DefaultRow(table);
            }
            const std::string before = t.SaveToString();
            for (int i = 0; i < t.RowCount(); ++i) {
                // Onto a blank row: every column must come from the view.
                TMlb2 blank = t;
                std::fill(blank.RowObject(i)->begin(), blank.RowObject(i)->end(), std::string());
                ReadAndWrite(t, blank, table, i);
                EXPECT_EQ(*blank.RowObject(i), *t.RowObject(i)) << "row " << i;
                ReadAndWrite(t, t, table, i);
            }
            EXPECT_EQ(t.SaveToString(), before);
        }
    }
}

TEST(SettingsRows, CellsAreFoundByNameNotByPosition) {
    // A message table whose file lists the columns in another order and lacks one.
    TMlb2 t;
    for (const char* name : {"popup_msg", "msg_no", "POPUP", "over_cmd_flg", "keikoku_syosai"})
        t.AddField(name);
    t.AppendRow();
    *t.RowObject(0) = {"over text", "4", "1", "0", "0"};
    tarvix::MessageSet set = tarvix::ReadMessageSet(t, 0);
    EXPECT_EQ(set.msg_no, "4");
    EXPECT_EQ(set.over.popup_msg, "over text");
    EXPECT_TRUE(set.over.popup.IsOn());
    EXPECT_TRUE(set.over.cmd_flg.IsOff());
    EXPECT_TRUE(set.warning.syosai.IsOff());
    EXPECT_EQ(set.release_mail.text, "");  // no such column
    EXPECT_FALSE(set.release_mail.IsOn() || set.release_mail.IsOff());

    set.over.popup.Set(false);
    set.release_mail.Set(true);  // not written: the table has no such column
    tarvix::WriteMessageSet(t, 0, set);
    EXPECT_EQ(*t.RowObject(0), (TMlb2::Row{"over text", "4", "0", "0", "0"}));

    // Rows out of range read as empty and are not written.
    EXPECT_EQ(tarvix::ReadMessageSet(t, 1).msg_no, "");
    tarvix::WriteMessageSet(t, -1, set);
    EXPECT_EQ(t.RowCount(), 1);
}

TEST(SettingsRows, FlagsKeepTextsThatAreNeitherOnNorOff) {
    struct Case {
        const char* text;
        bool on, off;
    } cases[] = {{"1", true, false},
                 {"0", false, true},
                 {"", false, false},
                 {" 1", false, false},
                 {"2", false, false}};
    for (const Case& c : cases) {
        tarvix::Flag f{c.text};
        EXPECT_EQ(f.IsOn(), c.on) << '"' << c.text << '"';
        EXPECT_EQ(f.IsOff(), c.off) << '"' << c.text << '"';
    }
    tarvix::Flag f{"2"};
    f.Set(true);
    EXPECT_EQ(f.text, "1");
    f.Set(false);
    EXPECT_EQ(f.text, "0");
}

// A pass reads a row, someone else writes one of its cells, the pass writes back what it changed:
// only the cells the pass changed may move.
TEST(SettingsRows, WritingChangesLeavesCellsThePassDidNotChange) {
    TMlb2 t = OddRowTable(SettingsTable::User);
    const tarvix::RowBinding<tarvix::UserEntry> users(t);
    TMlb2::Row& row = *t.RowObject(0);
    const tarvix::UserEntry taken = users.Read(row);
    tarvix::UserEntry update = taken;
    update.over_flg.Set(true);
    update.dir_now = taken.dir_now;  // written with the value it had: not a change

    t.First();
    t.SetFieldByName("dir_now", "elsewhere");
    users.WriteChanges(row, taken, update);

    EXPECT_EQ(tarvix::ReadUserEntry(t, 0).over_flg.text, "1");
    EXPECT_EQ(*users.ColumnOf(&tarvix::UserEntry::dir_now).In(row), "elsewhere");
    EXPECT_EQ(*users.ColumnOf(&tarvix::UserEntry::user_name).In(row), taken.user_name);
}

// Sets are ordered and found by their numbers: " 3" is set 3, set 10 follows set 9, of two rows
// with one number the first stays first, and a msg_no that is no number goes last.
TEST(MessageSets, OrderedAndFoundByTheirNumbers) {
    TMlb2 t;
    tarvix::SetFixedColumns(t, SettingsTable::Message);
    const char* numbers[] = {"10", "x", " 3", "9", "3", "+2", "0"};
    for (const char* n : numbers) {
        t.AppendRow();
        t.SetFieldByName("msg_no", n);
        t.SetFieldByName("keikoku_subject", std::string("row ") + n);
    }
    tarvix::SortMessageSets(t);
    std::vector<std::string> order;
    for (int r = 1; r <= t.RowCount(); ++r) order.push_back(t.GetCell(1, r));
    EXPECT_EQ(order, (std::vector<std::string>{"0", "+2", " 3", "3", "9", "10", "x"}));
    struct Case {
        std::int64_t set;
        int row;
    } cases[] = {{0, 0}, {2, 1}, {3, 2}, {10, 5}, {1, -1}, {11, -1}};
    const auto sets = tarvix::ReadMessageSets(t);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.set);
        EXPECT_EQ(tarvix::MessageSetRow(t, c.set), c.row);
        const tarvix::MessageSet* found = tarvix::FindMessageSet(sets, c.set);
        EXPECT_EQ(found ? static_cast<int>(found - sets.data()) : -1, c.row);
    }
}

// The environment's number cells, each read by one rule in every program.
TEST(EnvironmentCells, ScheduleNumbersAndCodes) {
    using E = tarvix::Environment;
    struct Case {
        const char* cell;
        std::optional<int> schedule, cpu, ssl;
    } cases[] = {
        {"1", 1, 1, 1},         {" 1", 1, {}, {}},  {"01", 1, {}, {}}, {"2", 2, 2, {}},
        {"02", 2, {}, {}},      {"0", 0, 0, 0},     {"3", 3, {}, {}},  {"-1", -1, {}, {}},
        {"+2", 2, {}, {}},      {"1 ", {}, {}, {}}, {"", {}, {}, {}},  {"x", {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("'") + c.cell + "'");
        EXPECT_EQ(E::ScheduleNumber(c.cell), c.schedule);
        EXPECT_EQ(E::CpuCode(c.cell), c.cpu);
        EXPECT_EQ(E::SslKindCode(c.cell), c.ssl);
    }
}

// Whether the check takes an entry: its maximum, warning size, unit and set all read.
TEST(UserEntry, CheckedWhenEveryCellTheCheckNeedsReads) {
    struct Case {
        const char* what;
        const char *max, *warning, *tani, *set;
        bool checked;
    } cases[] = {
        {"plain", "10", "8", "1", "1", true},
        {"blanks and a plus", " 10", "+8", " 1", " 3", true},
        {"negative maximum", "-1", "8", "1", "1", false},
        {"lowest maximum", "-9223372036854775808", "8", "1", "1", false},
        {"negative warning", "10", "-8", "1", "1", false},
        {"no unit", "10", "8", "G", "1", false},
        {"no set", "10", "8", "1", "", false},
        {"empty maximum", "", "8", "1", "1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tarvix::UserEntry e;
        e.dir_max = c.max;
        e.dir_keikoku = c.warning;
        e.tani = c.tani;
        e.msg_no = c.set;
        EXPECT_EQ(e.Checked(), c.checked);
    }
}

}  // namespace
