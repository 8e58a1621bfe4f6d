// The whole window against the real TarvoService on loopback: a remote server's user page gets a
// user exchange file imported; the import saves at once; once the service has stopped, its
// quota.csv holds exactly the imported rows.
#include <QTableWidget>
#include <QTreeWidget>
#include <QToolButton>
#include <QtTest>

#include "../service/free_port.h"
#include "console/cp932_text.h"
#include "console/main_window.h"
#include "console/navigation.h"
#include "console/server_tree.h"
#include "console/user_grid_commands.h"
#include "console/user_page.h"
#include "console_fakes.h"
#include "foundation/settings_tables.h"
#include "foundation/user_exchange.h"
#include "loopback_only.h"
#include "real_service.h"
#include "window_fixture.h"

using namespace console;

class UserImportITest : public QObject {
    Q_OBJECT
  private slots:
    // The old users are written to quota.csv before the service starts. The import must then
    // replace them, and the file read back once the service has stopped shows whether the import's
    // own save reached the service's files.
    void importIntoARemoteServerReachesItsFiles() {
        const int port = FreePort();
        RealService service{port};
        tarvix::WriteDefaultSettingsFiles(service.root());
        // Each old row begins as the table's default row and then gets its own name and folder.
        // SetField counts columns from 1, hence int(c) + 1.
        tarvix::TMlb2 old = tarvix::DefaultSettingsTable(tarvix::SettingsTable::User);
        for (const char* name : {"old1", "old2", "old3"}) {
            const auto row = tarvix::DefaultRow(tarvix::SettingsTable::User);
            old.AppendRow();
            for (std::size_t c = 0; c < row.size(); ++c) old.SetField(int(c) + 1, row[c]);
            old.SetFieldByName("user_name", name);
            old.SetFieldByName("dir_name", std::string("/srv/none/") + name);
        }
        // Saved before Start, so the running service begins with three users whom the import
        // should remove.
        old.SaveToFile(service.File("quota.csv"));
        QVERIFY(service.Start());

        // The port given to the window is the one the loopback service was started on.
        FakedWindow win("[General]\nPort=" + std::to_string(port) +
                        "\nFirstLocalAddress=192.0.2.1\nDiscoveryTarget=127.0.0.2\n"
                        "ConsoleListenAddress=127.0.0.1\n");
        QVERIFY(win.Show());
        FrmQuota& w = *win.w;
        fake::Prompter& prompter = win.prompter;
        // The second top-level item is the server this test imports into. It is expanded first,
        // because otherwise its first child has no visible rect to click.
        QCOMPARE(Control<QTreeWidget>(w, "TreQuota")->topLevelItemCount(), 2);
        QTreeWidgetItem* server = Control<QTreeWidget>(w, "TreQuota")->topLevelItem(1);
        server->setExpanded(true);
        QTest::mouseClick(
            Control<QTreeWidget>(w, "TreQuota")->viewport(), Qt::LeftButton, {},
            Control<QTreeWidget>(w, "TreQuota")->visualItemRect(server->child(0)).center());
        QCOMPARE(Control<QTabWidget>(w, "PagQuota")->currentIndex(), kPageUser);
        QVERIFY(Control<QToolButton>(w, "BtnImport")->isEnabled());
        // Before the import, the grid's first row shows the first old user read from the service.
        QCOMPARE(Control<QTableWidget>(w, "GrdQuota")->item(0, 1)->text(), QStringLiteral("old1"));

        // A file as a spreadsheet leaves it: a byte-order mark, LF line ends, a bad row.
        TestDir dir;
        const std::string file = dir.File("users.csv");
        TestDir::Write(file,
                       "\xEF\xBB\xBF\"User_Name\",\"User_Alias\",\"Dir_Name\",\"Dir_Max\","
                       "\"Dir_Keikoku\",\"Tani\",\"Mail_Address\",\"Flg_Security\",\"Flg_User\","
                       "\"Msg_No\"\n"
                       "\"alice\",\"" + Cp("経理") + "\",\"/srv/imp/alice\",\"10\",\"8\",\"0\","
                       "\"a@example.jp\",\"1\",\"1\",\"2\"\n"
                       "\"\",\"\",\"/srv/imp/nobody\",\"1\",\"1\",\"1\",\"\",\"0\",\"0\",\"0\"\n"
                       "\"bob\",\"\",\"/srv/imp/bob\",\"500\",\"400\",\"1\",\"\",\"0\",\"0\",\"0\"\n");
        // The open-file hook is replaced so that no file dialog appears and the import reads the
        // file written just above.
        w.userPage().hooks().open_file = [file] { return std::optional<std::string>(file); };
        prompter.told.clear();  // what the start said of this computer's own settings
        // One Yes is queued for the single question the import asks, and exactly one question is
        // checked below.
        prompter.answers = {Answer::Yes};
        QTest::mouseClick(Control<QToolButton>(w, "BtnImport"), Qt::LeftButton);
        QCOMPARE(prompter.asked.size(), std::size_t(1));
        QCOMPARE(prompter.told.size(), std::size_t(1));
        // Three data rows are counted. The empty-user row is record 2 and is rejected with code
        // -1, so two rows are imported.
        QCOMPARE(prompter.told[0], Cp("インポート処理が、終了しました。\r\n全レコード件数\t\t3\r\n"
                                      "インポート件数\t\t2\r\nエラー件数\t\t1\r\nエラーレコードNo\t2\r\n"
                                      "エラーコード\t\t-1\r\n"
                                      "-1: User_Name が空です。"));
        // bob sits in the second grid row: the rejected row leaves no gap, and the old rows are
        // gone.
        QCOMPARE(Control<QTableWidget>(w, "GrdQuota")->item(1, 1)->text(), QStringLiteral("bob"));

        // Closed without saving again: what the service holds came from the import's save.
        prompter.answers = {Answer::No};
        // No to the closing question means the window saves nothing further.
        QTest::mouseClick(Control<QToolButton>(w, "BtnClose"), Qt::LeftButton);
        QVERIFY(!w.isVisible());
        // The service is stopped before quota.csv is read, so the file is in its final state.
        QVERIFY(service.Stop());

        tarvix::TMlb2 saved;
        // The fixed user columns are set before loading so fields can be compared by position.
        tarvix::SetFixedColumns(saved, tarvix::SettingsTable::User);
        QVERIFY(saved.LoadFromFile(service.File("quota.csv")));
        QCOMPARE(saved.RowCount(), 2);
        saved.GoToRow(1);
        // The stored row has thirteen fields in the settings file's own order, which is not the
        // exchange file's ten-column order.
        const std::vector<std::string> alice = {"alice", Cp("経理"), "/srv/imp/alice", "10", "8",
                                                "0",     "0",        "a@example.jp",   "1",  "0",
                                                "0",     "1",        "2"};
        QCOMPARE(saved.Rows()[0], alice);
        QCOMPARE(saved.Rows()[1][0], std::string("bob"));
        // Dir_Max is stored as the number that was imported, "500", with no unit letter attached.
        QCOMPARE(saved.Rows()[1][3], std::string("500"));
    }
};

QTEST_MAIN(UserImportITest)
#include "user_import_itest.moc"
