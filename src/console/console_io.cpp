/*
 * Implements the console's real prompter, program end and launcher on Qt, along with helpers that
 * put Qt's own texts and a file dialog's columns into Japanese. NewQuestionBox and NewMessageBox
 * turn CP932 text into a label text, or into an HTML table when it holds tabs, and widen the box
 * to its longest line. MessageBoxPrompter parents each box to whatever modal dialog is open at
 * that moment and runs it modally. ProcessLauncher checks a program with access() before running
 * it with a time limit or starting it detached.
 */
#include "console/console_io.h"

#include <unistd.h>

#include <QApplication>
#include <QDesktopServices>
#include <QGridLayout>
#include <QHeaderView>
#include <QTreeView>
#include <QLibraryInfo>
#include <QDateTime>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QIdentityProxyModel>
#include <QLocale>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextDocument>
#include <QSpacerItem>
#include <QTimer>
#include <QTranslator>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <memory>

#include "console/ui_text.h"

namespace console {

// The translator is parented to the application, so it lives as long as the texts are used. On
// failure it is deleted, so nothing half-loaded stays installed.
bool LoadQtTranslation() {
    // Owned by the application, as long as the texts are used.
    auto* translator = new QTranslator(QCoreApplication::instance());
    // The file name is built from "qtbase", the "_" prefix and the Japanese locale, searched in
    // Qt's own translations folder.
    if (translator->load(QLocale(QLocale::Japanese, QLocale::Japan), QStringLiteral("qtbase"),
                         QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
        QCoreApplication::installTranslator(translator))
        return true;
    delete translator;
    return false;
}

namespace {

// A file's size in Japanese: bytes up to 1023, then KB, MB, GB and TB with one decimal.
QString SizeText(qint64 bytes) {
    // For example, 1023 gives "1023 バイト", 1536 gives "1.5 KB", and 5,000,000 becomes 4882.8 KB and
    // then "4.8 MB".
    if (bytes < 1024) return QString::number(bytes) + QString::fromUtf8(" バイト");
    const char* units[] = {"KB", "MB", "GB", "TB"};
    double value = double(bytes) / 1024;
    int unit = 0;
    // The unit stops at TB, so a larger size keeps dividing no further and shows a TB value above
    // 1024.
    while (value >= 1024 && unit < 3) {
        value /= 1024;
        ++unit;
    }
    return QString::number(value, 'f', 1) + ' ' + QString::fromLatin1(units[unit]);
}

// The file system model's size, type and date columns as a Japanese desktop shows them.
class JapaneseFileColumns : public QIdentityProxyModel {
  public:
    using QIdentityProxyModel::QIdentityProxyModel;
    QVariant data(const QModelIndex& index, int role) const override {
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        // Only the display text of columns 1 to 3 is replaced, and only when the source is a
        // QFileSystemModel. Names and every other role pass through unchanged.
        if (role != Qt::DisplayRole || !files || index.column() < 1 || index.column() > 3)
            return QIdentityProxyModel::data(index, role);
        const QModelIndex source = mapToSource(index);
        if (index.column() == 1) {
            // Folders show an empty size cell.
            if (files->isDir(source)) return QString();
            return SizeText(files->size(source));
        }
        if (index.column() == 3) {
            const QDateTime modified = files->lastModified(source);
            // A file with no valid modification time gets an empty date cell.
            return modified.isValid() ? modified.toString(QStringLiteral("yyyy/MM/dd HH:mm"))
                                      : QString();
        }
        if (files->isDir(source)) return QString::fromUtf8("フォルダー");
        const QString suffix = files->fileInfo(source).suffix();
        // Column 2, the type, is built from the suffix. For example, "report.csv" gives "CSV
        // ファイル", and a file with no suffix gives "ファイル".
        return suffix.isEmpty() ? QString::fromUtf8("ファイル")
                                : suffix.toUpper() + QString::fromUtf8(" ファイル");
    }
};

}  // namespace

void UseJapaneseFileColumns(QFileDialog& dialog) {
    // The proxy is owned by the dialog. When the dialog has no child tree view with that name,
    // only the proxy is set and the columns keep Qt's sizes.
    dialog.setProxyModel(new JapaneseFileColumns(&dialog));
    // Size, type and date as wide as their texts; the name takes what the dialog grows by.
    if (auto* view = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
        QHeaderView* header = view->header();
        header->setStretchLastSection(false);
        header->setSectionResizeMode(0, QHeaderView::Stretch);
        for (int c = 1; c < header->count(); ++c)
            header->setSectionResizeMode(c, QHeaderView::ResizeToContents);
    }
}

namespace {

QMessageBox::StandardButton ToButton(Answer a) {
    switch (a) {
        case Answer::Ok:
            return QMessageBox::Ok;
        case Answer::Yes:
            return QMessageBox::Yes;
        case Answer::No:
            return QMessageBox::No;
        case Answer::Cancel:
            return QMessageBox::Cancel;
    }
    // Reached only for a value outside the enum.
    return QMessageBox::NoButton;
}

QMessageBox::Icon ToIcon(Severity s) {
    switch (s) {
        case Severity::Information:
            return QMessageBox::Information;
        case Severity::Question:
            return QMessageBox::Question;
        case Severity::Warning:
            return QMessageBox::Warning;
        case Severity::Error:
            return QMessageBox::Critical;
    }
    return QMessageBox::NoIcon;
}

// Message texts keep the CR LF of the system's texts; a label wants LF. Tabs part a line into
// columns (a summary's words and numbers): such a text is laid out as a table, so that the
// numbers stand in one column whatever the width of the words before them.
QString BoxText(const std::string& cp932) {
    // Lines are split on LF after the CR LF replacement. A text without tabs is returned as plain
    // text.
    const QString text = QFromCp(cp932).replace("\r\n", "\n");
    if (!text.contains('\t')) return text;
    std::vector<QStringList> rows;
    qsizetype columns = 1;
    for (const QString& line : text.split('\n')) {
        // A run of tabs counts as one separator, so "a\t\tb" gives two cells.
        rows.push_back(line.split(QRegularExpression("\t+")));
        columns = std::max(columns, rows.back().size());
    }
    QString html = QStringLiteral("<table cellspacing=\"0\" cellpadding=\"0\">");
    for (const QStringList& cells : rows) {
        html += QStringLiteral("<tr>");
        for (qsizetype i = 0; i < cells.size(); ++i) {
            // The last cell of a row spans every remaining column. For example, with rows
            // "a\tb\tc" and "x\ty", there are 3 columns and "y" spans 2.
            const qsizetype span = i + 1 == cells.size() ? columns - i : 1;
            // Empty cells get a non-breaking space so that the row keeps its height. Cell text is
            // escaped, so a "<" in a message is never taken as markup.
            html += QStringLiteral("<td colspan=\"%1\" style=\"padding-right: 16px\">%2</td>")
                        .arg(span)
                        .arg(cells[i].isEmpty() ? QStringLiteral("&nbsp;")
                                                : cells[i].toHtmlEscaped());
        }
        html += QStringLiteral("</tr>");
    }
    return html + QStringLiteral("</table>");
}

// A box wide enough for its longest line: the system's texts are broken where they mean to be.
void FitLines(QMessageBox* box) {
    const QFontMetrics fm(box->font());
    int widest = 0;
    // Only a text built by BoxText starts with "<table"; its width is taken from laying out the
    // HTML with the box's font.
    if (Qt::mightBeRichText(box->text()) && box->text().startsWith(QStringLiteral("<table"))) {
        QTextDocument table;
        table.setDefaultFont(box->font());
        table.setHtml(box->text());
        widest = int(std::ceil(table.idealWidth()));
    } else {
        // Any other text is measured line by line in pixels of the box's font.
        for (const QString& line : box->text().split('\n')) {
            widest = std::max(widest, fm.horizontalAdvance(line));
        }
    }
    // The spacer sits in a new row spanning every column and is the widest line plus 80 pixels,
    // which keeps the box from narrowing below it. With a layout that is not a grid, nothing is
    // added.
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout())) {
        grid->addItem(new QSpacerItem(widest + 80, 0, QSizePolicy::Minimum, QSizePolicy::Expanding),
                      grid->rowCount(), 0, 1, grid->columnCount());
    }
}

// Why `program` cannot be run, as errno (0: it can).
int CannotRun(const std::string& program) {
    // Testing existence first makes the errno tell a missing path apart from one that is present
    // but not executable.
    if (::access(program.c_str(), F_OK) != 0) return errno;
    if (::access(program.c_str(), X_OK) != 0) return errno;
    return 0;
}

QStringList Arguments(const std::vector<std::string>& args) {
    QStringList list;
    for (const auto& a : args) list << QString::fromStdString(a);
    return list;
}

}  // namespace

