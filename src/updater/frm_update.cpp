/*
 * Builds the updater's main window in code and drives it from the core's two signals. The check
 * button disables the controls and calls StartCheck; checkFinished enables them again and fills
 * the offer boxes. The update button opens the download window and calls StartDownload, and
 * downloadFinished shows the outcome in the status line. Toggling the proxy box clears any offer,
 * so a new check must run. The wait cursor is set at most once per check and restored through
 * busyCursor_, and an accepted close starts the console program again.
 */
#include "updater/frm_update.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>
#include <cstdio>

#include "updater/cp932_text.h"
#include "updater/elided_text.h"
#include "updater/frm_download.h"
#include "updater/texts.h"
#include "updater/ui_services.h"
#include "updater/updater.h"

namespace updater {

namespace {

// Names the widget and hands it back, so creating, naming and assigning fit in one expression;
// with object names set, findChild can locate each widget by its member's name.
template <typename W>
W* Named(W* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

// Some texts in the texts header are not Latin-1, so they are decoded as UTF-8 here.
QString Utf8(const char* text) { return QString::fromUtf8(text); }

}  // namespace

// The core is built in the initialiser list so that siteHost can fill the site label and the
// download window can take a reference to it. Every widget has this window or a group box as its
// parent, so Qt deletes them with it.
Tfrm_update::Tfrm_update(const StartupConfig& config, const QString& confPath, Services& services,
                         QWidget* parent)
    : QWidget(parent), services_(services), core_(std::make_unique<Updater>(config, confPath)) {
    setObjectName(QStringLiteral("frm_update"));
    setWindowTitle(QString::fromLatin1(text::kMainCaption));

    GroupBox1 = Named(new QGroupBox(QStringLiteral("DownLoad Site"), this), "GroupBox1");
    // The 1 is a line count, as the status label's 3 is: a long host is cut to one line instead of
    // widening the box.
    Label2 = Named(new ElidedLabel(1, GroupBox1), "Label2");
    Label2->setText(Utf8(text::kSiteLabel) + core_->siteHost());
    btn_check = Named(new QPushButton(Utf8("バージョンチェック"), GroupBox1), "btn_check");
    auto* siteLayout = new QHBoxLayout(GroupBox1);
    siteLayout->addWidget(Label2, 1);
    siteLayout->addWidget(btn_check);

    GroupBox2 = Named(new QGroupBox(this), "GroupBox2");
    chk_proxy = Named(new QCheckBox(QStringLiteral("Use Proxy"), GroupBox2), "chk_proxy");
    lbl_proxy = Named(new QLabel(QStringLiteral("ServerName/Port"), GroupBox2), "lbl_proxy");
    edt_proxy = Named(new QLineEdit(GroupBox2), "edt_proxy");
    // The port field starts at the default before the saved settings are applied, so an unticked
    // proxy still shows a usable port.
    edt_port = Named(new QLineEdit(QString::fromLatin1(kDefaultProxyPort), GroupBox2), "edt_port");
    edt_port->setMaximumWidth(70);
    auto* proxyLayout = new QGridLayout(GroupBox2);
    proxyLayout->addWidget(chk_proxy, 0, 0, 1, 3);
    proxyLayout->addWidget(lbl_proxy, 1, 0);
    proxyLayout->addWidget(edt_proxy, 1, 1);
    proxyLayout->addWidget(edt_port, 1, 2);
    proxyLayout->setColumnStretch(1, 1);

    lbl_update = Named(new QLabel(QStringLiteral("Program Update"), this), "lbl_update");
    pnl_update = Named(new QFrame(this), "pnl_update");
    pnl_update->setFrameShape(QFrame::StyledPanel);
    // The offers' captions carry the published versions, which may be of any length.
    chk_update1 =
        Named(new ElidedCheckBox(QStringLiteral("Tarvix Update"), pnl_update), "chk_update1");
    chk_update2 =
        Named(new ElidedCheckBox(QStringLiteral("TarvoService Update"), pnl_update), "chk_update2");
    auto* offerLayout = new QVBoxLayout(pnl_update);
    offerLayout->addWidget(chk_update1);
    offerLayout->addWidget(chk_update2);

    // Three lines at most: an error with its cause fits, a long published text is cut.
    lbl_status = Named(new ElidedLabel(3, this), "lbl_status");
    lbl_status->setAlignment(Qt::AlignCenter);
    // A QLabel paints its text with the WindowText role, so setting that role is enough to make
    // the status blue.
    QPalette blue = lbl_status->palette();
    blue.setColor(QPalette::WindowText, Qt::blue);
    lbl_status->setPalette(blue);
    // With its size kept while hidden, the status line does not make the panels and buttons jump
    // each time it is shown or hidden.
    QSizePolicy keepSpace = lbl_status->sizePolicy();
    keepSpace.setRetainSizeWhenHidden(true);
    lbl_status->setSizePolicy(keepSpace);

    btn_update = Named(new QPushButton(QStringLiteral("UpDate"), this), "btn_update");
    btn_cancel = Named(new QPushButton(QStringLiteral("Cancel"), this), "btn_cancel");

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(GroupBox1);
    layout->addWidget(GroupBox2);
    layout->addWidget(lbl_update);
    layout->addWidget(pnl_update);
    layout->addWidget(lbl_status);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btn_update);
    buttons->addWidget(btn_cancel);
    layout->addLayout(buttons);
    resize(420, 380);

