// The splash window FrmPellacor and the about box FrmVersion: borderless windows showing the
// product's picture, centred on the desktop.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QPixmap>
#include <QWidget>

namespace console {

// The product's picture (drawn, not loaded): the application title on a gradient.
QPixmap ProductPicture(const QSize& size);

class FrmPellacor : public QWidget {
    Q_OBJECT
  public:
    explicit FrmPellacor(QWidget* parent = nullptr);
};

// A label that reports a click on it (Image3 of the about box).
class ClickLabel : public QLabel {
    Q_OBJECT
  public:
    using QLabel::QLabel;
  signals:
    void clicked();

  protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

class FrmVersion : public QDialog {
    Q_OBJECT
  public:
    explicit FrmVersion(QWidget* parent = nullptr);
};

// Centres a window of its fixed size on the primary screen.
void CentreOnDesktop(QWidget* window);

}  // namespace console
