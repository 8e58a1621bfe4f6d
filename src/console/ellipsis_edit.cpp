/*
 * Builds a one-line edit whose right edge holds a tool button and a one-pixel separator, both
 * children laid over the edit rather than placed in a layout. PlaceButton sets their geometry and
 * the text margin, so it runs at construction and on every resize. A press on the button moves
 * focus to the edit, and a click is re-emitted as ellipsisClicked.
 */
#include "console/ellipsis_edit.h"

#include <QApplication>
#include <QFocusEvent>
#include <QFrame>
#include <QToolButton>

namespace console {

namespace {
constexpr int kButtonWidth = 15;
}

EllipsisEdit::EllipsisEdit(const QString& name, QWidget* parent) : QLineEdit(parent) {
    setObjectName(name);
    setText(name);
    resize(150, 20);
    button_ = new QToolButton(this);
    button_->setObjectName(name + "Ellipsis");
    button_->setText(QString::fromUtf8("…"));
    button_->setCursor(Qt::ArrowCursor);
    button_->setFocusPolicy(Qt::NoFocus);
    separator_ = new QFrame(this);
    separator_->setObjectName(name + "Separator");
    separator_->setFrameShape(QFrame::VLine);
    separator_->setStyleSheet("background: palette(button); color: palette(button);");
    // Pressing the button gives the edit the focus; releasing it on the button clicks.
    connect(button_, &QToolButton::pressed, this, [this] { setFocus(Qt::MouseFocusReason); });
    connect(button_, &QToolButton::clicked, this, &EllipsisEdit::ellipsisClicked);
    PlaceButton();
}

QString EllipsisEdit::ellipsisHint() const { return button_->toolTip(); }
void EllipsisEdit::setEllipsisHint(const QString& hint) { button_->setToolTip(hint); }

// At the default 150 by 20 size, the button lands at x 134, y 1, 15 by 18 pixels, the separator at
// x 133, one pixel wide, and the right text margin is 16.
void EllipsisEdit::PlaceButton() {
    const QRect r = rect();
    const int frame = 1;
    button_->setGeometry(r.width() - kButtonWidth - frame, frame, kButtonWidth,
                         r.height() - 2 * frame);
    separator_->setGeometry(r.width() - kButtonWidth - frame - 1, frame, 1, r.height() - 2 * frame);
    // The text never runs under the button.
    setTextMargins(0, 0, kButtonWidth + 1, 0);
}

void EllipsisEdit::resizeEvent(QResizeEvent* event) {
    QLineEdit::resizeEvent(event);
    PlaceButton();
}

void EllipsisEdit::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    // Select-all is skipped while the left button is down, so a click places the caret, and focus
    // taken by pressing the ellipsis button leaves the text unselected.
    if (autoSelect && !(QApplication::mouseButtons() & Qt::LeftButton)) selectAll();
}

}  // namespace console
