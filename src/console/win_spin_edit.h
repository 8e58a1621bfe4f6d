// TWinSpinEdit: an edit holding a 64-bit whole number with up and down arrows. MinValue equal
// to MaxValue (0 and 0 at creation) means no limits.
#pragma once

#include <QLineEdit>
#include <QValidator>
#include <QtGlobal>

class QToolButton;

namespace console {

class WinSpinEdit : public QLineEdit {
    Q_OBJECT
  public:
    explicit WinSpinEdit(QWidget* parent = nullptr);

    qint64 MinValue = 0;
    qint64 MaxValue = 0;
    qint64 Increment = 1;
    bool EditorEnabled = true;
    bool AutoSelect = true;

    // The text as a number; a text that is none becomes MinValue (and the text says so).
    qint64 Value();
    void SetValue(qint64 value);
    // `value` limited to [MinValue, MaxValue], or unchanged when the two are equal.
    qint64 CheckValue(qint64 value) const;
    // The arrows: a beep when read-only.
    void Up();
    void Down();

    QToolButton* upButton() const { return up_; }

  signals:
    // A digit was refused because the number would grow beyond what the field holds.
    void digitRefused();

  public:
    QToolButton* downButton() const { return down_; }

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

  private:
    void Step(qint64 delta);
    void Clamp();
    bool KeyAllowed(const QString& text) const;
    // True (with a beep, and digitRefused for digits) when `inserted` at the cursor would give
    // a text the validator refuses.
    bool Refused(const QString& inserted);
    // The context menu's paste, held to the same check.
    void Paste();
    QToolButton* up_;
    QToolButton* down_;
};

// Digits only, of a number up to `maximum`: a keystroke or a paste that would make a larger
// number is refused, so the field never holds a number that would be read as another.
class DigitsValidator : public QValidator {
  public:
    explicit DigitsValidator(qint64 maximum, QObject* parent = nullptr)
        : QValidator(parent), maximum_(maximum) {}
    State validate(QString& input, int& pos) const override;

  private:
    qint64 maximum_;
};

}  // namespace console
