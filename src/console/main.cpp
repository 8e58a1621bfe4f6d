// Tarvix: the administration console.
#include <QApplication>
#include <QCoreApplication>
#include <memory>

#include "console/console_io.h"
#include "console/console_texts.h"
#include "console/local_service.h"
#include "console/main_window.h"
#include "console/splash.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromUtf8(console::text::kAppTitle));
    // Closing the last window does not quit; the loop ends only through the main window's closed
    // signal.
    QApplication::setQuitOnLastWindowClosed(false);
    console::LoadQtTranslation();

    console::ApplicationEnd end;
    console::MessageBoxPrompter prompter;
    console::ProcessLauncher launcher;
    console::PlatformLocalService service;

    // Kept for the program's life: closing shows it again while the settings are saved.
    auto splash = std::make_unique<console::FrmPellacor>();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    splash->show();
    splash->repaint();

    console::FrmQuota window(prompter, end, launcher, service, splash.get());
    // Message boxes are parented to the main window once it exists.
    prompter.setParent(&window);
    QObject::connect(&window, &console::FrmQuota::closed, &app, [] { QCoreApplication::quit(); });
    const bool created = window.Create(QCoreApplication::applicationDirPath().toStdString());
    QApplication::restoreOverrideCursor();
    // Create can fail, or the program can be ended during it, for example from a prompt; end then
    // carries the exit code.
    if (!created || end.Ended()) return end.exitCode();

    window.show();
    window.FirstShow();
    if (end.Ended()) return end.exitCode();
    // FirstShow may have closed the window already, and then no event loop is run.
    if (!window.isVisible()) return 0;
    const int code = QApplication::exec();
    // An end requested during the loop overrides exec's own code.
    return end.Ended() ? end.exitCode() : code;
}
