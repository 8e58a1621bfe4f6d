// The user page: the grid's commands, the exchange file's import and export, the account
// import, the release button, the user and address dialogs and the measuring off the thread.
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>
#include <QToolButton>
#include <QMenu>
#include <QtTest>
#include <unistd.h>
#include <filesystem>
#include <set>
#include <thread>

#include "console/address_set_dialog.h"
#include "console/main_window.h"
#include "console/window_settings.h"
#include "foundation/settings_tables.h"
#include "console/cp932_text.h"
#include "console/ellipsis_edit.h"
#include "console/ex_track_bar.h"
#include "console/user_grid_commands.h"
#include "console/user_grid_view.h"
#include "console/user_page.h"
#include "console/console_texts.h"
#include "foundation/restriction_record.h"
#include "console/user_set_dialog.h"
#include "console/win_spin_edit.h"
#include "console_fakes.h"
#include "loopback_only.h"
#include "test_dir.h"

using namespace console;
using tarvix::TMlb2;

namespace {

// 1 << 20 is 1048576. A file of 3 * kMiB + 5 bytes therefore shows as 3M in the grid.
constexpr std::int64_t kMiB = 1 << 20;

// A file of `bytes` apparent bytes (sparse).
void MakeFile(const std::string& path, std::int64_t bytes) {
    // The parent folders are created first, so a path such as home/a/data can be made in one call.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    TestDir::Write(path, "");
    // Extending an empty file to the full length gives the exact apparent size without writing
    // that many bytes.
    std::filesystem::resize_file(path, static_cast<std::uintmax_t>(bytes));
}

// Only the five text fields are set. Marks, bars and flags keep their defaults until the model's
// MarkRow computes them.
UserGridRow Row(std::string user, std::string dir, std::string max, std::string warning,
                std::string now) {
    UserGridRow r;
    r.user_name = std::move(user);
    r.dir_name = std::move(dir);
    r.max = std::move(max);
    r.warning = std::move(warning);
    r.now = std::move(now);
    return r;
}

// Ten quoted names ending in CRLF. The export check compares its output byte for byte with this
// header followed by Line() rows.
const std::string kHeader =
    "\"User_Name\",\"User_Alias\",\"Dir_Name\",\"Dir_Max\",\"Dir_Keikoku\",\"Tani\","
    "\"Mail_Address\",\"Flg_Security\",\"Flg_User\",\"Msg_No\"\r\n";

// Each cell is wrapped in quotes without escaping, so a cell that holds a quote must already be
// doubled by the caller, as in the export check's /srv/""b"".
std::string Line(const std::vector<std::string>& cells) {
    std::string line;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i) line += ",";
        line += "\"" + cells[i] + "\"";
    }
    return line + "\r\n";
}

// The page over a grid of eight rows, with every door to the outside faked.
struct Fixture {
    TestDir dir;
    fake::Prompter prompter;
    // Eight rows. Importing nine rows overflows this and is refused as a whole.
    UserGridModel model{8};
    UserGridView grid;
    // Read through hooks.local on every call, so a test can switch between this computer and a
    // remote server between clicks.
    bool local = true;
    // Counts calls to hooks.save. A refused import leaves it at 0.
    int saves = 0;
    std::optional<std::string> open_path, save_path;
    // Keys are the user and the path joined by "|", matched exactly by is_restricted.
    std::set<std::string> restricted;  // "user|path"
    std::vector<std::string> released;
    // When true, measure returns nullopt, which is how a cancel from the user reaches the page.
    bool cancel_measuring = false;
    // Returned by carries_acls for every path. False makes any restriction request end as no
    // restriction.
    bool carries = true;
    std::vector<LocalAccount> accounts;
    std::unique_ptr<UserPage> page;

    // Each hook captures this, so changing a field takes effect on the page's next call without
    // building the page again.
    Fixture() {
        UserPage::Hooks hooks;
        hooks.prompter = &prompter;
        hooks.has_server = [] { return true; };
        hooks.local = [this] { return local; };
        // The comma operator counts the save and then reports success.
        hooks.save = [this] { return ++saves, true; };
        hooks.open_file = [this] { return open_path; };
        hooks.save_file = [this] { return save_path; };
        hooks.measure = [this](const std::vector<SizeRequest>& r)
            -> std::optional<std::vector<std::int64_t>> {
            if (cancel_measuring) return std::nullopt;
            // Real paths are measured on this thread with MeasureHere.
            return MeasureHere(r);
        };
        hooks.accounts = [this] { return accounts; };
        hooks.is_restricted = [this](const std::string& u, const std::string& p) {
            return restricted.count(u + "|" + p) > 0;
        };
        hooks.release = [this](const std::string& u, const std::string& p) {
            released.push_back(u + "|" + p);
            return true;
        };
        hooks.carries_acls = [this](const std::string&) { return carries; };
        // The page is built last, once every hook is filled in, because it takes the hooks when it
        // is constructed.
        page = std::make_unique<UserPage>(model, grid, hooks);
    }

    void Show() { ShowUserGrid(grid, model); }
    // Rows are 1-based like the model, while columns are the grid's 0-based columns. A cell with
    // no item reads as the empty string.
    std::string Cell(int row, int column) const {
        auto* item = grid.item(row - 1, column);
        std::string text;
        if (item) FromQ(item->text(), text);
        return text;
    }
    // Writes the bytes to in.csv, points the open hook at it, queues one answer, clears old
    // messages and clicks import. It returns the last message told, or an empty string if none was
    // told.
    std::string Import(const std::string& bytes, console::Answer answer = console::Answer::No) {
        const std::string path = dir.File("in.csv");
        TestDir::Write(path, bytes);
        open_path = path;
        prompter.answers = {answer};
        prompter.told.clear();
        page->BtnImportClick();
        return prompter.told.empty() ? std::string() : prompter.told.back();
    }
};

}  // namespace

class UserPageTest : public QObject {
    Q_OBJECT
  private slots:
    // Tani codes 0 to 3 stand for G, M, K and B. Any other letter falls back to code 3, like B.
    void unitLetters_data() {
        QTest::addColumn<QString>("cell");
        QTest::addColumn<QString>("tani");
        QTest::addColumn<qlonglong>("number");
        QTest::newRow("G") << "12G" << "0" << 12LL;
        QTest::newRow("M") << "7M" << "1" << 7LL;
        QTest::newRow("K") << "0K" << "2" << 0LL;
        QTest::newRow("B") << "30B" << "3" << 30LL;
        QTest::newRow("other letter reads as bytes") << "5X" << "3" << 5LL;
    }
    void unitLetters() {
        QFETCH(QString, cell);
        const std::string c = cell.toStdString();
        // The last character of the cell is its unit letter. SizeOfCell reads the number in front
        // of it, so "12G" gives 12.
        QTEST(QString::fromStdString(LetterToTani(c.substr(c.size() - 1))), "tani");
        QTEST(qlonglong(*SizeOfCell(c)), "number");
        // Mapping a letter to its tani and back gives the same letter, except that an unknown
        // letter comes back as B: "5X" gives tani 3, which gives "B".
        QCOMPARE(QString::fromStdString(TaniToLetter(LetterToTani(c.substr(c.size() - 1)))),
                 c.back() == 'X' ? QString("B") : cell.right(1));
        // A tani outside 0 to 3 shows as B, and an empty letter reads as tani 3.
        QCOMPARE(TaniToLetter("7"), std::string("B"));
        QCOMPARE(LetterToTani(""), std::string("3"));
    }

