// The console as an administrator uses it: the real main window, its dialogs opened from each
// other with QTest (modal runs and all), its waits, its grid with real-size values and its small
// courtesies. Fakes stand only behind the doors (questions, the service, the launcher).
#include <QAbstractButton>
#include <QCheckBox>
#include <QClipboard>
#include <QDate>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextBlock>
#include <QToolButton>
#include <QTreeView>
#include <QtTest>
#include <QFileDialog>
#include <QHeaderView>
#include <QScrollArea>
#include <QScrollBar>
#include <QClipboard>
#include <QMessageBox>
#include <QDir>
#include <QPaintEngine>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStyleOptionViewItem>
#include <QTreeWidget>
#include <array>
#include <atomic>
#include <deque>
#include <thread>

#include "console/address_set_dialog.h"
#include "console/cp932_text.h"
#include "console/console_io.h"
#include "console/console_texts.h"
#include "console/ellipsis_edit.h"
#include "console/folder_dialog.h"
#include "console/log_viewer.h"
#include "console/main_window.h"
#include "console/tab_env.h"
#include "console/ui_text.h"
#include "console/user_grid_commands.h"
#include "console/user_grid_view.h"
#include "console/console_io.h"
#include "console/user_page.h"
#include "console/user_set_dialog.h"
#include "console/window_settings.h"
#include "console_fakes.h"
#include "foundation/settings_tables.h"
#include "foundation/sjis.h"
#include "free_port.h"
#include "window_fixture.h"

using console::Answer;

namespace {

// Makes a QString from UTF-8 bytes. Every literal here that holds Japanese text or a non-ASCII
// mark goes through it, so comparisons with widget texts and decoded messages are made between the
// same characters.
QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// quota.csv with one entry per row: user, folder, max, warning, now (MByte), mail, set.
void WriteUsers(const std::string& root, const std::vector<std::vector<std::string>>& rows) {
    // Starts from the default User table and adds one row per entry of rows; the file is saved
    // over whatever quota.csv the Window constructor wrote, so WriteUsers must run after the
    // Window is built. Each entry may hold at most seven cells, one per entry of names; cells it
    // leaves out keep their default values.
    tarvix::TMlb2 users = tarvix::DefaultSettingsTable(tarvix::SettingsTable::User);
    // Position in a row maps to a column here, in the order of the comment above, so a row's
    // fourth cell is the warning size.
    const char* names[] = {"user_name", "dir_name", "dir_max", "dir_keikoku",
                           "dir_now",   "mail_addr", "msg_no"};
    for (const auto& r : rows) {
        const auto cells = tarvix::DefaultRow(tarvix::SettingsTable::User);
        users.AppendRow();
        // Fields are numbered from 1, hence c + 1: every default cell is copied into the new row
        // before the named cells overwrite some of them.
        for (std::size_t c = 0; c < cells.size(); ++c) users.SetField(int(c) + 1, cells[c]);
        // Unit code 1 is set on every row written here; with it, the grid shows a dir_max of
        // 2000000 as "2000000M", while sizeColumnsDrawWholeTexts writes code 2 and gets "1025K".
        users.SetFieldByName("tani", "1");
        // Each given cell is converted from UTF-8 with sjis::FromUtf8 before it is stored, so
        // Japanese folder names reach quota.csv in the form the console reads back.
        for (std::size_t c = 0; c < r.size(); ++c) users.SetFieldByName(names[c], sjis::FromUtf8(r[c]));
    }
    // The root is joined to the file name with no separator, so machine.root() must end with one;
    // the same holds for every root + name in this file.
    users.SaveToFile(root + "quota.csv");
}

// The main window with fakes behind it, configured with a [General] section whose Port comes from
// FreePort. The constructor writes the default settings files first, so each test starts from a
// complete installation and changes only what it writes after.
struct Window : FakedWindow {
    Window() : FakedWindow("[General]\nPort=" + std::to_string(FreePort()) + "\n") {
        tarvix::WriteDefaultSettingsFiles(machine.root());
    }
    // Opens the user page through its menu action rather than the tab, as an administrator would.
    void UserPage() { Control<QAction>(*w, "OptionMenuUser")->trigger(); }
};

// Drives modal runs from inside: each step acts once its window is the active modal one (or
// whenever it can) and says when it is done. A watchdog closes whatever is left open, so a step
// that cannot go on fails the test instead of hanging it.
class Driver : public QObject {
  public:
    using Step = std::function<bool()>;
    // The timer fires every 20 ms in whatever event loop runs, including the nested loop of each
    // modal dialog's exec, which is what lets the steps act inside it. The clock starts here, so
    // the 15 s watchdog counts from the Driver's construction, not from the click that opens the
    // first window.
    explicit Driver(std::deque<Step> steps) : steps_(std::move(steps)) {
        connect(&tick_, &QTimer::timeout, this, [this] { Tick(); });
        tick_.start(20);
        clock_.start();
    }
    // True only when every step has returned true; after the watchdog fires the unfinished step is
    // still queued, so the test's QVERIFY on this fails instead of the run hanging.
    bool finished() const { return steps_.empty(); }

  private:
    // Once the queue is empty the timer stops, so a finished Driver does nothing more in the loops
    // that follow.
    void Tick() {
        if (steps_.empty()) return tick_.stop();
        // After 15000 ms every modal window still open is rejected (dialogs) or closed (others).
        // Each one stops being the active modal widget as soon as it is hidden, so the loop works
        // outward until none is left; the nested exec calls unwind after this tick returns.
        if (clock_.elapsed() > 15000) {
            tick_.stop();
            while (QWidget* m = QApplication::activeModalWidget()) {
                if (auto* d = qobject_cast<QDialog*>(m)) d->reject(); else m->close();
            }
            return;
        }
        // At most one step runs per tick. A step that returns false is tried again 20 ms later, so
        // a step must only return true after it has acted, and it is popped before the next tick
        // can reach it.
        if (steps_.front()()) steps_.pop_front();
    }
    std::deque<Step> steps_;
    QTimer tick_;
    QElapsedTimer clock_;
};

// An action that opens a modal window runs after the step has returned, so that the driver's
// timer goes on ticking inside the window's own loop.
void Later(std::function<void()> action) { QTimer::singleShot(0, qApp, std::move(action)); }

// The active modal widget as T, or null when there is none or it is of another type; steps return
// false on null, which is how each waits for its window to come up.
template <typename T>
T* Modal() {
    return qobject_cast<T*>(QApplication::activeModalWidget());
}

}  // namespace

// Each slot builds its own Window, so no state carries from one test to the next; slots with a
// _data companion run once per data row.
class WindowChainsTest : public QObject {
    Q_OBJECT
  private slots:
    void addressDialogFromTheUserDialog();
    void waitsKeepTheWindowDrawing();
    void largeLogKeepsTheWindowDrawing();
    void gridShowsLargeSizesAndLongPaths();
    void pathChecksInTheUserDialog();
    void mailTestResultAndPaneWidths();
    void saveSaysSoAndTemplatesKeepTheirLines();
    void tabInTheAddressDialogReachesOk();
    void addressDialogRefusals_data();
    void addressDialogRefusals();
    void noHiddenCharacterReachesAStoredAddress_data();
    void aDialogsMessageIsInFrontOfIt_data();
    void aFileTheServiceRefusesIsSaidAndKept_data();
    void aFileTheServiceRefusesIsSaidAndKept();
    void aDialogsMessageIsInFrontOfIt();
    void noHiddenCharacterReachesAStoredAddress();
    void oneLineTextsAreStoredAsTheMailPathSendsThem_data();
    void oneLineTextsAreStoredAsTheMailPathSendsThem();
    void updaterAsksAboutUnsavedEdits_data();
    void updaterAsksAboutUnsavedEdits();
    void closeAfterNoOnStartService();
    void sizeColumnsDrawWholeTexts();
    void treeLabelsWholeAtTheSmallestSize();
    void maxSizeSaysWhyNumbersAreRefused_data();
    void maxSizeSaysWhyNumbersAreRefused();
    void exportRefusesTheInstallationsSettingsFile();
    void sizesDrawnWholeAtTheDefaultSize_data();
    void sizesDrawnWholeAtTheDefaultSize();
    void envPageWholeAtTheDefaultSize_data();
    void envPageWholeAtTheDefaultSize();
    void importSummaryNumbersInOneColumn();
    void fileDialogColumnsDrawnWhole();
};

// ユーザ設定 → "..." beside メールアドレス → メールアドレスの設定: typing, OK, Escape.
void WindowChainsTest::addressDialogFromTheUserDialog() {
    Window win;
    // Alice's folder is the machine root itself, an existing directory, so the user dialog's path
    // check raises no message and the final check on prompter.told can hold.
    WriteUsers(win.machine.root(), {{"alice", win.machine.root(), "100", "80", "10", "", "1"}});
    QVERIFY(win.Show());
    win.UserPage();
    // The current cell's row is the one the user dialog edits; the end of this test reads column 8
    // of row 0 to see what its OK stored.
    Control<QTableWidget>(*win.w, "GrdQuota")->setCurrentCell(0, 1);

    // Once the user dialog's modal loop runs: the "..." beside メールアドレス.
    auto openAddresses = [](console::FrmUserSet* d) {
        // The button of the EllipsisEdit is the "..." that opens the address dialog.
        QTest::mouseClick(Control<console::EllipsisEdit>(*d, "EdtMail")->button(), Qt::LeftButton);
    };
    bool addressEnabled = false, userDisabled = false, userEnabledAfter = false;
    QString afterOk, afterEscape;
    Driver driver({
        [&] {
            auto* d = Modal<console::FrmUserSet>();
            if (!d) return false;
            // Later lets this step return and be popped before the address dialog's exec starts; a
            // click made directly here would block inside Tick with this step still at the front
            // of the queue.
            Later([d, openAddresses] { openAddresses(d); });
            return true;
        },
        [&] {
            auto* a = Modal<console::FrmAddressSet>();
            if (!a) return false;
            // While the address dialog is up, it and its memo must be usable and the user dialog
            // beneath it disabled; these flags are asserted after the chain ends.
            addressEnabled =
                a->isEnabled() && Control<QPlainTextEdit>(*a, "mem_mail_addr")->isEnabled();
            userDisabled = !win.w->userPage().userDialog().isEnabled();
            Control<QPlainTextEdit>(*a, "mem_mail_addr")->setFocus();
            QTest::keyClicks(Control<QPlainTextEdit>(*a, "mem_mail_addr"), "a@example.jp");
            // Return in the memo must add a line, not press a default button, since the second
            // address is typed after it; the two lines come back joined with a comma and a space.
            QTest::keyClick(Control<QPlainTextEdit>(*a, "mem_mail_addr"), Qt::Key_Return);
            QTest::keyClicks(Control<QPlainTextEdit>(*a, "mem_mail_addr"), "b@example.jp");
            QTest::mouseClick(Control<QPushButton>(*a, "BtnOk"), Qt::LeftButton);
            return true;
        },
        [&] {
            // Back in the user dialog after OK: the field has the joined addresses and the dialog
            // is enabled again.
            auto* d = Modal<console::FrmUserSet>();
            if (!d) return false;
            afterOk = Control<console::EllipsisEdit>(*d, "EdtMail")->text();
            userEnabledAfter = d->isEnabled();
            Later([d, openAddresses] { openAddresses(d); });
            return true;
        },
        [&] {
            auto* a = Modal<console::FrmAddressSet>();
            if (!a) return false;
            QTest::keyClicks(Control<QPlainTextEdit>(*a, "mem_mail_addr"), "x@example.jp");
            // Escape rejects the address dialog, so the address typed here is dropped and the
            // field keeps what OK stored, as afterEscape is compared with afterOk.
            QTest::keyClick(a, Qt::Key_Escape);
            return true;
        },
        [&] {
            auto* d = Modal<console::FrmUserSet>();
            if (!d) return false;
            afterEscape = Control<console::EllipsisEdit>(*d, "EdtMail")->text();
            QTest::mouseClick(Control<QPushButton>(*d, "Ok"), Qt::LeftButton);
            return true;
        },
    });
    // This click returns only once the user dialog's exec has returned, that is, after the last
    // step's OK; all of the chain runs inside it.
    QTest::mouseClick(Control<QToolButton>(*win.w, "BtnUser"), Qt::LeftButton);
    QVERIFY(driver.finished());
    QVERIFY(addressEnabled);
    QVERIFY(userDisabled);
    QVERIFY(userEnabledAfter);
    QCOMPARE(afterOk, QString("a@example.jp, b@example.jp"));
    QCOMPARE(afterEscape, afterOk);
    // Column 8 of the grid holds the mail address, so the user dialog's OK has reached the grid
    // row.
    QCOMPARE(Control<QTableWidget>(*win.w, "GrdQuota")->item(0, 8)->text(), afterOk);
    QVERIFY(win.prompter.told.empty());
}

