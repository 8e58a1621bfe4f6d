/*
 * Edits one row of the user grid in a dialog, and holds the free checks the dialog relies on: what
 * a path is, the warning percent, and the field rules. Edit runs the row through a fixed order:
 * Load fills the fields from the row or from defaults, FormShow adjusts them to a local or remote
 * server, the dialog runs, and on OK Store writes the fields back and marks the row. Only for the
 * local slot are paths checked and measured and this computer's accounts offered. The maximum, the
 * warning, the percent box and the track bar follow one another through handlers that the linking_
 * flag and signal blockers switch off while the code sets values itself. Each outside contact
 * (measuring, path kind, file security, choosers, messages, running the dialog) can be replaced
 * through Hooks.
 */
#include "console/user_set_dialog.h"

#include <sys/stat.h>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFocusEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>
#include <limits>

#include "console/address_set_dialog.h"
#include "console/cp932_text.h"
#include "console/ellipsis_edit.h"
#include "console/ex_track_bar.h"
#include "console/folder_dialog.h"
#include "console/settings_save.h"
#include "console/user_grid_commands.h"
#include "console/ui_text.h"
#include "console/win_spin_edit.h"
#include "foundation/file_security.h"
#include "foundation/one_line_text.h"
#include "foundation/sjis.h"
#include "foundation/whole_number.h"
#include "foundation/user_man.h"

namespace console {

namespace {

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

const char* UnitLabel(int unit) { return tarvix::SizeUnit(tarvix::SizeUnit::Code(unit)).Label(); }

// Grid cells end in one unit letter, so dropping the last character leaves the number: a cell
// "512" plus its letter gives "512". An empty cell reads as "0".
std::string CellNumber(const std::string& cell) {
    return cell.empty() ? std::string("0") : cell.substr(0, cell.size() - 1);
}

// Text that is not a whole number within 64 bits, including empty text, counts as 0.
std::int64_t ToSize(const std::string& text) {
    return tarvix::ParseWholeNumber(text, tarvix::kInt64Text).value_or(0);
}

bool IsInt32Text(const std::string& text) {
    return tarvix::ParseWholeNumber(text, tarvix::kInt32Text).has_value();
}

// Runs with the dialog's linking handlers detached.
class Unlinked {
  public:
    explicit Unlinked(bool& flag) : flag_(flag), old_(flag) { flag_ = false; }
    ~Unlinked() { flag_ = old_; }

