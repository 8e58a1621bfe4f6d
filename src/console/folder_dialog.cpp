#include "console/folder_dialog.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "console/ui_text.h"

namespace console {

FolderBrowser::FolderBrowser(const QString& title, bool withFiles, QWidget* parent)
    : QDialog(parent) {
    setObjectName("FolderBrowser");
    setWindowTitle(title);
    resize(420, 460);
    model_ = new QFileSystemModel(this);
    model_->setFilter(withFiles ? QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden
                                : QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    model_->setRootPath("/");
    tree_ = new QTreeView(this);
    tree_->setObjectName("TreFolder");
    tree_->setModel(model_);
    for (int c = 1; c < model_->columnCount(); ++c) tree_->hideColumn(c);
    tree_->header()->hide();
    // Folders first, then by name, as a file browser lists them.
    tree_->setSortingEnabled(true);
    tree_->sortByColumn(0, Qt::AscendingOrder);
    tree_->setRootIndex(model_->index("/"));
    status_ = new QLabel(this);
    status_->setObjectName("LblFolderStatus");
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName("BtnFolderButtons");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(title.isEmpty() ? new QLabel(this) : new QLabel(title, this));
    layout->addWidget(tree_, 1);
    layout->addWidget(status_);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Entries arrive from a reading thread and are sorted in afterwards: until another item is
    // chosen, every new order keeps the first choice in view.
    auto keepInView = [this] {
        if (!initial_.isEmpty()) {
            tree_->scrollTo(tree_->currentIndex(), QAbstractItemView::PositionAtCenter);
        }
    };
    connect(model_, &QAbstractItemModel::layoutChanged, this, keepInView);
    connect(model_, &QFileSystemModel::directoryLoaded, this, keepInView);
    // The status line and OK follow the selection: the tree may make an item current as it
    // gets the focus (the first folder, with nothing chosen), and Enter must not take that.
    QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
    ok->setEnabled(false);
    connect(tree_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this, ok] {
        const QString chosen = SelectedPath();
        status_->setText(chosen);
        ok->setEnabled(!chosen.isEmpty());
        if (chosen != initial_) initial_.clear();
    });
}

void FolderBrowser::SelectInitial(const QString& path) {
    if (path.isEmpty() || !QFileInfo(path).isDir()) return;
    SelectPath(path);
}

bool FolderBrowser::SelectPath(const QString& path) {
    const QModelIndex index = model_->index(QDir::cleanPath(path));
    if (!index.isValid()) return false;
    tree_->setCurrentIndex(index);
    tree_->scrollTo(index, QAbstractItemView::PositionAtCenter);
    // The folders above it are read later and sorted; keep the choice in view meanwhile.
    initial_ = model_->filePath(index);
    return true;
}

QString FolderBrowser::SelectedPath() const {
    const QModelIndexList chosen = tree_->selectionModel()->selectedRows();
    return chosen.isEmpty() ? QString() : model_->filePath(chosen.front());
}

QString FolderBrowser::statusText() const { return status_->text(); }

FolderDialog::FolderDialog() : Title(Cp932("フォルダの選択")) {
    run = [](FolderBrowser& b) { return b.exec(); };
}

bool FolderDialog::Execute(QWidget* owner) {
    FolderBrowser browser(QFromCp(Title), FolderFileFlg, owner);
    browser.SelectInitial(QString::fromStdString(OsFromCp(FolderPath)));
    if (run(browser) != QDialog::Accepted) return false;
    const QString chosen = browser.SelectedPath();
    // An item without a file-system path leaves the path as it was.
    if (!chosen.isEmpty()) FolderPath = CpFromOs(chosen.toStdString());
    return true;
}

}  // namespace console