// Stopping the running service at start-up takes its time: meanwhile the window draws, shows
// the hourglass and takes no click.
void WindowChainsTest::waitsKeepTheWindowDrawing() {
    Window win;
    // The service is set to state 1 before the window is made, and the prompter's only answer is
    // Yes; on_stop below takes 700 ms and then sets state 2.
    win.service.state = 1;
    win.prompter.answers = {Answer::Yes};
    // Atomic because it is written from on_stop while the GUI thread reads it in the paint filter
    // and the timer; paints and ticks are only counted while it is true, so both prove drawing
    // during the stop.
    std::atomic<bool> stopping{false};
    win.service.on_stop = [&] {
        stopping = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        win.service.state = 2;
        stopping = false;
    };
    win.Make();
    int ticks = 0, paints = 0;
    bool hourglass = true;
    // Counts Paint events reaching the main window only while stopping is set; returning false
    // lets every paint go on.
    struct Paints : QObject {
        int* count;
        std::atomic<bool>* during;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint && *during) ++*count;
            return false;
        }
    } counter;
    counter.count = &paints;
    counter.during = &stopping;
    win.w->installEventFilter(&counter);
    QTimer timer;
    // Every 50 ms during the stop: the override cursor must be the wait cursor on each tick,
    // update() asks for a paint to be counted, and the help button is clicked, which must not
    // reach the launcher.
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (!stopping) return;
        ++ticks;
        const QCursor* c = QApplication::overrideCursor();
        hourglass = hourglass && c && c->shape() == Qt::WaitCursor;
        win.w->update();
        QTest::mouseClick(Control<QToolButton>(*win.w, "BtnHelp"),
                          Qt::LeftButton);  // would open the manual page
    });
    timer.start(50);
    // Show returns only after the start-up stop has finished, so every check below looks at the
    // state after the wait.
    QVERIFY(win.Show());
    QCOMPARE(win.service.stops, 1);
    QVERIFY(ticks > 0);
    QVERIFY(paints > 0);
    QVERIFY(hourglass);
    QVERIFY(win.launcher.opened.empty());
    // The wait cursor is removed once the stop ends; a leftover override would keep the hourglass
    // on the whole application.
    QVERIFY(!QApplication::overrideCursor());
    // Input is taken again.
    QTest::mouseClick(Control<QToolButton>(*win.w, "BtnHelp"), Qt::LeftButton);
    QCOMPARE(win.launcher.opened.size(), std::size_t(1));
}

// ログ参照 on a log of tens of megabytes: the window goes on drawing while it is read, and every
// line is there, the last one in view.
void WindowChainsTest::largeLogKeepsTheWindowDrawing() {
    Window win;
    QVERIFY(win.Show());
    // The Log folder is made before the file at TodayLogPath is written.
    std::filesystem::create_directories(win.machine.root() + "Log");
    const std::string path = win.w->session().TodayLogPath();
    {
        std::string text;
        // Each of the 200000 entries is one text line followed by two empty lines ("\n\n\n"), so
        // the view must hold 200000 × 3 + 1 = 600001 rows, the last being the final line added
        // below.
        for (int i = 0; i < 200000; ++i) {
            text += "2026/12/12 10:00:00 警告容量を超えました。alice" + std::to_string(i) +
                    " /srv/share/営業部/" + std::to_string(i) + "\n\n\n";
        }
        text += "2026/12/12 23:59:00 最後の行\n";
        TestDir::Write(path, text);
    }
    int ticks = 0;
    bool reading = false;
    QTimer timer;
    // Ticks are only counted between setting and clearing reading around the trigger, which
    // returns after the read; a count above zero means the event loop ran while the file was read.
    QObject::connect(&timer, &QTimer::timeout, [&] { ticks += reading ? 1 : 0; });
    timer.start(10);
    reading = true;
    Control<QAction>(*win.w, "OptionMenuLog")->trigger();
    reading = false;
    auto* viewer = win.w->findChild<console::FrmLogView*>("FrmLogView");
    QVERIFY(viewer);
    QVERIFY(ticks > 0);
    auto* list = viewer->findChild<QListView*>("MemLog");
    QCOMPARE(list->model()->rowCount(), 200000 * 3 + 1);
    const QModelIndex last = list->model()->index(list->model()->rowCount() - 1, 0);
    QCOMPARE(last.data().toString(), U("2026/12/12 23:59:00 最後の行"));
    // QTRY_VERIFY because scrolling to the last row may only take effect after the trigger has
    // returned.
    QTRY_VERIFY(list->viewport()->rect().intersects(list->visualRect(last)));
    viewer->close();
}

// Sizes of two million MByte, deep paths: numbers whole, paths with their end, the whole text
// in a tooltip, and the columns filling the window as it grows.
void WindowChainsTest::gridShowsLargeSizesAndLongPaths() {
    Window win;
    const std::string deep =
        "/srv/share/営業部/2026年度/第3四半期/プロジェクト管理/顧客別資料/株式会社サンプル商事/"
        "見積書と契約書/最終版";
    // Alice's sizes run to seven digits with a deep Japanese path; bob's are shorter, so both rows
    // test whole numbers side by side.
    WriteUsers(win.machine.root(),
               {{"alice", deep, "2000000", "1600000", "1999999", "sato@example.jp", "1"},
                {"bob", "/srv/b", "1600000", "1280000", "12", "", "0"}});
    win.Make();
    // Resized before Show so the window first appears at 1000×640, the size at which the checks
    // below are made.
    win.w->resize(1000, 640);
    QVERIFY(win.Show());
    win.UserPage();
    QTableWidget* grid = Control<QTableWidget>(*win.w, "GrdQuota");
    // Lets the column widths settle after the page opens; the width checks read them right after.
    QApplication::processEvents();
    const auto widthSum = [grid] {
        int sum = 0;
        for (int c = 0; c < grid->columnCount(); ++c) sum += grid->columnWidth(c);
        return sum;
    };
    // Whole numbers, distinct at a glance.
    for (int row : {0, 1}) {
        // Columns 4, 5 and 6 hold the maximum, warning and current sizes; each must be drawn as
        // its whole text and carry that text as tooltip.
        for (int column : {4, 5, 6}) {
            const QString full = grid->item(row, column)->text();
            QCOMPARE(console::ShownCellText(*grid, row, column), full);
            QCOMPARE(grid->item(row, column)->toolTip(), full);
        }
    }
    QCOMPARE(grid->item(0, 4)->text(), QString("2000000M"));
    QCOMPARE(grid->item(1, 4)->text(), QString("1600000M"));
    // The path keeps its beginning and its end; the tooltip has it whole.
    const QString path = grid->item(0, 3)->text();
    // The folder column is cut in the middle: it keeps its start and its last folder and shows
    // U+2026 between them, while the tooltip keeps the whole path.
    const QString shown = console::ShownCellText(*grid, 0, 3);
    QVERIFY2(shown.contains(QChar(0x2026)), qPrintable(shown));
    QVERIFY(shown.startsWith("/srv"));
    QVERIFY2(shown.endsWith(U("最終版")), qPrintable(shown));
    QCOMPARE(grid->item(0, 3)->toolTip(), path);
    // The columns share the window's width, the folder column most.
    QVERIFY(widthSum() >= grid->viewport()->width());  // no gap; a scroll bar when they need it
    const int folder = grid->columnWidth(3);
    // After growing the window by 600 px, the columns must fill the viewport to within 1 px, and
    // the folder column must take more than 200 px of the growth.
    win.w->resize(1600, 640);
    QApplication::processEvents();
    QVERIFY(std::abs(widthSum() - grid->viewport()->width()) <= 1);
    QVERIFY(grid->columnWidth(3) > folder + 200);
    // A column made narrow by hand shows that it is cut.
    grid->setColumnWidth(4, 30);
    QVERIFY(console::ShownCellText(*grid, 0, 4).endsWith(QChar(0x2026)));
}

