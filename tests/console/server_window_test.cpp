// The server tree of the real main window against scripted services on loopback: the console
// listens on 127.0.0.1, the services on 127.0.0.2 and up; every question is answered by a fake
// prompter and the local service is a fake.
#include <QAction>
#include <QComboBox>
#include <QTableWidget>
#include <QLineEdit>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>
#include <QLabel>

#include "../service/free_port.h"
#include "console/add_server_dialog.h"
#include "console/console_client.h"
#include "console/main_window.h"
#include "console/server_tree.h"
#include "console/ellipsis_edit.h"
#include "console/user_page.h"
#include "console/user_set_dialog.h"
#include "console/splash.h"
#include "console/ui_text.h"
#include "platform/protocol_client.h"
#include "console/window_settings.h"
#include "console_fakes.h"
#include "fake_service.h"
#include "foundation/settings_tables.h"
#include "loopback_only.h"
#include "window_fixture.h"

using console::Answer;

namespace {

tarvix::TMlb2 Users(const std::vector<std::string>& names) {
    tarvix::TMlb2 users = tarvix::DefaultSettingsTable(tarvix::SettingsTable::User);
    for (const auto& name : names) {
        const auto row = tarvix::DefaultRow(tarvix::SettingsTable::User);
        users.AppendRow();
        for (std::size_t c = 0; c < row.size(); ++c) users.SetField(int(c) + 1, row[c]);
        users.SetFieldByName("user_name", name);
        users.SetFieldByName("dir_name", "/srv/share/" + name);
    }
    return users;
}

std::vector<std::string> UserNames(const tarvix::TMlb2& users) {
    std::vector<std::string> names;
    const int column = users.FieldNumber("user_name");
    for (int r = 1; r <= users.RowCount(); ++r) names.push_back(users.GetCell(column, r));
    return names;
}

// The window on a private installation. `call`: the search sends its call to 127.0.0.2 (the
// computer then seems to be on a network); otherwise it probes server.csv only.
struct Window : FakedWindow {
    explicit Window(bool call, std::vector<console::ServerInfo> listed = {},
                    quint16 freePort = quint16(FreePort()))
        : FakedWindow("[General]\nPort=" + std::to_string(freePort) +
                      (call ? "\nFirstLocalAddress=192.0.2.1\nDiscoveryTarget=127.0.0.2\n"
                            : "\nFirstLocalAddress=127.0.0.1\nDiscoveryTarget=127.0.0.1\n") +
                      "ConsoleListenAddress=127.0.0.1\n"),
          port(freePort) {
        tarvix::WriteDefaultSettingsFiles(machine.root());
        if (!listed.empty()) {
            console::ServerFile file(machine.root());
            file.Load();
            for (const auto& info : listed) file.Append(info);
            file.Save();
        }
        Make();
    }

    quint16 port;

    QTreeWidget* tree() { return Control<QTreeWidget>(*w, "TreQuota"); }
    int Nodes() { return tree()->topLevelItemCount(); }
    QTreeWidgetItem* Node(int server, int settings = -1) {
        QTreeWidgetItem* item = tree()->topLevelItem(server);
        return item && settings >= 0 ? item->child(settings) : item;
    }
    int Image(int server) { return Node(server)->data(0, Qt::UserRole).toInt(); }
    QString Text(int server) { return Node(server)->text(0); }
    // A mouse click on a node, as the user makes it (press and release).
    void Click(int server, int settings = -1) {
        QTreeWidgetItem* item = Node(server, settings);
        if (item->parent()) item->parent()->setExpanded(true);
        tree()->scrollToItem(item);
        QTest::mouseClick(tree()->viewport(), Qt::LeftButton, {},
                          tree()->visualItemRect(item).center());
    }
    tarvix::TMlb2& UsersOf(int server) { return w->servers().TablesOf(server).users; }
    // Closes with the question answered Yes: the shown server's settings are saved.
    void CloseWithYes() {
        prompter.answers = {Answer::Yes};
        QTest::mouseClick(Control<QToolButton>(*w, "BtnClose"), Qt::LeftButton);
    }
};

}  // namespace

