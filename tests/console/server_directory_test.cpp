// The search, the add dialog's probe, deletion and the port, against scripted services on
// loopback addresses: the console listens on 127.0.0.1, the services on 127.0.0.2 and up, all
// on one port.
#include "console/server_directory.h"

#include <QtTest>

#include "../service/free_port.h"
#include "fake_service.h"
#include "foundation/sjis.h"
#include "loopback_only.h"
#include "test_dir.h"

using namespace console;
using namespace std::chrono_literals;

namespace {

// Per-test setup that owns a test folder, one port shared by the console and the services, and
// records of the hook calls.
struct Rig {
    TestDir dir;
    quint16 port = quint16(FreePort());
    std::vector<std::string> messages;
    // The busy hook receives one value per change; a whole search gives {true, false}.
    std::vector<bool> busy;  // every change of the busy state, in order
    // Held by the Rig so that the pointer handed out in the options stays valid; each call to
    // Options replaces it, so only the options from the latest call point to a live object.
    std::unique_ptr<platform::MachineSettings> machine;

    DirectoryOptions Options(const char* target = "127.0.0.2") {
        DirectoryOptions o;
        o.root_dir = dir.Path().string();
        o.local_name = "CONSOLE";
        o.port = port;
        o.discovery.target = QHostAddress(target);
        o.discovery.listen_address = QHostAddress("127.0.0.1");
        o.discovery.first_local_address = "127.0.0.1";
        // Answers to the call are collected for 300 ms, and each probe of a listed server waits up
        // to 1000 ms for its reply.
        o.discovery_wait = 300ms;
        o.reply_wait = 1000ms;
        // tarvix.conf is never written before the test, so it starts with no Port value, as
        // portChangeRebindsTheListener checks.
        machine = std::make_unique<platform::MachineSettings>(
            QString::fromStdString(dir.File("tarvix.conf")));
        o.machine_settings = machine.get();
        return o;
    }
    DirectoryHooks Hooks() {
        // The busy hook comes first in the braced list and the message hook second.
        return {[this](bool b) { busy.push_back(b); },
                [this](const std::string& m) { messages.push_back(m); }};
    }
    // Loads the file first and appends to it, so rows already in the file are kept.
    void WriteServerFile(const std::vector<ServerInfo>& rows) {
        ServerFile f(dir.Path().string());
        f.Load();
        for (const auto& r : rows) f.Append(r);
        f.Save();
    }
    std::vector<std::string> FileAddresses() {
        ServerFile f(dir.Path().string());
        f.Load();
        std::vector<std::string> out;
        // The file's rows count from 1; only their addresses are collected, in file order.
        for (int i = 1; i <= f.RowCount(); ++i) out.push_back(f.Row(i).ip);
        return out;
    }
};

// The search with the tree's callbacks recorded: "clear", then each index added.
std::vector<int> Search(ServerDirectory& d) {
    // The clear callback records -1 and each add records its index, so a search that finds only
    // the local slot yields {-1, 0}.
    std::vector<int> added;
    d.Search([&] { added.push_back(-1); }, [&](int i) { added.push_back(i); });
    return added;
}

}  // namespace

class ServerDirectoryTest : public QObject {
    Q_OBJECT

