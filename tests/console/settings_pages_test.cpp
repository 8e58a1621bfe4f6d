// The settings pages as widgets: a server's tables through KomokuSet and back through the save,
// the message pages' combos, buttons and enabling rules, the environment page's controls, the
// schedule dialog, and the refusals before anything is written.
#include "console/settings_pages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QtTest>
#include <map>

#include "console/cp932_text.h"
#include "console/mail_date_set.h"
#include "foundation/settings_rows.h"
#include "foundation/settings_tables.h"
#include "test_dir.h"

using namespace console;
using tarvix::SettingsTable;
using tarvix::TMlb2;

namespace {

// Each test builds a Fixture, whose SettingsPages receives hooks that record every shown message,
// every remote send and every local file write, and a Server whose three tables are filled so that
// each control has a value of its own. The test loads the tables through KomokuSet, which also
// resets the page state as the later calls show, then drives widgets looked up by object name, and
// ends with BtnSaveClick or CsvSave. It then compares the recorded sends or the files read back
// from the test folder. kNow is the fixed clock that makes every date derived from "now"
// predictable.
const QDateTime kNow(QDate(2030, 1, 2), QTime(3, 4, 5));

// One server's three tables, every control's column holding a value of its own.
struct Server {
    // The tables are held by value, and Slot hands out pointers to them, so a Server must outlive
    // any pages that were given its slot.
    TMlb2 users, msgs, env;
    Server() {
        // The user table gets its columns before any row is added, because each row is assigned
        // below as a whole vector of cells.
        tarvix::SetFixedColumns(users, SettingsTable::User);
        // Each row carries thirteen cells in column order, which matches the thirteen fields a
        // saved quota.csv has; the two rows differ in nearly every cell so that a swapped column
        // would show.
        const std::vector<std::vector<std::string>> rows = {
            {"alice", Cp("アリス"), "/srv/a", "10", "8", "9", "1", "a@example.jp", "1", "1", "0",
             "1", "2"},
            {"bob", "", "/srv/b", "3", "2", "5", "0", "", "0", "1", "1", "0", "0"},
        };
        for (const auto& r : rows) {
            // A new row is appended and then the whole cell vector of the row just appended is
            // replaced.
            users.AppendRow();
            *users.RowObject(users.RowCount() - 1) = r;
        }
        // The message table starts from its defaults, and set n sits at row n+1, as the test that
        // reads msg_no "3" from row 4 relies on.
        msgs = tarvix::DefaultSettingsTable(SettingsTable::Message);
        // Sets 1 to 9 each with their own texts and flags.
        for (int set = 1; set <= 9; ++set) {
            msgs.GoToRow(set + 1);
            // bit starts at the set number and rises with each flag column, so neighbouring flags
            // alternate and sets of opposite parity start on opposite values: set 1 writes 1,0,1…,
            // while set 2 writes 0,1,0….
            int bit = set;
            for (const auto& column : tarvix::Columns(SettingsTable::Message)) {
                const std::string name(column.name);
                // msg_no is the set's key and keeps its default so that each set is still found by
                // its number.
                if (name == "msg_no") continue;
                // A default of "0" or "1" marks a flag column. Every other column gets text such
                // as "セット1 over_body", and the multi-line ones also get a CRLF-framed second line,
                // which the memo then shows as "\n二行目\n".
                if (column.defaultValue == "0" || column.defaultValue == "1") {
                    msgs.SetFieldByName(name, std::to_string(bit++ % 2));
                } else {
                    msgs.SetFieldByName(name,
                                        Cp("セット") + std::to_string(set) + " " + name +
                                            (name.ends_with("subject") || name.ends_with("cmd")
                                                 ? ""
                                                 : "\r\n" + Cp("二行目") + "\r\n"));
                }
            }
        }
        // First() puts the cursor on the environment table's row, because SetFieldByName writes to
        // the current row.
        env = tarvix::DefaultSettingsTable(SettingsTable::Environment);
        env.First();
        // These values turn SSL on and POP off, put mail and report on schedules and set check to
        // "2". The tests below show that check "2" selects RdoCheckReal, cpu "0" shows as "高" and
        // mail_every "2" shows as "日毎".
        const std::map<std::string, std::string> cells = {
            {"smtp_svr", "mail.example.jp"},
            {"smtp_port", "587"},
            {"ssl_flg", "1"},
            {"ssl_kind", "1"},
            {"ssl_user", Cp("利用者")},
            {"ssl_passwd", "pw1"},
            {"pop_flg", "0"},
            {"pop_server", "mail.example.jp"},
            {"pop_port", "995"},
            {"pop_user", "pu"},
            {"pop_passwd", "pw2"},
            {"admin_mail_addr", "admin@example.jp"},
            {"admin_mail_flg", "1"},
            {"from_mail_addr", "from@example.jp"},
            {"mail", "1"},
            {"mail_every", "2"},
            {"mail_interval", "3"},
            {"mail_interval_time", "2031/02/03 04:05:00"},
            {"report", "1"},
            {"report_every", "3"},
            {"report_interval", "4"},
            {"report_interval_time", "2031/03/04 05:06:00"},
            {"check", "2"},
            {"cpu", "0"},
            {"check_recursive", "0"}};
        for (const auto& [name, value] : cells) env.SetFieldByName(name, value);
    }
    // The slot carries the remote flag, a name, an address, a version that passes the version gate
    // ("3.14" does not) and id 1, which is the id that the resolve hook in
    // removedServerIsNeverTouched accepts.
    SettingsSlot Slot(bool remote) {
        SettingsSlot s{&users, &msgs, &env, remote, "SERVER1", "127.0.0.1", "Tarvomax 3.51", 1};
        return s;
    }
};

// The pages are wired to hooks that only record, so each test can check what was shown, sent or
// written without a network or any real dialog.
struct Fixture {
    TestDir dir;
    // Messages passed to show, in the order they were shown.
    std::vector<std::string> shown;
    // Returned by ask_schedule for every request; while it is unset, the hook returns nullopt.
    std::optional<Schedule> answer;
    // Each remote save appends three labelled copies, user then msg then env, so sent[1] is always
    // the message table of the first save.
    std::vector<std::pair<std::string, TMlb2>> sent;
    // Only the file names are kept, in write order, so tests can compare the sequence regardless
    // of the temporary folder's path.
    std::vector<std::string> written;
    // Returned by pick_command each time the pages ask for a command.
    std::optional<QString> picked;
    // The result remote_save reports, which tests set before saving to simulate each failure.
    SaveResult remote_result = SaveResult::Saved;
    // The pages are created last in the constructor because the hooks capture this and the fields
    // they record into must already exist.
    std::unique_ptr<SettingsPages> pages;

