#include "console/address_set_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "console/cp932_text.h"
#include "foundation/sjis.h"

namespace console {

std::string AddressesToMemo(const std::string& field) {
    std::string noSpaces = sjis::ReplaceAll(field, " ", "");
    return sjis::ReplaceAll(noSpaces, ",", "\r\n");
}

std::string MemoToAddresses(const std::string& memo) {
    const std::string lf = sjis::ReplaceAll(memo, "\r\n", "\n");
    const std::vector<std::string> lines = sjis::Split(lf, '\n');
    std::string result;
    for (std::size_t i = 0; i < lines.size() && i < 3; ++i) {
        if (lines[i].empty()) continue;
        if (!result.empty()) result += ", ";
        result += lines[i];
    }
    return result;
}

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
    connect(BtnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);
    resize(320, 180);
}

bool FrmAddressSet::Edit(QLineEdit& field) {
    std::string text;
    FromQ(field.text(), text);
    mem_mail_addr->setPlainText(MemoToQ(AddressesToMemo(text)));
    const int result = run ? run(*this) : exec();
    if (result != QDialog::Accepted) return false;
    std::string memo;
    if (!MemoFromQ(mem_mail_addr->toPlainText(), memo)) {
        // Characters without a CP932 form cannot be stored; keep them visible for the check.
        field.setText(mem_mail_addr->toPlainText().split('\n').mid(0, 3).join(", "));
        return true;
    }
    field.setText(ToQ(MemoToAddresses(memo)));
    return true;
}

}  // namespace console
