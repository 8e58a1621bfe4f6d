// One save of a remote server's settings to the real TarvoService on loopback: after the
// service stops, its files hold exactly what the pages showed.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QtTest>
#include <chrono>
#include <thread>

#include "../service/free_port.h"
#include "console/console_client.h"
#include "console/cp932_text.h"
#include "console/settings_pages.h"
#include "foundation/settings_tables.h"
#include "loopback_only.h"
#include "platform/machine_settings.h"
#include "test_dir.h"
#include "window_fixture.h"

// environ is handed to posix_spawn, so the service inherits the TARVIX_* variables set just above.
extern char** environ;

using namespace console;
using tarvix::SettingsTable;
using tarvix::TMlb2;

namespace {

// Polls done every 20 ms until it holds or the time runs out; the last call after the deadline
// still counts a condition that came true during the final sleep (20 s gives about 1000 polls).
bool WaitFor(const std::function<bool()>& done, int seconds = 20) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

}  // namespace

class SettingsSaveITest : public QObject {
    Q_OBJECT
  private slots:
    void saveReachesTheServiceFiles() {
        TestDir dir;
        // The trailing slash matters: every file below is named by plain concatenation, as root +
        // "env.csv".
        const std::string root = dir.File("root") + "/";
        std::filesystem::create_directories(root);
        const int port = FreePort();
        TestDir::Write(dir.File("tarvix.conf"),
                       "[General]\nRootDir=" + root + "\nPort=" + std::to_string(port) +
                           "\nListenAddress=127.0.0.1\nAllowedClients=127.0.0.0/8\n");
        ::setenv("TARVIX_CONF", dir.File("tarvix.conf").c_str(), 1);
        ::setenv("TARVIX_SERVICE_PID_FILE", dir.File("run/TarvixService.pid").c_str(), 1);
        ::setenv("TARVIX_SERVICE_STATE_FILE", dir.File("run/TarvixService.state").c_str(), 1);
        ::setenv("TARVIX_SERVICE_REGISTRATION", dir.File("TarvixService.registration").c_str(), 1);
        ::setenv("TARVIX_SERVICE_BACKEND", "pidfile", 1);

        // Settings the service leaves alone while it runs: no check ("2"), no schedules, and
        // entries on paths that do not exist.
        tarvix::WriteDefaultSettingsFiles(root);
        TMlb2 env = LoadTable(root + "env.csv");
        // First positions the table on its row so SetFieldByName writes that row.
        env.First();
        env.SetFieldByName("check", "2");
        env.SaveToFile(root + "env.csv");
        TMlb2 users = LoadTable(root + "quota.csv");
        // Two user rows whose folders lie under root/missing/, which is never created.
        for (const char* name : {"alice", "bob"}) {
            users.AppendRow();
            *users.RowObject(users.RowCount() - 1) = {name, Cp("利用者"), root + "missing/" + name,
                                                      "10", "8",          "9",
                                                      "1",  "",           "1",
                                                      "1",  "0",          "0",
                                                      "2"};
        }
        users.SaveToFile(root + "quota.csv");

        std::string program = TARVO_SERVICE;
        char* argv[] = {program.data(), nullptr};
        pid_t pid = -1;
        // A nonzero return fails the test before the guard exists, so nothing is left to kill.
        QCOMPARE(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
        // Kills and reaps the service when a failed check returns early; the orderly stop below
        // sets pid to -1 so this then does nothing.
        auto stop = qScopeGuard([&] {
            if (pid > 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        });
        // Loading before the state file says "running" would race the service's start.
        QVERIFY(WaitFor([&] {
            return TestDir::Read(dir.File("run/TarvixService.state")).starts_with("running");
        }));

        ClientOptions options;
        // The same port the service was given in tarvix.conf.
        options.port = static_cast<std::uint16_t>(port);
        options.local_name = "TESTHOST";
        ServerSlot slot;
        slot.info = {"FS1", "127.0.0.1", "Tarvomax 3.51"};
        slot.kind = ServerKind::Listed;
        slot.id = 4;
        std::vector<std::string> messages;
        auto sink = [&](const std::string& m) { messages.push_back(m); };
        // RemoteLoad fills slot.tables and sets slot.read; anything it reports goes to messages
        // through sink.
        QVERIFY(RemoteLoad(options, slot, sink));
        QVERIFY(slot.read);

        SettingsPages::Hooks hooks;
        hooks.show = sink;
        hooks.is_file = [](const std::string&) { return false; };
        // Saving from the pages goes through RemoteSave on the same options and slot, so it
        // reaches the running service.
        hooks.remote_save = [&](const SettingsSlot&) { return RemoteSave(options, slot, sink); };
        SettingsPages pages(hooks);
        // The pages get pointers into slot.tables, so their edits land in those tables; that is
        // why the checks after the save read slot.tables.
        pages.KomokuSet({&slot.tables->users, &slot.tables->msg, &slot.tables->env, true,
                         slot.info.server_name, slot.info.ip, slot.info.version, slot.id});
        QVERIFY(messages.empty());

        // Edits on every kind of page.
        pages.grid().row(2).max = "20M";
        auto* root_widget = pages.envPage()->widget();
        root_widget->findChild<QLineEdit*>("EdtFromMail")
            ->setText(QString::fromUtf8("管理 <quota@example.jp>"));
        root_widget->findChild<QLineEdit*>("EdtSmtpServer")
            ->setText(QStringLiteral("mail.example.jp"));
        auto* mail = pages.messagePages().mailPage();
        mail->findChild<QComboBox*>("CmbMsgNo")->setCurrentIndex(2);
        mail->findChild<QPlainTextEdit*>("MemOverBody")
            ->setPlainText(QString::fromUtf8("一行目\n二行目\n"));
        QVERIFY(pages.BtnSaveClick());
        QVERIFY(messages.empty());

        // What the pages showed is what the tables now hold and what was sent.
        const TMlb2 shownUsers = slot.tables->users;
        const TMlb2 shownMsgs = slot.tables->msg;
        const TMlb2 shownEnv = slot.tables->env;
        QCOMPARE(shownUsers.GetCell(shownUsers.FieldNumber("dir_max"), 2), std::string("20"));
        QCOMPARE(shownUsers.GetCell(shownUsers.FieldNumber("keikoku_flg"), 1), std::string("1"));
        QCOMPARE(shownUsers.GetCell(shownUsers.FieldNumber("keikoku_flg"), 2), std::string("0"));
        QCOMPARE(shownMsgs.GetCell(shownMsgs.FieldNumber("over_body"), 4),
                 Cp("一行目\r\n二行目\r\n"));

        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // Disarms the guard, since the process is already reaped.
        pid = -1;
        QVERIFY(WIFEXITED(status));

        // Whole rows are compared, so each file must equal what the pages held, not only the
        // edited cells.
        QCOMPARE(LoadTable(root + "quota.csv").Rows(), shownUsers.Rows());
        QCOMPARE(LoadTable(root + "msg.csv").Rows(), shownMsgs.Rows());
        QCOMPARE(LoadTable(root + "env.csv").Rows(), shownEnv.Rows());
        TMlb2 savedEnv = LoadTable(root + "env.csv");
        savedEnv.First();
        QCOMPARE(savedEnv.GetFieldByName("from_mail_addr"), Cp("管理 <quota@example.jp>"));
        // The value set before the start survives the save.
        QCOMPARE(savedEnv.GetFieldByName("check"), std::string("2"));
    }
};

QTEST_MAIN(SettingsSaveITest)
#include "settings_save_itest.moc"
