// The real main window on the offscreen platform, with fakes behind its doors: components found
// by name, a closing question answered, the about box closed by a click, the service group,
// the log viewer and the mail test's window handling.
#include "console/main_window.h"

#include <QAction>
#include <QCheckBox>
#include <QDate>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QUdpSocket>
#include <QtTest>
#include <atomic>
#include <thread>

#include "console/console_texts.h"
#include "console/log_viewer.h"
#include "console/splash.h"
#include "console/tab_env.h"
#include "console/ui_text.h"
#include "console_fakes.h"
#include "foundation/settings_tables.h"
#include "free_port.h"
#include "window_fixture.h"

using console::Answer;
using console::Cp932;

namespace {

// Each Window gets a conf with a port from FreePort, so windows built one after another do not
// share a listener port. It shows itself once built.
struct Window : FakedWindow {
    Window() : FakedWindow("[General]\nPort=" + std::to_string(FreePort()) + "\n") { Show(); }
};

// Fixed answers: TLS succeeds, the SMTP open succeeds once release is set, SMTP AUTH is always
// refused and a POP login always fails.
class ScriptedProbe : public console::MailProbe {
  public:
    // Atomic because SmtpOpen reads it in a loop while the test's timer writes it.
    std::atomic<bool> release{true};
    bool TlsLogin(const std::string&, std::uint16_t, bool, const std::string&,
                  const std::string&) override {
        return true;
    }
    // Waits in 5 ms steps until release is true; the row starts with release false, which holds
    // the mail test open for the test.
    bool SmtpOpen(const std::string&, std::uint16_t) override {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return true;
    }
    AuthResult SmtpOpenAuth(const std::string&, std::uint16_t, const std::string&,
                            const std::string&) override {
        return AuthResult::AuthFailed;
    }
    bool PopLogin(const std::string&, std::uint16_t, const std::string&,
                  const std::string&) override {
        return false;
    }
};

}  // namespace

class MainWindowTest : public QObject {
    Q_OBJECT
  private slots:
    void menuItemsByName_data();
    void menuItemsByName();
    void toolButtonsByName_data();
    void toolButtonsByName();
    void toolButtonsAndMenuItemsKeepTheirOwnEnabledStates();
    void pagesTreeAndStatusBar();
    void serviceGroupFollowsTheState();
    void closeAnsweredCancelThenNo();
    void startServiceButtonSavesStartsAndCloses();
    void aboutBoxClosesOnAClick();
    void logViewerShowsTodaysLog();
    void mailTestDisablesTheWindowUntilItsResult();
    void secondWindowOnTheSamePortIsRefused();
    void noBoxOpensBehindTheSplashOrUnderTheHourglass();
};

// Pairs an object name with its expected caption; each row is named after the object.
void MainWindowTest::menuItemsByName_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    const char* items[][2] = {
        {"FileMenuSave", "設定保存(&S)"},
        {"FileMenuExport", "エクスポート(&E)"},
        {"FileMenuImport", "インポート(&I)"},
        {"FileMenuClose", "閉じる(&C)"},
        {"ServerMenuReload", "サーバ更新(&R)"},
        {"ServerMenuAdd", "サーバ追加(&A)"},
        {"ServerMenuDel", "サーバ削除(&D)"},
        {"EditMenuUser", "ﾕｰｻﾞ追加・修正(&A)"},
        {"EdtMenuUserImport", "登録ユーザインポート(&I)"},
        {"EditMenuDel", "ﾕｰｻﾞ削除(&D)"},
        {"EditMenuReload", "最新の情報に更新(&R)"},
        {"OptionMenuUser", "ユーザ設定(&U)"},
        {"OptionMenuMail1", "メール設定(&1)"},
        {"OptionMenuMail2", "解除メール設定(&2)"},
        {"OptionMenuPopUp", "PopUpメッセージ設定(&P)"},
        {"OptionMenuEnv", "環境設定(&E)"},
        {"OptionMenuSelvend", "Selvend(&V)"},
        {"OptionMenuLog", "ログ参照(&L)"},
        {"HelpMenuManual", "マニュアルページを開く"},
        {"HelpMenuVersion", "バージョン情報(&A)"},
    };
    for (const auto& i : items) QTest::newRow(i[0]) << i[0] << QString::fromUtf8(i[1]);
}

