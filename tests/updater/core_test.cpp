// The updater's core against the tests' own update site: the version check, the downloads, their
// verification, the swap, now.txt, the proxy and the restart of the console.
#include <QCryptographicHash>
#include <QNetworkProxyFactory>
#include <QProcess>
#include <QSslConfiguration>
#include <QtTest>
#include <memory>
#include <optional>

#include "update_site.h"
#include "updater/texts.h"
#include "updater/ui_services.h"
#include "updater/updater.h"
#include "updater/version_table.h"

using updater::CheckResult;
using updater::DownloadResult;
using updater::Program;
using updater::ProxyChoice;
using updater::Updater;

// Lets the enum travel through QTest data columns and QFETCH.
Q_DECLARE_METATYPE(CheckResult::Kind)

namespace {

// Turns UTF-8 literals, such as the Japanese status texts, into QString.
QString U(const char* text) { return QString::fromUtf8(text); }

std::string Bytes(char fill, int size) { return std::string(static_cast<std::size_t>(size), fill); }

// Lower-case hex of the SHA-256 digest; the checksums test also feeds it upper-cased.
std::string Sha256Hex(const std::string& bytes) {
    return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

const std::string kOldConsole = "old console program\n";
const std::string kOldService = "old service program\n";
// 2500 and 3100 bytes, the sizes the Versions rows publish, so that the size checks pass.
const std::string kNewConsole = Bytes('C', 2500);
const std::string kNewService = Bytes('S', 3100);

}  // namespace

// Qt calls init before each test function and cleanup after it, so every test starts with a fresh
// site and a fresh installation.
class UpdaterCoreTest : public QObject {
    Q_OBJECT

    std::unique_ptr<UpdateSite> site;
    std::unique_ptr<Installation> inst;

    // An installation of 3.51 / 3.51 and a site that publishes `latest`, both programs with
    // their true sizes.
    void Prepare(const std::string& latest, const QStringList& switches = {}) {
        // Mode 0750 here lets consoleUpdate prove that the replacement inherits the old file's
        // mode.
        inst->Write("Tarvix", kOldConsole, 0750);
        inst->Write("TarvoService", kOldService, 0755);
        inst->Write("now.txt", Versions("3.51", "3.51", "20", "20", "old"), 0644);
        site->Publish("latest.txt", latest);
        site->Publish("Tarvix.exe", kNewConsole);
        site->Publish("TarvoService.exe", kNewService);
        // The switches change how the site answers particular paths, for example truncating,
        // stalling or returning a status.
        site->Start(switches);
        inst->SetConf(updater::kSiteSetting, site->Url().toStdString() + "/");
    }

    // Nothing replaced and nothing left behind, not even a file without a name held open.
    void VerifyUntouched(const QStringList& names = {"Tarvix", "TarvoService", "latest.txt",
                                                     "now.txt"}) {
        QCOMPARE(inst->Read("Tarvix"), kOldConsole);
        QCOMPARE(inst->Read("TarvoService"), kOldService);
        QCOMPARE(inst->Read("now.txt"), Versions("3.51", "3.51", "20", "20", "old"));
        QCOMPARE(inst->Names(), names);
        // An empty list of open files means no unlinked temporary file is still held open.
        QCOMPARE(OpenFilesIn(inst->ExeDir()), QStringList());
    }

    // The core in a process of its own (check, then the download of `which`), measured from
    // outside; a runaway is killed above 1 GiB or after two minutes.
    MeasuredRun RunProbe(const std::string& which) {
        TestDir out;
        std::vector<std::string> args{inst->Conf().toStdString(), inst->ExeDir().toStdString()};
        // An empty `which` makes the probe only run the check.
        if (!which.empty()) args.push_back(which);
        return RunMeasured(UPDATER_PROBE, args, out.File("out"), 1 << 20, 120);
    }

  private slots:
    void init() {
        site = std::make_unique<UpdateSite>();
        inst = std::make_unique<Installation>();
    }
    void cleanup() {
        site.reset();
        inst.reset();
    }

