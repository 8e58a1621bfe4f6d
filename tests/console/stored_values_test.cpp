// What the console stores is what the administrator typed, or is refused with a message naming
// the field; what it does not own it leaves alone. The real main window on a private
// installation, its dialogs driven through their widgets.
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "../service/free_port.h"
#include "console/cp932_text.h"
#include "console/ellipsis_edit.h"
#include "console/env_values.h"
#include "console/mail_test.h"
#include "console/main_window.h"
#include "console/server_list.h"
#include "console/settings_save.h"
#include "console/tab_env.h"
#include "console/user_page.h"
#include "console/user_set_dialog.h"
#include "console/win_spin_edit.h"
#include "console/window_settings.h"
#include "console_fakes.h"
#include "fake_service.h"
#include "foundation/settings_tables.h"
#include "window_fixture.h"

using console::Answer;
using console::Cp;
using console::FrmUserSet;

namespace {

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// The bytes of a text as hex pairs, for readable comparisons.
QString Hex(const std::string& bytes) {
    return QString::fromLatin1(QByteArray::fromStdString(bytes).toHex(' '));
}

// The window on this computer's settings files, with `edit` applied to env.csv and quota.csv.
struct LocalWindow : FakedWindow {
    explicit LocalWindow(const std::function<void(tarvix::TMlb2& env, tarvix::TMlb2& users)>&
                             edit = {})
        : FakedWindow("[General]\nPort=" + std::to_string(FreePort()) + "\n") {
        tarvix::WriteDefaultSettingsFiles(machine.root());
        if (edit) {
            tarvix::TMlb2 env = LoadTable(EnvFile());
            tarvix::TMlb2 users = LoadTable(QuotaFile());
            edit(env, users);
            env.SaveToFile(EnvFile());
            users.SaveToFile(QuotaFile());
        }
    }
    std::string EnvFile() const { return machine.root() + "env.csv"; }
    std::string QuotaFile() const { return machine.root() + "quota.csv"; }
    std::string StoredEnv(const char* column) {
        tarvix::TMlb2 env = LoadTable(EnvFile());
        env.First();
        return env.GetFieldByName(column);
    }
    FrmUserSet& UserDialog() { return w->userPage().userDialog(); }
    // Opens the user dialog on grid row `row` (from 1) as the administrator does, and lets
    // `act` work in it; true when it was accepted.
    bool EditUser(int row, const std::function<void(FrmUserSet&)>& act) {
        Control<QAction>(*w, "OptionMenuUser")->trigger();
        Control<QTableWidget>(*w, "GrdQuota")->setCurrentCell(row - 1, 1);
        bool accepted = false;
        UserDialog().hooks().run = [&](FrmUserSet& d) {
            act(d);
            accepted = d.result() == QDialog::Accepted;
            return d.result();
        };
        QTest::mouseClick(Control<QToolButton>(*w, "BtnUser"), Qt::LeftButton);
        return accepted;
    }
};

// Key presses carrying each character of `text`, as a keyboard or an input method gives them
// (QTest::keyClicks takes ASCII only).
void TypeAtEnd(QLineEdit* edit, const QString& text) {
    edit->setFocus();
    edit->end(false);
    for (const QChar c : text) {
        QTest::sendKeyEvent(QTest::Press, edit, Qt::Key_unknown, QString(c), Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, edit, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

void Type(QLineEdit* edit, const QString& text) {
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    TypeAtEnd(edit, text);
}

// A user entry the dialog accepts on this computer: the folder exists.
void FillValidEntry(FrmUserSet& d, const std::string& folder) {
    Control<console::EllipsisEdit>(d, "EdtUser")->setText("alice");
    Control<console::EllipsisEdit>(d, "EdtDir")->setText(QString::fromStdString(folder));
    d.DirTyped = false;
}

// Records the user name that the mail test logs in with.
struct RecordingProbe : console::MailProbe {
    std::shared_ptr<std::string> user = std::make_shared<std::string>();
    bool TlsLogin(const std::string&, std::uint16_t, bool, const std::string& u,
                  const std::string&) override {
        *user = u;
        return false;
    }
    bool SmtpOpen(const std::string&, std::uint16_t) override { return false; }
    AuthResult SmtpOpenAuth(const std::string&, std::uint16_t, const std::string&,
                            const std::string&) override {
        return AuthResult::ConnectFailed;
    }
    bool PopLogin(const std::string&, std::uint16_t, const std::string&,
                  const std::string&) override {
        return false;
    }
};

}  // namespace

class StoredValuesTest : public QObject {
    Q_OBJECT
  private slots:
    void startChangesOnlyRootDirInTheConfFile();
    void emptySmtpServerIsAHintAndStoredEmpty_data();
    void emptySmtpServerIsAHintAndStoredEmpty();
    void remoteSaveAfterAUserEditSendsNoServerWord();
    void oneConversionAtTheWidgetBoundary_data();
    void oneConversionAtTheWidgetBoundary();
    void textWithoutAShiftJisFormIsRefused_data();
    void textWithoutAShiftJisFormIsRefused();
    void sizeTooLargeForItsFieldIsNeverZero();
    void noAccountToImportIsSaidAndTheGridStays();
    void standardDialogsAreJapanese();
};

// The console writes its folder as RootDir at every start: that value alone changes, in place;
// comments, the order of the keys, the other sections and the file's mode and owner stay.
void StoredValuesTest::startChangesOnlyRootDirInTheConfFile() {
    const std::string port = std::to_string(FreePort());
    const std::string before =
        "; Tarvix on this file server\r\n"
        "[General]\r\n"
        "# the installation, written by the console\r\n"
        "; moved in 2024\r\n"
        "RootDir = /opt/old/   \r\n"
        "PassPhrase=\"not;mine\"\r\n"
        "Port=" + port + "\r\n"
        "FirstLocalAddress=127.0.0.1\r\n"
        "DiscoveryTarget=127.0.0.1\r\n"
        "\r\n"
        "[Notes]\r\n"
        "OldRootDir=not this one\r\n";
    FakedWindow win(before);
    tarvix::WriteDefaultSettingsFiles(win.machine.root());
    const std::string& conf = win.machine.conf();
    QCOMPARE(win.machine.ConfText(), before);
    QCOMPARE(::chmod(conf.c_str(), 0640), 0);
    const bool root = ::geteuid() == 0;
    if (root) QCOMPARE(::chown(conf.c_str(), 1, 2), 0);
    QVERIFY(win.Show());

    std::string after = before;
    const std::string old = "RootDir = /opt/old/   \r";
    after.replace(after.find(old), old.size(), "RootDir = " + win.machine.root() + "   \r");
    QCOMPARE(win.machine.ConfText(), after);
    struct stat st {};
    QCOMPARE(::stat(conf.c_str(), &st), 0);
    QCOMPARE(st.st_mode & 07777, mode_t(0640));
    if (root) {
        QCOMPARE(st.st_uid, uid_t(1));
        QCOMPARE(st.st_gid, gid_t(2));
    }
    QVERIFY(win.w->session().state().local_rights);

    // The next start finds the value as it is and writes nothing.
    win.prompter.answers = {Answer::No};
    win.w->close();
    win.w.reset();
    const ino_t inode = st.st_ino;
    QVERIFY(win.Show());
    QCOMPARE(::stat(conf.c_str(), &st), 0);
    QCOMPARE(st.st_ino, inode);
    QCOMPARE(win.machine.ConfText(), after);
    win.prompter.answers = {Answer::No};
    win.w->close();
}

// The SMTP server left empty shows its hint in grey and is stored empty; the word that consoles
// used to store for it reads as empty.
void StoredValuesTest::emptySmtpServerIsAHintAndStoredEmpty_data() {
    QTest::addColumn<QString>("stored");
    QTest::newRow("empty") << "";
    QTest::newRow("old placeholder word") << "smtp_server_name";
    QTest::newRow("old design word") << "SmtpServerName";
}

void StoredValuesTest::emptySmtpServerIsAHintAndStoredEmpty() {
    QFETCH(QString, stored);
    LocalWindow win([&](tarvix::TMlb2& env, tarvix::TMlb2&) {
        env.First();
        env.SetFieldByName("smtp_svr", stored.toStdString());
        env.SetFieldByName("pop_flg", "0");
        env.SetFieldByName("pop_server", stored.toStdString());
    });
    QVERIFY(win.Show());
    Control<QAction>(*win.w, "OptionMenuEnv")->trigger();
    QLineEdit* smtp =
        Control<QLineEdit>(*Control<console::TabEnvPage>(*win.w, "TabEnv"), "EdtSmtpServer");
    QCOMPARE(smtp->text(), QString());
    QCOMPARE(smtp->placeholderText(), QStringLiteral("smtp_server_name"));
    QCOMPARE(
        Control<QLineEdit>(*Control<console::TabEnvPage>(*win.w, "TabEnv"), "EdtPopServer")->text(),
        QString());

    // Typed and taken away again: the field stays empty, with nothing to say.
    QTest::keyClicks(smtp, "x");
    QTest::keyClick(smtp, Qt::Key_Backspace);
    Control<QLineEdit>(*Control<console::TabEnvPage>(*win.w, "TabEnv"), "EdtSmtpPort")->setFocus();
    emit smtp->editingFinished();
    QCOMPARE(smtp->text(), QString());
    QVERIFY(win.prompter.told.empty());

    QTest::mouseClick(Control<QToolButton>(*win.w, "BtnSave"), Qt::LeftButton);
    QVERIFY(win.prompter.told.empty());
    QCOMPARE(win.StoredEnv("smtp_svr"), std::string());
    QCOMPARE(win.StoredEnv("pop_server"), std::string());
    win.prompter.answers = {Answer::No};
    win.w->close();
}

// A remote server's environment page never opened: a save after a user edit sends an empty SMTP
// and POP server, not a word in their place.
void StoredValuesTest::remoteSaveAfterAUserEditSendsNoServerWord() {
    const quint16 port = quint16(FreePort());
    FakedWindow win("[General]\nPort=" + std::to_string(port) +
                    "\nFirstLocalAddress=127.0.0.1\nDiscoveryTarget=127.0.0.1\n"
                    "ConsoleListenAddress=127.0.0.1\n");
    tarvix::WriteDefaultSettingsFiles(win.machine.root());
    console::ServerFile file(win.machine.root());
    file.Load();
    file.Append({"REMOTE", "127.0.0.2", "Tarvomax 3.51"});
    file.Save();
    FakeService remote("127.0.0.2", port);
    remote.name = "REMOTE";
    QVERIFY(remote.ListenTcp());
    QVERIFY(win.Show());
    QTreeWidget* tree = Control<QTreeWidget>(*win.w, "TreQuota");
    QCOMPARE(tree->topLevelItemCount(), 2);
    QTreeWidgetItem* users = tree->topLevelItem(1)->child(0);
    tree->topLevelItem(1)->setExpanded(true);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(users).center());
    QCOMPARE(win.w->session().state().current_server, 1);

    FrmUserSet& dialog = win.w->userPage().userDialog();
    dialog.hooks().run = [](FrmUserSet& d) {
        Control<console::EllipsisEdit>(d, "EdtUser")->setText("alice");
        Control<console::EllipsisEdit>(d, "EdtDir")->setText("/srv/share/alice");
        Control<QPushButton>(d, "Ok")->click();
        return d.result();
    };
    Control<QTableWidget>(*win.w, "GrdQuota")->setCurrentCell(0, 1);
    QTest::mouseClick(Control<QToolButton>(*win.w, "BtnUser"), Qt::LeftButton);
    QTest::mouseClick(Control<QToolButton>(*win.w, "BtnSave"), Qt::LeftButton);
    QVERIFY(win.prompter.told.empty());
    QCOMPARE(remote.CountLines("write env"), 3);
    remote.env.First();
    QCOMPARE(remote.env.GetFieldByName("smtp_svr"), std::string());
    QCOMPARE(remote.env.GetFieldByName("pop_server"), std::string());
    QCOMPARE(remote.users.RowCount(), 1);
    win.prompter.answers = {Answer::No};
    win.w->close();
}

// Characters that Unicode spells in two ways become the same CP932 bytes whichever way a field
// goes: the mail test sends what the save stores, and the user dialog stores the same.
void StoredValuesTest::oneConversionAtTheWidgetBoundary_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("bytes");
    QTest::newRow("wave dash U+301C") << U("\u301C") << "81 60";
    QTest::newRow("fullwidth tilde U+FF5E") << U("\uFF5E") << "81 60";
    QTest::newRow("minus sign U+2212") << U("\u2212") << "81 7c";
    QTest::newRow("fullwidth hyphen-minus U+FF0D") << U("\uFF0D") << "81 7c";
    QTest::newRow("yen sign U+00A5") << U("\u00A5") << "5c";
    QTest::newRow("double vertical line U+2016") << U("\u2016") << "81 61";
    QTest::newRow("not sign U+00AC") << U("\u00AC") << "81 ca";
    QTest::newRow("plain text") << U("山田") << "8e 52 93 63";
}

void StoredValuesTest::oneConversionAtTheWidgetBoundary() {
    QFETCH(QString, typed);
    QFETCH(QString, bytes);
    LocalWindow win;
    QVERIFY(win.Show());

    // The mail test logs in with the bytes the save then stores.
    RecordingProbe* probe = nullptr;
    std::shared_ptr<std::string> sent;
    win.w->SetMailProbeFactory([&] {
        auto p = std::make_unique<RecordingProbe>();
        probe = p.get();
        sent = p->user;
        return p;
    });
    Control<QAction>(*win.w, "OptionMenuEnv")->trigger();
    console::TabEnvPage* env = Control<console::TabEnvPage>(*win.w, "TabEnv");
    Control<QLineEdit>(*env, "EdtSmtpServer")->setText("127.0.0.1");
    Control<QCheckBox>(*env, "ChkSSLSmtp")->click();
    Type(Control<QLineEdit>(*env, "EdtSSLUser"), typed);
    QSignalSpy done(win.w.get(), &console::FrmQuota::mailTestFinished);
    QTest::mouseClick(Control<QPushButton>(*env, "BtnSmtpCheck"), Qt::LeftButton);
    QVERIFY(done.count() == 1 || done.wait(5000));
    QVERIFY(probe);
    QCOMPARE(Hex(*sent), bytes);
    QTest::mouseClick(Control<QToolButton>(*win.w, "BtnSave"), Qt::LeftButton);
    QCOMPARE(Hex(win.StoredEnv("ssl_user")), bytes);

    // The user dialog stores the same bytes.
    QVERIFY(win.EditUser(1, [&](FrmUserSet& d) {
        FillValidEntry(d, win.machine.root());
        Type(Control<QLineEdit>(d, "EdtAlias"), typed);
        Control<QPushButton>(d, "Ok")->click();
    }));
    QCOMPARE(Hex(win.w->settings().pages().grid().row(1).user_alias), bytes);
    QCOMPARE(Control<QTableWidget>(*win.w, "GrdQuota")->item(0, 2)->text(),
             console::ToQ(Cp(typed.toStdString())));
    win.prompter.answers = {Answer::No};
    win.w->close();
}

// A character without a CP932 form (鷗) in any field of the user dialog is refused at OK with a
// message naming the field; nothing reaches the grid.
void StoredValuesTest::textWithoutAShiftJisFormIsRefused_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("caption");
    QTest::newRow("user") << "EdtUser" << U("ユーザ");
    QTest::newRow("alias") << "EdtAlias" << U("別名");
    QTest::newRow("folder") << "EdtDir" << U("ﾌｫﾙﾀﾞ/ﾌｧｲﾙ名");
    QTest::newRow("mail address") << "EdtMail" << U("メールアドレス");
}