  private:
    bool& flag_;
    bool old_;
};

// An edit's text as CP932; empty when it holds a character without a CP932 form (OkClick
// refuses such a text, naming the field).
std::string Text(const QLineEdit* edit) {
    std::string text;
    FromQ(edit->text(), text);
    return text;
}

}  // namespace

// The CP932 path is converted to the system's UTF-8 form before stat, which follows symbolic
// links. An empty path, a failed conversion, a failed stat, or anything that is neither a regular
// file nor a directory gives None.
PathKind KindOfPath(const std::string& cp932Path) {
    std::string os;
    struct stat st {};
    if (cp932Path.empty() || !sjis::TryToUtf8(cp932Path, os) || ::stat(os.c_str(), &st) != 0)
        return PathKind::None;
    if (S_ISREG(st.st_mode)) return PathKind::File;
    if (S_ISDIR(st.st_mode)) return PathKind::Folder;
    return PathKind::None;
}

// The product is taken in 128 bits so that a warning near the 64-bit limit times 100 cannot
// overflow. Example: warning 8 and maximum 10 give 80, and warning 25 and maximum 10 give 250.
// Callers clamp to 100, and this function only caps at INT_MAX. A maximum of 0 or less, or a
// negative warning, gives 0.
int WarningPercent(std::int64_t warning, std::int64_t maximum) {
    if (maximum <= 0 || warning < 0) return 0;
    const __int128 p = static_cast<__int128>(warning) * 100 / maximum;
    return p > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                               : static_cast<int>(p);
}

// The checks run in a fixed order and the first failure alone is reported, so an empty message
// means the fields pass. zero_now and security_off tell OkClick to correct a field besides showing
// the message. Only a local call can fail on a missing path. The file check needs kind File, which
// OkClick passes only for the local slot.
CheckOutcome CheckUserFields(const UserSetFields& f, bool local, PathKind kind) {
    CheckOutcome out;
    if (f.user.empty() || f.dir.empty()) {
        out.message = Cp("ユーザ、あるいはディレクトリが指定されていません。");
        return out;
    }
    if (!IsAbsolutePath(f.dir)) {
        out.message = Cp("フォルダ、ファイルは「/」で始まる絶対パスで指定してください。");
        return out;
    }
    if (local && kind == PathKind::None) {
        out.zero_now = true;
        out.message = Cp("入力されたディレクトリ、ファイルは存在しません。");
        return out;
    }
    const auto mail = tarvix::CheckOneLine(tarvix::OneLineKind::Addresses, f.mail);
    if (mail.fault) {
        out.message = tarvix::OneLineFaultText(mail);
        return out;
    }
    if (!mail.text.empty() && f.msg_no == 0) {
        out.message = Cp("メールアドレスを入力した場合は、「メッセージなし」は選択できません。");
        return out;
    }
    if (kind == PathKind::File && f.security) {
        out.security_off = true;
        out.message = Cp("監視対象がファイルの場合は書込制限はできません。");
        return out;
    }
    // The current size is stored as text and must fit 32 bits: for example, a size in the billions
    // in the smallest unit is refused until a larger unit shrinks the number.
    if (!IsInt32Text(f.now)) {
        out.message = Cp("設定単位に対して現在の実容量の値が大き過ぎます。単位を上げてください。");
        return out;
    }
    return out;
}

FrmUserSet::FrmUserSet(Hooks hooks, QWidget* parent) : QDialog(parent), hooks_(std::move(hooks)) {
    setObjectName("FrmUserSet");
    setWindowTitle(U("ユーザ設定"));
    auto* grid = new QGridLayout(this);
    int line = 0;
    // Each caption goes into column 0 of the current layout line. The field beside it advances
    // `line`, so a caption and its field share a row.
    auto caption = [&](const char* text, const char* name) {
        auto* label = new QLabel(U(text), this);
        label->setObjectName(name);
        grid->addWidget(label, line, 0);
        return label;
    };

    caption("ユーザ", "LblUser");
    EdtUser = new EllipsisEdit("EdtUser", this);
    EdtUser->clear();
    EdtUser->setEllipsisHint(U("ユーザの選択"));
    grid->addWidget(EdtUser, line++, 1, 1, 3);
    caption("別名", "LblAlias");
    EdtAlias = new QLineEdit(this);
    EdtAlias->setObjectName("EdtAlias");
    grid->addWidget(EdtAlias, line++, 1, 1, 3);
    caption("ﾌｫﾙﾀﾞ/ﾌｧｲﾙ名", "LblDir");
    EdtDir = new EllipsisEdit("EdtDir", this);
    EdtDir->clear();
    EdtDir->setEllipsisHint(U("フォルダ／ファイルの選択"));
    EdtDir->installEventFilter(this);
    grid->addWidget(EdtDir, line++, 1, 1, 3);

    auto* units = new QGroupBox(U("設定単位"), this);
    units->setObjectName("RdoTani");
    auto* unitLayout = new QHBoxLayout(units);
    auto* unitGroup = new QButtonGroup(this);
    for (int u = 0; u < 4; ++u) {
        RdoTani[u] = new QRadioButton(U(tarvix::SizeUnit(tarvix::SizeUnit::Code(u)).Name()), units);
        RdoTani[u]->setObjectName(QStringLiteral("RdoTani%1").arg(u));
        unitGroup->addButton(RdoTani[u], u);
        unitLayout->addWidget(RdoTani[u]);
    }
    grid->addWidget(units, line++, 0, 1, 4);

    // Every size row starts with the label "MB". SetUnit and the current-size updates replace it
    // with the chosen unit's label.
    auto sizeRow = [&](const char* text, const char* name, QWidget* field, QLabel*& unit,
                       const char* unitName) {
        caption(text, name);
        grid->addWidget(field, line, 1);
        unit = new QLabel(U("MB"), this);
        unit->setObjectName(unitName);
        grid->addWidget(unit, line++, 2);
    };
    EdtNowSize = new QLineEdit(this);
    EdtNowSize->setObjectName("EdtNowSize");
    EdtNowSize->setReadOnly(true);
    EdtNowSize->setAlignment(Qt::AlignRight);
    // Read-only: the Tab key passes it by.
    EdtNowSize->setFocusPolicy(Qt::ClickFocus);
    sizeRow("現在の実容量", "LblNowSize", EdtNowSize, LblNowTani, "LblNowTani");
    // sizeRow drops the label that caption returns, so the current-size caption is looked up by
    // its object name. FormShow enables and disables it.
    LblNowSize = findChild<QLabel*>("LblNowSize");
    auto makeSpin = [this](const char* name) {
        auto* spin = new WinSpinEdit(this);
        spin->setObjectName(name);
        // The spins accept 0 up to the 64-bit maximum. The validator refuses further digits, and
        // digitRefused below names the limit to the user.
        spin->MinValue = 0;
        spin->MaxValue = std::numeric_limits<qint64>::max();
        spin->setValidator(new DigitsValidator(spin->MaxValue, spin));
        spin->setAlignment(Qt::AlignRight);
        return spin;
    };
    SpnMaxSize = makeSpin("SpnMaxSize");
    sizeRow("最大容量", "LblMaxSize", SpnMaxSize, LblMaxTni, "LblMaxTni");
    SpnKeikokuSize = makeSpin("SpnKeikokuSize");
    sizeRow("警告容量", "LblKeikokuSize", SpnKeikokuSize, LblKeikokuTani, "LblKeikokuTani");
    for (auto [spin, caption] : {std::pair{SpnMaxSize, "最大容量"}, {SpnKeikokuSize, "警告容量"}}) {
        connect(spin, &WinSpinEdit::digitRefused, this, [this, caption] {
            if (hooks_.tell)
                hooks_.tell(Cp("「") + Cp(caption) + Cp("」に入力できる数値は ") +
                            std::to_string(std::numeric_limits<qint64>::max()) +
                            Cp(" までです。"));
        });
    }

    TrcKeikoku = new ExTrackBar(Qt::Horizontal, this);
    TrcKeikoku->setObjectName("TrcKeikoku");
    TrcKeikoku->setRange(0, 100);
    TrcKeikoku->setSingleStep(1);
    TrcKeikoku->setLabelsInterval(20);
    TrcKeikoku->setLabelsText(U("%"));
    TrcKeikoku->setSelEnable(true);
    TrcKeikoku->setMinimumHeight(48);
    grid->addWidget(TrcKeikoku, line, 0, 1, 3);
    SpnPercent = new QSpinBox(this);
    SpnPercent->setObjectName("SpnPercent");
    SpnPercent->setRange(0, 100);
    SpnPercent->setSuffix(U(" %"));
    grid->addWidget(SpnPercent, line++, 3);

    caption("メッセージNo", "LblMsgNo");
    CmbMsgNo = new QComboBox(this);
    CmbMsgNo->setObjectName("CmbMsgNo");
    CmbMsgNo->addItem(U("メッセージなし"));
    for (int n = 1; n <= 9; ++n) CmbMsgNo->addItem(U("メッセージ %1").arg(n));
    grid->addWidget(CmbMsgNo, line++, 1);

    auto* security = new QGroupBox(U("最大容量を超えたときの書込制限を"), this);
    security->setObjectName("GrpSecurity");
    auto* secLayout = new QHBoxLayout(security);
    security_on = new QRadioButton(U("する"), security);
    security_on->setObjectName("security_on");
    security_off = new QRadioButton(U("しない"), security);
    security_off->setObjectName("security_off");
    secLayout->addWidget(security_on);
    secLayout->addWidget(security_off);
    grid->addWidget(security, line, 0, 1, 3);
    ChkOwner = new QCheckBox(U("所有者単位"), this);
    ChkOwner->setObjectName("ChkOwner");
    grid->addWidget(ChkOwner, line++, 3);

    caption("メールアドレス", "LblMail");
    EdtMail = new EllipsisEdit("EdtMail", this);
    EdtMail->clear();
    EdtMail->setEllipsisHint(U("メールアドレスの設定"));
    grid->addWidget(EdtMail, line++, 1, 1, 3);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    Ok = new QPushButton(U("OK"), this);
    Ok->setObjectName("Ok");
    Ok->setDefault(true);
    Cancel = new QPushButton(U("キャンセル"), this);
    Cancel->setObjectName("Cancel");
    buttons->addWidget(Ok);
    buttons->addWidget(Cancel);
    grid->addLayout(buttons, line++, 0, 1, 4);
    grid->setColumnStretch(1, 1);

    AddressSet = new FrmAddressSet(this);
    AddressSet->AddressTarget = 0;
    AddressSet->tell = [this](const std::string& m) {
        if (hooks_.tell) hooks_.tell(m);
    };

    connect(Ok, &QPushButton::clicked, this, [this] { OkClick(); });
    connect(Cancel, &QPushButton::clicked, this, &QDialog::reject);
    // textEdited fires only for typing, not for setText, so DirTyped marks a path the user typed.
    // Focus-out checks the path only when it is set.
    connect(EdtDir, &QLineEdit::textEdited, this, [this] { DirTyped = true; });
    connect(EdtDir, &EllipsisEdit::ellipsisClicked, this, [this] { EdtDirEllipsisClick(); });
    connect(EdtUser, &EllipsisEdit::ellipsisClicked, this, [this] { EdtUserEllipsisClick(); });
    connect(EdtMail, &EllipsisEdit::ellipsisClicked, this, [this] { EdtMailEllipsisClick(); });
    connect(ChkOwner, &QCheckBox::clicked, this, [this] { ChkOwnerClick(); });
    connect(unitGroup, &QButtonGroup::idClicked, this, [this](int u) { RdoTaniClick(u); });
    connect(TrcKeikoku, &QSlider::valueChanged, this, [this](int p) { TrcKeikokuChange(p); });
    connect(SpnPercent, &QSpinBox::valueChanged, this, [this](int p) { SpnPercentChange(p); });
    connect(SpnMaxSize, &QLineEdit::textChanged, this, [this] { SpnMaxSizeChange(); });
    connect(SpnKeikokuSize, &QLineEdit::textChanged, this, [this] { SpnKeikokuSizeChange(); });
    resize(460, 440);
}

bool FrmUserSet::eventFilter(QObject* watched, QEvent* event) {
    // The focus going to another window (the folder chooser, a message) comes back: only a
    // focus that moves on inside the dialog leaves the field.
    if (watched == EdtDir && event->type() == QEvent::FocusOut && DirTyped) {
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) EdtDirExit();
    }
    // The event is always passed on, so the field still receives its focus change.
    return QDialog::eventFilter(watched, event);
}

