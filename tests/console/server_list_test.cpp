/*
 * Checks the server list and its saved file with Qt Test: which version strings are accepted, how
 * labels tell servers with the same name apart, which image and deletability each kind and read
 * state gives, the slot limit, removal, and the server.csv round trip. Each case builds its own
 * ServerList, whose constructor takes this computer's info as slot 0. Add appends a remote server
 * and returns its index. Data-driven cases pair a _data function, which fills the rows, with the
 * slot of the same name, which fetches the columns.
 */
#include "console/server_list.h"

#include <QtTest>
#include <filesystem>

#include "console/cp932_text.h"
#include "foundation/cipher.h"
#include "test_dir.h"

using namespace console;

class ServerListTest : public QObject {
    Q_OBJECT

  private slots:
    // The rows fix the threshold between 3.14 and 3.15 and show that the text after the name is
    // read as a number. A leading blank, 10.0 and an exponent form pass, while letters in the
    // tail, a non-number and the empty string fail.
    void versionAcceptance_data() {
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("the service's own") << "Tarvomax 3.51" << true;
        QTest::newRow("the lowest accepted") << "Tarvomax 3.15" << true;
        QTest::newRow("too old") << "Tarvomax 3.10" << false;
        QTest::newRow("3.14") << "Tarvomax 3.14" << false;
        QTest::newRow("not a number") << "Tarvomax x.yz" << false;
        QTest::newRow("letters in the tail") << "Tarvomax 3.5a" << false;
        QTest::newRow("a blank in the tail") << "Tarvomax 4.0" << true;  // " 4.0"
        QTest::newRow("sibling kind") << "Corvix 3.20" << true;
        QTest::newRow("short text") << "3.5" << true;
        QTest::newRow("short and low") << "3.1" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("ten") << "Tarvomax 10.0" << true;
        QTest::newRow("exponent") << "V 1E10" << true;
    }
    void versionAcceptance() {
        QFETCH(QString, version);
        QFETCH(bool, accepted);
        QCOMPARE(IsAcceptedVersion(version.toStdString()), accepted);
    }

    // A server is named by its host name, and by its address too where the name repeats.
    void labelsTellRepeatedNamesApart_data() {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("label");
        // A label wraps the name in 「」 and adds （address） only when another slot has the same
        // name, whatever its letter case; slot 0 counts too. A name that merely starts with
        // another, as VM2 with VM, does not count.
        QTest::newRow("alone") << QStringList{"HOST", "VM"} << 1 << QString::fromUtf8("「VM」");
        QTest::newRow("twice") << QStringList{"HOST", "VM", "VM"} << 2
                               << QString::fromUtf8("「VM」（192.0.2.12）");
        QTest::newRow("same as this computer")
            << QStringList{"VM", "VM"} << 0 << QString::fromUtf8("「VM」（192.0.2.10）");
        QTest::newRow("other letter case") << QStringList{"HOST", "vm", "VM"} << 2
                                           << QString::fromUtf8("「VM」（192.0.2.12）");
        QTest::newRow("longer name") << QStringList{"HOST", "VM", "VM2"} << 1
                                     << QString::fromUtf8("「VM」");
    }
    void labelsTellRepeatedNamesApart() {
        QFETCH(QStringList, names);
        QFETCH(int, index);
        QFETCH(QString, label);
        ServerList list({names[0].toStdString(), "192.0.2.10", "Tarvomax 3.51"});
        for (int i = 1; i < names.size(); ++i)
            list.Add({names[i].toStdString(), "192.0.2.1" + std::to_string(i), "Tarvomax 3.51"},
                     ServerKind::Listed);
        QCOMPARE(ToQ(list.Label(index)), label);
    }

    // This computer shows image 5, a broadcast server 6 and a listed one 8; marking a server read
    // moves it to the next image, 7 or 9. Of the three, only the listed server can be deleted.
    void imagesByKindAndRead() {
        ServerList list({"HOST", "192.0.2.1", "Tarvomax 3.51"});
        const int b = list.Add({"B", "192.0.2.2", "Tarvomax 3.51"}, ServerKind::Broadcast);
        const int l = list.Add({"L", "192.0.2.3", "Tarvomax 3.51"}, ServerKind::Listed);
        QCOMPARE(list.Image(0), 5);
        QCOMPARE(list.Image(b), 6);
        QCOMPARE(list.Image(l), 8);
        list.at(b).read = true;
        list.at(l).read = true;
        QCOMPARE(list.Image(b), 7);
        QCOMPARE(list.Image(l), 9);
        QVERIFY(!list.IsDeletable(0));
        QVERIFY(!list.IsDeletable(b));
        QVERIFY(list.IsDeletable(l));
        QCOMPARE(list.DisplayText(l, NameType::ServerName), std::string("L"));
        QCOMPARE(list.DisplayText(l, NameType::IpAddress), std::string("192.0.2.3"));
    }

