// The console's local service control with the real TarvoService on the pid-file backend:
// install, the start when the console closes, the stop when a console starts, and removal,
// each through the console's own handlers and the real launcher.
#include <signal.h>
#include <unistd.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include "console/console_texts.h"
#include "console/main_window.h"
#include "console/tab_env.h"
#include "console_fakes.h"
#include "foundation/settings_tables.h"
#include "free_port.h"

using console::Answer;
using console::Cp932;

class ServiceControlITest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void cleanupTestCase();
    void installStartStopRemove();

  private:
    // Created in initTestCase and kept for the whole run, so its folder and settings outlive the
    // single test.
    std::unique_ptr<fake::Machine> machine_;
    // Where the service writes its pid and state; both the cleanup and the state lambda read them.
    std::string state_file_, pid_file_;
};

void ServiceControlITest::initTestCase() {
    const int port = FreePort();
    machine_ = std::make_unique<fake::Machine>("[General]\nPort=" + std::to_string(port) +
                                               "\nListenAddress=127.0.0.1\n");
    const TestDir& dir = machine_->dir();
    // The paths are passed through the environment, overwriting any earlier value, so the launched
    // service program sees them too.
    state_file_ = dir.File("run/TarvixService.state");
    pid_file_ = dir.File("run/TarvixService.pid");
    ::setenv("TARVIX_SERVICE_PID_FILE", pid_file_.c_str(), 1);
    ::setenv("TARVIX_SERVICE_STATE_FILE", state_file_.c_str(), 1);
    ::setenv("TARVIX_SERVICE_REGISTRATION", dir.File("TarvixService.registration").c_str(), 1);
    ::setenv("TARVIX_SERVICE_BACKEND", "pidfile", 1);
    ::setenv("TARVIX_TEST_TICK_MS", "100", 1);
    // The service program lies in the console's folder, as in an installation.
    QVERIFY(::symlink(TARVO_SERVICE, (machine_->root() + "TarvoService").c_str()) == 0);
}

void ServiceControlITest::cleanupTestCase() {
    // A service a failed step left running.
    const int pid = std::atoi(TestDir::Read(pid_file_).c_str());
    // Only a service reported as running (state 1) is sent SIGTERM.
    if (pid > 0 && console::PlatformLocalService().State() == 1) ::kill(pid, SIGTERM);
}

void ServiceControlITest::installStartStopRemove() {
    // The real launcher and service are shared by all three steps, so each step starts from the
    // state the one before left.
    console::ProcessLauncher launcher;
    console::PlatformLocalService service;
    const std::string root = machine_->root();
    tarvix::WriteDefaultSettingsFiles(root);
    // The state file is compared without its trailing newlines.
    auto state = [&] {
        std::string s = TestDir::Read(state_file_);
        while (!s.empty() && s.back() == '\n') s.pop_back();
        return s;
    };

    // 1. A console finds nothing installed, installs, and closes with the start question.
    {
        fake::Prompter prompter;
        fake::Ending end;
        console::FrmQuota w(prompter, end, launcher, service);
        QVERIFY(w.Create(root));
        w.show();
        w.FirstShow();
        QVERIFY(!end.Ended());
        auto* status =
            Control<QLineEdit>(*Control<console::TabEnvPage>(w, "TabEnv"), "EdtServiceStatus");
        QCOMPARE(status->text(), QString(" Service Not Install."));
        QTest::mouseClick(
            Control<QPushButton>(*Control<console::TabEnvPage>(w, "TabEnv"), "BtnServiceCre"),
            Qt::LeftButton);
        QCOMPARE(prompter.told, std::vector<std::string>{"Service installed successfully"});
        QCOMPARE(status->text(), QString(" Service Stop."));
        QVERIFY(Control<QPushButton>(*Control<console::TabEnvPage>(w, "TabEnv"), "BtnServiceStart")
                    ->isEnabled());
        // The start button asks whether to start the service and close; the queued Yes answers
        // that question.
        prompter.answers = {Answer::Yes};
        QTest::mouseClick(
            Control<QPushButton>(*Control<console::TabEnvPage>(w, "TabEnv"), "BtnServiceStart"),
            Qt::LeftButton);
        QVERIFY(!w.isVisible());
        QCOMPARE(prompter.asked.back().text, Cp932(console::text::kAskStartServiceAndClose));
        QCOMPARE(service.State(), 1);
        QCOMPARE(state(), std::string("running"));
        QCOMPARE(status->text(), QString(" Service Running."));
    }

    // 2. A console that is told No leaves the service running.
    {
        fake::Prompter prompter;
        fake::Ending end;
        // The running service causes a question during FirstShow, so the answer must be queued
        // before it.
        prompter.answers = {Answer::No};
        console::FrmQuota w(prompter, end, launcher, service);
        QVERIFY(w.Create(root));
        w.show();
        w.FirstShow();
        QVERIFY(!w.isVisible());
        // Exactly one question was asked, and the console still closed.
        QCOMPARE(prompter.asked.size(), 1u);
        QCOMPARE(service.State(), 1);
    }

    // 3. Told Yes, it stops the service, takes the port and removes the service.
    {
        fake::Prompter prompter;
        fake::Ending end;
        prompter.answers = {Answer::Yes};
        console::FrmQuota w(prompter, end, launcher, service);
        QVERIFY(w.Create(root));
        w.show();
        w.FirstShow();
        QVERIFY(!end.Ended());
        QVERIFY(prompter.told.empty());
        // State 2 goes with the state file's "stopped", just as 1 went with "running".
        QCOMPARE(service.State(), 2);
        QCOMPARE(state(), std::string("stopped"));
        QCOMPARE(Control<QLineEdit>(*Control<console::TabEnvPage>(w, "TabEnv"), "EdtServiceStatus")
                     ->text(),
                 QString(" Service Stop."));
        QTest::mouseClick(
            Control<QPushButton>(*Control<console::TabEnvPage>(w, "TabEnv"), "BtnServiceDel"),
            Qt::LeftButton);
        QCOMPARE(prompter.told, std::vector<std::string>{"Service uninstalled successfully"});
        QCOMPARE(Control<QLineEdit>(*Control<console::TabEnvPage>(w, "TabEnv"), "EdtServiceStatus")
                     ->text(),
                 QString(" Service Not Install."));
        // State 0 is the state in which the status reads Not Install.
        QCOMPARE(service.State(), 0);
        // Removing again: the service program says why it cannot.
        QTest::mouseClick(
            Control<QPushButton>(*Control<console::TabEnvPage>(w, "TabEnv"), "BtnServiceCre"),
            Qt::LeftButton);
        QCOMPARE(service.State(), 2);
        QTest::mouseClick(
            Control<QPushButton>(*Control<console::TabEnvPage>(w, "TabEnv"), "BtnServiceDel"),
            Qt::LeftButton);
        // Cleared so that only the message of the second removal is counted.
        prompter.told.clear();
        w.session().BtnServiceDelClick();
        QCOMPARE(prompter.told.size(), 1u);
        QVERIFY(prompter.told[0].find("does not exist") != std::string::npos);
        // The plain question now; No closes without saving.
        prompter.answers = {Answer::No};
        w.close();
        QCOMPARE(prompter.asked.back().text, Cp932(console::text::kAskSaveAndClose));
    }
}

QTEST_MAIN(ServiceControlITest)
#include "service_control_itest.moc"
