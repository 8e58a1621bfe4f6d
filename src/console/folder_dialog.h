// TFolderDialog: chooses a folder, or a file as well, starting from the root of this computer's
// file tree. Texts are CP932 as everywhere inside the console.
//
//   FolderDialog d;
//   d.Title = Cp932("フォルダ／ファイルの選択");
//   d.FolderPath = cell;            // selected first when it names an existing folder
//   if (d.Execute(owner)) cell = d.FolderPath;
#pragma once

#include <QDialog>
#include <functional>
#include <string>

class QFileSystemModel;
class QLabel;
class QTreeView;

namespace console {

// The browser window that Execute shows.
class FolderBrowser : public QDialog {
    Q_OBJECT
  public:
    FolderBrowser(const QString& title, bool withFiles, QWidget* parent = nullptr);
    // Selects `path` when it names an existing folder (the first selection).
    void SelectInitial(const QString& path);
    // Selects any existing path (as a click would).
    bool SelectPath(const QString& path);
    // The selected item's file-system path ("" when nothing is selected).
    QString SelectedPath() const;
    QString statusText() const;
    QTreeView* tree() const { return tree_; }

  private:
    QFileSystemModel* model_;
    QTreeView* tree_;
    QLabel* status_;
    QString initial_;  // the first choice, kept in view until another item is chosen
};

class FolderDialog {
  public:
    std::string Title;          // CP932; "フォルダの選択" at creation
    bool FolderFileFlg = true;  // files are offered as well
    std::string FolderPath;     // CP932; in: the folder to select first; out: the choice

    FolderDialog();
    // True when an item was chosen; FolderPath then holds its path. Cancel: false, FolderPath
    // unchanged.
    bool Execute(QWidget* owner);

    // How the browser is run (tests replace it); the default shows it modally.
    std::function<int(FolderBrowser&)> run;
};

}  // namespace console