class ServerWindowTest : public QObject {
    Q_OBJECT
  private slots:
    // A listed server that is gone, at start-up: its message is not hidden behind the splash
    // nor shown under the hourglass; the window stays disabled until the search has ended.
    void absentListedServerAtStartUp() {
        struct Watching : fake::Prompter {
            std::function<void()> on_tell;
            void Tell(const std::string& caption, const std::string& text,
                      console::Severity severity) override {
                if (on_tell) on_tell();
                fake::Prompter::Tell(caption, text, severity);
            }
        };
        const quint16 port = quint16(FreePort());
        fake::Machine machine("[General]\nPort=" + std::to_string(port) + "\n");
        tarvix::WriteDefaultSettingsFiles(machine.root());
        const console::ServerInfo gone{"GONE", "127.0.0.5", "Tarvomax 3.51"};
        console::ServerFile file(machine.root());
        file.Load();
        file.Append(gone);
        file.Save();
        Watching prompter;
        fake::Ending end;
        fake::Launcher launcher;
        fake::Service service;
        console::FrmPellacor splash;
        splash.show();
        console::FrmQuota w(prompter, end, launcher, service, &splash);
        bool splashShown = true, hourglass = true, enabled = true;
        prompter.on_tell = [&] {
            splashShown = splash.isVisible();
            hourglass = QApplication::overrideCursor() != nullptr;
            enabled = w.isEnabled();
        };
        QVERIFY(w.Create(machine.root()));
        w.show();
        w.FirstShow();
        QCOMPARE(prompter.told, std::vector<std::string>{console::NoAnswerText(gone)});
        QVERIFY(!splashShown);
        QVERIFY(!hourglass);
        QVERIFY(!enabled);
        QVERIFY(w.isEnabled());
        QVERIFY(!QApplication::overrideCursor());
        QCOMPARE(Control<QTreeWidget>(w, "TreQuota")->topLevelItemCount(), 1);
        file.Load();
        QCOMPARE(file.RowCount(), 0);
    }

    // A service that answers the version probe but not "read user": one message for the one
    // click, the node stays unread, only its information rows are shown, and closing with Yes
    // sends nothing to it (the pages still belong to this computer).
    void silentServerDuringRemoteLoadThenClose() {
        Window win(false, {{"MUTE", "127.0.0.2", "Tarvomax 3.51"}});
        FakeService fake("127.0.0.2", win.port);
        fake.name = "MUTE";
        fake.mute_command = "read user";
        QVERIFY(fake.ListenTcp());
        QVERIFY(win.Show());
        QCOMPARE(win.Nodes(), 2);
        QCOMPARE(win.Image(1), console::kImageListed);
        QCOMPARE(fake.connections, 1);  // the version probe

        win.Click(1, 0);
        QCOMPARE(win.prompter.told, std::vector<std::string>{console::RemoteLoadFailedText()});
        QCOMPARE(fake.connections, 2);
        QCOMPARE(fake.CountLines("read user"), 1);
        QCOMPARE(win.Image(1), console::kImageListed);
        QCOMPARE(Control<QTabWidget>(*win.w, "PagQuota")->currentIndex(), 0);
        QCOMPARE(win.tree()->currentItem(), win.Node(1));
        QCOMPARE(win.w->session().state().current_server, 1);
        QVERIFY(win.w->isEnabled());
        QVERIFY(!Control<QToolButton>(*win.w, "BtnUser")->isEnabled());

        win.CloseWithYes();
        QVERIFY(!win.w->isVisible());
        QCOMPARE(fake.connections, 2);
        QCOMPARE(fake.CountLines("write user") + fake.CountLines("write msg") +
                     fake.CountLines("write env"),
                 0);
        QCOMPARE(win.prompter.told.size(), std::size_t(1));
    }