    // Rows u1 to u6 are filled. Grid rows 2 and 3 (0-based) are model rows 3 and 4, so u3 and u4
    // are deleted.
    void deleteMovesTheRowsBelowUp() {
        Fixture f;
        for (int r = 1; r <= 6; ++r) {
            f.model.row(r) = Row("u" + std::to_string(r), "/p" + std::to_string(r), "10M", "8M",
                                 r == 5 ? "12M" : "1M");
            f.model.row(r).owner_mark = r == 6;
            // MarkRow computes each row's bar and marks from its values. The checks after the
            // delete show that these travel with the row.
            f.model.MarkRow(r);
        }
        f.Show();
        f.grid.selectRow(2);
        f.grid.selectionModel()->select(f.grid.model()->index(3, 0),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
        f.page->BtnDelClick();
        // u5 moves up from row 5 to row 3 and keeps its Over bar and mark, and u6 keeps its owner
        // mark. The two freed rows at the end come back empty.
        QCOMPARE(f.model.row(3).user_name, std::string("u5"));
        QCOMPARE(f.model.row(3).bar, Bar::Over);
        QCOMPARE(f.model.row(3).mark_max, kOverMark);
        QCOMPARE(f.model.row(4).user_name, std::string("u6"));
        QVERIFY(f.model.row(4).owner_mark);
        QCOMPARE(f.model.row(4).bar, Bar::Normal);
        QVERIFY(f.model.row(5).empty());
        QVERIFY(f.model.row(6).empty());
        QCOMPARE(f.Cell(3, 1), std::string("u5"));
        QCOMPARE(f.Cell(5, 1), std::string());
        QCOMPARE(f.Cell(5, 0), std::string("5"));  // numbers stay
    }

    void reloadMeasuresOnlyForThisComputer() {
        Fixture f;
        // 3 MiB plus 5 bytes, so the measured size shows as 3M.
        MakeFile(f.dir.File("home/a/data"), 3 * kMiB + 5);
        f.model.row(1) = Row("a", f.dir.File("home/a"), "2M", "1M", "0M");
        f.model.row(2) = Row("b", f.dir.File("home/missing"), "2K", "1K", "9K");
        f.model.MarkRow(1);
        f.Show();

        f.cancel_measuring = true;
        f.page->BtnReloadClick();
        // After a cancelled measure, the old 0M value is left in place.
        QCOMPARE(f.model.row(1).now, std::string("0M"));  // cancelled: nothing changes
        f.cancel_measuring = false;
        std::uint64_t shown = 1;
        // Each call returns a new id, so the page sees a different shown server after measuring
        // and throws the sizes away.
        f.page->hooks().shown_id = [&shown] { return shown++; };  // another server meanwhile
        f.page->BtnReloadClick();
        QCOMPARE(f.model.row(1).now, std::string("0M"));
        f.page->hooks().shown_id = nullptr;

        // With local false, reload measures nothing: a remote server's paths are not on this
        // computer.
        f.local = false;
        f.cancel_measuring = false;
        f.page->BtnReloadClick();
        QCOMPARE(f.model.row(1).now, std::string("0M"));  // a remote server's folders are not here

        f.local = true;
        f.page->BtnReloadClick();
        // 3M against a 2M maximum gives the over bar. The percentage is 150 by arithmetic but is
        // held at 100.
        QCOMPARE(f.model.row(1).now, std::string("3M"));
        QCOMPARE(f.model.row(1).bar, Bar::Over);
        QCOMPARE(f.model.row(1).percent, 100);
        // The missing folder measures as 0 and is shown in its own unit, K.
        QCOMPARE(f.model.row(2).now, std::string("0K"));
        QCOMPARE(f.Cell(1, 6), std::string("3M"));
    }

    // A row with several faults expects the code of the check that runs last, whatever the number.
    // Thus -9 for msg beats a bad max, and -6 for tani beats the -7 of a file with restriction.
    void importCodesLastFailingWins_data() {
        QTest::addColumn<bool>("local");
        QTest::addColumn<QStringList>("row");
        QTest::addColumn<int>("code");
        // user, alias, dir, max, warning, tani, mail, security, owner, msg
        auto row = [](QString user, QString dir, QString max, QString warning, QString tani,
                      QString security, QString owner, QString msg) {
            return QStringList{user, "", dir, max, warning, tani, "", security, owner, msg};
        };
        QTest::newRow("accepted") << false << row("u", "/x", "10", "8", "1", "1", "0", "0") << 0;
        QTest::newRow("max abc, msg 12") << false << row("u", "/x", "abc", "8", "1", "0", "0", "12") << -9;
        QTest::newRow("no user, owner 2") << false << row("", "/x", "1", "1", "1", "0", "2", "0") << -8;
        QTest::newRow("no user") << false << row("", "/x", "1", "1", "1", "0", "0", "0") << -1;
        // The check does not cap the maximum below the 64-bit range: 999999 and 2000000 pass.
        QTest::newRow("max 999999") << false << row("u", "/x", "999999", "1", "0", "0", "0", "9") << 0;
        QTest::newRow("max 2000000") << false << row("u", "/x", "2000000", "1", "1", "0", "0", "0") << 0;
        // 9223372036854775808 is one past INT64_MAX, so it is refused with -4 like -1.
        QTest::newRow("max over 64 bits") << false << row("u", "/x", "9223372036854775808", "1", "1", "0", "0", "0") << -4;
        QTest::newRow("max -1") << false << row("u", "/x", "-1", "1", "1", "0", "0", "0") << -4;
        QTest::newRow("warning x") << false << row("u", "/x", "1", "x", "1", "0", "0", "0") << -5;
        QTest::newRow("tani 4") << false << row("u", "/x", "1", "1", "4", "0", "0", "0") << -6;
        QTest::newRow("relative folder") << false << row("u", "x/y", "1", "1", "1", "0", "0", "0") << -3;
        QTest::newRow("relative, then bad msg") << false << row("u", "x", "1", "1", "1", "0", "0", "x") << -9;
        // When the server is remote, neither the missing path nor the security flag on it is
        // checked, so the row is accepted.
        QTest::newRow("remote keeps a bad security flag out of it")
            << false << row("u", "/nowhere", "1", "1", "1", "1", "0", "0") << 0;
        // On this computer a missing folder gives -3, a security flag of 2 gives -7, and
        // restriction asked for a file gives -7.
        QTest::newRow("local missing folder") << true << row("u", "/nowhere/at/all", "1", "1", "1", "0", "0", "0") << -3;
        QTest::newRow("local bad security flag") << true << row("u", "@DIR", "1", "1", "1", "2", "0", "0") << -7;
        QTest::newRow("local file restricted") << true << row("u", "@FILE", "1", "1", "1", "1", "0", "0") << -7;
        QTest::newRow("local file, then bad tani") << true << row("u", "@FILE", "1", "1", "9", "1", "0", "0") << -6;
    }
    void importCodesLastFailingWins() {
        QFETCH(bool, local);
        QFETCH(QStringList, row);
        QFETCH(int, code);
        TestDir dir;
        MakeFile(dir.File("f"), 10);
        TMlb2 file = tarvix::NewExchangeTable();
        file.AppendRow();
        for (int i = 0; i < row.size(); ++i) {
            QString v = row[i];
            // The placeholders become this run's temporary folder and a 10-byte file, so the local
            // cases meet paths that exist.
            v.replace("@DIR", QString::fromStdString(dir.Path().string()));
            v.replace("@FILE", QString::fromStdString(dir.File("f")));
            // Cells are set by the names in kExchangeColumns in order, so the QStringList must
            // follow that column order.
            file.SetFieldByName(tarvix::kExchangeColumns[i], v.toStdString());
        }
        ImportOptions options;
        options.local = local;
        // carries_acls always answers true, so the security outcome depends only on the flag and
        // the path kind.
        options.carries_acls = [](const std::string&) { return true; };
        const ImportPlan plan = PlanImport(file, options);
        QCOMPARE(plan.total, 1);
        // An accepted row is checked by the imported count of 1, and a rejected one by last_code.
        QCOMPARE(code == 0 ? plan.imported : plan.last_code, code == 0 ? 1 : code);
        // The rejected row number counts data rows from 1, not counting the header.
        if (code != 0) QCOMPARE(plan.last_rejected_row, 1);
    }

    void importWholeFiles_data() {
        QTest::addColumn<QByteArray>("bytes");
        // -1 means the file was refused outright: the grid keeps its row and nothing is saved.
        QTest::addColumn<int>("imported");   // -1: refused, the list kept
        QTest::addColumn<QString>("message");  // part of the last message (UTF-8)
        const std::string ok1 = Line({"alice", Cp("経理"), "/srv/a", "10", "8", "1", "", "0", "0", "0"});
        const std::string ok2 = Line({"bob", "", "/srv/b", "5", "4", "0", "b@x", "1", "1", "3"});
        // Dir_Max -1 is the row that fails with -4 in the mixed and no-row-accepted cases.
        const std::string bad = Line({"carol", "", "/srv/c", "-1", "4", "0", "", "0", "0", "0"});
        QTest::newRow("header only") << QByteArray::fromStdString(kHeader) << -1
                                     << QString::fromUtf8("取り込めるレコードがない");
        QTest::newRow("no row accepted") << QByteArray::fromStdString(kHeader + bad) << -1
                                         << QString::fromUtf8("エラー件数\t\t1\r\nエラーレコードNo\t1\r\nエラーコード\t\t-4\r\n-4: Dir_Max が 0 から");
        // A header without a User_Name column is refused, and the message names that column.
        QTest::newRow("no User_Name column")
            << QByteArray::fromStdString("\"Name\",\"Dir_Name\"\r\n\"a\",\"/b\"\r\n") << -1
            << QString::fromUtf8("User_Name");
        // UTF-8 whose characters Shift_JIS has is refused; where it reads as Shift_JIS too, the
        // line is shown both ways.
        QTest::newRow("UTF-8 that reads both ways")
            << QByteArray::fromStdString(kHeader + Line({"a", "佐藤", "/b", "1", "1", "1", "", "0", "0", "0"}))
            << -1 << QString::fromUtf8("2 行目は UTF-8 として「\"a\",\"佐藤\",");
        QTest::newRow("UTF-8 text") << QByteArray::fromStdString(kHeader + Line({"a", "経理部", "/b", "1", "1", "1", "", "0", "0", "0"}))
                                    << -1 << QString::fromUtf8("iconv -f UTF-8 -t CP932");
        QTest::newRow("spreadsheet UTF-8 with a mark")
            << QByteArray::fromStdString("\xEF\xBB\xBF" + kHeader + Line({"a", "経理", "/b", "1", "1", "1", "", "0", "0", "0"}))
            << -1 << QString::fromUtf8("iconv -f UTF-8 -t CP932");
        // Valid UTF-8 holding a character Shift_JIS lacks is never read as Shift_JIS (José as
        // Josﾃｩ): refused naming the line and the character.
        QTest::newRow("UTF-8 names and José")
            << QByteArray::fromStdString(kHeader + Line({"tanaka", "田中", "/b", "1", "1", "1", "", "0", "0", "0"}) +
                                         Line({"jose", "José", "/b", "1", "1", "1", "", "0", "0", "0"}))
            << -1 << QString::fromUtf8("3 行目「\"jose\",\"Jos?\",");
        QTest::newRow("UTF-8 Latin names with a mark")
            << QByteArray::fromStdString("\xEF\xBB\xBF" + kHeader + Line({"jose", "José", "/b", "1", "1", "1", "", "0", "0", "0"}))
            << -1 << QString::fromUtf8("「?」（U+00E9）は Shift_JIS（CP932）にない文字");
        // A header that names a column twice or none would shift the cells after it.
        std::string twice = kHeader;
        // Eleven names, with Flg_User repeated in lower case as column 10. The duplicate is found
        // regardless of letter case.
        twice.replace(twice.find("\"Msg_No\""), 8, "\"flg_user\",\"Msg_No\"");
        QTest::newRow("a column named twice")
            << QByteArray::fromStdString(twice + Line({"a", "", "/b", "1", "1", "1", "", "0", "0", "1", "3"}))
            << -1 << QString::fromUtf8("10 列目の列名「flg_user」は 9 列目と同じです");
        std::string empty = kHeader;
        // An empty name is inserted as column 6, ahead of Tani.
        empty.replace(empty.find("\"Tani\""), 6, "\"\",\"Tani\"");
        QTest::newRow("an empty column name")
            << QByteArray::fromStdString(empty + ok2) << -1 << QString::fromUtf8("6 列目の列名が空です");
        std::string lower = kHeader;
        // Replaces User_Name just after the opening quote with lower case. The file is still
        // accepted, so names are matched without regard to case.
        lower.replace(1, 9, "user_name");
        QTest::newRow("header in another letter case") << QByteArray::fromStdString(lower + ok2) << 1 << QString();
        QTest::newRow("byte-order mark") << QByteArray::fromStdString("\xEF\xBB\xBF" + kHeader + ok2) << 1 << QString();
        std::string lf = kHeader + ok1 + ok2;
        // Each pass erases the carriage return of one CRLF pair, leaving LF-only line ends.
        for (std::size_t p; (p = lf.find("\r\n")) != std::string::npos;) lf.erase(p, 1);
        QTest::newRow("LF line ends") << QByteArray::fromStdString(lf) << 2 << QString();
        // The bad row is record 2 of three, and the rows on either side are imported.
        QTest::newRow("mixed") << QByteArray::fromStdString(kHeader + ok1 + bad + ok2) << 2
                               << QString::fromUtf8(
                                      "インポート処理が、終了しました。\r\n全レコード件数\t\t3\r\n"
                                      "インポート件数\t\t2\r\nエラー件数\t\t1\r\n"
                                      "エラーレコードNo\t2\r\nエラーコード\t\t-4");
        std::string nine = kHeader;
        // Nine rows against the eight-row grid: the whole file is refused, not truncated.
        for (int i = 0; i < 9; ++i) nine += ok2;
        QTest::newRow("more rows than the grid") << QByteArray::fromStdString(nine) << -1
                                                 << QString::fromUtf8("(8件)を超えている");
    }
    void importWholeFiles() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, imported);
        QFETCH(QString, message);
        Fixture f;
        // Remote, so no path is checked and nothing is measured. The single Yes queued by Import
        // goes unused by any measuring.
        f.local = false;
        // A row that a refused import must leave in place, and that an accepted import replaces.
        f.model.row(1) = Row("kept", "/kept", "1M", "1M", "0M");
        f.Show();
        const std::string told = f.Import(bytes.toStdString(), console::Answer::Yes);
        // An empty expected text is contained in any message. On a failure the whole message is
        // printed.
        QVERIFY2(ToQ(told).contains(message), qPrintable(ToQ(told)));
        if (imported < 0) {
            QCOMPARE(f.model.row(1).user_name, std::string("kept"));
            QCOMPARE(f.saves, 0);
            return;
        }
        QCOMPARE(f.saves, 1);
        int rows = 0;
        // Counting the non-empty rows shows that the import replaced the whole list, dropping the
        // kept row.
        for (int r = 1; r <= f.model.rowCount(); ++r) rows += f.model.row(r).empty() ? 0 : 1;
        QCOMPARE(rows, imported);
        // In every accepted case bob is the last good row, so he sits at the row numbered by the
        // import count.
        const UserGridRow& last = f.model.row(imported);
        QCOMPARE(last.user_name, std::string("bob"));
        // Dir_Max 5 with Tani 0 shows as 5G, since tani 0 is the G letter.
        QCOMPARE(last.max, std::string("5G"));
        QCOMPARE(last.now, std::string("0G"));  // a remote server is never measured
        // Security 1 becomes "Yes", Flg_User 1 sets the owner mark, and Msg_No 3 becomes set mark
        // 3 + kSetMarkBase.
        QCOMPARE(last.security, std::string("Yes"));
        QVERIFY(last.owner_mark);
        QCOMPARE(last.set_mark, 3 + kSetMarkBase);
        QVERIFY(!last.stored);
        QCOMPARE(f.Cell(imported, 1), std::string("bob"));
    }

    void importOnThisComputerMeasuresWhenAsked() {
        Fixture f;
        MakeFile(f.dir.File("a/x"), 12 * kMiB);
        MakeFile(f.dir.File("doc"), 3 * kMiB);
        const std::string file =
            kHeader + Line({"alice", "", f.dir.File("a"), "10", "8", "1", "", "1", "0", "0"}) +
            Line({"bob", "", f.dir.File("doc"), "5", "5", "1", "", "0", "0", "0"});
        // With no access lists, alice's security flag of 1 ends as an empty security cell instead
        // of being refused.
        f.carries = false;  // a file system without access lists: no restriction
        f.Import(file, console::Answer::Yes);
        // With Yes, the folder of 12 MiB is measured as 12M.
        QCOMPARE(f.model.row(1).now, std::string("12M"));
        QCOMPARE(f.model.row(1).security, std::string());
        // One marking rule: a folder over its maximum, a file below its warning size.
        QCOMPARE(f.model.row(1).bar, Bar::Over);
        QCOMPARE(f.model.row(1).mark_warning, kWarningMark);
        QCOMPARE(f.model.row(2).bar, Bar::Warning);
        QCOMPARE(f.model.row(2).mark_now, kWarningMark);
        // -1 means no mark on the maximum cell.
        QCOMPARE(f.model.row(2).mark_max, -1);

        // With No the rows are imported without measuring, so the size stays 0M.
        f.Import(file, console::Answer::No);
        QCOMPARE(f.model.row(1).now, std::string("0M"));

        f.cancel_measuring = true;
        f.model.row(1).user_alias = "before";
        // Measuring is cancelled, so the import stops with a message and the grid keeps its
        // earlier alias.
        const std::string told = f.Import(file, console::Answer::Yes);
        QVERIFY(ToQ(told).contains(QString::fromUtf8("中止")));
        QCOMPARE(f.model.row(1).user_alias, std::string("before"));

        f.prompter.answers = {console::Answer::Cancel};
        f.page->BtnImportClick();
        // Two saves come from the Yes and No imports. Neither the cancelled measure nor the Cancel
        // answer saves.
        QCOMPARE(f.saves, 2);
    }

    void exportWritesTheExchangeFile() {
        Fixture f;
        // 10G with tani 0 exports as Dir_Max 10, Dir_Keikoku 8 and Tani 0. The owner mark, set
        // mark 2 and Yes become 1, 1 and 2 in the last three columns.
        f.model.row(1) = Row("alice", "/srv/a", "10G", "8G", "3G");
        f.model.row(1).user_alias = Cp("経理");
        f.model.row(1).owner_mark = true;
        f.model.row(1).set_mark = 2 + kSetMarkBase;
        f.model.row(1).mail_addr = "a@x, b@y";
        f.model.row(1).security = "Yes";
        // "100" has no unit letter. Its last character is taken as the unit and is unknown, so
        // tani 3 and Dir_Max 10 are written; "90" becomes 9 the same way.
        f.model.row(3) = Row("bob", "/srv/\"b\"", "100", "90", "1");  // odd letters read as bytes
        f.save_path = f.dir.File("out.csv");
        f.page->BtnExportClick();
        // Rows 1 and 3 are filled and the empty row 2 is skipped, so two rows are exported.
        QCOMPARE(f.prompter.told.back(), Cp("エクスポートが終了しました。\r\nエクスポート件数\t2"));
        const std::string expected =
            kHeader + Line({"alice", Cp("経理"), "/srv/a", "10", "8", "0", "a@x, b@y", "1", "1", "2"}) +
            Line({"bob", "", "/srv/\"\"b\"\"", "10", "9", "3", "", "0", "0", "0"});
        QCOMPARE(TestDir::Read(*f.save_path), expected);

        // Export, import, export: the same bytes.
        f.local = false;
        // Remote, so the /srv paths are not checked when the exported file is imported again.
        f.Import(expected, console::Answer::No);
        f.page->BtnExportClick();
        QCOMPARE(TestDir::Read(*f.save_path), expected);

        // The folder does not exist, so the write fails and the message begins with the write
        // failure text.
        f.save_path = f.dir.File("no/such/folder/out.csv");
        f.page->BtnExportClick();
        QVERIFY(ToQ(f.prompter.told.back()).startsWith(QString::fromUtf8("ファイルに書き込めません。")));

        // A symbolic link is refused; the file it points at stays as it was.
        const std::string target = f.dir.File("target.txt");
        TestDir::Write(target, "kept");
        // The link points at a file holding "kept". Export must not follow it.
        QCOMPARE(::symlink(target.c_str(), f.dir.File("link.csv").c_str()), 0);
        f.save_path = f.dir.File("link.csv");
        f.page->BtnExportClick();
        QVERIFY(ToQ(f.prompter.told.back()).contains(QString::fromUtf8("シンボリックリンクです")));
        QCOMPARE(TestDir::Read(target), std::string("kept"));
    }

    // No export lands on a settings file of an installation, whatever the letter case; names
    // that only resemble one are written.
    void exportRefusesSettingsFileNames_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("refused");
        QTest::newRow("quota.csv") << "quota.csv" << true;
        QTest::newRow("env.csv") << "env.csv" << true;
        QTest::newRow("msg.csv") << "msg.csv" << true;
        QTest::newRow("the backup") << "quotaback.csv" << true;
        QTest::newRow("capitals") << "QUOTA.CSV" << true;
        QTest::newRow("longer name") << "my_quota.csv" << false;
        QTest::newRow("other extension") << "quota.txt" << false;
        // Only the last path part is compared, so a folder named quota.csv does not block a file
        // inside it.
        QTest::newRow("folder of that name") << "quota.csv/users.csv" << false;
    }
    void exportRefusesSettingsFileNames() {
        QFETCH(QString, name);
        QFETCH(bool, refused);
        Fixture f;
        f.model.row(1) = Row("alice", "/srv/a", "10M", "8M", "3M");
        f.save_path = f.dir.File(name.toStdString());
        // Creates the folder named quota.csv for that case before writing into it.
        std::filesystem::create_directories(std::filesystem::path(*f.save_path).parent_path());
        TestDir::Write(*f.save_path, "settings");
        f.page->BtnExportClick();
        // Refused means the file still holds "settings", and no finished message is told.
        QCOMPARE(TestDir::Read(*f.save_path) == "settings", refused);
        QCOMPARE(ToQ(f.prompter.told.back()).contains(QString::fromUtf8("終了しました")), !refused);
    }

    void accountImport() {
        Fixture f;
        // A sparse 1000 MiB file, so a's home measures as 1000M.
        MakeFile(f.dir.File("home/a/big"), 1000 * kMiB);
        // The fourth field marks b as disabled. c has no home folder, and ten more accounts
        // follow, thirteen in all.
        f.accounts = {{"a", Cp("一郎"), f.dir.File("home/a"), false},
                      {"b", "", f.dir.File("home/b"), true},
                      {"c", "", "", false}};
        for (int i = 0; i < 10; ++i) f.accounts.push_back({"z" + std::to_string(i), "", "/none", false});
        f.model.row(8) = Row("old", "/old", "1M", "1M", "1M");

        f.prompter.answers = {console::Answer::No};
        f.page->BtnUserImportClick();
        // With No, the existing list is left alone.
        QCOMPARE(f.model.row(8).user_name, std::string("old"));

        f.prompter.answers = {console::Answer::Yes};
        f.page->BtnUserImportClick();
        const UserGridRow& a = f.model.row(1);
        QCOMPARE(a.user_alias, Cp("一郎"));
        // Now 1000M gives a maximum of 1500M (150 %) and a warning of 1200M (80 % of it). 1000 /
        // 1500 is 66.7, shown as 66.
        QCOMPARE(a.max + a.warning + a.now, std::string("1500M1200M1000M"));
        QCOMPARE(a.percent, 66);
        QCOMPARE(a.bar, Bar::Normal);
        QCOMPARE(f.model.row(2).user_name, std::string("c"));  // b is disabled
        // An account without a home folder gets AllUsersFolder as its path.
        QCOMPARE(f.model.row(2).dir_name, AllUsersFolder());
        // Only the first eight accounts count: a, c and z0 to z4.
        QCOMPARE(f.model.row(7).user_name, std::string("z4"));
        // Seven rows are filled, so the old eighth row is cleared, not kept.
        QVERIFY(f.model.row(8).empty());
        // Account import fills the grid without saving.
        QCOMPARE(f.saves, 0);

        f.local = false;
        f.prompter.answers = {console::Answer::Yes};
        f.page->BtnUserImportClick();
        // On a remote server nothing is measured, so every size is 0M.
        QCOMPARE(f.model.row(1).max + f.model.row(1).warning + f.model.row(1).now,
                 std::string("0M0M0M"));
    }

    void releaseButton() {
        Fixture f;
        // The key matches row 1's user and folder, so is_restricted answers true for it.
        f.restricted = {"dom\\alice|/srv/a"};
        f.model.row(1) = Row("dom\\alice", "/srv/a", "1M", "1M", "5M");
        f.model.row(1).security = "Yes";
        f.model.MarkRow(1);
        // MarkRow gives the release button only to a restricted row with security on, on this
        // computer.
        QVERIFY(f.model.row(1).release_button);
        f.Show();
        auto* button = f.grid.findChild<QPushButton*>("BtnRelease1");
        QVERIFY(button);
        // The cell's button has a fixed size of 28 by 16.
        QCOMPARE(button->size(), QSize(28, 16));

        f.prompter.answers = {console::Answer::No};
        button->click();
        QVERIFY(f.released.empty());
        // The question names the folder and the user of the row.
        QCOMPARE(f.prompter.asked.back().text,
                 Cp("この操作は書込制限されている現在の状態を解除します。\r\n(/srv/a フォルダに対する"
                    "dom\\alice ユーザの書込権限を付与します。)\r\n書込制限を解除してよろしいですか？"));

        f.prompter.answers = {console::Answer::Yes};
        button->click();
        // With Yes the release hook gets exactly this user and folder once. The button is removed,
        // and the cell shows Yes again.
        QCOMPARE(f.released, std::vector<std::string>{"dom\\alice|/srv/a"});
        QVERIFY(!f.model.row(1).release_button);
        QCOMPARE(f.Cell(1, 9), std::string("Yes"));
        QVERIFY(!f.grid.cellWidget(0, 9));

        // A remote server's rows never get the button.
        f.local = false;
        // Marking the row again with a remote server clears the button flag.
        f.model.MarkRow(1);
        QVERIFY(!f.model.row(1).release_button);
    }

    // The release of this computer's service's record while the service holds it: refused with
    // the reason, and the button stays.
    void releaseWhileTheServiceRuns() {
        Fixture f;
        // The test itself holds the restriction record's lock, with a zero wait. root_dir points
        // the page at the same folder, so the page finds the record held.
        writeright::RestrictionRecord held(f.dir.Path().string());
        QVERIFY(held.Lock(std::chrono::milliseconds(0)).ok());
        UserPage::Hooks hooks;
        hooks.prompter = &f.prompter;
        hooks.local = [] { return true; };
        hooks.is_restricted = [](const std::string&, const std::string&) { return true; };
        hooks.root_dir = [&f] { return f.dir.Path().string(); };
        hooks.measure = [](const std::vector<SizeRequest>& r) -> std::optional<std::vector<std::int64_t>> {
            return std::vector<std::int64_t>(r.size(), 0);
        };
        // Its own model and grid, because these hooks differ from the fixture's.
        UserGridModel model{8};
        UserGridView grid;
        UserPage page(model, grid, hooks);
        model.row(1) = Row("dom\\alice", "/srv/a", "1M", "1M", "5M");
        model.row(1).security = "Yes";
        model.MarkRow(1);
        ShowUserGrid(grid, model);
        auto* button = grid.findChild<QPushButton*>("BtnRelease1");
        QVERIFY(button);
        f.prompter.answers = {console::Answer::Yes};
        f.prompter.told.clear();
        button->click();
        QVERIFY(!f.prompter.told.empty());
        // The page tells the service-running text and keeps the button.
        QCOMPARE(f.prompter.told.back(), Cp(console::text::kReleaseServiceRunning));
        QVERIFY(model.row(1).release_button);
    }

    void dialogChecks_data() {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("dir");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("mail");
        QTest::addColumn<int>("msg");
        QTest::addColumn<bool>("security");
        QTest::addColumn<QString>("now");
        QTest::addColumn<bool>("local");
        QTest::addColumn<QString>("message");
        // PathKind is passed through the data table as an int and cast back before the check.
        const int none = int(PathKind::None), folder = int(PathKind::Folder), file = int(PathKind::File);
        QTest::newRow("no user") << "" << "/a" << folder << "" << 0 << false << "0" << true
                                 << QString::fromUtf8("ユーザ、あるいはディレクトリが指定されていません。");
        QTest::newRow("no path") << "u" << "" << folder << "" << 0 << false << "0" << false
                                 << QString::fromUtf8("ユーザ、あるいはディレクトリが指定されていません。");
        QTest::newRow("relative") << "u" << "a/b" << folder << "" << 0 << false << "0" << false
                                  << QString::fromUtf8("フォルダ、ファイルは「/」で始まる絶対パスで指定してください。");
        QTest::newRow("missing here") << "u" << "/a" << none << "" << 0 << false << "5" << true
                                      << QString::fromUtf8("入力されたディレクトリ、ファイルは存在しません。");
        // Remotely a missing path passes, even with security on.
        QTest::newRow("missing is fine remotely") << "u" << "/a" << none << "" << 0 << true << "5" << false << "";
        QTest::newRow("mail without a set") << "u" << "/a" << folder << "a@b" << 0 << false << "0" << true
                                            << QString::fromUtf8("メールアドレスを入力した場合は、「メッセージなし」は選択できません。");
        QTest::newRow("mail with a set") << "u" << "/a" << folder << "a@b" << 3 << false << "0" << true << "";
        QTest::newRow("restricted file") << "u" << "/a" << file << "" << 0 << true << "0" << true
                                         << QString::fromUtf8("監視対象がファイルの場合は書込制限はできません。");
        // 3000000000 is over 2147483647 (INT32_MAX) and is refused for its unit. 2147483647 itself
        // passes.
        QTest::newRow("3000000000 bytes") << "u" << "/a" << folder << "" << 0 << false << "3000000000" << true
                                          << QString::fromUtf8("設定単位に対して現在の実容量の値が大き過ぎます。単位を上げてください。");
        QTest::newRow("2147483647") << "u" << "/a" << folder << "" << 0 << false << "2147483647" << true << "";
    }
    void dialogChecks() {
        QFETCH(QString, user);
        QFETCH(QString, dir);
        QFETCH(int, kind);
        QFETCH(QString, mail);
        QFETCH(int, msg);
        QFETCH(bool, security);
        QFETCH(QString, now);
        QFETCH(bool, local);
        UserSetFields f;
        f.user = user.toStdString();
        f.dir = dir.toStdString();
        f.mail = mail.toStdString();
        f.msg_no = msg;
        f.security = security;
        f.now = now.toStdString();
        f.max = 1;
        f.warning = 5;  // above the maximum: not a fault
        const CheckOutcome out = CheckUserFields(f, local, PathKind(kind));
        // An empty message means the fields pass.
        QTEST(ToQ(out.message), "message");
    }

    // 150 % and 80 % of a measured size, up to and past the largest value: never negative.
    void proposedLimitsSaturate_data() {
        QTest::addColumn<qlonglong>("size");
        QTest::addColumn<qlonglong>("max");
        QTest::addColumn<qlonglong>("warning");
        // Max is 150 % truncated (1001 gives 1501) and warning is 80 % of max truncated (1501
        // gives 1200). -3 gives -4 and then -3.
        QTest::newRow("plain") << 1000LL << 1500LL << 1200LL;
        QTest::newRow("odd") << 1001LL << 1501LL << 1200LL;
        QTest::newRow("negative") << -3LL << -4LL << -3LL;
        // 6148914691236517205 times 1.5 just reaches INT64_MAX. Anything larger stays at
        // INT64_MAX, and 80 % of it is 7378697629483820645.
        QTest::newRow("just fits") << 6148914691236517205LL << qlonglong(INT64_MAX) << 7378697629483820645LL;
        QTest::newRow("one past") << 6148914691236517206LL << qlonglong(INT64_MAX) << 7378697629483820645LL;
        QTest::newRow("largest") << qlonglong(INT64_MAX) << qlonglong(INT64_MAX) << 7378697629483820645LL;
    }
    void proposedLimitsSaturate() {
        QFETCH(qlonglong, size);
        const std::int64_t max = CalcMaxSize(size);
        QTEST(qlonglong(max), "max");
        QTEST(qlonglong(CalcKeikokuSize(max)), "warning");
    }

    void dialogNewEntryAndProposals() {
        Fixture f;
        FrmUserSet::Hooks hooks;
        std::vector<std::string> told;
        hooks.tell = [&](const std::string& t) { told.push_back(t); };
        PathKind kind = PathKind::Folder;
        std::int64_t size = 1000;
        // An empty path reads as missing. Any other path has the kind currently set in `kind`.
        hooks.path_kind = [&](const std::string& p) { return p.empty() ? PathKind::None : kind; };
        hooks.carries_acls = [](const std::string& p) { return !p.empty(); };
        hooks.measure = [&](const SizeRequest&) -> std::optional<std::int64_t> { return size; };
        hooks.choose_path = [](const std::string&) { return std::optional<std::string>("/srv/doc"); };
        std::function<void(FrmUserSet&)> act;
        // Instead of showing the dialog, run calls the current act and returns the result it left.
        hooks.run = [&](FrmUserSet& d) {
            act(d);
            return d.result();
        };
        FrmUserSet dialog(hooks);
        auto text = [](QLineEdit* e) { return e->text().toStdString(); };

        for (bool local : {false, true}) {
            // A new row starts at 10 and 8 in the second unit with 80 %. Security is on and open
            // only for a remote server, and the current size is editable only on this computer.
            act = [&](FrmUserSet& d) {
                QCOMPARE(text(Control<console::WinSpinEdit>(d, "SpnMaxSize")), std::string("10"));
                QCOMPARE(text(Control<console::WinSpinEdit>(d, "SpnKeikokuSize")),
                         std::string("8"));
                QCOMPARE(Control<QSpinBox>(d, "SpnPercent")->value(), 80);
                QCOMPARE(Control<console::ExTrackBar>(d, "TrcKeikoku")->value(), 80);
                QVERIFY(Control<QRadioButton>(d, "RdoTani1")->isChecked());
                QCOMPARE(Control<QComboBox>(d, "CmbMsgNo")->currentIndex(), 0);
                QVERIFY(!Control<QCheckBox>(d, "ChkOwner")->isChecked());
                QCOMPARE(Control<QRadioButton>(d, "security_on")->isChecked(), !local);
                QCOMPARE(Control<QRadioButton>(d, "security_on")->isEnabled(), !local);
                QCOMPARE(Control<QLineEdit>(d, "EdtNowSize")->isEnabled(), local);
                d.reject();
            };
            f.model.row(1) = UserGridRow{};
            // Rejecting makes Edit return false.
            QVERIFY(!dialog.Edit(f.model, 1, local));
        }

        // Typing a folder of 1000 MB and leaving the field.
        act = [&](FrmUserSet& d) {
            Control<console::EllipsisEdit>(d, "EdtUser")->setText("alice");
            Control<console::EllipsisEdit>(d, "EdtDir")->setText("/srv/alice");
            d.DirTyped = true;
            d.EdtDirExit();
            // 1000 measured gives a proposed 1500 maximum and 1200 warning. The now-known path
            // opens security.
            QCOMPARE(text(Control<QLineEdit>(d, "EdtNowSize")), std::string("1000"));
            QCOMPARE(text(Control<console::WinSpinEdit>(d, "SpnMaxSize")), std::string("1500"));
            QCOMPARE(text(Control<console::WinSpinEdit>(d, "SpnKeikokuSize")), std::string("1200"));
            QCOMPARE(Control<QSpinBox>(d, "SpnPercent")->value(), 80);
            QVERIFY(Control<QRadioButton>(d, "security_on")->isEnabled());
            // The track bar at 50 halves the maximum; a typed warning moves the track bar.
            Control<console::ExTrackBar>(d, "TrcKeikoku")->setValue(50);
            // 50 % of 1500 is 750. Typing 300 gives 20 %, 10 % gives 150, and raising the maximum
            // to 3000 keeps 10 %, giving 300.
            QCOMPARE(text(Control<console::WinSpinEdit>(d, "SpnKeikokuSize")), std::string("750"));
            QCOMPARE(Control<QSpinBox>(d, "SpnPercent")->value(), 50);
            Control<console::WinSpinEdit>(d, "SpnKeikokuSize")->setText("300");
            QCOMPARE(Control<QSpinBox>(d, "SpnPercent")->value(), 20);
            QCOMPARE(Control<console::ExTrackBar>(d, "TrcKeikoku")->value(), 20);
            QCOMPARE(text(Control<console::WinSpinEdit>(d, "SpnKeikokuSize")), std::string("300"));
            Control<QSpinBox>(d, "SpnPercent")->setValue(10);
            QCOMPARE(text(Control<console::WinSpinEdit>(d, "SpnKeikokuSize")), std::string("150"));
            Control<console::WinSpinEdit>(d, "SpnMaxSize")->setText("3000");
            QCOMPARE(text(Control<console::WinSpinEdit>(d, "SpnKeikokuSize")), std::string("300"));
            Control<QRadioButton>(d, "security_on")->setChecked(true);
            Control<QComboBox>(d, "CmbMsgNo")->setCurrentIndex(2);
            Control<console::EllipsisEdit>(d, "EdtMail")->setText("a@b");
            Control<QPushButton>(d, "Ok")->click();
        };
        QVERIFY(dialog.Edit(f.model, 1, true));
        const UserGridRow& r = f.model.row(1);
        QCOMPARE(r.user_name + r.dir_name, std::string("alice/srv/alice"));
        // 1000M is at or above the 300M warning and under the 3000M maximum, hence the warning
        // bar.
        QCOMPARE(r.max + r.warning + r.now, std::string("3000M300M1000M"));
        QCOMPARE(r.security, std::string("Yes"));
        // Message set index 2 is stored as set mark 2 + kSetMarkBase.
        QCOMPARE(r.set_mark, 2 + kSetMarkBase);
        QCOMPARE(r.bar, Bar::Warning);

        // A path that does not exist is named; the current size becomes 0.
        act = [&](FrmUserSet& d) {
            kind = PathKind::None;
            Control<console::EllipsisEdit>(d, "EdtDir")->setText("/gone");
            d.DirTyped = true;
            d.EdtDirExit();
            QCOMPARE(ToQ(told.back()), QString::fromUtf8("入力されたディレクトリ、ファイルは存在しません。"));
            QCOMPARE(text(Control<QLineEdit>(d, "EdtNowSize")), std::string("0"));
            Control<QPushButton>(d, "Ok")
                ->click();  // refused with the same message: the dialog stays
            QVERIFY(d.result() != QDialog::Accepted);
            d.reject();
        };
        QVERIFY(!dialog.Edit(f.model, 1, true));
        // The refused edit leaves the saved row's folder as it was.
        QCOMPARE(f.model.row(1).dir_name, std::string("/srv/alice"));

        // Choosing a file proposes its own size and takes restriction away.
        act = [&](FrmUserSet& d) {
            kind = PathKind::File;
            size = 100;
            d.EdtDirEllipsisClick();
            QCOMPARE(text(Control<console::EllipsisEdit>(d, "EdtDir")), std::string("/srv/doc"));
            // A file's own size of 100 becomes both maximum and warning, at 100 %, and security is
            // turned off and closed.
            QCOMPARE(text(Control<console::WinSpinEdit>(d, "SpnMaxSize")), std::string("100"));
            QCOMPARE(text(Control<console::WinSpinEdit>(d, "SpnKeikokuSize")), std::string("100"));
            QCOMPARE(Control<QSpinBox>(d, "SpnPercent")->value(), 100);
            QVERIFY(Control<QRadioButton>(d, "security_off")->isChecked());
            QVERIFY(!Control<QRadioButton>(d, "security_on")->isEnabled());
            // A new unit measures again.
            size = 7;
            Control<QRadioButton>(d, "RdoTani2")->click();
            // Clicking the K unit measures again in that unit, so 7 becomes the maximum and both
            // labels read KB.
            QCOMPARE(text(Control<console::WinSpinEdit>(d, "SpnMaxSize")), std::string("7"));
            QCOMPARE(Control<QLabel>(d, "LblMaxTni")->text(), QString("KB"));
            QCOMPARE(Control<QLabel>(d, "LblNowTani")->text(), QString("KB"));
            Control<QPushButton>(d, "Ok")->click();
        };
        QVERIFY(dialog.Edit(f.model, 1, true));
        // Stored as 7K for both the maximum and the current size.
        QCOMPARE(f.model.row(1).max + f.model.row(1).now, std::string("7K7K"));

        // Remotely a unit changes no number and not the current size's label.
        act = [&](FrmUserSet& d) {
            Control<QRadioButton>(d, "RdoTani0")->click();
            // With a remote server the unit click measures nothing. The number stays 7, and only
            // the maximum's label changes.
            QCOMPARE(text(Control<console::WinSpinEdit>(d, "SpnMaxSize")), std::string("7"));
            QCOMPARE(Control<QLabel>(d, "LblMaxTni")->text(), QString("GB"));
            QCOMPARE(Control<QLabel>(d, "LblNowTani")->text(), QString("KB"));
            d.reject();
        };
        QVERIFY(!dialog.Edit(f.model, 1, false));
    }

    // The measurer throws, and the dialog tells the exception's text once, keeping the default
    // proposals.
    void dialogMeasuringFailureIsSaid() {
        FrmUserSet::Hooks hooks;
        std::vector<std::string> told;
        hooks.tell = [&](const std::string& t) { told.push_back(t); };
        hooks.path_kind = [](const std::string&) { return PathKind::Folder; };
        hooks.carries_acls = [](const std::string&) { return true; };
        hooks.measure = [](const SizeRequest&) -> std::optional<std::int64_t> {
            throw std::runtime_error("The folder could not be measured: /srv/x: Input/output error");
        };
        FrmUserSet dialog(hooks);
        UserGridModel model(2);
        dialog.hooks().run = [](FrmUserSet& d) {
            Control<console::EllipsisEdit>(d, "EdtDir")->setText("/srv/x");
            d.DirTyped = true;
            d.EdtDirExit();
            return int(QDialog::Rejected);
        };
        QVERIFY(!dialog.Edit(model, 1, true));
        QCOMPARE(told.size(), std::size_t(1));
        QVERIFY(told[0].find("Input/output error") != std::string::npos);
        QCOMPARE(Control<console::WinSpinEdit>(dialog, "SpnMaxSize")->text(), QString("10"));
    }

    void addressDialog_data() {
        QTest::addColumn<QString>("memo");
        QTest::addColumn<QString>("field");  // after OK; unchanged when refused
        // At most three addresses: a fourth is refused with one message and the field is left
        // unchanged.
        QTest::newRow("a fourth address refused") << "a@x\nb@x\nc@x\nd@x" << " a@x , b@y";
        QTest::newRow("empty lines skipped") << "\na@x\n\n" << "a@x";
        QTest::newRow("an empty line is no address") << "a@x\n\n\nb@x" << "a@x, b@x";
    }
    void addressDialog() {
        QFETCH(QString, memo);
        FrmAddressSet dialog;
        QLineEdit edit(" a@x , b@y");
        QString shown;
        dialog.run = [&](FrmAddressSet& d) {
            shown = Control<QPlainTextEdit>(d, "mem_mail_addr")->toPlainText();
            Control<QPlainTextEdit>(d, "mem_mail_addr")->setPlainText(memo);
            return int(QDialog::Accepted);
        };
        std::vector<std::string> told;
        dialog.tell = [&](const std::string& m) { told.push_back(m); };
        QFETCH(QString, field);
        // A refusal is recognised by the expected field being the starting text.
        const bool refused = field == QString(" a@x , b@y");
        QCOMPARE(dialog.Edit(edit), !refused);
        // The field's addresses are split at commas and trimmed into one per line.
        QCOMPARE(shown, QString("a@x\nb@y"));
        QCOMPARE(edit.text(), field);
        QCOMPARE(told.size(), std::size_t(refused ? 1 : 0));
        // A rejected dialog returns false and leaves the field untouched.
        dialog.run = [](FrmAddressSet&) { return int(QDialog::Rejected); };
        edit.setText("kept");
        QVERIFY(!dialog.Edit(edit));
        QCOMPARE(edit.text(), QString("kept"));
    }

    // The page inside the real window: the tools follow the page, Enter and a double-click open
    // the dialog on the current row, the delete tool deletes the selection.
    void windowWiring() {
        fake::Machine machine("[General]\nPort=46007\n");
        tarvix::WriteDefaultSettingsFiles(machine.root());
        TMlb2 users;
        users.Separator = ',';
        users.Encrypted = true;
        // The default quota.csv is read with comma separators and encryption. Two rows are
        // appended to it, then it is saved back.
        users.LoadFromFile(machine.root() + "quota.csv");
        for (const char* name : {"alice", "bob"}) {
            users.AppendRow();
            const auto row = tarvix::DefaultRow(tarvix::SettingsTable::User);
            for (std::size_t c = 0; c < row.size(); ++c) users.SetField(int(c) + 1, row[c]);
            users.SetFieldByName("user_name", name);
            users.SetFieldByName("dir_name", std::string("/srv/none/") + name);
        }
        users.SaveToFile(machine.root() + "quota.csv");
        fake::Prompter prompter;
        fake::Ending end;
        fake::Launcher launcher;
        fake::Service service;
        FrmQuota w(prompter, end, launcher, service);
        QVERIFY(w.Create(machine.root()));
        w.show();
        w.FirstShow();
        // The user tools are closed until the user page is chosen from the menu.
        QVERIFY(!Control<QToolButton>(w, "BtnUser")->isEnabled());
        QVERIFY(!Control<QToolButton>(w, "BtnImport")->isEnabled());
        Control<QAction>(w, "OptionMenuUser")->trigger();
        QCOMPARE(Control<QTabWidget>(w, "PagQuota")->currentIndex(), int(kTabUser));
        for (QToolButton* b :
             {Control<QToolButton>(w, "BtnUser"), Control<QToolButton>(w, "BtnDel"),
              Control<QToolButton>(w, "BtnImport"), Control<QToolButton>(w, "BtnExport"),
              Control<QToolButton>(w, "BtnUserImport")})
            QVERIFY(b->isEnabled());
        // The grid always shows kUserLimit rows, filled or not.
        QCOMPARE(Control<QTableWidget>(w, "GrdQuota")->rowCount(), kUserLimit);

        int opened = 0;
        std::string shownUser;
        w.userPage().userDialog().hooks().run = [&](FrmUserSet& d) {
            ++opened;
            shownUser = Control<console::EllipsisEdit>(d, "EdtUser")->text().toStdString();
            return int(QDialog::Rejected);
        };
        Control<QTableWidget>(w, "GrdQuota")->setCurrentCell(1, 1);
        Control<QTableWidget>(w, "GrdQuota")->setFocus();
        // Return on grid row 1 opens the dialog on bob, the second user.
        QTest::keyClick(Control<QTableWidget>(w, "GrdQuota"), Qt::Key_Return);
        QCOMPARE(opened, 1);
        QCOMPARE(shownUser, std::string("bob"));
        // A double-click on another cell opens it too.
        emit Control<QTableWidget>(w, "GrdQuota")->cellDoubleClicked(0, 2);
        QCOMPARE(opened, 2);

        Control<QTableWidget>(w, "GrdQuota")->selectRow(0);
        Control<QToolButton>(w, "BtnDel")->click();
        QCOMPARE(Control<QTableWidget>(w, "GrdQuota")->item(0, 1)->text(), QStringLiteral("bob"));
        QVERIFY(!Control<QTableWidget>(w, "GrdQuota")->item(1, 1));
        // The window's settings hold the same rows, so the delete shows there too.
        QCOMPARE(w.settings().pages().grid().row(1).user_name, std::string("bob"));

        // This computer's slot may be re-measured from here.
        emit Control<QMenu>(w, "EditMenu")->aboutToShow();
        QVERIFY(Control<QAction>(w, "EditMenuReload")->isEnabled());
    }

    void measuringRunsOffTheThreadAndCancels() {
        QWidget window;
        window.show();
        std::atomic<int> measuring{0};
        const auto gui = std::this_thread::get_id();
        std::atomic<bool> offThread{true};
        // Each measure records whether it ran on the GUI thread. Only /slow waits, until it is
        // cancelled.
        MeasureRunner run = ThreadedMeasuring(&window, [&](const SizeRequest& r, SizeMeasurer& m)
                                                           -> std::optional<std::int64_t> {
            if (std::this_thread::get_id() == gui) offThread = false;
            if (r.path != "/slow") return 42;
            ++measuring;
            while (!m.Cancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return std::nullopt;
        });
        auto sizes = run({{"/a", false, 1, "u"}, {"/b", false, 1, "u"}});
        QVERIFY(sizes);
        QCOMPARE(*sizes, (std::vector<std::int64_t>{42, 42}));
        QVERIFY(offThread);

        // The ticker counts turns of the event loop while run blocks.
        int ticks = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        ticker.start(10);
        // After 600 ms, the progress dialog's button is clicked to cancel.
        QTimer::singleShot(600, [&] {
            auto* dialog = window.findChild<QProgressDialog*>("DlgMeasure");
            QVERIFY(dialog);
            QVERIFY(dialog->isVisible());
            dialog->findChild<QPushButton*>()->click();
        });
        QVERIFY(!run({{"/a", false, 1, "u"}, {"/slow", false, 1, "u"}, {"/c", false, 1, "u"}}));
        // Only /slow reached the waiting loop, and once.
        QCOMPARE(measuring.load(), 1);
        // About 60 ticks are possible in 600 ms at 10 ms, so more than 10 shows the loop kept
        // running.
        QVERIFY(ticks > 10);  // the window's loop ran all along
    }
};

QTEST_MAIN(UserPageTest)
#include "user_page_test.moc"
