// Tree and page navigation with a recording view in place of the window; remote servers are
// scripted services on loopback.
#include "console/navigation.h"

#include <QtTest>
#include <map>

#include "../service/free_port.h"
#include "fake_service.h"
#include "loopback_only.h"
#include "test_dir.h"

using namespace console;
using namespace std::chrono_literals;

namespace {

class FakeView : public NavigationView {
  public:
    NodeRef selected;
    int page = 0;
    std::map<int, int> images;
    std::vector<int> fills, infos;
    std::map<std::string, bool, std::less<>> tools;
    int smtp_hidden = 0;

    NodeRef SelectedNode() const override { return selected; }
    void SelectNode(NodeRef node) override { selected = node; }
    int ActivePage() const override { return page; }
    void SetActivePage(int p) override { page = p; }
    void SetServerImage(int server, int image) override { images[server] = image; }
    void FillPages(int server) override { fills.push_back(server); }
    void ShowServerInfo(int server) override { infos.push_back(server); }
    void SetToolEnabled(std::string_view name, bool enabled) override {
        tools[std::string(name)] = enabled;
    }
    void HideSmtpError() override { ++smtp_hidden; }
    bool Tool(const char* name) const { return tools.at(name); }
};

struct Rig {
    TestDir dir;
    quint16 port = quint16(FreePort());
    std::vector<std::string> messages;
    ServerDirectory directory{Options(),
                              {{}, [this](const std::string& m) { messages.push_back(m); }}};
    FakeView view;
    Navigator nav{directory, view};

    DirectoryOptions Options() {
        DirectoryOptions o;
        o.root_dir = dir.Path().string();
        o.local_name = "CONSOLE";
        o.port = port;
        o.discovery.first_local_address = "127.0.0.1";
        o.reply_wait = 500ms;
        return o;
    }
    int Add(const char* address, ServerKind kind) {
        return directory.servers().Add({std::string("S") + address, address, "Tarvomax 3.51"},
                                       kind);
    }
    // The user clicks a node / a tab.
    void Click(NodeRef node) {
        view.selected = node;
        nav.TreeClicked();
    }
    void Tab(int page) {
        view.page = page;
        nav.PageChanged();
    }
};

}  // namespace

class NavigationTest : public QObject {
    Q_OBJECT

  private slots:
    void nothingBeforeThePagesAreFilled() {
        Rig rig;
        rig.Add("127.0.0.2", ServerKind::Listed);
        rig.Click({1, 0});
        rig.Tab(2);
        QVERIFY(rig.view.fills.empty());
        QVERIFY(rig.view.infos.empty());
        QVERIFY(!rig.nav.PagesServer());
    }

    void afterASearchThisComputerIsCurrent() {
        Rig rig;
        rig.Add("127.0.0.2", ServerKind::Listed);
        rig.nav.AfterSearch();
        QCOMPARE(rig.view.fills, std::vector<int>{0});
        QCOMPARE(rig.nav.CurrentServer(), 0);
        QCOMPARE(rig.nav.CurrentServerName(), std::string("CONSOLE"));
        QCOMPARE(rig.nav.PagesServer(), std::optional<int>(0));
        QCOMPARE(rig.view.selected, (NodeRef{0, -1}));
        QVERIFY(!rig.view.Tool("BtnServerDel"));
        QVERIFY(!rig.view.Tool("BtnUser"));
        QVERIFY(!rig.view.Tool("EditMenu"));
        QVERIFY(!rig.view.Tool("BtnReload"));
        QVERIFY(rig.view.Tool("BtnSelvend"));
        QVERIFY(rig.view.Tool("OptionMenuLog"));
    }

    // The tab follows the tree and the tree the tab.
    void treeAndTabsFollowEachOther() {
        Rig rig;
        rig.nav.AfterSearch();
        rig.Tab(1);  // the user tab while this computer's node is selected
        QCOMPARE(rig.view.selected, (NodeRef{0, 0}));
        QVERIFY(rig.view.Tool("BtnUser"));
        QVERIFY(rig.view.Tool("FileMenuExport"));
        QVERIFY(rig.view.Tool("BtnReload"));
        rig.Click({0, 4});  // the environment node
        QCOMPARE(rig.view.page, 5);
        QVERIFY(!rig.view.Tool("BtnUser"));
        QVERIFY(!rig.view.Tool("BtnReload"));
        rig.Tab(0);  // the information tab while a settings node is selected
        QCOMPARE(rig.view.selected, (NodeRef{0, -1}));
        QCOMPARE(rig.view.fills, std::vector<int>{0});  // never filled again
        QVERIFY(rig.view.smtp_hidden >= 3);
    }