    void checkOutcome_data() {
        QTest::addColumn<QByteArray>("now");  // empty: no now.txt
        QTest::addColumn<QByteArray>("latest");
        QTest::addColumn<CheckResult::Kind>("kind");
        QTest::addColumn<bool>("console");
        QTest::addColumn<bool>("service");
        using K = CheckResult::Kind;
        // Builds a one-row version table with published sizes 2500 and 3100 and no Infomation
        // text.
        auto v = [](std::string a, std::string b) {
            return QByteArray::fromStdString(Versions(a, b, "2500", "3100"));
        };
        QTest::newRow("up to date")
            << v("3.51", "3.51") << v("3.51", "3.51") << K::UpToDate << false << false;
        QTest::newRow("console newer")
            << v("3.51", "3.51") << v("3.60", "3.51") << K::Offer << true << false;
        // Versions compare byte by byte: at the third character '6' is greater than '5', so 3.6
        // counts as newer.
        QTest::newRow("3.6 beats 3.51 byte-wise")
            << v("3.51", "3.51") << v("3.6", "3.51") << K::Offer << true << false;
        // Byte-wise, '1' is less than '9', so 3.100 is older than the installed 3.99 and nothing
        // is offered.
        QTest::newRow("3.100 is below 3.99")
            << v("3.99", "3.51") << v("3.100", "3.51") << K::UpToDate << false << false;
        // Installed 3.60/3.51 against published 3.51/3.52: the newer service is offered and, per
        // this row, the older console is offered as well.
        QTest::newRow("service newer offers an older console too")
            << v("3.60", "3.51") << v("3.51", "3.52") << K::Offer << true << true;
        QTest::newRow("missing now.txt")
            << QByteArray() << v("3.51", "3.51") << K::Offer << true << true;
        // The 9.99 row is ignored. In the last row the console equals the installed 3.51 and only
        // the service, at 3.60, is offered.
        QTest::newRow("several rows: the last counts")
            << v("3.51", "3.51")
            << QByteArray::fromStdString(VersionFile(
                   {"Tarvix", "TarvoService", "size1", "size2", "Infomation"},
                   {{"9.99", "9.99", "1", "1", "x"}, {"3.51", "3.60", "2500", "3100", "New"}}))
            << K::Offer << false << true;
    }
    void checkOutcome() {
        QFETCH(QByteArray, now);
        QFETCH(QByteArray, latest);
        QFETCH(CheckResult::Kind, kind);
        QFETCH(bool, console);
        QFETCH(bool, service);
        site->Publish("latest.txt", latest.toStdString());
        site->Start();
        // Unlike Prepare, no trailing slash is added, and the request path is still
        // /Tarvix/latest.txt.
        inst->SetConf(updater::kSiteSetting, site->Url().toStdString());
        if (!now.isEmpty()) inst->Write("now.txt", now.toStdString(), 0644);

        Session s(*inst);
        const CheckResult r = s.Check();
        QCOMPARE(r.kind, kind);
        QCOMPARE(r.offerConsole, console);
        QCOMPARE(r.offerService, service);
        if (kind == CheckResult::Kind::UpToDate) QCOMPARE(r.status, U(updater::text::kUpToDate));
        // The check fetches latest.txt exactly once and nothing else.
        QCOMPARE(site->Requests(), QStringList{"GET /Tarvix/latest.txt HTTP/1.1"});
        // The fetched table is stored in the installation folder byte for byte.
        QCOMPARE(inst->Read("latest.txt"), latest.toStdString());
    }

    void offerTexts() {
        // Infomation in CP932 ("新機能"), shown as the status line.
        Prepare(Versions("3.60", "3.61", "2500", "3100", "\x90\x56\x8b\x40\x94\x5c"));
        Session s(*inst);
        const CheckResult r = s.Check();
        QCOMPARE(r.kind, CheckResult::Kind::Offer);
        QCOMPARE(r.status, U("新機能"));
        // The caption is built from the published version and size.
        QCOMPARE(r.consoleCaption, QString("Tarvix 3.60 (2500 Byte) Update."));
        QCOMPARE(r.serviceCaption, QString("TarvoService 3.61 (3100 Byte) Update."));
        QCOMPARE(s.core->mode(), updater::Mode::Check);
    }

