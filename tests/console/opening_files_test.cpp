// The console opened on this computer's installation as it stands: the restrictions the service
// recorded, settings files the service would refuse, a column that is none of the table's. The
// real main window on real files; fakes stand only behind the doors (questions, the service).
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QToolButton>
#include <QtTest>
#include <filesystem>

#include "console/main_window.h"
#include "console/ui_text.h"
#include "console/window_settings.h"
#include "console_fakes.h"
#include "foundation/kept_restrictions.h"
#include "foundation/settings_tables.h"
#include "foundation/sjis.h"
#include "free_port.h"
#include "window_fixture.h"

using console::Answer;

namespace {

struct Window : FakedWindow {
    Window() : FakedWindow("[General]\nPort=" + std::to_string(FreePort()) + "\n") {
        tarvix::WriteDefaultSettingsFiles(machine.root());
    }
    std::string File(const char* name) const { return machine.root() + name; }
    QString Told() const {
        QString all;
        for (const auto& text : prompter.told) all += console::QFromCp(text) + "\n----\n";
        return all;
    }
    QTableWidget* Grid() { return Find<QTableWidget>("GrdQuota"); }
    QPushButton* ReleaseButton(int row) {
        return Grid()->findChild<QPushButton*>(QStringLiteral("BtnRelease%1").arg(row));
    }
    QString Status() { return Find<QLabel>("StsQuotaPanel1")->text(); }
    void Save() { QTest::mouseClick(Control<QToolButton>(*w, "BtnSave"), Qt::LeftButton); }
};

// quota.csv with one entry per row (user, folder, memo), restriction on, and a column "memo"
// that is none of the table's.
void WriteUsers(const std::string& path,
                const std::vector<std::array<std::string, 3>>& rows) {
    tarvix::TMlb2 users = tarvix::DefaultSettingsTable(tarvix::SettingsTable::User);
    users.AddField("memo");
    for (const auto& [user, folder, memo] : rows) {
        const auto cells = tarvix::DefaultRow(tarvix::SettingsTable::User);
        users.AppendRow();
        for (std::size_t c = 0; c < cells.size(); ++c) users.SetField(int(c) + 1, cells[c]);
        users.SetFieldByName("user_name", user);
        users.SetFieldByName("dir_name", sjis::FromUtf8(folder));
        users.SetFieldByName("security_flg", "1");
        users.SetFieldByName("memo", sjis::FromUtf8(memo));
    }
    users.SaveToFile(path);
}

std::string Column(const tarvix::TMlb2& table, const char* name) {
    std::string cells;
    const int column = table.FieldNumber(name);
    for (int r = 1; r <= table.RowCount(); ++r) cells += table.GetCell(column, r) + "|";
    return cells;
}

}  // namespace

class OpeningFilesTest : public QObject {
    Q_OBJECT
  private slots:
    // Users the service restricted, as its record holds them: the release button is there the
    // first time the user page shows, and after 最新の情報に更新, before any save.
    void recordedRestrictionsShowTheirButtonAtOnce() {
        Window win;
        const std::string a = win.machine.dir().File("a"), b = win.machine.dir().File("b");
        std::filesystem::create_directories(a);
        std::filesystem::create_directories(b);
        WriteUsers(win.File("quota.csv"), {{"alice", a, ""}, {"bob", b, ""}});
        writeright::KeptRestrictions kept;
        kept.Get("alice", a);
        kept.SaveTo(win.File(writeright::kKeptRestrictionsFile));

        QVERIFY(win.Show());
        QVERIFY2(win.prompter.told.empty(), qPrintable(win.Told()));
        Control<QAction>(*win.w, "OptionMenuUser")->trigger();
        QCOMPARE(win.Grid()->item(0, 9)->text(), QStringLiteral("Yes"));
        QVERIFY(win.ReleaseButton(1));
        QVERIFY(!win.ReleaseButton(2));  // restricted by the entry, not recorded: no button

        Control<QAction>(*win.w, "EditMenuReload")->trigger();
        QTRY_VERIFY(win.ReleaseButton(1));
        QVERIFY(!win.ReleaseButton(2));
    }

    // A column that is none of the table's keeps its cells with their entries through a save,
    // as the service keeps them: after the table's own columns, a deleted entry's cell gone
    // with it, an edited entry's kept, a new entry's empty.
    void aColumnOfNoTableKeepsItsCells() {
        Window win;
        const std::string root = win.machine.root();
        WriteUsers(win.File("quota.csv"),
                   {{"alice", root + "a", "memo a"}, {"bob", root + "b", "メモ b"},
                    {"carol", root + "c", "memo, \"c\""}});
        QVERIFY(win.Show());
        QVERIFY2(win.prompter.told.empty(), qPrintable(win.Told()));
        Control<QAction>(*win.w, "OptionMenuUser")->trigger();
        win.Grid()->setCurrentCell(1, 1);
        QTest::mouseClick(Control<QToolButton>(*win.w, "BtnDel"), Qt::LeftButton);
        auto& grid = win.w->settings().pages().grid();
        QCOMPARE(grid.row(2).user_name, std::string("carol"));
        grid.row(2).mail_addr = "carol@example.test";
        grid.row(3).user_name = "dave";
        grid.row(3).dir_name = root + "d";
        grid.row(3).max = grid.row(3).warning = grid.row(3).now = "1M";
        win.Save();

        const tarvix::TMlb2 users = LoadTable(win.File("quota.csv"));
        QCOMPARE(users.FieldNumber("memo"), int(tarvix::Columns(tarvix::SettingsTable::User).size()) + 1);
        QCOMPARE(Column(users, "user_name"), std::string("alice|carol|dave|"));
        QCOMPARE(Column(users, "memo"), sjis::FromUtf8("memo a|memo, \"c\"||"));
        QCOMPARE(Column(users, "mail_addr"), std::string("|carol@example.test||"));
    }
};

QTEST_MAIN(OpeningFilesTest)
#include "opening_files_test.moc"