    Fixture() {
        SettingsPages::Hooks hooks;
        hooks.show = [this](const std::string& s) { shown.push_back(s); };
        hooks.ask_schedule = [this](const std::string&, const Schedule&) { return answer; };
        hooks.pick_command = [this] { return picked; };
        hooks.clock = [] { return kNow; };
        // No path ever counts as an existing file.
        hooks.is_file = [](const std::string&) { return false; };
        hooks.user_limit = 20;
        // Local saves land in the test folder, so dir.File("env.csv") reads exactly what the pages
        // wrote.
        hooks.root_dir = dir.Path().string();
        // The pair stores each TMlb2 by value, so every entry is a copy of the table as it stood
        // at save time and later edits cannot change it.
        hooks.remote_save = [this](const SettingsSlot& slot) {
            sent.emplace_back("write user", *slot.users);
            sent.emplace_back("write msg", *slot.msgs);
            sent.emplace_back("write env", *slot.env);
            return remote_result;
        };
        // The name is recorded before the write, and the table is then really saved so that tests
        // can load it back.
        hooks.file_writer = [this](const TMlb2& t, const std::string& path) {
            written.push_back(std::filesystem::path(path).filename().string());
            t.SaveToFile(path);
        };
        pages = std::make_unique<SettingsPages>(hooks);
    }
    // Looks in the environment page and in the mail, release and pop-up pages, in that order, and
    // returns the first match. The root itself is checked first because findChild searches only
    // children; a root with the right name but the wrong type returns nullptr at once without its
    // children being searched.
    template <typename T>
    T* Find(const char* name) {
        for (QObject* root : {static_cast<QObject*>(pages->envPage()->widget()),
                              static_cast<QObject*>(pages->messagePages().mailPage()),
                              static_cast<QObject*>(pages->messagePages().releasePage()),
                              static_cast<QObject*>(pages->messagePages().popUpPage())}) {
            if (root->objectName() == QLatin1String(name)) return qobject_cast<T*>(root);
            if (T* found = root->findChild<T*>(QString::fromLatin1(name))) return found;
        }
        return nullptr;
    }
};

}  // namespace

using EnvCells = std::map<std::string, std::string>;
// The alias is needed because the macro would split a template argument list at its comma; both
// registrations let QTest data columns hold these types.
Q_DECLARE_METATYPE(EnvCells)
Q_DECLARE_METATYPE(console::SaveResult)

class SettingsPagesTest : public QObject {
    Q_OBJECT
  private slots:
    // A local server's tables into the pages and saved back: the same files, byte for byte.
    // Each variant moves the environment controls to other states: POP in place of SSL, the
    // check and the report on their schedules, reminders off, the other combo items and boxes.
    void localRoundTripIsByteIdentical_data() {
        using Cells = EnvCells;
        // Each row lists only the environment cells to overwrite on top of Server's values.
        QTest::addColumn<Cells>("cells");
        // An empty map keeps Server's own cells: SSL on, reminders and report scheduled, check
        // "2".
        QTest::newRow("ssl, reminders, report, hidden check") << Cells{};
        // This row turns SSL off and POP on with a CP932 server name, clears the mail schedule,
        // sets report "2" and puts the check on its own schedule.
        QTest::newRow("pop, check and detailed report on schedules")
            << Cells{{"ssl_flg", "0"},
                     {"ssl_kind", "0"},
                     {"pop_flg", "1"},
                     {"pop_server", Cp("ぽっぷ.example.jp")},
                     {"admin_mail_flg", "0"},
                     {"mail", "0"},
                     {"mail_every", ""},
                     {"mail_interval", ""},
                     {"mail_interval_time", ""},
                     {"report", "2"},
                     {"check", "1"},
                     {"check_every", "0"},
                     {"check_interval", "59"},
                     {"check_interval_time", "2030/01/02 03:05:00"},
                     {"cpu", "2"},
                     {"check_recursive", "1"}};
        // This row turns every option off and clears the schedules and the administrator address.
        QTest::newRow("nothing on") << Cells{{"ssl_flg", "0"},
                                             {"pop_flg", "0"},
                                             {"pop_server", "mail.example.jp"},
                                             {"admin_mail_addr", ""},
                                             {"report", "0"},
                                             {"report_every", ""},
                                             {"report_interval", ""},
                                             {"report_interval_time", ""},
                                             {"mail", "0"},
                                             {"mail_every", ""},
                                             {"mail_interval", ""},
                                             {"mail_interval_time", ""},
                                             {"check", "0"},
                                             {"cpu", "1"}};
    }
    // The three tables are serialised before the pages see them, so any difference in the files
    // points to a change made by loading or saving.
    void localRoundTripIsByteIdentical() {
        QFETCH(EnvCells, cells);
        Fixture f;
        Server server;
        // First() is needed again because the constructor's writes may have moved the cursor, and
        // SetFieldByName writes to the current row.
        server.env.First();
        for (const auto& [name, value] : cells) server.env.SetFieldByName(name, value);
        const std::string quota = server.users.SaveToString();
        const std::string msg = server.msgs.SaveToString();
        const std::string env = server.env.SaveToString();
        f.pages->KomokuSet(server.Slot(false));
        // On failure the message prints the first shown text; the conditional keeps an empty
        // vector from being indexed.
        QVERIFY2(f.shown.empty(), f.shown.empty() ? "" : f.shown[0].c_str());
        QVERIFY(f.pages->BtnSaveClick());
        // A local save writes four files in this order, and quotaback.csv is a second copy of the
        // user table.
        QCOMPARE(f.written,
                 (std::vector<std::string>{"quota.csv", "quotaback.csv", "msg.csv", "env.csv"}));
        QCOMPARE(TestDir::Read(f.dir.File("quota.csv")), quota);
        QCOMPARE(TestDir::Read(f.dir.File("quotaback.csv")), quota);
        QCOMPARE(TestDir::Read(f.dir.File("msg.csv")), msg);
        QCOMPARE(TestDir::Read(f.dir.File("env.csv")), env);
    }