void FrmUserSet::Tell(const char* utf8) const {
    if (hooks_.tell) hooks_.tell(Cp(utf8));
}

PathKind FrmUserSet::Kind(const std::string& path) const {
    return hooks_.path_kind ? hooks_.path_kind(path) : KindOfPath(path);
}

// The default asks the file-security object for the path. An empty path or any exception counts as
// not carrying restrictions, and FormShow and AfterPathChosen then turn off write restriction.
bool FrmUserSet::CarriesAcls(const std::string& path) const {
    if (hooks_.carries_acls) return hooks_.carries_acls(path);
    if (path.empty()) return false;
    try {
        TNTFileSecurity security;
        security.SetFileName(path);
        return security.IsNTFS();
    } catch (...) {
        return false;  // a path that cannot be named on this system carries no restriction
    }
}

// Returns the first checked unit button. With none checked the unit is 1.
int FrmUserSet::Unit() const {
    for (int u = 0; u < 4; ++u)
        if (RdoTani[u]->isChecked()) return u;
    return 1;
}

// An out-of-range code is shown as unit 3. Only the maximum and warning labels change here. The
// current-size label follows shown_unit_, the unit the shown size was measured in.
void FrmUserSet::SetUnit(int unit) {
    if (unit < 0 || unit > 3) unit = 3;
    RdoTani[unit]->setChecked(true);
    LblMaxTni->setText(U(UnitLabel(unit)));
    LblKeikokuTani->setText(U(UnitLabel(unit)));
}