    // Deleting a server moves the one behind it up with its own tables: it stays read, shows
    // its own users without reading them again, and a save goes to it alone.
    void deletionKeepsTheLaterServersTables() {
        Window win(false,
                   {{"A", "127.0.0.2", "Tarvomax 3.51"}, {"B", "127.0.0.3", "Tarvomax 3.51"}});
        FakeService a("127.0.0.2", win.port), b("127.0.0.3", win.port);
        a.name = "A";
        b.name = "B";
        a.users = Users({"anna"});
        b.users = Users({"bert", "bianca"});
        QVERIFY(a.ListenTcp());
        QVERIFY(b.ListenTcp());
        QVERIFY(win.Show());
        QCOMPARE(win.Nodes(), 3);

        win.Click(2, 0);
        QCOMPARE(win.Image(2), console::kImageListedRead);
        QCOMPARE(b.connections, 4);  // version, users, messages, environment
        win.Click(1, -1);
        QVERIFY(Control<QToolButton>(*win.w, "BtnServerDel")->isEnabled());
        win.prompter.answers = {Answer::Yes};
        QTest::mouseClick(Control<QToolButton>(*win.w, "BtnServerDel"), Qt::LeftButton);
        QCOMPARE(win.prompter.asked.back().text,
                 console::DeleteQuestionText({"A", "127.0.0.2", "Tarvomax 3.51"}));
        QCOMPARE(win.Nodes(), 2);
        QCOMPARE(win.Text(1), QString("B"));
        QCOMPARE(win.Image(1), console::kImageListedRead);
        console::ServerFile file(win.machine.root());
        file.Load();
        QCOMPARE(file.RowCount(), 1);
        QCOMPARE(file.Row(1).ip, std::string("127.0.0.3"));

        win.Click(1, 0);
        QCOMPARE(Control<QTabWidget>(*win.w, "PagQuota")->currentIndex(), 1);
        QCOMPARE(b.connections, 4);
        QCOMPARE(UserNames(win.UsersOf(1)), (std::vector<std::string>{"bert", "bianca"}));
        QCOMPARE(win.w->session().state().current_server, 1);

        win.CloseWithYes();
        QCOMPARE(a.CountLines("write user"), 0);
        QCOMPARE(b.CountLines("write user"), 4);  // start, two rows, end
        QCOMPARE(UserNames(b.users), (std::vector<std::string>{"bert", "bianca"}));
        QVERIFY(win.prompter.told.empty());
    }