  private slots:
    // The console's own values: a bad one keeps the default and is named, a blank one is absent.
    void discoverySettingsFromTheConf() {
        // pass_phrase has a default member initializer, which is the value expected from cases
        // whose configuration file gives no pass phrase or a blank one.
        struct Case {
            const char* lines;
            const char* target;
            const char* listen;
            const char* first;  // null: the machine's own
            const char* warnings;
            const char* pass_phrase = "HMwT";
        } cases[] = {
            {"", "255.255.255.255", "0.0.0.0", nullptr, ""},
            {"DiscoveryTarget= 127.0.0.2 \nConsoleListenAddress=127.0.0.1\n"
             "FirstLocalAddress=192.0.2.1\nPassPhrase=secret\n",
             "127.0.0.2", "127.0.0.1", "192.0.2.1", "", "secret"},
            {"DiscoveryTarget=\"  \"\nFirstLocalAddress=\nPassPhrase=\n", "255.255.255.255",
             "0.0.0.0", nullptr, ""},
            {"DiscoveryTarget=host\nConsoleListenAddress=::1\nFirstLocalAddress=10.0.0.300\n",
             "255.255.255.255", "0.0.0.0", nullptr,
             "DiscoveryTarget: 'host' is not an IPv4 address\n"
             "ConsoleListenAddress: '::1' is not an IPv4 address\n"
             "FirstLocalAddress: '10.0.0.300' is not an IPv4 address\n"},
        };
        TestDir dir;
        int n = 0;
        for (const auto& c : cases) {
            // A file each: the INI reader keeps a file whose size and time stamp look unchanged.
            const std::string path = dir.File("tarvix" + std::to_string(++n) + ".conf");
            TestDir::Write(path, std::string("[General]\n") + c.lines);
            std::string warnings;
            const DiscoverySettings s = ReadDiscoverySettings(
                platform::MachineSettings(QString::fromStdString(path)), &warnings);
            QCOMPARE(s.target, QHostAddress(c.target));
            QCOMPARE(s.listen_address, QHostAddress(c.listen));
            // Checks that the listen address equals AnyIPv4 exactly in the cases that expect
            // 0.0.0.0.
            QCOMPARE(s.listen_address == QHostAddress(QHostAddress::AnyIPv4),
                     std::string(c.listen) == "0.0.0.0");
            QCOMPARE(s.first_local_address,
                     c.first ? std::optional<std::string>(c.first) : std::nullopt);
            QCOMPARE(warnings, std::string(c.warnings));
            QCOMPARE(s.pass_phrase, std::string(c.pass_phrase));
        }
    }

    // A first local address of 127.0.0.1 sends no call; the window is busy all the same.
    void noCallFromAComputerWithoutNetwork() {
        Rig rig;
        FakeService fake("127.0.0.2", rig.port);
        QVERIFY(fake.Listen());
        ServerDirectory d(rig.Options(), rig.Hooks());
        QVERIFY(d.OpenListener());
        // Slot 0, the console's own entry, is added even though no call is sent; it carries the
        // first local address and the local name from the options.
        QCOMPARE(Search(d), (std::vector<int>{-1, 0}));
        QCOMPARE(fake.calls, 0);
        QCOMPARE(d.servers().Count(), 1);
        QCOMPARE(d.servers().at(0).info.ip, std::string("127.0.0.1"));
        QCOMPARE(d.servers().at(0).info.server_name, std::string("CONSOLE"));
        // One busy pair for the whole search, although nothing was sent.
        QCOMPARE(rig.busy, (std::vector<bool>{true, false}));
    }

    void broadcastAnswers_data() {
        QTest::addColumn<QString>("version");
        QTest::addColumn<int>("answers");
        QTest::addColumn<int>("found");
        // 3.15 is the lowest accepted version; 3.10 and a version text with no number give no
        // node, and two answers from one service give a single node.
        QTest::newRow("accepted") << "Tarvomax 3.51" << 1 << 1;
        QTest::newRow("lowest accepted") << "Tarvomax 3.15" << 1 << 1;
        QTest::newRow("too old") << "Tarvomax 3.10" << 1 << 0;
        QTest::newRow("no number") << "Tarvomax" << 1 << 0;
        QTest::newRow("answered twice, shown once") << "Tarvomax 3.51" << 2 << 1;
    }
    void broadcastAnswers() {
        QFETCH(QString, version);
        QFETCH(int, answers);
        QFETCH(int, found);
        Rig rig;
        FakeService fake("127.0.0.2", rig.port);
        fake.version = version.toStdString();
        fake.discovery_answers = answers;
        QVERIFY(fake.Listen());
        DirectoryOptions o = rig.Options();
        // A first local address outside loopback makes the search send its call; slot 0 then takes
        // that address.
        o.discovery.first_local_address = "192.0.2.1";
        ServerDirectory d(o, rig.Hooks());
        QVERIFY(d.OpenListener());
        Search(d);
        QCOMPARE(fake.calls, 1);
        QCOMPARE(d.servers().Count(), 1 + found);
        QCOMPARE(d.servers().at(0).info.ip, std::string("192.0.2.1"));
        if (found) {
            const ServerSlot& s = d.servers().at(1);
            QCOMPARE(s.info.server_name, std::string("FAKESRV"));
            QCOMPARE(s.info.ip, std::string("127.0.0.2"));
            QCOMPARE(s.info.version, version.toStdString());
            QCOMPARE(d.servers().Image(1), kImageBroadcast);
        }
        // An answer to the call creates its node without any TCP connection, and even a rejected
        // version produces no message.
        QCOMPARE(fake.connections, 0);
        QVERIFY(rig.messages.empty());
    }

