/*
 * Adds the environment settings controls to the main window's TabEnvPage and ties them to an
 * EnvPageLogic, which holds the values. Each user action goes through Act: Pull copies the edits
 * into the logic, the logic applies its rule, and Push(false) shows the result. Fill replaces all
 * values, pushes every text and marks the fields named in `problems`. Push sets pushing_ while it
 * changes controls, so the toggled and clicked signals it raises do not re-enter the logic.
 * Without that guard, showing a Sitei mode would reopen the schedule dialog.
 */
#include "console/env_page.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "console/cp932_text.h"
#include "console/tab_env.h"

namespace console {

namespace {

// The labels are UTF-8 literals in the source, so they are converted from UTF-8 rather than from
// the locale encoding.
QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// The constructor arguments come first and the parent last, matching Qt's widget constructors; the
// parent owns the new widget.
template <typename W, typename... Args>
W* Make(const char* name, QWidget* parent, Args&&... args) {
    auto* w = new W(std::forward<Args>(args)..., parent);
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

// With no focus and no typing, the text of these edits changes only through Push.
QLineEdit* ReadOnlyEdit(const char* name, QWidget* parent, int width) {
    // Borderless, read-only: the schedule the dialog gave.
    auto* edit = Make<QLineEdit>(name, parent);
    edit->setReadOnly(true);
    edit->setFrame(false);
    edit->setFocusPolicy(Qt::NoFocus);
    edit->setFixedWidth(width);
    return edit;
}

// The marked field's look: a cell that showed its default.
constexpr const char* kMarkedStyle = "background-color: #ffd0d0;";

}  // namespace

// The order matters: the controls are built, then the handlers are connected, and the design
// defaults are shown last. Showing them before connecting would leave nothing for the guarded
// signals to skip.
EnvPage::EnvPage(TabEnvPage* tab, EnvPageLogic::Show show, EnvPageLogic::AskSchedule ask,
                 QObject* parent)
    : QObject(parent), logic_(std::move(show), std::move(ask)), tab_(tab) {
    // Without a window page, the page makes its own and records that it owns it, so the destructor
    // can delete it.
    if (!tab_) {
        tab_ = new TabEnvPage;
        ownsTab_ = true;
    }
    // The window's mail-server group.
    mail_ = tab_->mailServerControls();

    // The addresses join the mail-server group below its POP part.
    QWidget* mailEnv = &tab_->mailGroup();
    // The mail group's layout must be a QGridLayout; new rows are appended from its current row
    // count, below the POP controls.
    auto* m = static_cast<QGridLayout*>(mailEnv->layout());
    const int row = m->rowCount();
    adminMail_ = Make<QLineEdit>("EdtAdminMail", mailEnv);
    adminMailButton_ = Make<QPushButton>("BtnAdminMail", mailEnv, QStringLiteral("...."));
    adminMailFlg_ =
        Make<QCheckBox>("ChkAdminMail", mailEnv, U("管理者メールアドレスにメールを送信する"));
    fromMail_ = Make<QLineEdit>("EdtFromMail", mailEnv);
    m->addWidget(new QLabel(U("管理者メールアドレス"), mailEnv), row, 0);
    auto* adminRow = new QHBoxLayout;
    adminRow->addWidget(adminMail_, 1);
    adminRow->addWidget(adminMailButton_);
    adminMailButton_->setFixedWidth(40);
    m->addLayout(adminRow, row, 1, 1, 3);
    // Across the whole group: under the field it would make the left column too wide for the
    // right one at the window's default size.
    m->addWidget(adminMailFlg_, row + 1, 0, 1, 4);
    m->addWidget(new QLabel(U("送信元メールアドレス"), mailEnv), row + 2, 0);
    m->addWidget(fromMail_, row + 2, 1, 1, 3);
    // The schedule groups are parented to the page itself; InsertRight places them further down.
    QWidget* page = tab_;

    // Fills the given ScheduleControls through the reference and returns the row layout, which the
    // caller adds to its group.
    auto scheduleRow = [](QWidget* parent, const char* button, const char* date,
                          const char* interval, const char* every, ScheduleControls& c) {
        c.button = Make<QPushButton>(button, parent, QStringLiteral("...."));
        c.button->setFixedWidth(40);
        c.date = ReadOnlyEdit(date, parent, 130);
        c.interval = ReadOnlyEdit(interval, parent, 30);
        c.every = ReadOnlyEdit(every, parent, 50);
        auto* row = new QHBoxLayout;
        row->addWidget(c.button);
        row->addWidget(c.date);
        row->addWidget(c.interval);
        row->addWidget(c.every);
        row->addStretch();
        return row;
    };

    // メール送信間隔
    auto* mailGroup = Make<QGroupBox>("GrpMailInterval", page, U("メール送信間隔"));
    auto* mg = new QVBoxLayout(mailGroup);
    mailDefault_ = Make<QRadioButton>("RdoMailDefault", mailGroup, U("デフォルト"));
    mailSitei_ = Make<QRadioButton>("RdoMailSitei", mailGroup, U("指定時間"));
    auto* mailRadios = new QHBoxLayout;
    mailRadios->addWidget(mailDefault_);
    mailRadios->addWidget(mailSitei_);
    mailRadios->addStretch();
    mg->addLayout(mailRadios);
    mg->addLayout(scheduleRow(mailGroup, "BtnMailInterval", "LblMailSendDate",
                              "LblMailSendInterval", "LblMailSendEvery", mailSchedule_));
    // The button groups are QObjects owned by the EnvPage. They make each set of radios exclusive
    // even though the radios sit in different rows.
    auto* mailButtons = new QButtonGroup(this);
    mailButtons->addButton(mailDefault_);
    mailButtons->addButton(mailSitei_);

    // レポート設定
    auto* reportGroup = Make<QGroupBox>("GrpReport", page, U("レポート設定"));
    auto* rg = new QVBoxLayout(reportGroup);
    reportNo_ = Make<QRadioButton>("RdoReportNo", reportGroup, U("しない"));
    reportYes_ = Make<QRadioButton>("RdoReportYes", reportGroup, U("する"));
    reportDetail_ = Make<QRadioButton>("RdoReportDetail", reportGroup, U("する（詳細）"));
    auto* reportRadios = new QHBoxLayout;
    reportRadios->addWidget(new QLabel(U("ディスク使用状況"), reportGroup));
    reportRadios->addWidget(reportNo_);
    reportRadios->addWidget(reportYes_);
    reportRadios->addWidget(reportDetail_);
    reportRadios->addStretch();
    rg->addLayout(reportRadios);
    rg->addLayout(scheduleRow(reportGroup, "BtnReportInterval", "LblReportSendDate",
                              "LblReportSendInterval", "LblReportSendEvery", reportSchedule_));
    auto* reportButtons = new QButtonGroup(this);
    for (auto* b : {reportNo_, reportYes_, reportDetail_}) reportButtons->addButton(b);

    // サービス設定: the check interval, the CPU priority and the recursive check join the
    // window's service group under its state and buttons.
    QWidget* serviceGroup = &tab_->serviceGroup();
    auto* sg = static_cast<QGridLayout*>(serviceGroup->layout());
    const int serviceRow = sg->rowCount();
    auto* checkGroup = Make<QGroupBox>("GrpCheckInterval", serviceGroup, U("チェック間隔"));
    auto* cg = new QVBoxLayout(checkGroup);
    checkDefault_ = Make<QRadioButton>("RdoCheckDefault", checkGroup, U("デフォルト"));
    checkSitei_ = Make<QRadioButton>("RdoCheckSitei", checkGroup, U("指定時間"));
    checkReal_ = Make<QRadioButton>("RdoCheckReal", checkGroup, U("リアルタイム"));
    // Real is hidden but still in the group, so Push can check it when the table holds
    // CheckMode::Real.
    checkReal_->setVisible(false);
    auto* checkRadios = new QHBoxLayout;
    checkRadios->addWidget(checkDefault_);
    checkRadios->addWidget(checkSitei_);
    checkRadios->addWidget(checkReal_);
    checkRadios->addStretch();
    cg->addLayout(checkRadios);
    cg->addLayout(scheduleRow(checkGroup, "BtnCheckInterval", "LblCheckSendDate",
                              "LblCheckSendInterval", "LblCheckSendEvery", checkSchedule_));
    auto* checkButtons = new QButtonGroup(this);
    for (auto* b : {checkDefault_, checkSitei_, checkReal_}) checkButtons->addButton(b);
    // These rows go below the rows the window's service group already has, spanning its three
    // columns.
    sg->addWidget(checkGroup, serviceRow, 0, 1, 3);
    cpu_ = Make<QComboBox>("CmbCPU", serviceGroup);
    cpu_->addItems({U("高"), U("通常"), U("低")});
    auto* cpuRow = new QHBoxLayout;
    cpuRow->addWidget(new QLabel(U("CPU優先度"), serviceGroup));
    cpuRow->addWidget(cpu_);
    cpuRow->addStretch();
    sg->addLayout(cpuRow, serviceRow + 1, 0, 1, 3);
    recursive_ = Make<QCheckBox>("ChkRecursive", serviceGroup,
                                 U("設定したフォルダのみ書込制限を行う（パフォーマンス重視）"));
    sg->addWidget(recursive_, serviceRow + 2, 0, 1, 3);

    // The schedules above the service group, in the page's order.
    tab_->InsertRight(0, mailGroup);
    // Indices 0 and 1 put the mail and report schedules at the top of the right column, ahead of
    // the service group.
    tab_->InsertRight(1, reportGroup);

    // Handlers: each pulls the edits into the logic, acts and shows the result.
    connect(mail_.ssl, &QCheckBox::clicked, this,
            [this](bool on) { Act([&] { logic_.SetSsl(on); }); });
    // SSL and POP exclude each other. The logic clears the other flag, and the Push in Act
    // unchecks it and disables its group.
    connect(mail_.pop, &QCheckBox::clicked, this,
            [this](bool on) { Act([&] { logic_.SetPop(on); }); });
    connect(adminMailButton_, &QPushButton::clicked, this, &EnvPage::BtnAdminMailClick);
    // Only the radio that turns on runs its action; toggled also fires for the radio turning off,
    // which would otherwise run a second, wrong choice.
    auto onChecked = [this](QRadioButton* radio, auto action) {
        connect(radio, &QRadioButton::toggled, this, [this, action](bool on) {
            if (on) Act(action);
        });
    };
    onChecked(mailDefault_, [this] { logic_.ChooseMail(MailMode::Default); });
    onChecked(mailSitei_, [this] { logic_.ChooseMail(MailMode::Sitei); });
    onChecked(reportNo_, [this] { logic_.ChooseReport(ReportMode::No); });
    onChecked(reportYes_, [this] { logic_.ChooseReport(ReportMode::Yes); });
    onChecked(reportDetail_, [this] { logic_.ChooseReport(ReportMode::Detail); });
    onChecked(checkDefault_, [this] { logic_.ChooseCheck(CheckMode::Default); });
    onChecked(checkSitei_, [this] { logic_.ChooseCheck(CheckMode::Sitei); });
    // The "...." buttons rerun the dialog of a mode that already has a schedule; on the other
    // modes they empty it.
    connect(mailSchedule_.button, &QPushButton::clicked, this,
            [this] { Act([this] { logic_.MailInterval(); }); });
    connect(reportSchedule_.button, &QPushButton::clicked, this,
            [this] { Act([this] { logic_.ReportInterval(); }); });
    connect(checkSchedule_.button, &QPushButton::clicked, this,
            [this] { Act([this] { logic_.CheckInterval(); }); });

    // Push(true) shows every text of the design defaults and sets pushing_ itself while the radios
    // change.
    pushing_ = true;
    logic_.Fill(DesignEnvValues());
    pushing_ = false;
    Push(true);
}

EnvPage::~EnvPage() {
    // A tab given a parent is deleted by that parent, so only an owned, unparented tab is deleted
    // here.
    if (ownsTab_ && !tab_->parent()) delete tab_;
}

QWidget* EnvPage::widget() const { return tab_; }

// Mark runs after Push, so the marks land on the controls already showing the filled values. Marks
// from an earlier fill are cleared first.
void EnvPage::Fill(const EnvValues& values, const std::vector<std::string>& problems) {
    pushing_ = true;
    logic_.Fill(values);
    pushing_ = false;
    Push(true);
    Mark(problems);
}

void EnvPage::BtnAdminMailClick() { emit adminMailRequested(); }

// Collects into the logic's own values; an edit that fails CP932 conversion keeps the value the
// logic already had.
void EnvPage::Pull() {
    EnvValues& v = logic_.values();
    std::vector<std::string> ignored;
    Collect(v, ignored);
}

// Radios and schedules come from the logic, because the controls only mirror them; the edits,
// boxes and combos are read fresh.
void EnvPage::Collect(EnvValues& v, std::vector<std::string>& unconvertible) const {
    const EnvValues& shown = logic_.values();
    // A failed conversion leaves `out` unchanged and records that column's caption.
    auto text = [&](QLineEdit* edit, std::string& out, std::string_view column) {
        std::string cp932;
        if (FromQ(edit->text(), cp932)) {
            out = std::move(cp932);
        } else {
            unconvertible.push_back(EnvFieldCaption(column));
        }
    };
    // Radios and schedules are the logic's; the rest is read from the controls.
    v.mail = shown.mail;
    v.mailSchedule = shown.mailSchedule;
    v.report = shown.report;
    v.reportSchedule = shown.reportSchedule;
    v.check = shown.check;
    v.checkSchedule = shown.checkSchedule;
    text(mail_.server, v.smtpServer, "smtp_svr");
    text(mail_.port, v.smtpPort, "smtp_port");
    // The SSL and POP flags are read from the boxes, which Push keeps in line with the logic's
    // exclusive pair.
    v.ssl = mail_.ssl->isChecked();
    v.sslKind = mail_.sslKind->currentIndex();
    text(mail_.sslUser, v.sslUser, "ssl_user");
    text(mail_.sslPasswd, v.sslPasswd, "ssl_passwd");
    v.pop = mail_.pop->isChecked();
    text(mail_.popServer, v.popServer, "pop_server");
    text(mail_.popPort, v.popPort, "pop_port");
    text(mail_.popUser, v.popUser, "pop_user");
    text(mail_.popPasswd, v.popPasswd, "pop_passwd");
    text(adminMail_, v.adminMail, "admin_mail_addr");
    v.adminMailFlg = adminMailFlg_->isChecked();
    text(fromMail_, v.fromMail, "from_mail_addr");
    v.cpu = cpu_->currentIndex();
    v.recursive = recursive_->isChecked();
}

// With texts false, the user's typing in the port, user, password and address edits is left as it
// is. The server text, the boxes, the radios and the schedules are still refreshed from the logic.
void EnvPage::Push(bool texts) {
    pushing_ = true;
    const EnvValues& v = logic_.values();
    // The server name is rewritten on every push, texts or not.
    mail_.server->setText(ToQ(v.smtpServer));
    if (texts) {
        mail_.port->setText(ToQ(v.smtpPort));
        mail_.sslUser->setText(ToQ(v.sslUser));
        mail_.sslPasswd->setText(ToQ(v.sslPasswd));
        mail_.popServer->setText(ToQ(v.popServer));
        mail_.popPort->setText(ToQ(v.popPort));
        mail_.popUser->setText(ToQ(v.popUser));
        mail_.popPasswd->setText(ToQ(v.popPasswd));
        adminMail_->setText(ToQ(v.adminMail));
        adminMail_->setCursorPosition(0);  // the first of several addresses
        fromMail_->setText(ToQ(v.fromMail));
        mail_.sslKind->setCurrentIndex(v.sslKind);
        cpu_->setCurrentIndex(v.cpu);
        adminMailFlg_->setChecked(v.adminMailFlg);
        recursive_->setChecked(v.recursive);
    }
    // Each group's enabled state follows its flag, so turning SSL on greys out the POP group after
    // the logic clears POP, and the reverse.
    mail_.ssl->setChecked(v.ssl);
    mail_.sslGroup->setEnabled(v.ssl);
    mail_.pop->setChecked(v.pop);
    mail_.popGroup->setEnabled(v.pop);

    (v.mail == MailMode::Sitei ? mailSitei_ : mailDefault_)->setChecked(true);
    (v.report == ReportMode::Yes      ? reportYes_
     : v.report == ReportMode::Detail ? reportDetail_
                                      : reportNo_)
        ->setChecked(true);
    (v.check == CheckMode::Sitei  ? checkSitei_
     : v.check == CheckMode::Real ? checkReal_
                                  : checkDefault_)
        ->setChecked(true);
    // A schedule whose visible() is false hides its button and all three fields; the text is set
    // either way.
    auto schedule = [](const ScheduleControls& c, const Schedule& s) {
        c.date->setText(ToQ(s.next));
        c.interval->setText(ToQ(s.count));
        c.every->setText(ToQ(s.every));
        for (QWidget* w : {static_cast<QWidget*>(c.button), static_cast<QWidget*>(c.date),
                           static_cast<QWidget*>(c.interval), static_cast<QWidget*>(c.every)})
            w->setVisible(s.visible());
    };
    schedule(mailSchedule_, v.mailSchedule);
    schedule(reportSchedule_, v.reportSchedule);
    schedule(checkSchedule_, v.checkSchedule);
    // Cleared last, after every setChecked has raised its signals, so none of them reached Act.
    pushing_ = false;
}

// Each listed column is marked when its CP932 caption appears in `problems`, the same captions
// that EnvFromTable records. Unlisted columns are never marked.
void EnvPage::Mark(const std::vector<std::string>& problems) {
    // Marks stay until the next fill; the caption list is the page's own naming.
    const std::pair<const char*, QWidget*> fields[] = {
        {"smtp_port", mail_.port},
        {"pop_port", mail_.popPort},
        {"ssl_kind", mail_.sslKind},
        {"cpu", cpu_},
        {"mail_interval_time", mailSchedule_.date},
        {"mail_interval", mailSchedule_.interval},
        {"mail_every", mailSchedule_.every},
        {"report_interval_time", reportSchedule_.date},
        {"report_interval", reportSchedule_.interval},
        {"report_every", reportSchedule_.every},
        {"check_interval_time", checkSchedule_.date},
        {"check_interval", checkSchedule_.interval},
        {"check_every", checkSchedule_.every},
    };
    marked_.clear();
    for (const auto& [column, widget] : fields) {
        const bool bad =
            std::find(problems.begin(), problems.end(), EnvFieldCaption(column)) != problems.end();
        // An empty style sheet removes an earlier mark from a field that is now correct.
        widget->setStyleSheet(bad ? QString::fromLatin1(kMarkedStyle) : QString());
        if (bad) marked_.insert(column);
    }
}

}  // namespace console
