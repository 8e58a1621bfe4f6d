// The real windows on the offscreen platform, driven as a user drives them.
#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QtTest>
#include <memory>

#include "update_site.h"
#include "updater/elided_text.h"
#include "updater/frm_download.h"
#include "updater/frm_update.h"
#include "updater/ui_services.h"
#include "updater/updater.h"

namespace {

// Short helper for the UTF-8 literals the windows are expected to show.
QString U(const char* text) { return QString::fromUtf8(text); }

// Records what the windows ask of their services instead of acting on it: messages, started
// programs and end codes, for the tests to compare. Start reports success so the window goes on as
// if the program ran.
struct FakeServices : updater::Prompter, updater::Launcher, updater::ProgramEnd {
    void Message(QWidget*, const QString& text) override { messages << text; }
    bool Start(const QString& program, const QStringList& arguments) override {
        started << program;
        Q_UNUSED(arguments);
        return true;
    }
    void End(int code) override { ends << code; }
    QStringList messages;
    QStringList started;
    QList<int> ends;
    // Holds references to this object, so every window built with `services` must be destroyed
    // before the FakeServices.
    updater::Services services{*this, *this, *this};
};

}  // namespace

class WindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<UpdateSite> site;
    std::unique_ptr<Installation> inst;
    std::unique_ptr<FakeServices> fake;
    std::unique_ptr<updater::Tfrm_update> window;

    // Looks a child up by object name; a missing one aborts the whole run with qFatal, as no later
    // line of the test could work without it.
    template <typename W>
    W* Find(QWidget* parent, const char* name) {
        W* w = parent->findChild<W*>(QString::fromLatin1(name));
        if (!w) qFatal("no widget %s", name);
        return w;
    }
    template <typename W>
    W* Main(const char* name) {
        return Find<W>(window.get(), name);
    }
    // The download window belongs to the main window and exists before any download, so a test can
    // inspect it at once.
    QWidget* Download() { return &window->downloadWindow(); }

    // Builds a complete scene: old console and service files, a now.txt saying 3.51 for both, the
    // site's latest.txt and program files of 2500 and 30000 bytes, the server started with
    // `switches`, and the site's URL in the settings before the window is created from them.
    void Open(const std::string& latest, const QStringList& switches = {}) {
        inst->Write("Tarvix", "old console", 0755);
        inst->Write("TarvoService", "old service", 0755);
        inst->Write("now.txt", Versions("3.51", "3.51"), 0644);
        site->Publish("latest.txt", latest);
        site->Publish("Tarvix.exe", std::string(2500, 'C'));
        site->Publish("TarvoService.exe", std::string(30000, 'S'));
        site->Start(switches);
        inst->SetConf(updater::kSiteSetting, site->Url().toStdString());
        window = updater::CreateUpdater(inst->Conf(), inst->ExeDir(), fake->services);
        QVERIFY(window);
        window->show();
    }

    // Clicks the check button and waits until the status label is shown, which each test here
    // treats as the end of the check, whatever its result.
    void CheckVersions() {
        QTest::mouseClick(Main<QPushButton>("btn_check"), Qt::LeftButton);
        QVERIFY(WaitFor([&] { return Main<QLabel>("lbl_status")->isVisible(); }));
    }

  private slots:
    // Each test function gets a new site, installation and fake services; `window` is made later,
    // by Open or by the test itself.
    void init() {
        site = std::make_unique<UpdateSite>();
        inst = std::make_unique<Installation>();
        fake = std::make_unique<FakeServices>();
    }
    // The window goes first, as it holds references into `fake` through its services.
    void cleanup() {
        window.reset();
        site.reset();
        inst.reset();
        fake.reset();
    }

    // Checks the window right after opening, without a click: captions, which controls are
    // enabled, the hidden status, and the named children of the download window.
    void startState() {
        Open(Versions("3.51", "3.51"));
        QCOMPARE(window->objectName(), QString("frm_update"));
        QCOMPARE(window->windowTitle(), QString("Tarvix Updater 3.00"));
        QCOMPARE(Main<QGroupBox>("GroupBox1")->title(), QString("DownLoad Site"));
        QCOMPARE(Main<QLabel>("Label2")->text(), QString("DownLoad Site : 127.0.0.1"));
        QCOMPARE(Main<QPushButton>("btn_check")->text(), U("バージョンチェック"));
        QCOMPARE(Main<QCheckBox>("chk_proxy")->text(), QString("Use Proxy"));
        QVERIFY(!Main<QCheckBox>("chk_proxy")->isChecked());
        QCOMPARE(Main<QLabel>("lbl_proxy")->text(), QString("ServerName/Port"));
        QCOMPARE(Main<QLineEdit>("edt_port")->text(), QString("8080"));
        QCOMPARE(Main<QLineEdit>("edt_proxy")->text(), QString());
        QCOMPARE(Main<QLabel>("lbl_update")->text(), QString("Program Update"));
        QCOMPARE(Main<QCheckBox>("chk_update1")->text(), QString("Tarvix Update"));
        QCOMPARE(Main<QCheckBox>("chk_update2")->text(), QString("TarvoService Update"));
        QCOMPARE(Main<QPushButton>("btn_update")->text(), QString("UpDate"));
        QCOMPARE(Main<QPushButton>("btn_cancel")->text(), QString("Cancel"));
        // The proxy fields and the whole update area start disabled: no proxy is set and nothing
        // has been offered yet.
        for (const char* off : {"lbl_proxy", "edt_proxy", "edt_port", "lbl_update", "pnl_update",
                                "chk_update1", "chk_update2", "btn_update"})
            QVERIFY2(!Main<QWidget>(off)->isEnabled(), off);
        for (const char* on : {"btn_check", "chk_proxy", "btn_cancel"})
            QVERIFY2(Main<QWidget>(on)->isEnabled(), on);
        QVERIFY(!Main<QLabel>("lbl_status")->isVisible());
        QVERIFY(Main<QFrame>("pnl_update"));
        QVERIFY(window->core().findChild<QObject*>("nmh_Ormlet"));

        QWidget* d = Download();
        QCOMPARE(d->objectName(), QString("frm_download"));
        QCOMPARE(d->windowTitle(), QString("Update"));
        // The download window offers no close button.
        QVERIFY(!(d->windowFlags() & Qt::WindowCloseButtonHint));
        for (const char* name : {"anm_download", "gag_download", "lbl_download", "lbl_byte",
                                 "btn_cancel", "tim_download"})
            QVERIFY2(d->findChild<QObject*>(name), name);
    }

    void proxyFromSettings_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("port");
        QTest::newRow("host and port") << "proxy.example.org:3128"
                                       << "proxy.example.org"
                                       << "3128";
        QTest::newRow("no colon") << "3128"
                                  << ""
                                  << "3128";
    }
    // A proxy value in the settings ticks the box at start, fills host and port as SplitProxyValue
    // splits them, and enables the proxy fields.
    void proxyFromSettings() {
        QFETCH(QString, value);
        QFETCH(QString, host);
        QFETCH(QString, port);
        inst->SetConf(updater::kProxySetting, value.toStdString());
        Open(Versions("3.51", "3.51"));
        QVERIFY(Main<QCheckBox>("chk_proxy")->isChecked());
        QCOMPARE(Main<QLineEdit>("edt_proxy")->text(), host);
        QCOMPARE(Main<QLineEdit>("edt_port")->text(), port);
        for (const char* on : {"lbl_proxy", "edt_proxy", "edt_port"})
            QVERIFY2(Main<QWidget>(on)->isEnabled(), on);
    }

    // Equal versions on both sides: the up-to-date text shows and the update area stays off, while
    // check and cancel remain usable.
    void upToDate() {
        Open(Versions("3.51", "3.51"));
        CheckVersions();
        QCOMPARE(Main<QLabel>("lbl_status")->text(), U("ご利用のプログラムは最新バージョンです。"));
        QVERIFY(Main<QPushButton>("btn_check")->isEnabled());
        QVERIFY(Main<QPushButton>("btn_cancel")->isEnabled());
        QVERIFY(!Main<QPushButton>("btn_update")->isEnabled());
        QVERIFY(!Main<QWidget>("pnl_update")->isEnabled());
    }

    void offerThenProxyClickResets() {
        // Only the console is newer, 3.60 over 3.51, so only its box is enabled and ticked, with a
        // caption built from the version and size1 (2500); the service box keeps its plain
        // caption. The site's Infomation cell becomes the status text.
        Open(Versions("3.60", "3.51", "2500", "30000", "Please update"));
        CheckVersions();
        QCOMPARE(Main<QLabel>("lbl_status")->text(), QString("Please update"));
        auto* console = Main<QCheckBox>("chk_update1");
        auto* service = Main<QCheckBox>("chk_update2");
        QVERIFY(console->isEnabled() && console->isChecked());
        QCOMPARE(console->text(), QString("Tarvix 3.60 (2500 Byte) Update."));
        QVERIFY(!service->isEnabled() && !service->isChecked());
        QCOMPARE(service->text(), QString("TarvoService Update"));
        for (const char* on : {"btn_check", "lbl_update", "pnl_update", "btn_update"})
            QVERIFY2(Main<QWidget>(on)->isEnabled(), on);

        // Clicking the proxy box throws the offer away: captions return to plain, the boxes and
        // the update button turn off and the status hides, so a new check is needed.
        Main<QCheckBox>("chk_proxy")->click();
        QVERIFY(Main<QLineEdit>("edt_proxy")->isEnabled());
        QVERIFY(!console->isEnabled() && !console->isChecked());
        QCOMPARE(console->text(), QString("Tarvix Update"));
        QVERIFY(!Main<QPushButton>("btn_update")->isEnabled());
        QVERIFY(!Main<QLabel>("lbl_status")->isVisible());
    }

    void updateBoth() {
        // Both programs newer; the 2500 'C' bytes and the 30000 'S' bytes the site serves must end
        // up in place of the old files.
        Open(Versions("3.60", "3.61", "2500", "30000"));
        CheckVersions();
        QTest::mouseClick(Main<QPushButton>("btn_update"), Qt::LeftButton);
        QVERIFY(Download()->isVisible());
        // The download window appears as soon as update is clicked, and it is modal.
        QVERIFY(Download()->isModal());
        QVERIFY(WaitFor([&] { return !Download()->isVisible(); }));
        QCOMPARE(Main<QLabel>("lbl_status")->text(), U("Updateが完了いたしました。"));
        QVERIFY(!Main<QPushButton>("btn_update")->isEnabled());
        QCOMPARE(inst->Read("Tarvix"), std::string(2500, 'C'));
        QCOMPARE(inst->Read("TarvoService"), std::string(30000, 'S'));
        // The second file started its gauge again and finished it.
        auto* gauge = Find<QProgressBar>(Download(), "gag_download");
        // A maximum of 2 is 2500 / 1000 rounded down, the console file's size, and the label names
        // Tarvix, so the console program is the one downloaded last.
        QCOMPARE(gauge->maximum(), 2);
        QCOMPARE(Find<QLabel>(Download(), "lbl_download")->text(), QString("Tarvix Download"));
    }

    // With the only offered box unticked, clicking update opens no download window and sends
    // nothing: the site's log still holds only the check's request.
    void nothingChosen() {
        Open(Versions("3.60", "3.51", "2500"));
        CheckVersions();
        Main<QCheckBox>("chk_update1")->setChecked(false);
        QTest::mouseClick(Main<QPushButton>("btn_update"), Qt::LeftButton);
        QVERIFY(!Download()->isVisible());
        QCOMPARE(site->Requests().size(), 1);
    }

    void cancelInTheDownloadWindow() {
        // Only the service is newer; update_site.py's --slow switch is given the service file's
        // path, so the test can act while that download runs.
        Open(Versions("3.51", "3.60", "", "30000"), {"--slow", "/Tarvix/TarvoService.exe=100"});
        CheckVersions();
        QTest::mouseClick(Main<QPushButton>("btn_update"), Qt::LeftButton);
        auto* cancel = Find<QPushButton>(Download(), "btn_cancel");
        QVERIFY(!cancel->isEnabled());  // until the first packet
        QCOMPARE(Find<QLabel>(Download(), "lbl_download")->text(),
                 QString("TarvoService Download"));
        // Escape does nothing while cancelling is not possible.
        QTest::keyClick(Download(), Qt::Key_Escape);
        QVERIFY(Download()->isVisible());
        QVERIFY(WaitFor([&] { return cancel->isEnabled(); }));
        // 30000 bytes counted in units of 1000 give a maximum of 30.
        QCOMPARE(Find<QProgressBar>(Download(), "gag_download")->maximum(), 30);
        QTest::mouseClick(cancel, Qt::LeftButton);
        QVERIFY(WaitFor([&] { return !Download()->isVisible(); }));
        QCOMPARE(Main<QLabel>("lbl_status")->text(), U("ダウンロードをキャンセルしました。"));
        QVERIFY(Main<QPushButton>("btn_update")->isEnabled());
        // A cancelled download leaves the old file in place and the update button ready for
        // another try.
        QCOMPARE(inst->Read("TarvoService"), std::string("old service"));
    }

    void failureClosesTheDownloadWindow() {
        // The site answers 404 for the console file: the download window closes, the status shows
        // the error with path and HTTP status, and the old file stays.
        Open(Versions("3.60", "3.51", "2500"), {"--status", "/Tarvix/Tarvix.exe=404"});
        CheckVersions();
        QTest::mouseClick(Main<QPushButton>("btn_update"), Qt::LeftButton);
        QVERIFY(WaitFor([&] { return !Download()->isVisible(); }));
        QCOMPARE(
            Main<QLabel>("lbl_status")->text(),
            U("エラーが発生しました。HTTP GET Failed (/Tarvix/Tarvix.exe: HTTP 404 Not Found)"));
        QVERIFY(Main<QPushButton>("btn_update")->isEnabled());
        QCOMPARE(inst->Read("Tarvix"), std::string("old console"));
    }

    void checkFailureShowsTheError() {
        // A failing latest.txt ends the check with the error text; checking can be tried again,
        // and there is nothing to update.
        Open(Versions("3.51", "3.51"), {"--status", "/Tarvix/latest.txt=500"});
        CheckVersions();
        QCOMPARE(Main<QLabel>("lbl_status")->text(),
                 U("エラーが発生しました。HTTP GET Failed (/Tarvix/latest.txt: HTTP 500 Internal "
                   "Server Error)"));
        QVERIFY(Main<QPushButton>("btn_check")->isEnabled());
        QVERIFY(!Main<QPushButton>("btn_update")->isEnabled());
    }

    // The proxy is pointed at the update site itself, so the site receives the request in proxy
    // form with a full URL; the check saves the proxy setting as host:port.
    void proxyTickedIsSavedAndUsed() {
        Open(Versions("3.51", "3.51"));
        Main<QCheckBox>("chk_proxy")->click();
        Main<QLineEdit>("edt_proxy")->setText("127.0.0.1");
        Main<QLineEdit>("edt_port")->setText(QString::number(site->port()));
        CheckVersions();
        QCOMPARE(inst->Conf(updater::kProxySetting), "127.0.0.1:" + std::to_string(site->port()));
        QVERIFY(site->Requests().value(0).startsWith("GET http://127.0.0.1:"));
        // Unticked and checked again: the setting goes, and no proxy is used.
        Main<QCheckBox>("chk_proxy")->click();
        CheckVersions();
        QVERIFY(!inst->Conf(updater::kProxySetting).has_value());
        // Without a proxy the request line carries only the path.
        QCOMPARE(site->Requests().value(1), QString("GET /Tarvix/latest.txt HTTP/1.1"));
    }

    // Cancel on the main window hides it and starts the console program from the installation
    // folder; ProgramEnd is not called.
    void closingStartsTheConsole() {
        Open(Versions("3.51", "3.51"));
        QTest::mouseClick(Main<QPushButton>("btn_cancel"), Qt::LeftButton);
        QVERIFY(!window->isVisible());
        QCOMPARE(fake->started, QStringList{inst->ExeDir() + "/Tarvix"});
        QVERIFY(fake->ends.isEmpty());
    }

    // No Open here, so the settings have no site: CreateUpdater returns null after one message,
    // ends with code 1 and starts nothing.
    void startFailure() {
        // No update site in the settings.
        window = updater::CreateUpdater(inst->Conf(), inst->ExeDir(), fake->services);
        QVERIFY(!window);
        // The reason is in the box: nobody who starts the updater from the console sees
        // standard error.
        QCOMPARE(fake->messages, QStringList{U("システムエラーが発生いたしました。\nSelvendSite is "
                                               "not set in ") +
                                             inst->Conf()});
        QCOMPARE(fake->ends, QList<int>{1});
        QVERIFY(fake->started.isEmpty());
        // Titled as the main window is.
        std::unique_ptr<QMessageBox> box(updater::BoxPrompter::Box(nullptr, fake->messages[0]));
        QCOMPARE(box->windowTitle(), QString("Tarvix Updater 3.00"));
        QCOMPARE(box->text(), fake->messages[0]);
    }

    // A site's texts of any length: the window stays within a 1024x768 screen with every button
    // on it; what is cut shows an ellipsis and has the whole text as its tooltip.
    void longTextsStayOnTheScreen() {
        // A version of 5,000 characters, "3." followed by 4998 sevens, used for both programs so
        // both captions are long.
        const std::string version = "3." + std::string(4998, '7');
        std::string information;  // 5,000 characters in CP932: 新機能 again and again
        for (int i = 0; i < 5000 / 3 + 1; ++i) information += "\x90\x56\x8b\x40\x94\x5c";
        Open(Versions(version, version, "2500", "30000", information));
        // Made small before the check, so the test sees whether the long texts grow the window
        // past the screen.
        window->resize(420, 380);
        CheckVersions();
        QTest::qWait(50);
        window->grab();  // laid out and painted

        QVERIFY2(window->width() <= 1024 && window->height() <= 768,
                 qPrintable(QString("%1x%2").arg(window->width()).arg(window->height())));
        const QSize least = window->minimumSizeHint();
        QVERIFY(least.width() <= 1024 && least.height() <= 768);
        for (const char* name : {"btn_check", "btn_update", "btn_cancel", "chk_update1",
                                 "chk_update2", "lbl_status"}) {
            QWidget* w = Main<QWidget>(name);
            // Each widget's rectangle is mapped into window coordinates and must lie wholly inside
            // the window, so no button or box is cut off.
            const QRect where(w->mapTo(window.get(), QPoint(0, 0)), w->size());
            QVERIFY2(w->isVisible() && window->rect().contains(where), name);
        }
        // The elided box keeps the whole caption in text() and its tooltip; only shownText() is
        // cut, ending in an ellipsis (U+2026).
        auto* console = Find<updater::ElidedCheckBox>(window.get(), "chk_update1");
        const QString caption =
            QString::fromStdString("Tarvix " + version + " (2500 Byte) Update.");
        QCOMPARE(console->text(), caption);
        QCOMPARE(console->toolTip(), caption);
        QVERIFY(console->shownText().startsWith("Tarvix 3.777"));
        QVERIFY(console->shownText().endsWith(QChar(0x2026)));

        auto* status = Find<updater::ElidedLabel>(window.get(), "lbl_status");
        const QString whole = U("新機能").repeated(5000 / 3 + 1);
        QCOMPARE(status->text(), whole);
        QCOMPARE(status->toolTip(), whole);
        // The status is cut to three shown lines, the last ending with the ellipsis, while text()
        // and the tooltip keep all of it.
        const QStringList lines = status->shownLines();
        QCOMPARE(lines.size(), 3);
        QVERIFY(lines[0].startsWith(U("新機能新機能")));
        QVERIFY(lines[2].endsWith(QChar(0x2026)));

        // Short texts are shown whole, without a tooltip.
        QCOMPARE(Main<QCheckBox>("chk_update1")->isChecked(), true);
        // Clicking the proxy box brings back the short caption; grabbing again lays it out, and as
        // the text now fits the tooltip is cleared.
        Main<QCheckBox>("chk_proxy")->click();
        window->grab();
        QCOMPARE(console->shownText(), QString("Tarvix Update"));
        QCOMPARE(console->toolTip(), QString());
    }

    // Closing the download window (Alt+F4, the window manager) is the cancel button, as Escape
    // is; the next download starts with the last one's status cleared.
    void closingTheDownloadWindowCancels() {
        Open(Versions("3.51", "3.60", "", "30000"), {"--slow", "/Tarvix/TarvoService.exe=100"});
        CheckVersions();
        auto* update = Main<QPushButton>("btn_update");
        auto* status = Main<QLabel>("lbl_status");
        auto* cancel = Find<QPushButton>(Download(), "btn_cancel");
        // No frame and no close button, yet close() can still come from outside, as Alt+F4 or the
        // window manager would send it.
        QVERIFY(Download()->windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(!(Download()->windowFlags() & Qt::WindowCloseButtonHint));

        QTest::mouseClick(update, Qt::LeftButton);
        // close() returns false while cancel is disabled: the window refuses to close before the
        // first packet.
        QVERIFY(!Download()->close());  // not yet: cancelling is not possible before a packet
        QVERIFY(Download()->isVisible());
        QVERIFY(WaitFor([&] { return cancel->isEnabled(); }));
        // Once cancel is enabled, closing acts as the cancel button.
        Download()->close();
        QVERIFY(WaitFor([&] { return !Download()->isVisible(); }));
        QCOMPARE(status->text(), U("ダウンロードをキャンセルしました。"));
        QVERIFY(status->isVisible());

        // The next download hides the last one's status while it runs.
        QTest::mouseClick(update, Qt::LeftButton);
        QVERIFY(Download()->isVisible());
        QVERIFY(!status->isVisible());
        QVERIFY(WaitFor([&] { return cancel->isEnabled(); }));
        // Escape cancels the same way, and the old file stays.
        QTest::keyClick(Download(), Qt::Key_Escape);
        QVERIFY(WaitFor([&] { return !Download()->isVisible(); }));
        QCOMPARE(status->text(), U("ダウンロードをキャンセルしました。"));
        QCOMPARE(inst->Read("TarvoService"), std::string("old service"));
    }

    // The gauge counts in units of 1000 bytes; the first packet only sets its maximum.
    void gauge_data() {
        QTest::addColumn<QList<qint64>>("packets");  // received bytes, of 2500
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<QString>("text");
        QTest::newRow("several packets")
            << QList<qint64>{1000, 2000, 2500} << 2 << 2 << "2500 of 2500 retrieved";
        // A single packet only sets the maximum, so the value stays 0 and the label keeps this
        // exact text, two spaces included.
        QTest::newRow("one packet") << QList<qint64>{2500} << 0 << 2 << "0 of 0  retrieved";
    }
    void gauge() {
        QFETCH(QList<qint64>, packets);
        QFETCH(int, value);
        QFETCH(int, maximum);
        QFETCH(QString, text);
        Open(Versions("3.51", "3.51"));
        auto& d = window->downloadWindow();
        // Reset disables cancel; the packets below enable it again.
        d.Reset();
        QVERIFY(!Find<QPushButton>(&d, "btn_cancel")->isEnabled());
        for (qint64 received : packets) d.Packet(received, 2500);
        auto* gauge = Find<QProgressBar>(&d, "gag_download");
        QCOMPARE(gauge->value(), value);
        QCOMPARE(gauge->maximum(), maximum);
        QCOMPARE(Find<QLabel>(&d, "lbl_byte")->text(), text);
        QVERIFY(Find<QPushButton>(&d, "btn_cancel")->isEnabled());
    }
};

// QTEST_MAIN builds a QApplication, which these widget tests need.
QTEST_MAIN(WindowTest)
#include "window_test.moc"