// The user dialog's path: a missing one typed and left gives the focus back to it; the chooser
// opened on an empty path has nothing chosen, so Enter takes nothing.
void WindowChainsTest::pathChecksInTheUserDialog() {
    Window win;
    QVERIFY(win.Show());
    win.UserPage();
    Control<QTableWidget>(*win.w, "GrdQuota")->setCurrentCell(0, 1);
    QWidget* focusAfterMessage = nullptr;
    // Starts as a non-empty text so the final comparison with an empty QString proves the field
    // was read and found empty.
    QString dirAfterChooser = "unset";
    bool chooserOkEnabled = true, chooserStayedOpen = false;
    // Starts at 99 so the check that it is 0 proves the chooser step ran.
    std::size_t toldOverChooser = 99;
    console::FrmUserSet* dialog = nullptr;
    Driver driver({
        [&] {
            dialog = Modal<console::FrmUserSet>();
            if (!dialog) return false;
            Control<console::EllipsisEdit>(*dialog, "EdtDir")->setFocus();
            QTest::keyClicks(Control<console::EllipsisEdit>(*dialog, "EdtDir"), "/nowhere/at/all");
            // Tab leaves the path field, which runs the path check on the missing folder and tells
            // the message checked at the end.
            QTest::keyClick(Control<console::EllipsisEdit>(*dialog, "EdtDir"), Qt::Key_Tab);
            return true;
        },
        [&] {
            // Waits until the message has been told and the focus is back on the path field; if
            // either is not yet so, the step is tried again on a later tick.
            if (win.prompter.told.empty()) return false;
            focusAfterMessage = QApplication::focusWidget();
            if (focusAfterMessage != Control<console::EllipsisEdit>(*dialog, "EdtDir"))
                return false;
            // Emptied by hand, as an administrator does, then "…".
            auto* dir = Control<console::EllipsisEdit>(*dialog, "EdtDir");
            QTest::keyClick(dir, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(dir, Qt::Key_Backspace);
            // Captures by reference the dialog pointer set by the first step; Later lets the step
            // return before the chooser's exec starts.
            Later([&] {
                QTest::mouseClick(Control<console::EllipsisEdit>(*dialog, "EdtDir")->button(),
                                  Qt::LeftButton);
            });
            return true;
        },
        [&] {
            auto* b = Modal<console::FolderBrowser>();
            if (!b) return false;
            // The folders of / are read by then; the tree gets the focus as by the Tab key.
            if (b->tree()->model()->rowCount(b->tree()->rootIndex()) == 0) return false;
            // The number of messages told beyond the one about the missing path; it must be 0, so
            // Return in the chooser told nothing.
            toldOverChooser = win.prompter.told.size() - 1;
            b->tree()->setFocus(Qt::TabFocusReason);
            QTest::keyClick(b->tree(), Qt::Key_Return);
            // With nothing chosen, OK stays disabled and Return leaves the chooser open; both are
            // sampled before reject closes it.
            chooserOkEnabled =
                b->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->isEnabled();
            chooserStayedOpen = b->isVisible();
            b->reject();
            return true;
        },
        [&] {
            auto* d = Modal<console::FrmUserSet>();
            if (!d) return false;
            dirAfterChooser = Control<console::EllipsisEdit>(*d, "EdtDir")->text();
            // Rejected so the user page is left unchanged; the path read just before shows the
            // cancelled chooser put nothing in the field.
            d->reject();
            return true;
        },
    });
    QTest::mouseClick(Control<QToolButton>(*win.w, "BtnUser"), Qt::LeftButton);
    QVERIFY(driver.finished());
    QCOMPARE(win.prompter.told.front(),
             console::Cp932("入力されたディレクトリ、ファイルは存在しません。"));
    QCOMPARE(focusAfterMessage,
             static_cast<QWidget*>(Control<console::EllipsisEdit>(*dialog, "EdtDir")));
    // The current-size field must not have the strong focus policy that both Tab and a click give.
    QVERIFY(Control<QLineEdit>(*dialog, "EdtNowSize")->focusPolicy() != Qt::StrongFocus);
    QCOMPARE(toldOverChooser, std::size_t(0));
    QVERIFY(!chooserOkEnabled);
    QVERIFY(chooserStayedOpen);
    QCOMPARE(dirAfterChooser, QString());
}

// The mail test's result: success not in the colour of failure, and neither the result nor
// switching pages moves the port field or the tree pane.
void WindowChainsTest::mailTestResultAndPaneWidths() {
    Window win;
    win.Make();
    win.w->resize(1000, 640);
    QVERIFY(win.Show());
    auto* tree = win.w->findChild<QWidget*>("PnlServer");
    auto* env = Control<console::TabEnvPage>(*win.w, "TabEnv");
    // The tree pane's width is taken once and must stay the same on every page, after each mail
    // test result, and back on page 0.
    const int treeWidth = tree->width();
    for (int page = 0; page < Control<QTabWidget>(*win.w, "PagQuota")->count(); ++page) {
        Control<QTabWidget>(*win.w, "PagQuota")->setCurrentIndex(page);
        QApplication::processEvents();
        QCOMPARE(tree->width(), treeWidth);
    }
    const int portWidth = Control<QLineEdit>(*env, "EdtSmtpPort")->width();
    env->ShowMailTestResult(console::Cp932(console::text::kMailOk));
    QApplication::processEvents();
    // The label's WindowText colour after the success text; it is compared with the colour after
    // the failure text below.
    const QColor ok = Control<QLabel>(*env, "LblSmtpError")->palette().color(QPalette::WindowText);
    env->ShowMailTestResult(console::Cp932(console::text::kMailSmtpAuthError));
    QApplication::processEvents();
    const QColor failed =
        Control<QLabel>(*env, "LblSmtpError")->palette().color(QPalette::WindowText);
    QVERIFY(ok != failed);
    // The success colour has little red and the failure colour is strongly red with little green,
    // so the two differ at a glance.
    QVERIFY(ok.red() < 128);
    QVERIFY(failed.red() > 128 && failed.green() < 64);
    // A longer result text must not change the width of the port field beside it.
    QCOMPARE(Control<QLineEdit>(*env, "EdtSmtpPort")->width(), portWidth);
    QCOMPARE(tree->width(), treeWidth);
    Control<QTabWidget>(*win.w, "PagQuota")->setCurrentIndex(0);
    QApplication::processEvents();
    QCOMPARE(tree->width(), treeWidth);
}

// A save says in the status bar that it succeeded; mail and pop-up texts show their template
// lines unwrapped.
void WindowChainsTest::saveSaysSoAndTemplatesKeepTheirLines() {
    Window win;
    QVERIFY(win.Show());
    auto* panel = win.w->findChild<QLabel*>("StsQuotaPanel1");
    // Checked first without the text so the later contains proves the save wrote it.
    QVERIFY(!panel->text().contains(U("保存しました")));
    QTest::mouseClick(Control<QToolButton>(*win.w, "BtnSave"), Qt::LeftButton);
    QVERIFY2(panel->text().contains(U("保存しました")), qPrintable(panel->text()));
    // The status text also names the machine's local name, decoded from Cp932.
    QVERIFY(panel->text().contains(console::QFromCp(win.w->session().state().local_name)));

    // One long Japanese line, far wider than any memo at this window size; stored unwrapped, it
    // stays one layout line.
    const QString line = U("%UserAlias%　様に割り当てたディスク領域が使用限度を超えております。") +
                         U("至急、ファイル整理をしてくださいますようお願い申し上げます。");
    for (const char* name : {"MemKeikokuBody", "MemOverBody", "MemReleaseBody", "MemMsgPopKeikoku",
                             "MemMsgPop", "MemMsgPopRelease"}) {
        auto* memo = win.w->findChild<QPlainTextEdit*>(name);
        QVERIFY2(memo, name);
        // The memo's page is made current so the memo is laid out at its real width before the
        // line count is taken.
        for (int i = 0; i < Control<QTabWidget>(*win.w, "PagQuota")->count(); ++i)
            if (Control<QTabWidget>(*win.w, "PagQuota")->widget(i)->isAncestorOf(memo))
                Control<QTabWidget>(*win.w, "PagQuota")->setCurrentIndex(i);
        memo->setPlainText(line);
        QApplication::processEvents();
        // repaint forces the layout now; a block's layout line count would be meaningless before
        // it is laid out.
        memo->viewport()->repaint();
        QTextBlock block = memo->document()->firstBlock();
        QVERIFY2(block.layout() && block.layout()->lineCount() == 1, name);
    }
}

// 環境設定 → "...." beside the administrator address: Tab leaves the list for OK, and what is
// stored in env.csv is the addresses and nothing else.
void WindowChainsTest::tabInTheAddressDialogReachesOk() {
    Window win;
    QVERIFY(win.Show());
    Control<QAction>(*win.w, "OptionMenuEnv")->trigger();
    bool okHadFocus = false;
    QString memoAtTab;
    Driver driver({
        [&] {
            auto* a = Modal<console::FrmAddressSet>();
            if (!a) return false;
            auto* memo = Control<QPlainTextEdit>(*a, "mem_mail_addr");
            memo->setFocus();
            // selectAll so the typed text replaces whatever the field held, leaving exactly the
            // two typed lines.
            memo->selectAll();
            QTest::keyClicks(memo, "admin@demo.example");
            QTest::keyClick(memo, Qt::Key_Return);
            QTest::keyClicks(memo, "kanri2@example.test");
            // Tab must move the focus out of the memo to OK instead of inserting a tab character;
            // the memo text is read right after to prove no tab got in.
            QTest::keyClick(memo, Qt::Key_Tab);
            memoAtTab = memo->toPlainText();
            okHadFocus = QApplication::focusWidget() == Control<QPushButton>(*a, "BtnOk");
            // Space on the focused OK presses it, which ends the address dialog and this step.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
            return true;
        },
    });
    QTest::mouseClick(win.Find<QPushButton>("BtnAdminMail"), Qt::LeftButton);
    QVERIFY(driver.finished());
    QVERIFY(okHadFocus);
    QCOMPARE(memoAtTab, QString("admin@demo.example\nkanri2@example.test"));
    // The two lines come back joined with ", ", the same text that the save then stores in the
    // admin_mail_addr column.
    QCOMPARE(win.Find<QLineEdit>("EdtAdminMail")->text(),
             QString("admin@demo.example, kanri2@example.test"));
    QTest::mouseClick(Control<QToolButton>(*win.w, "BtnSave"), Qt::LeftButton);
    // After the save, row 1 of env.csv must hold just the joined addresses.
    tarvix::TMlb2 env = LoadTable(win.machine.root() + "env.csv");
    env.First();
    QCOMPARE(env.GetFieldByName("admin_mail_addr"),
             std::string("admin@demo.example, kanri2@example.test"));
    QVERIFY(win.prompter.told.empty());
}

// What OK refuses, naming it; the dialog stays open and neither field nor env.csv changes.
void WindowChainsTest::addressDialogRefusals_data() {
    QTest::addColumn<QString>("memo");
    // An empty expected field marks a refused row; the test then checks the message instead of the
    // field.
    QTest::addColumn<QString>("field");    // after OK; empty: refused
    QTest::addColumn<QString>("message");  // part of the refusal (UTF-8)
    // Half-width and ideographic blanks around each line are trimmed and the empty line is
    // skipped, so three lines become three addresses joined with ", ".
    QTest::newRow("blanks trimmed") << U(" a@x \n\u3000b@y\u3000\n\n c@z") << "a@x, b@y, c@z"
                                    << QString();
    QTest::newRow("TAB at the end") << "a@x\nb@y\t" << QString() << U("2行目のメールアドレスに制御文字（TAB）");
    QTest::newRow("other control") << "a\x01@x" << QString() << U("1行目のメールアドレスに制御文字（0x01）");
    QTest::newRow("a fourth address") << "a@x\nb@x\n\nc@x\nd@x" << QString()
                                      << U("3件までです。\r\n5行目の「d@x」");
}

void WindowChainsTest::addressDialogRefusals() {
    QFETCH(QString, memo);
    QFETCH(QString, field);
    QFETCH(QString, message);
    Window win;
    QVERIFY(win.Show());
    Control<QAction>(*win.w, "OptionMenuEnv")->trigger();
    auto* edit = win.Find<QLineEdit>("EdtAdminMail");
    const QString before = edit->text();
    bool stayedOpen = false;
    Driver driver({
        [&] {
            auto* a = Modal<console::FrmAddressSet>();
            if (!a) return false;
            Control<QPlainTextEdit>(*a, "mem_mail_addr")->setPlainText(memo);
            QTest::mouseClick(Control<QPushButton>(*a, "BtnOk"), Qt::LeftButton);
            // Sampled right after the click: a refusal leaves the dialog open, and it is then
            // rejected so the chain ends.
            stayedOpen = a->isVisible();
            if (stayedOpen) a->reject();
            return true;
        },
    });
    QTest::mouseClick(win.Find<QPushButton>("BtnAdminMail"), Qt::LeftButton);
    QVERIFY(driver.finished());
    if (field.isEmpty()) {
        QVERIFY(stayedOpen);
        // Exactly one message for a refusal, and the field beside the button keeps what it held
        // before the dialog opened.
        QCOMPARE(win.prompter.told.size(), std::size_t(1));
        const QString told = console::QFromCp(win.prompter.told[0]);
        QVERIFY2(told.contains(message), qPrintable(told));
        QCOMPARE(edit->text(), before);
    } else {
        QVERIFY(win.prompter.told.empty());
        QCOMPARE(edit->text(), field);
    }
}

// A TAB or a fourth address, by every way an address list gets in, is said and never reaches
// env.csv or quota.csv: pasted into 管理者メールアドレス or the user dialog's メールアドレス, typed in
// the "...." dialog beside a character without a Shift_JIS form, or already in quota.csv.
enum class AddressWay { AdminPaste, FromPaste, UserPaste, AdminDialog, UserDialog, StoredRow };
// Needed to put the enum in a QTest data column and fetch it with QFETCH.
Q_DECLARE_METATYPE(AddressWay)

void WindowChainsTest::noHiddenCharacterReachesAStoredAddress_data() {
    QTest::addColumn<AddressWay>("way");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");  // part of what is told
    // One address, a TAB, and a second address; pasted into a one-line field, the TAB stays in the
    // text.
    const QString tab = "p@example.test\tq@example.test";
    QTest::newRow("pasted into the administrator address")
        << AddressWay::AdminPaste << tab << U("制御文字（TAB）");
    QTest::newRow("pasted into the sender address")
        << AddressWay::FromPaste << tab << U("制御文字（TAB）");
    QTest::newRow("pasted into the user's address")
        << AddressWay::UserPaste << tab << U("制御文字（TAB）");
    QTest::newRow("four pasted into the user's address")
        << AddressWay::UserPaste << "a@x, b@x, c@x, d@x" << U("3件まで");
    QTest::newRow("dialog, TAB beside 鷗") << AddressWay::AdminDialog << U("鷗@x\n") + tab
                                            << U("2行目のメールアドレスに制御文字（TAB）");
    QTest::newRow("dialog, a fourth beside 鷗")
        << AddressWay::AdminDialog << U("鷗@x\nb@x\nc@x\nd@x") << U("4行目の「d@x」");
    QTest::newRow("user's dialog, TAB beside 鷗")
        << AddressWay::UserDialog << U("鷗@x\n") + tab << U("制御文字（TAB）");
    QTest::newRow("already in quota.csv") << AddressWay::StoredRow << tab << U("制御文字（TAB）");
}

void WindowChainsTest::noHiddenCharacterReachesAStoredAddress() {
    QFETCH(AddressWay, way);
    QFETCH(QString, text);
    QFETCH(QString, message);
    Window win;
    const std::string root = win.machine.root();
    // Only for StoredRow does the TAB text go into quota.csv before the console opens; the other
    // ways start from a plain address.
    WriteUsers(root, {{"alice", root, "100", "80", "10",
                       way == AddressWay::StoredRow ? text.toStdString() : "a@example.test", "1"}});
    // Byte copies taken before Show, compared at the end for the ways refused at the save.
    const std::string quotaBefore = TestDir::Read(root + "quota.csv");
    const std::string envBefore = TestDir::Read(root + "env.csv");
    QVERIFY(win.Show());
    // Puts the row's text on the clipboard and pastes it over the whole field with Ctrl+V, as an
    // administrator would.
    auto paste = [&](QLineEdit* edit) {
        QApplication::clipboard()->setText(text);
        edit->setFocus();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    };
    // Sets the memo and presses OK; a refused OK leaves the dialog open, so it is rejected to let
    // the chain go on.
    auto fillMemo = [&](console::FrmAddressSet* a) {
        Control<QPlainTextEdit>(*a, "mem_mail_addr")->setPlainText(text);
        QTest::mouseClick(Control<QPushButton>(*a, "BtnOk"), Qt::LeftButton);
        if (a->isVisible()) a->reject();
    };
    std::deque<Driver::Step> steps;
    switch (way) {
        case AddressWay::AdminPaste:
        case AddressWay::FromPaste:
            Control<QAction>(*win.w, "OptionMenuEnv")->trigger();
            // The paste ways need no Driver: the fields lie on the environment page itself, not in
            // a modal window.
            paste(win.Find<QLineEdit>(way == AddressWay::FromPaste ? "EdtFromMail" : "EdtAdminMail"));
            break;
        case AddressWay::AdminDialog:
            Control<QAction>(*win.w, "OptionMenuEnv")->trigger();
            steps.push_back([&] {
                auto* a = Modal<console::FrmAddressSet>();
                if (!a) return false;
                fillMemo(a);
                return true;
            });
            break;
        case AddressWay::UserPaste:
        case AddressWay::UserDialog:
            win.UserPage();
            Control<QTableWidget>(*win.w, "GrdQuota")->setCurrentCell(0, 1);
            steps.push_back([&] {
                auto* d = Modal<console::FrmUserSet>();
                if (!d) return false;
                auto* mail = Control<console::EllipsisEdit>(*d, "EdtMail");
                if (way == AddressWay::UserPaste) {
                    paste(mail);
                    QTest::mouseClick(Control<QPushButton>(*d, "Ok"), Qt::LeftButton);
                    if (d->isVisible()) d->reject();
                } else {
                    // Later so this step is popped before the address dialog's exec starts and the
                    // next step can act inside it.
                    Later([mail] { QTest::mouseClick(mail->button(), Qt::LeftButton); });
                }
                return true;
            });
            if (way == AddressWay::UserDialog) {
                steps.push_back([&] {
                    auto* a = Modal<console::FrmAddressSet>();
                    if (!a) return false;
                    fillMemo(a);
                    return true;
                });
                // After the address dialog, the user dialog's OK closes it; if that OK is refused
                // it is rejected instead.
                steps.push_back([&] {
                    auto* d = Modal<console::FrmUserSet>();
                    if (!d) return false;
                    QTest::mouseClick(Control<QPushButton>(*d, "Ok"), Qt::LeftButton);
                    if (d->isVisible()) d->reject();
                    return true;
                });
            }
            break;
        case AddressWay::StoredRow:
            break;
    }
    // Only the dialog ways have steps; the click below runs them and returns once the last modal
    // window closes.
    if (!steps.empty()) {
        Driver driver(std::move(steps));
        if (way == AddressWay::AdminDialog)
            QTest::mouseClick(win.Find<QPushButton>("BtnAdminMail"), Qt::LeftButton);
        else
            QTest::mouseClick(Control<QToolButton>(*win.w, "BtnUser"), Qt::LeftButton);
        QVERIFY(driver.finished());
    }
    // Every way ends with a save, including StoredRow, where the row already held the TAB when the
    // console opened.
    QTest::mouseClick(Control<QToolButton>(*win.w, "BtnSave"), Qt::LeftButton);

    // Every row of each column must be free of TAB and hold at most three '@', that is, at most
    // three addresses; a StoredRow file may still hold its TAB, kept because the save was refused.
    for (const auto& [file, column] : {std::pair{"quota.csv", "mail_addr"},
                                       std::pair{"env.csv", "admin_mail_addr"},
                                       std::pair{"env.csv", "from_mail_addr"}}) {
        tarvix::TMlb2 t = LoadTable(root + file);
        for (int r = 1; r <= t.RowCount(); ++r) {
            t.GoToRow(r);
            const std::string cell = t.GetFieldByName(column);
            QVERIFY2(cell.find('\t') == std::string::npos || way == AddressWay::StoredRow, file);
            QVERIFY2(std::count(cell.begin(), cell.end(), '@') <= 3, file);
        }
    }
    // Refused at the save: nothing was written over what the files held.
    if (way == AddressWay::AdminPaste || way == AddressWay::FromPaste ||
        way == AddressWay::StoredRow) {
        QCOMPARE(TestDir::Read(root + "quota.csv"), quotaBefore);
        QCOMPARE(TestDir::Read(root + "env.csv"), envBefore);
    }
    QString told;
    // All messages told are decoded and joined, so the row's part can be found in whichever
    // message holds it.
    for (const auto& t : win.prompter.told) told += console::QFromCp(t) + "\n";
    QVERIFY2(told.contains(message), qPrintable(told));
}

// With the real message boxes: a refusal raised by a dialog is that dialog's child, so it shows
// in front of it (the address dialog stays on top of everything else) and takes the keyboard.
void WindowChainsTest::aDialogsMessageIsInFrontOfIt_data() {
    QTest::addColumn<QString>("chain");
    QTest::newRow("environment's address dialog") << "env";
    QTest::newRow("user dialog") << "user";
    QTest::newRow("user dialog's address dialog") << "user address";
}

void WindowChainsTest::aDialogsMessageIsInFrontOfIt() {
    QFETCH(QString, chain);
    Window win;
    // Uses the real message boxes instead of the fake prompter: the window is rebuilt with them,
    // so a refusal is a QMessageBox whose parent and focus can be checked.
    console::MessageBoxPrompter boxes;
    win.w = std::make_unique<console::FrmQuota>(boxes, win.end, win.launcher, win.service);
    boxes.setParent(win.w.get());
    QVERIFY(win.Show());
    QWidget* raisedBy = nullptr;
    QWidget* parent = nullptr;
    bool boxHasFocus = false;
    // The dialog's OK, with a text it refuses; its message is then the active modal window.
    auto refuse = [&](QDialog* d) {
        raisedBy = d;
        if (auto* a = qobject_cast<console::FrmAddressSet*>(d)) {
            Control<QPlainTextEdit>(*a, "mem_mail_addr")->setPlainText("a@x\t");
            Later([a] { QTest::mouseClick(Control<QPushButton>(*a, "BtnOk"), Qt::LeftButton); });
        } else {
            Control<QLineEdit>(*d, "EdtUser")->clear();
            Later([d] { QTest::mouseClick(Control<QPushButton>(*d, "Ok"), Qt::LeftButton); });
        }
    };
    std::deque<Driver::Step> steps;
    if (chain == "user address") {
        steps.push_back([&] {
            auto* d = Modal<console::FrmUserSet>();
            if (!d) return false;
            auto* mail = Control<console::EllipsisEdit>(*d, "EdtMail");
            Later([mail] { QTest::mouseClick(mail->button(), Qt::LeftButton); });
            return true;
        });
    }
    steps.push_back([&] {
        // For both chains that end in an address dialog, that dialog is the one made to refuse;
        // only the plain user chain refuses in the user dialog.
        QDialog* d = chain == "user" ? static_cast<QDialog*>(Modal<console::FrmUserSet>())
                                     : Modal<console::FrmAddressSet>();
        if (!d) return false;
        refuse(d);
        return true;
    });
    int waits = 0;
    steps.push_back([&] {
        auto* box = Modal<QMessageBox>();
        if (!box) return false;
        // The window system activates it a moment after it shows.
        if (!box->isActiveWindow() && ++waits < 250) return false;
        parent = box->parentWidget();
        // The focus must be inside the box or on the box itself, so the keyboard answers it rather
        // than the dialog behind it.
        boxHasFocus = box->isAncestorOf(QApplication::focusWidget()) || box->hasFocus();
        box->accept();
        return true;
    });
    steps.push_back([&] {
        auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        // After the box closes, the dialog that raised it must be the active modal window again
        // before it is rejected.
        if (!d || d != raisedBy) return false;
        d->reject();
        return true;
    });
    // In the user address chain the user dialog is still open once the address dialog is rejected,
    // so it is closed as the last step.
    if (chain == "user address") {
        steps.push_back([&] {
            auto* d = Modal<console::FrmUserSet>();
            if (!d) return false;
            d->reject();
            return true;
        });
    }
    Driver driver(std::move(steps));
    if (chain == "env") {
        Control<QAction>(*win.w, "OptionMenuEnv")->trigger();
        QTest::mouseClick(win.Find<QPushButton>("BtnAdminMail"), Qt::LeftButton);
    } else {
        win.UserPage();
        Control<QTableWidget>(*win.w, "GrdQuota")->setCurrentCell(0, 1);
        QTest::mouseClick(Control<QToolButton>(*win.w, "BtnUser"), Qt::LeftButton);
    }
    QVERIFY(driver.finished());
    QVERIFY(raisedBy);
    QCOMPARE(parent, raisedBy);
    QVERIFY(boxHasFocus);
}

// A quota.csv the service would refuse: said when the console opens, never written over when it
// closes with Yes, while the edit on the environment page is saved.
void WindowChainsTest::aFileTheServiceRefusesIsSaidAndKept_data() {
    // Each row breaks the good file in one way; QByteArray::replace changes every occurrence, so
    // the CR LF rows alter each line start or line end.
    QTest::addColumn<QByteArray>("from");  // in the good file's bytes, this ...
    QTest::addColumn<QByteArray>("to");    // ... becomes this
    QTest::newRow("a name lost from the header") << QByteArray("\"dir_now\",") << QByteArray();
    QTest::newRow("byte-order mark") << QByteArray("\"user_name\"")
                                     << QByteArray("\xEF\xBB\xBF\"user_name\"");
    QTest::newRow("cells that do not decipher") << QByteArray("\r\n\"") << QByteArray("\r\n\"%%");
    QTest::newRow("bytes of no text") << QByteArray("\r\n\"") << QByteArray("\r\n\"\x82\xA0");
    QTest::newRow("LF line ends") << QByteArray("\r\n") << QByteArray("\n");
}

void WindowChainsTest::aFileTheServiceRefusesIsSaidAndKept() {
    QFETCH(QByteArray, from);
    QFETCH(QByteArray, to);
    Window win;
    const std::string root = win.machine.root();
    WriteUsers(root, {{"alice", root, "100", "80", "10", "", "1"}});
    QByteArray bytes = QByteArray::fromStdString(TestDir::Read(root + "quota.csv"));
    // The pattern must occur, or the row would test an unchanged file.
    QVERIFY(bytes.contains(from));
    bytes.replace(from, to);
    TestDir::Write(root + "quota.csv", bytes.toStdString());
    QVERIFY(win.Show());
    // The broken file is told once when the console opens, and the message names quota.csv.
    QCOMPARE(win.prompter.told.size(), std::size_t(1));
    QVERIFY2(console::QFromCp(win.prompter.told[0]).contains("quota.csv"),
             qPrintable(console::QFromCp(win.prompter.told[0])));

    Control<QAction>(*win.w, "OptionMenuEnv")->trigger();
    win.Find<QLineEdit>("EdtFromMail")->setText("kanri@example.test");
    // Yes answers the closing question, so the console saves what it can as it closes.
    win.prompter.answers = {Answer::Yes};
    QTest::mouseClick(Control<QToolButton>(*win.w, "BtnClose"), Qt::LeftButton);
    QVERIFY(!win.w->isVisible());
    // quota.csv must keep its broken bytes and no quotaback.csv is made, while the sender address
    // typed on the environment page reaches env.csv.
    QCOMPARE(QByteArray::fromStdString(TestDir::Read(root + "quota.csv")), bytes);
    QVERIFY(!std::filesystem::exists(root + "quotaback.csv"));
    tarvix::TMlb2 env = LoadTable(root + "env.csv");
    env.First();
    QCOMPARE(env.GetFieldByName("from_mail_addr"), std::string("kanri@example.test"));
}

// オプション → Selvend with an unsaved edit: the closing question, whose Cancel keeps the console
// with the edit, No starts the updater without saving, Yes saves first.
void WindowChainsTest::updaterAsksAboutUnsavedEdits_data() {
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<bool>("started");
    QTest::addColumn<bool>("saved");
    // Each row gives the answer to the closing question and whether the updater must start and the
    // save happen.
    QTest::newRow("cancel") << Answer::Cancel << false << false;
    QTest::newRow("no") << Answer::No << true << false;
    QTest::newRow("yes") << Answer::Yes << true << true;
}

void WindowChainsTest::updaterAsksAboutUnsavedEdits() {
    QFETCH(Answer, answer);
    QFETCH(bool, started);
    QFETCH(bool, saved);
    Window win;
    QVERIFY(win.Show());
    QSignalSpy closed(win.w.get(), &console::FrmQuota::closed);
    const std::string envBefore = TestDir::Read(win.machine.root() + "env.csv");
    win.Find<QLineEdit>("EdtFromMail")->setText("kanri@example.test");
    // The first question is answered Yes; the second, the closing question, gets the row's answer.
    win.prompter.answers = {Answer::Yes, answer};
    Control<QAction>(*win.w, "OptionMenuSelvend")->trigger();
    QCOMPARE(win.prompter.asked.size(), std::size_t(2));
    QCOMPARE(win.prompter.asked[1].text, console::Cp932(console::text::kAskSaveAndClose));
    QCOMPARE(win.prompter.asked[1].buttons, console::Buttons::YesNoCancel);
    // The launcher starts the updater and the window emits closed once only when the answer is not
    // Cancel.
    QCOMPARE(win.launcher.starts.size(), std::size_t(started ? 1 : 0));
    QCOMPARE(closed.count(), started ? 1 : 0);
    // env.csv changes only when Yes saved the typed sender address.
    QCOMPARE(TestDir::Read(win.machine.root() + "env.csv") != envBefore, saved);
    // On Cancel the console stays open and the edit is still in its field.
    if (!started) {
        QVERIFY(win.w->isVisible());
        QCOMPARE(win.Find<QLineEdit>("EdtFromMail")->text(), QString("kanri@example.test"));
    }
}

// サービスの起動 answered いいえ: the window's close box then asks the closing question, whose No
// closes the console.
void WindowChainsTest::closeAfterNoOnStartService() {
    Window win;
    QVERIFY(win.Show());
    QSignalSpy closed(win.w.get(), &console::FrmQuota::closed);
    Control<QAction>(*win.w, "OptionMenuEnv")->trigger();
    // No to the question asked by the service start button; the window must stay open after it.
    win.prompter.answers = {Answer::No};
    QTest::mouseClick(win.Find<QPushButton>("BtnServiceStart"), Qt::LeftButton);
    QCOMPARE(win.prompter.asked.size(), std::size_t(1));
    QCOMPARE(win.prompter.asked[0].text, console::Cp932(console::text::kAskStartServiceAndClose));
    QVERIFY(win.w->isVisible());
    // No again, now to the closing question asked by close(), which is expected to be the
    // save-and-start question with three buttons.
    win.prompter.answers = {Answer::No};
    win.w->close();
    QCOMPARE(win.prompter.asked.size(), std::size_t(2));
    QCOMPARE(win.prompter.asked[1].text, console::Cp932(console::text::kAskSaveAndStart));
    QCOMPARE(win.prompter.asked[1].buttons, console::Buttons::YesNoCancel);
    // The window closed once and the service was never started.
    QCOMPARE(closed.count(), 1);
    QCOMPARE(win.service.starts, 0);
}

namespace {

// Records the texts a widget draws.
class TextRecorder : public QPaintDevice {
  public:
    // A paint device that only records texts: its engine keeps each text item and the point where
    // it is drawn and drops every other drawing, so tests can read what a widget paints.
    TextRecorder(QSize size) : size_(size), engine_(this) {}
    QPaintEngine* paintEngine() const override { return &engine_; }
    QStringList texts;
    QList<QPointF> points;  // where each text was drawn

  protected:
    // Fixed metrics: 96 dpi in both directions, 32-bit depth and a pixel ratio of 1; every other
    // metric asked for is 1.
    int metric(PaintDeviceMetric m) const override {
        switch (m) {
            case PdmWidth: return size_.width();
            case PdmHeight: return size_.height();
            case PdmDpiX: case PdmDpiY: case PdmPhysicalDpiX: case PdmPhysicalDpiY: return 96;
            case PdmDepth: return 32;
            case PdmDevicePixelRatio: return 1;
            // The scaled ratio is the ratio multiplied by devicePixelRatioFScale, as QPaintDevice
            // expects.
            case PdmDevicePixelRatioScaled: return 1 * QPaintDevice::devicePixelRatioFScale();
            default: return 1;
        }
    }

  private:
    class Engine : public QPaintEngine {
      public:
        // Claiming all features makes QPainter pass each call to this engine instead of emulating
        // it, so text reaches drawTextItem.
        explicit Engine(TextRecorder* owner) : QPaintEngine(AllFeatures), owner_(owner) {}
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState&) override {}
        // Everything but text is left undrawn.
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
        void drawTiledPixmap(const QRectF&, const QPixmap&, const QPointF&) override {}
        void drawImage(const QRectF&, const QImage&, const QRectF&,
                       Qt::ImageConversionFlags) override {}
        void drawPath(const QPainterPath&) override {}
        void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
        void drawPolygon(const QPoint*, int, PolygonDrawMode) override {}
        void drawRects(const QRectF*, int) override {}
        void drawRects(const QRect*, int) override {}
        void drawLines(const QLineF*, int) override {}
        void drawLines(const QLine*, int) override {}
        void drawEllipse(const QRectF&) override {}
        void drawEllipse(const QRect&) override {}
        void drawPoints(const QPointF*, int) override {}
        void drawPoints(const QPoint*, int) override {}
        // One call per text run; a text mixing scripts arrives as several runs, which
        // fileDialogColumnsDrawnWhole joins before searching.
        void drawTextItem(const QPointF& p, const QTextItem& item) override {
            owner_->texts << item.text();
            owner_->points << p;
        }
        Type type() const override { return User; }

      private:
        TextRecorder* owner_;
    };
    QSize size_;
    // Mutable because paintEngine() is const yet must return a non-const engine.
    mutable Engine engine_;
};

}  // namespace

