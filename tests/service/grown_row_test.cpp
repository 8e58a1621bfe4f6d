// How long a row can become by the service's own writes, as a write counts it.
#include "service/grown_row.h"

#include <gtest/gtest.h>

#include <map>

#include "foundation/comma_text.h"

namespace service {
namespace {

using tarvix::SettingsTable;

// Each case builds one row of a table, copies it as it stands, then writes into the copy's source
// the widest values the service could put in it; the count GrownRow gives for the untouched row
// must equal the byte length of that widened row.
TEST(GrownRow, TheCellsTheServiceWritesCountAtTheirWidest) {
    const std::string size19(19, '9');
    struct Case {
        const char* what;
        SettingsTable table;
        // Only the cells a case names are set; every other fixed column of the table stays empty.
        std::map<std::string, std::string> cells;  // the rest empty
        // Widest values, such as nineteen-digit sizes, "1" flags and the latest schedule time; a
        // case with none, like the message set, expects the row's own length.
        std::map<std::string, std::string> grown;  // the cells the count stands for
    } cases[] = {
        {"an entry as the console makes it", SettingsTable::User,
         {{"user_name", "taro"}, {"dir_max", "10"}, {"dir_keikoku", "8"}, {"dir_now", "0"},
          {"keikoku_flg", "0"}, {"over_flg", "0"}},
         {{"dir_max", size19}, {"dir_keikoku", size19}, {"dir_now", size19}}},
        {"empty flags and sizes", SettingsTable::User,
         {{"user_name", "taro"}},
         {{"dir_max", size19}, {"dir_keikoku", size19}, {"dir_now", size19},
          {"keikoku_flg", "1"}, {"over_flg", "1"}}},
        {"cells wider than the service writes keep their width", SettingsTable::User,
         {{"dir_max", std::string(30, '0') + "1"}, {"dir_now", " 5"}, {"over_flg", "on and off"}},
         {{"dir_keikoku", size19}, {"dir_now", size19}, {"keikoku_flg", "1"}}},
        {"schedules", SettingsTable::Environment,
         {{"smtp_svr", "mail"}, {"check_interval_time", "2030/1/2"}},
         {{"mail_interval_time", "9999/12/31 23:59:00"},
          {"report_interval_time", "9999/12/31 23:59:00"},
          {"check_interval_time", "9999/12/31 23:59:00"}}},
        {"message sets do not grow", SettingsTable::Message,
         {{"msg_no", "1"}, {"keikoku_subject", "a b"}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tarvix::TMlb2 t;
        tarvix::SetFixedColumns(t, c.table);
        t.AppendRow();
        for (const auto& [name, value] : c.cells) t.SetFieldByName(name, value);
        // Taken before the widening writes, so GrownRow works only from the row as the service
        // would read it.
        const tarvix::TMlb2 before = t;
        for (const auto& [name, value] : c.grown) t.SetFieldByName(name, value);
        // The expected count is the length of the widened row joined as comma text, the form a
        // write puts on disk.
        EXPECT_EQ(GrownRow(c.table, before).Bytes(*before.RowObject(0)),
                  tarvix::JoinCommaText(*t.RowObject(0)).size());
    }
}

}  // namespace
}  // namespace service