// A new window for each row. The manual item is also checked for its F1 shortcut.
void MainWindowTest::menuItemsByName() {
    QFETCH(QString, name);
    QFETCH(QString, caption);
    Window win;
    auto* a = win.w->findChild<QAction*>(name);
    QVERIFY2(a, qPrintable(name));
    QCOMPARE(a->text(), caption);
    if (name == "HelpMenuManual") QCOMPARE(a->shortcut(), QKeySequence(Qt::Key_F1));
}

void MainWindowTest::toolButtonsByName_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("hint");
    const char* buttons[][2] = {
        {"BtnServerReload", "サーバ再検索"},
        {"BtnAddServer", "サーバ追加"},
        {"BtnServerDel", "サーバ削除"},
        {"BtnUser", "ユーザ情報設定"},
        {"BtnDel", "削除"},
        {"BtnReload", "最新の状態に更新"},
        {"BtnImport", "インポート"},
        {"BtnExport", "エクスポート"},
        {"BtnSave", "保存"},
        {"BtnClose", "終了"},
        {"BtnSelvend", "Selvend"},
        {"BtnHelp", "マニュアルページ"},
        {"BtnLog", "ログ参照"},
        {"BtnUserImport", "ユーザ情報インポート"},
        {"BtnVersion", "バージョン情報"},
    };
    for (const auto& b : buttons) QTest::newRow(b[0]) << b[0] << QString::fromUtf8(b[1]);
}

void MainWindowTest::toolButtonsByName() {
    QFETCH(QString, name);
    QFETCH(QString, hint);
    Window win;
    auto* b = win.w->findChild<QToolButton*>(name);
    QVERIFY2(b, qPrintable(name));
    QCOMPARE(b->toolTip(), hint);
}

// Tool buttons and menu actions are not tied together: each is switched here on its own and its
// counterpart must keep its own state.
void MainWindowTest::toolButtonsAndMenuItemsKeepTheirOwnEnabledStates() {
    Window win;
    // At start the user page's tools are off, in the bar and in the menus alike.
    for (const char* name : {"BtnUser", "BtnDel", "BtnReload", "BtnUserImport", "BtnImport",
                             "BtnExport", "BtnServerDel"}) {
        QVERIFY2(!win.Find<QToolButton>(name)->isEnabled(), name);
    }
    QVERIFY(!win.Find<QAction>("FileMenuImport")->isEnabled());
    QVERIFY(!win.Find<QAction>("ServerMenuDel")->isEnabled());
    // The whole edit menu is off at start, not just single items.
    QVERIFY(!Control<QMenu>(*win.w, "EditMenu")->isEnabled());
    // One switched alone leaves the other.
    Control<QToolButton>(*win.w, "BtnSelvend")->setEnabled(false);
    QVERIFY(Control<QAction>(*win.w, "OptionMenuSelvend")->isEnabled());
    Control<QAction>(*win.w, "OptionMenuLog")->setEnabled(false);
    QVERIFY(Control<QToolButton>(*win.w, "BtnLog")->isEnabled());
}