    // Edits of a server's pages are never dropped in silence: leaving the server asks whether to
    // save them to it, discard them or stay; so does a search. An account import is an edit.
    // The log viewer is this computer's only.
    void leavingUnsavedEditsAsks() {
        Window win(false, {{"A", "127.0.0.2", "Tarvomax 3.51"}});
        FakeService a("127.0.0.2", win.port);
        a.name = "A";
        a.users = Users({"anna"});
        QVERIFY(a.ListenTcp());
        QVERIFY(win.Show());
        QTableWidget* grid = Control<QTableWidget>(*win.w, "GrdQuota");
        const auto cell = [grid](int row) {
            return grid->item(row, 1) ? grid->item(row, 1)->text() : QString();
        };
        const auto current = [&win] { return win.w->session().state().current_server; };
        win.Click(1, 0);
        QCOMPARE(win.Image(1), console::kImageListedRead);
        QVERIFY(!Control<QToolButton>(*win.w, "BtnLog")->isEnabled());
        QVERIFY(!Control<QAction>(*win.w, "OptionMenuLog")->isEnabled());
        // Nothing edited: no question either way.
        win.Click(0, 0);
        QVERIFY(Control<QToolButton>(*win.w, "BtnLog")->isEnabled());
        win.Click(1, 0);
        QVERIFY(win.prompter.asked.empty());

        const auto add = [&](const QString& name) {
            grid->setCurrentCell(1, 1);  // the free row after anna
            win.w->userPage().userDialog().hooks().run = [name](console::FrmUserSet& d) {
                Control<console::EllipsisEdit>(d, "EdtUser")->setText(name);
                Control<console::EllipsisEdit>(d, "EdtDir")->setText("/srv/share/" + name);
                d.OkClick();
                return d.result();
            };
            QTest::mouseClick(Control<QToolButton>(*win.w, "BtnUser"), Qt::LeftButton);
            QCOMPARE(cell(1), name);
        };
        add("dave");
        // Stay: the tree and the page go back, the edit is still there.
        win.prompter.answers = {Answer::Cancel};
        win.Click(0, 0);
        QCOMPARE(win.prompter.asked.size(), std::size_t(1));
        QCOMPARE(win.prompter.asked[0].buttons, console::Buttons::YesNoCancel);
        // The server named with its address: two servers may share a name.
        QVERIFY(win.prompter.asked[0].text.find(console::Cp932("「A」（127.0.0.2）")) !=
                std::string::npos);
        QCOMPARE(win.tree()->currentItem(), win.Node(1, 0));
        // The highlight too, once the click is over: tree and pages show one server.
        QTRY_COMPARE(win.tree()->selectedItems(), QList<QTreeWidgetItem*>{win.Node(1, 0)});
        QCOMPARE(Control<QTabWidget>(*win.w, "PagQuota")->currentIndex(), 1);
        QCOMPARE(current(), 1);
        QCOMPARE(cell(1), QString("dave"));
        // Discard: gone, and coming back asks nothing.
        win.prompter.answers = {Answer::No};
        win.Click(0, 0);
        QCOMPARE(win.tree()->currentItem(), win.Node(0, 0));
        QCOMPARE(current(), 0);
        win.Click(1, 0);
        QCOMPARE(win.prompter.asked.size(), std::size_t(2));
        QCOMPARE(cell(0), QString("anna"));
        QCOMPARE(cell(1), QString());
        QCOMPARE(a.CountLines("write user"), 0);
        // Save: to A, then on to this computer.
        add("erin");
        win.prompter.answers = {Answer::Yes};
        win.Click(0, 0);
        QCOMPARE(win.prompter.asked.size(), std::size_t(3));
        QCOMPARE(UserNames(a.users), (std::vector<std::string>{"anna", "erin"}));
        QCOMPARE(current(), 0);
        QCOMPARE(win.tree()->currentItem(), win.Node(0, 0));

        // An account import on A, then a search: asked, and Cancel keeps everything.
        win.Click(1, 0);
        QCOMPARE(win.prompter.asked.size(), std::size_t(3));
        console::LocalAccount frank;
        frank.name = "frank";
        frank.home = "/home/frank";
        win.w->userPage().hooks().accounts = [frank] {
            return std::vector<console::LocalAccount>{frank};
        };
        win.prompter.answers = {Answer::Yes};
        QTest::mouseClick(Control<QToolButton>(*win.w, "BtnUserImport"), Qt::LeftButton);
        QCOMPARE(cell(0), QString("frank"));
        win.prompter.answers = {Answer::Cancel};
        QTest::mouseClick(Control<QToolButton>(*win.w, "BtnServerReload"), Qt::LeftButton);
        QCOMPARE(win.prompter.asked.size(), std::size_t(5));
        QCOMPARE(win.Image(1), console::kImageListedRead);
        QCOMPARE(cell(0), QString("frank"));
        win.prompter.answers = {Answer::Cancel};
        win.Click(0, 0);
        QCOMPARE(win.prompter.asked.size(), std::size_t(6));
        QCOMPARE(cell(0), QString("frank"));
        QCOMPARE(current(), 1);
        QVERIFY(win.prompter.told.empty());
    }

