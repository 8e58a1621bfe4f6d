// The console's server classes against the real TarvoService: the service on 127.0.0.2, the
// console on 127.0.0.1, one port; the discovery call goes to 127.0.0.2.
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>

#include "../service/free_port.h"
#include "console/main_window.h"
#include "console/navigation.h"
#include "console/server_directory.h"
#include "console/server_tree.h"
#include "console/settings_pages.h"
#include "console/ui_text.h"
#include "console/window_settings.h"
#include "console_fakes.h"
#include "foundation/settings_tables.h"
#include "foundation/sjis.h"
#include "loopback_only.h"
#include "real_service.h"
#include "window_fixture.h"

using namespace console;
using namespace std::chrono_literals;

namespace {

tarvix::TMlb2 UserTable(int rows) {
    tarvix::TMlb2 users = tarvix::DefaultSettingsTable(tarvix::SettingsTable::User);
    for (int i = 1; i <= rows; ++i) {
        const auto row = tarvix::DefaultRow(tarvix::SettingsTable::User);
        users.AppendRow();
        for (std::size_t c = 0; c < row.size(); ++c) users.SetField(int(c) + 1, row[c]);
        users.SetFieldByName("user_name", "user" + std::to_string(i));
        users.SetFieldByName("dir_name", "/srv/share/user" + std::to_string(i));
        users.SetFieldByName("dir_max", "100");
    }
    return users;
}

struct Rig {
    int port = FreePort();
    RealService service{port};
    TestDir console_dir;
    std::vector<std::string> messages;

    DirectoryOptions Options() {
        DirectoryOptions o;
        o.root_dir = console_dir.Path().string();
        o.local_name = "CONSOLE";
        o.port = quint16(port);
        o.discovery.target = QHostAddress("127.0.0.2");
        o.discovery.listen_address = QHostAddress("127.0.0.1");
        o.discovery.first_local_address = "192.0.2.1";  // as if on a network
        o.discovery_wait = 1000ms;
        o.reply_wait = 5000ms;
        return o;
    }
    DirectoryHooks Hooks() {
        return {{}, [this](const std::string& m) { messages.push_back(m); }};
    }
    // The service with two users, run as nobody, who owns the installation (so that taking the
    // write right from the folder makes its files unwritable).
    bool StartAsNobody() {
        tarvix::WriteDefaultSettingsFiles(service.root());
        UserTable(2).SaveToFile(service.File("quota.csv"));
        std::filesystem::create_directories(service.File("Log"));
        service.RunAsNobody();
        return service.Start();
    }
    // Stops the service and reads the users it kept in quota.csv.
    bool StopAndLoadUsers(tarvix::TMlb2& saved) {
        if (!service.Stop()) return false;
        tarvix::SetFixedColumns(saved, tarvix::SettingsTable::User);
        return saved.LoadFromFile(service.File("quota.csv"));
    }
};

}  // namespace

class ServersITest : public QObject {
    Q_OBJECT

  private slots:
    // Found by the call, read, edited and saved back; the service keeps the edit in quota.csv.
    void findReadEditSave() {
        Rig rig;
        tarvix::WriteDefaultSettingsFiles(rig.service.root());
        UserTable(3).SaveToFile(rig.service.File("quota.csv"));
        QVERIFY(rig.service.Start());

        ServerDirectory d(rig.Options(), rig.Hooks());
        QVERIFY(d.OpenListener());
        d.Search({}, {});
        QCOMPARE(d.servers().Count(), 2);
        const ServerSlot& found = d.servers().at(1);
        QCOMPARE(found.info.ip, std::string("127.0.0.2"));
        QCOMPARE(found.info.version, std::string("Tarvomax 3.51"));
        QCOMPARE(d.servers().Image(1), kImageBroadcast);

        QVERIFY(d.RemoteLoad(1));
        QVERIFY(rig.messages.empty());
        tarvix::TMlb2& users = d.servers().at(1).tables->users;
        QCOMPARE(users.RowCount(), 3);
        QCOMPARE(d.servers().at(1).tables->msg.RowCount(), 10);
        users.GoToRow(2);
        users.SetFieldByName("dir_max", "250");
        users.SetFieldByName("user_alias", sjis::FromUtf8("経理部"));
        QCOMPARE(d.RemoteSave(1), SaveResult::Saved);
        QVERIFY(rig.messages.empty());

        tarvix::TMlb2 saved;
        QVERIFY(rig.StopAndLoadUsers(saved));
        QCOMPARE(saved.RowCount(), 3);
        saved.GoToRow(2);
        QCOMPARE(saved.GetFieldByName("dir_max"), std::string("250"));
        QCOMPARE(saved.GetFieldByName("user_alias"), sjis::FromUtf8("経理部"));
    }