// The six pages, in order, with their object names and captions. The sixth caption ends in a
// space.
void MainWindowTest::pagesTreeAndStatusBar() {
    Window win;
    const char* tabs[][2] = {{"TabServerInfo", "サーバ情報"},     {"TabUser", "ユーザ設定"},
                             {"TabMail1", "メール設定"},          {"TabMail2", "解除メール設定"},
                             {"TabPopUp", "PopUpメッセージ設定"}, {"TabEnv", "環境設定 "}};
    QTabWidget* pages = win.Find<QTabWidget>("PagQuota");
    QCOMPARE(pages->count(), 6);
    for (int i = 0; i < 6; ++i) {
        QCOMPARE(pages->widget(i)->objectName(), QString(tabs[i][0]));
        QCOMPARE(pages->tabText(i), QString::fromUtf8(tabs[i][1]));
    }
    QCOMPARE(pages->currentIndex(), 0);
    QCOMPARE(win.w->windowTitle(), QString("Tarvomax 3.51"));
    const std::string name = win.w->session().state().local_name;
    // The tree: this computer with its five settings nodes.
    auto* tree = win.Find<QTreeWidget>("TreQuota");
    QCOMPARE(tree->topLevelItemCount(), 1);
    QCOMPARE(tree->topLevelItem(0)->text(0), console::QFromCp(name));
    // The top item carries 5 under Qt::UserRole and has five children.
    QCOMPARE(tree->topLevelItem(0)->data(0, Qt::UserRole).toInt(), 5);
    QCOMPARE(tree->topLevelItem(0)->childCount(), 5);
    QCOMPARE(tree->topLevelItem(0)->child(3)->text(0), QString("PopUp設定"));
    // Server information and the status bar.
    auto* info = win.Find<QTableWidget>("GrdQuotaServer");
    QCOMPARE(info->item(0, 0)->text(), QString::fromUtf8(" サーバ名称"));
    QCOMPARE(info->item(0, 1)->text(), " " + console::QFromCp(name));
    QCOMPARE(info->item(2, 1)->text(), QString(" Tarvomax 3.51"));
    // The header text starts with U+3000, a full-width space.
    QCOMPARE(info->horizontalHeaderItem(0)->text(), QString::fromUtf8("\u3000項目"));
    QCOMPARE(info->columnWidth(0), 200);
    QCOMPARE(win.Find<QLabel>("StsQuotaPanel0")->text(), console::QFromCp(name));
    auto* grid = win.Find<QTableWidget>("GrdQuota");
    // The user grid has one row per kUserLimit entry.
    QCOMPARE(grid->rowCount(), console::kUserLimit);
    QCOMPARE(grid->horizontalHeaderItem(1)->text(), QString::fromUtf8("ユーザ名称"));
    QVERIFY(grid->columnWidth(3) >= 150);  // and more as the window is wider
    // The Port field shows the port held in the session state.
    QCOMPARE(win.Find<QLineEdit>("Port")->text(),
             QString::fromStdString(win.w->session().state().port));
}

// The fake service starts in state 2, shown as stopped in red. 0 is shown as not installed in
// yellow, and 7 leaves the display as it was.
void MainWindowTest::serviceGroupFollowsTheState() {
    Window win;
    auto* status = win.Find<QLineEdit>("EdtServiceStatus");
    // The fake service starts installed and stopped.
    QCOMPARE(status->text(), QString(" Service Stop."));
    QCOMPARE(status->palette().color(QPalette::Base), QColor(255, 0, 0));
    QVERIFY(win.Find<QPushButton>("BtnServiceStart")->isEnabled());
    QVERIFY(!win.Find<QPushButton>("BtnServiceCre")->isEnabled());
    QVERIFY(win.Find<QPushButton>("BtnServiceDel")->isEnabled());
    // isVisibleTo is relative to the window, so the check does not depend on whether the window is
    // shown on screen.
    QVERIFY(!win.Find<QPushButton>("BtnServiceStop")->isVisibleTo(win.w.get()));
    win.w->ShowServiceState(0);
    QCOMPARE(status->text(), QString(" Service Not Install."));
    QCOMPARE(status->palette().color(QPalette::Base), QColor(255, 255, 0));
    QVERIFY(win.Find<QPushButton>("BtnServiceCre")->isEnabled());
    QVERIFY(!win.Find<QPushButton>("BtnServiceStart")->isEnabled());
    win.w->ShowServiceState(7);  // unknown: unchanged
    QCOMPARE(status->text(), QString(" Service Not Install."));
    // The create button runs the service program and shows the new state.
    win.service.state = 2;
    QTest::mouseClick(win.Find<QPushButton>("BtnServiceCre"), Qt::LeftButton);
    QCOMPARE(win.launcher.runs.size(), 1u);
    QCOMPARE(win.launcher.runs[0].args, std::vector<std::string>{"-install"});
    QCOMPARE(status->text(), QString(" Service Stop."));
}

