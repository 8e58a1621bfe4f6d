// The viewer of the service's log of the day: a read-only window on one UTF-8 log file, one list
// row per line. The file is read and cut into lines off the window's thread, so a log of tens of
// megabytes neither freezes the console nor takes long to show.
//
//   auto* viewer = new FrmLogView(path, window);
//   viewer->show();
//   viewer->Reload();   // returns once the file is shown
#pragma once

#include <QAbstractListModel>
#include <QDialog>
#include <QSize>
#include <QString>
#include <vector>

class QLabel;
class QListView;

namespace console {

// The lines of one text, without their line ends.
class LogLines : public QAbstractListModel {
    Q_OBJECT
  public:
    using QAbstractListModel::QAbstractListModel;

    struct Text {
        QString text;
        std::vector<qsizetype> starts;  // where each line begins
        qsizetype widest = 0;           // the longest line in half-width cells
    };
    // Decodes UTF-8 bytes and finds the lines (any thread).
    static Text Cut(const QByteArray& bytes);
    void Set(Text text, QSize rowSize);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QString Line(int row) const;
    qsizetype widest() const { return text_.widest; }

  private:
    Text text_;
    QSize rowSize_;
};

class FrmLogView : public QDialog {
    Q_OBJECT
  public:
    // `path`: operating-system path of the log file.
    explicit FrmLogView(const QString& path, QWidget* parent = nullptr);
    // Reads the file (again); a missing file shows a note instead of text.
    void Reload();
    // Every line, joined by line feeds.
    QString text() const;

  private:
    void CopySelection();

    QString path_;
    LogLines* lines_;
    QListView* memo_;
    QLabel* status_;
};

}  // namespace console