// The user page at the window's default size: sizes of 4, 7 and 19 digits with the unit letter
// and the warning or over mark draw whole, as does the row number from row 1,000 on; a column
// narrowed by hand ends in "…" and its tooltip has the whole text.
void WindowChainsTest::sizeColumnsDrawWholeTexts() {
    Window win;
    tarvix::TMlb2 users = tarvix::DefaultSettingsTable(tarvix::SettingsTable::User);
    // Triples of maximum, warning and current size, used in turn with r % 5; row 0 has 1025 above
    // its maximum 1000 (over), row 1 has 1025 above its warning 1000 but not its maximum 2000
    // (warned).
    const std::vector<std::array<const char*, 3>> sizes = {
        {"1000", "1000", "1025"},                                   // over (and warned)
        {"2000", "1000", "1025"},                                   // warned
        {"9000000", "8000000", "8500000"},                          // warned
        {"9223372036854775807", "9000000000000000000", "9223372036854775807"},  // warned
        {"1000000000000000000", "900000000000000000", "9223372036854775807"},   // over
    };
    // 1005 rows so that rows 995 to 999 exist, whose row numbers have four digits from 1,000 on.
    for (int r = 0; r < 1005; ++r) {
        const auto cells = tarvix::DefaultRow(tarvix::SettingsTable::User);
        users.AppendRow();
        for (std::size_t c = 0; c < cells.size(); ++c) users.SetField(int(c) + 1, cells[c]);
        const auto& s = sizes[std::size_t(r) % sizes.size()];
        users.SetFieldByName("user_name", "u" + std::to_string(r));
        users.SetFieldByName("dir_name", "/srv/u" + std::to_string(r));
        users.SetFieldByName("dir_max", s[0]);
        users.SetFieldByName("dir_keikoku", s[1]);
        users.SetFieldByName("dir_now", s[2]);
        // Unit code 2 shows sizes with K, so row 0's current size reads "1025K".
        users.SetFieldByName("tani", "2");
    }
    users.SaveToFile(win.machine.root() + "quota.csv");
    QVERIFY(win.Show());
    win.UserPage();
    QTableWidget* grid = Control<QTableWidget>(*win.w, "GrdQuota");
    QCOMPARE(grid->item(0, 6)->text(), QString("1025K"));
    QVERIFY(!grid->item(0, 4)->icon().isNull());
    QVERIFY(!grid->item(1, 5)->icon().isNull());
    // Renders the grid's viewport into a fresh recorder and returns every text drawn, after
    // pending events so scrolls and layout are done.
    const auto drawn = [grid] {
        QApplication::processEvents();
        TextRecorder recorder(grid->viewport()->size());
        grid->viewport()->render(&recorder);
        return recorder.texts;
    };
    // The first five rows and rows 995 to 999, each in the row number column and the three size
    // columns.
    for (int first : {0, 995}) {
        for (int row = first; row < first + 5; ++row) {
            for (int column : {0, 4, 5, 6}) {
                // Wide sizes may put a column beyond the window's width: scrolled to.
                grid->scrollToItem(grid->item(row, column));
                const QStringList texts = drawn();
                const QString whole = grid->item(row, column)->text();
                QVERIFY2(texts.contains(whole), qPrintable(QString("row %1 column %2: %3 not in %4")
                                                               .arg(row).arg(column).arg(whole)
                                                               .arg(texts.join(' '))));
            }
        }
    }
    // At 40 px column 6 is too narrow for its sizes, so at least one drawn text ends in U+2026.
    grid->setColumnWidth(6, 40);
    const QStringList texts = drawn();
    QVERIFY(std::any_of(texts.begin(), texts.end(),
                        [](const QString& t) { return t.endsWith(QChar(0x2026)); }));
    // Row 998 uses triple 998 % 5 = 3, a current size of 9223372036854775807, so its tooltip is
    // that number with K.
    QCOMPARE(grid->item(998, 6)->toolTip(), QString("9223372036854775807K"));
    QVERIFY(grid->item(998, 0)->toolTip().isEmpty());
}

