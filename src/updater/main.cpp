// Selvend: fetches newer console and service programs from the update site and swaps them in.
#include <QApplication>

#include "platform/machine_settings.h"
#include "updater/frm_update.h"
#include "updater/texts.h"
#include "updater/ui_services.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(updater::text::kApplicationTitle));

    updater::BoxPrompter prompter;
    updater::DetachedLauncher launcher;
    updater::ApplicationEnd end;
    updater::Services services{prompter, launcher, end};

    auto window = updater::CreateUpdater(platform::MachineSettingsPath(),
                                         QCoreApplication::applicationDirPath(), services);
    if (!window) return 1;
    window->show();
    return app.exec();
}
