// TEllipsisEdit: a one-line edit with an ellipsis button on its right edge.
#pragma once

#include <QLineEdit>

class QFrame;
class QToolButton;

namespace console {

class EllipsisEdit : public QLineEdit {
    Q_OBJECT
    Q_PROPERTY(QString ellipsisHint READ ellipsisHint WRITE setEllipsisHint)
  public:
    // The edit starts with its component name as its text, 150 by 20 pixels.
    explicit EllipsisEdit(const QString& name, QWidget* parent = nullptr);

    QString ellipsisHint() const;
    void setEllipsisHint(const QString& hint);
    bool autoSelect = true;

    QToolButton* button() const { return button_; }

  signals:
    void ellipsisClicked();

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

  private:
    void PlaceButton();
    QToolButton* button_;
    QFrame* separator_;
};

}  // namespace console
