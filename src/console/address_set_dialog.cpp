#include "console/address_set_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstdio>

#include "console/cp932_text.h"
#include "foundation/sjis.h"

namespace console {

std::string AddressesToMemo(const std::string& field) {
    std::string noSpaces = sjis::ReplaceAll(field, " ", "");
    return sjis::ReplaceAll(noSpaces, ",", "\r\n");
}

namespace {

// The line without its leading and trailing blanks: ASCII spaces and the ideographic space.
std::string TrimBlanks(const std::string& line) {
    static const std::string ideographic = Cp("\u3000");
    std::size_t begin = 0, end = 0;  // end: after the last character that is no blank
    std::size_t i = 0;
    bool leading = true;
    while (i < line.size()) {
        const std::size_t width =
            sjis::IsLeadByte(line[i]) && i + 1 < line.size() ? std::size_t(2) : std::size_t(1);
        const bool blank = (width == 1 && line[i] == ' ') ||
                           (width == 2 && line.compare(i, 2, ideographic) == 0);
        if (!blank) {
            if (leading) begin = i;
            leading = false;
            end = i + width;
        }
        i += width;
    }
    return leading ? std::string() : line.substr(begin, end - begin);
}

// The first control character of a line (outside double-byte characters), if any.
std::optional<unsigned char> ControlCharacter(const std::string& line) {
    for (std::size_t i = 0; i < line.size(); ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        if (sjis::IsLeadByte(c) && i + 1 < line.size()) {
            ++i;
            continue;
        }
        if (c < 0x20 || c == 0x7F) return c;
    }
    return std::nullopt;
}

std::string ControlName(unsigned char c) {
    if (c == '\t') return "TAB";
    if (c == '\r') return "CR";
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", c);
    return hex;
}

}  // namespace

std::optional<std::vector<std::string>> CheckedAddresses(const std::string& memo,
                                                         std::string& refusal) {
    const std::vector<std::string> lines =
        sjis::Split(sjis::ReplaceAll(memo, "\r\n", "\n"), '\n');
    std::vector<std::string> addresses;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string line = std::to_string(i + 1) + Cp("行目");
        if (const auto c = ControlCharacter(lines[i])) {
            refusal = line + Cp("のメールアドレスに制御文字（") + ControlName(*c) +
                      Cp("）が含まれています。\r\n制御文字を取り除いてください。");
            return std::nullopt;
        }
        std::string address = TrimBlanks(lines[i]);
        if (address.empty()) continue;
        if (static_cast<int>(addresses.size()) == kAddressLimit) {
            refusal = Cp("メールアドレスは") + std::to_string(kAddressLimit) +
                      Cp("件までです。\r\n") + line + Cp("の「") + address +
                      Cp("」は設定できません。");
            return std::nullopt;
        }
        addresses.push_back(std::move(address));
    }
    return addresses;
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
    unconvertible_.clear();
    std::string memo;
    if (!MemoFromQ(mem_mail_addr->toPlainText(), memo)) {
        // Characters without a CP932 form cannot be stored; they stay visible in the field,
        // whose own check names them.
        QStringList lines;
        for (const QString& line : mem_mail_addr->toPlainText().split('\n'))
            if (!line.trimmed().isEmpty()) lines << line.trimmed();
        unconvertible_ = lines.mid(0, kAddressLimit).join(", ");
        taken_ = true;
        return true;
    }
    std::string refusal;
    const auto addresses = CheckedAddresses(memo, refusal);
    if (!addresses) {
        if (tell) tell(refusal);
        mem_mail_addr->setFocus();
        return false;
    }
    accepted_ = *addresses;
    taken_ = true;
    return true;
}

void FrmAddressSet::BtnOkClick() {
    if (Take()) accept();
}

bool FrmAddressSet::Edit(QLineEdit& field) {
    std::string text;
    FromQ(field.text(), text);
    mem_mail_addr->setPlainText(MemoToQ(AddressesToMemo(text)));
    taken_ = false;
    const int result = run ? run(*this) : exec();
    if (result != QDialog::Accepted) return false;
    if (!taken_ && !Take()) return false;
    if (!unconvertible_.isEmpty()) {
        field.setText(unconvertible_);
        return true;
    }
    std::string joined;
    for (const std::string& address : accepted_) {
        if (!joined.empty()) joined += ", ";
        joined += address;
    }
    field.setText(ToQ(joined));
    return true;
}

}  // namespace console