    // Slot 0 and 255 remote servers; nothing beyond.
    void limitOf256() {
        ServerList list({"HOST", "192.0.2.1", "v 3.51"});
        // Indices 1 to kServerLimit−1 fill up in order. A further Add, even of a broadcast server,
        // returns −1 and leaves the count unchanged.
        for (int i = 1; i < kServerLimit; ++i)
            QCOMPARE(list.Add({"S", "10.0.0." + std::to_string(i), "v 3.51"}, ServerKind::Listed),
                     i);
        QVERIFY(list.Full());
        QCOMPARE(list.Add({"X", "10.0.1.1", "v 3.51"}, ServerKind::Broadcast), -1);
        QCOMPARE(list.Count(), kServerLimit);
    }

    // Every later server keeps its own tables and id when one before it goes.
    void removalKeepsLaterTables() {
        ServerList list({"HOST", "192.0.2.1", "v 3.51"});
        for (const char* n : {"A", "B", "C"}) {
            // The addresses are made from the letters, as in 192.0.2.A, and Add stores them as
            // given. Each server's users table gets one field and one row, with columns and rows
            // counted from 1.
            const int i = list.Add({n, std::string("192.0.2.") + n, "v 3.51"}, ServerKind::Listed);
            list.at(i).tables->users.AddField("user_name");
            list.at(i).tables->users.AppendRow();
            list.at(i).tables->users.SetField(1, std::string("user of ") + n);
            list.at(i).read = true;
        }
        // C's id is taken before the removal so that it can still be found after C moves from
        // index 3 to index 2.
        const auto idC = list.at(3).id;
        list.Remove(1);
        QCOMPARE(list.Count(), 3);
        QCOMPARE(list.at(1).info.server_name, std::string("B"));
        QCOMPARE(list.at(1).tables->users.GetCell(1, 1), std::string("user of B"));
        QCOMPARE(list.at(2).tables->users.GetCell(1, 1), std::string("user of C"));
        QCOMPARE(list.IndexOf(idC), 2);
        QVERIFY(list.at(2).read);
        // Slot 0, this computer, cannot be removed; Remove throws instead.
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, list.Remove(0));
        // ResetRemote drops every remote slot, leaving slot 0 only, and the old ids are then no
        // longer found.
        list.ResetRemote();
        QCOMPARE(list.Count(), 1);
        QCOMPARE(list.IndexOf(idC), -1);
    }

    void serverFileRoundTrip() {
        TestDir dir;
        ServerFile file(dir.Path().string());
        file.Load();  // no file: three fields, no rows
        QCOMPARE(file.RowCount(), 0);
        file.Append({"FS1", "192.0.2.7", "Tarvomax 3.51"});
        file.Append({"FS2", "192.0.2.8", "Tarvomax 3.51"});
        file.Append({"FS1b", "192.0.2.7", "Tarvomax 3.51"});
        file.Save();
        const std::string bytes = TestDir::Read(dir.File("server.csv"));
        QVERIFY(bytes.starts_with("\"server_name\",\"ipaddress\",\"version\"\r\n"));
        // The header row is written in plain quoted text with CRLF line endings, but the cells are
        // enciphered, so no server name appears in the bytes.
        QVERIFY(bytes.find("FS1") == std::string::npos);  // enciphered cells

        ServerFile again(dir.Path().string());
        again.Load();
        QCOMPARE(again.RowCount(), 3);
        // Only the first row with that address goes, so FS1b stays; rows are counted from 1. An
        // address not in the file returns false.
        QVERIFY(again.RemoveAddress("192.0.2.7"));  // the first row with it only
        QCOMPARE(again.RowCount(), 2);
        QCOMPARE(again.Row(1).server_name, std::string("FS2"));
        QCOMPARE(again.Row(2).server_name, std::string("FS1b"));
        QVERIFY(!again.RemoveAddress("192.0.2.99"));
    }
};

QTEST_MAIN(ServerListTest)
#include "server_list_test.moc"
