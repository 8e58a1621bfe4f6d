#include "updater/ui_services.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QProcess>
#include <memory>

#include "updater/texts.h"

namespace updater {

QMessageBox* BoxPrompter::Box(QWidget* parent, const QString& text) {
    // Titled as the main window is, also when the program ends before that window exists.
    auto* box = new QMessageBox(QMessageBox::Critical, QString::fromLatin1(text::kMainCaption),
                                text, QMessageBox::Ok, parent);
    box->setObjectName(QStringLiteral("message"));
    return box;
}

void BoxPrompter::Message(QWidget* parent, const QString& text) {
    std::unique_ptr<QMessageBox> box(Box(parent, text));
    box->exec();
}

bool DetachedLauncher::Start(const QString& program, const QStringList& arguments) {
    return QProcess::startDetached(program, arguments);
}

void ApplicationEnd::End(int exitCode) { QCoreApplication::exit(exitCode); }

}  // namespace updater