void FrmUserSet::SetSecurityChoices(bool enabled) {
    security_on->setEnabled(enabled);
    security_off->setEnabled(enabled);
}

// The size spins parse to 0 when their text is not a number. msg_no is the combo index, where 0
// means no message.
UserSetFields FrmUserSet::Fields() const {
    UserSetFields f;
    f.user = Text(EdtUser);
    f.alias = Text(EdtAlias);
    f.dir = Text(EdtDir);
    f.now = Text(EdtNowSize);
    f.mail = Text(EdtMail);
    f.max = ToSize(Text(SpnMaxSize));
    f.warning = ToSize(Text(SpnKeikokuSize));
    f.unit = Unit();
    f.msg_no = CmbMsgNo->currentIndex();
    f.security = security_on->isChecked();
    f.owner = ChkOwner->isChecked();
    return f;
}

// The whole load runs unlinked, so setting the maximum's text does not rewrite the warning from
// the track bar's old position. FormShow later derives the percent from the loaded sizes.
void FrmUserSet::Load(const UserGridRow& row) {
    Unlinked detached(linking_);
    if (!row.empty()) {
        EdtUser->setText(ToQ(row.user_name));
        EdtAlias->setText(ToQ(row.user_alias));
        EdtDir->setText(ToQ(row.dir_name));
        SpnMaxSize->setText(ToQ(CellNumber(row.max)));
        SpnKeikokuSize->setText(ToQ(CellNumber(row.warning)));
        EdtNowSize->setText(ToQ(CellNumber(row.now)));
        EdtMail->setText(ToQ(row.mail_addr));
        // Marks kSetMarkBase+1 to kSetMarkBase+9 map back to messages 1 to 9, the inverse of
        // Store. Any other mark shows "no message".
        CmbMsgNo->setCurrentIndex(row.set_mark > kSetMarkBase && row.set_mark - kSetMarkBase <= 9
                                      ? row.set_mark - kSetMarkBase
                                      : 0);
        ChkOwner->setChecked(row.owner_mark);
        (row.security == "Yes" ? security_on : security_off)->setChecked(true);
        // The row's unit is read from the warning cell's last letter.
        const std::string letter = row.warning.empty() ? "" : row.warning.substr(row.warning.size() - 1);
        SetUnit(tarvix::SizeUnit::FromLetter(letter).code());
    } else {
        for (QLineEdit* e : {static_cast<QLineEdit*>(EdtUser), EdtAlias,
                             static_cast<QLineEdit*>(EdtDir), static_cast<QLineEdit*>(EdtMail)})
            e->clear();
        // A new entry starts at maximum 10 and warning 8, with percent and bar at 80 to match, in
        // unit 1 with write restriction on.
        EdtNowSize->setText("0");
        SpnMaxSize->setText("10");
        SpnKeikokuSize->setText("8");
        {
            const QSignalBlocker b1(SpnPercent), b2(TrcKeikoku);
            SpnPercent->setValue(80);
            TrcKeikoku->setValue(80);
        }
        security_on->setChecked(true);
        SetUnit(1);
        CmbMsgNo->setCurrentIndex(0);
        ChkOwner->setChecked(false);  // a new entry counts everything
    }
    shown_unit_ = Unit();
    LblNowTani->setText(U(UnitLabel(shown_unit_)));
    // Choices are enabled here. FormShow disables them for a local path that cannot carry
    // restrictions.
    SetSecurityChoices(true);
}

