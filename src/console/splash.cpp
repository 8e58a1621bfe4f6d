/*
 * Draws the product picture in code and shows it in two borderless windows of fixed size: a splash
 * that stays on top and an about box. In each, one label covering the whole window holds the
 * picture, and CentreOnDesktop places the window on the primary screen. In the about box, a left
 * click on the picture accepts the dialog.
 */
#include "console/splash.h"

#include <QGuiApplication>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

#include "console/console_texts.h"
#include "console/ui_text.h"

namespace console {

QPixmap ProductPicture(const QSize& size) {
    QPixmap pm(size);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // The gradient runs from corner to corner. The disks and the text tops sit at fixed
    // coordinates suited to the windows' fixed sizes; only the text widths follow size.
    QLinearGradient g(0, 0, size.width(), size.height());
    g.setColorAt(0, QColor(18, 52, 96));
    g.setColorAt(1, QColor(64, 132, 180));
    p.fillRect(pm.rect(), g);
    // A stack of disks, the product's mark.
    p.setPen(QPen(QColor(255, 255, 255, 200), 2));
    for (int i = 0; i < 3; ++i) {
        // Brush alpha is 40, 70 and 100, so each lower disk is more opaque.
        p.setBrush(QColor(255, 255, 255, 40 + 30 * i));
        p.drawEllipse(QRect(34, 58 + 34 * i, 120, 34));
    }
    p.setPen(Qt::white);
    QFont title = p.font();
    title.setPointSize(26);
    title.setBold(true);
    p.setFont(title);
    p.drawText(QRect(170, 60, size.width() - 180, 50), Qt::AlignLeft | Qt::AlignVCenter,
               QString::fromUtf8(text::kAppTitle));
    QFont small = p.font();
    small.setPointSize(10);
    small.setBold(false);
    p.setFont(small);
    p.drawText(QRect(172, 112, size.width() - 182, 60), Qt::AlignLeft | Qt::TextWordWrap,
               QString::fromUtf8("ディスク容量管理サーバ\nDisk quota server for file servers"));
    p.drawText(QRect(0, size.height() - 30, size.width() - 14, 20), Qt::AlignRight,
               QString::fromUtf8("Tarvix"));
    return pm;
}

void CentreOnDesktop(QWidget* window) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    // The whole screen geometry is used, taskbar included. A 476 by 267 window on a 1920 by 1080
    // screen at 0,0 moves to 722, 406.
    const QRect desk = screen->geometry();
    window->move(desk.left() + (desk.width() - window->width()) / 2,
                 desk.top() + (desk.height() - window->height()) / 2);
}

FrmPellacor::FrmPellacor(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName("FrmPellacor");
    setWindowTitle(QString::fromUtf8("バージョン情報"));
    setFixedSize(476, 267);
    auto* image = new QLabel(this);
    image->setObjectName("Image3");
    image->setPixmap(ProductPicture(size()));
    image->setGeometry(rect());
    CentreOnDesktop(this);
}

void ClickLabel::mouseReleaseEvent(QMouseEvent* event) {
    QLabel::mouseReleaseEvent(event);
    // The base handler runs first; only a left-button release emits clicked.
    if (event->button() == Qt::LeftButton) emit clicked();
}

FrmVersion::FrmVersion(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint) {
    setObjectName("FrmVersion");
    setWindowTitle(QString::fromUtf8("バージョン情報"));
    setFixedSize(478, 270);
    auto* image = new ClickLabel(this);
    image->setObjectName("Image3");
    image->setPixmap(ProductPicture(size()));
    image->setGeometry(rect());
    connect(image, &ClickLabel::clicked, this, &QDialog::accept);
    CentreOnDesktop(this);
}

}  // namespace console
