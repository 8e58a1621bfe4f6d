#include "console/log_viewer.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QFontDatabase>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "console/console_texts.h"

namespace console {

FrmLogView::FrmLogView(const QString& path, QWidget* parent)
    : QDialog(parent, Qt::Window), path_(path) {
    setObjectName("FrmLogView");
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QString::fromUtf8("ログ参照 - ") + path);
    resize(720, 480);
    auto* layout = new QVBoxLayout(this);
    memo_ = new QPlainTextEdit(this);
    memo_->setObjectName("MemLog");
    memo_->setReadOnly(true);
    memo_->setLineWrapMode(QPlainTextEdit::NoWrap);
    // One fixed-width face for Latin and Japanese alike, so that the time stamps line up.
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setFamilies({QStringLiteral("Noto Sans Mono CJK JP"), font.family()});
    memo_->setFont(font);
    status_ = new QLabel(this);
    status_->setObjectName("LblLogFile");
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* buttons = new QDialogButtonBox(this);
    auto* reload = buttons->addButton(QString::fromUtf8("再読込"), QDialogButtonBox::ActionRole);
    reload->setObjectName("BtnLogReload");
    auto* close = buttons->addButton(QString::fromUtf8("閉じる"), QDialogButtonBox::RejectRole);
    close->setObjectName("BtnLogClose");
    connect(reload, &QPushButton::clicked, this, &FrmLogView::Reload);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
    layout->addWidget(memo_);
    layout->addWidget(status_);
    layout->addWidget(buttons);
    Reload();
}

void FrmLogView::Reload() {
    QFile f(path_);
    if (!f.open(QIODevice::ReadOnly)) {
        memo_->clear();
        status_->setText(QString::fromUtf8(text::kLogMissing) + "  " + path_);
        return;
    }
    memo_->setPlainText(QString::fromUtf8(f.readAll()));
    memo_->moveCursor(QTextCursor::End);
    status_->setText(path_);
}

QString FrmLogView::text() const { return memo_->toPlainText(); }

}  // namespace console
