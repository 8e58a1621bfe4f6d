/*
 * Shows a modal, frameless download dialog with an animation, a progress gauge and a cancel
 * button, driven by the Updater's signals. downloadStarted relabels the dialog, and
 * downloadProgress sets the gauge: the first packet of each file sets the maximum and enables
 * cancel. A 100 ms timer polls downloadEnded and accepts the dialog once it is true. Close
 * requests and Escape go through the cancel button, so they do nothing until a first packet has
 * enabled it.
 */
#include "updater/frm_download.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include "updater/texts.h"
#include "updater/updater.h"

namespace updater {

CopyAnimation::CopyAnimation(QWidget* parent) : QWidget(parent), timer_(new QTimer(this)) {
    // Each 80 ms tick advances one frame, wrapping to 0 after the last.
    timer_->setInterval(80);
    connect(timer_, &QTimer::timeout, this, [this] { SetFrame((frame_ + 1) % kFrames); });
}

void CopyAnimation::Start() { timer_->start(); }
void CopyAnimation::Stop() { timer_->stop(); }

void CopyAnimation::SetFrame(int frame) {
    frame_ = frame;
    update();
}

void CopyAnimation::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const int icon = 32;
    const int y = (height() - icon) / 2;
    const QIcon folder = style()->standardIcon(QStyle::SP_DirIcon);
    const QIcon sheet = style()->standardIcon(QStyle::SP_FileIcon);
    const int left = 8, right = width() - icon - 8;
    folder.paint(&painter, left, y, icon, icon);
    folder.paint(&painter, right, y, icon, icon);
    // The sheet rises out of one folder, flies over and drops into the other.
    const double t = static_cast<double>(frame_) / (kFrames - 1);
    // The sheet moves linearly from the left folder's middle, across right - left - icon pixels.
    const int x = left + icon / 2 + static_cast<int>(t * (right - left - icon));
    // The lift follows a parabola, zero at both ends and y (at least 4) at the middle frame.
    // Example: with y 20, the middle frame draws the sheet at 20 - 20 + 4 = 4.
    const int lift = static_cast<int>(4.0 * t * (1.0 - t) * (y > 4 ? y : 4));
    sheet.paint(&painter, x, y - lift + 4, icon * 3 / 4, icon * 3 / 4);
}

// Without a frame from the window manager: some draw minimise, maximise and close on any
// dialog, whatever it asks for. The caption is drawn inside; cancelling is the button and Escape.
Tfrm_download::Tfrm_download(Updater& core, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), core_(core) {
    setObjectName(QStringLiteral("frm_download"));
    setWindowTitle(QStringLiteral("Update"));
    setModal(true);

    auto* frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("frame"));
    frame->setFrameStyle(QFrame::Panel | QFrame::Raised);
    frame->setLineWidth(2);
    auto* caption = new QLabel(windowTitle(), frame);
    caption->setObjectName(QStringLiteral("caption"));
    caption->setAutoFillBackground(true);
    caption->setBackgroundRole(QPalette::Highlight);
    caption->setForegroundRole(QPalette::HighlightedText);
    caption->setMargin(3);
    caption->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    QFont bold = caption->font();
    bold.setBold(true);
    caption->setFont(bold);

    anm_download = new CopyAnimation(frame);
    anm_download->setObjectName(QStringLiteral("anm_download"));
    gag_download = new QProgressBar(frame);
    gag_download->setObjectName(QStringLiteral("gag_download"));
    // A range of 0 to 0 shows a busy gauge until the first packet gives the real maximum.
    gag_download->setRange(0, 0);
    lbl_download = new QLabel(frame);
    lbl_download->setObjectName(QStringLiteral("lbl_download"));
    lbl_byte = new QLabel(frame);
    lbl_byte->setObjectName(QStringLiteral("lbl_byte"));
    btn_cancel = new QPushButton(QStringLiteral("Cancel"), frame);
    btn_cancel->setObjectName(QStringLiteral("btn_cancel"));
    btn_cancel->setAutoDefault(false);
    tim_download = new QTimer(this);
    tim_download->setObjectName(QStringLiteral("tim_download"));
    tim_download->setInterval(100);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(frame);
    auto* framed = new QVBoxLayout(frame);
    framed->setContentsMargins(2, 2, 2, 2);
    framed->addWidget(caption);
    auto* layout = new QVBoxLayout;
    framed->addLayout(layout);
    layout->addWidget(anm_download);
    layout->addWidget(lbl_download);
    layout->addWidget(gag_download);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(lbl_byte, 1);
    bottom->addWidget(btn_cancel);
    layout->addLayout(bottom);
    // The size is fixed, with room for the drawn caption on top.
    setFixedSize(360, 170 + caption->sizeHint().height());

    // Cancelling is left to the Updater. The dialog closes only when the timer sees the download
    // end.
    connect(btn_cancel, &QPushButton::clicked, this, [this] { core_.Cancel(); });
    connect(tim_download, &QTimer::timeout, this, &Tfrm_download::tim_downloadTimer);
    connect(&core_, &Updater::downloadStarted, this, &Tfrm_download::OnStarted);
    connect(&core_, &Updater::downloadProgress, this, &Tfrm_download::Packet);
    // Starts with the cancel button disabled and the gauge busy.
    Reset();
}