// At the default window size and at 1280×780 the sizes and row numbers are drawn whole: a
// warned 1000K beside its mark, 19-digit MByte sizes with their marks, the last row's number.
void WindowChainsTest::sizesDrawnWholeAtTheDefaultSize_data() {
    QTest::addColumn<QSize>("size");
    // Each string holds maximum, warning, current size and unit code separated by single blanks,
    // split apart in the test.
    QTest::addColumn<QStringList>("rows");  // max, warning, now, unit code
    const QStringList kilo{"2000 1000 1025 2", "1000 1000 1000 2"};
    const QStringList huge{"1111111111111111111 1111111111111111111 9223372036854775807 1",
                           "9223372036854775807 8888888888888888888 9000000000000000000 1",
                           "9223372036854775807 9223372036854775807 10 1"};
    // Two window sizes times two sets of rows give four data rows, named with the width.
    for (const QSize size : {QSize(1000, 640), QSize(1280, 780)}) {
        const QByteArray at = QByteArray::number(size.width());
        QTest::newRow("1000K warned " + at) << size << kilo;
        QTest::newRow("19 digits marked " + at) << size << huge;
    }
}

void WindowChainsTest::sizesDrawnWholeAtTheDefaultSize() {
    QFETCH(QSize, size);
    QFETCH(QStringList, rows);
    Window win;
    tarvix::TMlb2 users = tarvix::DefaultSettingsTable(tarvix::SettingsTable::User);
    for (int r = 0; r < rows.size(); ++r) {
        const QStringList s = rows[r].split(' ');
        const auto cells = tarvix::DefaultRow(tarvix::SettingsTable::User);
        users.AppendRow();
        for (std::size_t c = 0; c < cells.size(); ++c) users.SetField(int(c) + 1, cells[c]);
        users.SetFieldByName("user_name", "u" + std::to_string(r));
        users.SetFieldByName("dir_name", "/srv/u" + std::to_string(r));
        users.SetFieldByName("dir_max", s[0].toStdString());
        users.SetFieldByName("dir_keikoku", s[1].toStdString());
        users.SetFieldByName("dir_now", s[2].toStdString());
        users.SetFieldByName("tani", s[3].toStdString());
    }
    users.SaveToFile(win.machine.root() + "quota.csv");
    win.Make();
    win.w->resize(size);
    QVERIFY(win.Show());
    win.UserPage();
    QTableWidget* grid = Control<QTableWidget>(*win.w, "GrdQuota");
    // The grid has kUserLimit rows whatever the file holds, so the last row's number and row 9998
    // can be checked though only two or three rows have data.
    QCOMPARE(grid->rowCount(), console::kUserLimit);
    QVERIFY(!grid->item(0, 5)->icon().isNull());
    std::vector<std::pair<int, int>> cells{{console::kUserLimit - 1, 0}, {9998, 0}};
    for (int row = 0; row < rows.size(); ++row)
        for (int column : {0, 4, 5, 6}) cells.push_back({row, column});
    QStringList cut;
    for (const auto& [row, column] : cells) {
        grid->scrollToItem(grid->item(row, column));
        QApplication::processEvents();
        // Only the cell itself, as the grid paints it.
        const QRect rect = grid->visualItemRect(grid->item(row, column));
        TextRecorder recorder(grid->viewport()->size());
        // Renders only the cell's rectangle at its own place, so the recorded texts are what the
        // grid paints in that cell.
        grid->viewport()->render(&recorder, rect.topLeft(), QRegion(rect));
        const QString whole = grid->item(row, column)->text();
        // Every failing cell is collected with its 1-based row, column and width so one failure
        // report lists them all.
        if (!recorder.texts.contains(whole))
            cut << QString("row %1 column %2 (%3 px): %4 drawn as %5")
                       .arg(row + 1).arg(column).arg(grid->columnWidth(column))
                       .arg(whole, recorder.texts.join('|'));
    }
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join("; ")));
}