    // A failed check leaves the previous latest.txt as it was.
    void checkFailures_data() {
        QTest::addColumn<QByteArray>("published");  // empty: not published at all
        QTest::addColumn<QStringList>("switches");
        QTest::addColumn<QString>("status");
        // Every failure status begins with one of these two prefixes, followed by the path and the
        // reason.
        const QString get = U("エラーが発生しました。HTTP GET Failed (/Tarvix/latest.txt: ");
        const QString verify = U("エラーが発生しました。Verify Failed (/Tarvix/latest.txt: ");
        QTest::newRow("404") << QByteArray() << QStringList() << get + "HTTP 404 File not found)";
        // A 200 answer whose body is not a version table is rejected at verification.
        QTest::newRow("error page with 200")
            << QByteArray("<html><head><title>Error</title></head><body>oops</body></html>\r\n")
            << QStringList() << verify + "not a version table)";
        QTest::newRow("a version field missing")
            << QByteArray("\"Tarvix\",\"size1\"\r\n\"3.60\",\"10\"\r\n") << QStringList()
            << verify + "not a version table)";
        QTest::newRow("an empty version") << QByteArray::fromStdString(Versions("3.60", ""))
                                          << QStringList() << verify + "not a version table)";
        // A redirect is not followed; its status is reported as a failure.
        QTest::newRow("redirect") << QByteArray::fromStdString(Versions("3.60", "3.60"))
                                  << QStringList{"--status", "/Tarvix/latest.txt=302"}
                                  << get + "HTTP 302 Found)";
    }
    void checkFailures() {
        QFETCH(QByteArray, published);
        QFETCH(QStringList, switches);
        QFETCH(QString, status);
        if (!published.isEmpty()) site->Publish("latest.txt", published.toStdString());
        site->Start(switches);
        inst->SetConf(updater::kSiteSetting, site->Url().toStdString());
        inst->Write("latest.txt", "previous copy", 0644);

        Session s(*inst);
        const CheckResult r = s.Check();
        QCOMPARE(r.kind, CheckResult::Kind::Failed);
        QCOMPARE(r.status, status);
        QCOMPARE(inst->Read("latest.txt"), std::string("previous copy"));
        // No temporary file is left beside the previous copy.
        QCOMPARE(inst->Names(), QStringList{"latest.txt"});
        // The check can be repeated.
        QCOMPARE(s.Check().kind, CheckResult::Kind::Failed);
    }

    void unreachableSite() {
        site->Start();
        inst->SetConf(updater::kSiteSetting, site->Url().toStdString());
        // The URL is read while the site still listens, so the port is known but refuses
        // connections.
        site->Stop();  // nothing listens on the port any more
        Session s(*inst);
        const CheckResult r = s.Check();
        QCOMPARE(r.kind, CheckResult::Kind::Failed);
        QVERIFY2(
            r.status.startsWith(U("エラーが発生しました。HTTP GET Failed (/Tarvix/latest.txt: ")),
            qPrintable(r.status));
    }

    void consoleUpdate() {
        Prepare(Versions("3.60", "3.51", "2500", "3100", "New"));
        // Taken before the swap, so that the backup can be shown to be the original inode.
        const ino_t oldInode = inst->Inode("Tarvix");
        Session s(*inst);
        QCOMPARE(s.Check().kind, CheckResult::Kind::Offer);
        const DownloadResult r = s.Download(true, false);

        QCOMPARE(r.kind, DownloadResult::Kind::Completed);
        QCOMPARE(r.status, U("Updateが完了いたしました。"));
        QCOMPARE(s.core->mode(), updater::Mode::Console);
        QVERIFY(s.core->downloadEnded());
        QCOMPARE(inst->Read("Tarvix"), kNewConsole);
        QCOMPARE(inst->Mode("Tarvix"), mode_t(0750));  // the old file's mode
        QCOMPARE(inst->Read("Tarvix.bak"), kOldConsole);
        QCOMPARE(inst->Inode("Tarvix.bak"), oldInode);  // a link, not a copy
        QCOMPARE(inst->Read("TarvoService"), kOldService);
        // Only the console's fields move on.
        QCOMPARE(inst->Read("now.txt"), Versions("3.60", "3.51", "2500", "20", "New"));
        QCOMPARE(site->Requests(), QStringList({"GET /Tarvix/latest.txt HTTP/1.1",
                                                "GET /Tarvix/Tarvix.exe HTTP/1.1"}));
        QCOMPARE(inst->Names(),
                 QStringList({"Tarvix", "Tarvix.bak", "TarvoService", "latest.txt", "now.txt"}));
        // Only the console is restarted after its own update.
        QCOMPARE(s.started, std::vector<Program>{Program::Console});
        QVERIFY(!s.progress.empty());
        // The final progress report has received equal to total, both 2500.
        QCOMPARE(s.progress.back(), (std::pair<qint64, qint64>(2500, 2500)));
    }

    void serviceOnlyKeepsTheConsoleOffered() {
        Prepare(Versions("3.60", "3.60", "2500", "3100", "New"));
        Session s(*inst);
        QCOMPARE(s.Check().kind, CheckResult::Kind::Offer);
        QCOMPARE(s.Download(false, true).kind, DownloadResult::Kind::Completed);
        QCOMPARE(inst->Read("TarvoService"), kNewService);
        QCOMPARE(inst->Read("Tarvix"), kOldConsole);
        QCOMPARE(inst->Read("now.txt"), Versions("3.51", "3.60", "20", "3100", "New"));
        // The console's update is still offered, by this run and by the next one.
        for (int run = 0; run < 2; ++run) {
            Session again(*inst);
            Session& which = run == 0 ? s : again;
            const CheckResult r = which.Check();
            QCOMPARE(r.kind, CheckResult::Kind::Offer);
            QVERIFY(r.offerConsole);
            QVERIFY(!r.offerService);
        }
    }