    void toolsByKindOfServer_data() {
        QTest::addColumn<int>("kind");  // -1: this computer
        QTest::addColumn<int>("page");
        QTest::addColumn<bool>("del");
        QTest::addColumn<bool>("selvend");
        QTest::addColumn<bool>("reload");
        QTest::newRow("this computer, info") << -1 << 0 << false << true << false;
        QTest::newRow("this computer, users") << -1 << 1 << false << true << true;
        QTest::newRow("this computer, env") << -1 << 5 << false << true << false;
        QTest::newRow("listed, info") << int(ServerKind::Listed) << 0 << true << false << false;
        QTest::newRow("listed, users") << int(ServerKind::Listed) << 1 << true << false << false;
        QTest::newRow("found, info") << int(ServerKind::Broadcast) << 0 << false << false << false;
        QTest::newRow("found, users") << int(ServerKind::Broadcast) << 1 << false << false << false;
    }
    void toolsByKindOfServer() {
        QFETCH(int, kind);
        QFETCH(int, page);
        QFETCH(bool, del);
        QFETCH(bool, selvend);
        QFETCH(bool, reload);
        Rig rig;
        int server = 0;
        if (kind >= 0) {
            server = rig.Add("127.0.0.2", ServerKind(kind));
            rig.directory.servers().at(server).read = true;  // no request needed
        }
        rig.nav.AfterSearch();
        rig.Click({server, page - 1});
        QCOMPARE(rig.view.page, page);
        QCOMPARE(rig.view.Tool("BtnServerDel"), del);
        QCOMPARE(rig.view.Tool("ServerMenuDel"), del);
        QCOMPARE(rig.view.Tool("BtnSelvend"), selvend);
        QCOMPARE(rig.view.Tool("OptionMenuSelvend"), selvend);
        QCOMPARE(rig.view.Tool("OptionMenuLog"), selvend);
        QCOMPARE(rig.view.Tool("BtnReload"), reload);
        QCOMPARE(rig.view.Tool("BtnUser"), page == 1);
    }

    // An unread server shows its information rows only; its first settings page reads it once.
    void remoteServerIsReadOnItsFirstSettingsPage() {
        Rig rig;
        FakeService fake("127.0.0.2", rig.port);
        QVERIFY(fake.ListenTcp());
        const int s = rig.Add("127.0.0.2", ServerKind::Listed);
        rig.nav.AfterSearch();
        rig.Click({s, -1});
        QCOMPARE(rig.view.infos, std::vector<int>{s});
        QCOMPARE(rig.view.fills, std::vector<int>{0});
        QCOMPARE(rig.nav.CurrentServer(), s);
        QCOMPARE(rig.nav.PagesServer(), std::optional<int>(0));
        QCOMPARE(fake.connections, 0);

        rig.Tab(1);  // the user tab with the server node selected
        QCOMPARE(fake.connections, 3);
        QCOMPARE(rig.view.images[s], kImageListedRead);
        QCOMPARE(rig.view.fills, (std::vector<int>{0, s}));
        QCOMPARE(rig.nav.PagesServer(), std::optional<int>(s));
        QCOMPARE(rig.view.selected, (NodeRef{s, 0}));
        QCOMPARE(rig.view.page, 1);

        rig.Click({0, -1});
        rig.Click({s, 2});  // read already: the tables in memory
        QCOMPARE(fake.connections, 3);
        QCOMPARE(rig.view.fills, (std::vector<int>{0, s, 0, s}));
        QVERIFY(rig.messages.empty());
    }

    // A server that does not answer: one message, the node stays unread, the pages keep the
    // server they were filled from, and a save sends nothing to the silent one.
    void silentServerDuringRemoteLoad() {
        Rig rig;
        FakeService fake("127.0.0.2", rig.port);
        fake.silent = true;
        QVERIFY(fake.ListenTcp());
        const int s = rig.Add("127.0.0.2", ServerKind::Broadcast);
        rig.nav.AfterSearch();
        rig.Click({s, 0});
        QCOMPARE(rig.messages, std::vector<std::string>{RemoteLoadFailedText()});
        QCOMPARE(fake.connections, 1);
        QVERIFY(rig.view.images.empty());
        QCOMPARE(rig.directory.servers().Image(s), kImageBroadcast);
        QCOMPARE(rig.view.page, 0);
        QCOMPARE(rig.view.selected, (NodeRef{s, -1}));
        QCOMPARE(rig.view.infos, std::vector<int>{s});
        QCOMPARE(rig.view.fills, std::vector<int>{0});
        QCOMPARE(rig.nav.CurrentServer(), s);
        QCOMPARE(rig.nav.PagesServer(), std::optional<int>(0));
        QVERIFY(!rig.view.Tool("BtnUser"));

        QCOMPARE(rig.directory.RemoteSave(s), SaveResult::NotRead);
        QCOMPARE(fake.connections, 1);
        QCOMPARE(fake.CountLines("write user"), 0);
    }