QMessageBox* NewQuestionBox(QWidget* parent, const std::string& caption, const std::string& text,
                            Buttons buttons, std::optional<Answer> defaultButton) {
    auto* box = new QMessageBox(parent);
    box->setObjectName("MessageDlg");
    box->setIcon(QMessageBox::Question);
    box->setWindowTitle(QFromCp(caption));
    box->setText(BoxText(text));
    FitLines(box);
    // Yes and No are the base set; Buttons::Ok replaces it entirely.
    QMessageBox::StandardButtons set = QMessageBox::Yes | QMessageBox::No;
    if (buttons == Buttons::YesNoCancel) set |= QMessageBox::Cancel;
    if (buttons == Buttons::Ok) set = QMessageBox::Ok;
    box->setStandardButtons(set);
    if (defaultButton) {
        box->setDefaultButton(ToButton(*defaultButton));
    } else {
        // No default button: Enter chooses nothing.
        for (QAbstractButton* b : box->buttons()) {
            if (auto* p = qobject_cast<QPushButton*>(b)) {
                p->setAutoDefault(false);
                p->setDefault(false);
            }
        }
    }
    // Escape answers Cancel in a three-button box and No otherwise.
    box->setEscapeButton(buttons == Buttons::YesNoCancel ? QMessageBox::Cancel : QMessageBox::No);
    return box;
}

