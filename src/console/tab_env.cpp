/*
 * Builds the environment settings page as a scrolling two-column panel, with the mail server group
 * on the left and the service group on the right; InsertRight can add more groups on the right.
 * Other code fills and reads the widgets through named members. mailServerControls hands out the
 * mail fields together, MailInput reads them back as CP932 for a mail test, and ShowMailTestResult
 * and ShowServiceState display results. Button clicks are only passed on as the page's signals;
 * the page itself reacts only to the SSL and POP check boxes.
 */
#include "console/tab_env.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QVBoxLayout>

#include "console/console_texts.h"
#include "console/cp932_text.h"
#include "console/env_values.h"
#include "console/ui_text.h"

namespace console {

namespace {

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// Sets the object name and returns the same widget, so a widget can be created and named in one
// expression.
template <typename W>
W* Named(W* w, const char* name) {
    w->setObjectName(name);
    return w;
}

QLineEdit* Edit(QWidget* parent, const char* name, const char* text = "") {
    auto* e = Named(new QLineEdit(U(text), parent), name);
    return e;
}

}  // namespace

TabEnvPage::TabEnvPage(QWidget* parent) : QWidget(parent) {
    setObjectName("TabEnv");
    // The page scrolls rather than claim its whole width from the window: the splitter would
    // otherwise take it from the server tree at the next change of the page's layout.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName("ScrEnv");
    // Resizable lets the panel follow the viewport's width, so a scroll bar appears only when the
    // page is narrower than its content's minimum.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* inner = new QWidget(scroll);
    inner->setObjectName("PnlEnv");
    scroll->setWidget(inner);
    outer->addWidget(scroll);
    auto* columns = new QHBoxLayout(inner);
    left = new QVBoxLayout;
    right = new QVBoxLayout;
    columns->addLayout(left, 1);
    columns->addLayout(right, 1);

    // Mail server.
    GrpMail = Named(new QGroupBox(U("メール環境設定"), this), "GrpMail");
    auto* mail = new QGridLayout(GrpMail);
    EdtSmtpServer = Edit(GrpMail, "EdtSmtpServer");
    // The hint is a string_view read as Latin-1 with an explicit length, so it needs no
    // terminating zero.
    EdtSmtpServer->setPlaceholderText(QString::fromLatin1(kSmtpServerHint.data(),
                                                          qsizetype(kSmtpServerHint.size())));
    EdtSmtpPort = Edit(GrpMail, "EdtSmtpPort", "25");
    // Digits and "." only.
    auto* portKeys = new QRegularExpressionValidator(QRegularExpression("[0-9.]*"), this);
    // This one validator serves both port fields; it accepts dots and any number of digits, so a
    // port's range is not checked while typing.
    EdtSmtpPort->setValidator(portKeys);
    EdtSmtpPort->setMaximumWidth(60);
    BtnSmtpCheck = Named(new QPushButton(U("接続チェック"), GrpMail), "BtnSmtpCheck");
    LblSmtpError = Named(new QLabel(U(text::kMailLabelDesign), GrpMail), "LblSmtpError");
    // A long result wraps rather than widen the page (and narrow the tree beside it).
    LblSmtpError->setWordWrap(true);
    // Ignored horizontally means the label's text no longer sets the group's minimum width.
    QSizePolicy resultPolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Its line is kept while it is hidden: a result never moves the fields below it.
    resultPolicy.setRetainSizeWhenHidden(true);
    LblSmtpError->setSizePolicy(resultPolicy);
    LblSmtpError->setVisible(false);
    mail->addWidget(new QLabel(U("SMTPサーバ名"), GrpMail), 0, 0);
    mail->addWidget(EdtSmtpServer, 0, 1, 1, 3);
    mail->addWidget(new QLabel(U("ポート"), GrpMail), 1, 0);
    mail->addWidget(EdtSmtpPort, 1, 1);
    mail->addWidget(BtnSmtpCheck, 1, 2);
    // The result has a line of its own: however long, it leaves the port field its width.
    mail->addWidget(LblSmtpError, 2, 1, 1, 3);
    // Column 3 takes the spare width, so the server field and the result stretch while the port
    // and button columns keep their size.
    mail->setColumnStretch(3, 1);

    ChkSSLSmtp = Named(new QCheckBox(U("SSL接続"), GrpMail), "ChkSSLSmtp");
    GrpSSL = Named(new QGroupBox(GrpMail), "GrpSSL");
    auto* ssl = new QGridLayout(GrpSSL);
    EdtSSLUser = Edit(GrpSSL, "EdtSSLUser");
    EdtSSLPasswd = Edit(GrpSSL, "EdtSSLPasswd");
    EdtSSLPasswd->setEchoMode(QLineEdit::Password);
    CmbSSL = Named(new QComboBox(GrpSSL), "CmbSSL");
    CmbSSL->addItems({"sslvSSLv23", "sslvTLSv1"});
    ssl->addWidget(new QLabel(U("ユーザ名"), GrpSSL), 0, 0);
    ssl->addWidget(EdtSSLUser, 0, 1);
    ssl->addWidget(new QLabel(U("パスワード"), GrpSSL), 1, 0);
    ssl->addWidget(EdtSSLPasswd, 1, 1);
    ssl->addWidget(new QLabel(U("SSL/TLS"), GrpSSL), 2, 0);
    ssl->addWidget(CmbSSL, 2, 1);
    // The group starts disabled to match its unchecked box.
    GrpSSL->setEnabled(false);
    mail->addWidget(ChkSSLSmtp, 3, 0, 1, 4);
    mail->addWidget(GrpSSL, 4, 0, 1, 4);

    ChkPopSmtp = Named(new QCheckBox(U("Pop Before SMTP / SMTP認証"), GrpMail), "ChkPopSmtp");
    GrpPop = Named(new QGroupBox(GrpMail), "GrpPop");
    auto* pop = new QGridLayout(GrpPop);
    EdtPopServer = Edit(GrpPop, "EdtPopServer");
    EdtPopPort = Edit(GrpPop, "EdtPopPort", "110");
    EdtPopPort->setValidator(portKeys);
    EdtPopPort->setMaximumWidth(60);
    EdtPopUser = Edit(GrpPop, "EdtPopUser");
    EdtPopPasswd = Edit(GrpPop, "EdtPopPasswd");
    EdtPopPasswd->setEchoMode(QLineEdit::Password);
    pop->addWidget(new QLabel(U("POPサーバ名"), GrpPop), 0, 0);
    pop->addWidget(EdtPopServer, 0, 1);
    pop->addWidget(new QLabel(U("ポート"), GrpPop), 0, 2);
    pop->addWidget(EdtPopPort, 0, 3);
    pop->addWidget(new QLabel(U("ユーザ名"), GrpPop), 1, 0);
    pop->addWidget(EdtPopUser, 1, 1, 1, 3);
    pop->addWidget(new QLabel(U("パスワード"), GrpPop), 2, 0);
    pop->addWidget(EdtPopPasswd, 2, 1, 1, 3);
    pop->addWidget(new QLabel(U("※POPサーバ名を空白にするとSMTP認証になります"), GrpPop), 3, 0, 1,
                   4);
    GrpPop->setEnabled(false);
    mail->addWidget(ChkPopSmtp, 5, 0, 1, 4);
    mail->addWidget(GrpPop, 6, 0, 1, 4);
    left->addWidget(GrpMail);
    left->addStretch(1);

    // Service.
    GrpService = Named(new QGroupBox(U("サービス設定"), this), "GrpService");
    auto* service = new QGridLayout(GrpService);
    EdtServiceStatus = Edit(GrpService, "EdtServiceStatus");
    EdtServiceStatus->setReadOnly(true);
    EdtServiceStatus->setFocusPolicy(Qt::NoFocus);
    BtnServiceCre = Named(new QPushButton(U("サービスの作成"), GrpService), "BtnServiceCre");
    BtnServiceDel = Named(new QPushButton(U("サービスの削除"), GrpService), "BtnServiceDel");
    BtnServiceStart = Named(new QPushButton(U("サービスの起動"), GrpService), "BtnServiceStart");
    BtnServiceStop = Named(new QPushButton(U("サービスの停止"), GrpService), "BtnServiceStop");
    // The stop button is hidden and never placed in the grid, yet it is connected and
    // ShowServiceState still enables or disables it.
    BtnServiceStop->setVisible(false);
    service->addWidget(EdtServiceStatus, 0, 0, 1, 3);
    service->addWidget(BtnServiceCre, 1, 0);
    service->addWidget(BtnServiceDel, 1, 1);
    service->addWidget(BtnServiceStart, 1, 2);
    right->addWidget(GrpService);
    right->addStretch(1);

    connect(BtnServiceCre, &QPushButton::clicked, this, &TabEnvPage::serviceCreateClicked);
    connect(BtnServiceDel, &QPushButton::clicked, this, &TabEnvPage::serviceDeleteClicked);
    connect(BtnServiceStart, &QPushButton::clicked, this, &TabEnvPage::serviceStartClicked);
    connect(BtnServiceStop, &QPushButton::clicked, this, &TabEnvPage::serviceStopClicked);
    connect(BtnSmtpCheck, &QPushButton::clicked, this, &TabEnvPage::mailTestClicked);

    // SSL and POP exclude each other.
    connect(ChkSSLSmtp, &QCheckBox::toggled, this, [this](bool on) {
        // Checking one box unchecks the other, whose toggled(false) then disables its group;
        // unchecking a box leaves the other alone.
        GrpSSL->setEnabled(on);
        if (on) ChkPopSmtp->setChecked(false);
    });
    connect(ChkPopSmtp, &QCheckBox::toggled, this, [this](bool on) {
        GrpPop->setEnabled(on);
        if (on) ChkSSLSmtp->setChecked(false);
    });
}

TabEnvPage::MailServerControls TabEnvPage::mailServerControls() const {
    return {EdtSmtpServer, EdtSmtpPort, ChkSSLSmtp,   GrpSSL,     EdtSSLUser, EdtSSLPasswd, CmbSSL,
            ChkPopSmtp,    GrpPop,      EdtPopServer, EdtPopPort, EdtPopUser, EdtPopPasswd};
}

// The index counts the items of the right column: the service group is 0 and the stretch follows
// it. A negative index appends at the end, after the stretch.
void TabEnvPage::InsertRight(int index, QWidget* group) { right->insertWidget(index, group); }

MailTestInput TabEnvPage::MailInput(std::vector<std::string>& unconvertible) const {
    auto text = [&](const QLineEdit* edit, std::string& out, std::string_view column) {
        // A text with no CP932 form adds its env column's caption and reading goes on, so every
        // such field is listed in one pass.
        if (!FromQ(edit->text(), out)) unconvertible.push_back(EnvFieldCaption(column));
    };
    MailTestInput in;
    text(EdtSmtpServer, in.smtp_server, "smtp_svr");
    text(EdtSmtpPort, in.smtp_port, "smtp_port");
    in.ssl = ChkSSLSmtp->isChecked();
    // This is the combo's index: 0 for the first listed item, 1 for the second.
    in.ssl_kind = CmbSSL->currentIndex();
    text(EdtSSLUser, in.ssl_user, "ssl_user");
    text(EdtSSLPasswd, in.ssl_password, "ssl_passwd");
    in.pop = ChkPopSmtp->isChecked();
    text(EdtPopServer, in.pop_server, "pop_server");
    text(EdtPopPort, in.pop_port, "pop_port");
    text(EdtPopUser, in.pop_user, "pop_user");
    text(EdtPopPasswd, in.pop_password, "pop_passwd");
    return in;
}

void TabEnvPage::ShowMailTestResult(const std::optional<std::string>& label) {
    // The label is shown in every case; a nullopt leaves it empty but still holding its line.
    LblSmtpError->setVisible(true);
    if (!label) {
        LblSmtpError->clear();
        return;
    }
    LblSmtpError->setText(QFromCp(*label));
    // Success reads as success; every failure text is red.
    const bool ok = *label == Cp932(text::kMailOk);
    LblSmtpError->setStyleSheet(ok ? QStringLiteral("color: #006400;")
                                   : QStringLiteral("color: #b00000;"));
}

void TabEnvPage::ShowServiceState(const ServiceDisplay& d, bool allowed) {
    EdtServiceStatus->setText(QFromCp(d.text));
    QPalette p = EdtServiceStatus->palette();
    p.setColor(QPalette::Base, d.colour);
    // Black text stays readable on whatever base colour the state brings.
    p.setColor(QPalette::Text, Qt::black);
    EdtServiceStatus->setPalette(p);
    EdtServiceStatus->setAutoFillBackground(true);
    // Each button needs both the caller's permission and the state's own flag.
    BtnServiceStart->setEnabled(allowed && d.start);
    BtnServiceStop->setEnabled(allowed && d.stop);
    BtnServiceCre->setEnabled(allowed && d.create);
    BtnServiceDel->setEnabled(allowed && d.remove);
}

}  // namespace console