    void bothProgramsServiceFirst() {
        Prepare(Versions("3.60", "3.61", "2500", "3100", "New"));
        Session s(*inst);
        QCOMPARE(s.Check().kind, CheckResult::Kind::Offer);
        QCOMPARE(s.Download(true, true).kind, DownloadResult::Kind::Completed);
        QCOMPARE(s.core->mode(), updater::Mode::Both);
        QVERIFY(s.core->firstDownloadDone());
        // The service is fetched and started first, then the console, matching the request order
        // below.
        QCOMPARE(s.started, (std::vector<Program>{Program::Service, Program::Console}));
        QCOMPARE(site->Requests(), QStringList({"GET /Tarvix/latest.txt HTTP/1.1",
                                                "GET /Tarvix/TarvoService.exe HTTP/1.1",
                                                "GET /Tarvix/Tarvix.exe HTTP/1.1"}));
        QCOMPARE(inst->Read("Tarvix"), kNewConsole);
        QCOMPARE(inst->Read("TarvoService"), kNewService);
        QCOMPARE(inst->Read("TarvoService.bak"), kOldService);
        QCOMPARE(inst->Read("now.txt"), Versions("3.60", "3.61", "2500", "3100", "New"));
        QCOMPARE(inst->Names(), QStringList({"Tarvix", "Tarvix.bak", "TarvoService",
                                             "TarvoService.bak", "latest.txt", "now.txt"}));
    }

    void newProgramFile() {
        Prepare(Versions("3.60", "3.51", "2500", "3100", "New"));
        std::filesystem::remove(inst->File("Tarvix"));
        Session s(*inst);
        s.Check();
        QCOMPARE(s.Download(true, false).kind, DownloadResult::Kind::Completed);
        QCOMPARE(inst->Read("Tarvix"), kNewConsole);
        // With no previous file to inherit from, the new console gets 0755 and no backup is made.
        QCOMPARE(inst->Mode("Tarvix"), mode_t(0755));
        QVERIFY(!inst->Exists("Tarvix.bak"));
    }

    void checksums_data() {
        // Holds SHA-256 hex despite its column name.
        QTest::addColumn<std::string>("sha1");
        QTest::addColumn<bool>("ok");
        QTest::newRow("right") << Sha256Hex(kNewConsole) << true;
        // Upper-case hex is accepted as well.
        QTest::newRow("right, upper case")
            << QByteArray::fromStdString(Sha256Hex(kNewConsole)).toUpper().toStdString() << true;
        QTest::newRow("wrong") << Sha256Hex(kNewConsole + "x") << false;
    }
    void checksums() {
        QFETCH(std::string, sha1);
        QFETCH(bool, ok);
        Prepare(VersionFile(
            {"Tarvix", "TarvoService", "size1", "size2", "Infomation", "sha256_1", "sha256_2"},
            {{"3.60", "3.61", "2500", "3100", "New", sha1, Sha256Hex(kNewService)}}));
        Session s(*inst);
        s.Check();
        const DownloadResult r = s.Download(true, true);
        if (ok) {
            QCOMPARE(r.kind, DownloadResult::Kind::Completed);
            QCOMPARE(inst->Read("Tarvix"), kNewConsole);
            return;
        }
        QCOMPARE(r.kind, DownloadResult::Kind::Failed);
        QCOMPARE(r.status, U("エラーが発生しました。Verify Failed (/Tarvix/Tarvix.exe: SHA-256 "
                             "differs from the published one)"));
        VerifyUntouched();  // the service verified, but it is not swapped in alone
    }