// At the window's smallest size the tree's labels are whole: the pages give way.
void WindowChainsTest::treeLabelsWholeAtTheSmallestSize() {
    Window win;
    QVERIFY(win.Show());
    // A 1×1 request leaves the window at its smallest allowed size.
    win.w->resize(1, 1);
    QApplication::processEvents();
    auto* tree = Control<QTreeWidget>(*win.w, "TreQuota");
    QTreeWidgetItem* server = tree->topLevelItem(0);
    server->setExpanded(true);
    QApplication::processEvents();
    QList<QTreeWidgetItem*> items{server};
    for (int k = 0; k < server->childCount(); ++k) items << server->child(k);
    for (QTreeWidgetItem* item : items) {
        // Builds the option a view item would be painted with and asks the style for its text
        // rectangle, which must be at least the label's advance in the tree's font.
        QStyleOptionViewItem option;
        option.initFrom(tree->viewport());
        option.rect = tree->visualItemRect(item);
        option.features = QStyleOptionViewItem::HasDisplay | QStyleOptionViewItem::HasDecoration;
        // Falls back to 16×16 when the tree has no valid icon size.
        option.decorationSize = tree->iconSize().isValid() ? tree->iconSize() : QSize(16, 16);
        option.icon = item->icon(0);
        option.text = item->text(0);
        const QRect text = tree->style()->subElementRect(QStyle::SE_ItemViewItemText, &option, tree);
        QVERIFY2(text.width() >= tree->fontMetrics().horizontalAdvance(item->text(0)),
                 qPrintable(item->text(0)));
    }
}


// Export typed onto the installation's quota.csv, the system's replace question answered Yes:
// refused with a message, the file as it was; the dialog did not start in the installation.
void WindowChainsTest::exportRefusesTheInstallationsSettingsFile() {
    Window win;
    QVERIFY(win.Show());
    win.UserPage();
    const std::string quota = win.machine.root() + "quota.csv";
    const std::string before = TestDir::Read(quota);
    const QString previous = QDir::currentPath();
    // The current directory is the installation root, as when the console is started from there;
    // it is restored right after the click, before any check can return early.
    QDir::setCurrent(QString::fromStdString(win.machine.root()));  // started from there
    QString startedIn;
    bool namesStretch = false;  // the dialog's columns as the console sets them
    Driver driver({
        [&] {
            auto* d = Modal<QFileDialog>();
            if (!d) return false;
            startedIn = d->directory().absolutePath();
            auto* view = d->findChild<QTreeView*>("treeView");
            namesStretch = view && view->header()->sectionResizeMode(0) == QHeaderView::Stretch;
            auto* name = d->findChild<QLineEdit*>("fileNameEdit");
            // The name has no extension, yet the replace question follows, so the dialog completes
            // it to the existing quota.csv.
            name->setText(QString::fromStdString(win.machine.root()) + "quota");
            Later([name] { QTest::keyClick(name, Qt::Key_Return); });
            return true;
        },
        [&] {
            auto* replace = Modal<QMessageBox>();
            if (!replace) return false;
            // The file dialog's own replace question answered Yes; the console must still refuse
            // the export after it.
            replace->button(QMessageBox::Yes)->click();
            return true;
        },
    });
    QTest::mouseClick(Control<QToolButton>(*win.w, "BtnExport"), Qt::LeftButton);
    QDir::setCurrent(previous);
    QVERIFY(driver.finished());
    QCOMPARE(TestDir::Read(quota), before);
    // The dialog must not have opened in the installation root although that was the current
    // directory.
    QVERIFY(QDir(startedIn) != QDir(QString::fromStdString(win.machine.root())));
    QVERIFY(namesStretch);
    QCOMPARE(win.prompter.told.size(), std::size_t(1));
    const QString told = console::QFromCp(win.prompter.told[0]);
    // One message naming quota.csv, and not the export's completion text.
    QVERIFY2(told.contains("quota.csv") && !told.contains(U("終了しました")), qPrintable(told));
}