    // Every set visited through the combos, then a remote save: the writes carry the same cells.
    void remoteRoundTripAfterVisitingEverySet() {
        // original is a second Server built the same way and never given to the pages, so it
        // serves as the reference for unedited cells.
        Fixture f;
        Server server;
        const Server original;
        f.pages->KomokuSet(server.Slot(true));
        auto* combo = f.Find<QComboBox>("CmbMsgNoPopUp");
        // A combo index is the set number minus one, so this visits sets 4, 9, 1 and 6. Each
        // switch stores the shown set before loading the next, and with no edits made nothing may
        // change.
        for (int item : {3, 8, 0, 5}) combo->setCurrentIndex(item);
        QVERIFY(f.pages->BtnSaveClick());
        QCOMPARE(f.sent.size(), std::size_t(3));
        QCOMPARE(f.sent[0].second.Rows(), original.users.Rows());
        QCOMPARE(f.sent[1].second.Rows(), original.msgs.Rows());
        QCOMPARE(f.sent[2].second.Rows(), original.env.Rows());
    }

    // A failed remote save is said once: by the pages, unless the save said it already.
    void failedRemoteSaveIsReported_data() {
        // toldByThePages pins which results the pages report themselves and which they leave to
        // the save that already reported them.
        QTest::addColumn<SaveResult>("result");
        QTest::addColumn<bool>("toldByThePages");
        QTest::newRow("user write unanswered") << SaveResult::UserFailed << true;
        QTest::newRow("env write unanswered") << SaveResult::EnvFailed << true;
        QTest::newRow("files not written") << SaveResult::NotWritten << false;
        QTest::newRow("count differs") << SaveResult::CountDiffers << false;
    }
    void failedRemoteSaveIsReported() {
        QFETCH(SaveResult, result);
        QFETCH(bool, toldByThePages);
        Fixture f;
        Server server;
        f.remote_result = result;
        f.pages->KomokuSet(server.Slot(true));
        // Every one of these results makes the save return false.
        QVERIFY(!f.pages->BtnSaveClick());
        QCOMPARE(f.shown, toldByThePages ? std::vector<std::string>{RemoteSaveFailedMessage()}
                                         : std::vector<std::string>{});
    }

    // Forget clears the loaded slot only when the id matches: id 8 leaves the slot with id 7 in
    // place, while id 7 removes it.
    void forgottenServerIsNotSaved() {
        Fixture f;
        Server server;
        SettingsSlot slot = server.Slot(true);
        slot.id = 7;
        f.pages->KomokuSet(slot);
        f.pages->Forget(8);
        QVERIFY(f.pages->slot());
        f.pages->Forget(7);
        QVERIFY(!f.pages->slot());
        f.Find<QComboBox>("CmbMsgNo")->setCurrentIndex(3);  // stores nowhere
        // With no slot the save fails and remote_save is never called.
        QVERIFY(!f.pages->BtnSaveClick());
        QVERIFY(f.sent.empty());
    }

    // The window finds a slot by its id at every step; a removed server's tables are never used.
    void removedServerIsNeverTouched() {
        // This test builds its own hooks with a resolve function, so it does not use Fixture.
        Server server;
        bool present = true;
        SettingsPages::Hooks hooks;
        std::vector<std::string> shown;
        hooks.show = [&](const std::string& s) { shown.push_back(s); };
        hooks.is_file = [](const std::string&) { return false; };
        int saves = 0;
        hooks.remote_save = [&](const SettingsSlot&) { return ++saves, SaveResult::Saved; };
        // resolve returns a fresh slot only while present is true and only for id 1, which is the
        // id Slot gives.
        hooks.resolve = [&](std::uint64_t id) -> std::optional<SettingsSlot> {
            if (!present || id != 1) return std::nullopt;
            return server.Slot(true);
        };
        SettingsPages pages(hooks);
        pages.KomokuSet(server.Slot(true));
        const auto before = server.msgs.Rows();
        // From here on, resolve finds nothing. A set switch must then leave the table untouched
        // and keep the typed text in the control, and a save must fail without calling
        // remote_save.
        present = false;
        auto* combo = pages.messagePages().mailPage()->findChild<QComboBox*>("CmbMsgNo");
        auto* subject = pages.messagePages().mailPage()->findChild<QLineEdit*>("EdtOverSubject");
        subject->setText(QStringLiteral("edited"));
        combo->setCurrentIndex(6);
        QCOMPARE(server.msgs.Rows(), before);
        QCOMPARE(subject->text(), QStringLiteral("edited"));
        QVERIFY(!pages.BtnSaveClick());
        QCOMPARE(saves, 0);
        // Once the server is back, the same pages save, which shows that the slot is looked up
        // again at each step rather than held.
        present = true;
        QVERIFY(pages.BtnSaveClick());
        QCOMPARE(saves, 1);
    }

    // The lower version in the slot blocks the remote save before anything is sent and shows
    // exactly one refusal message.
    void versionGateRefusesOldServers() {
        Fixture f;
        Server server;
        SettingsSlot slot = server.Slot(true);
        slot.version = "Tarvomax 3.14";
        f.pages->KomokuSet(slot);
        QVERIFY(!f.pages->BtnSaveClick());
        QVERIFY(f.sent.empty());
        QCOMPARE(f.shown, std::vector<std::string>{VersionRefusedMessage()});
    }