    // Whatever fails, nothing is replaced, the temporary files are gone and the sequence ends.
    void downloadFailures_data() {
        QTest::addColumn<std::string>("latest");
        QTest::addColumn<QStringList>("switches");
        QTest::addColumn<bool>("both");
        QTest::addColumn<QString>("status");  // the start of it
        const std::string sizes = Versions("3.60", "3.61", "2500", "3100");
        const QString getConsole = U("エラーが発生しました。HTTP GET Failed (/Tarvix/Tarvix.exe: ");
        const QString verifyConsole =
            U("エラーが発生しました。Verify Failed (/Tarvix/Tarvix.exe: ");
        QTest::newRow("truncated body")
            << sizes << QStringList{"--truncate", "/Tarvix/Tarvix.exe=1200"} << false << getConsole;
        QTest::newRow("truncated body without a length")
            << sizes
            << QStringList{"--truncate", "/Tarvix/Tarvix.exe=1200", "--no-length",
                           "/Tarvix/Tarvix.exe"}
            << false << verifyConsole + "1200 bytes, published size 2500)";
        // A body of 2500 bytes exceeds a published 2499 and is reported as soon as it goes over. A
        // published 2600 is reported after the 2500 bytes have arrived.
        QTest::newRow("size cell smaller")
            << Versions("3.60", "3.61", "2499", "3100") << QStringList() << false
            << verifyConsole + "more than the published 2499 bytes)";
        QTest::newRow("size cell larger")
            << Versions("3.60", "3.61", "2600", "3100") << QStringList() << false
            << verifyConsole + "2500 bytes, published size 2600)";
        QTest::newRow("error status") << sizes << QStringList{"--status", "/Tarvix/Tarvix.exe=500"}
                                      << false << getConsole + "HTTP 500 Internal Server Error)";
        QTest::newRow("redirect") << sizes << QStringList{"--status", "/Tarvix/Tarvix.exe=301"}
                                  << false << getConsole + "HTTP 301 Moved Permanently)";
        // The service downloaded fine, but because the console's download failed, neither is
        // swapped in.
        QTest::newRow("second download of two fails")
            << sizes << QStringList{"--status", "/Tarvix/Tarvix.exe=404"} << true
            << getConsole + "HTTP 404 Not Found)";
        QTest::newRow("first download of two fails")
            << sizes << QStringList{"--status", "/Tarvix/TarvoService.exe=503"} << true
            << U("エラーが発生しました。HTTP GET Failed (/Tarvix/TarvoService.exe: HTTP 503");
        // An empty size cell together with an empty body is rejected as an empty file.
        QTest::newRow("empty file") << Versions("3.60", "3.61", "", "3100")
                                    << QStringList{"--truncate", "/Tarvix/Tarvix.exe=0",
                                                   "--no-length", "/Tarvix/Tarvix.exe"}
                                    << false << verifyConsole + "empty file)";
        // The stalled body is cut off by the 700 ms transfer timeout set below.
        QTest::newRow("stalled") << sizes << QStringList{"--stall", "/Tarvix/Tarvix.exe"} << false
                                 << getConsole;
    }
    void downloadFailures() {
        QFETCH(std::string, latest);
        QFETCH(QStringList, switches);
        QFETCH(bool, both);
        QFETCH(QString, status);
        Prepare(latest, switches);
        Session s(*inst);
        // Short enough that the stalled row fails within the test's time.
        s.core->SetTransferTimeout(700);
        QCOMPARE(s.Check().kind, CheckResult::Kind::Offer);
        const DownloadResult r = s.Download(true, both);
        QCOMPARE(r.kind, DownloadResult::Kind::Failed);
        QVERIFY2(r.status.startsWith(status), qPrintable(r.status));
        QVERIFY(s.core->downloadEnded());
        // Neither flag is set, so no program was replaced before the failure.
        QVERIFY(!r.consoleReplaced && !r.serviceReplaced);
        VerifyUntouched();
        // A retry is possible once the site is mended.
        site->Start();
        inst->SetConf(updater::kSiteSetting, site->Url().toStdString());
    }

    // A site that never stops sending: the fetch ends by itself at its limit, with little
    // memory, and leaves nothing in the installation folder.
    void endlessResponses_data() {
        QTest::addColumn<std::string>("latest");
        QTest::addColumn<QString>("endless");
        QTest::addColumn<std::string>("which");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QStringList>("names");
        // latest.txt is limited to 1048576 bytes, and nothing named latest.txt remains afterwards.
        // A program without a published size is limited to 268435456 bytes.
        QTest::newRow("latest.txt")
            << Versions("3.60", "3.51", "2500", "3100") << "/Tarvix/latest.txt" << std::string()
            << U("エラーが発生しました。HTTP GET Failed (/Tarvix/latest.txt: more than 1048576 "
                 "bytes)")
            << QStringList({"Tarvix", "TarvoService", "now.txt"});
        QTest::newRow("program without a published size")
            << Versions("3.60", "3.51", "", "3100") << "/Tarvix/Tarvix.exe"
            << std::string("console")
            << U("エラーが発生しました。HTTP GET Failed (/Tarvix/Tarvix.exe: more than 268435456 "
                 "bytes without a published size)")
            << QStringList({"Tarvix", "TarvoService", "latest.txt", "now.txt"});
    }
    void endlessResponses() {
        QFETCH(std::string, latest);
        QFETCH(QString, endless);
        QFETCH(std::string, which);
        QFETCH(QString, status);
        QFETCH(QStringList, names);
        Prepare(latest, {"--endless", endless});
        const MeasuredRun run = RunProbe(which);
        // An empty killed text means the probe was not stopped by the memory or time limit.
        QVERIFY2(run.killed.empty(), run.killed.c_str());
        QCOMPARE(run.exit, 0);
        QCOMPARE(QString::fromStdString(run.out), status + "\n");
        // Peak memory below 100 MiB, given in KiB, shows that the endless body was not held in
        // memory.
        QVERIFY2(run.peakKb < 100 * 1024, std::to_string(run.peakKb).c_str());
        VerifyUntouched(names);
    }

