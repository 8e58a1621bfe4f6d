/*
 * Reads one log file into a list model and shows it, one row per line, in its own window.
 * LogLines::Cut decodes the bytes once, records where each line starts and counts the widest line
 * in half-width cells. Set swaps that Text in under a model reset, and Line then slices each row
 * out of the stored string only when a view asks for it. FrmLogView::Reload runs Cut inside
 * WaitFor, works out one row size from the font and the widest count, and hands both to Set. text
 * and CopySelection read the rows back through Line.
 */
#include "console/log_viewer.h"

#include <QAction>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "console/background_work.h"
#include "console/console_texts.h"

namespace console {

// A start is recorded at 0 for non-empty text and after every line feed that is not the last
// character, so a final line feed adds no empty row. For example "ab\ncd\n" gives starts {0, 3}
// and widest 2, and empty bytes give no rows at all.
LogLines::Text LogLines::Cut(const QByteArray& bytes) {
    Text t;
    t.text = QString::fromUtf8(bytes);
    const qsizetype size = t.text.size();
    if (size > 0) t.starts.push_back(0);
    qsizetype cells = 0;
    const QChar* data = t.text.constData();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = data[i].unicode();
        if (c == u'\n') {
            t.widest = std::max(t.widest, cells);
            cells = 0;
            if (i + 1 < size) t.starts.push_back(i + 1);
        } else if (c != u'\r') {
            // A fixed-width face gives East Asian characters two cells.
            cells += c >= 0x1100 ? 2 : 1;
        }
    }
    // The last line may have no line feed, so its count is folded in after the loop.
    t.widest = std::max(t.widest, cells);
    return t;
}

// The reset makes attached views drop every index and ask again for the row count and the sizes;
// rowSize is then answered for every row by data.
void LogLines::Set(Text text, QSize rowSize) {
    beginResetModel();
    text_ = std::move(text);
    rowSize_ = rowSize;
    endResetModel();
}

int LogLines::rowCount(const QModelIndex& parent) const {
    // A flat list: only the invisible root has rows.
    return parent.isValid() ? 0 : static_cast<int>(text_.starts.size());
}

QString LogLines::Line(int row) const {
    // An out-of-range row gives an empty string.
    if (row < 0 || row >= rowCount()) return {};
    const qsizetype start = text_.starts[std::size_t(row)];
    // A line runs to the next start, or to the end of the text for the last row, and the loop
    // below trims trailing CR and LF, so "x\r\n" yields "x".
    qsizetype end = std::size_t(row) + 1 < text_.starts.size() ? text_.starts[std::size_t(row) + 1]
                                                                : text_.text.size();
    while (end > start && (text_.text[end - 1] == '\n' || text_.text[end - 1] == '\r')) --end;
    return text_.text.mid(start, end - start);
}

// Only the display text and the size hint are answered; every other role falls back to the view's
// defaults.
QVariant LogLines::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    if (role == Qt::DisplayRole) return Line(index.row());
    // Every row as wide as the widest line, so that the view scrolls to the end of any line.
    if (role == Qt::SizeHintRole) return rowSize_;
    return {};
}

FrmLogView::FrmLogView(const QString& path, QWidget* parent)
    : QDialog(parent, Qt::Window), path_(path) {
    setObjectName("FrmLogView");
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QString::fromUtf8("ログ参照 - ") + path);
    resize(720, 480);
    auto* layout = new QVBoxLayout(this);
    lines_ = new LogLines(this);
    memo_ = new QListView(this);
    memo_->setObjectName("MemLog");
    memo_->setModel(lines_);
    // With uniform sizes the view takes one row's size hint for all rows, so a large log is cheap
    // to lay out.
    memo_->setUniformItemSizes(true);
    memo_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    memo_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    memo_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // One fixed-width face for Latin and Japanese alike, so that the time stamps line up.
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // A CJK fixed-width family is tried first, and the system fixed font's family comes second.
    font.setFamilies({QStringLiteral("Noto Sans Mono CJK JP"), font.family()});
    memo_->setFont(font);
    auto* copy = new QAction(memo_);
    copy->setObjectName("ActLogCopy");
    copy->setShortcut(QKeySequence::Copy);
    // WidgetShortcut: the copy key works only while the list has focus, so selecting text in the
    // status label is left alone.
    copy->setShortcutContext(Qt::WidgetShortcut);
    memo_->addAction(copy);
    connect(copy, &QAction::triggered, this, &FrmLogView::CopySelection);
    status_ = new QLabel(this);
    status_->setObjectName("LblLogFile");
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* buttons = new QDialogButtonBox(this);
    auto* reload = buttons->addButton(QString::fromUtf8("再読込"), QDialogButtonBox::ActionRole);
    reload->setObjectName("BtnLogReload");
    auto* close = buttons->addButton(QString::fromUtf8("閉じる"), QDialogButtonBox::RejectRole);
    close->setObjectName("BtnLogClose");
    connect(reload, &QPushButton::clicked, this, &FrmLogView::Reload);
    // The reject role routes to close(), which with WA_DeleteOnClose destroys the dialog.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
    layout->addWidget(memo_);
    layout->addWidget(status_);
    layout->addWidget(buttons);
}

// The path is copied before the read, and opened and text are filled inside WaitFor and only used
// after it returns.
void FrmLogView::Reload() {
    bool opened = false;
    LogLines::Text text;
    const QString path = path_;
    WaitFor([&] {
        QFile f(path);
        opened = f.open(QIODevice::ReadOnly);
        if (opened) text = LogLines::Cut(f.readAll());
    });
    if (!opened) {
        // A failed open empties the list instead of leaving the earlier contents on screen.
        lines_->Set({}, {});
        status_->setText(QString::fromUtf8(text::kLogMissing) + "  " + path_);
        return;
    }
    const QFontMetrics fm(memo_->font());
    // The width is the widest cell count times the advance of '0' plus 12 pixels, capped at 1<<20
    // so it fits an int. For example 100 cells at 8 px give 812. The height is the font height
    // plus 2.
    const QSize row(static_cast<int>(std::min<qsizetype>(
                        text.widest * fm.horizontalAdvance(QLatin1Char('0')) + 12, 1 << 20)),
                    fm.height() + 2);
    lines_->Set(std::move(text), row);
    // The view opens on the newest entries at the bottom.
    memo_->scrollToBottom();
    status_->setText(path_);
}

// Rows come back without their line ends and are joined by LF, so CRLF files return with LF only
// and a trailing line end is dropped.
QString FrmLogView::text() const {
    QStringList all;
    for (int r = 0; r < lines_->rowCount(); ++r) all << lines_->Line(r);
    return all.join('\n');
}

void FrmLogView::CopySelection() {
    // selectedRows follows the order of the clicks; sorting by row puts the lines on the clipboard
    // in file order.
    QModelIndexList rows = memo_->selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    QStringList picked;
    for (const QModelIndex& i : rows) picked << lines_->Line(i.row());
    QGuiApplication::clipboard()->setText(picked.join('\n'));
}

}  // namespace console