// 最大容量 takes no number beyond what it holds, typed or pasted, and says why; a paste that fits
// is taken.
void WindowChainsTest::maxSizeSaysWhyNumbersAreRefused_data() {
    QTest::addColumn<bool>("paste");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("kept");
    QTest::addColumn<int>("told");
    // Typing 20 nines keeps 18: a 19th nine would give 9999999999999999999, above
    // 9223372036854775807, so it and the 20th are refused, each told once, giving 2 messages.
    QTest::newRow("twenty nines typed") << false << QString(20, '9') << QString(18, '9') << 2;
    // A paste is taken whole or not at all; refused, the field keeps its starting text "10" and
    // one message is told.
    QTest::newRow("twenty nines pasted") << true << QString(20, '9') << QString("10") << 1;
    QTest::newRow("the largest pasted") << true << "9223372036854775807" << "9223372036854775807"
                                        << 0;
    QTest::newRow("one beyond pasted") << true << "9223372036854775808" << "10" << 1;
    // Letters are refused without a message.
    QTest::newRow("letters pasted") << true << "abc" << "10" << 0;
}

void WindowChainsTest::maxSizeSaysWhyNumbersAreRefused() {
    QFETCH(bool, paste);
    QFETCH(QString, input);
    QFETCH(QString, kept);
    QFETCH(int, told);
    Window win;
    QVERIFY(win.Show());
    win.UserPage();
    Control<QTableWidget>(*win.w, "GrdQuota")->setCurrentCell(0, 1);
    // The clipboard is filled before the dialog opens; only the paste rows use it.
    QApplication::clipboard()->setText(input);
    QString after;
    std::size_t toldMeanwhile = 0;
    Driver driver({
        [&] {
            auto* d = Modal<console::FrmUserSet>();
            if (!d) return false;
            auto* max = Control<QLineEdit>(*d, "SpnMaxSize");
            max->setFocus();
            max->selectAll();
            if (paste) {
                QTest::keySequence(max, QKeySequence::Paste);
            } else {
                QTest::keyClicks(max, input);
            }
            after = max->text();
            // The messages are counted while the dialog is still open, before reject.
            toldMeanwhile = win.prompter.told.size();
            d->reject();
            return true;
        },
    });
    QTest::mouseClick(Control<QToolButton>(*win.w, "BtnUser"), Qt::LeftButton);
    QVERIFY(driver.finished());
    QCOMPARE(after, kept);
    QCOMPARE(toldMeanwhile, std::size_t(told));
    if (told > 0) {
        const QString text = console::QFromCp(win.prompter.told[0]);
        // The message names the field and the largest number it holds.
        QVERIFY2(text.contains(U("「最大容量」")) && text.contains("9223372036854775807"),
                 qPrintable(text));
    }
}

// The environment page at the default window size and at 1280×780: the right column whole, no
// sideways scrolling; the mail test's result takes no line from the fields below it.
void WindowChainsTest::envPageWholeAtTheDefaultSize_data() {
    QTest::addColumn<QSize>("size");
    QTest::newRow("default") << QSize(1000, 640);
    QTest::newRow("1280") << QSize(1280, 780);
}

void WindowChainsTest::envPageWholeAtTheDefaultSize() {
    QFETCH(QSize, size);
    Window win;
    win.Make();
    win.w->resize(size);
    QVERIFY(win.Show());
    Control<QAction>(*win.w, "OptionMenuEnv")->trigger();
    QApplication::processEvents();
    auto* env = Control<console::TabEnvPage>(*win.w, "TabEnv");
    auto* scroll = Control<QScrollArea>(*env, "ScrEnv");
    QWidget* viewport = scroll->viewport();
    QStringList cut;
    for (const char* name : {"GrpMail", "GrpService", "GrpMailInterval", "GrpReport",
                             "GrpCheckInterval", "ChkRecursive", "BtnServiceStart", "CmbCPU"}) {
        auto* w = Control<QWidget>(*env, name);
        const QRect r(w->mapTo(viewport, QPoint(0, 0)), w->size());
        if (r.right() >= viewport->width() || w->width() < w->minimumSizeHint().width())
            cut << QString("%1 %2..%3 of %4").arg(name).arg(r.left()).arg(r.right())
                       .arg(viewport->width());
    }
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join("; ")));
    // The right column fits, so no sideways scroll bar is shown.
    QVERIFY(!scroll->horizontalScrollBar()->isVisible());

    auto* below = Control<QWidget>(*env, "ChkSSLSmtp");
    // The check box's place before the result is shown; a result text taking a line from the
    // fields below would push it down.
    const int before = below->mapTo(env, QPoint(0, 0)).y();
    env->ShowMailTestResult(console::Cp932(console::text::kMailSmtpAuthError));
    QApplication::processEvents();
    QCOMPARE(below->mapTo(env, QPoint(0, 0)).y(), before);
}

// The import summary as its box draws it: the numbers stand in one column.
void WindowChainsTest::importSummaryNumbersInOneColumn() {
    console::ImportPlan plan;
    // 120 rows, of which 118 imported and 2 rejected, the last rejected one at row 57 with code
    // -4.
    plan.total = 120;
    plan.imported = 118;
    plan.rejected = 2;
    plan.last_rejected_row = 57;
    plan.last_code = -4;
    std::unique_ptr<QMessageBox> box(console::NewMessageBox(
        nullptr, console::Cp932(console::text::kAppTitle), console::ImportSummary(plan),
        console::Severity::Information));
    box->show();
    QApplication::processEvents();
    auto* label = box->findChild<QLabel*>("qt_msgbox_label");
    QVERIFY(label);
    TextRecorder recorder(label->size());
    label->render(&recorder);
    QMap<QString, qreal> at;
    // Maps each drawn text to the x of its start, so each number must be drawn as its own run to
    // be found.
    for (int i = 0; i < recorder.texts.size(); ++i) at[recorder.texts[i]] = recorder.points[i].x();
    QStringList missing;
    for (const char* number : {"120", "118", "2", "57", "-4"})
        if (!at.contains(number)) missing << number;
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(' ') + " not drawn apart in: " +
                                           recorder.texts.join('|')));
    // Each number starts within 1 px of where 120 starts, so all stand in one column.
    for (const char* number : {"118", "2", "57", "-4"})
        QVERIFY2(qAbs(at[number] - at["120"]) < 1,
                 qPrintable(QString("%1 at %2, 120 at %3").arg(number).arg(at[number]).arg(at["120"])));
    // The whole text still fits the box.
    QVERIFY(label->width() >= label->sizeHint().width());
}

// The file dialogs' columns as drawn: type, size and date whole and in Japanese, at the dialog's
// first size and wider, the name column taking what the dialog grows by.
void WindowChainsTest::fileDialogColumnsDrawnWhole() {
    TestDir dir;
    std::filesystem::create_directories(dir.File("folder"));
    // 559 bytes is shown in bytes; big.csv has 3 × 1024 + 100 = 3172 bytes, and 3172 / 1024 ≈
    // 3.097 is shown as "3.1 KB".
    TestDir::Write(dir.File("users.csv"), std::string(559, 'x'));
    TestDir::Write(dir.File("big.csv"), std::string(3 * 1024 + 100, 'x'));
    QFileDialog dialog;
    // The Qt dialog rather than the native one, so its tree view exists to be found and rendered.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    console::UseJapaneseFileColumns(dialog);
    dialog.setDirectory(QString::fromStdString(dir.File("")));
    dialog.setViewMode(QFileDialog::Detail);
    dialog.show();
    auto* view = dialog.findChild<QTreeView*>("treeView");
    // The file model lists the folder after the dialog shows, so the three entries are awaited.
    QTRY_COMPARE(view->model()->rowCount(view->rootIndex()), 3);
    // The width is taken before the first resize, so the checks run at the dialog's first width
    // and 300 px wider.
    for (const int width : {dialog.width(), dialog.width() + 300}) {
        dialog.resize(width, dialog.height());
        QApplication::processEvents();
        TextRecorder recorder(view->viewport()->size());
        view->viewport()->render(&recorder);
        // A text of two scripts is drawn in two runs, one after the other.
        const QString drawn = recorder.texts.join(QString());
        QStringList cut;
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 4; ++c) {
                const QString text = view->model()->index(r, c, view->rootIndex()).data().toString();
                if (!drawn.contains(text)) cut << text;
            }
        }
        // No U+2026 may appear anywhere, as that would mean some text was cut.
        if (drawn.contains(QChar(0x2026))) cut << "…";
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join('|') + " not whole in " + recorder.texts.join('|')));
        int sum = 0;
        for (int c = 0; c < view->header()->count(); ++c) sum += view->header()->sectionSize(c);
        // The header sections must fill the viewport to within 1 px at both widths.
        QVERIFY2(sum >= view->viewport()->width() - 1,
                 qPrintable(QString("%1 of %2").arg(sum).arg(view->viewport()->width())));
    }
    QStringList sizes, types;
    for (int r = 0; r < 3; ++r) {
        sizes << view->model()->index(r, 1, view->rootIndex()).data().toString();
        types << view->model()->index(r, 2, view->rootIndex()).data().toString();
        const QString date = view->model()->index(r, 3, view->rootIndex()).data().toString();
        QVERIFY2(QRegularExpression("^\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}$").match(date).hasMatch(),
                 qPrintable(date));
    }
    // Sorted because the order of folder and files in the view is not checked; the folder's size
    // is the empty text.
    sizes.sort();
    types.sort();
    QCOMPARE(sizes, (QStringList{"", "3.1 KB", U("559 バイト")}));
    QCOMPARE(types, (QStringList{U("CSV ファイル"), U("CSV ファイル"), U("フォルダー")}));
}

QTEST_MAIN(WindowChainsTest)
#include "window_chains_test.moc"

// A one-line text by each way into the console, then the bytes the save stored: blanks of any
// width around an address are trimmed the same way everywhere; what the mail path cannot send
// (a line break in a subject, a blank inside an address, a full-width address) is refused,
// said, and the file keeps what it held.
enum class TextWay { Paste, Typed, UserPaste, UserTyped, UserDialog, AdminDialog, Import };
// Needed to put TextWay in a QTest data column and fetch it with QFETCH.
Q_DECLARE_METATYPE(TextWay)