void FrmUserSet::FormShow() {
    // A remote server's size is not measured here, so the current-size row is greyed out and write
    // restriction stays selectable.
    if (!local_) {
        SetSecurityChoices(true);
        EdtNowSize->setEnabled(false);
        LblNowSize->setEnabled(false);
        LblNowTani->setEnabled(false);
    } else {
        EdtNowSize->setEnabled(true);
        LblNowSize->setEnabled(true);
        LblNowTani->setEnabled(true);
        const std::string dir = Text(EdtDir);
        // Locally, a file or a path without restriction support forces write restriction off and
        // locks the choice, matching the checks OkClick applies.
        if (!CarriesAcls(dir) || Kind(dir) == PathKind::File) {
            security_off->setChecked(true);
            SetSecurityChoices(false);
        } else {
            SetSecurityChoices(true);
        }
    }
    {
        const QSignalBlocker b1(SpnPercent), b2(TrcKeikoku);
        // Example: warning 8 and maximum 10 put the percent box and bar at 80. Blocking their
        // signals keeps the bar's handler from rewriting the warning.
        const int p = std::min(100, WarningPercent(SpnKeikokuSize->Value(), SpnMaxSize->Value()));
        SpnPercent->setValue(p);
        TrcKeikoku->setValue(p);
    }
    EdtUser->setFocus();
    DirTyped = false;
}

// local_ is set first because FormShow, the path handlers and OkClick all read it. The row is
// written and marked only when the dialog ends Accepted, so a cancel leaves the grid row
// untouched.
bool FrmUserSet::Edit(UserGridModel& model, int n, bool local) {
    local_ = local;
    Load(model.row(n));
    FormShow();
    // The result is reset to Rejected before each run, so this edit starts as Rejected whatever
    // the previous one ended with.
    setResult(QDialog::Rejected);
    const int result = hooks_.run ? hooks_.run(*this) : exec();
    if (result != QDialog::Accepted) return false;
    Store(model.row(n));
    model.MarkRow(n);
    return true;
}

