// The settings pages inside the real main window: this computer's files shown after the first
// search, the save tools writing them back, and a close whose save fails keeping the window.
#include "console/window_settings.h"

#include <QAction>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>

#include "console/address_set_dialog.h"
#include "console/console_client.h"
#include "console/console_texts.h"
#include "console/cp932_text.h"
#include "console/main_window.h"
#include "console/server_list.h"
#include "console/settings_save.h"
#include "console/ui_text.h"
#include "console_fakes.h"
#include "fake_service.h"
#include "foundation/settings_tables.h"
#include "free_port.h"
#include "loopback_only.h"
#include "window_fixture.h"

using console::Answer;
using tarvix::SettingsTable;
using tarvix::TMlb2;

namespace {

// A real main window over a fake machine whose configuration holds only the port, prepared so that
// the first search finds known files: optional servers in server.csv, default settings files, one
// user row in quota.csv and two mail addresses in env.csv. With `rights` false the configuration
// is made unwritable before anything else is written.
struct Window : FakedWindow {
    // `listed`: servers of server.csv, found by the first search.
    explicit Window(const std::vector<console::ServerInfo>& listed = {}, int port = FreePort(),
                    bool rights = true)
        : FakedWindow("[General]\nPort=" + std::to_string(port) + "\n") {
        const std::string root = machine.root();
        if (!rights) machine.MakeConfUnwritable();
        // server.csv is written only when servers are listed. With one listed server, the remote
        // test expects two top-level tree items.
        if (!listed.empty()) {
            console::ServerFile file(root);
            file.Load();
            for (const auto& info : listed) file.Append(info);
            file.Save();
        }
        // The defaults must exist before the tables below are loaded and changed. Each LoadTable
        // reads a comma-separated, enciphered file.
        tarvix::WriteDefaultSettingsFiles(root);
        TMlb2 users = LoadTable(root + "quota.csv");
        // The thirteen values fill row 0 in field order. The grid shows them one column to the
        // right: column 1 holds "alice", column 2 the department.
        users.AppendRow();
        *users.RowObject(0) = {"alice",
                               console::Cp("営業部"),
                               "/srv/none/sales",
                               "100",
                               "80",
                               "85",
                               "1",
                               "a@example.jp",
                               "1",
                               "1",
                               "0",
                               "0",
                               "2"};
        users.SaveToFile(root + "quota.csv");
        TMlb2 env = LoadTable(root + "env.csv");
        env.First();
        env.SetFieldByName("smtp_svr", "mail.example.jp");
        env.SetFieldByName("admin_mail_addr", "admin@example.jp");
        env.SaveToFile(root + "env.csv");
        // The quota.csv and msg.csv text is taken after every write and before Show. Saves that
        // should leave these files alone can then be compared byte for byte.
        quota = TestDir::Read(root + "quota.csv");
        msg = TestDir::Read(root + "msg.csv");
        // Show comes last, so FormCreate and the first search read the files just written. Tests
        // check `w` instead of the return value.
        Show();
    }
    std::string quota, msg;
};

}  // namespace

class WindowSettingsTest : public QObject {
    Q_OBJECT
  private slots:
    void firstSearchFillsThePages() {
        Window win;
        QVERIFY(win.w);
        // Nothing may be told at start-up when the configuration is writable. The second argument
        // is only the failure text.
        QVERIFY2(win.prompter.told.empty(), win.prompter.told.empty() ? "" : "told something");
        QCOMPARE(win.Find<QLineEdit>("EdtSmtpServer")->text(), QStringLiteral("mail.example.jp"));
        // The department written in quota.csv comes back in the grid as the same UTF-8 text.
        QCOMPARE(Control<QTableWidget>(*win.w, "GrdQuota")->item(0, 1)->text(),
                 QStringLiteral("alice"));
        QCOMPARE(Control<QTableWidget>(*win.w, "GrdQuota")->item(0, 2)->text(),
                 QString::fromUtf8("営業部"));
        // The message pages sit in the window's tabs.
        QVERIFY(Control<QWidget>(*win.w, "TabMail1")->findChild<QLineEdit*>("EdtKeikokuSubject"));
        // Each message page is looked for under its own tab, not merely anywhere in the window.
        QVERIFY(Control<QWidget>(*win.w, "TabMail2")->findChild<QLineEdit*>("EdtReleaseSubject"));
        QVERIFY(Control<QWidget>(*win.w, "TabPopUp")->findChild<QWidget*>("MemMsgPop"));
    }