    // The status bar speaks of the server on screen, by its address where two share a host
    // name: a failed save on one is not shown for the other, a save on one is not taken for a
    // save of the next; a save refused on the updater's way is said as well.
    void statusBarFollowsTheServerShown() {
        Window win(false,
                   {{"VM", "127.0.0.2", "Tarvomax 3.51"}, {"VM", "127.0.0.3", "Tarvomax 3.51"}});
        FakeService a("127.0.0.2", win.port), b("127.0.0.3", win.port);
        a.name = b.name = "VM";
        a.ack_delta = -1;  // takes the rows but miscounts them: not saved
        QVERIFY(a.ListenTcp());
        QVERIFY(b.ListenTcp());
        QVERIFY(win.Show());
        auto* panel = win.w->findChild<QLabel*>("StsQuotaPanel1");
        const QString unsaved = QString::fromUtf8("保存されていません");
        const QString saved = QString::fromUtf8("保存しました");
        const auto edit = [&win](const QString& text) {
            win.Find<QLineEdit>("EdtFromMail")->setText(text);
        };

        win.Click(1, 4);
        edit("a@example.test");
        QTest::mouseClick(Control<QToolButton>(*win.w, "BtnSave"), Qt::LeftButton);
        QVERIFY2(panel->text().contains(QString::fromUtf8("「VM」（127.0.0.2）の設定は") + unsaved),
                 qPrintable(panel->text()));
        // Dropped, on to the other VM: nothing said of it yet.
        win.prompter.answers = {Answer::No};
        win.Click(2, 4);
        QCOMPARE(win.w->session().state().current_server, 2);
        QVERIFY2(!panel->text().contains(unsaved), qPrintable(panel->text()));
        QVERIFY2(!panel->text().contains("127.0.0.2"), qPrintable(panel->text()));
        edit("b@example.test");
        QTest::mouseClick(Control<QToolButton>(*win.w, "BtnSave"), Qt::LeftButton);
        QVERIFY2(panel->text().contains(QString::fromUtf8("「VM」（127.0.0.3）の設定を") + saved),
                 qPrintable(panel->text()));
        // Back to the first: the second's save is not its own; and to this computer.
        win.Click(1, 4);
        QVERIFY2(!panel->text().contains(saved) && !panel->text().contains("127.0.0.3"),
                 qPrintable(panel->text()));
        win.Click(0, 4);
        QVERIFY2(!panel->text().contains("127.0.0."), qPrintable(panel->text()));

        // This computer: saved, then an edit the save refuses, on the updater's way.
        QTest::mouseClick(Control<QToolButton>(*win.w, "BtnSave"), Qt::LeftButton);
        QVERIFY2(panel->text().contains(saved), qPrintable(panel->text()));
        edit("a|b@example.test");
        win.prompter.answers = {Answer::Yes, Answer::Yes};
        QTest::mouseClick(Control<QToolButton>(*win.w, "BtnSelvend"), Qt::LeftButton);
        QVERIFY(win.launcher.starts.empty());
        QVERIFY2(panel->text().contains(unsaved), qPrintable(panel->text()));
    }

    // A remote server's cell that does not convert is told once per reading of its tables, not
    // each time the server is shown again; a new search reads it again.
    void unreadableCellsToldOncePerReading() {
        Window win(false, {{"VM", "127.0.0.2", "Tarvomax 3.51"}});
        FakeService a("127.0.0.2", win.port);
        a.env.First();
        a.env.SetFieldByName("smtp_port", "abc");
        QVERIFY(a.ListenTcp());
        QVERIFY(win.Show());
        const auto told = [&win] {
            int n = 0;
            for (const auto& text : win.prompter.told)
                n += console::QFromCp(text).contains(QString::fromUtf8("読み取れない設定値"));
            return n;
        };
        QCOMPARE(told(), 0);
        win.Click(1, 4);
        QCOMPARE(told(), 1);
        win.Click(0, 4);
        win.Click(1, 4);
        win.Click(1, 0);
        QCOMPARE(win.w->session().state().current_server, 1);
        QCOMPARE(told(), 1);
        QTest::mouseClick(Control<QToolButton>(*win.w, "BtnServerReload"), Qt::LeftButton);
        win.Click(1, 4);
        QCOMPARE(told(), 2);
    }