void WindowChainsTest::oneLineTextsAreStoredAsTheMailPathSendsThem_data() {
    QTest::addColumn<TextWay>("way");
    QTest::addColumn<QString>("control");  // Paste and Typed: the page's field
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("column");
    QTest::addColumn<QString>("stored");   // null: refused, the cell keeps what it held
    QTest::addColumn<QString>("message");  // part of what is told when refused
    // Default-constructed, so isNull() is true; the test uses that to tell a refused row from one
    // whose expected text is given.
    const QString none;
    // A trailing ideographic space is trimmed, so only the address is stored.
    QTest::newRow("管理者メールアドレス pasted, ideographic space after")
        << TextWay::Paste << "EdtAdminMail" << U("a@example.test　") << "env.csv"
        << "admin_mail_addr" << U("a@example.test") << none;
    QTest::newRow("管理者メールアドレス typed, ideographic spaces around")
        << TextWay::Typed << "EdtAdminMail" << U("　a@example.test　") << "env.csv"
        << "admin_mail_addr" << U("a@example.test") << none;
    QTest::newRow("sender pasted, a name and an ideographic space")
        << TextWay::Paste << "EdtFromMail" << U("管理 <quota@example.test>　") << "env.csv"
        << "from_mail_addr" << U("管理 <quota@example.test>") << none;
    QTest::newRow("管理者メールアドレス in full-width letters")
        << TextWay::Paste << "EdtAdminMail" << U("ａ@example.test") << "env.csv"
        << "admin_mail_addr" << none << U("送信できない文字");
    QTest::newRow("管理者メールアドレス by the dialog")
        << TextWay::AdminDialog << "" << U("a@example.test　\nb@example.test") << "env.csv"
        << "admin_mail_addr" << U("a@example.test, b@example.test") << none;
    QTest::newRow("SMTP server pasted, ideographic space after")
        << TextWay::Paste << "EdtSmtpServer" << U("mail.example.test　") << "env.csv"
        << "smtp_svr" << U("mail.example.test") << none;
    QTest::newRow("SMTP server pasted with a line break")
        << TextWay::Paste << "EdtSmtpServer" << U("mail.example.test\r\nx") << "env.csv"
        << "smtp_svr" << none << U("制御文字（CR）");
    QTest::newRow("user's address pasted, ideographic space after")
        << TextWay::UserPaste << "" << U("u@example.test　") << "quota.csv" << "mail_addr"
        << U("u@example.test") << none;
    QTest::newRow("user's address typed, ideographic space after")
        << TextWay::UserTyped << "" << U("u@example.test　") << "quota.csv" << "mail_addr"
        << U("u@example.test") << none;
    QTest::newRow("user's address by the dialog")
        << TextWay::UserDialog << "" << U("　u@example.test　") << "quota.csv" << "mail_addr"
        << U("u@example.test") << none;
    QTest::newRow("user's address with a blank inside")
        << TextWay::UserPaste << "" << U("u @example.test") << "quota.csv" << "mail_addr"
        << none << U("送信できない文字");
    QTest::newRow("imported, ideographic space after")
        << TextWay::Import << "" << U("i@example.test　") << "quota.csv" << "mail_addr"
        << U("i@example.test") << none;
    // An imported address with a line break is rejected with code -10 on the Mail_Address column
    // and the imported row never reaches quota.csv.
    QTest::newRow("imported with a line break")
        << TextWay::Import << "" << U("i@example.test\r\nBcc: x@y") << "quota.csv"
        << "mail_addr" << none << U("-10: Mail_Address");
    QTest::newRow("imported in full-width letters")
        << TextWay::Import << "" << U("ｉ@example.test") << "quota.csv" << "mail_addr" << none
        << U("-10: Mail_Address");
    QTest::newRow("subject pasted with line breaks")
        << TextWay::Paste << "EdtOverSubject" << U("Over\r\nBcc: x@y\r\nX-Inj: 1") << "msg.csv"
        << "over_subject" << none << U("制御文字（CR）");
    QTest::newRow("subject typed with a line feed")
        << TextWay::Typed << "EdtKeikokuSubject" << U("注意\n") << "msg.csv" << "keikoku_subject"
        << none << U("制御文字（LF）");
}

void WindowChainsTest::oneLineTextsAreStoredAsTheMailPathSendsThem() {
    QFETCH(TextWay, way);
    QFETCH(QString, control);
    QFETCH(QString, text);
    QFETCH(QString, file);
    QFETCH(QString, column);
    QFETCH(QString, stored);
    QFETCH(QString, message);
    Window win;
    const std::string root = win.machine.root();
    WriteUsers(root, {{"alice", root, "100", "80", "10", "a@example.test", "1"}});
    // The cell of set 1's row (msg.csv), the environment's row, or the imported user's row.
    auto cellNow = [&]() -> std::string {
        tarvix::TMlb2 t = LoadTable(root + file.toStdString());
        const std::string want = file == "quota.csv" ? (way == TextWay::Import ? "imp" : "alice")
                                                     : "1";
        for (int r = 1; r <= t.RowCount(); ++r) {
            t.GoToRow(r);
            if (file == "env.csv" ||
                t.GetFieldByName(file == "msg.csv" ? "msg_no" : "user_name") == want)
                return t.GetFieldByName(column.toStdString());
        }
        return "(no row)";
    };
    // Read before the console opens, so a refused save can be compared with what the file held.
    const std::string before = cellNow();
    QVERIFY(win.Show());
    auto paste = [&](QLineEdit* edit) {
        QApplication::clipboard()->setText(text);
        edit->setFocus();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    };
    // As a Japanese input method types: the text committed into the field.
    auto type = [&](QLineEdit* edit) {
        edit->setFocus();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QInputMethodEvent typed;
        typed.setCommitString(text);
        QApplication::sendEvent(edit, &typed);
    };
    std::deque<Driver::Step> steps;
    switch (way) {
        case TextWay::Paste:
        case TextWay::Typed: {
            const bool subject = control.endsWith("Subject");
            // Subject fields lie on the mail page; every other field named by control lies on the
            // environment page.
            Control<QAction>(*win.w, subject ? "OptionMenuMail1" : "OptionMenuEnv")->trigger();
            auto* edit = win.Find<QLineEdit>(control.toLatin1().constData());
            QVERIFY(edit && edit->isEnabled());
            way == TextWay::Paste ? paste(edit) : type(edit);
            // The field holds the text unchanged, so trimming or refusal happens at the save and
            // not on input.
            QCOMPARE(edit->text(), text);
            break;
        }
        case TextWay::AdminDialog:
            Control<QAction>(*win.w, "OptionMenuEnv")->trigger();
            steps.push_back([&] {
                auto* a = Modal<console::FrmAddressSet>();
                if (!a) return false;
                Control<QPlainTextEdit>(*a, "mem_mail_addr")->setPlainText(text);
                QTest::mouseClick(Control<QPushButton>(*a, "BtnOk"), Qt::LeftButton);
                if (a->isVisible()) a->reject();
                return true;
            });
            break;
        case TextWay::UserPaste:
        case TextWay::UserTyped:
        case TextWay::UserDialog:
            win.UserPage();
            Control<QTableWidget>(*win.w, "GrdQuota")->setCurrentCell(0, 1);
            steps.push_back([&] {
                auto* d = Modal<console::FrmUserSet>();
                if (!d) return false;
                auto* mail = Control<console::EllipsisEdit>(*d, "EdtMail");
                if (way == TextWay::UserDialog) {
                    Later([mail] { QTest::mouseClick(mail->button(), Qt::LeftButton); });
                    return true;
                }
                way == TextWay::UserPaste ? paste(mail) : type(mail);
                QTest::mouseClick(Control<QPushButton>(*d, "Ok"), Qt::LeftButton);
                if (d->isVisible()) d->reject();
                return true;
            });
            if (way == TextWay::UserDialog) {
                steps.push_back([&] {
                    auto* a = Modal<console::FrmAddressSet>();
                    if (!a) return false;
                    Control<QPlainTextEdit>(*a, "mem_mail_addr")->setPlainText(text);
                    QTest::mouseClick(Control<QPushButton>(*a, "BtnOk"), Qt::LeftButton);
                    if (a->isVisible()) a->reject();
                    return true;
                });
                steps.push_back([&] {
                    auto* d = Modal<console::FrmUserSet>();
                    if (!d) return false;
                    QTest::mouseClick(Control<QPushButton>(*d, "Ok"), Qt::LeftButton);
                    if (d->isVisible()) d->reject();
                    return true;
                });
            }
            break;
        case TextWay::Import: {
            win.UserPage();
            const std::string exchange = root + "in.csv";
            std::string address;
            // The address must convert to Cp932 for the exchange file, so full-width letters are
            // written as Cp932 bytes.
            QVERIFY(console::FromQ(text, address));
            // The exchange file has the header and CR LF line ends, alice's row unchanged and the
            // imp row carrying the row's address.
            TestDir::Write(exchange,
                           "\"User_Name\",\"User_Alias\",\"Dir_Name\",\"Dir_Max\",\"Dir_Keikoku\","
                           "\"Tani\",\"Mail_Address\",\"Flg_Security\",\"Flg_User\",\"Msg_No\"\r\n"
                           "\"alice\",\"\",\"" + root + "\",\"100\",\"80\",\"1\",\"a@example.test\","
                           "\"0\",\"0\",\"1\"\r\n"
                           "\"imp\",\"\",\"" + root + "\",\"100\",\"80\",\"1\",\"" + address +
                           "\",\"0\",\"0\",\"1\"\r\n");
            // The import takes this path instead of asking for a file.
            win.w->userPage().hooks().open_file = [exchange] {
                return std::optional<std::string>(exchange);
            };
            // Cleared so only messages from the import are checked; No answers the question about
            // measuring, as the comment beside it says.
            win.prompter.told.clear();
            win.prompter.answers = {Answer::No};  // imported without measuring
            QTest::mouseClick(Control<QToolButton>(*win.w, "BtnImport"), Qt::LeftButton);
            break;
        }
    }
    if (!steps.empty()) {
        Driver driver(std::move(steps));
        if (way == TextWay::AdminDialog)
            QTest::mouseClick(win.Find<QPushButton>("BtnAdminMail"), Qt::LeftButton);
        else
            QTest::mouseClick(Control<QToolButton>(*win.w, "BtnUser"), Qt::LeftButton);
        QVERIFY(driver.finished());
    }
    // The import is checked without a save click; every other way ends with one.
    if (way != TextWay::Import)
        QTest::mouseClick(Control<QToolButton>(*win.w, "BtnSave"), Qt::LeftButton);

    QString told;
    for (const auto& t : win.prompter.told) told += console::QFromCp(t) + "\n";
    const std::string cell = cellNow();
    if (stored.isNull()) {
        QVERIFY2(told.contains(message), qPrintable(told));
        // A refused import leaves no imp row; other refusals leave the cell as it was, compared
        // after decoding from Cp932.
        if (way == TextWay::Import)
            QCOMPARE(cell, std::string("(no row)"));
        else
            QCOMPARE(console::QFromCp(cell), console::QFromCp(before));
    } else {
        QCOMPARE(console::QFromCp(cell), stored);
        // An accepted text brings no message saying the save failed or naming a control character.
        QVERIFY2(!told.contains(U("保存できません")) && !told.contains(U("制御文字")),
                 qPrintable(told));
    }
}