    // The expected texts come from Server's cells: the SSL user is the CP932 "利用者" decoded, the
    // check date is hidden because check "2" is not scheduled, and the mail date is shown because
    // mail is "1".
    void controlsShowTheRow() {
        Fixture f;
        Server server;
        f.pages->KomokuSet(server.Slot(false));
        QCOMPARE(f.Find<QLineEdit>("EdtSSLPasswd")->echoMode(), QLineEdit::Password);
        QCOMPARE(f.Find<QLineEdit>("EdtPopPasswd")->echoMode(), QLineEdit::Password);
        QCOMPARE(f.Find<QLineEdit>("EdtSSLUser")->text(), QString::fromUtf8("利用者"));
        QVERIFY(f.Find<QGroupBox>("GrpSSL")->isEnabled());
        QVERIFY(!f.Find<QGroupBox>("GrpPop")->isEnabled());
        QVERIFY(f.Find<QRadioButton>("RdoCheckReal")->isChecked());
        QVERIFY(!f.Find<QRadioButton>("RdoCheckDefault")->isChecked());
        QVERIFY(f.Find<QLineEdit>("LblCheckSendDate")->isHidden());
        QVERIFY(!f.Find<QLineEdit>("LblMailSendDate")->isHidden());
        QCOMPARE(f.Find<QLineEdit>("LblMailSendEvery")->text(), QString::fromUtf8("日毎"));
        QCOMPARE(f.Find<QComboBox>("CmbCPU")->currentText(), QString::fromUtf8("高"));
        QCOMPARE(f.Find<QLineEdit>("EdtKeikokuSubject")->text(),
                 QString::fromUtf8("セット1 keikoku_subject"));
        QCOMPARE(f.Find<QPlainTextEdit>("MemOverBody")->toPlainText(),
                 QString::fromUtf8("セット1 over_body\n二行目\n"));
        // The second line of the server information is the address with a leading space.
        QCOMPARE(f.pages->serverInfo()[1], std::string(" 127.0.0.1"));
        // The grid's set mark is offset by kSetMarkBase, so the stored set number 2 appears as 2 +
        // kSetMarkBase.
        QCOMPARE(f.pages->grid().row(1).set_mark, 2 + kSetMarkBase);
    }

    // The edit is found before KomokuSet; the same widget stays in place afterwards, so it can be
    // reused below.
    void portEditsTakeDigitsAndDots() {
        Fixture f;
        auto* port = f.Find<QLineEdit>("EdtSmtpPort");
        port->clear();
        // Typing "2a5.x" keeps only digits and dots, which gives "25.".
        QTest::keyClicks(port, "2a5.x");
        QCOMPARE(port->text(), QStringLiteral("25."));
        // A save refuses a port the service cannot use.
        Server server;
        f.pages->KomokuSet(server.Slot(false));
        // Each text is refused: "25." is not a whole number, "0065536" reads as 65536 once the
        // leading zeros go, 65536 is above the largest port, and 0 is below the smallest.
        for (const char* text : {"25.", "0065536", "65536", "0"}) {
            port->setText(QString::fromLatin1(text));
            f.shown.clear();
            QVERIFY2(!f.pages->CsvSave(), text);
            // written is never cleared, so it stays empty only if no save in the loop wrote
            // anything.
            QVERIFY(f.written.empty());
            QVERIFY(!f.shown.empty());
            QVERIFY(f.shown.back().find(EnvFieldCaption("smtp_port")) != std::string::npos);
        }
    }

    // Server starts with SSL on and POP off, so ticking POP has to untick SSL and swap which group
    // is enabled.
    void sslAndPopExcludeEachOther() {
        Fixture f;
        Server server;
        f.pages->KomokuSet(server.Slot(false));
        f.Find<QCheckBox>("ChkPopSmtp")->click();
        QVERIFY(!f.Find<QCheckBox>("ChkSSLSmtp")->isChecked());
        QVERIFY(!f.Find<QGroupBox>("GrpSSL")->isEnabled());
        QVERIFY(f.Find<QGroupBox>("GrpPop")->isEnabled());
        f.Find<QCheckBox>("ChkSSLSmtp")->click();
        QVERIFY(!f.Find<QCheckBox>("ChkPopSmtp")->isChecked());
    }

    // The pre-set answer is what the dialog hook returns when a scheduled radio is clicked. Its
    // "時間毎" is saved below as check_every "1", and its count "2" is saved as check_interval.
    void scheduleRadiosUseTheDialog() {
        Fixture f;
        Server server;
        f.pages->KomokuSet(server.Slot(false));
        f.answer = Schedule{"2030/01/02 05:00:00", "2", Cp("時間毎")};
        f.Find<QRadioButton>("RdoCheckSitei")->click();
        QCOMPARE(f.Find<QLineEdit>("LblCheckSendDate")->text(),
                 QStringLiteral("2030/01/02 05:00:00"));
        QVERIFY(!f.Find<QPushButton>("BtnCheckInterval")->isHidden());
        // Choosing the default mail timing hides the date field and clears it, which is why
        // mail_interval_time is saved empty.
        f.Find<QRadioButton>("RdoMailDefault")->click();
        QVERIFY(f.Find<QLineEdit>("LblMailSendDate")->isHidden());
        QVERIFY(f.Find<QLineEdit>("LblMailSendDate")->text().isEmpty());
        // Report off, then on without an administrator address.
        f.Find<QLineEdit>("EdtAdminMail")->clear();
        f.Find<QRadioButton>("RdoReportNo")->click();
        f.Find<QRadioButton>("RdoReportDetail")->click();
        QVERIFY(f.Find<QRadioButton>("RdoReportNo")->isChecked());
        QCOMPARE(f.shown.back(), EnvPageLogic::ReportNeedsAdminMessage());
        QVERIFY(f.pages->CsvSave());
        // The reader is set to comma separation and encryption before loading, as every read of a
        // written file in this test does.
        TMlb2 env;
        env.Separator = ',';
        env.Encrypted = true;
        QVERIFY(env.LoadFromFile(f.dir.File("env.csv")));
        env.First();
        QCOMPARE(env.GetFieldByName("check"), std::string("1"));
        QCOMPARE(env.GetFieldByName("check_every"), std::string("1"));
        QCOMPARE(env.GetFieldByName("check_interval"), std::string("2"));
        QCOMPARE(env.GetFieldByName("mail"), std::string("0"));
        QCOMPARE(env.GetFieldByName("mail_interval_time"), std::string());
        QCOMPARE(env.GetFieldByName("report"), std::string("0"));
    }