    // Both save tools write this computer's files from what the pages show.
    void saveToolsWriteThePages() {
        Window win;
        const std::string root = win.machine.root();
        win.Find<QLineEdit>("EdtFromMail")->setText(QStringLiteral("first@example.jp"));
        // The tool button saves everything. env.csv takes the edited sender, while quota.csv and
        // msg.csv stay byte-identical. quotaback.csv becomes a copy of quota.csv.
        Control<QToolButton>(*win.w, "BtnSave")->click();
        TMlb2 env = LoadTable(root + "env.csv");
        env.First();
        QCOMPARE(env.GetFieldByName("from_mail_addr"), std::string("first@example.jp"));
        QCOMPARE(TestDir::Read(root + "quota.csv"), win.quota);
        QCOMPARE(TestDir::Read(root + "quotaback.csv"), win.quota);
        QCOMPARE(TestDir::Read(root + "msg.csv"), win.msg);

        win.Find<QLineEdit>("EdtFromMail")->setText(QStringLiteral("second@example.jp"));
        // The menu action is the second path to the same save. The window stays enabled and
        // nothing is told.
        Control<QAction>(*win.w, "FileMenuSave")->trigger();
        env = LoadTable(root + "env.csv");
        env.First();
        QCOMPARE(env.GetFieldByName("from_mail_addr"), std::string("second@example.jp"));
        QVERIFY(win.w->isEnabled());
        QVERIFY(win.prompter.told.empty());
    }

    // Without the rights to change this computer's installation a save of its settings says
    // that it cannot be done, and writes nothing.
    void saveWithoutRightsSaysSo() {
        Window win({}, FreePort(), false);
        const std::string root = win.machine.root();
        const std::string env = TestDir::Read(root + "env.csv");
        // An unwritable configuration already gives one message during Show. The save must add
        // exactly one more.
        QCOMPARE(win.prompter.told.size(), 1u);  // said once at start-up
        win.Find<QLineEdit>("EdtFromMail")->setText(QStringLiteral("first@example.jp"));
        Control<QToolButton>(*win.w, "BtnSave")->click();
        QCOMPARE(win.prompter.told.size(), 2u);
        // The message is the CP932 form of the no-rights text, and env.csv keeps its earlier
        // bytes.
        QCOMPARE(win.prompter.told.back(), console::Cp932(console::text::kLocalSaveNoRights));
        QCOMPARE(TestDir::Read(root + "env.csv"), env);
        QVERIFY(win.w->isEnabled());
    }

    // The schedule dialog runs through the window's replaceable step.
    void scheduleRadioAsksTheDialog() {
        Window win;
        std::string caption;
        // Replacing the step keeps the modal dialog from opening. The caption it receives is
        // recorded, and the given schedule is returned as if accepted.
        win.w->settings().run_schedule_dialog = [&](console::FrmMailDateSet&, const std::string& c,
                                                    const console::Schedule&) {
            caption = c;
            return std::optional<console::Schedule>(
                console::Schedule{"2031/01/01 00:00:00", "3", console::Cp("日毎")});
        };
        win.Find<QRadioButton>("RdoMailSitei")->click();
        QCOMPARE(caption, console::ScheduleCaption(console::ScheduleKind::Mail));
        // The interval field shows the schedule's second value.
        QCOMPARE(win.Find<QLineEdit>("LblMailSendInterval")->text(), QStringLiteral("3"));
        Control<QToolButton>(*win.w, "BtnSave")->click();
        TMlb2 env = LoadTable(win.machine.root() + "env.csv");
        env.First();
        // The save turns the chosen schedule into three env.csv fields. The mail flag is 1, the
        // unit text is saved as the code 2, and the start time is kept as given.
        QCOMPARE(env.GetFieldByName("mail"), std::string("1"));
        QCOMPARE(env.GetFieldByName("mail_every"), std::string("2"));
        QCOMPARE(env.GetFieldByName("mail_interval_time"), std::string("2031/01/01 00:00:00"));
    }

    // "...." beside the administrator address: the address list dialog writes the field.
    void adminAddressButtonOpensTheAddressDialog() {
        Window win;
        // The window's single address dialog is aimed at target 1 for the administrator field.
        console::FrmAddressSet& dialog = win.w->settings().address_dialog();
        QCOMPARE(dialog.AddressTarget, 1);
        QString memo;
        dialog.run = [&](console::FrmAddressSet& d) {
            memo = Control<QPlainTextEdit>(d, "mem_mail_addr")->toPlainText();
            Control<QPlainTextEdit>(d, "mem_mail_addr")
                ->setPlainText(QStringLiteral("a@example.jp\n\nb@example.jp\n"));
            return int(QDialog::Accepted);
        };
        win.Find<QPushButton>("BtnAdminMail")->click();
        QCOMPARE(memo, QStringLiteral("admin@example.jp"));
        // The blank line and the trailing newline are dropped. The rest are joined with ", ".
        QCOMPARE(win.Find<QLineEdit>("EdtAdminMail")->text(),
                 QStringLiteral("a@example.jp, b@example.jp"));
    }