void StoredValuesTest::textWithoutAShiftJisFormIsRefused() {
    QFETCH(QString, field);
    QFETCH(QString, caption);
    LocalWindow win;
    QVERIFY(win.Show());
    const std::string refused = console::UnconvertibleFieldsMessage({Cp(caption.toStdString())});
    bool stayed = false;
    QVERIFY(!win.EditUser(1, [&](FrmUserSet& d) {
        FillValidEntry(d, win.machine.root());
        Control<QComboBox>(d, "CmbMsgNo")->setCurrentIndex(1);
        auto* edit = d.findChild<QLineEdit*>(field);
        QVERIFY(edit);
        TypeAtEnd(edit, U("森鷗外"));
        Control<QPushButton>(d, "Ok")->click();
        stayed = d.result() != QDialog::Accepted;
        d.reject();
    }));
    QVERIFY(stayed);
    QCOMPARE(win.prompter.told, std::vector<std::string>{refused});
    QVERIFY(win.w->settings().pages().grid().row(1).empty());
    QVERIFY(!Control<QTableWidget>(*win.w, "GrdQuota")->item(0, 1) ||
            Control<QTableWidget>(*win.w, "GrdQuota")->item(0, 1)->text().isEmpty());

    // The same character in a field of the environment page: the mail test names the field
    // and tries nothing.
    int probes = 0;
    win.w->SetMailProbeFactory([&] {
        ++probes;
        return std::make_unique<RecordingProbe>();
    });
    win.prompter.told.clear();
    Control<QAction>(*win.w, "OptionMenuEnv")->trigger();
    Type(Control<QLineEdit>(*Control<console::TabEnvPage>(*win.w, "TabEnv"), "EdtSmtpServer"),
         U("鷗.example"));
    QTest::mouseClick(
        Control<QPushButton>(*Control<console::TabEnvPage>(*win.w, "TabEnv"), "BtnSmtpCheck"),
        Qt::LeftButton);
    QCOMPARE(probes, 0);
    QCOMPARE(win.prompter.told,
             std::vector<std::string>{
                 console::UnconvertibleFieldsMessage({console::EnvFieldCaption("smtp_svr")})});
    QVERIFY(win.w->isEnabled());
    win.prompter.answers = {Answer::No};
    win.w->close();
}

