// The version files and the proxy value, without any network.
#include <QtTest>

#include "test_dir.h"
#include "updater/proxy_setting.h"
#include "updater/version_table.h"

using updater::Program;

// Data-driven tests: each `_data` slot adds named rows, and QtTest runs the slot of the same name
// once per row, reading the columns with QFETCH.
class VersionTest : public QObject {
    Q_OBJECT

    static tarvix::TMlb2 Table(const std::string& text) {
        // Writes `text` to v.txt in a fresh TestDir and loads it with LoadVersionTable, so each
        // case is read from a file; the returned table outlives the folder.
        TestDir dir;
        TestDir::Write(dir.File("v.txt"), text);
        return updater::LoadVersionTable(dir.File("v.txt"));
    }

  private slots:
    void byteOrder_data() {
        QTest::addColumn<QByteArray>("a");
        QTest::addColumn<QByteArray>("b");
        QTest::addColumn<bool>("less");
        QTest::newRow("3.51 < 3.6") << QByteArray("3.51") << QByteArray("3.6") << true;
        // Versions compare byte by byte, not as numbers: the third byte decides, '1' below '9', so
        // 3.100 sorts below 3.99.
        QTest::newRow("3.100 < 3.99") << QByteArray("3.100") << QByteArray("3.99") << true;
        QTest::newRow("prefix is smaller") << QByteArray("3.5") << QByteArray("3.51") << true;
        QTest::newRow("equal") << QByteArray("3.51") << QByteArray("3.51") << false;
        // An empty version is below any other, even "0", as the shorter prefix.
        QTest::newRow("empty below all") << QByteArray("") << QByteArray("0") << true;
        // Bytes count unsigned: a CP932 lead byte is above every ASCII digit.
        QTest::newRow("high byte") << QByteArray("9") << QByteArray("\x83\x65") << true;
        QTest::newRow("high byte, reversed") << QByteArray("\x83\x65") << QByteArray("9") << false;
    }
    void byteOrder() {
        QFETCH(QByteArray, a);
        QFETCH(QByteArray, b);
        QFETCH(bool, less);
        // VersionLess takes std::string, so the QByteArray rows are converted; the high byte rows
        // hold only if bytes compare as unsigned.
        QCOMPARE(updater::VersionLess(a.toStdString(), b.toStdString()), less);
    }