void FrmUserSet::Store(UserGridRow& row) const {
    const UserSetFields f = Fields();
    // If the code names no known unit, the default unit's letter is used. Each size cell gets the
    // same letter, which CellNumber strips and Load reads back.
    const std::string letter =
        tarvix::SizeUnit::FromCode(f.unit).value_or(tarvix::SizeUnit()).Letter();
    row.user_name = f.user;
    row.user_alias = f.alias;
    row.dir_name = f.dir;
    row.max = std::to_string(f.max) + letter;
    row.warning = std::to_string(f.warning) + letter;
    row.now = (f.now.empty() ? std::string("0") : f.now) + letter;
    // As every way in stores an address list; OK has refused one that breaks the rule.
    const tarvix::OneLineCheck mail = tarvix::CheckOneLine(tarvix::OneLineKind::Addresses, f.mail);
    row.mail_addr = mail.fault ? f.mail : mail.text;
    // Messages 1 to 9 are stored above kSetMarkBase. "No message" is stored as -1.
    row.set_mark = f.msg_no > 0 ? f.msg_no + kSetMarkBase : -1;
    // Write restriction is kept as "Yes" or empty, the spelling Load tests for.
    row.security = f.security ? "Yes" : "";
    row.owner_mark = f.owner;
}

// Only the four free-text fields are checked. Every failing field's caption is collected, so one
// message names them all, and the first failing field is returned to take the focus.
QLineEdit* FrmUserSet::FirstUnconvertible(std::vector<std::string>& captions) const {
    QLineEdit* first = nullptr;
    for (QLineEdit* edit : {static_cast<QLineEdit*>(EdtUser), EdtAlias,
                            static_cast<QLineEdit*>(EdtDir), static_cast<QLineEdit*>(EdtMail)}) {
        std::string ignored;
        if (FromQ(edit->text(), ignored)) continue;
        captions.push_back(CaptionOf(edit));
        if (!first) first = edit;
    }
    return first;
}

std::string FrmUserSet::CaptionOf(const QLineEdit* edit) const {
    // The label in front of the edit: "Edt..." is captioned by "Lbl...".
    const QString name = QStringLiteral("Lbl") + edit->objectName().mid(3);
    const auto* label = findChild<QLabel*>(name);
    std::string caption;
    if (label) FromQ(label->text(), caption);
    // Empty when no matching label exists.
    return caption;
}

void FrmUserSet::OkClick() {
    // Nothing the grid cannot hold as it is shown: a character without a CP932 form is named
    // before any other check.
    std::vector<std::string> captions;
    if (QLineEdit* edit = FirstUnconvertible(captions)) {
        if (hooks_.tell) hooks_.tell(UnconvertibleFieldsMessage(captions));
        edit->setFocus();
        return;
    }
    const UserSetFields f = Fields();
    const CheckOutcome outcome =
        CheckUserFields(f, local_, local_ ? Kind(f.dir) : PathKind::None);
    if (outcome.message.empty()) {
        accept();
        return;
    }
    // The corrections are made before the message is shown. The path's focus is restored after the
    // message through BackToPath's timer.
    if (outcome.zero_now) EdtNowSize->setText("0");
    if (outcome.security_off) {
        security_off->setChecked(true);
        SetSecurityChoices(false);
    }
    if (hooks_.tell) hooks_.tell(outcome.message);
    if (outcome.zero_now) BackToPath();
}

// After a path was refused the focus goes back to it, with its text selected for the correction;
// once the message box has closed, since closing it gives the focus back where it was.
void FrmUserSet::BackToPath() {
    QTimer::singleShot(0, this, [this] {
        EdtDir->setFocus(Qt::OtherFocusReason);
        EdtDir->selectAll();
        // Cleared so that leaving the field again without typing does not check the same path a
        // second time.
        DirTyped = false;
    });
}