// 最大容量 and 警告容量 take no digit, typed or pasted, that would make their number too large
// for it to be kept (a typed one is refused with a word): what they show is what is stored, never
// 0 in place of a number.
void StoredValuesTest::sizeTooLargeForItsFieldIsNeverZero() {
    LocalWindow win;
    QVERIFY(win.Show());
    const std::string nines(18, '9');
    QVERIFY(win.EditUser(1, [&](FrmUserSet& d) {
        FillValidEntry(d, win.machine.root());
        Type(Control<console::WinSpinEdit>(d, "SpnMaxSize"), QString(23, QLatin1Char('9')));
        QCOMPARE(Control<console::WinSpinEdit>(d, "SpnMaxSize")->text().toStdString(), nines);
        Control<console::WinSpinEdit>(d, "SpnMaxSize")->selectAll();
        Control<console::WinSpinEdit>(d, "SpnMaxSize")
            ->insert(QString(23, QLatin1Char('8')));  // as a paste
        QCOMPARE(Control<console::WinSpinEdit>(d, "SpnMaxSize")->text().toStdString(), nines);
        Type(Control<console::WinSpinEdit>(d, "SpnKeikokuSize"),
             QString(22, QLatin1Char('7')));  // 19 fit
        QCOMPARE(Control<console::WinSpinEdit>(d, "SpnKeikokuSize")->text().toStdString(),
                 std::string(19, '7'));
        Control<console::WinSpinEdit>(d, "SpnMaxSize")->setFocus();
        QCOMPARE(Control<console::WinSpinEdit>(d, "SpnKeikokuSize")->text().toStdString(),
                 std::string(19, '7'));
        Control<QPushButton>(d, "Ok")->click();
    }));
    const auto& row = win.w->settings().pages().grid().row(1);
    QCOMPARE(row.max, nines + "M");
    QCOMPARE(row.warning, std::string(19, '7') + "M");
    // Each refused keystroke says why: five for 最大容量, three for 警告容量.
    QCOMPARE(win.prompter.told.size(), std::size_t(8));
    QVERIFY(console::QFromCp(win.prompter.told.front()).startsWith(QString::fromUtf8("「最大容量」")));
    QVERIFY(console::QFromCp(win.prompter.told.back()).startsWith(QString::fromUtf8("「警告容量」")));
    win.prompter.answers = {Answer::No};
    win.w->close();
}