// BtnClose and FileMenuClose both ask the same question. Cancel keeps the window open with no
// closed signal; No closes it without starting the service.
void MainWindowTest::closeAnsweredCancelThenNo() {
    Window win;
    QSignalSpy closed(win.w.get(), &console::FrmQuota::closed);
    win.prompter.answers = {Answer::Cancel};
    QTest::mouseClick(Control<QToolButton>(*win.w, "BtnClose"), Qt::LeftButton);
    QVERIFY(win.w->isVisible());
    QCOMPARE(closed.count(), 0);
    QCOMPARE(win.prompter.asked.back().text, Cp932(console::text::kAskSaveAndStart));
    win.prompter.answers = {Answer::No};
    Control<QAction>(*win.w, "FileMenuClose")->trigger();
    QVERIFY(!win.w->isVisible());
    QCOMPARE(closed.count(), 1);
    QCOMPARE(win.service.starts, 0);
    // The listener has given the port back.
    QVERIFY(Control<QUdpSocket>(*win.w, "SckQuotaListn")->state() != QAbstractSocket::BoundState);
}

// Yes to the start-and-close question starts the service once and hides the window.
void MainWindowTest::startServiceButtonSavesStartsAndCloses() {
    Window win;
    win.prompter.answers = {Answer::Yes};
    QTest::mouseClick(win.Find<QPushButton>("BtnServiceStart"), Qt::LeftButton);
    QCOMPARE(win.prompter.asked.back().text, Cp932(console::text::kAskStartServiceAndClose));
    QCOMPARE(win.service.starts, 1);
    QVERIFY(!win.w->isVisible());
}

// The click on BtnVersion returns only after the about box has closed. The checks therefore run
// from a zero timer that fires while the click is still waiting, and the click on Image3 closes
// the box.
void MainWindowTest::aboutBoxClosesOnAClick() {
    Window win;
    bool seen = false;
    QTimer::singleShot(0, [&] {
        auto* about = win.w->frmVersion();
        seen = about->isVisible();
        QCOMPARE(about->size(), QSize(478, 270));
        QCOMPARE(about->windowTitle(), QString::fromUtf8("バージョン情報"));
        QTest::mouseClick(about->findChild<QLabel*>("Image3"), Qt::LeftButton);
    });
    QTest::mouseClick(Control<QToolButton>(*win.w, "BtnVersion"), Qt::LeftButton);
    QVERIFY(seen);
    QVERIFY(!win.w->frmVersion()->isVisible());
}

// Writes today's log as Log/yyyyMMdd.log under the machine root with CRLF line ends, then opens
// the viewer from the menu.
void MainWindowTest::logViewerShowsTodaysLog() {
    Window win;
    std::filesystem::create_directories(win.machine.root() + "Log");
    TestDir::Write(win.machine.root() + "Log/" +
                       QDate::currentDate().toString("yyyyMMdd").toStdString() + ".log",
                   "2026/12/12 10:00:00 サービス開始\r\n\r\n");
    Control<QAction>(*win.w, "OptionMenuLog")->trigger();
    auto* viewer = win.w->findChild<console::FrmLogView*>("FrmLogView");
    QVERIFY(viewer);
    QVERIFY(viewer->text().contains(QString::fromUtf8("サービス開始")));
    auto* memo = viewer->findChild<QAbstractItemView*>("MemLog");
    // The log view takes no edits.
    QCOMPARE(memo->editTriggers(), QAbstractItemView::NoEditTriggers);
    viewer->close();
}

