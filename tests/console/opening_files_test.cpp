// The console opened on this computer's installation as it stands: the restrictions the service
// recorded, settings files the service would refuse, a column that is none of the table's. The
// real main window on real files; fakes stand only behind the doors (questions, the service).
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QToolButton>
#include <QtTest>
#include <filesystem>

#include "console/main_window.h"
#include "console/ui_text.h"
#include "console/window_settings.h"
#include "console_fakes.h"
#include "foundation/restriction_record.h"
#include "foundation/settings_tables.h"
#include "foundation/sjis.h"
#include "free_port.h"
#include "window_fixture.h"

using console::Answer;

namespace {

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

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
void WriteUsers(const std::string& path, const std::vector<std::array<std::string, 3>>& rows) {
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
        {
            writeright::RestrictionRecord record(
                std::filesystem::path(win.File("quota.csv")).parent_path().string());
            QVERIFY(record.Lock(std::chrono::milliseconds(0)).ok());
            QVERIFY(record.Load().ok());
            writeright::TakenPath taken;
            taken.path = a;
            taken.entries = {{false, posixacl::Tag::User, 1000}};
            writeright::RestrictionRecord::Batch batch;
            batch.Taken("alice", a, taken);
            QVERIFY(record.Append(batch, true).ok());
        }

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
        WriteUsers(win.File("quota.csv"), {{"alice", root + "a", "memo a"},
                                           {"bob", root + "b", "メモ b"},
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
        QCOMPARE(users.FieldNumber("memo"),
                 int(tarvix::Columns(tarvix::SettingsTable::User).size()) + 1);
        QCOMPARE(Column(users, "user_name"), std::string("alice|carol|dave|"));
        QCOMPARE(Column(users, "memo"), sjis::FromUtf8("memo a|memo, \"c\"||"));
        QCOMPARE(Column(users, "mail_addr"), std::string("|carol@example.test||"));
    }

    // A settings file the service would refuse: one box at the opening, in Japanese, naming the
    // file and why, and saying what its page shows; nothing else promises a write of it.
    void aRefusedFileIsNamedOnceInJapanese_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("from");  // in the file's bytes, this ...
        QTest::addColumn<QByteArray>("to");    // ... becomes this
        QTest::addColumn<QString>("why");      // the box says, after the file's name
        const QByteArray bom("\xEF\xBB\xBF");
        QTest::newRow("quota.csv, byte-order mark")
            << "quota.csv" << QByteArray("\"user_name\"") << bom + "\"user_name\""
            << U("バイトオーダーマーク（BOM）で始まっています");
        QTest::newRow("env.csv, byte-order mark")
            << "env.csv" << QByteArray("\"smtp_svr\"") << bom + "\"smtp_svr\""
            << U("バイトオーダーマーク（BOM）で始まっています");
        QTest::newRow("msg.csv, LF line ends")
            << "msg.csv" << QByteArray("\r\n") << QByteArray("\n")
            << U("行末が CR LF ではありません");
        QTest::newRow("quota.csv, a name lost from the header")
            << "quota.csv" << QByteArray("\"dir_now\",") << QByteArray()
            << U("1行目に quota.csv の項目名 dir_now がありません");
        QTest::newRow("env.csv, cells that do not decipher")
            << "env.csv" << QByteArray("\r\n\"") << QByteArray("\r\n\"%%")
            << U("1 個のセルが復号できません（最初は 1 行目）");
    }
    void aRefusedFileIsNamedOnceInJapanese() {
        QFETCH(QString, file);
        QFETCH(QByteArray, from);
        QFETCH(QByteArray, to);
        QFETCH(QString, why);
        Window win;
        const std::string path = win.File(file.toUtf8().constData());
        QByteArray bytes = QByteArray::fromStdString(TestDir::Read(path));
        QVERIFY(bytes.contains(from));
        bytes.replace(from, to);
        TestDir::Write(path, bytes.toStdString());

        QVERIFY(win.Show());
        QCOMPARE(win.prompter.told.size(), std::size_t(1));
        const QString told = win.Told();
        QVERIFY2(told.contains(file + ": " + why), qPrintable(told));
        const QRegularExpression english("\\b(it|its|the|is|does|cannot|cells|line)\\b");
        QVERIFY2(!told.contains(english), qPrintable(told));
        QVERIFY2(!told.contains(U("書き込まれます")), qPrintable(told));
    }

    // A refused msg.csv shows the message pages empty, as the box says: no text of a set the
    // service does not have.
    void aRefusedMessageFileShowsEmptyPages() {
        Window win;
        const std::string path = win.File("msg.csv");
        const std::string bytes = "\xEF\xBB\xBF" + TestDir::Read(path);
        TestDir::Write(path, bytes);
        QVERIFY(win.Show());
        QVERIFY2(win.Told().contains(U("空のページ")), qPrintable(win.Told()));
        Control<QAction>(*win.w, "OptionMenuMail1")->trigger();
        for (const char* edit : {"EdtKeikokuSubject", "EdtOverSubject"})
            QCOMPARE(win.Find<QLineEdit>(edit)->text(), QString());
        for (const char* memo : {"MemKeikokuBody", "MemOverBody"})
            QCOMPARE(win.Find<QPlainTextEdit>(memo)->toPlainText(), QString());
        win.Save();
        QCOMPARE(TestDir::Read(path), bytes);
        QTest::mouseClick(Control<QToolButton>(*win.w, "BtnServerReload"), Qt::LeftButton);
        QCOMPARE(win.Find<QLineEdit>("EdtKeikokuSubject")->text(), QString());
        win.Save();
        QCOMPARE(TestDir::Read(path), bytes);
    }

    // A save that keeps a refused env.csv: the box of the save and the status bar both name
    // the file that was not written; the others are written.
    void aSaveThatKeepsAFileSaysSo() {
        Window win;
        const std::string path = win.File("env.csv");
        const std::string bytes = "\xEF\xBB\xBF" + TestDir::Read(path);
        TestDir::Write(path, bytes);
        QVERIFY(win.Show());
        win.prompter.told.clear();
        Control<QAction>(*win.w, "OptionMenuEnv")->trigger();
        win.Find<QLineEdit>("EdtFromMail")->setText("kanri@example.test");
        Control<QAction>(*win.w, "OptionMenuUser")->trigger();
        auto& grid = win.w->settings().pages().grid();
        grid.row(1).user_name = "alice";
        grid.row(1).dir_name = win.machine.root();
        grid.row(1).max = grid.row(1).warning = grid.row(1).now = "1M";
        win.Save();

        QCOMPARE(TestDir::Read(path), bytes);
        QCOMPARE(Column(LoadTable(win.File("quota.csv")), "user_name"), std::string("alice|"));
        QVERIFY2(win.Told().contains("env.csv"), qPrintable(win.Told()));
        const QString status = win.Status();
        QVERIFY2(status.contains("env.csv") && status.contains(U("書き換えていません")),
                 qPrintable(status));

        // The pages filled again (the server search) and saved again: still kept, nothing more
        // said of cells the opening named.
        win.prompter.told.clear();
        QTest::mouseClick(Control<QToolButton>(*win.w, "BtnServerReload"), Qt::LeftButton);
        QVERIFY2(win.prompter.told.empty(), qPrintable(win.Told()));
        Control<QAction>(*win.w, "OptionMenuEnv")->trigger();
        win.Find<QLineEdit>("EdtFromMail")->setText("other@example.test");
        win.Save();
        QCOMPARE(TestDir::Read(path), bytes);
        QVERIFY2(win.Status().contains("env.csv"), qPrintable(win.Status()));
    }
};

QTEST_MAIN(OpeningFilesTest)
#include "opening_files_test.moc"
