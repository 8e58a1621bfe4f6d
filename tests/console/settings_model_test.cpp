// The settings pages without widgets: the environment row, the message sets, the user rows and
// their notice flags, the save's checks, write order and remote sequence, the schedule dialog
// and the environment page's handlers.
#include <QtTest>
#include <algorithm>
#include <map>
#include <tuple>

#include "console/cp932_text.h"
#include "console/env_page_logic.h"
#include "console/env_values.h"
#include "console/mail_date_set_model.h"
#include "console/message_sets.h"
#include "console/settings_save.h"
#include "console/user_grid_model.h"
#include "foundation/settings_tables.h"
#include "odd_user_cells.h"
#include "test_dir.h"

using namespace console;
using tarvix::SettingsTable;
using tarvix::TMlb2;

namespace {

// Builds a table with the fixed columns of the given kind and no rows, so the tests can append
// rows by hand; the first appended row is then RowObject(0) and grid row 1.
TMlb2 Table(SettingsTable kind) {
    TMlb2 t;
    tarvix::SetFixedColumns(t, kind);
    return t;
}

// An environment table of one row with the given cells over the defaults.
TMlb2 EnvTable(const std::map<std::string, std::string>& cells) {
    // Starting from the default environment table keeps every column the service expects, so a
    // test only names the cells it cares about.
    TMlb2 t = tarvix::DefaultSettingsTable(SettingsTable::Environment);
    // SetFieldByName writes into the current row, so the cursor must sit on the single row before
    // the cells are laid over it.
    t.First();
    for (const auto& [name, value] : cells) t.SetFieldByName(name, value);
    return t;
}

// Compares tables by their rows of cell text, so a QCOMPARE failure points at the row and cell
// that differ.
std::vector<std::vector<std::string>> Cells(const TMlb2& t) { return t.Rows(); }

// The fallback time: the expected write-back for a schedule time cell that is empty or does not
// parse (see the "time" and "empty time" rows of badCells).
const std::string kNow = "2030/01/02 03:04:00";

// A full environment row, every column set to a value that differs from the defaults.
std::map<std::string, std::string> FullEnv() {
    // Twenty-eight cells, one per environment column, the same count emptyEnvironmentTable expects
    // from a write into an empty table. pop_server equals smtp_svr and pop_flg is "0", so the POP
    // server shown while POP is off (the SMTP server) writes back the same text and the round trip
    // holds.
    return {{"smtp_svr", "mail.example.jp"},
            {"smtp_port", "587"},
            {"ssl_flg", "1"},
            {"ssl_kind", "1"},
            {"ssl_user", Cp("送信者")},
            {"ssl_passwd", "p@ss w,rd\""},
            {"pop_flg", "0"},
            {"pop_server", "mail.example.jp"},
            {"pop_port", "995"},
            {"pop_user", "popper"},
            {"pop_passwd", "secret"},
            {"admin_mail_addr", "a@example.jp, b@example.jp"},
            {"admin_mail_flg", "1"},
            {"from_mail_addr", "quota@example.jp"},
            {"mail", "1"},
            {"mail_every", "1"},
            {"mail_interval", "12"},
            {"mail_interval_time", "2031/05/06 07:08:00"},
            {"report", "2"},
            {"report_every", "3"},
            {"report_interval", "2"},
            {"report_interval_time", "2031/12/31 23:59:00"},
            {"check", "1"},
            {"check_every", "0"},
            {"check_interval", "30"},
            {"check_interval_time", "2030/02/03 04:05:00"},
            {"cpu", "2"},
            {"check_recursive", "0"}};
}

}  // namespace