// Measures the path with the owner choice, unit and user now shown. On success it puts the size
// into the current-size field and proposes the maximum and warning, and returns false if the
// measurement fails or is cancelled. A failure leaves every field as it was, and a cancel does
// too.
bool FrmUserSet::MeasureAndPropose(PathKind kind) {
    const SizeRequest request{Text(EdtDir), ChkOwner->isChecked(), Unit(), Text(EdtUser)};
    std::optional<std::int64_t> size;
    try {
        if (hooks_.measure) {
            size = hooks_.measure(request);
        } else if (auto sizes = MeasureHere({request})) {
            size = sizes->front();
        }
    } catch (const std::exception& e) {
        // A folder that could not be read to its end: said, and the fields stay as they are.
        if (hooks_.tell) hooks_.tell(CpFromOs(e.what()));
        return false;
    }
    if (!size) return false;
    EdtNowSize->setText(QString::number(*size));
    shown_unit_ = Unit();
    LblNowTani->setText(U(UnitLabel(shown_unit_)));
    // The spins are set unlinked, so the maximum does not pull the warning through the old
    // track-bar percent before the warning is set itself.
    Unlinked detached(linking_);
    // A file's maximum and warning both equal its measured size. A folder's are derived by
    // CalcMaxSize and CalcKeikokuSize.
    if (kind == PathKind::File) {
        SpnMaxSize->SetValue(*size);
        SpnKeikokuSize->SetValue(*size);
    } else {
        const std::int64_t max = CalcMaxSize(*size);
        SpnMaxSize->SetValue(max);
        SpnKeikokuSize->SetValue(CalcKeikokuSize(max));
    }
    return true;
}

// The percent is set directly: 100 for a file, whose warning equals its maximum, and 80 for a
// folder. Signals are blocked so the bar does not recompute the warning just proposed.
void FrmUserSet::AfterPathChosen(PathKind kind) {
    if (!MeasureAndPropose(kind)) return;
    const QSignalBlocker b1(SpnPercent), b2(TrcKeikoku);
    if (kind == PathKind::File) {
        SpnPercent->setValue(100);
        TrcKeikoku->setValue(100);
        security_off->setChecked(true);
        SetSecurityChoices(false);
    } else {
        SpnPercent->setValue(80);
        TrcKeikoku->setValue(80);
        SetSecurityChoices(CarriesAcls(Text(EdtDir)));
        if (!security_on->isEnabled()) security_off->setChecked(true);
    }
    DirTyped = false;
}

void FrmUserSet::EdtDirExit() {
    // Remote paths are not checked here, and neither are untouched ones. Each branch clears
    // DirTyped so the same focus-out is not handled twice.
    if (!DirTyped || !local_) {
        DirTyped = false;
        return;
    }
    std::string path;
    if (!FromQ(EdtDir->text(), path)) {
        DirTyped = false;
        if (hooks_.tell) hooks_.tell(UnconvertibleFieldsMessage({CaptionOf(EdtDir)}));
        return;
    }
    // An emptied field names nothing to look for; OK asks for a path.
    if (path.empty()) {
        DirTyped = false;
        return;
    }
    const PathKind kind = Kind(path);
    // A missing path clears the current size and sends the focus back to the path. The other
    // fields keep their earlier proposal.
    if (kind == PathKind::None) {
        EdtNowSize->setText("0");
        Tell("入力されたディレクトリ、ファイルは存在しません。");
        BackToPath();
        return;
    }
    AfterPathChosen(kind);
}

void FrmUserSet::EdtDirEllipsisClick() {
    std::optional<std::string> chosen;
    if (hooks_.choose_path) {
        chosen = hooks_.choose_path(Text(EdtDir));
    } else {
        FolderDialog dialog;
        dialog.Title = Cp("フォルダ／ファイルの選択");
        dialog.FolderFileFlg = true;
        dialog.FolderPath = Text(EdtDir);
        // The chooser accepts both folders and files. A cancel returns nothing and leaves the
        // field as it was.
        if (dialog.Execute(this)) chosen = dialog.FolderPath;
    }
    if (!chosen) return;
    EdtDir->setText(ToQ(*chosen));
    DirTyped = false;
    if (local_) {
        // Anything that is not a file counts as a folder here, even if stat cannot see it, because
        // the chooser returned it.
        AfterPathChosen(Kind(*chosen) == PathKind::File ? PathKind::File : PathKind::Folder);
    }
    // The focus moves to the maximum even when measuring failed or the server is remote.
    SpnMaxSize->setFocus();
}