void Tfrm_download::Reset() {
    lbl_byte->setText(QStringLiteral("0 of 0  retrieved"));
    gag_download->setRange(0, 0);
    gag_download->setValue(0);
    btn_cancel->setEnabled(false);
    lbl_download->clear();
}

void Tfrm_download::OnStarted(Program program) {
    // The second file of two starts its gauge again; its first packet sets the new maximum.
    if (core_.firstDownloadDone()) gag_download->setRange(0, 0);
    lbl_download->setText(QString::fromUtf8(program == Program::Console ? text::kConsoleDownload
                                                                        : text::kServiceDownload));
}

void Tfrm_download::Packet(qint64 received, qint64 total) {
    // A maximum of 0 marks the first packet: it sets the range in units of 1000 bytes and enables
    // cancel, without setting a value. If the total is 0 or unknown, the maximum stays 0, and
    // every packet comes back here.
    if (gag_download->maximum() == 0) {
        btn_cancel->setEnabled(true);
        gag_download->setRange(0, static_cast<int>(total > 0 ? total / 1000 : 0));
        return;
    }
    // Dividing by 1000 keeps the value in int range for large files. Example: 5,500,000 bytes
    // shows as 5500.
    gag_download->setValue(static_cast<int>(received / 1000));
    lbl_byte->setText(QString("%1 of %2 retrieved").arg(received).arg(total));
}

void Tfrm_download::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (QScreen* screen = QApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    anm_download->Start();
    tim_download->start();
}

void Tfrm_download::hideEvent(QHideEvent* event) {
    anm_download->Stop();
    tim_download->stop();
    QDialog::hideEvent(event);
}

// A request to close (Alt+F4 in most window managers) is the cancel button, as Escape is.
void Tfrm_download::closeEvent(QCloseEvent* event) {
    // Once the download has ended, the close is let through. Before that it is refused and turned
    // into a cancel.
    if (core_.downloadEnded()) {
        event->accept();
        return;
    }
    event->ignore();
    if (btn_cancel->isEnabled()) btn_cancel->click();
}

// Escape arrives here. Instead of closing the dialog, it cancels, and only once cancelling is
// enabled.
void Tfrm_download::reject() {
    if (btn_cancel->isEnabled()) btn_cancel->click();
}

void Tfrm_download::tim_downloadTimer() {
    // Polled every 100 ms. The dialog accepts only after the Updater reports the download ended.
    if (!core_.downloadEnded()) return;
    tim_download->stop();
    done(QDialog::Accepted);
}

}  // namespace updater