    // Parented to this window, but deleted explicitly in the destructor while core_ still exists,
    // because it holds a reference to the core.
    frm_download = new Tfrm_download(*core_, this);

    // Escape goes through the cancel button. It does nothing while a check has the button
    // disabled, and otherwise closes the window by the same path as a click.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, [this] {
        if (btn_cancel->isEnabled()) btn_cancel->click();
    });
    connect(chk_proxy, &QCheckBox::toggled, this, &Tfrm_update::chk_proxyClick);
    connect(btn_check, &QPushButton::clicked, this, &Tfrm_update::btn_checkClick);
    connect(btn_update, &QPushButton::clicked, this, &Tfrm_update::btn_updateClick);
    // Cancel only asks for a close; closeEvent decides whether the close happens and restarts the
    // console.
    connect(btn_cancel, &QPushButton::clicked, this, &QWidget::close);
    connect(core_.get(), &Updater::checkFinished, this, &Tfrm_update::OnCheckFinished);
    connect(core_.get(), &Updater::downloadFinished, this, &Tfrm_update::OnDownloadFinished);

    // FormCreate: the proxy remembered from the last check.
    lbl_status->hide();
    // The saved host and port are CP932 bytes from the settings file, so they are converted before
    // they are shown.
    if (config.proxyOn) {
        chk_proxy->setChecked(true);
        edt_proxy->setText(FromCp932(config.proxy.host));
        edt_port->setText(FromCp932(config.proxy.port));
    } else {
        chk_proxy->setChecked(false);
        edt_proxy->clear();
        edt_port->setText(QString::fromLatin1(kDefaultProxyPort));
    }
    // Called directly because setChecked emits toggled only when the state actually changes. This
    // sets the proxy fields' enabled state and the empty, disabled offer either way.
    chk_proxyClick();
}

// If the window goes while a check is still running, the override cursor would stay set;
// RestoreCursor pops it only when this window pushed it.
Tfrm_update::~Tfrm_update() {
    RestoreCursor();
    // The download window follows the core; it goes before the core does.
    delete frm_download;
}

// Any proxy change voids the last check's offer. Both offer boxes go back to their plain captions,
// unticked and disabled, and Update stays off until a new check offers something. This also runs
// once from the constructor.
void Tfrm_update::chk_proxyClick() {
    const bool on = chk_proxy->isChecked();
    lbl_proxy->setEnabled(on);
    edt_proxy->setEnabled(on);
    edt_port->setEnabled(on);
    lbl_update->setEnabled(false);
    pnl_update->setEnabled(false);
    chk_update1->setText(QStringLiteral("Tarvix Update"));
    chk_update1->setEnabled(false);
    chk_update1->setChecked(false);
    chk_update2->setText(QStringLiteral("TarvoService Update"));
    chk_update2->setEnabled(false);
    chk_update2->setChecked(false);
    btn_update->setEnabled(false);
    lbl_status->hide();
}

