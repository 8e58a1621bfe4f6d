// Renders the updater's windows as PNG files into the folder given as the only argument.
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <cstdio>
#include <memory>

#include "test_dir.h"
#include "updater/frm_download.h"
#include "updater/frm_update.h"
#include "updater/texts.h"
#include "updater/ui_services.h"
#include "updater/updater.h"

namespace {

// Serves as prompter, launcher and program end at once: a message goes to standard error instead
// of a box, starting a program reports success without starting anything, and ending does nothing,
// so rendering never leaves this process or opens a dialog that waits for a click.
struct Quiet : updater::Prompter, updater::Launcher, updater::ProgramEnd {
    void Message(QWidget*, const QString& text) override {
        std::fprintf(stderr, "%s\n", text.toUtf8().constData());
    }
    bool Start(const QString&, const QStringList&) override { return true; }
    void End(int) override {}
};

// Shows the widget, lets several rounds of events run so layout and painting can settle, then
// grabs it into `name` inside `out`; the written path goes to standard output, a failure to
// standard error, and the return value says whether the file was saved.
bool Save(QWidget& widget, const QDir& out, const QString& name) {
    widget.show();
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    const QString path = out.filePath(name);
    if (!widget.grab().save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    // Exactly one argument, the output folder; anything else is a usage error with exit code 2.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    // A TestDir folder serves as the installation: its settings file names a site and a proxy, and
    // now.txt holds the installed versions, so the window opens as it would on a configured
    // machine without contacting anyone.
    TestDir install;
    const QString conf = QString::fromStdString(install.File("tarvix.conf"));
    TestDir::Write(install.File("tarvix.conf"),
                   "[General]\nSelvendSite=http://update.pellacor.example/\n"
                   "SelvendProxy=proxy.example.org:3128\n");
    TestDir::Write(install.File("now.txt"),
                   "\"Tarvix\",\"TarvoService\",\"size1\",\"size2\",\"Infomation\"\r\n"
                   "\"3.51\",\"3.51\",\"1830912\",\"1204224\",\"\"\r\n");

    Quiet quiet;
    // The one Quiet object fills each of the three service roles.
    updater::Services services{quiet, quiet, quiet};
    auto window =
        updater::CreateUpdater(conf, QString::fromStdString(install.Path().string()), services);
    // A null window means start-up failed; exit 1 then, before any picture is taken.
    if (!window) return 1;
    // `ok` collects the results; each later call is written Save(...) && ok, so Save runs first
    // and one failed picture does not skip the rest.
    bool ok = Save(*window, out, "Selvend_frm_update.png");

    // After a check that found nothing newer.
    updater::CheckResult latest;
    latest.kind = updater::CheckResult::Kind::UpToDate;
    latest.status = QString::fromUtf8(updater::text::kUpToDate);
    // Emitting the core's checkFinished signal by hand puts the window into the state a real check
    // would, with no network involved.
    emit window->core().checkFinished(latest);
    ok = Save(*window, out, "Selvend_frm_update_uptodate.png") && ok;

    // After a check that found both programs newer.
    updater::CheckResult offer;
    offer.kind = updater::CheckResult::Kind::Offer;
    offer.status = QString::fromUtf8("新しいバージョンを公開しました。更新してください。");
    offer.offerConsole = offer.offerService = true;
    offer.consoleCaption = "Tarvix 3.60 (1843200 Byte) Update.";
    offer.serviceCaption = "TarvoService 3.60 (1210368 Byte) Update.";
    emit window->core().checkFinished(offer);
    ok = Save(*window, out, "Selvend_frm_update_offer.png") && ok;

    // A site that publishes texts of 5,000 characters: cut, the window as wide as before.
    updater::CheckResult longTexts = offer;
    // A version of 5,000 characters: "3." followed by 4998 sevens.
    const QString version = "3." + QString(4998, '7');
    longTexts.status = QString::fromUtf8("新しいバージョンを公開しました。").repeated(320);
    longTexts.consoleCaption = "Tarvix " + version + " (1843200 Byte) Update.";
    longTexts.serviceCaption = "TarvoService " + version + " (1210368 Byte) Update.";
    emit window->core().checkFinished(longTexts);
    ok = Save(*window, out, "Selvend_frm_update_long_texts.png") && ok;

    // The download window halfway through the service program.
    updater::Tfrm_download& download = window->downloadWindow();
    // Reset clears the window, the started signal names the service, and the packets move the
    // gauge; counting in units of 1000 bytes, the first packet only sets the maximum to 1210 and
    // the second sets the value to 604.
    download.Reset();
    emit window->core().downloadStarted(updater::Program::Service);
    download.Packet(1000, 1210368);
    download.Packet(604000, 1210368);
    // The animation is stopped, stopped again once the window is shown, and fixed at frame 9, so
    // every run renders the same picture.
    download.findChild<updater::CopyAnimation*>("anm_download")->Stop();
    download.show();
    download.findChild<updater::CopyAnimation*>("anm_download")->Stop();
    download.findChild<updater::CopyAnimation*>("anm_download")->SetFrame(9);
    ok = Save(download, out, "Selvend_frm_download.png") && ok;
    download.hide();

    // A start without the update site in the settings.
    std::unique_ptr<QMessageBox> box(updater::BoxPrompter::Box(
        nullptr, QString::fromUtf8(updater::text::kSystemError) +
                     "\nSelvendSite is not set in /etc/tarvix/tarvix.conf"));
    // The box is owned by the unique_ptr; its text is the system error text, a line break, then
    // the missing setting.
    ok = Save(*box, out, "Selvend_message_no_site.png") && ok;
    // Exit code 0 only when every picture was saved.
    return ok ? 0 : 1;
}