    // What killed runs left is removed when the updater starts, before anything is fetched;
    // files that are not its own stay.
    void staleTemporariesRemoved() {
        Prepare(Versions("3.60", "3.51", "2500", "3100"));
        // Each stale name starts with a dot, followed by a known file name, optionally with the
        // prefix, and a six-character suffix. Each foreign name departs from this pattern in one
        // way and must survive.
        const QStringList stale{".selvend-Tarvix.a1B2c3", ".selvend-TarvoService.Zz9Yy8",
                                ".selvend-latest.txt.qwErty", ".now.txt.AbCdEf",
                                ".latest.txt.123456"};
        const QStringList foreign{".selvend-Tarvix.keep-me", ".selvend-notes", "Tarvix.a1B2c3"};
        for (const QString& name : stale + foreign)
            inst->Write(name.toStdString(), Bytes('x', 4096), 0600);
        // Constructing the session alone clears the stale files, before any request reaches the
        // site.
        Session s(*inst);
        QStringList expected = foreign + QStringList{"Tarvix", "TarvoService", "now.txt"};
        expected.sort();
        QCOMPARE(inst->Names(), expected);
        QVERIFY(site->Requests().isEmpty());
    }

    // A download killed halfway leaves nothing to clear up.
    void killedDownloadLeavesNothing() {
        Prepare(Versions("3.60", "3.51", "30000", "3100"), {"--slow", "/Tarvix/Tarvix.exe=100"});
        site->Publish("Tarvix.exe", Bytes('C', 30000));
        QProcess probe;
        probe.start(UPDATER_PROBE, {inst->Conf(), inst->ExeDir(), "console"});
        QVERIFY(probe.waitForStarted());
        QVERIFY(
            WaitFor([&] { return site->Requests().contains("GET /Tarvix/Tarvix.exe HTTP/1.1"); }));
        QTest::qWait(800);  // some of it written
        QCOMPARE(probe.state(), QProcess::Running);
        // Killed mid-transfer, with no chance to clean up after itself.
        probe.kill();
        QVERIFY(probe.waitForFinished());
        VerifyUntouched();
    }

    void cancelDuringSlowDownload() {
        Prepare(Versions("3.60", "3.61", "30000", "3100"), {"--slow", "/Tarvix/Tarvix.exe=100"});
        site->Publish("Tarvix.exe", Bytes('C', 30000));
        Session s(*inst);
        s.Check();
        // Cleared so that a value appears only when the download reports its end.
        s.download.reset();
        QVERIFY(s.core->StartDownload(true, false));
        // Two progress reports mean the slow transfer is under way.
        QVERIFY(WaitFor([&] { return s.progress.size() >= 2; }));
        QVERIFY(!s.core->downloadEnded());
        QVERIFY(s.core->busy());
        s.core->Cancel();
        QVERIFY(s.download.has_value());
        // The cancelled result is already present right after Cancel returns.
        QCOMPARE(s.download->kind, DownloadResult::Kind::Cancelled);
        QCOMPARE(s.download->status, U("ダウンロードをキャンセルしました。"));
        QCOMPARE(s.core->mode(), updater::Mode::Cancelled);
        QVERIFY(s.core->downloadEnded());
        VerifyUntouched();
        QTest::qWait(300);  // nothing arrives after the cancel
        QCOMPARE(s.download->kind, DownloadResult::Kind::Cancelled);
        VerifyUntouched();
    }