    // The service takes the tables but cannot write its settings files: the save is no success.
    void aSaveTheServiceCouldNotWriteFails() {
        Rig rig;
        QVERIFY(rig.StartAsNobody());

        ServerDirectory d(rig.Options(), rig.Hooks());
        QVERIFY(d.OpenListener());
        d.Search({}, {});
        QCOMPARE(d.servers().Count(), 2);
        QVERIFY(d.RemoteLoad(1));
        QVERIFY(::chmod(rig.service.root().c_str(), 0555) == 0);
        const std::string before = TestDir::Read(rig.service.File("quota.csv"));
        d.servers().at(1).tables->users.GoToRow(1);
        d.servers().at(1).tables->users.SetFieldByName("dir_max", "250");
        QVERIFY(d.RemoteSave(1) != SaveResult::Saved);
        QCOMPARE(TestDir::Read(rig.service.File("quota.csv")), before);
        QVERIFY(::chmod(rig.service.root().c_str(), 0755) == 0);
    }

    // Added by its address, kept in server.csv and found again by the next search; once the
    // service is gone the search reports it and drops it from the file.
    void addedServerAndItsDisappearance() {
        Rig rig;
        QVERIFY(rig.service.Start());
        DirectoryOptions o = rig.Options();
        o.discovery.first_local_address = "127.0.0.1";  // no call: the listed server only
        o.reply_wait = 1500ms;
        ServerDirectory d(o, rig.Hooks());
        QVERIFY(d.OpenListener());
        d.Search({}, {});
        const int i = d.ProbeAndAdd("127.0.0.2");
        QCOMPARE(i, 1);
        QCOMPARE(d.servers().Image(i), kImageListed);
        d.Search({}, {});
        QCOMPARE(d.servers().Count(), 2);
        QCOMPARE(d.servers().at(1).info.ip, std::string("127.0.0.2"));
        QVERIFY(rig.messages.empty());

        QVERIFY(rig.service.Stop());
        d.Search({}, {});
        QCOMPARE(d.servers().Count(), 1);
        QCOMPARE(rig.messages.size(), std::size_t(1));
        QVERIFY(rig.messages[0].ends_with("\t127.0.0.2"));
        d.file().Load();
        QCOMPARE(d.file().RowCount(), 0);
    }

    // The whole window: the service is found on loopback, its users opened, one edited, the
    // window closed with Yes; once the service has stopped, the edit is in its quota.csv.
    void wholeWindow() {
        Rig rig;
        tarvix::WriteDefaultSettingsFiles(rig.service.root());
        UserTable(3).SaveToFile(rig.service.File("quota.csv"));
        QVERIFY(rig.service.Start());

        FakedWindow win("[General]\nPort=" + std::to_string(rig.port) +
                        "\nFirstLocalAddress=192.0.2.1\nDiscoveryTarget=127.0.0.2\n"
                        "ConsoleListenAddress=127.0.0.1\n");
        tarvix::WriteDefaultSettingsFiles(win.machine.root());
        QVERIFY(win.Show());
        FrmQuota& w = *win.w;
        fake::Prompter& prompter = win.prompter;

        QTreeWidget* tree = Control<QTreeWidget>(w, "TreQuota");
        QCOMPARE(tree->topLevelItemCount(), 2);
        QTreeWidgetItem* server = tree->topLevelItem(1);
        QCOMPARE(server->data(0, Qt::UserRole).toInt(), kImageBroadcast);
        QCOMPARE(w.servers().directory().servers().at(1).info.ip, std::string("127.0.0.2"));

        // Its users node, clicked.
        server->setExpanded(true);
        QTreeWidgetItem* usersNode = server->child(0);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                          tree->visualItemRect(usersNode).center());
        QVERIFY2(prompter.told.empty(), prompter.told.empty() ? "" : prompter.told[0].c_str());
        QCOMPARE(server->data(0, Qt::UserRole).toInt(), kImageBroadcastRead);
        QCOMPARE(Control<QTabWidget>(w, "PagQuota")->currentIndex(), 1);
        QVERIFY(Control<QToolButton>(w, "BtnUser")->isEnabled());
        QCOMPARE(w.session().state().current_server, 1);

