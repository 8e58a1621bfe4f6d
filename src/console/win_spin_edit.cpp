/*
 * A line edit that holds a 64-bit whole number, with two auto-repeating arrow buttons drawn in its
 * right margin. The arrows and the Up and Down keys go through Step, which reads Value, adds
 * Increment without overflow and limits the sum with CheckValue. Typed characters pass KeyAllowed,
 * and digits and pastes are tried against the installed validator by Refused before QLineEdit sees
 * them. A complete number is limited on key release, and whatever is left is limited when the
 * focus goes. DigitsValidator is a validator of plain digits with an upper bound.
 */
#include "console/win_spin_edit.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QToolButton>
#include <algorithm>
#include <limits>

#include "foundation/whole_number.h"

namespace console {

namespace {

// resizeEvent places the arrows one pixel in from the right edge, so the constructor's right text
// margin of kArrowWidth + 1 keeps the text from running under them.
constexpr int kArrowWidth = 15;

// The field's text as a number: white space around and a sign allowed, as Qt reads numbers.
std::optional<qint64> NumberOf(const QString& text) {
    return tarvix::ParseWholeNumber(text.toStdString(),
                                    {.blanks = tarvix::WholeNumberPolicy::Blanks::WhiteSpace,
                                     .sign = tarvix::WholeNumberPolicy::Sign::PlusOrMinus});
}

// a + b without overflow: the sum stops at the ends of the range.
qint64 SaturatedAdd(qint64 a, qint64 b) {
    qint64 r;
    // Only a positive b can overflow upward, so its sign picks the end of the range the sum stops
    // at.
    if (__builtin_add_overflow(a, b, &r)) {
        return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    }
    return r;
}

}  // namespace

WinSpinEdit::WinSpinEdit(QWidget* parent) : QLineEdit(parent) {
    // Starting from a number lets Value read it without rewriting the text.
    setText("0");
    up_ = new QToolButton(this);
    up_->setObjectName("Up");
    up_->setArrowType(Qt::UpArrow);
    // A click on an arrow leaves the focus in the edit.
    up_->setFocusPolicy(Qt::NoFocus);
    // While an arrow is held, clicked repeats, so Step runs once per repeat.
    up_->setAutoRepeat(true);
    up_->setCursor(Qt::ArrowCursor);
    down_ = new QToolButton(this);
    down_->setObjectName("Down");
    down_->setArrowType(Qt::DownArrow);
    down_->setFocusPolicy(Qt::NoFocus);
    down_->setAutoRepeat(true);
    down_->setCursor(Qt::ArrowCursor);
    connect(up_, &QToolButton::clicked, this, &WinSpinEdit::Up);
    connect(down_, &QToolButton::clicked, this, &WinSpinEdit::Down);
    setTextMargins(0, 0, kArrowWidth + 1, 0);
}

qint64 WinSpinEdit::Value() {
    if (const auto v = NumberOf(text())) return *v;
    // A text that is no number, such as "" or "-", is replaced by MinValue. When AutoSelect is set
    // it is selected so it can be typed over, except while the left button is down and a mouse
    // selection may be in progress.
    setText(QString::number(MinValue));
    if (AutoSelect && !(QApplication::mouseButtons() & Qt::LeftButton)) selectAll();
    return MinValue;
}

void WinSpinEdit::SetValue(qint64 value) { setText(QString::number(value)); }

qint64 WinSpinEdit::CheckValue(qint64 value) const {
    // Equal bounds, 0 and 0 from the start, mean no limits.
    if (MinValue == MaxValue) return value;
    if (value < MinValue) return MinValue;
    if (value > MaxValue) return MaxValue;
    return value;
}

void WinSpinEdit::Step(qint64 delta) {
    if (isReadOnly()) {
        QApplication::beep();
        return;
    }
    // With limits 0 to 100, text "99" and Increment 5, the sum 104 is written back as 100.
    SetValue(CheckValue(SaturatedAdd(Value(), delta)));
}

void WinSpinEdit::Up() { Step(Increment); }
void WinSpinEdit::Down() { Step(-Increment); }

void WinSpinEdit::Clamp() {
    const qint64 v = Value();
    // setText is called only on a change, so a number already in range keeps its cursor and
    // selection.
    if (CheckValue(v) != v) SetValue(CheckValue(v));
}

bool WinSpinEdit::KeyAllowed(const QString& t) const {
    // The caller passes only non-empty text, so at(0) exists.
    const QChar c = t.at(0);
    if (c == '\r' || c == '\n') return false;
    const bool control = c.unicode() < 0x20 || c.unicode() == 0x7F;
    // Without the editor only control characters pass, and backspace and delete are taken out, so
    // shortcuts still reach the edit but the text cannot change.
    if (!EditorEnabled) return control && c != '\b' && c.unicode() != 0x7F;
    if (control) return true;
    // Signs and '.' pass here. Whether the whole text is acceptable is left to the validator and
    // the later limiting.
    return c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9');
}

void WinSpinEdit::keyPressEvent(QKeyEvent* event) {
    // The arrow keys step the number instead of moving the cursor.
    if (event->key() == Qt::Key_Up) {
        Up();
        return;
    }
    if (event->key() == Qt::Key_Down) {
        Down();
        return;
    }
    if (event->matches(QKeySequence::Paste) || event->matches(QKeySequence::Cut)) {
        // Cut and paste change the text, so they need the editor and a writable field. Only a
        // paste inserts text to check.
        if (!EditorEnabled || isReadOnly()) return;
        if (event->matches(QKeySequence::Paste) &&
            Refused(QApplication::clipboard()->text(QClipboard::Clipboard)))
            return;
        QLineEdit::keyPressEvent(event);
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        QApplication::beep();
        // The event is accepted so that Enter does not travel on to the parent widget.
        event->accept();
        return;
    }
    if (!event->text().isEmpty() && !KeyAllowed(event->text())) {
        QApplication::beep();
        event->accept();
        return;
    }
    // A single digit is tried at the cursor before it is inserted.
    if (event->text().size() == 1 && event->text().at(0).isDigit() && EditorEnabled &&
        !isReadOnly() && Refused(event->text())) {
        event->accept();
        return;
    }
    // This catches Delete and Backspace when they come with no text, which the character check
    // above does not see.
    if (!EditorEnabled && (event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace)) {
        QApplication::beep();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

bool WinSpinEdit::Refused(const QString& inserted) {
    // Without a validator nothing is refused.
    if (!validator()) return false;
    // The text as it would be; digits making a number the field cannot hold are refused with a
    // word, whether typed or pasted.
    QString after = text();
    const int from = hasSelectedText() ? selectionStart() : cursorPosition();
    // The text is built as it would be after the insertion. For "12" with "2" selected at 1,
    // inserting "345" gives "1345" with the cursor at 4.
    after.replace(from, hasSelectedText() ? selectedText().size() : 0, inserted);
    int pos = from + int(inserted.size());
    // Intermediate, such as an empty text, is let through.
    if (validator()->validate(after, pos) != QValidator::Invalid) return false;
    QApplication::beep();
    // Only an insertion made of digits alone emits digitRefused. A refused paste with other
    // characters only beeps.
    const bool digits = !inserted.isEmpty() && std::all_of(inserted.begin(), inserted.end(),
                                                           [](QChar c) { return c.isDigit(); });
    if (digits) emit digitRefused();
    return true;
}

void WinSpinEdit::Paste() {
    if (!EditorEnabled || isReadOnly()) return;
    if (!Refused(QApplication::clipboard()->text(QClipboard::Clipboard))) paste();
}

void WinSpinEdit::keyReleaseEvent(QKeyEvent* event) {
    QLineEdit::keyReleaseEvent(event);
    // A number being typed ("-", "1.") is left alone until the field is left; only a whole
    // number is held to the limits at once.
    if (const auto v = NumberOf(text()); v && CheckValue(*v) != *v) SetValue(CheckValue(*v));
}

void WinSpinEdit::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    // As on focus-in through Value, a mouse press is left to place its own cursor.
    if (AutoSelect && !(QApplication::mouseButtons() & Qt::LeftButton)) selectAll();
}

void WinSpinEdit::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    // Clamp goes through Value, so an unfinished "-" becomes MinValue here.
    Clamp();
}

void WinSpinEdit::resizeEvent(QResizeEvent* event) {
    QLineEdit::resizeEvent(event);
    // For a height of 23, h is 21: the up arrow gets 10 pixels and the down arrow gets 11 starting
    // at y 11.
    const int h = height() - 2;
    up_->setGeometry(width() - kArrowWidth - 1, 1, kArrowWidth, h / 2);
    down_->setGeometry(width() - kArrowWidth - 1, 1 + h / 2, kArrowWidth, h - h / 2);
}

QValidator::State DigitsValidator::validate(QString& input, int&) const {
    // Empty is Intermediate, so the field can be cleared while typing.
    if (input.isEmpty()) return Intermediate;
    // The text is parsed with maximum_ as its upper bound. Any text the parser refuses is Invalid.
    return tarvix::ParseWholeNumber(input.toStdString(), {.high = maximum_}) ? Acceptable : Invalid;
}

void WinSpinEdit::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = createStandardContextMenu();
    // Paste and cut only where typing is allowed.
    for (QAction* a : menu->actions()) {
        const QString name = a->objectName();
        if (!EditorEnabled || isReadOnly()) {
            // Qt's standard menu names its actions this way. Without the editor, the three actions
            // that change the text are disabled.
            if (name == "edit-paste" || name == "edit-cut" || name == "edit-delete") {
                a->setEnabled(false);
            }
        } else if (name == "edit-paste") {
            // Checked as a typed digit is.
            a->disconnect();
            connect(a, &QAction::triggered, this, &WinSpinEdit::Paste);
        }
    }
    menu->exec(event->globalPos());
    // The menu is created for each request and deleted once exec returns.
    delete menu;
}

}  // namespace console