    void proxyFromSettings() {
        Prepare(Versions("3.60", "3.51", "2500", "3100"));
        const QString port = QString::number(site->port());
        // The proxy points at the site itself, so the site sees proxied requests, whose request
        // lines carry the absolute URL.
        inst->SetConf(updater::kProxySetting, "127.0.0.1:" + port.toStdString());
        const updater::StartupConfig config =
            updater::ReadStartupConfig(inst->Conf(), inst->ExeDir());
        QVERIFY(config.proxyOn);
        QCOMPARE(config.proxy.host, std::string("127.0.0.1"));
        QCOMPARE(config.proxy.port, port.toStdString());

        Session s(*inst);
        QCOMPARE(s.Check({true, "127.0.0.1", port}).kind, CheckResult::Kind::Offer);
        QCOMPARE(s.Download(true, false).kind, DownloadResult::Kind::Completed);
        const QString origin = site->Url();
        QCOMPARE(site->Requests(), QStringList({"GET " + origin + "/Tarvix/latest.txt HTTP/1.1",
                                                "GET " + origin + "/Tarvix/Tarvix.exe HTTP/1.1"}));
        // A successful run through the ticked proxy keeps the setting.
        QCOMPARE(inst->Conf(updater::kProxySetting), "127.0.0.1:" + port.toStdString());

        // Unticked: the setting goes and the next request is direct.
        QCOMPARE(s.Check({false, "127.0.0.1", port}).kind, CheckResult::Kind::UpToDate);
        QVERIFY(!inst->Conf(updater::kProxySetting).has_value());
        // The plain path in the request line shows the request went direct.
        QCOMPARE(site->Requests().last(), QString("GET /Tarvix/latest.txt HTTP/1.1"));
    }

    void proxyPortNotANumber() {
        Prepare(Versions("3.60", "3.51"));
        inst->SetConf(updater::kProxySetting, "old:1");
        Session s(*inst);
        // The port is rejected before any request is made, and the stored setting is left as it
        // was.
        const CheckResult r = s.Check({true, "127.0.0.1", "80a"});
        QCOMPARE(r.kind, CheckResult::Kind::Failed);
        QCOMPARE(r.status, U("エラーが発生しました。  '80a' is not a valid port number"));
        QVERIFY(site->Requests().isEmpty());
        QCOMPARE(inst->Conf(updater::kProxySetting), std::string("old:1"));
    }

    // No proxy comes from the environment. The site is named 0.0.0.0 (which Linux connects to
    // on loopback), because the library itself never proxies a loopback name.
    void environmentProxyIgnored() {
        Prepare(Versions("3.51", "3.51"));
        inst->SetConf(updater::kSiteSetting,
                      QString("http://0.0.0.0:%1/").arg(site->port()).toStdString());
        const QByteArray proxy = site->Url().toLatin1();
        // Were the environment honoured, the site would see an absolute URL in the request line
        // instead of the plain path.
        for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy"}) qputenv(name, proxy);
        // As a desktop session may ask of every program.
        QNetworkProxyFactory::setUseSystemConfiguration(true);
        Session s(*inst);
        const CheckResult r = s.Check();
        QNetworkProxyFactory::setUseSystemConfiguration(false);
        for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy"}) qunsetenv(name);
        QCOMPARE(r.kind, CheckResult::Kind::UpToDate);
        QCOMPARE(site->Requests(), QStringList{"GET /Tarvix/latest.txt HTTP/1.1"});
    }

    // An https site must show a certificate this machine trusts.
    void httpsCertificateVerified() {
        TestDir keys;
        QProcess openssl;
        openssl.start("openssl",
                      {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                       "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                       QString::fromStdString(keys.File("key.pem")), "-out",
                       QString::fromStdString(keys.File("cert.pem"))});
        QVERIFY(openssl.waitForFinished(30000));
        QCOMPARE(openssl.exitCode(), 0);
        site->Publish("latest.txt", Versions("3.51", "3.51"));
        site->Start({"--tls", QString::fromStdString(keys.File("cert.pem")),
                     QString::fromStdString(keys.File("key.pem"))});
        inst->SetConf(updater::kSiteSetting,
                      QString("https://127.0.0.1:%1/").arg(site->port()).toStdString());
        inst->Write("now.txt", Versions("3.51", "3.51"), 0644);

        const CheckResult untrusted = Session(*inst).Check();
        QCOMPARE(untrusted.kind, CheckResult::Kind::Failed);
        QVERIFY2(untrusted.status.startsWith(
                     U("エラーが発生しました。HTTP GET Failed (/Tarvix/latest.txt: ")),
                 qPrintable(untrusted.status));
        QVERIFY(site->Requests().isEmpty());  // no request crossed the failed handshake

        const QSslConfiguration original = QSslConfiguration::defaultConfiguration();
        QSslConfiguration trusting = original;
        // Trusting the certificate only through the default configuration, which is restored right
        // after the check.
        trusting.addCaCertificates(QString::fromStdString(keys.File("cert.pem")));
        QSslConfiguration::setDefaultConfiguration(trusting);
        const CheckResult trusted = Session(*inst).Check();
        QSslConfiguration::setDefaultConfiguration(original);
        QCOMPARE(trusted.kind, CheckResult::Kind::UpToDate);
    }