// Each private slot is one QtTest test function; a slot ending in _data supplies named rows, and
// its partner slot reads them with QFETCH or QTEST.
class SettingsModelTest : public QObject {
    Q_OBJECT
  private slots:
    // The four unit codes "0" to "3" map to their words both ways, in that order; a code past 3,
    // an empty code or an unknown word all map to the empty string.
    void everyWords() {
        const char* words[] = {"分毎", "時間毎", "日毎", "週毎"};
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(EveryCodeToText(std::to_string(i)), Cp(words[i]));
            QCOMPARE(EveryTextToCode(Cp(words[i])), std::to_string(i));
        }
        QCOMPARE(EveryCodeToText("4"), std::string());
        QCOMPARE(EveryCodeToText(""), std::string());
        QCOMPARE(EveryTextToCode(Cp("月毎")), std::string());
    }

    // The read must report no problem, and writing the values over a copy of the same table must
    // reproduce every cell, so nothing is lost or normalised for a row already in canonical form.
    void environmentRoundTrip() {
        TMlb2 env = EnvTable(FullEnv());
        std::vector<std::string> problems;
        const EnvValues v = EnvFromTable(env, kNow, problems);
        QVERIFY(problems.empty());
        // The copy starts equal to env, so only the cells EnvToTable writes can change it.
        TMlb2 saved = env;
        EnvToTable(v, saved);
        QCOMPARE(Cells(saved), Cells(env));
    }

    // How a stored value is shown and written back.
    void environmentRules_data() {
        // Each row gives a column, the text stored in it, and the text the read-then-write cycle
        // is expected to leave there.
        QTest::addColumn<QString>("column");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("written");
        QTest::newRow("check 2 kept") << "check"
                                      << "2"
                                      << "2";
        QTest::newRow("check 7 default") << "check"
                                         << "7"
                                         << "0";
        QTest::newRow("mail 5 is on") << "mail"
                                      << "5"
                                      << "1";
        QTest::newRow("mail empty is off") << "mail"
                                           << ""
                                           << "0";
        QTest::newRow("report 9 with breakdown") << "report"
                                                 << "9"
                                                 << "2";
        QTest::newRow("report empty is off") << "report"
                                             << ""
                                             << "0";
        QTest::newRow("empty server stays empty") << "smtp_svr"
                                                  << ""
                                                  << "";
        QTest::newRow("stored hint word reads empty") << "smtp_svr"
                                                      << "smtp_server_name"
                                                      << "";
        // The modes are read as the service reads their numbers: blanks before the digits and
        // leading zeros are the same number; blanks after them make another text.
        QTest::newRow("mail 0") << "mail" << "0" << "0";
        QTest::newRow("mail 1") << "mail" << "1" << "1";
        QTest::newRow("mail blank 0 is off") << "mail" << " 0" << "0";
        QTest::newRow("mail 00 is off") << "mail" << "00" << "0";
        QTest::newRow("report 1") << "report" << "1" << "1";
        QTest::newRow("report 2") << "report" << "2" << "2";
        QTest::newRow("report blank 1") << "report" << " 1" << "1";
        QTest::newRow("report 01") << "report" << "01" << "1";
        // A blank after the digit makes "0 " a text other than a number, and any other text is
        // shown as the breakdown choice, so it writes back "2", the same as "9" above.
        QTest::newRow("report 0 blank with breakdown") << "report" << "0 " << "2";
        QTest::newRow("check 0") << "check" << "0" << "0";
        QTest::newRow("check 1") << "check" << "1" << "1";
        QTest::newRow("check empty") << "check" << "" << "0";
        QTest::newRow("check blank 1") << "check" << " 1" << "1";
        // Leading zeros name the same mode: "02" is 2 and is written back without the zero.
        QTest::newRow("check 02") << "check" << "02" << "2";
        // A schedule's unit and count: numbers as the service's scheduler reads them (blanks
        // before the digits, a sign), in the unit's range; the count kept as written.
        QTest::newRow("unit 01") << "mail_every" << "01" << "1";
        QTest::newRow("unit plus") << "mail_every" << "+1" << "1";
        QTest::newRow("unit blank") << "mail_every" << " 1" << "1";
        // The unit is written back as its plain number ("01" becomes "1"), while an accepted count
        // keeps its exact text, zeros, sign and leading blank included.
        QTest::newRow("count 05") << "check_interval" << "05" << "05";
        QTest::newRow("count plus") << "check_interval" << "+5" << "+5";
        QTest::newRow("count blank") << "mail_interval" << " 3" << " 3";
        // FullEnv sets check_every to "0", the minute unit, whose largest count is 59
        // (scheduleUnits shows the same limit in the dialog), so 59 is still accepted.
        QTest::newRow("count at the unit's maximum") << "check_interval" << "59" << "59";
    }
    // Only the one column under test is changed and then compared; problems are collected but not
    // checked here, because badCells covers the cells that raise them.
    void environmentRules() {
        QFETCH(QString, column);
        QFETCH(QString, stored);
        QFETCH(QString, written);
        auto cells = FullEnv();
        cells[column.toStdString()] = stored.toStdString();
        TMlb2 env = EnvTable(cells);
        std::vector<std::string> problems;
        TMlb2 saved = env;
        EnvToTable(EnvFromTable(env, kNow, problems), saved);
        saved.First();
        QCOMPARE(QString::fromStdString(saved.GetFieldByName(column.toStdString())), written);
    }

    // The two-valued cells of the three tables, each by the service's rule for its column:
    // only "1" is on, or (the environment's TLS, POP and folders-only flags, a message set's "no
    // mail" flags) any text but "0", or (admin_mail_flg) the number 1. What a cell shows is
    // written back as "1" or "0".
    void flagCellsOnlyOneIsOn() {
        // Each text carries its answer under the three rules: exactly "1", any text but "0", and
        // the number 1 read with leading blanks and zeros.
        struct Text {
            const char* text;
            bool one, notZero, numberOne;
        };
        // For example " 1" is on under notZero and numberOne but off under one, and the empty text
        // is on only under notZero.
        const Text texts[] = {{"1", true, true, true},     {"0", false, false, false},
                              {"", false, true, false},    {" 1", false, true, true},
                              {"1 ", false, true, false},  {"01", false, true, true},
                              {"2", false, true, false},   {"-1", false, true, false},
                              {"on", false, true, false}};
        using Rule = bool Text::*;
        // Each environment flag column, the EnvValues member it fills, and the rule it is read by;
        // only admin_mail_flg uses the number rule.
        const std::tuple<const char*, bool EnvValues::*, Rule> envFlags[] = {
            {"ssl_flg", &EnvValues::ssl, &Text::notZero},
            {"pop_flg", &EnvValues::pop, &Text::notZero},
            {"admin_mail_flg", &EnvValues::adminMailFlg, &Text::numberOne},
            {"check_recursive", &EnvValues::recursive, &Text::notZero}};
        // The three command flags take the not-"0" rule; the popup and release flags take the
        // exactly-"1" rule.
        const std::tuple<const char*, bool MsgSetValues::*, Rule> msgFlags[] = {
            {"keikoku_cmd_flg", &MsgSetValues::keikokuCmdFlg, &Text::notZero},
            {"over_cmd_flg", &MsgSetValues::overCmdFlg, &Text::notZero},
            {"release_cmd_flg", &MsgSetValues::releaseCmdFlg, &Text::notZero},
            {"keikoku_popup", &MsgSetValues::keikokuPopup, &Text::one},
            {"popup", &MsgSetValues::popup, &Text::one},
            {"popup_interval", &MsgSetValues::popupInterval, &Text::one},
            {"release_popup", &MsgSetValues::releasePopup, &Text::one},
            {"release", &MsgSetValues::release, &Text::one}};
        for (const Text& t : texts) {
            const char* text = t.text;
            for (const auto& [column, member, rule] : envFlags) {
                const bool on = t.*rule;
                const std::string written = on ? "1" : "0";
                auto cells = FullEnv();
                // Both the TLS and the POP flag start off because one stored on overrides the
                // other (see popServerFollowsSmtpWhenPopIsOff), so only the cell under test
                // decides the member that is checked.
                cells["ssl_flg"] = cells["pop_flg"] = "0";
                cells[column] = text;
                TMlb2 env = EnvTable(cells);
                std::vector<std::string> problems;
                const EnvValues v = EnvFromTable(env, kNow, problems);
                QVERIFY2(v.*member == on, column);
                // Writing over the same table must turn the shown flag into plain "1" or "0",
                // whatever text was stored.
                EnvToTable(v, env);
                env.First();
                QCOMPARE(env.GetFieldByName(column), written);
            }
            for (const auto& [column, member, rule] : msgFlags) {
                const bool on = t.*rule;
                const std::string written = on ? "1" : "0";
                TMlb2 msg = tarvix::DefaultSettingsTable(SettingsTable::Message);
                // Message rows are numbered from 1; row 4 of the default table holds set 3, and
                // the same row number is passed to the read and the write.
                msg.GoToRow(4);
                msg.SetFieldByName(column, text);
                std::vector<std::string> problems;
                const MsgSetValues v = MsgFromRow(msg, 4, problems);
                QVERIFY2(v.*member == on, column);
                MsgToRow(v, msg, 4);
                QCOMPARE(msg.GetCell(msg.FieldNumber(column), 4), written);
            }
            // The user table has no alternative rule: both flags are on only for the exact text
            // "1".
            const bool on = t.one;  // security_flg and owner_flg
            const std::string written = on ? "1" : "0";
            TMlb2 users = Table(SettingsTable::User);
            users.AppendRow();
            *users.RowObject(0) = {"u", "", "/p", "2", "1", "0", "1", "", text, "0", "0", text, "0"};
            // The path callback answers false for every path here; rowMarking is where its answer
            // is varied.
            UserGridModel grid(3, [](const std::string&) { return false; });
            std::vector<std::string> problems;
            grid.Fill(users, problems);
            // Grid rows are numbered from 1; the security column shows "Yes" or nothing.
            QCOMPARE(grid.row(1).security, std::string(on ? "Yes" : ""));
            QCOMPARE(grid.row(1).owner_mark, on);
            grid.BuildTable(users);
            QCOMPARE(users.GetCell(users.FieldNumber("security_flg"), 1), written);
            QCOMPARE(users.GetCell(users.FieldNumber("owner_flg"), 1), written);
        }
    }

    // The breakdown radios: "0" with, "1" without; any other text is named and shows without.
    void detailCells() {
        // Each text is paired with the radio it should select; -1 marks a text that is not
        // accepted, which must show the "1" radio, add one problem and write back "1".
        const std::pair<const char*, int> texts[] = {{"0", 0}, {"1", 1}, {"", -1}, {" 0", -1},
                                                     {"00", -1}, {"2", -1}, {"-1", -1}};
        for (const auto& [text, item] : texts) {
            for (const char* column : {"keikoku_syosai", "over_syosai"}) {
                TMlb2 msg = tarvix::DefaultSettingsTable(SettingsTable::Message);
                msg.GoToRow(4);
                msg.SetFieldByName(column, text);
                std::vector<std::string> problems;
                const MsgSetValues v = MsgFromRow(msg, 4, problems);
                // Picks the member that matches the column under test, so one loop covers both
                // breakdown columns.
                QCOMPARE(std::string(column) == "keikoku_syosai" ? v.keikokuSyosai : v.overSyosai,
                         item < 0 ? 1 : item);
                QCOMPARE(problems.size(), std::size_t(item < 0 ? 1 : 0));
                MsgToRow(v, msg, 4);
                // Only a row showing 0 writes "0"; every other case, refused texts included,
                // writes "1".
                QCOMPARE(msg.GetCell(msg.FieldNumber(column), 4), std::string(item == 0 ? "0" : "1"));
            }
        }
    }

    void normalizeTime_data() {
        // The stored text a date-time normalises to, or nothing when NormalizeTime returns no
        // value.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("stored");  // empty: no date-time
        QTest::newRow("full") << "2030/01/02 03:04:05" << "2030/01/02 03:04:05";
        // Missing zeros are added and missing seconds become 00: "2030/1/2 3:4" becomes
        // "2030/01/02 03:04:00".
        QTest::newRow("one digit parts") << "2030/1/2 3:4" << "2030/01/02 03:04:00";
        QTest::newRow("date only") << "2030/01/02" << "2030/01/02 00:00:00";
        QTest::newRow("blanks around") << " 2030/01/02\t03:04:05 " << "2030/01/02 03:04:05";
        // A real calendar check: February 30 is refused even though every part is in its field's
        // range.
        QTest::newRow("no such day") << "2030/02/30" << "";
        QTest::newRow("hour 24") << "2030/01/02 24:00" << "";
        QTest::newRow("second 60") << "2030/01/02 03:04:60" << "";
        QTest::newRow("three digit month") << "2030/001/02" << "";
        // The year must have four digits, so "30/01/02" is refused rather than read as 2030.
        QTest::newRow("two digit year") << "30/01/02" << "";
        QTest::newRow("sign") << "2030/+1/02" << "";
        QTest::newRow("empty") << "" << "";
    }
    void normalizeTime() {
        QFETCH(QString, text);
        QFETCH(QString, stored);
        const auto normal = NormalizeTime(text.toStdString());
        QCOMPARE(QString::fromStdString(normal.value_or("")), stored);
    }

    // FullEnv stored a full check schedule, so the empty cells after the write show that check
    // mode 2 (Real) clears them rather than passing them through.
    void checkTwoHasNoSchedule() {
        auto cells = FullEnv();
        cells["check"] = "2";
        std::vector<std::string> problems;
        TMlb2 env = EnvTable(cells);
        const EnvValues v = EnvFromTable(env, kNow, problems);
        QCOMPARE(v.check, CheckMode::Real);
        QVERIFY(!v.checkSchedule.visible());
        EnvToTable(v, env);
        env.First();
        for (const char* c : {"check_every", "check_interval", "check_interval_time"})
            QCOMPARE(env.GetFieldByName(c), std::string());
    }

    // The problems vector is reused across reads without being cleared; its contents are not
    // checked here.
    void popServerFollowsSmtpWhenPopIsOff() {
        auto cells = FullEnv();
        cells["pop_server"] = "pop.example.jp";
        std::vector<std::string> problems;
        EnvValues v = EnvFromTable(EnvTable(cells), kNow, problems);
        // With POP off, the stored pop_server is ignored and the shown POP server follows
        // smtp_svr.
        QCOMPARE(v.popServer, std::string("mail.example.jp"));
        cells["pop_flg"] = "1";
        v = EnvFromTable(EnvTable(cells), kNow, problems);
        QCOMPARE(v.popServer, std::string("pop.example.jp"));
        QVERIFY(v.pop);
        // FullEnv stores ssl_flg as "1", so turning POP on here stores both flags on.
        QVERIFY(!v.ssl);  // both stored on: POP wins
    }

    // A cell that does not parse shows the default, is named, and the save writes the default.
    void badCells_data() {
        QTest::addColumn<QString>("column");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("written");
        // The written "25" is the default port (emptyEnvironmentTable shows smtpPort "25"), not
        // the digits before the dot; pop_port's default is 110.
        QTest::newRow("port with a dot") << "smtp_port"
                                         << "25."
                                         << "25";
        QTest::newRow("port out of range") << "pop_port"
                                           << "70000"
                                           << "110";
        QTest::newRow("ssl kind") << "ssl_kind"
                                  << "x"
                                  << "0";
        // Codes the service chooses by one digit alone: any other text is its default.
        QTest::newRow("cpu 02") << "cpu" << "02" << "1";
        QTest::newRow("ssl kind 01") << "ssl_kind" << "01" << "0";
        QTest::newRow("cpu out of range") << "cpu"
                                          << "5"
                                          << "1";
        QTest::newRow("time") << "check_interval_time"
                              << "2030/13/01 00:00:00" << QString::fromStdString(kNow);
        QTest::newRow("empty time") << "mail_interval_time"
                                    << "" << QString::fromStdString(kNow);
        // Counts start at 1, so "0" is refused and the default "1" is written.
        QTest::newRow("count zero") << "check_interval"
                                    << "0"
                                    << "1";
        // mail_every is "1" in FullEnv, the hour unit, whose largest count is 23, so 24 is
        // refused.
        QTest::newRow("count over the unit") << "mail_interval"
                                             << "24"
                                             << "1";
        QTest::newRow("unit") << "report_every"
                              << "9"
                              << "0";
        QTest::newRow("unit 4") << "report_every" << "4" << "0";
        QTest::newRow("unit -1") << "check_every" << "-1" << "0";
        // A blank after the digits is refused here, while a blank before them is kept as written
        // (the "count blank" row of environmentRules).
        QTest::newRow("count blank after") << "check_interval" << "5 " << "1";
        QTest::newRow("count negative") << "check_interval" << "-5" << "1";
        // 4294967301 is 2^32 + 5; a count cut to 32 bits would wrap to 5 and pass, so this row
        // expects it refused and written as 1.
        QTest::newRow("count past 32 bits") << "check_interval" << "4294967301" << "1";
    }
    // Every bad cell must produce exactly one problem, whose text is the column's caption from
    // EnvFieldCaption, and the write must replace the cell with the expected default.
    void badCells() {
        QFETCH(QString, column);
        QFETCH(QString, stored);
        QFETCH(QString, written);
        auto cells = FullEnv();
        cells[column.toStdString()] = stored.toStdString();
        TMlb2 env = EnvTable(cells);
        std::vector<std::string> problems;
        const EnvValues v = EnvFromTable(env, kNow, problems);
        QCOMPARE(problems.size(), std::size_t(1));
        QCOMPARE(problems[0], EnvFieldCaption(column.toStdString()));
        EnvToTable(v, env);
        env.First();
        QCOMPARE(QString::fromStdString(env.GetFieldByName(column.toStdString())), written);
    }

    // Reading a table without fields gives one problem and all defaults; writing then builds the
    // full column set with one row.
    void emptyEnvironmentTable() {
        TMlb2 env;  // a missing env.csv: no fields, no row
        std::vector<std::string> problems;
        const EnvValues v = EnvFromTable(env, kNow, problems);
        QCOMPARE(problems.size(), std::size_t(1));
        QCOMPARE(v.smtpPort, std::string("25"));
        EnvToTable(v, env);
        QCOMPARE(env.RowCount(), 1);
        QCOMPARE(env.FieldCount(), 28);
        QCOMPARE(env.FieldNames()[0], std::string("smtp_svr"));
        env.First();
        QCOMPARE(env.GetFieldByName("pop_port"), std::string("110"));
    }

    // The rows show a comparison by text: "10.0" is refused because it sorts before the lowest
    // accepted version, "3.2" passes, and an empty version is refused.
    void versionGate_data() {
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("3.14") << "Tarvomax 3.14" << false;
        QTest::newRow("3.15") << "Tarvomax 3.15" << true;
        QTest::newRow("3.51") << "Tarvomax 3.51" << true;
        QTest::newRow("10.0 sorts before") << "Tarvomax 10.0" << false;
        QTest::newRow("short") << "3.2" << true;
        QTest::newRow("empty") << "" << false;
    }
    void versionGate() {
        QFETCH(QString, version);
        QFETCH(bool, allowed);
        QCOMPARE(VersionAllowsSave(version.toStdString()), allowed);
    }

    // Sets 5, 0 and 2 are appended out of order, each subject tagged with its own number so its
    // row can be found after completion.
    void messageTableIsCompleted() {
        TMlb2 msg = Table(SettingsTable::Message);
        for (int set : {5, 0, 2}) {
            msg.AppendRow();
            *msg.RowObject(msg.RowCount() - 1) = tarvix::DefaultRow(SettingsTable::Message, set);
            msg.SetFieldByName("keikoku_subject", "set" + std::to_string(set));
        }
        // The return value is the number of rows added: the seven missing sets, giving ten rows
        // ordered by msg_no 0 to 9.
        QCOMPARE(CompleteMessageTable(msg), 7);
        QCOMPARE(msg.RowCount(), 10);
        // Field 1 holds the set number, so row r must hold r - 1.
        for (int r = 1; r <= 10; ++r) QCOMPARE(msg.GetCell(1, r), std::to_string(r - 1));
        // Set 5 keeps its own cells and moves to row 6 when the missing sets are inserted around
        // it.
        QCOMPARE(msg.GetCell(msg.FieldNumber("keikoku_subject"), 6), std::string("set5"));
        // An added set sends nothing.
        std::vector<std::string> problems;
        const MsgSetValues added = MsgFromRow(msg, 4, problems);
        QVERIFY(added.keikokuCmdFlg && added.overCmdFlg && added.releaseCmdFlg);
        // Row 4 is set 3, one of the added sets: all three command flags on, no command, and the
        // release and popup flags off.
        QVERIFY(added.keikokuCmd.empty() && !added.release && !added.popup && !added.keikokuPopup);
        // A second completion finds all ten sets and adds nothing.
        QCOMPARE(CompleteMessageTable(msg), 0);
    }

    // MessageSets edits the table passed to it, and each Switch stores the shown values into their
    // set's row before returning the values of the set asked for.
    void messageSetsKeepEveryEdit() {
        TMlb2 msg = tarvix::DefaultSettingsTable(SettingsTable::Message);
        const TMlb2 before = msg;
        std::vector<std::string> problems;
        MessageSets sets(msg, problems);
        // The first shown set is 1, not 0.
        QCOMPARE(sets.shownSet(), 1);
        MsgSetValues v = sets.Switch(2, sets.Shown());
        v.overSubject = "edited 2";
        v.popup = true;
        v = sets.Switch(5, v);
        QCOMPARE(sets.shownSet(), 5);
        // Set 5 comes back with its own subject, so the edit to set 2 did not spill into it.
        QVERIFY(v.overSubject != "edited 2");
        v.releaseCmd = "/bin/true";
        v = sets.Switch(2, v);
        QCOMPARE(v.overSubject, std::string("edited 2"));
        QVERIFY(v.popup);
        // Set 5's command is written to row 6 of msg when the view switches back to set 2, without
        // any separate save step.
        QCOMPARE(MsgFromRow(msg, 6, problems).releaseCmd, std::string("/bin/true"));
        // Set 0 and the untouched sets keep their cells.
        for (int r : {1, 2, 4, 5, 7, 8, 9, 10}) QCOMPARE(msg.Rows()[r - 1], before.Rows()[r - 1]);
    }

    // Every column but msg_no gets a value unlike the default: the flags alternate 0 and 1, and
    // every text cell holds a bar and a CRLF with a second line, so reading and writing must keep
    // them as they are.
    void messageRowRoundTrip() {
        TMlb2 msg = tarvix::DefaultSettingsTable(SettingsTable::Message);
        msg.GoToRow(4);
        int i = 0;
        for (const auto& column : tarvix::Columns(SettingsTable::Message)) {
            const std::string name(column.name);
            if (name == "msg_no") continue;
            // The flag and breakdown columns hold 0 or 1, so they are given numbers rather than
            // text, which those columns would refuse.
            const bool flag = name.find("flg") != name.npos || name.find("syosai") != name.npos ||
                              name == "popup" || name == "keikoku_popup" ||
                              name == "release_popup" || name == "popup_interval" ||
                              name == "release";
            msg.SetFieldByName(
                name, flag ? std::to_string(i++ % 2) : Cp("本文|") + name + "\r\n" + Cp("二行目"));
        }
        const TMlb2 before = msg;
        std::vector<std::string> problems;
        MsgToRow(MsgFromRow(msg, 4, problems), msg, 4);
        QVERIFY(problems.empty());
        QCOMPARE(Cells(msg), Cells(before));
    }

    // The problem is captioned with set 2, the msg_no of row 3, not with the row number.
    void badDetailValue() {
        TMlb2 msg = tarvix::DefaultSettingsTable(SettingsTable::Message);
        msg.GoToRow(3);
        msg.SetFieldByName("over_syosai", "x");
        std::vector<std::string> problems;
        MessageSets sets(msg, problems);
        QCOMPARE(problems, std::vector<std::string>{MsgFieldCaption(2, "over_syosai")});
    }

    // A command flag that is on turns its mail controls off; overCmdFlg left at its default leaves
    // overMail on.
    void enabling() {
        MsgSetValues v;
        v.keikokuCmdFlg = true;
        v.release = false;
        v.releaseCmdFlg = false;
        MsgEnabling e = EnablingOf(v);
        QVERIFY(!e.keikokuMail && e.overMail && !e.releaseControls && !e.releaseMail);
        v.release = true;
        v.releaseCmdFlg = true;
        e = EnablingOf(v);
        // The release controls follow release, while releaseMail stays off because releaseCmdFlg
        // is on.
        QVERIFY(e.releaseControls && !e.releaseMail);
        // Each popup text is editable only while its popup flag is on; none of them is set yet.
        QVERIFY(!e.keikokuPopupText && !e.popupText && !e.releasePopupText);
        v.popup = true;
        QVERIFY(EnablingOf(v).popupText);
    }

    // The marks of a row, as the fill computes them.
    void rowMarking_data() {
        QTest::addColumn<bool>("file");
        QTest::addColumn<int>("max");
        QTest::addColumn<int>("warning");
        QTest::addColumn<int>("now");
        QTest::addColumn<int>("markMax");
        QTest::addColumn<int>("markWarning");
        QTest::addColumn<int>("markNow");
        QTest::addColumn<int>("bar");
        QTest::addColumn<int>("percent");
        // N (-1) stands for no mark in the expected columns.
        const int O = kOverMark, W = kWarningMark, N = -1;
        QTest::newRow("folder under")
            << false << 10 << 8 << 5 << N << N << N << int(Bar::Normal) << 50;
        QTest::newRow("folder equal sizes")
            << false << 10 << 10 << 10 << N << N << N << int(Bar::Normal) << 100;
        // A folder is warned once now passes the warning size: 9 of 10 with warning 8 gives the
        // warning mark and bar at 90 percent.
        QTest::newRow("folder warned")
            << false << 10 << 8 << 9 << N << W << W << int(Bar::Warning) << 90;
        // Reaching max is not yet over: 10 of 10 stays warned, at 100 percent.
        QTest::newRow("folder exactly at max")
            << false << 10 << 8 << 10 << N << W << W << int(Bar::Warning) << 100;
        // Over max at 12 of 10, the bar is Over and the percent is held at 100.
        QTest::newRow("folder over")
            << false << 10 << 8 << 12 << O << W << O << int(Bar::Over) << 100;
        // With the path taken as a file, and max equal to warning, now below max (99 of 100) is
        // marked as warning.
        QTest::newRow("file shrank")
            << true << 100 << 100 << 99 << N << W << W << int(Bar::Warning) << 99;
        QTest::newRow("file grew")
            << true << 100 << 100 << 101 << O << N << O << int(Bar::Over) << 100;
        QTest::newRow("file unchanged")
            << true << 100 << 100 << 100 << N << N << N << int(Bar::Normal) << 100;
        // With max 0 the percent is 0, so no division by zero is reached.
        QTest::newRow("max zero") << false << 0 << 0 << 0 << N << N << N << int(Bar::Normal) << 0;
    }
    // Only the sizes change between rows; the unit cell is "1" and every flag is "0".
    void rowMarking() {
        QFETCH(bool, file);
        QFETCH(int, max);
        QFETCH(int, warning);
        QFETCH(int, now);
        TMlb2 users = Table(SettingsTable::User);
        users.AppendRow();
        *users.RowObject(0) = {"u",
                               "",
                               "/p",
                               std::to_string(max),
                               std::to_string(warning),
                               std::to_string(now),
                               "1",
                               "",
                               "0",
                               "0",
                               "0",
                               "0",
                               "0"};
        // The path callback returns the row's file value, deciding which of the two marking rules
        // the grid uses.
        UserGridModel grid(5, [file](const std::string&) { return file; });
        std::vector<std::string> problems;
        grid.Fill(users, problems);
        const UserGridRow& row = grid.row(1);
        QTEST(row.mark_max, "markMax");
        QTEST(row.mark_warning, "markWarning");
        QTEST(row.mark_now, "markNow");
        QTEST(int(row.bar), "bar");
        QTEST(row.percent, "percent");
    }

    // Four rows: "kept" with all notice cells set and msg_no 3, two rows that will be edited, and
    // "big", whose sizes exceed 32 bits.
    void userRowsAndNoticeFlags() {
        TMlb2 users = Table(SettingsTable::User);
        const std::vector<std::vector<std::string>> rows = {
            {"kept", Cp("別名"), "/a", "10", "8", "12", "0", "x@y", "1", "1", "1", "1", "3"},
            {"resized", "", "/b", "10", "8", "12", "1", "", "0", "1", "1", "0", "0"},
            {"moved", "", "/c", "10", "8", "12", "1", "", "0", "1", "0", "0", "9"},
            {"big", "", "/d", "9000000000", "8000000000", "3", "3", "", "0", "0", "0", "0", "1"},
        };
        for (const auto& r : rows) {
            users.AppendRow();
            *users.RowObject(users.RowCount() - 1) = r;
        }
        UserGridModel grid(10, [](const std::string&) { return false; });
        std::vector<std::string> problems;
        grid.Fill(users, problems);
        QVERIFY(problems.empty());
        // Unit "0" shows sizes with G, so max 10 appears as "10G".
        QCOMPARE(grid.row(1).max, std::string("10G"));
        QVERIFY(grid.row(1).owner_mark);
        QCOMPARE(grid.row(1).set_mark, 3 + kSetMarkBase);
        // Unit 3 shows sizes in bytes, and the 9000000000 text survives without being cut to 32
        // bits.
        QCOMPARE(grid.row(4).max, std::string("9000000000B"));

        // Unchanged, the table comes back cell for cell.
        TMlb2 saved = users;
        // Building from an unchanged grid must reproduce the table exactly, notice flags included.
        grid.BuildTable(saved);
        QCOMPARE(Cells(saved), Cells(users));

        grid.row(2).max = "11M";
        grid.row(3).dir_name = "/elsewhere";
        // Rows 5 and 6 lie past the four filled rows; assigning a fresh UserGridRow clears row 5
        // before it is filled by hand.
        grid.row(5) = UserGridRow{};
        grid.row(5).user_name = "new";
        grid.row(5).max = "1K";
        grid.row(5).warning = "1K";
        grid.row(5).now = "5K";
        grid.row(5).security = "Yes";
        // A row without a user name is left out of the table, so only five rows are written.
        grid.row(6).user_alias = "no user: left out";
        grid.BuildTable(saved);
        QCOMPARE(saved.RowCount(), 5);
        auto flags = [&](int r) {
            return saved.GetCell(saved.FieldNumber("keikoku_flg"), r) +
                   saved.GetCell(saved.FieldNumber("over_flg"), r);
        };
        // The untouched first row keeps both notice flags, while the rows whose max or folder were
        // edited, and the new row, are written with both flags "0".
        QCOMPARE(flags(1), std::string("11"));
        QCOMPARE(flags(2), std::string("00"));
        QCOMPARE(flags(3), std::string("00"));
        QCOMPARE(flags(5), std::string("00"));
        // "11M" is written as the number 11 in dir_max.
        QCOMPARE(saved.GetCell(saved.FieldNumber("dir_max"), 2), std::string("11"));
        // Sizes entered with K are written with unit "2", and a new row gets msg_no "0".
        QCOMPARE(saved.GetCell(saved.FieldNumber("tani"), 5), std::string("2"));
        QCOMPARE(saved.GetCell(saved.FieldNumber("security_flg"), 5), std::string("1"));
        QCOMPARE(saved.GetCell(saved.FieldNumber("msg_no"), 5), std::string("0"));
    }

    // The grid reads tani as the service's check does, so sizes the check measured in GByte
    // show with G.
    void unitCellReadAsTheCheckReadsIt() {
        // Each text has blanks, a sign or an extra zero around the number 0, and must read as unit
        // 0 with no problem, like the plain "0".
        for (const char* tani : {" 0", "0\t", "+0", "00"}) {
            TMlb2 users = Table(SettingsTable::User);
            users.AppendRow();
            *users.RowObject(0) = {"u", "", "/p", "2", "1", "3", tani, "", "0", "0", "0", "0", "0"};
            UserGridModel grid(3, [](const std::string&) { return false; });
            std::vector<std::string> problems;
            grid.Fill(users, problems);
            QVERIFY2(problems.empty(), tani);
            QCOMPARE(grid.row(1).max, std::string("2G"));
            QCOMPARE(grid.row(1).now, std::string("3G"));
        }
    }

    // Odd cells show what every program takes them to mean; a row without a meaning names the
    // cell that has none.
    void oddCellsMeanWhatEveryProgramReads() {
        // Each odd case fills one appended row; its expected meaning, or the column that has none,
        // comes from the same case list.
        const auto& cases = oddcells::Cases();
        TMlb2 users = Table(SettingsTable::User);
        for (const auto& c : cases) {
            users.AppendRow();
            // SetFieldByName writes into the row just appended, which is current after AppendRow.
            for (const auto& [k, v] : oddcells::Row(c, "/odd")) users.SetFieldByName(k, v);
        }
        UserGridModel grid(20, [](const std::string&) { return false; });
        std::vector<std::string> problems;
        grid.Fill(users, problems);
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const oddcells::Case& c = cases[i];
            const int r = static_cast<int>(i) + 1;
            const UserGridRow& row = grid.row(r);
            auto named = [&](const std::string& column) {
                // Exactly one problem must name the column in this row; naming it twice also
                // fails.
                return std::count(problems.begin(), problems.end(), UserFieldCaption(r, column)) == 1;
            };
            if (!c.unit) {
                QVERIFY2(named(c.bad_column), c.what);
                continue;
            }
            // A case that has a meaning must raise no problem for its size, unit or set cells.
            for (const char* column : {"dir_max", "dir_keikoku", "tani", "msg_no"})
                QVERIFY2(!named(column), c.what);
            QCOMPARE(row.max, std::to_string(c.max) + c.letter);
            QCOMPARE(row.warning, std::to_string(c.warning) + c.letter);
            QCOMPARE(row.owner_mark, c.owner_only);
            QCOMPARE(row.set_mark, c.set + kSetMarkBase);
        }
    }

    // Four bad cells: max "ten", an empty now, unit 7 and msg_no "x".
    void badUserCells() {
        TMlb2 users = Table(SettingsTable::User);
        users.AppendRow();
        *users.RowObject(0) = {"u", "", "/p", "ten", "8", "", "7", "", "0", "0", "0", "0", "x"};
        UserGridModel grid(3, [](const std::string&) { return false; });
        std::vector<std::string> problems;
        grid.Fill(users, problems);
        // Unit 7 raises no problem and shows sizes in bytes; only max, now and msg_no are named.
        QCOMPARE(problems.size(), std::size_t(3));  // max, now, msg_no; unit 7 is bytes
        QCOMPARE(grid.row(1).max, std::string("10B"));
        QCOMPARE(grid.row(1).now, std::string("0B"));
        grid.BuildTable(users);
        // The write replaces the refused cells: max 10, now 0, msg_no 0, and unit 7 becomes 3, the
        // unit that shows bytes in userRowsAndNoticeFlags.
        QCOMPARE(users.Rows()[0], (std::vector<std::string>{"u", "", "/p", "10", "8", "0", "3", "",
                                                            "0", "0", "0", "0", "0"}));
    }

    void barsAreRefused() {
        TMlb2 users = Table(SettingsTable::User);
        users.AppendRow();
        *users.RowObject(0) = {Cp("ポ"), "a|b", "/p", "1", "1", "1", "1",
                               "",       "0",   "0",  "0", "0", "0"};
        TMlb2 msg = tarvix::DefaultSettingsTable(SettingsTable::Message);
        msg.GoToRow(4);
        msg.SetFieldByName("popup_msg", "x|y");
        TMlb2 env = EnvTable({{"from_mail_addr", "a|b@example.jp"}});
        // "ポ" ends in the byte of "|" and is no bar.
        const auto fields = UnsavableFields(users, msg, env);
        // Captions come in table order, users, then message sets, then environment; the user
        // caption takes row 1 and the message caption the set number 3 of row 4.
        QCOMPARE(fields, (std::vector<std::string>{UserFieldCaption(1, "user_alias"),
                                                   MsgFieldCaption(3, "popup_msg"),
                                                   EnvFieldCaption("from_mail_addr")}));
    }

    // A bar in a message set names the set as its msg_no cell reads, a number before any other
    // character; a table without the column counts the sets from 0.
    void barCaptionsNameTheSet() {
        // Each msg_no text and the set number its caption should carry: leading blanks and a sign
        // are read, digits end at the first other character, and no number gives 0; "- 3" gives 0
        // because a blank follows the sign.
        const std::pair<const char*, int> numbers[] = {{"3", 3},   {" 3", 3},  {"\t+3", 3},
                                                       {"-2", -2}, {"3x", 3},  {"x", 0},
                                                       {"", 0},    {"- 3", 0}, {"007", 7}};
        const TMlb2 users = Table(SettingsTable::User);
        const TMlb2 env = EnvTable({});
        for (const auto& [text, set] : numbers) {
            TMlb2 msg = tarvix::DefaultSettingsTable(SettingsTable::Message);
            msg.GoToRow(4);
            msg.SetFieldByName("msg_no", text);
            msg.SetFieldByName("popup_msg", "x|y");
            QCOMPARE(UnsavableFields(users, msg, env),
                     std::vector<std::string>{MsgFieldCaption(set, "popup_msg")});
        }
        TMlb2 msg = tarvix::DefaultSettingsTable(SettingsTable::Message);
        msg.GoToRow(4);
        // The bar in msg_no itself is named with set 5, the number read before the bar.
        msg.SetFieldByName("msg_no", "5|");
        QCOMPARE(UnsavableFields(users, msg, env),
                 std::vector<std::string>{MsgFieldCaption(5, "msg_no")});
        // A table with only popup_msg has no set numbers, so the third row counts as set 2.
        TMlb2 noNumbers;
        noNumbers.AddField("popup_msg");
        for (const char* cell : {"a", "b", "c|d"}) {
            noNumbers.AppendRow();
            noNumbers.SetFieldByName("popup_msg", cell);
        }
        QCOMPARE(UnsavableFields(users, noNumbers, env),
                 std::vector<std::string>{MsgFieldCaption(2, "popup_msg")});
    }

    // WriteLocalSettings hands each table and target path to the callback, which here records the
    // file name and saves the table.
    void localWriteOrder() {
        TestDir dir;
        TMlb2 users = Table(SettingsTable::User);
        users.AppendRow();
        users.SetFieldByName("user_name", "someone");
        const TMlb2 msg = tarvix::DefaultSettingsTable(SettingsTable::Message);
        const TMlb2 env = tarvix::DefaultSettingsTable(SettingsTable::Environment);
        std::vector<std::string> order;
        const auto result = WriteLocalSettings(
            dir.Path().string(), users, msg, env, [&](const TMlb2& t, const std::string& path) {
                order.push_back(std::filesystem::path(path).filename().string());
                t.SaveToFile(path);
            });
        QVERIFY(result.ok);
        // The user table is written twice, first as quota.csv and then as quotaback.csv, before
        // the message sets and the environment.
        QCOMPARE(order,
                 (std::vector<std::string>{"quota.csv", "quotaback.csv", "msg.csv", "env.csv"}));
        const std::string quota = TestDir::Read(dir.File("quota.csv"));
        QCOMPARE(quota, users.SaveToString());
        // quotaback.csv must match quota.csv byte for byte.
        QCOMPARE(TestDir::Read(dir.File("quotaback.csv")), quota);
        QCOMPARE(TestDir::Read(dir.File("env.csv")), env.SaveToString());
    }

    // The third write, msg.csv, throws a disk-full error; the result must report the failure and
    // name that file.
    void failedLocalWriteStops() {
        TestDir dir;
        const TMlb2 t = tarvix::DefaultSettingsTable(SettingsTable::Environment);
        std::vector<std::string> order;
        const auto result = WriteLocalSettings(
            dir.Path().string(), t, t, t, [&](const TMlb2&, const std::string& path) {
                order.push_back(std::filesystem::path(path).filename().string());
                if (order.size() == 3)
                    throw std::system_error(ENOSPC, std::generic_category(), path);
            });
        QVERIFY(!result.ok);
        // Only three writes were tried, so env.csv is never written once msg.csv has failed.
        QCOMPARE(order.size(), std::size_t(3));
        QVERIFY(result.failed_file.ends_with("msg.csv"));
        QVERIFY(LocalSaveFailedMessage(result).find("msg.csv") != std::string::npos);
    }

    // Unit maxima: 59 for unit 0, 23 for unit 1, 6 for unit 2 and 4 for unit 3.
    void scheduleUnits() {
        MailDateSetModel d;
        d.Open(QDate(2030, 1, 2));
        d.SetCount(30);
        QCOMPARE(d.count(), 30);
        d.SetUnit(3);
        // Changing the unit clamps the count at once: 30 becomes 4 under unit 3.
        QCOMPARE(d.count(), 4);
        QCOMPARE(d.maximum(), 4);
        QCOMPARE(d.everyWord(), Cp("週毎"));
        d.SetUnit(0);
        // Switching back to minutes leaves the clamped 4; the earlier 30 is not restored.
        QCOMPARE(d.count(), 4);
        QCOMPARE(d.maximum(), 59);
        for (auto [unit, max] : {std::pair{1, 23}, std::pair{2, 6}}) {
            d.SetUnit(unit);
            d.SetCount(100);
            QCOMPARE(d.count(), max);
        }
    }

    // Preset sets the unit from the stored word before the count, so a count of 30 under the
    // minute word survives even though the dialog was last left on unit 3.
    void schedulePresets() {
        const QDateTime now(QDate(2030, 1, 2), QTime(3, 4, 5));
        MailDateSetModel d;
        d.Open(now.date());
        d.SetUnit(3);  // the last use was weeks
        d.Preset({"2030/06/07 08:09:00", "30", Cp("分毎")}, now);
        QCOMPARE(d.unit(), 0);
        QCOMPARE(d.count(), 30);  // the unit comes first: not clamped to 4
        QCOMPARE(d.date(), QDate(2030, 6, 7));
        QCOMPARE(d.time(), QTime(8, 9, 0));
        d.Preset({"2030/06/07 08:09:00", "2", Cp("何か")}, now);
        // A word that names no unit selects unit 3.
        QCOMPARE(d.unit(), 3);  // any other word: weeks
        // An empty schedule gives unit 0, count 1 and today's date.
        d.Preset({}, now);
        QCOMPARE(d.unit(), 0);
        QCOMPARE(d.count(), 1);
        QCOMPARE(d.date(), now.date());
        // A stored time in the past opens on today.
        d.Preset({"2020/06/07 08:09:00", "1", Cp("日毎")}, now);
        QCOMPARE(d.date(), now.date());
    }

    // The count edit's text as a number: blanks and a sign before the digits, which end at the
    // first other character; no number gives 1.
    void schedulePresetCount() {
        const QDateTime now(QDate(2030, 1, 2), QTime(3, 4, 5));
        const std::pair<const char*, int> counts[] = {{"7", 7},  {"07", 7}, {" 7", 7}, {"\t+7", 7},
                                                      {"7x", 7}, {"7 ", 7}, {"x", 1},  {"", 1},
                                                      {"-3", 1}, {"99", 59}};
        for (const auto& [text, count] : counts) {
            MailDateSetModel d;
            d.Open(now.date());
            d.Preset({"2030/06/07 08:09:00", text, Cp("分毎")}, now);
            QVERIFY2(d.count() == count, text);
        }
    }

    // A dialog that has not been set yet reports Ok() false.
    void scheduleSetOkCancel() {
        const QDateTime now(QDate(2030, 1, 2), QTime(3, 4, 5));
        MailDateSetModel d;
        d.Open(now.date());
        d.Preset({}, now);
        QVERIFY(!d.Ok());  // nothing set yet
        d.SetTime(QTime(3, 4));
        // At 03:04:05 a time of 03:04 means 03:04:00, five seconds in the past, so Set refuses it
        // and the labels stay empty.
        QVERIFY(!d.Set(now));  // the present minute: seconds 00 lie before now
        QVERIFY(d.labels().next.empty());
        d.SetTime(QTime(3, 5));
        d.SetUnit(1);
        d.SetCount(6);
        QVERIFY(d.Set(now));
        // A successful Set writes the labels as stored text: the full date-time with seconds, the
        // count and the unit word.
        QCOMPARE(d.labels(), (Schedule{"2030/01/02 03:05:00", "6", Cp("時間毎")}));
        QVERIFY(d.Ok());
        QCOMPARE(d.result(), d.labels());
        d.Cancel();
        // Cancel clears the result, and reopening the dialog clears the labels, so nothing carries
        // over to the next use.
        QVERIFY(!d.result().visible());
        d.Open(now.date());
        QVERIFY(!d.labels().visible());
    }

    // The first callback records each message shown; the second records the dialog caption and
    // returns the preset answer, where no answer means the dialog was cancelled.
    void envPageHandlers() {
        std::vector<std::string> shown;
        std::optional<Schedule> answer;
        std::vector<std::string> captions;
        EnvPageLogic logic([&](const std::string& s) { shown.push_back(s); },
                           [&](const std::string& caption, const Schedule&) {
                               captions.push_back(caption);
                               return answer;
                           });
        const Schedule s{"2030/01/02 03:05:00", "6", Cp("時間毎")};

        logic.SetSsl(true);
        logic.SetPop(true);
        // TLS and POP exclude each other: turning POP on clears TLS, and turning TLS on again
        // clears POP.
        QVERIFY(logic.values().pop && !logic.values().ssl);
        logic.SetSsl(true);
        QVERIFY(!logic.values().pop);

        // A report needs an administrator address.
        logic.values().adminMail.clear();
        logic.ChooseReport(ReportMode::Detail);
        // Without an administrator address the report radio returns to No, the message is shown,
        // and no schedule dialog opens.
        QCOMPARE(logic.values().report, ReportMode::No);
        QCOMPARE(shown.back(), EnvPageLogic::ReportNeedsAdminMessage());
        QVERIFY(captions.empty());

        logic.values().adminMail = "a@b";
        answer = s;
        logic.ChooseReport(ReportMode::Yes);
        QCOMPARE(logic.values().reportSchedule, s);
        // The dialog is opened with the report caption, and its answer becomes the report
        // schedule.
        QCOMPARE(captions.back(), ScheduleCaption(ScheduleKind::Report));
        answer.reset();
        logic.ChooseReport(ReportMode::Detail);  // cancelled: keeps the radio and the schedule
        QCOMPARE(logic.values().report, ReportMode::Detail);
        QCOMPARE(logic.values().reportSchedule, s);

        logic.ChooseMail(MailMode::Sitei);  // cancelled
        // The mail radio falls back to Default on cancel, rather than staying on its new choice as
        // the report radio did.
        QCOMPARE(logic.values().mail, MailMode::Default);

        // The hidden real-time check: a cancelled schedule returns to it until デフォルト.
        EnvValues loaded = logic.values();
        loaded.check = CheckMode::Real;
        // Fill loads a check mode of Real, which has no radio of its own.
        logic.Fill(loaded);
        logic.ChooseCheck(CheckMode::Sitei);
        // A cancelled schedule returns the check to the loaded Real mode.
        QCOMPARE(logic.values().check, CheckMode::Real);
        logic.ChooseCheck(CheckMode::Default);
        logic.ChooseCheck(CheckMode::Sitei);
        // Once Default has been chosen, a cancelled schedule returns to Default instead of Real.
        QCOMPARE(logic.values().check, CheckMode::Default);
        answer = s;
        logic.ChooseCheck(CheckMode::Sitei);
        QCOMPARE(logic.values().checkSchedule, s);
        // "....": a new schedule, or nothing when cancelled.
        answer = Schedule{"2030/01/02 04:00:00", "1", Cp("日毎")};
        logic.CheckInterval();
        QCOMPARE(logic.values().checkSchedule, *answer);
        answer.reset();
        logic.CheckInterval();
        // The cancelled "...." dialog keeps the schedule chosen just before, whose count is "1".
        QCOMPARE(logic.values().checkSchedule.count, std::string("1"));

        // Filling a report without an administrator: the message, and the report off.
        loaded = logic.values();
        loaded.adminMail.clear();
        loaded.report = ReportMode::Yes;
        shown.clear();
        captions.clear();
        // Filling a loaded report without an administrator address shows the message once, turns
        // the report off, and opens no dialog.
        logic.Fill(loaded);
        QCOMPARE(logic.values().report, ReportMode::No);
        QCOMPARE(shown.size(), std::size_t(1));
        QVERIFY(captions.empty());
    }
};

// QTEST_MAIN builds main to run every private slot, and the moc include supplies the Q_OBJECT code
// for a class declared in this .cpp file.
QTEST_MAIN(SettingsModelTest)
#include "settings_model_test.moc"