    // The three combos share one index, so moving any one of them moves the other two and switches
    // the set on all pages.
    void messageCombosMoveTogether() {
        Fixture f;
        Server server;
        f.pages->KomokuSet(server.Slot(false));
        auto* subject = f.Find<QLineEdit>("EdtOverSubject");
        f.Find<QComboBox>("CmbMsgNoRelease")->setCurrentIndex(1);
        for (const char* name : {"CmbMsgNo", "CmbMsgNoRelease", "CmbMsgNoPopUp"})
            QCOMPARE(f.Find<QComboBox>(name)->currentIndex(), 1);
        // Text typed for set 2 is stored when the combo leaves it for index 4 (set 5) and comes
        // back when the pop-up combo returns to index 1.
        subject->setText(QStringLiteral("edited set 2"));
        f.Find<QComboBox>("CmbMsgNo")->setCurrentIndex(4);
        QCOMPARE(subject->text(), QString::fromUtf8("セット5 over_subject"));
        f.Find<QLineEdit>("EdtKeikokuCmd")->setText(QStringLiteral("/usr/bin/set5"));
        f.Find<QComboBox>("CmbMsgNoPopUp")->setCurrentIndex(1);
        QCOMPARE(subject->text(), QStringLiteral("edited set 2"));
        QVERIFY(f.pages->CsvSave());
        TMlb2 msg;
        msg.Separator = ',';
        msg.Encrypted = true;
        QVERIFY(msg.LoadFromFile(f.dir.File("msg.csv")));
        // Because set n is at row n+1, set 2's subject is read from row 3 and set 5's command from
        // row 6.
        QCOMPARE(msg.GetCell(msg.FieldNumber("over_subject"), 3), std::string("edited set 2"));
        QCOMPARE(msg.GetCell(msg.FieldNumber("keikoku_cmd"), 6), std::string("/usr/bin/set5"));
        // A new server's pages start again on set 1.
        f.pages->KomokuSet(server.Slot(false));
        QCOMPARE(f.Find<QComboBox>("CmbMsgNo")->currentIndex(), 0);
    }

    // cmd is the command before any button is pressed, so the last check shows that Default leaves
    // the command alone.
    void defaultAndClearButtons() {
        Fixture f;
        Server server;
        f.pages->KomokuSet(server.Slot(false));
        const QString cmd = f.Find<QLineEdit>("EdtReleaseCmd")->text();
        f.Find<QCheckBox>("ChkRelease")->setChecked(true);
        f.Find<QCheckBox>("ChkReleaseCmd")->setChecked(false);
        std::vector<std::string> ignored;
        // Show(Collect(...)) rebuilds the page from the current controls so that the new box
        // states take effect. The messages Collect adds to ignored are not checked.
        f.pages->messagePages().Show(f.pages->messagePages().Collect(ignored));
        // Clear empties the subject and the body, and Default then refills them with the built-in
        // release texts.
        f.Find<QPushButton>("BtnClearRelease")->click();
        QVERIFY(f.Find<QLineEdit>("EdtReleaseSubject")->text().isEmpty());
        QVERIFY(f.Find<QPlainTextEdit>("MemReleaseBody")->toPlainText().isEmpty());
        f.Find<QPushButton>("BtnDefaultRelease")->click();
        QCOMPARE(f.Find<QLineEdit>("EdtReleaseSubject")->text(),
                 QString::fromUtf8("ディスク管理者からのお知らせ"));
        QVERIFY(
            f.Find<QPlainTextEdit>("MemReleaseBody")
                ->toPlainText()
                .startsWith(QString::fromUtf8("%UserAlias%　様にお知らせいたします。\n%UserAlias%"
                                              "　様の書込制限を解除いたしました。\n")));
        QCOMPARE(f.Find<QLineEdit>("EdtReleaseCmd")->text(), cmd);
    }