    void deleteMarkSwallowsTheNextTreeEvent() {
        Rig rig;
        const int s = rig.Add("127.0.0.2", ServerKind::Listed);
        rig.directory.servers().at(s).read = true;
        rig.nav.AfterSearch();
        // This computer's node cannot be deleted: no question, but the mark is set.
        bool asked = false;
        QVERIFY(!rig.nav.DeleteSelected([&](const std::string&) { return asked = true; }, {}));
        QVERIFY(!asked);
        rig.Click({s, -1});
        QCOMPARE(rig.nav.CurrentServer(), 0);  // swallowed
        rig.Click({s, -1});
        QCOMPARE(rig.nav.CurrentServer(), s);
        // Declined.
        QVERIFY(!rig.nav.DeleteSelected(
            [&](const std::string& q) {
                asked = q == DeleteQuestionText(rig.directory.servers().at(s).info);
                return false;
            },
            {}));
        QVERIFY(asked);
        QCOMPARE(rig.directory.servers().Count(), 2);
        rig.Click({0, -1});
        QCOMPARE(rig.nav.CurrentServer(), s);  // swallowed again
    }

    // Deleting a server moves every later server down with its own tables; the pages keep
    // pointing at the server they were filled from.
    void deletionKeepsLaterServersAndTheirPages() {
        Rig rig;
        const int a = rig.Add("127.0.0.2", ServerKind::Listed);
        const int b = rig.Add("127.0.0.3", ServerKind::Listed);
        for (int i : {a, b}) rig.directory.servers().at(i).read = true;
        rig.directory.file().Load();
        rig.directory.file().Append(rig.directory.servers().at(a).info);
        rig.directory.file().Append(rig.directory.servers().at(b).info);
        rig.nav.AfterSearch();
        rig.Click({b, 0});
        QCOMPARE(rig.nav.PagesServer(), std::optional<int>(b));
        rig.Click({a, 1});  // a settings node of the server to delete
        int removed = -1;
        QVERIFY(rig.nav.DeleteSelected([](const std::string&) { return true; },
                                       [&](int server) {
                                           removed = server;
                                           rig.view.selected = {server, -1};  // the tree's choice
                                       }));
        QCOMPARE(removed, a);
        // Reached through a settings node: the server before it is selected.
        QCOMPARE(rig.view.selected, (NodeRef{0, -1}));
        QCOMPARE(rig.nav.CurrentServer(), 0);
        QCOMPARE(rig.view.page, 0);
        QCOMPARE(rig.directory.file().RowCount(), 1);
        QCOMPARE(rig.directory.file().Row(1).ip, std::string("127.0.0.3"));
        // The mark was used by the removal: the next click counts.
        rig.Click({1, 0});
        QCOMPARE(rig.nav.CurrentServer(), 1);
        QCOMPARE(rig.nav.PagesServer(), std::optional<int>(1));
        QCOMPARE(rig.directory.servers().at(1).info.ip, std::string("127.0.0.3"));
    }

    // The pages' server deleted: they belong to no server any more, so nothing can be saved
    // from them; the server selected next shows its information rows (unread) or its pages.
    void deletingThePagesServer() {
        Rig rig;
        const int a = rig.Add("127.0.0.2", ServerKind::Listed);
        const int b = rig.Add("127.0.0.3", ServerKind::Listed);
        rig.directory.servers().at(a).read = true;
        rig.nav.AfterSearch();
        rig.Click({a, 0});
        rig.Click({a, -1});
        QVERIFY(rig.nav.DeleteSelected([](const std::string&) { return true; },
                                       [&](int) {
                                           rig.view.selected = {1, -1};
                                       }));
        QCOMPARE(b - 1, 1);
        QCOMPARE(rig.nav.CurrentServer(), 1);
        QVERIFY(!rig.nav.PagesServer());
        QCOMPARE(rig.view.infos.back(), 1);
    }
};

QTEST_MAIN(NavigationTest)
#include "navigation_test.moc"