    // Cancel on the way from edited pages to a server not yet read leaves tree and pages on the
    // edited server, whether its settings node or a tab was used to open the unread one.
    void cancelTowardsAnUnreadServerStaysOnTheEditedOne_data() {
        QTest::addColumn<bool>("byTab");
        QTest::newRow("settings node") << false;
        QTest::newRow("tab") << true;
    }
    void cancelTowardsAnUnreadServerStaysOnTheEditedOne() {
        QFETCH(bool, byTab);
        Window win(false,
                   {{"A", "127.0.0.2", "Tarvomax 3.51"}, {"B", "127.0.0.3", "Tarvomax 3.51"}});
        FakeService a("127.0.0.2", win.port), b("127.0.0.3", win.port);
        a.name = "A";
        b.name = "B";
        a.users = Users({"anna"});
        b.users = Users({"bert"});
        QVERIFY(a.ListenTcp());
        QVERIFY(b.ListenTcp());
        QVERIFY(win.Show());
        auto* pages = Control<QTabWidget>(*win.w, "PagQuota");
        auto* info = Control<QTableWidget>(*win.w, "GrdQuotaServer");
        win.Click(1, 4);
        win.Find<QLineEdit>("EdtFromMail")->setText("a@example.test");
        win.Click(2);  // its information only: nothing asked
        QVERIFY(win.prompter.asked.empty());
        QCOMPARE(info->item(1, 1)->text(), QString(" 127.0.0.3"));
        win.prompter.answers = {Answer::Cancel};
        if (byTab) {
            pages->setCurrentIndex(1);
        } else {
            win.Click(2, 0);
        }
        QCOMPARE(win.prompter.asked.size(), std::size_t(1));
        QVERIFY(win.prompter.asked[0].text.find(console::Cp932("「A」（127.0.0.2）")) !=
                std::string::npos);
        QCOMPARE(win.tree()->currentItem(), win.Node(1, 4));
        QTRY_COMPARE(win.tree()->selectedItems(), QList<QTreeWidgetItem*>{win.Node(1, 4)});
        QCOMPARE(pages->currentIndex(), int(console::kTabEnv));
        QCOMPARE(win.w->session().state().current_server, 1);
        QCOMPARE(info->item(1, 1)->text(), QString(" 127.0.0.2"));
        QCOMPARE(win.Find<QLabel>("StsQuotaPanel0")->text(), QString("A"));
        QCOMPARE(win.Find<QLineEdit>("EdtFromMail")->text(), QString("a@example.test"));
        // A save from here goes to A, and B got nothing.
        QTest::mouseClick(Control<QToolButton>(*win.w, "BtnSave"), Qt::LeftButton);
        QVERIFY(a.CountLines("write env") > 0);
        QCOMPARE(b.CountLines("write env"), 0);
    }

    // A save the server did not fully take (its count differs, or showing the failure itself
    // fails) leaves the edits unsaved: the status bar does not say saved, leaving the server
    // still asks, and the window takes input again.
    void incompleteRemoteSaveKeepsTheEdits_data() {
        QTest::addColumn<bool>("tellThrows");
        QTest::newRow("count differs") << false;
        QTest::newRow("error inside the save") << true;
    }
    void incompleteRemoteSaveKeepsTheEdits() {
        QFETCH(bool, tellThrows);
        struct Throwing : fake::Prompter {
            bool armed = false;
            void Tell(const std::string& caption, const std::string& text,
                      console::Severity severity) override {
                fake::Prompter::Tell(caption, text, severity);
                if (armed) {
                    armed = false;
                    throw std::runtime_error("shown badly");
                }
            }
        } prompter;
        Window win(false, {{"A", "127.0.0.2", "Tarvomax 3.51"}});
        win.w.reset();
        win.w = std::make_unique<console::FrmQuota>(prompter, win.end, win.launcher, win.service);
        FakeService a("127.0.0.2", win.port);
        a.name = "A";
        a.users = Users({"anna"});
        a.ack_delta = -1;
        QVERIFY(a.ListenTcp());
        QVERIFY(win.Show());
        win.Click(1, 0);
        auto* from = win.Find<QLineEdit>("EdtFromMail");
        from->setText("kanri@example.test");
        prompter.armed = tellThrows;
        QTest::mouseClick(Control<QToolButton>(*win.w, "BtnSave"), Qt::LeftButton);
        QCOMPARE(a.CountLines("write user"), 3);  // sent all the same
        QVERIFY(!prompter.told.empty());
        QCOMPARE(prompter.told.front(),
                 platform::WriteCountMessage(platform::Request::WriteUser));
        QVERIFY(win.w->isEnabled());
        QVERIFY(!QApplication::overrideCursor());
        auto* panel = win.w->findChild<QLabel*>("StsQuotaPanel1");
        QVERIFY2(!panel->text().contains(QString::fromUtf8("保存しました")),
                 qPrintable(panel->text()));
        QVERIFY(win.w->settings().pages().HasUnsavedEdits());
        // Leaving asks; Cancel stays with the edit.
        prompter.answers = {Answer::Cancel};
        win.Click(0, 0);
        QCOMPARE(prompter.asked.size(), std::size_t(1));
        QCOMPARE(from->text(), QString("kanri@example.test"));
        // Saved whole once the server takes it.
        a.ack_delta = 0;
        QTest::mouseClick(Control<QToolButton>(*win.w, "BtnSave"), Qt::LeftButton);
        QVERIFY(panel->text().contains(QString::fromUtf8("保存しました")));
        QVERIFY(!win.w->settings().pages().HasUnsavedEdits());
    }