    void proxyValue_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("port");
        QTest::newRow("host and port") << "proxy.example.org:3128"
                                       << "proxy.example.org"
                                       << "3128";
        // Without a colon the whole value is the port and the host is empty.
        QTest::newRow("no colon: all port") << "3128"
                                            << ""
                                            << "3128";
        // Only the first colon splits, so "h:1:2" leaves "1:2" as the port.
        QTest::newRow("first colon splits") << "h:1:2"
                                            << "h"
                                            << "1:2";
        QTest::newRow("empty host") << ":80"
                                    << ""
                                    << "80";
    }
    void proxyValue() {
        QFETCH(QString, value);
        QFETCH(QString, host);
        QFETCH(QString, port);
        // Both parts are turned into QString for the comparison, so a failing row prints readable
        // values.
        const updater::ProxyValue v = updater::SplitProxyValue(value.toStdString());
        QCOMPARE(QString::fromStdString(v.host), host);
        QCOMPARE(QString::fromStdString(v.port), port);
    }

    void publishedSize_data() {
        QTest::addColumn<QString>("cell");
        QTest::addColumn<qlonglong>("size");
        QTest::newRow("number") << "2500" << 2500LL;
        QTest::newRow("spaces around") << " 12 " << 12LL;
        // -1 marks a cell that is not a plain whole number: empty, with a grouping comma, or with
        // words; spaces around the digits are accepted, as the row above shows.
        QTest::newRow("empty") << "" << -1LL;
        QTest::newRow("grouped digits") << "2,500" << -1LL;
        QTest::newRow("words") << "about 2 MB" << -1LL;
    }
    void publishedSize() {
        QFETCH(QString, cell);
        QFETCH(qlonglong, size);
        // A one-row table with only the size1 column is enough, as the console program's published
        // size is read from that column.
        tarvix::TMlb2 t = updater::NewVersionTable();
        t.AddField("size1");
        t.AppendRow();
        t.SetFieldByName("size1", cell.toStdString());
        QCOMPARE(updater::PublishedSize(t, Program::Console), size);
    }

    void versionTable_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("both versions")
            << QByteArray("\"Tarvix\",\"TarvoService\"\r\n\"1\",\"2\"\r\n") << true;
        // Field names match whatever their case.
        QTest::newRow("names in another case")
            << QByteArray("\"TARVIX\",\"tarvoservice\"\r\n\"1\",\"2\"\r\n") << true;
        // A last row with empty versions makes the table invalid even though an earlier row has
        // both.
        QTest::newRow("last row empty")
            << QByteArray("\"Tarvix\",\"TarvoService\"\r\n\"1\",\"2\"\r\n\"\",\"\"\r\n") << false;
        QTest::newRow("no rows") << QByteArray("\"Tarvix\",\"TarvoService\"\r\n") << false;
        // An HTML page must not pass as a version table.
        QTest::newRow("html") << QByteArray("<!DOCTYPE html>\n<html><body>Not here</body></html>\n")
                              << false;
        QTest::newRow("empty file") << QByteArray() << false;
    }
    void versionTable() {
        QFETCH(QByteArray, text);
        QFETCH(bool, valid);
        QCOMPARE(updater::IsVersionTable(Table(text.toStdString())), valid);
    }

    // now.txt after an update keeps the truth about the program that was not replaced.
    void composeNow_data() {
        QTest::addColumn<QByteArray>("now");
        QTest::addColumn<bool>("console");
        QTest::addColumn<bool>("service");
        QTest::addColumn<QByteArray>("expected");
        // The header of the latest table, which is all that a missing now.txt leaves to build on.
        const QByteArray latest =
            "\"Tarvix\",\"TarvoService\",\"size1\",\"size2\",\"Infomation\",\"sha256_1\","
            "\"sha256_2\"\r\n";
        const QByteArray now =
            "\"Tarvix\",\"TarvoService\",\"size1\",\"size2\",\"Memo\"\r\n"
            "\"3.51\",\"3.52\",\"10\",\"20\",\"kept\"\r\n";
        // Console only: Tarvix and size1 take the latest 3.60 and 2500, TarvoService and size2
        // keep the installed 3.52 and 20; the installed Memo column stays where it was, the
        // latest's extra columns follow it, and the sha256 of the service, not replaced, is left
        // empty.
        QTest::newRow("console only")
            << now << true << false
            << QByteArray(
                   "\"Tarvix\",\"TarvoService\",\"size1\",\"size2\",\"Memo\","
                   "\"Infomation\",\"sha256_1\",\"sha256_2\"\r\n"
                   "\"3.60\",\"3.52\",\"2500\",\"20\",\"kept\",\"New\",\"aa\",\"\"\r\n");
        QTest::newRow("service only")
            << now << false << true
            << QByteArray(
                   "\"Tarvix\",\"TarvoService\",\"size1\",\"size2\",\"Memo\","
                   "\"Infomation\",\"sha256_1\",\"sha256_2\"\r\n"
                   "\"3.51\",\"3.61\",\"10\",\"3100\",\"kept\",\"New\",\"\",\"bb\"\r\n");
        // Without now.txt the columns are the latest's own in its order, and the service cells
        // stay empty rather than taking 3.61 and 3100.
        QTest::newRow("no now.txt, console only")
            << QByteArray() << true << false
            << latest + "\"3.60\",\"\",\"2500\",\"\",\"New\",\"aa\",\"\"\r\n";
    }
    void composeNow() {
        QFETCH(QByteArray, now);
        QFETCH(bool, console);
        QFETCH(bool, service);
        QFETCH(QByteArray, expected);
        const tarvix::TMlb2 latest = Table(
            "\"Tarvix\",\"TarvoService\",\"size1\",\"size2\",\"Infomation\",\"sha256_1\","
            "\"sha256_2\"\r\n\"3.60\",\"3.61\",\"2500\",\"3100\",\"New\",\"aa\",\"bb\"\r\n");
        // An empty `now` means no now.txt, given as an empty table from NewVersionTable.
        const tarvix::TMlb2 installed =
            now.isEmpty() ? updater::NewVersionTable() : Table(now.toStdString());
        const tarvix::TMlb2 out = updater::ComposeNowTable(installed, latest, console, service);
        // Compared as saved text, so column order, quoting and the CRLF line ends all count.
        QCOMPARE(QByteArray::fromStdString(out.SaveToString()), expected);
    }
};

// A QCoreApplication is enough here, as no test in this class builds a widget.
QTEST_GUILESS_MAIN(VersionTest)
#include "version_test.moc"