QMessageBox* NewMessageBox(QWidget* parent, const std::string& caption, const std::string& text,
                           Severity severity) {
    auto* box = new QMessageBox(parent);
    box->setObjectName("ShowMessage");
    box->setIcon(ToIcon(severity));
    box->setWindowTitle(QFromCp(caption));
    box->setText(BoxText(text));
    FitLines(box);
    box->setStandardButtons(QMessageBox::Ok);
    return box;
}

// A box belongs to the window that raised it: the modal dialog open now, if any (else it would
// open behind a dialog that stays on top, with the keyboard), and otherwise the main window.
QWidget* MessageBoxPrompter::Owner() const {
    // The modal widget is looked up at the time of each call. When there is none and parent_ is
    // null, the box is a top-level window.
    QWidget* modal = QApplication::activeModalWidget();
    return modal ? modal : parent_;
}

namespace {

QMessageBox* InFrontOfOwner(QMessageBox* box) {
    // The box copies the stay-on-top hint of its owner's window; otherwise it could open behind
    // that window.
    if (QWidget* owner = box->parentWidget();
        owner && owner->window()->windowFlags().testFlag(Qt::WindowStaysOnTopHint))
        box->setWindowFlag(Qt::WindowStaysOnTopHint);
    return box;
}

}  // namespace

Answer MessageBoxPrompter::Ask(const std::string& caption, const std::string& text, Buttons buttons,
                               std::optional<Answer> defaultButton) {
    // The unique_ptr deletes the box once exec returns, which also removes it from its owner.
    std::unique_ptr<QMessageBox> box(
        InFrontOfOwner(NewQuestionBox(Owner(), caption, text, buttons, defaultButton)));
    switch (box->exec()) {
        case QMessageBox::Yes:
            return Answer::Yes;
        case QMessageBox::No:
            return Answer::No;
        case QMessageBox::Ok:
            return Answer::Ok;
        default:
            // Any other result, such as the box being closed or Cancel being pressed, becomes
            // Cancel when the box offers Cancel, and No otherwise.
            return buttons == Buttons::YesNoCancel ? Answer::Cancel : Answer::No;
    }
}

void MessageBoxPrompter::Tell(const std::string& caption, const std::string& text,
                              Severity severity) {
    std::unique_ptr<QMessageBox> box(
        InFrontOfOwner(NewMessageBox(Owner(), caption, text, severity)));
    box->exec();
}

void ApplicationEnd::End(int exitCode) {
    // Only the first call counts; later exit codes are ignored.
    if (ended_) return;
    ended_ = true;
    code_ = exitCode;
    // Outside the event loop this only marks the end; main() looks at Ended() before exec().
    QTimer::singleShot(0, qApp, [exitCode] { QCoreApplication::exit(exitCode); });
}

RunResult ProcessLauncher::Run(const std::string& program, const std::vector<std::string>& args,
                               std::chrono::milliseconds limit) {
    RunResult r;
    // A failed check returns with started false and the errno, and no process is created.
    if (const int e = CannotRun(program)) {
        r.error = e;
        return r;
    }
    QProcess p;
    // Merging the channels is what puts standard output and standard error into one output,
    // interleaved as written.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QString::fromStdString(program), Arguments(args));
    if (!p.waitForStarted(30000)) {
        // An errno of 0 is replaced by ENOEXEC, so error is never 0 when started is false.
        r.error = errno != 0 ? errno : ENOEXEC;
        return r;
    }
    r.started = true;
    // Closing standard input lets a program that reads input see end of file instead of blocking
    // until the limit.
    p.closeWriteChannel();
    // The limit is passed as int milliseconds. On a timeout the program is killed and given up to
    // 5 seconds to exit.
    if (!p.waitForFinished(static_cast<int>(limit.count()))) {
        r.timed_out = true;
        p.kill();
        p.waitForFinished(5000);
    }
    // The output is read after the program finished or was killed, so it holds whatever the
    // program wrote before that.
    r.output = p.readAll().toStdString();
    // exit_code stays -1 after a timeout and is -1 after a crash, so -1 alone does not tell them
    // apart from a real exit code of -1.
    if (!r.timed_out) r.exit_code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return r;
}

bool ProcessLauncher::Start(const std::string& program, const std::vector<std::string>& args,
                            int* error) {
    if (const int e = CannotRun(program)) {
        if (error) *error = e;
        return false;
    }
    // The static startDetached gives no errno, so a failure here is reported as ENOEXEC.
    if (!QProcess::startDetached(QString::fromStdString(program), Arguments(args))) {
        if (error) *error = ENOEXEC;
        return false;
    }
    return true;
}

bool ProcessLauncher::Open(const QUrl& url) { return QDesktopServices::openUrl(url); }

}  // namespace console