    // A server both answering the call and listed in server.csv is shown twice.
    void broadcastAndListedShownTwice() {
        Rig rig;
        FakeService fake("127.0.0.2", rig.port);
        QVERIFY(fake.Listen());
        rig.WriteServerFile({{"FAKESRV", "127.0.0.2", "Tarvomax 3.51"}});
        DirectoryOptions o = rig.Options();
        o.discovery.first_local_address = "192.0.2.1";
        ServerDirectory d(o, rig.Hooks());
        QVERIFY(d.OpenListener());
        // Indices 1 and 2 both belong to the same service: the first comes from its answer to the
        // call, the second from its row in server.csv.
        QCOMPARE(Search(d), (std::vector<int>{-1, 0, 1, 2}));
        QCOMPARE(d.servers().Image(1), kImageBroadcast);
        QCOMPARE(d.servers().Image(2), kImageListed);
    }

    // Each listed server is asked for its version: a silent or absent one is reported and
    // leaves the file, an old one stays in the file without a node.
    void serverFileProbing() {
        Rig rig;
        FakeService good("127.0.0.3", rig.port), silent("127.0.0.4", rig.port),
            old("127.0.0.5", rig.port), last("127.0.0.7", rig.port);
        silent.silent = true;
        old.version = "Tarvomax 3.10";
        last.name = "LAST";
        // Only TCP listeners are started, and the default options send no call, so every node
        // below comes from a probe of a listed row.
        for (FakeService* f : {&good, &silent, &old, &last}) QVERIFY(f->ListenTcp());
        rig.WriteServerFile({{"GOOD", "127.0.0.3", "Tarvomax 3.51"},
                             {"SILENT", "127.0.0.4", "Tarvomax 3.51"},
                             {"OLD", "127.0.0.5", "Tarvomax 3.51"},
                             {"NOBODY", "127.0.0.6", "Tarvomax 3.51"},
                             {"LAST", "127.0.0.7", "Tarvomax 3.51"},
                             {"ABSENT", "127.0.0.6", "Tarvomax 3.51"}});
        ServerDirectory d(rig.Options(), rig.Hooks());
        QCOMPARE(Search(d), (std::vector<int>{-1, 0, 1, 2}));
        // The node takes the name from the service's reply, FAKESRV, not the name GOOD stored in
        // the file.
        QCOMPARE(d.servers().at(1).info.server_name, std::string("FAKESRV"));
        QCOMPARE(d.servers().at(1).info.ip, std::string("127.0.0.3"));
        QCOMPARE(d.servers().at(2).info.server_name, std::string("LAST"));
        QCOMPARE(d.servers().Image(2), kImageListed);
        const std::string head =
            sjis::FromUtf8("次のリモートサーバとの接続ができませんでした。\r\n");
        // One message per failed row, in file order, each starting with the same heading line,
        // with CRLF between lines and a tab after each label.
        QCOMPARE(rig.messages,
                 (std::vector<std::string>{
                     head + sjis::FromUtf8("サーバ名\tSILENT\r\nIPアドレス\t127.0.0.4"),
                     head + sjis::FromUtf8("サーバ名\tNOBODY\r\nIPアドレス\t127.0.0.6"),
                     head + sjis::FromUtf8("サーバ名\tABSENT\r\nIPアドレス\t127.0.0.6")}));
        // The rows of the silent and unreachable servers are removed from the file, while the
        // old-version row stays.
        QCOMPARE(rig.FileAddresses(),
                 (std::vector<std::string>{"127.0.0.3", "127.0.0.5", "127.0.0.7"}));
        QCOMPARE(rig.busy, (std::vector<bool>{true, false}));
    }