void FrmUserSet::EdtUserEllipsisClick() {
    if (!local_) return;  // the accounts offered are this computer's
    std::optional<std::string> picked;
    if (hooks_.pick_account) {
        picked = hooks_.pick_account();
    } else try {
        TNTUserMan accounts;
        // Users are listed before the local groups. The list cannot be edited, and a name without
        // a CP932 form picks nothing.
        QStringList names;
        for (const auto& n : accounts.Users()) names << ToQ(n);
        for (const auto& n : accounts.LocalGroups()) names << ToQ(n);
        bool ok = false;
        const QString name = QInputDialog::getItem(this, U("ユーザの選択"), U("ユーザ、グループ"),
                                                   names, 0, false, &ok);
        std::string cp;
        if (ok && FromQ(name, cp)) picked = cp;
    } catch (const std::exception& e) {
        if (hooks_.tell) hooks_.tell(CpFromOs(e.what()));
        return;
    }
    if (!picked) return;
    EdtUser->setText(ToQ(*picked));
    std::string full;
    if (hooks_.full_name) {
        full = hooks_.full_name(*picked);
    } else {
        try {
            TNTUserMan accounts;
            const auto& users = accounts.Users();
            // A full name is looked up only when the pick is a user, not a group. Any failure
            // leaves it empty.
            if (std::find(users.begin(), users.end(), *picked) != users.end()) {
                accounts.SetUserName(*picked);
                full = accounts.UserInfo().FullName();
            }
        } catch (...) {
            full.clear();  // no full name to offer
        }
    }
    // An existing alias is kept when no full name is found.
    if (!full.empty()) EdtAlias->setText(ToQ(full));
}

void FrmUserSet::EdtMailEllipsisClick() {
    // The user dialog waits disabled; the address dialog is its child window, which disabling
    // the parent would grey out too, so it is enabled on its own.
    setEnabled(false);
    AddressSet->setEnabled(true);
    // The target is reset before each edit, so the address dialog always edits this dialog's mail
    // field.
    AddressSet->AddressTarget = 0;
    AddressSet->Edit(*EdtMail);
    setEnabled(true);
}

// The owner choice changes what is measured, so the size is measured again. The percent is then
// recomputed from the new spins, because measuring set them unlinked.
void FrmUserSet::ChkOwnerClick() {
    if (!local_) return;
    const PathKind kind = Kind(Text(EdtDir));
    if (kind == PathKind::None) return;
    if (MeasureAndPropose(kind)) SpnKeikokuSizeChange();
}

// Remotely only the unit labels change and the numbers stay as typed. Locally the current-size
// label follows the unit first, and the size is measured again in the new unit if the path exists.
void FrmUserSet::RdoTaniClick(int unit) {
    SetUnit(unit);
    if (!local_) return;
    LblNowTani->setText(U(UnitLabel(unit)));
    const PathKind kind = Kind(Text(EdtDir));
    if (kind == PathKind::None) return;
    if (MeasureAndPropose(kind)) SpnKeikokuSizeChange();
}

// Moving the bar sets the percent box with its signal blocked, so SpnPercentChange does not move
// the bar back. It then sets the warning from the maximum: maximum 10 at position 75 gives 7,
// truncated, computed in 128 bits. The warning's own change handler returns because the flag is
// off.
void FrmUserSet::TrcKeikokuChange(int position) {
    if (!linking_) return;
    Unlinked detached(linking_);
    const QSignalBlocker b(SpnPercent);
    SpnPercent->setValue(position);
    SpnKeikokuSize->SetValue(static_cast<std::int64_t>(
        static_cast<__int128>(SpnMaxSize->Value()) * position / 100));
}

// Only the bar is moved. Its change handler then updates the warning, so both controls reach the
// warning through one path.
void FrmUserSet::SpnPercentChange(int percent) {
    if (!linking_) return;
    TrcKeikoku->setValue(percent);
}

// The warning keeps the bar's percent of the new maximum: a maximum of 20 at 80 gives 16. An empty
// or non-numeric maximum gives a warning of 0.
void FrmUserSet::SpnMaxSizeChange() {
    if (!linking_) return;
    Unlinked detached(linking_);
    SpnKeikokuSize->SetValue(static_cast<std::int64_t>(
        static_cast<__int128>(ToSize(Text(SpnMaxSize))) * TrcKeikoku->value() / 100));
}

// The percent follows a typed warning, capped at 100: warning 15 with maximum 10 shows 100.
// Blocking both controls keeps the bar from rewriting the warning just typed.
void FrmUserSet::SpnKeikokuSizeChange() {
    if (!linking_) return;
    Unlinked detached(linking_);
    const QSignalBlocker b1(SpnPercent), b2(TrcKeikoku);
    const int p =
        std::min(100, WarningPercent(ToSize(Text(SpnKeikokuSize)), ToSize(Text(SpnMaxSize))));
    SpnPercent->setValue(p);
    TrcKeikoku->setValue(p);
}

}  // namespace console
