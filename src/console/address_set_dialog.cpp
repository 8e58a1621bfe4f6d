#include "console/address_set_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "console/cp932_text.h"
#include "foundation/mail_addresses.h"

namespace console {

QString AddressesToMemo(const QString& field) {
    // On the widget's text, so that a character without a CP932 form keeps the rest in view.
    return QString(field).remove(' ').replace(',', '\n');
}

namespace {

// The line as CP932 with "?" for each character that has no CP932 form.
std::string StandInCp932(const QString& line) {
    std::string text;
    for (const char32_t c : line.toUcs4()) {
        std::string one;
        text += FromQ(QString::fromUcs4(&c, 1), one) ? one : std::string("?");
    }
    return text;
}

}  // namespace

FrmAddressSet::FrmAddressSet(QWidget* parent) : QDialog(parent) {
    setObjectName("FrmAddressSet");
    setWindowTitle(QString::fromUtf8("メールアドレスの設定"));
    setWindowFlag(Qt::WindowStaysOnTopHint);
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(QString::fromUtf8("メールアドレス（1行に1件、3件まで）"), this);
    label->setObjectName("LblMailAddr");
    layout->addWidget(label);
    mem_mail_addr = new QPlainTextEdit(this);
    mem_mail_addr->setObjectName("mem_mail_addr");
    mem_mail_addr->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Tab goes on to OK, as in every other field; a TAB in an address stops its mail.
    mem_mail_addr->setTabChangesFocus(true);
    layout->addWidget(mem_mail_addr);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    BtnOk = new QPushButton(QStringLiteral("OK"), this);
    BtnOk->setObjectName("BtnOk");
    BtnOk->setDefault(true);
    BtnCancel = new QPushButton(QString::fromUtf8("ｷｬﾝｾﾙ"), this);
    BtnCancel->setObjectName("BtnCancel");
    buttons->addWidget(BtnOk);
    buttons->addWidget(BtnCancel);
    layout->addLayout(buttons);
    connect(BtnOk, &QPushButton::clicked, this, &FrmAddressSet::BtnOkClick);
    connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);
    resize(320, 180);
}

bool FrmAddressSet::Take() {
    taken_ = false;
    accepted_.clear();
    const QString memo = mem_mail_addr->toPlainText();
    // A character without a CP932 form is checked as a stand-in, so that the rule holds for the
    // rest of the text all the same; the field then keeps it as typed, and the save names it.
    std::string cp932;
    const bool convertible = MemoFromQ(memo, cp932);
    if (!convertible) {
        cp932.clear();
        const QStringList lines = memo.split('\n');
        for (int i = 0; i < lines.size(); ++i) {
            if (i > 0) cp932 += "\r\n";
            cp932 += StandInCp932(lines[i]);
        }
    }
    const tarvix::MailAddressCheck check = tarvix::CheckMailAddresses(cp932, true);
    if (check.fault != tarvix::MailAddressFault::None) {
        if (tell) tell(tarvix::MailAddressFaultText(check));
        mem_mail_addr->setFocus();
        return false;
    }
    if (convertible) {
        accepted_ = ToQ(tarvix::JoinMailAddresses(check.addresses));
    } else {
        QStringList addresses;
        for (const QString& line : memo.split('\n'))
            if (!line.trimmed().isEmpty()) addresses << line.trimmed();
        accepted_ = addresses.join(", ");
    }
    taken_ = true;
    return true;
}

void FrmAddressSet::BtnOkClick() {
    if (Take()) accept();
}

bool FrmAddressSet::Edit(QLineEdit& field) {
    mem_mail_addr->setPlainText(AddressesToMemo(field.text()));
    taken_ = false;
    const int result = run ? run(*this) : exec();
    if (result != QDialog::Accepted) return false;
    if (!taken_ && !Take()) return false;
    field.setText(accepted_);
    return true;
}

}  // namespace console