    // An answer to the call that comes after the collection, while a listed server is being
    // probed, changes nothing: the probe gets its reply and the late server no node.
    void lateAnswerDuringAProbe() {
        Rig rig;
        FakeService late("127.0.0.2", rig.port), listed("127.0.0.3", rig.port);
        // The late answer arrives after 500 ms, past the 300 ms collection time; the probe reply
        // is delayed by 600 ms, so reply_wait is raised to 3000 ms to keep the probe from failing.
        late.discovery_delay_ms = 500;
        listed.reply_delay_ms = 600;
        listed.name = "LISTED";
        QVERIFY(late.Listen());
        QVERIFY(listed.ListenTcp());
        rig.WriteServerFile({{"LISTED", "127.0.0.3", "Tarvomax 3.51"}});
        DirectoryOptions o = rig.Options();
        o.discovery.first_local_address = "192.0.2.1";
        o.reply_wait = 3000ms;
        ServerDirectory d(o, rig.Hooks());
        QVERIFY(d.OpenListener());
        QCOMPARE(Search(d), (std::vector<int>{-1, 0, 1}));
        QCOMPARE(late.calls, 1);
        QCOMPARE(d.servers().Count(), 2);
        QCOMPARE(d.servers().at(1).info.server_name, std::string("LISTED"));
        QVERIFY(rig.messages.empty());
        QCOMPARE(rig.FileAddresses(), (std::vector<std::string>{"127.0.0.3"}));
    }

    // Slot 0 and 255 remote servers: later rows of server.csv are not probed and stay.
    void atMost256Servers() {
        Rig rig;
        FakeService fake("127.0.0.2", rig.port);
        QVERIFY(fake.ListenTcp());
        // 300 rows with one address; only the first kServerLimit - 1 rows are probed, since slot 0
        // is the console itself.
        rig.WriteServerFile(std::vector<ServerInfo>(300, {"F", "127.0.0.2", "Tarvomax 3.51"}));
        ServerDirectory d(rig.Options(), rig.Hooks());
        Search(d);
        QCOMPARE(d.servers().Count(), kServerLimit);
        QCOMPARE(fake.connections, kServerLimit - 1);
        QCOMPARE(rig.FileAddresses().size(), std::size_t(300));
        // With every slot taken, ProbeAndAdd returns -1 without making a connection, as the
        // unchanged connection count shows.
        QCOMPARE(d.ProbeAndAdd("127.0.0.2"), -1);
        QCOMPARE(fake.connections, kServerLimit - 1);
    }

