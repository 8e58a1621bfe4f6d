/*
 * Builds the add-server dialog with four octet edits and turns typing into focus moves.
 * MskIpChange reacts to edited text, either three digits or a pasted dotted address. eventFilter
 * turns a typed "." into a move. Both go through FocusAfter, which records in moved_into_ the edit
 * it entered, so that a "." typed right after an automatic move is swallowed instead of skipping
 * an octet. showEvent clears the edits and that state on each show, and BtnOkClick joins the
 * octets, hands the address to probe_ and keeps the returned index in added_ before accepting.
 */
#include "console/add_server_dialog.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "console/console_client.h"

namespace console {

namespace {

// Spaces and underscores are dropped and each remaining character is narrowed with toLatin1, so
// "1_2" counts as two digits.
std::string WithoutBlanks(const QString& text) {
    std::string out;
    for (QChar c : text) {
        if (c != ' ' && c != '_') out += c.toLatin1();
    }
    return out;
}

}  // namespace

std::string OctetAddress(const std::array<std::string, 4>& octets) {
    std::string address;
    for (const std::string& octet : octets) {
        std::string digits;
        for (char c : octet) {
            if (c != ' ' && c != '_') digits += c;
        }
        // One octet that is empty once its blanks are gone makes the whole result empty, which
        // BtnOkClick treats as invalid; e.g. {"10", " ", "0", "1"} gives "".
        if (digits.empty()) return {};
        if (!address.empty()) address += '.';
        address += digits;
    }
    return address;
}

FrmAddServer::FrmAddServer(std::function<int(const std::string&)> probe,
                           std::function<void(const std::string&)> message, QWidget* parent)
    : QDialog(parent), probe_(std::move(probe)), message_(std::move(message)) {
    setObjectName("FrmAddServer");
    setWindowTitle(QString::fromUtf8("サーバ追加"));
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(QString::fromUtf8("IPアドレス"), this);
    label->setObjectName("LblIpAddress");
    layout->addWidget(label);
    auto* row = new QHBoxLayout;
    // Dot labels go only between edits, so they are named LblDot1 to LblDot3 while the edits are
    // named MskIp1 to MskIp4.
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            auto* dot = new QLabel(".", this);
            dot->setObjectName(QString("LblDot%1").arg(i));
            row->addWidget(dot);
        }
        auto* edit = new QLineEdit(this);
        edit->setObjectName(QString("MskIp%1").arg(i + 1));
        // Up to three digits typed; a pasted address (dots and all) is spread over the four.
        edit->setValidator(new QRegularExpressionValidator(
            QRegularExpression(R"(\s*\d{0,3}(\.\d{0,3}){0,3}\s*)"), edit));
        edit->setMaximumWidth(48);
        // The dialog filters each edit's key presses so that eventFilter sees a "." before the
        // edit does; textEdited fires on user edits only, so the setText calls in MskIpChange do
        // not re-enter it.
        edit->installEventFilter(this);
        connect(edit, &QLineEdit::textEdited, this, [this, i] { MskIpChange(i); });
        MskIp[std::size_t(i)] = edit;
        row->addWidget(edit);
    }
    layout->addLayout(row);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    BtnOk = new QPushButton("OK", this);
    BtnOk->setObjectName("BtnOk");
    BtnOk->setDefault(true);
    BtnCancel = new QPushButton(QString::fromUtf8("キャンセル"), this);
    BtnCancel->setObjectName("BtnCancel");
    buttons->addWidget(BtnOk);
    buttons->addWidget(BtnCancel);
    layout->addLayout(buttons);
    connect(BtnOk, &QPushButton::clicked, this, &FrmAddServer::BtnOkClick);
    connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void FrmAddServer::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Reset on every show, so a reused dialog reports no added server until OK succeeds again, and
    // no earlier move swallows a dot.
    added_ = -1;
    moved_into_ = -1;
    for (QLineEdit* edit : MskIp) edit->clear();
    MskIp[0]->setFocus();
}

void FrmAddServer::FocusAfter(int index) {
    // Recorded even when the focus goes to OK: index 3 stores 4, which matches no edit, so no dot
    // is swallowed there.
    moved_into_ = index + 1;
    if (index < 3) {
        MskIp[std::size_t(index + 1)]->setFocus();
        MskIp[std::size_t(index + 1)]->setCursorPosition(0);
    } else {
        BtnOk->setFocus();
    }
}

// Three digits in an octet move on to the next one. Text with a dot came from the clipboard: its
// parts fill this octet and the ones after it, a whole address all four.
void FrmAddServer::MskIpChange(int index) {
    QLineEdit* edit = MskIp[std::size_t(index)];
    const QString text = edit->text().trimmed();
    if (text.contains('.')) {
        const QStringList parts = text.split('.');
        // Exactly four parts are taken as a whole address and fill from the first octet; any other
        // count fills from this octet onward and drops parts past the fourth edit. E.g. "10.1"
        // pasted into the second octet fills the second and third and focuses the fourth.
        const int first = parts.size() == 4 ? 0 : index;
        int last = first;
        for (int p = 0; p < parts.size() && first + p < 4; ++p) {
            last = first + p;
            MskIp[std::size_t(last)]->setText(parts[p]);
        }
        FocusAfter(last);
        // Cleared after FocusAfter, so a dot typed next after a paste moves on normally instead of
        // being swallowed.
        moved_into_ = -1;
        return;
    }
    // Writes back only when trimming changed the text, keeping surrounding whitespace out of the
    // octet.
    if (text != edit->text()) edit->setText(text);
    // E.g. typing "192" in the first octet moves to the second; three digits in the fourth move to
    // OK.
    if (WithoutBlanks(text).size() == 3) FocusAfter(index);
}

// "." in the first three octets moves on as well, unless the octet was just entered by the move
// after its third digit: "192.168.1.10" typed as usual fills the four octets.
bool FrmAddServer::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Any key press consumes the mark, so only the very next key after an automatic move can
        // be swallowed.
        const int moved = moved_into_;
        moved_into_ = -1;
        for (int i = 0; i < 4; ++i) {
            if (watched != MskIp[std::size_t(i)] || key->text() != ".") continue;
            // After "192" moved the focus, the "." typed next lands in the empty octet just
            // entered and is eaten without a second move, so "192.168" does not skip an octet.
            if (i == moved && MskIp[std::size_t(i)]->text().isEmpty()) return true;
            if (i < 3) FocusAfter(i);
            // A dot is never inserted into an edit; in the fourth octet it is eaten without
            // moving.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void FrmAddServer::BtnOkClick() {
    std::array<std::string, 4> octets;
    for (int i = 0; i < 4; ++i)
        octets[std::size_t(i)] = WithoutBlanks(MskIp[std::size_t(i)]->text());
    const std::string address = OctetAddress(octets);
    if (address.empty()) {
        if (message_) message_(InvalidAddressText());
        MskIp[0]->setFocus();
        return;
    }
    // probe_ runs synchronously here; disabling the dialog keeps its edits and buttons from taking
    // input until it returns.
    setEnabled(false);
    const int index = probe_ ? probe_(address) : -1;
    setEnabled(true);
    // On failure the dialog stays open and added_ stays -1.
    if (index < 0) return;  // the probe has told why
    added_ = index;
    accept();
}

}  // namespace console
