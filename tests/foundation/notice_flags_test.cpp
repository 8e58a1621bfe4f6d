/*
 * Checks SetWrittenServiceCells, which compares each row a client wrote into the user settings
 * table with the rows already held. It decides whether keikoku_flg, over_flg and dir_now keep
 * their held values. A written row that matches a held one on user, folder, maximum, warning, unit
 * and owner mark takes the held flags and size. Any other row gets both flags cleared and keeps
 * the size it was written with. Table lays out the fixed user columns and fills each row by field
 * name.
 */
#include "foundation/notice_flags.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/settings_tables.h"

namespace {

using tarvix::TMlb2;

// Rows of user, folder, maximum, warning, unit, owner mark, the two flags and the measured size.
struct Row {
    // flags holds keikoku_flg and then over_flg as single characters. now defaults to "7", so a
    // cleared row can be told from one given the held "120".
    std::string user, dir, max, warning, tani, owner, flags, now = "7";
};

TMlb2 Table(const std::vector<Row>& rows) {
    TMlb2 t;
    tarvix::SetFixedColumns(t, tarvix::SettingsTable::User);
    for (const Row& r : rows) {
        t.AppendRow();
        for (const auto& [k, v] :
             {std::pair{"user_name", r.user}, {"dir_name", r.dir}, {"dir_max", r.max},
              {"dir_keikoku", r.warning}, {"tani", r.tani}, {"owner_flg", r.owner},
              {"keikoku_flg", r.flags.substr(0, 1)}, {"over_flg", r.flags.substr(1, 1)},
              {"dir_now", r.now}})
            t.SetFieldByName(k, v);
    }
    return t;
}

// The service's cells: the two flags and the measured size (held "120").
TEST(WrittenServiceCells, AnUnchangedEntryKeepsTheHeldCellsWhateverTheClientSent) {
    // b is held twice with different flags to test one-to-one matching, c tests numeric matching,
    // and x tests byte-exact matching with an embedded NUL.
    const TMlb2 held = Table({{"a", "/a", "100", "80", "1", "0", "11", "120"},
                              {"b", "/b", "100", "80", "1", "0", "10", "120"},
                              {"b", "/b", "100", "80", "1", "0", "11", "120"},
                              {"c", "/c", "0100", "80", "1", "0", "11", "120"},
                              {"x", std::string("y\0z", 3), "100", "80", "1", "0", "11", "120"}});
    struct Case {
        const char* what;
        Row written;
        const char* flags;  // and the size "120" when "11", the one written ("7") when "00"
    } cases[] = {
        {"unchanged, stale flags", {"a", "/a", "100", "80", "1", "0", "00"}, "11"},
        {"unchanged, flags set by the client", {"a", "/a", "100", "80", "1", "0", "x1"}, "11"},
        {"unchanged, a size the client measured", {"a", "/a", "100", "80", "1", "0", "11", "130"},
         "11"},
        {"unchanged, no size", {"a", "/a", "100", "80", "1", "0", "11", ""}, "11"},
        {"the same numbers written otherwise", {"c", "/c", "100", "+80", "1", "0", "00"}, "11"},
        {"maximum changed", {"a", "/a", "200", "80", "1", "0", "11"}, "00"},
        {"warning changed", {"a", "/a", "100", "90", "1", "0", "11"}, "00"},
        {"unit changed", {"a", "/a", "100", "80", "2", "0", "11"}, "00"},
        {"owner mark changed", {"a", "/a", "100", "80", "1", "1", "11"}, "00"},
        {"folder changed", {"a", "/a2", "100", "80", "1", "0", "11"}, "00"},
        {"user changed", {"A", "/a", "100", "80", "1", "0", "11"}, "00"},
        {"new entry", {"d", "/d", "100", "80", "1", "0", "11"}, "00"},
        {"the same bytes cut otherwise", {std::string("x\0y", 3), "z", "100", "80", "1", "0", "11"},
         "00"},
        {"a limit that is no number", {"a", "/a", "x", "80", "1", "0", "11"}, "00"},
    };
    // Numbers compare by value, so "0100" and "+80" match 100 and 80, while a limit that is no
    // number never matches. Text cells match byte for byte, including NULs, and column by column,
    // so the same bytes split differently between user and folder do not match. A user name
    // differing only in case does not match either.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TMlb2 written = Table({c.written});
        tarvix::SetWrittenServiceCells(written, held);
        EXPECT_EQ(written.GetFieldByName("keikoku_flg") + written.GetFieldByName("over_flg"),
                  c.flags);
        EXPECT_EQ(written.GetFieldByName("dir_now"),
                  std::string(c.flags) == "11" ? "120" : c.written.now);
    }

    // Each held entry is matched once: of three copies of an entry held twice, one starts anew.
    TMlb2 twice = Table({{"b", "/b", "100", "80", "1", "0", "00"},
                         {"b", "/b", "100", "80", "1", "0", "00"},
                         {"b", "/b", "100", "80", "1", "0", "11"}});
    // Three written copies meet two held b rows: two take the held flags 10 and 11, and the third
    // is cleared. Which copy gets which is not fixed, hence the sort before comparing.
    tarvix::SetWrittenServiceCells(twice, held);
    std::vector<std::string> flags;
    for (bool ok = twice.First(); ok; ok = twice.Next())
        flags.push_back(twice.GetFieldByName("keikoku_flg") + twice.GetFieldByName("over_flg"));
    std::sort(flags.begin(), flags.end());
    EXPECT_EQ(flags, (std::vector<std::string>{"00", "10", "11"}));
}

}  // namespace