        // The server's users are in the grid; one of them edited there.
        QCOMPARE(w.servers().TablesOf(1).users.RowCount(), 3);
        QVERIFY(
            !Control<QTableWidget>(w, "GrdQuota")->findItems("user2", Qt::MatchExactly).isEmpty());
        UserGridModel& grid = w.settings().pages().grid();
        QCOMPARE(grid.row(2).user_name, std::string("user2"));
        grid.row(2).max = "250" + grid.row(2).max.substr(grid.row(2).max.size() - 1);
        grid.row(2).user_alias = sjis::FromUtf8("経理部");

        prompter.answers = {Answer::Yes};
        QTest::mouseClick(Control<QToolButton>(w, "BtnClose"), Qt::LeftButton);
        QVERIFY(!w.isVisible());
        QVERIFY2(prompter.told.empty(), prompter.told.empty() ? "" : prompter.told[0].c_str());

        tarvix::TMlb2 saved;
        QVERIFY(rig.StopAndLoadUsers(saved));
        QCOMPARE(saved.RowCount(), 3);
        saved.GoToRow(2);
        QCOMPARE(saved.GetFieldByName("user_name"), std::string("user2"));
        QCOMPARE(saved.GetFieldByName("dir_max"), std::string("250"));
        QCOMPARE(saved.GetFieldByName("user_alias"), sjis::FromUtf8("経理部"));
        saved.GoToRow(3);
        QCOMPARE(saved.GetFieldByName("dir_max"), std::string("100"));
    }

    // BtnSave on a server that takes the settings but cannot write its files (it runs as
    // nobody on a read-only RootDir): one message, which says so, and the edits stay unsaved.
    void saveTheServiceCouldNotWriteIsOneMessage() {
        Rig rig;
        QVERIFY(rig.StartAsNobody());
        auto writable = qScopeGuard([&] { ::chmod(rig.service.root().c_str(), 0755); });
        QVERIFY(::chmod(rig.service.root().c_str(), 0555) == 0);

        FakedWindow win("[General]\nPort=" + std::to_string(rig.port) +
                        "\nFirstLocalAddress=192.0.2.1\nDiscoveryTarget=127.0.0.2\n"
                        "ConsoleListenAddress=127.0.0.1\n");
        tarvix::WriteDefaultSettingsFiles(win.machine.root());
        QVERIFY(win.Show());
        QTreeWidget* tree = Control<QTreeWidget>(*win.w, "TreQuota");
        QCOMPARE(tree->topLevelItemCount(), 2);
        tree->topLevelItem(1)->setExpanded(true);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                          tree->visualItemRect(tree->topLevelItem(1)->child(0)).center());
        QCOMPARE(win.w->session().state().current_server, 1);
        const std::string before = TestDir::Read(rig.service.File("quota.csv"));
        UserGridModel& grid = win.w->settings().pages().grid();
        grid.row(1).max = "250" + grid.row(1).max.substr(grid.row(1).max.size() - 1);

        QTest::mouseClick(Control<QToolButton>(*win.w, "BtnSave"), Qt::LeftButton);
        QCOMPARE(win.prompter.told.size(), std::size_t(1));
        const QString told = QFromCp(win.prompter.told[0]);
        QVERIFY2(told.contains(QString::fromUtf8("受け取りましたが")) &&
                     told.contains("quota.csv") && told.contains("127.0.0.2"),
                 qPrintable(told));
        QVERIFY(win.w->settings().pages().HasUnsavedEdits());
        QCOMPARE(TestDir::Read(rig.service.File("quota.csv")), before);
        // The service took them: read again, it sends the edited rows.
        QVERIFY(win.w->servers().directory().RemoteLoad(1));
        tarvix::TMlb2& users = win.w->servers().TablesOf(1).users;
        QCOMPARE(users.GetCell(users.FieldNumber("dir_max"), 1), std::string("250"));
    }
};

QTEST_MAIN(ServersITest)
#include "servers_itest.moc"