// The cursor is overridden only when it is not already, because each setOverrideCursor needs its
// own restore. Cancel is disabled as well, so neither the button nor Escape can close the window
// during the check. The proxy fields go to the core as typed; the core validates them and reports
// any problem through checkFinished.
void Tfrm_update::btn_checkClick() {
    if (!busyCursor_) QApplication::setOverrideCursor(Qt::WaitCursor);
    busyCursor_ = true;
    for (QWidget* w : {static_cast<QWidget*>(btn_check), static_cast<QWidget*>(lbl_update),
                       static_cast<QWidget*>(pnl_update), static_cast<QWidget*>(chk_update1),
                       static_cast<QWidget*>(chk_update2), static_cast<QWidget*>(btn_update),
                       static_cast<QWidget*>(btn_cancel)})
        w->setEnabled(false);
    chk_update1->setChecked(false);
    chk_update2->setChecked(false);
    lbl_status->hide();
    core_->StartCheck({chk_proxy->isChecked(), edt_proxy->text(), edt_port->text()});
}

// Cancel and check come back for every outcome. The update controls return only for an offer, and
// each program's box only when that program is offered. An offered box comes back ticked, so
// Update by default fetches everything offered.
void Tfrm_update::OnCheckFinished(const CheckResult& result) {
    btn_cancel->setEnabled(true);
    btn_check->setEnabled(true);
    ShowStatus(result.status);
    if (result.kind == CheckResult::Kind::Offer) {
        lbl_update->setEnabled(true);
        pnl_update->setEnabled(true);
        btn_update->setEnabled(true);
        if (result.offerConsole) {
            chk_update1->setEnabled(true);
            chk_update1->setChecked(true);
            chk_update1->setText(result.consoleCaption);
        }
        if (result.offerService) {
            chk_update2->setEnabled(true);
            chk_update2->setChecked(true);
            chk_update2->setText(result.serviceCaption);
        }
    }
    RestoreCursor();
}

// With both boxes unticked nothing happens. Reset runs before open so the gauge never shows a
// previous download. open shows the dialog modal to this window without blocking, and the core
// then drives it through its signals.
void Tfrm_update::btn_updateClick() {
    const bool console = chk_update1->isChecked();
    const bool service = chk_update2->isChecked();
    if (!console && !service) return;
    // What the last download said is over.
    lbl_status->hide();
    frm_download->Reset();
    frm_download->open();
    core_->StartDownload(console, service);
}

// Update stays available after a failure or a cancel so the same offer can be tried again; it goes
// off only once the programs were swapped in.
void Tfrm_update::OnDownloadFinished(const DownloadResult& result) {
    ShowStatus(result.status);
    btn_update->setEnabled(result.kind != DownloadResult::Kind::Completed);
}

void Tfrm_update::ShowStatus(const QString& text) {
    lbl_status->setText(text);
    lbl_status->show();
}

void Tfrm_update::RestoreCursor() {
    if (!busyCursor_) return;
    busyCursor_ = false;
    QApplication::restoreOverrideCursor();
}

// While the download window is visible, a download or its closing timer is still under way, so the
// close is refused. Otherwise the console program is started detached from the program folder.
void Tfrm_update::closeEvent(QCloseEvent* event) {
    if (frm_download->isVisible()) {
        event->ignore();
        return;
    }
    event->accept();
    // The console closed itself to let the updater work; it comes back from this folder only.
    services_.launcher.Start(core_->ConsolePath(), {});
}

// Any std::exception from reading the settings or building the window is written to standard error
// and shown in a box, and End is then called. The event loop has not started yet, so main returns
// 1 on the nullptr.
std::unique_ptr<Tfrm_update> CreateUpdater(const QString& confPath, const QString& exeDir,
                                           Services& services) {
    try {
        const StartupConfig config = ReadStartupConfig(confPath, exeDir);
        return std::make_unique<Tfrm_update>(config, confPath, services);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Selvend: %s\n", e.what());
        // Started from the console, nobody sees standard error: the reason goes in the box.
        services.prompter.Message(nullptr, Utf8(text::kSystemError) + QLatin1Char('\n') +
                                               QString::fromLocal8Bit(e.what()));
        services.end.End(1);
        return nullptr;
    }
}

}  // namespace updater
