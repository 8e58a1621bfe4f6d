#include "updater/ui_services.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QProcess>

namespace updater {

void BoxPrompter::Message(QWidget* parent, const QString& text) {
    QMessageBox::critical(parent, QCoreApplication::applicationName(), text);
}

bool DetachedLauncher::Start(const QString& program, const QStringList& arguments) {
    return QProcess::startDetached(program, arguments);
}

void ApplicationEnd::End(int exitCode) { QCoreApplication::exit(exitCode); }

}  // namespace updater