    void addDialogProbe_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("added");
        QTest::addColumn<QString>("message");
        QTest::newRow("compatible") << "127.0.0.2"
                                    << "Tarvomax 3.51" << true << "";
        QTest::newRow("old") << "127.0.0.2"
                             << "Tarvomax 3.10" << false
                             << "リモートサーバは下位互換性のため追加できない可能性があります。";
        QTest::newRow("nobody there")
            << "127.0.0.9"
            << "Tarvomax 3.51" << false << "リモートサーバと通信できませんでした。";
        // An address with an octet of 300 is refused with the same message as an address where no
        // service answers.
        QTest::newRow("octet 300")
            << "127.0.0.300"
            << "Tarvomax 3.51" << false << "リモートサーバと通信できませんでした。";
    }
    void addDialogProbe() {
        QFETCH(QString, address);
        QFETCH(QString, version);
        QFETCH(bool, added);
        QFETCH(QString, message);
        Rig rig;
        FakeService fake("127.0.0.2", rig.port);
        fake.version = version.toStdString();
        fake.name = "ADDED";
        QVERIFY(fake.ListenTcp());
        ServerDirectory d(rig.Options(), rig.Hooks());
        Search(d);
        const int index = d.ProbeAndAdd(address.toStdString());
        QCOMPARE(index > 0, added);
        // Two busy pairs, one for the search and one for the probe, whether the add succeeds or
        // fails.
        QCOMPARE(rig.busy, (std::vector<bool>{true, false, true, false}));
        if (added) {
            QVERIFY(rig.messages.empty());
            QCOMPARE(d.servers().at(index).info.server_name, std::string("ADDED"));
            QCOMPARE(d.servers().Image(index), kImageListed);
            QCOMPARE(rig.FileAddresses(), (std::vector<std::string>{"127.0.0.2"}));
        } else {
            QCOMPARE(rig.messages,
                     (std::vector<std::string>{sjis::FromUtf8(message.toStdString())}));
            // After a failed add only slot 0 remains, and server.csv stays empty.
            QCOMPARE(d.servers().Count(), 1);
            QVERIFY(rig.FileAddresses().empty());
        }
    }

    void deleteRemovesExactlyItsRow() {
        Rig rig;
        FakeService a("127.0.0.2", rig.port), b("127.0.0.3", rig.port);
        a.name = "A";
        b.name = "B";
        QVERIFY(a.ListenTcp());
        QVERIFY(b.ListenTcp());
        rig.WriteServerFile({{"A", "127.0.0.2", "Tarvomax 3.51"},
                             {"B", "127.0.0.3", "Tarvomax 3.51"},
                             {"A2", "127.0.0.2", "Tarvomax 3.51"}});
        ServerDirectory d(rig.Options(), rig.Hooks());
        Search(d);
        QCOMPARE(d.servers().Count(), 4);
        // Slot 0, the console's own entry, cannot be deleted; the slots are 0 local, 1 A, 2 B and
        // 3 A2.
        QVERIFY(!d.Delete(0));
        QVERIFY(d.Delete(2));
        QCOMPARE(rig.FileAddresses(), (std::vector<std::string>{"127.0.0.2", "127.0.0.2"}));
        QCOMPARE(d.servers().Count(), 3);
        QVERIFY(d.Delete(1));
        // Deleting A leaves only the A2 row in the file.
        QCOMPARE(rig.FileAddresses(), (std::vector<std::string>{"127.0.0.2"}));
    }

    // A new port is written and the listener moves to it; text that is no port changes nothing.
    void portChangeRebindsTheListener() {
        Rig rig;
        ServerDirectory d(rig.Options(), rig.Hooks());
        QVERIFY(d.OpenListener());
        const quint16 first = rig.port;
        const quint16 second = quint16(FreePort());
        // An empty text, zero, a value above 65535, trailing letters and a leading space are all
        // refused without changing the port.
        for (const char* bad : {"", "0", "70000", "12a", " 80"}) {
            QVERIFY2(!d.ApplyPort(bad), bad);
            QCOMPARE(d.port(), first);
        }
        QVERIFY(!rig.machine->Value("Port"));
        QVERIFY(d.ApplyPort(std::to_string(second)));
        QCOMPARE(d.port(), second);
        QCOMPARE(rig.machine->Value("Port"), std::optional<std::string>(std::to_string(second)));
        QCOMPARE(d.listener().port(), second);
        QUdpSocket probe;
        // Binding the old port succeeds, which shows the listener has released it; the new port
        // cannot be bound because the listener holds it.
        QVERIFY(probe.bind(QHostAddress("127.0.0.1"), first, QAbstractSocket::DontShareAddress));
        QUdpSocket taken;
        QVERIFY(!taken.bind(QHostAddress("127.0.0.1"), second, QAbstractSocket::DontShareAddress));
        QVERIFY(rig.messages.empty());
        // A port the listener cannot have is reported; the port is taken all the same.
        const quint16 third = quint16(FreePort());
        QUdpSocket holder;
        QVERIFY(holder.bind(QHostAddress("127.0.0.1"), third, QAbstractSocket::DontShareAddress));
        // The port is accepted and stored even though the listener cannot bind to it; one message
        // is reported and the listener stays closed.
        QVERIFY(d.ApplyPort(std::to_string(third)));
        QCOMPARE(rig.messages.size(), std::size_t(1));
        QVERIFY(!d.listener().IsOpen());
    }

    // Binding the port is the guard against a second console.
    void secondListenerIsRefused() {
        Rig rig;
        ServerDirectory one(rig.Options(), rig.Hooks());
        ServerDirectory two(rig.Options(), rig.Hooks());
        QVERIFY(one.OpenListener());
        // Both directories use the same port, so the second one's bind fails and the listener
        // reports the address as in use.
        QVERIFY(!two.OpenListener());
        QVERIFY(two.listener().AddressInUse());
    }
};

// QTEST_MAIN supplies main, which runs the private slots; the .moc include is needed because this
// Q_OBJECT class is defined in the .cpp file.
QTEST_MAIN(ServerDirectoryTest)
#include "server_directory_test.moc"