    // A service program replaced while it runs keeps running the old code: the status says so.
    void runningServiceIsReported() {
        Prepare(Versions("3.51", "3.60", "2500", "3100"));
        // A real executable, so the file being replaced is one that is running.
        std::filesystem::copy_file("/bin/sleep", inst->File("TarvoService"),
                                   std::filesystem::copy_options::overwrite_existing);
        QProcess service;
        service.start(QString::fromStdString(inst->File("TarvoService")), {"30"});
        QVERIFY(service.waitForStarted());
        Session s(*inst);
        s.Check();
        const DownloadResult r = s.Download(false, true);
        service.kill();
        service.waitForFinished();
        QCOMPARE(r.kind, DownloadResult::Kind::Completed);
        QCOMPARE(r.status, U("Updateが完了いたしました。実行中のTarvoServiceは再起動するまで以前の"
                             "プログラムで動作します。"));
        QCOMPARE(inst->Read("TarvoService"), kNewService);
    }

    void unwritableFolder() {
        if (geteuid() == 0) QSKIP("root writes into any folder");
        Prepare(Versions("3.60", "3.51"));
        ::chmod(inst->ExeDir().toLocal8Bit().constData(), 0555);
        Session s(*inst);
        const CheckResult r = s.Check();
        ::chmod(inst->ExeDir().toLocal8Bit().constData(), 0755);
        QCOMPARE(r.kind, CheckResult::Kind::Failed);
        QVERIFY(r.status.startsWith(U("エラーが発生しました。  ")));
    }

    void startupSettings_data() {
        QTest::addColumn<QString>("site");       // empty: not set
        QTest::addColumn<QString>("latestUrl");  // empty: start-up fails
        QTest::newRow("not set") << QString() << QString();
        QTest::newRow("ftp") << "ftp://example.org/" << QString();
        QTest::newRow("no host") << "http:///x" << QString();
        // A site without a trailing slash still gets /Tarvix/latest.txt appended to it.
        QTest::newRow("root") << "http://127.0.0.1:8000"
                              << "http://127.0.0.1:8000/Tarvix/latest.txt";
        QTest::newRow("base path") << "https://updates.example.org/base/"
                                   << "https://updates.example.org/base/Tarvix/latest.txt";
    }
    void startupSettings() {
        QFETCH(QString, site);
        QFETCH(QString, latestUrl);
        if (!site.isEmpty()) inst->SetConf(updater::kSiteSetting, site.toStdString());
        try {
            // The trailing slash passed here is gone from config.exeDir. The proxy defaults to off
            // with port 8080 when no setting is present.
            const auto config = updater::ReadStartupConfig(inst->Conf(), inst->ExeDir() + "/");
            QVERIFY2(!latestUrl.isEmpty(), "start-up should have failed");
            QCOMPARE(config.exeDir, inst->ExeDir());
            QVERIFY(!config.proxyOn);
            QCOMPARE(config.proxy.port, std::string("8080"));
            Updater core(config, inst->Conf());
            QCOMPARE(core.UrlOf(updater::kLatestPath).toString(), latestUrl);
            QCOMPARE(core.ConsolePath(), inst->ExeDir() + "/Tarvix");
        } catch (const updater::StartupError&) {
            // Only the rows with no expected URL may fail at start-up.
            QVERIFY(latestUrl.isEmpty());
        }
    }

    // The console comes back by its absolute path, whatever PATH offers.
    void relaunchByAbsolutePath() {
        TestDir decoy;
        // The marker lies outside the installation folder, so it is never taken for one of its
        // files.
        const std::string marker = inst->File("../started");
        // The real script records its own $0; the decoy records the word decoy.
        inst->Write("Tarvix", "#!/bin/sh\necho \"$0\" > '" + marker + "'\n", 0755);
        TestDir::Write(decoy.File("Tarvix"), "#!/bin/sh\necho decoy > '" + marker + "'\n");
        ::chmod(decoy.File("Tarvix").c_str(), 0755);
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", QByteArray::fromStdString(decoy.Path().string()) + ":" + path);
        // Only needed for the start-up configuration; nothing is fetched from it.
        inst->SetConf(updater::kSiteSetting, "http://127.0.0.1:9/");

        Updater core(updater::ReadStartupConfig(inst->Conf(), inst->ExeDir()), inst->Conf());
        updater::DetachedLauncher launcher;
        const bool started = launcher.Start(core.ConsolePath(), {});
        // PATH is restored straight after the start; the detached child has already inherited the
        // decoy-first PATH.
        qputenv("PATH", path);
        QVERIFY(started);
        QVERIFY(WaitFor([&] { return TestDir::Read(marker).size() > 1; }, 10000));
        // A $0 equal to the absolute path shows that the console was started by that path and not
        // found through PATH.
        QCOMPARE(TestDir::Read(marker), inst->File("Tarvix") + "\n");
    }
};

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(UpdaterCoreTest)
#include "core_test.moc"