    void enablingRules() {
        Fixture f;
        Server server;
        f.pages->KomokuSet(server.Slot(false));
        // Server's flags alternate from set to set, so the box is first forced off and then
        // clicked on, which makes the starting state known.
        auto* cmdOnly = f.Find<QCheckBox>("ChkKeikokuCmd");
        if (cmdOnly->isChecked()) cmdOnly->click();
        cmdOnly->click();
        // With command-only on, the subject, the body and their buttons are disabled, while the
        // command edit and its picker stay enabled.
        for (const char* name :
             {"EdtKeikokuSubject", "MemKeikokuBody", "BtnDefaultKeikoku", "BtnClearKeikoku"})
            QVERIFY2(!f.Find<QWidget>(name)->isEnabled(), name);
        QVERIFY(f.Find<QLineEdit>("EdtKeikokuCmd")->isEnabled());
        QVERIFY(f.Find<QPushButton>("BtnKeikokuCmd")->isEnabled());
        cmdOnly->click();
        QVERIFY(f.Find<QWidget>("BtnDefaultKeikoku")->isEnabled());

        // Both release boxes are forced on first, so that the click below turns release off while
        // command-only is still set.
        auto* release = f.Find<QCheckBox>("ChkRelease");
        auto* releaseCmd = f.Find<QCheckBox>("ChkReleaseCmd");
        if (!release->isChecked()) release->click();
        if (!releaseCmd->isChecked()) releaseCmd->click();
        release->click();  // off: all seven disabled
        for (const char* name :
             {"EdtReleaseSubject", "MemReleaseBody", "EdtReleaseCmd", "BtnDefaultRelease",
              "BtnClearRelease", "BtnReleaseCmd", "ChkReleaseCmd"})
            QVERIFY2(!f.Find<QWidget>(name)->isEnabled(), name);
        // Turning release back on re-enables only the command controls, because command-only is
        // still ticked.
        release->click();  // on again, command only still set
        QVERIFY(f.Find<QWidget>("EdtReleaseCmd")->isEnabled());
        QVERIFY(f.Find<QWidget>("ChkReleaseCmd")->isEnabled());
        for (const char* name :
             {"EdtReleaseSubject", "MemReleaseBody", "BtnDefaultRelease", "BtnClearRelease"})
            QVERIFY2(!f.Find<QWidget>(name)->isEnabled(), name);

        // The pop-up box is forced off first, so the check can see the memo and the mail box
        // disabled and then enabled again.
        auto* popup = f.Find<QCheckBox>("ChkPopUp");
        if (popup->isChecked()) popup->click();
        QVERIFY(!f.Find<QWidget>("MemMsgPop")->isEnabled());
        QVERIFY(!f.Find<QWidget>("ChkPopMail")->isEnabled());
        popup->click();
        QVERIFY(f.Find<QWidget>("MemMsgPop")->isEnabled());
        QVERIFY(f.Find<QWidget>("ChkPopMail")->isEnabled());
    }

    // picked is a path the hook would return. On a remote slot the picker button leaves the
    // command as it was, and only the local slot takes the picked path.
    void commandPickerOnlyForThisComputer() {
        Fixture f;
        Server server;
        f.picked = QStringLiteral("/opt/tools/notify.sh");
        f.pages->KomokuSet(server.Slot(true));
        f.Find<QPushButton>("BtnOverCmd")->click();
        QCOMPARE(f.Find<QLineEdit>("EdtOverCmd")->text(), QString::fromUtf8("セット1 over_cmd"));
        f.pages->KomokuSet(server.Slot(false));
        f.Find<QPushButton>("BtnOverCmd")->click();
        QCOMPARE(f.Find<QLineEdit>("EdtOverCmd")->text(), *f.picked);
    }

    // Three bad cells across two tables must produce one combined message that names each field,
    // and only the environment cells are marked on the environment page.
    void badCellsAreNamedOnceAndSavedValid() {
        Fixture f;
        Server server;
        server.env.First();
        server.env.SetFieldByName("smtp_port", "25.");
        server.env.SetFieldByName("mail_interval_time", "tomorrow");
        server.users.GoToRow(1);
        server.users.SetFieldByName("dir_max", "12x");
        f.pages->KomokuSet(server.Slot(false));
        QCOMPARE(f.shown.size(), std::size_t(1));
        for (const std::string& field :
             {EnvFieldCaption("smtp_port"), EnvFieldCaption("mail_interval_time"),
              UserFieldCaption(1, "dir_max")})
            QVERIFY(f.shown[0].find(field) != std::string::npos);
        QCOMPARE(f.pages->envPage()->markedColumns(),
                 (std::set<std::string>{"smtp_port", "mail_interval_time"}));
        // The save writes repaired values: "25." becomes "25", and the unreadable date becomes
        // kNow truncated to the minute, 03:04:05 → "2030/01/02 03:04:00".
        QVERIFY(f.pages->CsvSave());
        TMlb2 env;
        env.Separator = ',';
        env.Encrypted = true;
        QVERIFY(env.LoadFromFile(f.dir.File("env.csv")));
        env.First();
        QCOMPARE(env.GetFieldByName("smtp_port"), std::string("25"));
        QCOMPARE(env.GetFieldByName("mail_interval_time"), std::string("2030/01/02 03:04:00"));
    }

    // Cells read as the service reads them: what it takes with leading spaces or zeros the page
    // takes too and saves so that the service follows the same number (a count as written); a
    // code cell the service takes for its default is named and saved as that default.
    void cellsAreReadAsTheServiceReadsThem_data() {
        QTest::addColumn<EnvCells>("cells");
        QTest::addColumn<EnvCells>("saved");
        QTest::addColumn<bool>("named");
        // mail_every " 1" is saved as "1", while mail_interval " 3" is a count and is saved
        // exactly as written.
        QTest::newRow("mail schedule with leading spaces")
            << EnvCells{{"mail_every", " 1"}, {"mail_interval", " 3"}}
            << EnvCells{{"mail_every", "1"}, {"mail_interval", " 3"}} << false;
        QTest::newRow("check schedule with a leading space")
            << EnvCells{{"check", "1"}, {"check_every", " 1"}, {"check_interval", "05"},
                        {"check_interval_time", "2030/01/02 03:05:00"}}
            << EnvCells{{"check_every", "1"}, {"check_interval", "05"}} << false;
        // Leading zeros are dropped from ports, so "0047465" becomes "47465" and "000995" becomes
        // "995".
        QTest::newRow("ports with leading zeros")
            << EnvCells{{"smtp_port", "0047465"}, {"pop_port", "000995"}}
            << EnvCells{{"smtp_port", "47465"}, {"pop_port", "995"}} << false;
        // These code cells are not taken as written: the saved values are cpu "1" and ssl_kind
        // "0", and each one is named in the message.
        QTest::newRow("codes with leading zeros")
            << EnvCells{{"cpu", "02"}, {"ssl_kind", "01"}}
            << EnvCells{{"cpu", "1"}, {"ssl_kind", "0"}} << true;
        QTest::newRow("codes with a leading space")
            << EnvCells{{"cpu", " 0"}, {"ssl_kind", " 1"}}
            << EnvCells{{"cpu", "1"}, {"ssl_kind", "0"}} << true;
    }
    void cellsAreReadAsTheServiceReadsThem() {
        QFETCH(EnvCells, cells);
        QFETCH(EnvCells, saved);
        QFETCH(bool, named);
        Fixture f;
        Server server;
        server.env.First();
        for (const auto& [name, value] : cells) server.env.SetFieldByName(name, value);
        f.pages->KomokuSet(server.Slot(false));
        // When named is true, exactly one message must name every saved field; otherwise nothing
        // may be shown at all.
        if (named) {
            QCOMPARE(f.shown.size(), std::size_t(1));
            for (const auto& [name, value] : saved)
                QVERIFY(f.shown[0].find(EnvFieldCaption(name)) != std::string::npos);
        } else {
            QVERIFY2(f.shown.empty(), f.shown.empty() ? "" : f.shown[0].c_str());
        }
        QVERIFY(f.pages->BtnSaveClick());
        TMlb2 env;
        // Here the reader gets its form from SetFixedColumns for the environment table instead of
        // setting Separator and Encrypted.
        tarvix::SetFixedColumns(env, SettingsTable::Environment);
        QVERIFY(env.LoadFromFile(f.dir.File("env.csv")));
        env.First();
        for (const auto& [name, value] : saved) QCOMPARE(env.GetFieldByName(name), value);
    }

