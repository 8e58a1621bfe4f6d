/*
 * Builds the three message settings pages: the warning and over mail panels, the release mail page
 * and the pop-up page. Each page has its own message-set combo, and all three are kept on the same
 * index. Fill hands the settings record to a MessageSets and shows its current set. Changing any
 * combo collects the widgets' texts and flags, passes them to MessageSets::Switch and shows the
 * set it returns; StoreShown does the same collection without switching. Check-box clicks run
 * ApplyEnabling, which asks EnablingOf which controls may be edited. A text that fails conversion
 * blocks both the switch and the store.
 */
#include "console/message_pages.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "console/cp932_text.h"
#include "console/settings_save.h"
#include "foundation/settings_tables.h"

namespace console {

namespace {

// The Japanese captions below are UTF-8 literals, so they must go through fromUtf8 to show
// correctly.
QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// The parent is passed after the constructor arguments, matching Qt widgets such as
// QCheckBox(text, parent). With no arguments it becomes W(parent). Every widget gets an object
// name, so it can be found by name later.
template <typename W, typename... Args>
W* Make(const QString& name, QWidget* parent, Args&&... args) {
    auto* w = new W(std::forward<Args>(args)..., parent);
    w->setObjectName(name);
    return w;
}
// Convenience overload for plain ASCII names; it forwards to the QString overload.
template <typename W, typename... Args>
W* Make(const char* name, QWidget* parent, Args&&... args) {
    return Make<W>(QString::fromLatin1(name), parent, std::forward<Args>(args)...);
}

// A mail or pop-up text: its lines are shown as they will be sent, never wrapped, so that the
// real line breaks show.
template <typename Name>
QPlainTextEdit* Memo(const Name& name, QWidget* parent) {
    auto* memo = Make<QPlainTextEdit>(name, parent);
    memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    return memo;
}

// Disabled memos and edits show a silver background (12632256, RGB 192,192,192).
void SetEnabledSilver(QWidget* w, bool enabled) {
    w->setEnabled(enabled);
    QPalette palette = w->palette();
    palette.setColor(QPalette::Disabled, QPalette::Base, QColor(192, 192, 192));
    w->setPalette(palette);
}

// Item index i stands for set i+1; Switch adds 1 and SyncCombos subtracts 1 when moving between
// the two.
QComboBox* SetCombo(const char* name, QWidget* parent) {
    auto* combo = Make<QComboBox>(name, parent);
    for (int set = 1; set <= MessageSets::kSets; ++set)
        combo->addItem(U("メッセージ ") + QString::number(set));
    return combo;
}

// A display-only row naming the placeholders the texts may use; it holds no state and is rebuilt
// for each page.
QWidget* PlaceholderLabels(QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    for (const char* name : {"%UserName%", "%UserAlias%", "%Directory%", "%NowSize%",
                             "%WarningSize%", "%MaximumSize%", "%Unit%", "%FileName%"})
        layout->addWidget(new QLabel(QString::fromLatin1(name), row));
    layout->addStretch();
    return row;
}

// Keeps the combo at its natural width on the left rather than stretched across the page.
QWidget* ComboRow(QComboBox* combo, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(combo);
    layout->addStretch();
    return row;
}

}  // namespace

// The pages are built without a parent, so the window can place them in its tab control later; see
// the destructor. Until Fill runs, sets_ is empty, and the combos only move the pages to another
// index.
MessagePages::MessagePages(ShowMessage show, PickCommand pick, QObject* parent)
    : QObject(parent), show_(std::move(show)), pick_(std::move(pick)) {
    // メール設定
    mailPage_ = new QWidget;
    mailPage_->setObjectName(QStringLiteral("PageMail1"));
    // combos_[0], [1] and [2] belong to the mail, release and pop-up pages; CmbMsgNoChange treats
    // them alike.
    combos_[0] = SetCombo("CmbMsgNo", mailPage_);
    auto* mailLayout = new QVBoxLayout(mailPage_);
    mailLayout->addWidget(ComboRow(combos_[0], mailPage_));
    auto* panels = new QHBoxLayout;
    panels->addWidget(BuildPanel(mailPage_, "警告メッセージ", "Keikoku", keikoku_));
    panels->addWidget(BuildPanel(mailPage_, "オーバーメッセージ", "Over", over_));
    mailLayout->addLayout(panels);
    mailLayout->addWidget(PlaceholderLabels(mailPage_));

    // 解除メール設定
    releasePage_ = new QWidget;
    releasePage_->setObjectName(QStringLiteral("PageMail2"));
    combos_[1] = SetCombo("CmbMsgNoRelease", releasePage_);
    releaseFlag_ =
        Make<QCheckBox>("ChkRelease", releasePage_, U("書込制限が解除されたときメールを送信する"));
    auto* releaseLayout = new QVBoxLayout(releasePage_);
    releaseLayout->addWidget(ComboRow(combos_[1], releasePage_));
    releaseLayout->addWidget(releaseFlag_);
    releaseLayout->addWidget(BuildPanel(releasePage_, "解除メッセージ", "Release", release_));
    releaseLayout->addWidget(PlaceholderLabels(releasePage_));

    // PopUpメッセージ設定
    popUpPage_ = new QWidget;
    popUpPage_->setObjectName(QStringLiteral("PagePopUp"));
    combos_[2] = SetCombo("CmbMsgNoPopUp", popUpPage_);
    keikokuPopup_ = Make<QCheckBox>("ChkPopUpKeikoku", popUpPage_,
                                    U("警告容量をオーバーしたときPopUpメッセージを表示する"));
    keikokuPopupMsg_ = Memo("MemMsgPopKeikoku", popUpPage_);
    popup_ = Make<QCheckBox>("ChkPopUp", popUpPage_,
                             U("最大容量をオーバーしたときPopUpメッセージを表示する"));
    popupMsg_ = Memo("MemMsgPop", popUpPage_);
    popupInterval_ = Make<QCheckBox>(
        "ChkPopMail", popUpPage_, U("メール送信間隔と同じタイミングでPopUpメッセージを表示する"));
    releasePopup_ = Make<QCheckBox>("ChkPopUpRelease", popUpPage_,
                                    U("書込制限が解除されたときPopUpメッセージを表示する"));
    releasePopupMsg_ = Memo("MemMsgPopRelease", popUpPage_);
    auto* popLayout = new QVBoxLayout(popUpPage_);
    popLayout->addWidget(ComboRow(combos_[2], popUpPage_));
    for (QWidget* w :
         {static_cast<QWidget*>(keikokuPopup_), static_cast<QWidget*>(keikokuPopupMsg_),
          static_cast<QWidget*>(popup_), static_cast<QWidget*>(popupMsg_),
          static_cast<QWidget*>(popupInterval_), static_cast<QWidget*>(releasePopup_),
          static_cast<QWidget*>(releasePopupMsg_)})
        popLayout->addWidget(w);
    popLayout->addWidget(PlaceholderLabels(popUpPage_));

    // All three combos share one handler. SyncCombos sets updating_ so that its own index changes
    // do not call back into Switch.
    for (QComboBox* combo : combos_)
        connect(combo, &QComboBox::currentIndexChanged, this, &MessagePages::CmbMsgNoChange);
    connect(keikoku_.defaultButton, &QPushButton::clicked, this,
            &MessagePages::BtnDefaultKeikokuClick);
    connect(keikoku_.clearButton, &QPushButton::clicked, this, &MessagePages::BtnClearKeikokuClick);
    connect(over_.defaultButton, &QPushButton::clicked, this, &MessagePages::BtnDefaultOverClick);
    connect(over_.clearButton, &QPushButton::clicked, this, &MessagePages::BtnClearOverClick);
    connect(release_.defaultButton, &QPushButton::clicked, this,
            &MessagePages::BtnDefaultReleaseClick);
    connect(release_.clearButton, &QPushButton::clicked, this, &MessagePages::BtnClearReleaseClick);
    connect(keikoku_.cmdButton, &QPushButton::clicked, this, &MessagePages::BtnKeikokuCmdClick);
    connect(over_.cmdButton, &QPushButton::clicked, this, &MessagePages::BtnOverCmdClick);
    connect(release_.cmdButton, &QPushButton::clicked, this, &MessagePages::BtnReleaseCmdClick);
    // clicked fires only on user action, not on the setChecked calls in Show, so sender() in
    // ApplyEnabling is always one of these boxes.
    for (QCheckBox* box : {keikoku_.cmdOnly, over_.cmdOnly, release_.cmdOnly, releaseFlag_,
                           keikokuPopup_, popup_, releasePopup_})
        connect(box, &QCheckBox::clicked, this, [this] { ApplyEnabling(true); });

    // Until this call, the detail radio groups have no checked button and the enabling is not
    // applied. Show sets both, so the pages are consistent before any Fill.
    Show(DesignMsgValues());
}

MessagePages::~MessagePages() {
    // The pages may have been placed into the window's tabs; those own them then.
    for (QWidget* page : {mailPage_, releasePage_, popUpPage_})
        if (!page->parent()) delete page;
}

// Fills every pointer in p except syosai, which is created only for non-release panels. Grid rows:
// 0 subject, 1 body, 2 default/clear buttons, 3 command edit and picker, then the optional detail
// group and the command-only box.
QGroupBox* MessagePages::BuildPanel(QWidget* parent, const char* title, const char* key,
                                    MailPanel& p) {
    const QString k = QString::fromLatin1(key);
    auto* box = Make<QGroupBox>(QStringLiteral("Pnl") + k, parent, U(title));
    auto* g = new QGridLayout(box);
    p.subject = Make<QLineEdit>(QStringLiteral("Edt") + k + QStringLiteral("Subject"), box);
    p.body = Memo(QStringLiteral("Mem") + k + QStringLiteral("Body"), box);
    p.defaultButton = Make<QPushButton>(QStringLiteral("BtnDefault") + k, box, U("デフォルト"));
    p.clearButton = Make<QPushButton>(QStringLiteral("BtnClear") + k, box, U("クリア"));
    p.cmd = Make<QLineEdit>(QStringLiteral("Edt") + k + QStringLiteral("Cmd"), box);
    p.cmdButton = Make<QPushButton>(QStringLiteral("Btn") + k + QStringLiteral("Cmd"), box,
                                    QStringLiteral("...."));
    p.cmdOnly = Make<QCheckBox>(QStringLiteral("Chk") + k + QStringLiteral("Cmd"), box,
                                U("メール送信は行わずにコマンドの実行のみ行う"));
    g->addWidget(new QLabel(U("件名（Subject)"), box), 0, 0);
    g->addWidget(p.subject, 0, 1, 1, 3);
    g->addWidget(new QLabel(U("本文（Body)"), box), 1, 0);
    g->addWidget(p.body, 1, 1, 1, 3);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(p.defaultButton);
    buttons->addWidget(p.clearButton);
    g->addLayout(buttons, 2, 1, 1, 3);
    g->addWidget(new QLabel(U("実行コマンド指定"), box), 3, 0);
    g->addWidget(p.cmd, 3, 1, 1, 2);
    g->addWidget(p.cmdButton, 3, 3);
    p.cmdButton->setFixedWidth(40);
    g->setColumnStretch(1, 1);
    int row = 4;
    // This compares the text of key, not the pointer. Only the release panel has no detail output
    // group; Collect, Show and ApplyEnabling touch syosai only on keikoku_ and over_.
    if (std::string_view(key) != "Release") {
        auto* detail = Make<QGroupBox>(QStringLiteral("Rdo") + k + QStringLiteral("Syosai"), box,
                                       U("詳細出力"));
        auto* dl = new QHBoxLayout(detail);
        p.syosai = new QButtonGroup(detail);
        const char* items[] = {"する", "しない"};
        // The button ids are 0 for the first radio and 1 for the second. These are the values
        // Collect stores and Show uses to select a button.
        for (int i = 0; i < 2; ++i) {
            auto* radio = new QRadioButton(U(items[i]), detail);
            radio->setObjectName(QStringLiteral("Rdo") + k + QStringLiteral("Syosai") +
                                 QString::number(i));
            p.syosai->addButton(radio, i);
            dl->addWidget(radio);
        }
        // For the warning and over panels, row++ moves the command-only box to row 5. The release
        // panel puts it at row 4.
        g->addWidget(detail, row++, 0, 1, 4);
    }
    g->addWidget(p.cmdOnly, row, 0, 1, 4);
    return box;
}

// A new MessageSets replaces any earlier one, so edits made in the previous record and not stored
// are dropped. The combos are reset to index 0 under the updating_ guard before the shown set is
// displayed.
void MessagePages::Fill(tarvix::TMlb2& msg, bool remote, std::vector<std::string>& problems,
                        MessageSets::Source source) {
    remote_ = remote;
    sets_ = std::make_unique<MessageSets>(msg, problems, std::move(source));
    SyncCombos(0);
    Show(sets_->Shown());
}

// Reads every widget of the shown set. Each field that fails conversion adds its caption, built
// from the set number and column name, to unconvertible; reading continues, so one call reports
// every bad field.
MsgSetValues MessagePages::Collect(std::vector<std::string>& unconvertible) const {
    MsgSetValues v;
    const int set = shownSet();
    auto text = [&](QLineEdit* edit, std::string& out, std::string_view column) {
        if (!FromQ(edit->text(), out)) unconvertible.push_back(MsgFieldCaption(set, column));
    };
    auto memo = [&](QPlainTextEdit* edit, std::string& out, std::string_view column) {
        if (!MemoFromQ(edit->toPlainText(), out))
            unconvertible.push_back(MsgFieldCaption(set, column));
    };
    text(keikoku_.subject, v.keikokuSubject, "keikoku_subject");
    memo(keikoku_.body, v.keikokuBody, "keikoku_body");
    text(keikoku_.cmd, v.keikokuCmd, "keikoku_cmd");
    v.keikokuCmdFlg = keikoku_.cmdOnly->isChecked();
    // checkedId returns -1 when no radio is checked; the clamp turns that into 0, the first
    // button.
    v.keikokuSyosai = std::max(0, keikoku_.syosai->checkedId());
    text(over_.subject, v.overSubject, "over_subject");
    memo(over_.body, v.overBody, "over_body");
    text(over_.cmd, v.overCmd, "over_cmd");
    v.overCmdFlg = over_.cmdOnly->isChecked();
    v.overSyosai = std::max(0, over_.syosai->checkedId());
    v.release = releaseFlag_->isChecked();
    text(release_.subject, v.releaseSubject, "release_subject");
    memo(release_.body, v.releaseBody, "release_body");
    text(release_.cmd, v.releaseCmd, "release_cmd");
    v.releaseCmdFlg = release_.cmdOnly->isChecked();
    v.keikokuPopup = keikokuPopup_->isChecked();
    memo(keikokuPopupMsg_, v.keikokuPopupMsg, "keikoku_popup_msg");
    v.popup = popup_->isChecked();
    memo(popupMsg_, v.popupMsg, "popup_msg");
    v.popupInterval = popupInterval_->isChecked();
    v.releasePopup = releasePopup_->isChecked();
    memo(releasePopupMsg_, v.releasePopupMsg, "release_popup_msg");
    return v;
}

// keikokuSyosai and overSyosai must be 0 or 1, the button ids given in BuildPanel, because
// button() is dereferenced directly.
void MessagePages::Show(const MsgSetValues& v) {
    keikoku_.subject->setText(ToQ(v.keikokuSubject));
    keikoku_.body->setPlainText(MemoToQ(v.keikokuBody));
    keikoku_.cmd->setText(ToQ(v.keikokuCmd));
    keikoku_.cmd->setCursorPosition(0);  // a long command shows its program
    keikoku_.cmdOnly->setChecked(v.keikokuCmdFlg);
    keikoku_.syosai->button(v.keikokuSyosai)->setChecked(true);
    over_.subject->setText(ToQ(v.overSubject));
    over_.body->setPlainText(MemoToQ(v.overBody));
    over_.cmd->setText(ToQ(v.overCmd));
    over_.cmd->setCursorPosition(0);  // a long command shows its program
    over_.cmdOnly->setChecked(v.overCmdFlg);
    over_.syosai->button(v.overSyosai)->setChecked(true);
    releaseFlag_->setChecked(v.release);
    release_.subject->setText(ToQ(v.releaseSubject));
    release_.body->setPlainText(MemoToQ(v.releaseBody));
    release_.cmd->setText(ToQ(v.releaseCmd));
    release_.cmd->setCursorPosition(0);  // a long command shows its program
    release_.cmdOnly->setChecked(v.releaseCmdFlg);
    keikokuPopup_->setChecked(v.keikokuPopup);
    keikokuPopupMsg_->setPlainText(MemoToQ(v.keikokuPopupMsg));
    popup_->setChecked(v.popup);
    popupMsg_->setPlainText(MemoToQ(v.popupMsg));
    popupInterval_->setChecked(v.popupInterval);
    releasePopup_->setChecked(v.releasePopup);
    releasePopupMsg_->setPlainText(MemoToQ(v.releasePopupMsg));
    // Called with false, because no box sent this: the enabling follows the new values but the
    // focus stays where it is.
    ApplyEnabling(false);
}

// Only the check flags are copied into the value struct, so EnablingOf decides from the boxes'
// current state; the text fields stay default-constructed and are not read.
void MessagePages::ApplyEnabling(bool focus) {
    MsgSetValues flags;
    flags.keikokuCmdFlg = keikoku_.cmdOnly->isChecked();
    flags.overCmdFlg = over_.cmdOnly->isChecked();
    flags.release = releaseFlag_->isChecked();
    flags.releaseCmdFlg = release_.cmdOnly->isChecked();
    flags.keikokuPopup = keikokuPopup_->isChecked();
    flags.popup = popup_->isChecked();
    flags.releasePopup = releasePopup_->isChecked();
    const MsgEnabling e = EnablingOf(flags);

    // The warning and over panels get the same treatment. Their command edit, picker and
    // command-only box are not touched here.
    for (auto [panel, on] : {std::pair{&keikoku_, e.keikokuMail}, std::pair{&over_, e.overMail}}) {
        panel->subject->setEnabled(on);
        SetEnabledSilver(panel->body, on);
        for (QAbstractButton* b : panel->syosai->buttons()) b->setEnabled(on);
        panel->defaultButton->setEnabled(on);
        panel->clearButton->setEnabled(on);
    }
    // The release texts follow releaseMail, while its command edit, picker and command-only box
    // follow releaseControls, so the two can differ.
    SetEnabledSilver(release_.subject, e.releaseMail);
    SetEnabledSilver(release_.body, e.releaseMail);
    release_.defaultButton->setEnabled(e.releaseMail);
    release_.clearButton->setEnabled(e.releaseMail);
    SetEnabledSilver(release_.cmd, e.releaseControls);
    release_.cmdButton->setEnabled(e.releaseControls);
    release_.cmdOnly->setEnabled(e.releaseControls);
    SetEnabledSilver(keikokuPopupMsg_, e.keikokuPopupText);
    SetEnabledSilver(popupMsg_, e.popupText);
    popupInterval_->setEnabled(e.popupText);
    SetEnabledSilver(releasePopupMsg_, e.releasePopupText);

    if (!focus) return;
    // A box that was just checked hands the focus to what it enabled, on the page shown.
    QObject* box = sender();
    auto focusIf = [](QWidget* page, QWidget* target) {
        if (page->isVisible() && target->isEnabled()) target->setFocus();
    };
    // With the release box just checked and command-only already checked, the focus goes to
    // command-only; otherwise it goes to the subject. In both cases only while the release page is
    // visible and the target is enabled.
    if (box == releaseFlag_ && releaseFlag_->isChecked())
        focusIf(releasePage_, release_.cmdOnly->isChecked()
                                  ? static_cast<QWidget*>(release_.cmdOnly)
                                  : release_.subject);
    if (box == keikokuPopup_ && keikokuPopup_->isChecked()) focusIf(popUpPage_, keikokuPopupMsg_);
    if (box == popup_ && popup_->isChecked()) focusIf(popUpPage_, popupMsg_);
    if (box == releasePopup_ && releasePopup_->isChecked()) focusIf(popUpPage_, releasePopupMsg_);
}

// setCurrentIndex emits currentIndexChanged. Without updating_, each combo set here would re-enter
// Switch.
void MessagePages::SyncCombos(int item) {
    updating_ = true;
    for (QComboBox* combo : combos_) combo->setCurrentIndex(item);
    updating_ = false;
}

void MessagePages::CmbMsgNoChange(int item) {
    if (updating_) return;
    Switch(item);
}

// Example: set 2 is shown and the user picks index 3. Collect reads set 2. On failure the message
// is shown and the combos go back to index 1. On success the edited values go to sets_->Switch(4,
// ...), its result is shown, and all combos move to 3.
void MessagePages::Switch(int item) {
    if (!sets_) {
        SyncCombos(item);
        return;
    }
    std::vector<std::string> unconvertible;
    const MsgSetValues edited = Collect(unconvertible);
    if (!unconvertible.empty()) {
        // The shown set stays: its texts could not be kept.
        if (show_) show_(UnconvertibleRefusedMessage(unconvertible));
        // shownSet() is 1-based, while the combo index is 0-based.
        SyncCombos(sets_->shownSet() - 1);
        return;
    }
    Show(sets_->Switch(item + 1, edited));
    SyncCombos(item);
}

// On failure nothing is handed to sets_, and the caller gets the captions in unconvertible. Before
// Fill there is nothing to store, yet a successful read still returns true.
bool MessagePages::StoreShown(std::vector<std::string>& unconvertible) {
    const MsgSetValues edited = Collect(unconvertible);
    if (!unconvertible.empty()) return false;
    if (sets_) sets_->Store(edited);
    return true;
}

// The default and clear buttons change only the subject and body; the command and its flags are
// left as they are.
void MessagePages::BtnDefaultKeikokuClick() {
    keikoku_.subject->setText(ToQ(tarvix::DefaultMessageSubject()));
    keikoku_.body->setPlainText(MemoToQ(tarvix::DefaultMessageBody(tarvix::MessageKind::Warning)));
}
void MessagePages::BtnClearKeikokuClick() {
    keikoku_.subject->clear();
    keikoku_.body->clear();
}
void MessagePages::BtnDefaultOverClick() {
    over_.subject->setText(ToQ(tarvix::DefaultMessageSubject()));
    over_.body->setPlainText(MemoToQ(tarvix::DefaultMessageBody(tarvix::MessageKind::Over)));
}
void MessagePages::BtnClearOverClick() {
    over_.subject->clear();
    over_.body->clear();
}
void MessagePages::BtnDefaultReleaseClick() {
    release_.subject->setText(ToQ(tarvix::DefaultMessageSubject()));
    release_.body->setPlainText(MemoToQ(tarvix::DefaultMessageBody(tarvix::MessageKind::Release)));
}
void MessagePages::BtnClearReleaseClick() {
    release_.subject->clear();
    release_.body->clear();
}

// pick_ yields an empty optional when nothing is chosen, and the edit keeps its text. remote_ is
// false until Fill sets it.
void MessagePages::PickInto(QLineEdit* edit) {
    if (remote_ || !pick_) return;  // the files of this computer are not the remote server's
    if (auto path = pick_()) edit->setText(*path);
}
void MessagePages::BtnKeikokuCmdClick() { PickInto(keikoku_.cmd); }
void MessagePages::BtnOverCmdClick() { PickInto(over_.cmd); }
void MessagePages::BtnReleaseCmdClick() { PickInto(release_.cmd); }

}  // namespace console