void MainWindowTest::mailTestDisablesTheWindowUntilItsResult() {
    Window win;
    auto probe = std::make_shared<ScriptedProbe>();
    probe->release = false;
    // The window calls the factory once per run and owns what it returns. The wrapper forwards to
    // the shared ScriptedProbe, so the test keeps a handle on release across both runs.
    win.w->SetMailProbeFactory([probe] {
        struct Shared : console::MailProbe {
            std::shared_ptr<ScriptedProbe> p;
            bool TlsLogin(const std::string& h, std::uint16_t port, bool i, const std::string& u,
                          const std::string& pw) override {
                return p->TlsLogin(h, port, i, u, pw);
            }
            bool SmtpOpen(const std::string& h, std::uint16_t port) override {
                return p->SmtpOpen(h, port);
            }
            AuthResult SmtpOpenAuth(const std::string& h, std::uint16_t port, const std::string& u,
                                    const std::string& pw) override {
                return p->SmtpOpenAuth(h, port, u, pw);
            }
            bool PopLogin(const std::string& h, std::uint16_t port, const std::string& u,
                          const std::string& pw) override {
                return p->PopLogin(h, port, u, pw);
            }
        };
        auto s = std::make_unique<Shared>();
        s->p = probe;
        return s;
    });
    auto* env = Control<console::TabEnvPage>(*win.w, "TabEnv");
    Control<QLineEdit>(*env, "EdtSmtpServer")->setText("mail.example.test");
    Control<QLineEdit>(*env, "EdtSmtpPort")->setText("25");
    QSignalSpy done(win.w.get(), &console::FrmQuota::mailTestFinished);
    Control<QTabWidget>(*win.w, "PagQuota")->setCurrentIndex(console::kTabEnv);
    // The click returns once the result is shown; meanwhile the window is disabled and drawn.
    bool disabled = false, shownEmpty = false;
    QTimer::singleShot(100, [&] {
        disabled = !win.w->isEnabled();
        shownEmpty = Control<QLabel>(*env, "LblSmtpError")->isVisibleTo(win.w.get()) &&
                     Control<QLabel>(*env, "LblSmtpError")->text().isEmpty();
        probe->release = true;
    });
    QTest::mouseClick(Control<QPushButton>(*env, "BtnSmtpCheck"), Qt::LeftButton);
    QVERIFY(disabled);
    QVERIFY(shownEmpty);
    QCOMPARE(done.count(), 1);
    QVERIFY(win.w->isEnabled());
    QCOMPARE(Control<QLabel>(*env, "LblSmtpError")->text(), QString::fromUtf8("接続できます"));
    // POP ticked with no POP server: SMTP authentication with the POP user.
    Control<QCheckBox>(*env, "ChkPopSmtp")->setChecked(true);
    Control<QLineEdit>(*env, "EdtPopServer")
        ->clear();  // the filled pages show the SMTP server there
    QTest::mouseClick(Control<QPushButton>(*env, "BtnSmtpCheck"), Qt::LeftButton);
    QCOMPARE(done.count(), 2);
    QCOMPARE(Control<QLabel>(*env, "LblSmtpError")->text(),
             QString::fromUtf8("SmtpAuthError 接続できません"));
}

// The second FrmQuota shares root, launcher and service with the first. FirstShow finds the port
// taken, tells kAlreadyRunning and ends through its own Ending, while the first window stays up.
void MainWindowTest::secondWindowOnTheSamePortIsRefused() {
    Window first;
    QVERIFY(!first.end.Ended());
    // A second console on the same conf file and port.
    fake::Prompter prompter;
    fake::Ending end;
    console::FrmQuota second(prompter, end, first.launcher, first.service);
    QVERIFY(second.Create(first.machine.root()));
    second.FirstShow();
    QVERIFY(end.Ended());
    QCOMPARE(prompter.told.back(), Cp932(console::text::kAlreadyRunning));
}