    // A set is found by its number, as the service finds it: a msg_no of " 3" is set 3, shown
    // and edited in its own row, with no second set 3 added.
    void messageSetsAreFoundByTheirNumbers() {
        Fixture f;
        Server server;
        // Row 4 holds set 3, and its msg_no is rewritten with a leading space that the number
        // lookup must see past.
        server.msgs.GoToRow(4);
        QCOMPARE(server.msgs.GetFieldByName("msg_no"), std::string("3"));
        server.msgs.SetFieldByName("msg_no", " 3");
        const std::string subject = server.msgs.GetFieldByName("keikoku_subject");
        f.pages->KomokuSet(server.Slot(true));
        QVERIFY2(f.shown.empty(), f.shown.empty() ? "" : f.shown[0].c_str());
        // Index 2 is set 3, so its subject must show in the edit even though msg_no is now " 3".
        f.Find<QComboBox>("CmbMsgNo")->setCurrentIndex(2);
        auto* edit = f.Find<QLineEdit>("EdtKeikokuSubject");
        QCOMPARE(edit->text(), ToQ(subject));
        edit->setText(QStringLiteral("edited 3"));
        // Switching to another set stores the edit into set 3's row before the save.
        f.Find<QComboBox>("CmbMsgNo")->setCurrentIndex(0);
        QVERIFY(f.pages->BtnSaveClick());
        QCOMPARE(f.sent.size(), std::size_t(3));
        const TMlb2& sent = f.sent[1].second;
        // The message table still has ten rows, so no extra row was added for set 3.
        QCOMPARE(sent.RowCount(), 10);
        int threes = 0;
        // Exactly one row may parse to set 3, and that row keeps its " 3" as written and carries
        // the edit.
        for (int r = 1; r <= sent.RowCount(); ++r) {
            if (tarvix::MessageSetNumber(sent.GetCell(1, r)) != 3) continue;
            ++threes;
            QCOMPARE(sent.GetCell(1, r), std::string(" 3"));
            QCOMPARE(sent.GetCell(sent.FieldNumber("keikoku_subject"), r), std::string("edited 3"));
        }
        QCOMPARE(threes, 1);
    }

    void emptyTablesOfANewServer() {
        Fixture f;
        // The slot's trailing members are left to aggregate initialisation.
        TMlb2 users, msgs, env;  // slot tables whose files are missing: no fields at all
        for (TMlb2* t : {&users, &msgs, &env}) {
            t->Separator = ',';
            t->Encrypted = true;
        }
        f.pages->KomokuSet({&users, &msgs, &env, false, "", "", ""});
        // Exactly one message is shown for the empty tables, and the save still succeeds.
        QCOMPARE(f.shown.size(), std::size_t(1));
        QVERIFY(f.pages->CsvSave());
        TMlb2 saved;
        saved.Separator = ',';
        saved.Encrypted = true;
        QVERIFY(saved.LoadFromFile(f.dir.File("env.csv")));
        // The files are rebuilt from the defaults: env has 1 row of 28 fields, msg has 10 rows,
        // and quota has the 13 user columns.
        QCOMPARE(saved.RowCount(), 1);
        QCOMPARE(saved.FieldCount(), 28);
        QVERIFY(saved.LoadFromFile(f.dir.File("msg.csv")));
        QCOMPARE(saved.RowCount(), 10);
        QVERIFY(saved.LoadFromFile(f.dir.File("quota.csv")));
        QCOMPARE(saved.FieldCount(), 13);
    }

    // A file of this computer that is there but gave nothing (unreadable) is never replaced by
    // the defaults the pages show in its place, while the files that were read are saved and
    // the kept one is named; once it is gone, the save writes them, and the next save too.
    void unreadLocalFileIsKept() {
        // The env table passed in has no fields, while a file with junk content already sits at
        // env.csv.
        Fixture f;
        Server server;
        TMlb2 env;  // what an unreadable env.csv leaves: no fields, no row
        env.Separator = ',';
        env.Encrypted = true;
        TestDir::Write(f.dir.File("env.csv"), "not readable by the console");
        f.pages->KomokuSet({&server.users, &server.msgs, &env, false, "", "", ""});
        // The save succeeds but writes only the three other files, leaves the junk content
        // unchanged and names the kept path in the last message.
        QVERIFY(f.pages->CsvSave());
        QCOMPARE(f.written.size(), std::size_t(3));
        for (const auto& path : f.written) QVERIFY(!path.ends_with("env.csv"));
        QVERIFY(f.shown.back().find(f.dir.File("env.csv")) != std::string::npos);
        QCOMPARE(TestDir::Read(f.dir.File("env.csv")), std::string("not readable by the console"));

        // With the file removed, the same pages write all four files, and a second save succeeds
        // as well.
        std::filesystem::remove(f.dir.File("env.csv"));
        f.written.clear();
        QVERIFY(f.pages->CsvSave());
        QCOMPARE(f.written.size(), std::size_t(4));
        QVERIFY(f.pages->CsvSave());
    }

