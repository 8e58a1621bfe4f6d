// The viewer of the service's log of the day: a read-only window on one UTF-8 log file.
#pragma once

#include <QDialog>
#include <QString>

class QPlainTextEdit;
class QLabel;

namespace console {

class FrmLogView : public QDialog {
    Q_OBJECT
  public:
    // `path`: operating-system path of the log file.
    explicit FrmLogView(const QString& path, QWidget* parent = nullptr);
    // Reads the file again (a missing file shows a note instead of text).
    void Reload();
    QString text() const;

  private:
    QString path_;
    QPlainTextEdit* memo_;
    QLabel* status_;
};

}  // namespace console