// The splash stays on top of every window: a message or question shown while it is up would
// open behind it, under the hourglass, and the console would seem to hang. The splash is made
// as the program makes it (shown before the window is created, deleted when closed).
void MainWindowTest::noBoxOpensBehindTheSplashOrUnderTheHourglass() {
    // A prompter that records the text of any question or message shown while the splash is
    // visible or an override cursor is set, then passes the call on, so the answers and the told
    // list still work.
    struct Watching : fake::Prompter {
        // A QPointer turns null when the splash deletes itself on close, so Note and the final
        // checks never touch a freed splash.
        QPointer<console::FrmPellacor> splash;
        std::vector<std::string> covered;  // texts shown with the splash up or the hourglass
        void Note(const std::string& text) {
            if ((splash && splash->isVisible()) || QApplication::overrideCursor())
                covered.push_back(text);
        }
        console::Answer Ask(const std::string& caption, const std::string& text,
                            console::Buttons buttons,
                            std::optional<console::Answer> defaultButton) override {
            Note(text);
            return fake::Prompter::Ask(caption, text, buttons, defaultButton);
        }
        void Tell(const std::string& caption, const std::string& text,
                  console::Severity severity) override {
            Note(text);
            fake::Prompter::Tell(caption, text, severity);
        }
    };
    // Port=4x06 is not a number, so Create tells exactly one message about it.
    fake::Machine machine("[General]\nPort=4x06\n");
    tarvix::WriteDefaultSettingsFiles(machine.root());
    Watching prompter;
    fake::Ending end;
    fake::Launcher launcher;
    fake::Service service;
    // State 2, as in serviceGroupFollowsTheState: installed and stopped.
    service.state = 2;
    auto* splash = new console::FrmPellacor;
    splash->setAttribute(Qt::WA_DeleteOnClose);
    splash->show();
    prompter.splash = splash;
    console::FrmQuota w(prompter, end, launcher, service, splash);
    // The hourglass is set around Create as the program sets it; any box shown in that span would
    // land in covered.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QVERIFY(w.Create(machine.root()));
    QApplication::restoreOverrideCursor();
    QCOMPARE(prompter.told.size(), std::size_t(1));  // the stored port that is no port
    QVERIFY(splash->isVisible());                    // back once the box is closed
    w.show();
    w.FirstShow();
    // Runs pending deleteLater calls, so a splash closed during FirstShow is really deleted and
    // the QPointer turns null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!end.Ended());

    // Closing with Yes shows the splash while it saves; the save refuses a "|".
    bool splashWhileSaving = false;
    // Keeps the session's save function and wraps it to note whether the splash is visible at the
    // moment the save runs.
    auto save = w.session().save;
    w.session().save = [&] {
        splashWhileSaving = prompter.splash && prompter.splash->isVisible();
        return save();
    };
    // The save refuses the "|", so closing with Yes fails the save, tells a second message and
    // keeps the window open.
    w.findChild<QLineEdit*>("EdtSmtpServer")->setText("mail|example");
    prompter.answers = {Answer::Yes};
    QTest::mouseClick(Control<QToolButton>(w, "BtnClose"), Qt::LeftButton);
    QVERIFY(splashWhileSaving);
    QVERIFY(w.isVisible());  // the refused save keeps the console open
    QCOMPARE(prompter.told.size(), std::size_t(2));
    // Prints each covered text before the check, so a failure shows which boxes were hidden.
    for (const std::string& text : prompter.covered) qWarning() << console::QFromCp(text);
    QVERIFY(prompter.covered.empty());
    QVERIFY(!QApplication::overrideCursor());
    // After the refused save the splash must be gone or hidden.
    QVERIFY(!prompter.splash || !prompter.splash->isVisible());
    prompter.answers = {Answer::No};
    w.close();
    // data() is null if the splash has already been deleted, and deleting null does nothing.
    delete prompter.splash.data();
}

QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