    // Texts the tables cannot hold are refused before anything is written.
    void unsavableTextsAreRefused_data() {
        // Each row puts one text into one control; every text must be refused before any table is
        // touched.
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("text");
        QTest::newRow("no CP932 form") << "EdtFromMail" << QString::fromUtf8("ok\xF0\x9F\x98\x80");
        QTest::newRow("bar in a subject") << "EdtOverSubject"
                                          << "a|b";
        QTest::newRow("bar in a password") << "EdtPopPasswd"
                                           << "pw|1";
        QTest::newRow("line breaks in a subject") << "EdtOverSubject"
                                                  << "Over\r\nBcc: x@y\r\nX-Inj: 1";
        QTest::newRow("line feed in an account") << "EdtSSLUser"
                                                 << "pu\nx";
        QTest::newRow("blank inside an address") << "EdtAdminMail"
                                                 << "a @example.jp";
    }
    void unsavableTextsAreRefused() {
        QFETCH(QString, control);
        QFETCH(QString, text);
        Fixture f;
        Server server;
        const Server original;
        f.pages->KomokuSet(server.Slot(true));
        // The control name is Latin-1 ASCII, so it converts back to the const char* that Find
        // takes.
        f.Find<QLineEdit>(control.toLatin1().constData())->setText(text);
        QVERIFY(!f.pages->BtnSaveClick());
        QVERIFY(f.sent.empty());
        // A single message carrying the refusal text is shown, nothing is sent, and the
        // environment table keeps its original rows.
        QCOMPARE(f.shown.size(), std::size_t(1));
        QVERIFY(f.shown[0].find(Cp("保存できません")) != std::string::npos);
        QCOMPARE(server.env.Rows(), original.env.Rows());
    }

    void failedLocalSaveKeepsTheEdits() {
        Fixture f;
        Server server;
        f.pages->KomokuSet(server.Slot(false));
        // With the folder gone, the first file written, quota.csv, fails and is named in the
        // single message.
        std::filesystem::remove_all(f.dir.Path());  // the folder is gone
        f.Find<QLineEdit>("EdtFromMail")->setText(QStringLiteral("kept@example.jp"));
        QVERIFY(!f.pages->CsvSave());
        QCOMPARE(f.shown.size(), std::size_t(1));
        QVERIFY(f.shown[0].find("quota.csv") != std::string::npos);
        // The typed address is still in the control after the failure, and once the folder is back
        // the same save succeeds.
        QCOMPARE(f.Find<QLineEdit>("EdtFromMail")->text(), QStringLiteral("kept@example.jp"));
        std::filesystem::create_directories(f.dir.Path());
        QVERIFY(f.pages->CsvSave());
    }

    // The dialog gets a show callback and the fixed clock directly, without going through
    // SettingsPages.
    void scheduleDialog() {
        std::vector<std::string> shown;
        FrmMailDateSet dialog([&](const std::string& s) { shown.push_back(s); },
                              [] { return kNow; });
        QCOMPARE(dialog.objectName(), QStringLiteral("FrmMailDateSet"));
        dialog.Prepare(ScheduleCaption(ScheduleKind::Check),
                       {"2030/03/04 05:06:00", "30", Cp("分毎")});
        QCOMPARE(dialog.windowTitle(), QString::fromUtf8("容量チェックの間隔設定"));
        // The spin box starts at the count of the prepared schedule, 30.
        auto* count = dialog.findChild<QSpinBox*>(QStringLiteral("check_time"));
        QCOMPARE(count->value(), 30);
        // Choosing weekly resets the count to 4 and relabels the unit as "週毎".
        dialog.findChild<QRadioButton*>(QStringLiteral("every_week"))->click();
        QCOMPARE(count->value(), 4);
        QCOMPARE(dialog.findChild<QLabel*>(QStringLiteral("every"))->text(),
                 QString::fromUtf8("週毎"));
        // OK before bot_set is refused with NotSetMessage. After bot_set, the next start shows as
        // the prepared date, and OK accepts with count "4" weekly.
        dialog.findChild<QPushButton*>(QStringLiteral("bot_ok"))->click();
        QCOMPARE(shown.back(), MailDateSetModel::NotSetMessage());
        dialog.findChild<QPushButton*>(QStringLiteral("bot_set"))->click();
        QCOMPARE(dialog.findChild<QLabel*>(QStringLiteral("ymd_hm_next"))->text(),
                 QStringLiteral("2030/03/04 05:06:00"));
        QCOMPARE(dialog.findChild<QLabel*>(QStringLiteral("check_every"))->text(),
                 QString::fromUtf8("週毎"));
        dialog.findChild<QPushButton*>(QStringLiteral("bot_ok"))->click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.model().result(), (Schedule{"2030/03/04 05:06:00", "4", Cp("週毎")}));

        // A start in the present minute is refused.
        dialog.Prepare(ScheduleCaption(ScheduleKind::Mail), {});
        dialog.findChild<QPushButton*>(QStringLiteral("bot_set"))->click();
        QCOMPARE(shown.back(), MailDateSetModel::PastStartMessage());
        QVERIFY(dialog.findChild<QLabel*>(QStringLiteral("ymd_hm_next"))->text().isEmpty());
        dialog.findChild<QPushButton*>(QStringLiteral("bot_can"))->click();
        QVERIFY(!dialog.model().result().visible());
    }
};

// QTEST_MAIN builds the application object the widgets need. The moc include below compiles the
// Q_OBJECT class, which is declared in this .cpp file.
QTEST_MAIN(SettingsPagesTest)
#include "settings_pages_test.moc"
