// Texts the update site chooses (versions, the information text) can be of any length. These
// widgets keep them from widening the window past the screen: the layout never asks for the
// text's width, the text is cut with an ellipsis where it does not fit, and then the whole text
// is the widget's tooltip. text() stays the whole text.
#pragma once

#include <QCheckBox>
#include <QLabel>

namespace updater {

// A label of at most `lines` lines, broken at words where it can and anywhere where it must,
// the last one cut with an ellipsis. Its height is that of `lines` lines.
class ElidedLabel : public QLabel {
    Q_OBJECT
  public:
    ElidedLabel(int lines, QWidget* parent = nullptr);

    // The lines as they are shown at the present width.
    QStringList shownLines() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    QStringList Layout(bool* cut) const;
    void UpdateToolTip();
    int lines_;
};

// A check box whose caption is cut with an ellipsis where it does not fit.
class ElidedCheckBox : public QCheckBox {
    Q_OBJECT
  public:
    explicit ElidedCheckBox(const QString& text, QWidget* parent = nullptr);

    // The caption as it is shown at the present width.
    QString shownText() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void UpdateToolTip();
};

}  // namespace updater
