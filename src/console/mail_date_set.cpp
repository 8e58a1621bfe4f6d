/*
 * Builds the schedule dialog's widgets over a MailDateSetModel and keeps the two in step. Edits to
 * the date, time and count flow into the model through signal handlers, and the unit radios go
 * through SetUnit. Every change the model makes is pushed back by ShowModel, which sets updating_
 * so that the widget signals it triggers do not feed the model again. 設定 asks the model to fix the
 * start against Now(), OK asks it to accept, and cancelling or closing empties its result. show_
 * reports refused steps, and clock_, when given, replaces the system clock.
 */
#include "console/mail_date_set.h"

#include <QButtonGroup>
#include <QDateEdit>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimeEdit>
#include <QVBoxLayout>

#include "console/cp932_text.h"

namespace console {

namespace {

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// Sunken panels for the read-only result fields, at least 60 px wide; the next-time field is
// widened to 140 px below.
QLabel* ResultLabel(const char* name, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setFrameShape(QFrame::Panel);
    label->setFrameShadow(QFrame::Sunken);
    label->setMinimumWidth(60);
    return label;
}

}  // namespace

FrmMailDateSet::FrmMailDateSet(Show show, Clock clock, QWidget* parent)
    : QDialog(parent), show_(std::move(show)), clock_(std::move(clock)) {
    setObjectName(QStringLiteral("FrmMailDateSet"));
    setWindowTitle(U("メール送信間隔設定"));
    setModal(true);

    auto* panel = new QGroupBox(this);
    panel->setObjectName(QStringLiteral("pnl_check"));
    auto* grid = new QGridLayout(panel);

    check_ymd_ = new QDateEdit(panel);
    check_ymd_->setObjectName(QStringLiteral("check_ymd"));
    check_ymd_->setCalendarPopup(true);
    check_ymd_->setDisplayFormat(QStringLiteral("yyyy/MM/dd"));
    check_hm_ = new QTimeEdit(panel);
    check_hm_->setObjectName(QStringLiteral("check_hm"));
    check_hm_->setDisplayFormat(QStringLiteral("HH:mm"));
    check_time_ = new QSpinBox(panel);
    check_time_->setObjectName(QStringLiteral("check_time"));
    every_ = new QLabel(panel);
    every_->setObjectName(QStringLiteral("every"));

    grid->addWidget(new QLabel(U("送信開始日"), panel), 0, 0);
    grid->addWidget(check_ymd_, 0, 1, 1, 2);
    grid->addWidget(new QLabel(U("送信開始時間"), panel), 1, 0);
    grid->addWidget(check_hm_, 1, 1, 1, 2);
    grid->addWidget(new QLabel(U("送信間隔"), panel), 2, 0);
    auto* countRow = new QHBoxLayout;
    countRow->addWidget(check_time_);
    countRow->addWidget(every_);
    grid->addLayout(countRow, 2, 1, 1, 2);

    auto* unitRow = new QHBoxLayout;
    auto* units = new QButtonGroup(this);
    // An index into these arrays is also the button's id in the group and the unit code handed to
    // the model, 0 to 3.
    const char* names[] = {"every_minut", "every_time", "every_daily", "every_week"};
    const char* captions[] = {"分", "時間", "日", "週"};
    for (int i = 0; i < 4; ++i) {
        units_[i] = new QRadioButton(U(captions[i]), panel);
        units_[i]->setObjectName(QString::fromLatin1(names[i]));
        // idClicked passes this id straight to SetUnit.
        units->addButton(units_[i], i);
        unitRow->addWidget(units_[i]);
    }
    grid->addLayout(unitRow, 3, 1, 1, 2);

    auto* set = new QPushButton(U("設定"), panel);
    set->setObjectName(QStringLiteral("bot_set"));
    grid->addWidget(set, 4, 2);

    grid->addWidget(new QLabel(U("送信日時"), panel), 5, 0);
    ymd_hm_next_ = ResultLabel("ymd_hm_next", panel);
    check_interval_ = ResultLabel("check_interval", panel);
    check_every_ = ResultLabel("check_every", panel);
    ymd_hm_next_->setMinimumWidth(140);
    auto* resultRow = new QHBoxLayout;
    resultRow->addWidget(ymd_hm_next_);
    resultRow->addWidget(check_interval_);
    resultRow->addWidget(check_every_);
    grid->addLayout(resultRow, 5, 1, 1, 2);

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("bot_ok"));
    ok->setDefault(true);
    auto* cancel = new QPushButton(U("キャンセル"), this);
    cancel->setObjectName(QStringLiteral("bot_can"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(panel);
    layout->addLayout(buttons);
    // SetFixedSize: the dialog takes its layout's size and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(units, &QButtonGroup::idClicked, this, [this](int id) { SetUnit(id); });
    // updating_ is true while ShowModel writes the widgets, so these handlers ignore those echoes.
    // Without it, setRange or setDate would push clamped or half-updated values back into the
    // model.
    connect(check_time_, &QSpinBox::valueChanged, this, [this](int value) {
        if (!updating_) model_.SetCount(value);
    });
    connect(check_ymd_, &QDateEdit::dateChanged, this, [this](QDate date) {
        if (!updating_) model_.SetDate(date);
    });
    connect(check_hm_, &QTimeEdit::timeChanged, this, [this](QTime time) {
        if (!updating_) model_.SetTime(time);
    });
    connect(set, &QPushButton::clicked, this, &FrmMailDateSet::bot_setClick);
    connect(ok, &QPushButton::clicked, this, &FrmMailDateSet::bot_okClick);
    connect(cancel, &QPushButton::clicked, this, &FrmMailDateSet::bot_canClick);

    // FormCreate: today and the present time.
    model_.Open(Now().date());
    model_.Preset({}, Now());
    ShowModel();
}

// An injected clock wins, so tests can fix the time.
QDateTime FrmMailDateSet::Now() const { return clock_ ? clock_() : QDateTime::currentDateTime(); }

// The model is reopened on every use, so the earliest date is today again and earlier result
// labels vanish before the preset is shown.
void FrmMailDateSet::Prepare(const std::string& caption, const Schedule& shown) {
    setWindowTitle(ToQ(caption));
    model_.Open(Now().date());
    model_.Preset(shown, Now());
    ShowModel();
}

std::optional<Schedule> FrmMailDateSet::Ask(const std::string& caption, const Schedule& shown) {
    Prepare(caption, shown);
    // exec runs the modal loop, and only accept() from bot_okClick gives Accepted.
    if (exec() != QDialog::Accepted) return std::nullopt;
    return model_.result();
}

// Everything is redrawn because the unit changes both the count's range and its word.
void FrmMailDateSet::SetUnit(int code) {
    model_.SetUnit(code);
    ShowModel();
}

// The minimum date is set before the date and the range before the count, since a value written
// against the old bounds would be clamped. A count above the old maximum would otherwise shrink.
void FrmMailDateSet::ShowModel() {
    updating_ = true;
    check_ymd_->setMinimumDate(model_.minimumDate());
    check_ymd_->setDate(model_.date());
    check_hm_->setTime(model_.time());
    check_time_->setRange(1, model_.maximum());
    check_time_->setValue(model_.count());
    every_->setText(ToQ(model_.everyWord()));
    // The model clamps the unit to 0..3, so this index stays inside units_.
    units_[model_.unit()]->setChecked(true);
    ymd_hm_next_->setText(ToQ(model_.labels().next));
    check_interval_->setText(ToQ(model_.labels().count));
    check_every_->setText(ToQ(model_.labels().every));
    updating_ = false;
}

void FrmMailDateSet::bot_setClick() {
    // A start before Now() leaves the labels as they were and only shows the message.
    if (!model_.Set(Now())) {
        if (show_) show_(MailDateSetModel::PastStartMessage());
        return;
    }
    ShowModel();
}

void FrmMailDateSet::bot_okClick() {
    // Refused until 設定 has fixed a next time.
    if (!model_.Ok()) {
        if (show_) show_(MailDateSetModel::NotSetMessage());
        return;
    }
    accept();
}

void FrmMailDateSet::bot_canClick() { reject(); }

// Esc, the window's close button and the cancel button all end here, so the model's result is
// emptied for each.
void FrmMailDateSet::reject() {
    model_.Cancel();
    QDialog::reject();
}

}  // namespace console