    // Closing with Yes saves through the pages; a save that cannot write keeps the window open
    // with its edits, a refused text too.
    void closeKeepsTheWindowWhenTheSaveFails() {
        Window win;
        const std::string root = win.machine.root();
        QSignalSpy closed(win.w.get(), &console::FrmQuota::closed);
        auto* from = win.Find<QLineEdit>("EdtFromMail");

        // A sender containing '|' is refused by the save. The close must stop, with no `closed`
        // signal.
        from->setText(QStringLiteral("a|b"));
        // Each close asks once, so a Yes is queued before every attempt.
        win.prompter.answers = {Answer::Yes};
        Control<QAction>(*win.w, "FileMenuClose")->trigger();
        QVERIFY(win.w->isVisible());
        QCOMPARE(closed.count(), 0);
        QVERIFY(win.prompter.told.back().find(console::Cp("保存できません")) != std::string::npos);

        from->setText(QStringLiteral("kept@example.jp"));
        std::filesystem::remove(root + "msg.csv");
        // A directory in msg.csv's place makes that one file's write fail, so the message names
        // msg.csv. The edit survives, and the service is not started.
        std::filesystem::create_directories(root + "msg.csv");  // msg.csv cannot be replaced
        win.prompter.answers = {Answer::Yes};
        Control<QAction>(*win.w, "FileMenuClose")->trigger();
        QVERIFY(win.w->isVisible());
        QCOMPARE(closed.count(), 0);
        QVERIFY(win.prompter.told.back().find("msg.csv") != std::string::npos);
        QCOMPARE(from->text(), QStringLiteral("kept@example.jp"));
        QCOMPARE(win.service.starts, 0);

        // With the directory gone, the save writes msg.csv afresh and the close goes through
        // exactly once.
        std::filesystem::remove_all(root + "msg.csv");
        win.prompter.answers = {Answer::Yes};
        Control<QAction>(*win.w, "FileMenuClose")->trigger();
        QCOMPARE(closed.count(), 1);
        TMlb2 env = LoadTable(root + "env.csv");
        env.First();
        QCOMPARE(env.GetFieldByName("from_mail_addr"), std::string("kept@example.jp"));
    }

    // A remote server's pages: its tables read when its settings node is chosen, a save sends
    // the pages to it, and a "write user" without answer sends nothing more and is reported.
    void remoteServerIsSavedThroughTheProtocol() {
        const int port = FreePort();
        // The fake listens on the second loopback address at the port that goes into the console's
        // configuration. Its env is changed before listening so the console reads the new value.
        FakeService fake("127.0.0.2", quint16(port));
        fake.env.First();
        fake.env.SetFieldByName("smtp_svr", "remote.example.jp");
        QVERIFY(fake.ListenTcp());
        // Declared after `fake`, the window is destroyed first while the fake is still there.
        auto owner = std::make_unique<Window>(
            std::vector<console::ServerInfo>{{"FAKESRV", "127.0.0.2", "Tarvomax 3.51"}}, port);
        Window* win = owner.get();
        QCOMPARE(Control<QTreeWidget>(*win->w, "TreQuota")->topLevelItemCount(), 2);
        // Child 4 of the listed server's item is the settings node; choosing it reads that
        // server's tables.
        Control<QTreeWidget>(*win->w, "TreQuota")
            ->setCurrentItem(Control<QTreeWidget>(*win->w, "TreQuota")->topLevelItem(1)->child(4));
        QCOMPARE(win->Find<QLineEdit>("EdtSmtpServer")->text(),
                 QStringLiteral("remote.example.jp"));

        win->Find<QLineEdit>("EdtFromMail")->setText(QStringLiteral("remote@example.jp"));
        Control<QToolButton>(*win->w, "BtnSave")->click();
        // These counts are the baseline for the second save.
        const int users = fake.CountLines("write user"), msgs = fake.CountLines("write msg");
        QVERIFY(users > 0 && msgs > 0 && fake.CountLines("write env") > 0);
        fake.env.First();
        QCOMPARE(fake.env.GetFieldByName("from_mail_addr"), std::string("remote@example.jp"));
        QVERIFY(win->prompter.told.empty());

        // The fake stays silent on "write user". The save still sends that command but stops
        // before "write msg", and it tells only the remote-failure message.
        fake.mute_command = "write user";
        Control<QAction>(*win->w, "FileMenuSave")->trigger();
        QVERIFY(fake.CountLines("write user") > users);
        QCOMPARE(fake.CountLines("write msg"), msgs);
        QCOMPARE(win->prompter.told, std::vector<std::string>{console::RemoteSaveFailedMessage()});
        QVERIFY(win->w->isEnabled());
    }
};

// QTEST_MAIN makes the application and runs the private slots in order. The moc include is needed
// because the Q_OBJECT class lives in this .cpp file.
QTEST_MAIN(WindowSettingsTest)
#include "window_settings_test.moc"