// When no account of this computer qualifies, the import says so and the grid keeps its rows.
void StoredValuesTest::noAccountToImportIsSaidAndTheGridStays() {
    LocalWindow win([](tarvix::TMlb2&, tarvix::TMlb2& users) {
        users.AppendRow();
        const auto row = tarvix::DefaultRow(tarvix::SettingsTable::User);
        for (std::size_t c = 0; c < row.size(); ++c) users.SetField(int(c) + 1, row[c]);
        users.SetFieldByName("user_name", "kept");
        users.SetFieldByName("dir_name", "/nonexistent/kept");
    });
    QVERIFY(win.Show());
    Control<QAction>(*win.w, "OptionMenuUser")->trigger();
    win.w->userPage().hooks().accounts = [] {
        return std::vector<console::LocalAccount>{{"gone", "", "/home/gone", true}};
    };
    win.prompter.answers = {Answer::Yes};
    QTest::mouseClick(Control<QToolButton>(*win.w, "BtnUserImport"), Qt::LeftButton);
    QCOMPARE(win.prompter.told, std::vector<std::string>{Cp(console::kNoAccountToImport)});
    QCOMPARE(win.w->settings().pages().grid().row(1).user_name, std::string("kept"));
    QCOMPARE(Control<QTableWidget>(*win.w, "GrdQuota")->item(0, 1)->text(), QStringLiteral("kept"));
    win.prompter.answers = {Answer::No};
    win.w->close();
}

// Qt's own dialogs and buttons speak Japanese, as the program's texts do.
void StoredValuesTest::standardDialogsAreJapanese() {
    QVERIFY(console::LoadQtTranslation());
    QDialogButtonBox buttons(QDialogButtonBox::Cancel | QDialogButtonBox::Save);
    QCOMPARE(buttons.button(QDialogButtonBox::Cancel)->text(), U("キャンセル"));
    QCOMPARE(buttons.button(QDialogButtonBox::Save)->text(), U("保存"));
    QFileDialog files;
    files.setOption(QFileDialog::DontUseNativeDialog);
    auto* lookIn = files.findChild<QLabel*>("lookInLabel");
    QVERIFY(lookIn);
    QVERIFY(!lookIn->text().contains("Look in"));
}

QTEST_MAIN(StoredValuesTest)
#include "stored_values_test.moc"