    // The port typed before the search is the port of the call and the listener; server names
    // or addresses in the tree, also for a server added afterwards; the window stays disabled
    // for the whole search.
    void portFieldAndNameOrAddress() {
        Window win(true);
        const quint16 second = quint16(FreePort());
        FakeService found("127.0.0.2", second), added("127.0.0.3", second);
        found.name = "FOUND";
        added.name = "ADDED";
        QVERIFY(found.Listen());
        QVERIFY(added.ListenTcp());
        QVERIFY(win.Show());
        QCOMPARE(win.Nodes(), 1);  // nobody on the first port
        QCOMPARE(found.calls, 0);

        Control<QLineEdit>(*win.w, "Port")->setText(QString::number(second));
        bool enabledDuringSearch = true;
        QTimer::singleShot(200, [&] { enabledDuringSearch = win.w->isEnabled(); });
        QTest::mouseClick(Control<QToolButton>(*win.w, "BtnServerReload"), Qt::LeftButton);
        QVERIFY(!enabledDuringSearch);
        QVERIFY(win.w->isEnabled());
        QCOMPARE(found.calls, 1);
        QCOMPARE(win.Nodes(), 2);
        QCOMPARE(win.Text(1), QString("FOUND"));
        QCOMPARE(win.Image(1), console::kImageBroadcast);
        QVERIFY(win.machine.ConfText().find("Port=" + std::to_string(second)) != std::string::npos);
        // The listener has moved: the first port is free, the second taken.
        QUdpSocket probe;
        QVERIFY(probe.bind(QHostAddress("127.0.0.1"), win.port, QAbstractSocket::DontShareAddress));
        QUdpSocket taken;
        QVERIFY(!taken.bind(QHostAddress("127.0.0.1"), second, QAbstractSocket::DontShareAddress));

        Control<QComboBox>(*win.w, "CmbNameType")->setCurrentIndex(1);
        QCOMPARE(win.Text(0), QString("192.0.2.1"));
        QCOMPARE(win.Text(1), QString("127.0.0.2"));
        win.w->servers().run_add_dialog = [](console::FrmAddServer& dialog) {
            const char* octets[] = {"127", "0", "0", "3"};
            for (int i = 0; i < 4; ++i) IpOctets(dialog)[std::size_t(i)]->setText(octets[i]);
            dialog.BtnOkClick();
            return dialog.result();
        };
        QTest::mouseClick(Control<QToolButton>(*win.w, "BtnAddServer"), Qt::LeftButton);
        QCOMPARE(win.Nodes(), 3);
        QCOMPARE(win.Text(2), QString("127.0.0.3"));
        QCOMPARE(win.Image(2), console::kImageListed);
        Control<QComboBox>(*win.w, "CmbNameType")->setCurrentIndex(0);
        QCOMPARE(win.Text(0), console::QFromCp(win.w->session().state().local_name));
        QCOMPARE(win.Text(1), QString("FOUND"));
        QCOMPARE(win.Text(2), QString("ADDED"));
        QVERIFY(win.prompter.told.empty());
    }
};

QTEST_MAIN(ServerWindowTest)
#include "server_window_test.moc"
