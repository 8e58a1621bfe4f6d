// Start-up, closing, local service control and the tools of the console, driven through the
// session with fakes for the window, the questions, the end, the launcher and the service.
#include "console/console_session.h"

#include <QDate>
#include <QtTest>
#include <memory>

#include "console/console_texts.h"
#include "console_fakes.h"
#include "foundation/settings_tables.h"

using console::Answer;
using console::Cp932;
namespace text = console::text;

// Registering these types lets QTest::addColumn and QFETCH carry them in data-driven rows.
Q_DECLARE_METATYPE(Answer)
Q_DECLARE_METATYPE(console::WaitOutcome)
Q_DECLARE_METATYPE(std::string)

namespace {

// Members are built in declaration order: `machine` sets TARVIX_CONF before anything else exists,
// and `session` comes last because it holds references to the five fakes above it.
struct Rig {
    explicit Rig(const std::string& conf = "") : machine(conf) {}
    fake::Machine machine;
    fake::View view;
    fake::Prompter prompter;
    fake::Ending end;
    fake::Launcher launcher;
    fake::Service service;
    console::ConsoleSession session{view, prompter, end, launcher, service};

    // Created and shown with the service stopped; the questions of start-up answered.
    void Start() {
        // A failing QVERIFY returns from Start only; the calling test goes on but is already
        // marked failed.
        QVERIFY(session.FormCreate(machine.root()));
        session.FormShow();
        QVERIFY(!end.Ended());
    }
};

// Builds the expected message for a failing handler name such as "CsvSave" with the same function
// the session uses, so the test does not restate the text.
std::string SystemError(const char* handler) { return console::SystemErrorText(handler); }

}  // namespace

// QtTest runs each private slot as a test; a slot ending in _data fills the rows for the slot of
// the same name, which then runs once per row.
class ConsoleSessionTest : public QObject {
    Q_OBJECT
  private slots:
    void createWritesRootDirAndReadsPort_data();
    void createWritesRootDirAndReadsPort();
    void createWithoutRightsSaysSoOnceAndGoesOn();
    void withoutRightsThePortHeldByTheServiceIsNoEnd_data();
    void withoutRightsThePortHeldByTheServiceIsNoEnd();
    void runningServiceAnsweredNoClosesWithoutLoadingOrListening();
    void runningServiceAnsweredYesIsStoppedFirst();
    void stopThatFailsIsReported_data();
    void stopThatFailsIsReported();
    void secondConsoleEndsWithItsMessage();
    void otherListenerFailureIsFormShowSystemError();
    void showLoadsThisComputersFilesAndSortsMessageSets();
    void showFindsTheColumnsByTheirNames();
    void missingSettingsFilesLeaveEmptyTables();
    void aHeaderLackingColumnsKeepsItsFileUnsaved_data();
    void aHeaderLackingColumnsKeepsItsFileUnsaved();
    void closingQuestions_data();
    void closingQuestions();
    void startServiceQuestionDeclinedThenOrdinaryClose();
    void fatalSaveStartsNoService();
    void startThatFailsIsReported_data();
    void startThatFailsIsReported();
    void localSaveWritesBothUserFilesAndSkipsTablesNeverLoaded();
    void serviceDisplay_data();
    void serviceDisplay();
    void installAndRemoveRunTheServiceProgram_data();
    void installAndRemoveRunTheServiceProgram();
    void serviceProgramThatCannotStartShowsExecError();
    void updater_data();
    void updater();
    void logHelpAndAbout();
    void typedPort_data();
    void typedPort();
};

// The stored port must be digits in 1..65535: 0, 65536 and letters fall back to 4006 with one
// warning, while a missing value falls back silently.
void ConsoleSessionTest::createWritesRootDirAndReadsPort_data() {
    QTest::addColumn<QString>("conf");
    QTest::addColumn<QString>("port");
    QTest::addColumn<bool>("warned");
    QTest::newRow("no value") << ""
                              << "4006" << false;
    QTest::newRow("stored") << "[General]\nPort=5123\n"
                            << "5123" << false;
    QTest::newRow("letters") << "[General]\nPort=abc\n"
                             << "4006" << true;
    QTest::newRow("zero") << "[General]\nPort=0\n"
                          << "4006" << true;
    QTest::newRow("too large") << "[General]\nPort=65536\n"
                               << "4006" << true;
    QTest::newRow("largest") << "[General]\nPort=65535\n"
                             << "65535" << false;
}

void ConsoleSessionTest::createWritesRootDirAndReadsPort() {
    QFETCH(QString, conf);
    QFETCH(QString, port);
    QFETCH(bool, warned);
    Rig rig(conf.toStdString());
    // The folder is given without a trailing slash, and the check below expects "RootDir=" with
    // "sub/" already appended.
    QVERIFY(rig.session.FormCreate(rig.machine.root() + "sub"));
    QCOMPARE(QString::fromStdString(rig.session.state().port), port);
    QCOMPARE(QString::fromStdString(rig.view.port_shown), port);
    QCOMPARE(rig.session.state().close_mode, 0);
    QVERIFY(rig.session.state().local_rights);
    // The folder with its trailing slash, rewritten at every start.
    QVERIFY(rig.machine.ConfText().find("RootDir=" + rig.machine.root() + "sub/") !=
            std::string::npos);
    // Exactly one warning for a bad stored port and none otherwise.
    QCOMPARE(rig.prompter.told.size(), warned ? 1u : 0u);
    if (warned) {
        // Only the head and tail of the warning are compared, so whatever lies between them is not
        // fixed by this test.
        QVERIFY(rig.prompter.told[0].starts_with(Cp932(text::kBadStoredPortHead)));
        QVERIFY(rig.prompter.told[0].ends_with(Cp932(text::kBadStoredPortTail)));
    }
    QVERIFY(!rig.end.Ended());
}

// Without rights the session says so once at creation, asks nothing at show even with the service
// running, leaves the service alone, still runs the first search and refuses the service buttons.
void ConsoleSessionTest::createWithoutRightsSaysSoOnceAndGoesOn() {
    Rig rig;
    rig.machine.MakeConfUnwritable();
    rig.service.state = 1;  // running, but this console cannot stop it
    QVERIFY(rig.session.FormCreate(rig.machine.root()));
    QVERIFY(!rig.session.state().local_rights);
    QCOMPARE(rig.prompter.told, std::vector<std::string>{Cp932(text::kNoInstallationRights)});
    rig.session.FormShow();
    QVERIFY(!rig.end.Ended());
    QVERIFY(rig.prompter.asked.empty());
    QCOMPARE(rig.service.stops, 0);
    QCOMPARE(rig.view.searches, 1);
    QVERIFY(!rig.session.ServiceButtonsAllowed());
    // Closing asks the plain question and never starts the service.
    rig.prompter.answers = {Answer::Yes};
    // A stopped service would let a console with rights offer to start it; here the plain
    // save-and-close question must come instead.
    rig.service.state = 2;
    QVERIFY(rig.session.FormCloseQuery());
    QCOMPARE(rig.prompter.asked.back().text, Cp932(text::kAskSaveAndClose));
    QCOMPARE(rig.service.starts, 0);
    // Still the single no-rights message: closing adds no second one.
    QCOMPARE(rig.prompter.told.size(), 1u);
}

// Without rights, a taken port means different things: with the service running it is the service
// holding it and the console goes on, but with the service stopped it is another console and this
// one ends.
void ConsoleSessionTest::withoutRightsThePortHeldByTheServiceIsNoEnd_data() {
    QTest::addColumn<int>("state");
    QTest::addColumn<std::string>("message");
    QTest::addColumn<bool>("ends");
    QTest::newRow("service running") << 1 << Cp932(text::kPortHeldByService) << false;
    QTest::newRow("service stopped: another console") << 2 << Cp932(text::kAlreadyRunning)
                                                      << true;
}

void ConsoleSessionTest::withoutRightsThePortHeldByTheServiceIsNoEnd() {
    QFETCH(int, state);
    QFETCH(std::string, message);
    QFETCH(bool, ends);
    Rig rig;
    rig.machine.MakeConfUnwritable();
    rig.service.state = state;
    rig.view.listen = {false, true, "address in use"};
    QVERIFY(rig.session.FormCreate(rig.machine.root()));
    rig.session.FormShow();
    QCOMPARE(rig.prompter.told.back(), message);
    QCOMPARE(rig.end.Ended(), ends);
    // The first search runs only when the session goes on after the listener failure.
    QCOMPARE(rig.view.searches, ends ? 0 : 1);
}

// Answering No to stopping the running service closes the window silently before the service is
// touched, the port is opened or any table is read; the users table having no fields shows nothing
// was loaded.
void ConsoleSessionTest::runningServiceAnsweredNoClosesWithoutLoadingOrListening() {
    Rig rig;
    rig.service.state = 1;
    rig.prompter.answers = {Answer::No};
    QVERIFY(rig.session.FormCreate(rig.machine.root()));
    rig.session.FormShow();
    QCOMPARE(rig.prompter.asked.size(), 1u);
    const fake::Asked& q = rig.prompter.asked[0];
    QCOMPARE(q.text, Cp932(text::kAskStopRunningService));
    QCOMPARE(q.caption, std::string("Tarvomax 3.51"));
    QVERIFY(q.buttons == console::Buttons::YesNo);
    QVERIFY(q.default_button == Answer::Yes);
    QVERIFY(rig.view.closed_silently);
    QCOMPARE(rig.service.stops, 0);
    QVERIFY(rig.view.listened_ports.empty());
    QCOMPARE(rig.view.searches, 0);
    QCOMPARE(rig.session.state().users.FieldCount(), 0);
}

// Yes stops the service once, then the console carries on as after a normal start on the default
// port.
void ConsoleSessionTest::runningServiceAnsweredYesIsStoppedFirst() {
    Rig rig;
    rig.service.state = 1;
    rig.prompter.answers = {Answer::Yes};
    rig.Start();
    QCOMPARE(rig.service.stops, 1);
    // The listener opens before the first search, and the splash is closed only after both.
    QCOMPARE(rig.view.events, (std::vector<std::string>{"hide splash", "splash", "listen", "search",
                                                        "close splash"}));
    QCOMPARE(rig.view.listened_ports, std::vector<int>{4006});
    QVERIFY(rig.prompter.told.empty());
}

// After a stop that times out, the state is read again: still running (1) ends the console,
// stopped meanwhile (2) lets it go on; a refused stop reports its prefix followed by LastError.
void ConsoleSessionTest::stopThatFailsIsReported_data() {
    QTest::addColumn<console::WaitOutcome>("outcome");
    QTest::addColumn<int>("stateAfter");
    QTest::addColumn<std::string>("message");
    QTest::addColumn<bool>("ends");
    const std::string failed = Cp932(text::kServiceStopFailed) + "permission denied";
    QTest::newRow("limit passed, still running")
        << console::WaitOutcome::TimedOut << 1 << Cp932(text::kServiceStopTimedOut) << true;
    QTest::newRow("limit passed, stopped meanwhile")
        << console::WaitOutcome::TimedOut << 2 << Cp932(text::kServiceStopTimedOut) << false;
    QTest::newRow("refused, still running") << console::WaitOutcome::Failed << 1 << failed << true;
}

void ConsoleSessionTest::stopThatFailsIsReported() {
    QFETCH(console::WaitOutcome, outcome);
    QFETCH(int, stateAfter);
    QFETCH(std::string, message);
    QFETCH(bool, ends);
    Rig rig;
    rig.service.state = 1;
    rig.service.stop_outcome = outcome;
    rig.service.last_error = "permission denied";
    // The hook decides the state after Stop, independently of the outcome returned.
    rig.service.on_stop = [&] { rig.service.state = stateAfter; };
    rig.prompter.answers = {Answer::Yes};
    QVERIFY(rig.session.FormCreate(rig.machine.root()));
    rig.session.FormShow();
    // One message, the real reason; never the one of a second console.
    QCOMPARE(rig.prompter.told, std::vector<std::string>{message});
    QCOMPARE(rig.end.Ended(), ends);
    // The port is opened only when the console goes on.
    QCOMPARE(rig.view.listened_ports.size(), ends ? 0u : 1u);
}

// With rights and the service stopped, a taken port means another console already runs: its fixed
// message is shown, the program ends, and no search is made.
void ConsoleSessionTest::secondConsoleEndsWithItsMessage() {
    Rig rig;
    rig.view.listen = {false, true, "address in use"};
    QVERIFY(rig.session.FormCreate(rig.machine.root()));
    rig.session.FormShow();
    QCOMPARE(rig.prompter.told,
             std::vector<std::string>{Cp932("すでに設定プログラムを起動しています。\r\n"
                                            "プログラムを終了します。")});
    QVERIFY(rig.end.Ended());
    QCOMPARE(rig.view.searches, 0);
}

// A listener failure other than a taken port is reported as a system error naming FormShow,
// followed by the exception type and the listener's reason, and the program ends.
void ConsoleSessionTest::otherListenerFailureIsFormShowSystemError() {
    Rig rig;
    rig.view.listen = {false, false, "permission denied"};
    QVERIFY(rig.session.FormCreate(rig.machine.root()));
    rig.session.FormShow();
    QCOMPARE(rig.prompter.told.size(), 1u);
    QCOMPARE(rig.prompter.told[0], Cp932("システムエラーが発生いたしました。(FormShow)\r\n") +
                                       "std::runtime_error : permission denied");
    QVERIFY(rig.end.Ended());
}

// The message sets are saved with the first row numbered 9 and the last 0; after loading, cell (1,
// 1) holds "0" and cell (1, 10) holds "9", so the rows were sorted on msg_no. Cells are read as
// (field, row), both counted from 1.
void ConsoleSessionTest::showLoadsThisComputersFilesAndSortsMessageSets() {
    Rig rig;
    tarvix::TMlb2 msgs = tarvix::DefaultSettingsTable(tarvix::SettingsTable::Message);
    // Stored out of order: the console sorts the sets on their number.
    msgs.First();
    msgs.SetFieldByName("msg_no", "9");
    msgs.Last();
    msgs.SetFieldByName("msg_no", "0");
    msgs.SaveToFile(rig.machine.root() + "msg.csv");
    tarvix::TMlb2 users = tarvix::DefaultSettingsTable(tarvix::SettingsTable::User);
    users.AppendRow();
    users.SetFieldByName("user_name", "alice");
    users.SaveToFile(rig.machine.root() + "quota.csv");
    tarvix::DefaultSettingsTable(tarvix::SettingsTable::Environment)
        .SaveToFile(rig.machine.root() + "env.csv");
    rig.Start();
    const auto& s = rig.session.state();
    QCOMPARE(s.users.RowCount(), 1);
    QCOMPARE(s.users.GetCell(1, 1), std::string("alice"));
    // The default environment table has one row, and it is read back as is.
    QCOMPARE(s.env.RowCount(), 1);
    QCOMPARE(s.msgs.RowCount(), 10);
    QCOMPARE(s.msgs.GetCell(1, 1), std::string("0"));
    QCOMPARE(s.msgs.GetCell(1, 10), std::string("9"));
}

// Hand-edited files: quota.csv with its columns reversed, msg.csv without msg_no. The tables
// hold the columns in their own order, as they go to the service, and the sets by position.
void ConsoleSessionTest::showFindsTheColumnsByTheirNames() {
    Rig rig;
    // Writes a settings file whose header holds exactly `names`, in that order, copying every row
    // value by column name from `rows`.
    const auto write = [&](tarvix::SettingsTable table, const tarvix::TMlb2& rows,
                           const std::vector<std::string>& names) {
        tarvix::TMlb2 file;
        tarvix::SetFixedColumns(file, table);
        file.Clear();
        for (const auto& name : names) file.AddField(name);
        for (int r = 1; r <= rows.RowCount(); ++r) {
            file.AppendRow();
            for (const auto& name : names)
                file.SetFieldByName(name, rows.GetCell(rows.FieldNumber(name), r));
        }
        file.SaveToFile(rig.machine.root() + tarvix::SettingsFileName(table));
    };
    tarvix::TMlb2 users = tarvix::DefaultSettingsTable(tarvix::SettingsTable::User);
    users.AppendRow();
    *users.RowObject(0) = {"alice", "Alice", "/srv/a", "10", "8", "9", "1", "a@example.jp",
                           "1", "0", "0", "0", "2"};
    std::vector<std::string> names;
    for (const auto& column : tarvix::Columns(tarvix::SettingsTable::User))
        names.insert(names.begin(), std::string(column.name));
    write(tarvix::SettingsTable::User, users, names);
    tarvix::TMlb2 msgs = tarvix::DefaultSettingsTable(tarvix::SettingsTable::Message);
    // Row 4 is given a distinct subject so the test can check that rows keep their positions.
    msgs.GoToRow(4);
    msgs.SetFieldByName("keikoku_subject", "fourth row");
    names.clear();
    for (const auto& column : tarvix::Columns(tarvix::SettingsTable::Message))
        if (column.name != "msg_no") names.emplace_back(column.name);
    write(tarvix::SettingsTable::Message, msgs, names);
    rig.Start();
    const auto& s = rig.session.state();
    // Equal rows after reading the reversed file show the columns were matched by name, not by
    // position.
    QCOMPARE(s.users.Rows(), users.Rows());
    QCOMPARE(s.msgs.RowCount(), 10);
    QCOMPARE(s.msgs.FieldNames().front(), std::string("msg_no"));
    // msg_no is filled from the row position counting from 0, so row 4 gets "3"; the marked
    // subject stays on row 4.
    QCOMPARE(s.msgs.GetCell(1, 4), std::string("3"));
    QCOMPARE(s.msgs.GetCell(s.msgs.FieldNumber("keikoku_subject"), 4), std::string("fourth row"));
}

// Absent settings files give empty tables, and start-up still makes its first search.
void ConsoleSessionTest::missingSettingsFilesLeaveEmptyTables() {
    Rig rig;
    rig.Start();
    QCOMPARE(rig.session.state().users.RowCount(), 0);
    QCOMPARE(rig.session.state().msgs.RowCount(), 0);
    QCOMPARE(rig.view.searches, 1);
}

// Three ways to spoil a header: cut quota.csv after its ninth name, drop the opening quote of
// msg.csv, or add an extra quote before env.csv.
void ConsoleSessionTest::aHeaderLackingColumnsKeepsItsFileUnsaved_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("cut");     // the header loses from here to its end
    QTest::addColumn<QString>("insert");  // then this goes before the first field name
    QTest::newRow("quota.csv cut after 9 names") << "quota.csv"
                                                 << ",\"keikoku_flg\""
                                                 << "";
    QTest::newRow("msg.csv quote lost") << "msg.csv"
                                        << ""
                                        << "x";
    QTest::newRow("env.csv quote added") << "env.csv"
                                         << ""
                                         << "\"";
}

// Such a file is as good as unreadable: its table gets no fields, so that no save writes it over
// with fewer columns (or with nothing, when the header swallowed the rows).
void ConsoleSessionTest::aHeaderLackingColumnsKeepsItsFileUnsaved() {
    QFETCH(QString, file);
    QFETCH(QString, cut);
    QFETCH(QString, insert);
    Rig rig;
    tarvix::TMlb2 users = tarvix::DefaultSettingsTable(tarvix::SettingsTable::User);
    users.AppendRow();
    users.SetFieldByName("user_name", "carol");
    users.SaveToFile(rig.machine.root() + "quota.csv");
    for (auto table : {tarvix::SettingsTable::Message, tarvix::SettingsTable::Environment})
        tarvix::DefaultSettingsTable(table).SaveToFile(rig.machine.root() +
                                                       tarvix::SettingsFileName(table));
    const std::string path = rig.machine.root() + file.toStdString();
    std::string bytes = TestDir::Read(path);
    // The line end is found before any cut; the cut lies inside the first line, so the position
    // still holds and the "\r\n" survives.
    const std::size_t lineEnd = bytes.find("\r\n");
    if (!cut.isEmpty())
        bytes.erase(bytes.find(cut.toStdString()), lineEnd - bytes.find(cut.toStdString()));
    // "x" in place of the first quote loses it; a quote before it adds one.
    if (insert == "x")
        bytes.erase(0, 1);
    else
        bytes.insert(0, insert.toStdString());
    TestDir::Write(path, bytes);

    rig.Start();
    const auto& s = rig.session.state();
    // Picks the table loaded from the spoiled file.
    const tarvix::TMlb2* damaged = file == "quota.csv" ? &s.users
                                   : file == "msg.csv" ? &s.msgs
                                                       : &s.env;
    QCOMPARE(damaged->FieldCount(), 0);
    // Only a spoiled quota.csv costs the users table its row; the other two damages leave it
    // loaded.
    QCOMPARE(s.users.RowCount(), file == "quota.csv" ? 0 : 1);
    QVERIFY(rig.session.SaveLocalTables() == console::SaveOutcome::Saved);
    // The save leaves the spoiled file byte for byte as it was.
    QCOMPARE(TestDir::Read(path), bytes);
    // quotaback.csv is written only when quota.csv was loaded, so a table without fields is never
    // saved.
    QCOMPARE(std::filesystem::exists(rig.machine.root() + "quotaback.csv"), file != "quota.csv");
}

// mode is the close mode after the click: 0 for the window frame, 1 for the close button, 2 for
// the start-service button. The start button asks Yes/No with no default, while the others ask
// Yes/No/Cancel defaulting to Yes; the question depends on the service state, and only a stopped
// service is ever started.
void ConsoleSessionTest::closingQuestions_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("state");
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<QString>("question");
    QTest::addColumn<bool>("cancelButton");
    QTest::addColumn<bool>("defaultYes");
    QTest::addColumn<bool>("allowed");
    QTest::addColumn<bool>("saved");
    QTest::addColumn<bool>("started");
    const QString startAndClose = QString::fromUtf8(text::kAskStartServiceAndClose);
    const QString saveAndStart = QString::fromUtf8(text::kAskSaveAndStart);
    const QString saveAndClose = QString::fromUtf8(text::kAskSaveAndClose);
    QTest::newRow("start button, yes")
        << 2 << 2 << Answer::Yes << startAndClose << false << false << true << true << true;
    QTest::newRow("start button, no")
        << 2 << 2 << Answer::No << startAndClose << false << false << false << false << false;
    QTest::newRow("stopped, yes") << 1 << 2 << Answer::Yes << saveAndStart << true << true << true
                                  << true << true;
    QTest::newRow("stopped, no") << 1 << 2 << Answer::No << saveAndStart << true << true << true
                                 << false << false;
    QTest::newRow("stopped, cancel")
        << 0 << 2 << Answer::Cancel << saveAndStart << true << true << false << false << false;
    QTest::newRow("not installed, yes")
        << 1 << 0 << Answer::Yes << saveAndClose << true << true << true << true << false;
    QTest::newRow("not installed, no")
        << 1 << 0 << Answer::No << saveAndClose << true << true << true << false << false;
    QTest::newRow("running, cancel")
        << 0 << 1 << Answer::Cancel << saveAndClose << true << true << false << false << false;
    QTest::newRow("running, yes") << 0 << 1 << Answer::Yes << saveAndClose << true << true << true
                                  << true << false;
}

void ConsoleSessionTest::closingQuestions() {
    QFETCH(int, mode);
    QFETCH(int, state);
    QFETCH(Answer, answer);
    QFETCH(QString, question);
    QFETCH(bool, cancelButton);
    QFETCH(bool, defaultYes);
    QFETCH(bool, allowed);
    QFETCH(bool, saved);
    QFETCH(bool, started);
    Rig rig;
    rig.Start();
    rig.service.state = state;
    int saves = 0;
    std::vector<std::string> atStart;
    // Replaces the real save with a counter that also logs "save" into the view's events, so the
    // order around it can be checked.
    rig.session.save = [&] {
        ++saves;
        rig.view.events.push_back("save");
        return console::SaveOutcome::Saved;
    };
    // Takes a snapshot of the events at the moment the service is started.
    rig.service.on_start = [&] { atStart = rig.view.events; };
    // Start-up events are cleared so only those of closing remain.
    rig.view.events.clear();
    rig.prompter.answers = {answer};
    // With mode 0 no button is pressed, as when the window frame is closed.
    if (mode == 1) rig.session.BtnCloseClick();
    if (mode == 2) rig.session.BtnServiceStartClick();
    QCOMPARE(rig.session.state().close_mode, mode);
    QCOMPARE(rig.session.FormCloseQuery(), allowed);
    QCOMPARE(rig.prompter.asked.size(), 1u);
    QCOMPARE(QString::fromStdString(rig.prompter.asked[0].text),
             QString::fromStdString(Cp932(question.toStdString())));
    QCOMPARE(rig.prompter.asked[0].buttons == console::Buttons::YesNoCancel, cancelButton);
    QCOMPARE(rig.prompter.asked[0].default_button == Answer::Yes, defaultYes);
    // A question without a Yes default must carry no default at all.
    if (!defaultYes) QVERIFY(!rig.prompter.asked[0].default_button.has_value());
    QCOMPARE(saves, saved ? 1 : 0);
    QCOMPARE(rig.service.starts, started ? 1 : 0);
    if (started) {
        // Saved, and the port given up, before the service starts; its state shown after.
        QCOMPARE(atStart, (std::vector<std::string>{"close", "splash", "save", "close sockets"}));
        QCOMPARE(rig.view.states_shown.back(), 1);
    }
    // Whichever row ran, the busy mark is cleared and the splash is hidden again.
    QVERIFY(!rig.view.busy);
    QVERIFY(!rig.view.splash_visible);
    QVERIFY(!rig.end.Ended());
}

// Closed through the window frame after the start question was declined: the ordinary closing
// question, whose No closes without a save.
void ConsoleSessionTest::startServiceQuestionDeclinedThenOrdinaryClose() {
    // After the start question is answered No, the close is refused; a later close through the
    // frame asks the ordinary save-and-start question with Cancel, and its No closes without
    // saving or starting anything.
    Rig rig;
    rig.Start();
    int saves = 0;
    rig.session.save = [&] { return ++saves, console::SaveOutcome::Saved; };
    rig.prompter.answers = {Answer::No, Answer::No};
    rig.session.BtnServiceStartClick();
    QVERIFY(!rig.session.FormCloseQuery());
    QVERIFY(rig.session.FormCloseQuery());
    QCOMPARE(rig.prompter.asked.size(), 2u);
    QCOMPARE(rig.prompter.asked[1].text, Cp932(text::kAskSaveAndStart));
    QCOMPARE(rig.prompter.asked[1].buttons, console::Buttons::YesNoCancel);
    QCOMPARE(saves, 0);
    QCOMPARE(rig.service.starts, 0);
}

// A save that ends the program still lets the window close, but the sockets stay open and the
// service is not started, because both follow a successful save.
void ConsoleSessionTest::fatalSaveStartsNoService() {
    Rig rig;
    rig.Start();
    rig.session.save = [&] {
        rig.end.End(1);
        return console::SaveOutcome::Fatal;
    };
    rig.prompter.answers = {Answer::Yes};
    rig.session.BtnServiceStartClick();
    QVERIFY(rig.session.FormCloseQuery());
    QCOMPARE(rig.service.starts, 0);
    QCOMPARE(rig.view.sockets_closed, 0);
}

// A timed-out start shows its own message; a refused start shows its prefix followed by LastError.
void ConsoleSessionTest::startThatFailsIsReported_data() {
    QTest::addColumn<console::WaitOutcome>("outcome");
    QTest::addColumn<std::string>("message");
    QTest::newRow("limit passed") << console::WaitOutcome::TimedOut
                                  << Cp932(text::kServiceStartTimedOut);
    QTest::newRow("refused") << console::WaitOutcome::Failed
                             << Cp932(text::kServiceStartFailed) + "The service did not start.";
}

void ConsoleSessionTest::startThatFailsIsReported() {
    QFETCH(console::WaitOutcome, outcome);
    QFETCH(std::string, message);
    Rig rig;
    rig.Start();
    rig.service.start_outcome = outcome;
    rig.service.last_error = "The service did not start.";
    rig.prompter.answers = {Answer::Yes};
    rig.session.BtnServiceStartClick();
    // The console closes all the same.
    QVERIFY(rig.session.FormCloseQuery());
    QCOMPARE(rig.prompter.told, std::vector<std::string>{message});
}

void ConsoleSessionTest::localSaveWritesBothUserFilesAndSkipsTablesNeverLoaded() {
    Rig rig;
    tarvix::TMlb2 users = tarvix::DefaultSettingsTable(tarvix::SettingsTable::User);
    users.AppendRow();
    users.SetFieldByName("user_name", "bob");
    users.SaveToFile(rig.machine.root() + "quota.csv");
    rig.Start();
    QVERIFY(rig.session.SaveLocalTables() == console::SaveOutcome::Saved);
    const std::string quota = TestDir::Read(rig.machine.root() + "quota.csv");
    QVERIFY(!quota.empty());
    QCOMPARE(TestDir::Read(rig.machine.root() + "quotaback.csv"), quota);
    // msg.csv and env.csv were missing: the service's defaults are not replaced by nothing.
    QVERIFY(!std::filesystem::exists(rig.machine.root() + "msg.csv"));
    QVERIFY(!std::filesystem::exists(rig.machine.root() + "env.csv"));
    // A save that cannot write ends the program with its message.
    std::filesystem::remove(rig.machine.root() + "quota.csv");
    // A folder in place of quota.csv makes the write fail, which must end the program with the
    // CsvSave system error.
    std::filesystem::create_directory(rig.machine.root() + "quota.csv");
    QVERIFY(rig.session.SaveLocalTables() == console::SaveOutcome::Fatal);
    QCOMPARE(rig.prompter.told.back(), SystemError("CsvSave"));
    QVERIFY(rig.end.Ended());
}

// Service states 0, 1 and 2 each have a text, a colour and button flags written as start, stop,
// create, remove; e.g. stopped gives "1001", so only start and remove are offered.
void ConsoleSessionTest::serviceDisplay_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<QString>("buttons");  // start stop create remove
    QTest::newRow("not installed") << 0 << " Service Not Install." << QColor(255, 255, 0) << "0010";
    QTest::newRow("running") << 1 << " Service Running." << QColor(0, 255, 255) << "0101";
    QTest::newRow("stopped") << 2 << " Service Stop." << QColor(255, 0, 0) << "1001";
}

void ConsoleSessionTest::serviceDisplay() {
    QFETCH(int, code);
    QFETCH(QString, text);
    QFETCH(QColor, colour);
    QFETCH(QString, buttons);
    const auto d = console::DisplayForState(code);
    QVERIFY(d.has_value());
    QCOMPARE(QString::fromStdString(d->text), text);
    QCOMPARE(d->colour, colour);
    const QString got = QString("%1%2%3%4")
                            .arg(int(d->start))
                            .arg(int(d->stop))
                            .arg(int(d->create))
                            .arg(int(d->remove));
    QCOMPARE(got, buttons);
    // Codes outside the known states, here 3 and -1, have no display.
    QVERIFY(!console::DisplayForState(3).has_value());
    QVERIFY(!console::DisplayForState(-1).has_value());
}

void ConsoleSessionTest::installAndRemoveRunTheServiceProgram_data() {
    QTest::addColumn<bool>("install");
    QTest::addColumn<int>("stateAfter");
    QTest::newRow("install") << true << 2;
    QTest::newRow("remove") << false << 0;
}

// Install and remove both run root + "TarvoService" with a single switch, tell its output with the
// trailing newline removed ("Service done\n" becomes "Service done"), then read the state again
// and show it.
void ConsoleSessionTest::installAndRemoveRunTheServiceProgram() {
    QFETCH(bool, install);
    QFETCH(int, stateAfter);
    Rig rig;
    rig.Start();
    // Set before the click, so the state shown afterwards is what the service reports once the
    // program has run.
    rig.service.state = stateAfter;
    rig.launcher.result.output = "Service done\n";
    if (install) {
        rig.session.BtnServiceCreClick();
    } else {
        rig.session.BtnServiceDelClick();
    }
    QCOMPARE(rig.launcher.runs.size(), 1u);
    QCOMPARE(rig.launcher.runs[0].program, rig.machine.root() + "TarvoService");
    QCOMPARE(rig.launcher.runs[0].args,
             std::vector<std::string>{install ? "-install" : "-uninstall"});
    QCOMPARE(rig.prompter.told, std::vector<std::string>{"Service done"});
    QCOMPARE(rig.view.states_shown.back(), stateAfter);
    QVERIFY(!rig.view.busy);
}

void ConsoleSessionTest::serviceProgramThatCannotStartShowsExecError() {
    Rig rig;
    rig.Start();
    const std::size_t shown = rig.view.states_shown.size();
    // A result marking the program as not started with error 2: the message is "Exec Error 2", and
    // the state is not shown again.
    rig.launcher.result = {false, 2, false, -1, ""};
    rig.session.BtnServiceCreClick();
    QCOMPARE(rig.prompter.told, std::vector<std::string>{"Exec Error 2"});
    QCOMPARE(rig.view.states_shown.size(), shown);
    QVERIFY(!rig.end.Ended());
    // A program that outlives the limit is said to have done so.
    rig.prompter.told.clear();
    // A result marking the limit as passed yields the timed-out message instead of the program's
    // output.
    rig.launcher.result = {true, 0, true, -1, ""};
    rig.session.BtnServiceDelClick();
    QCOMPARE(rig.prompter.told, std::vector<std::string>{Cp932(text::kServiceProgramTimedOut)});
}

// The updater question defaults to Yes; a Yes starts root + "Selvend", and the window closes
// silently only when that start succeeds.
void ConsoleSessionTest::updater_data() {
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<bool>("startable");
    QTest::addColumn<bool>("closed");
    QTest::newRow("no") << Answer::No << true << false;
    QTest::newRow("yes") << Answer::Yes << true << true;
    QTest::newRow("yes, cannot start") << Answer::Yes << false << false;
}

void ConsoleSessionTest::updater() {
    QFETCH(Answer, answer);
    QFETCH(bool, startable);
    QFETCH(bool, closed);
    Rig rig;
    rig.Start();
    rig.launcher.start_ok = startable;
    rig.prompter.answers = {answer};
    rig.session.BtnSelvendClick();
    QCOMPARE(rig.prompter.asked.size(), 1u);
    QCOMPARE(rig.prompter.asked[0].text, Cp932(text::kAskStartSelvend));
    QVERIFY(rig.prompter.asked[0].default_button == Answer::Yes);
    QCOMPARE(rig.view.closed_silently, closed);
    QCOMPARE(rig.launcher.starts.size(), answer == Answer::Yes ? 1u : 0u);
    if (answer == Answer::Yes) {
        QCOMPARE(rig.launcher.starts[0].program, rig.machine.root() + "Selvend");
    }
    QCOMPARE(rig.prompter.told.size(), startable ? 0u : 1u);
    // A start that fails is told with a message beginning with the not-started text, and the
    // console stays open.
    if (!startable) QVERIFY(rig.prompter.told[0].starts_with(Cp932(text::kSelvendNotStarted)));
    QVERIFY(!rig.end.Ended());
}

// The log button shows today's file Log/yyyyMMdd.log under the root, help opens the manual address
// through the launcher, and the version item shows the about box once.
void ConsoleSessionTest::logHelpAndAbout() {
    Rig rig;
    rig.Start();
    rig.session.BtnLogClick();
    QCOMPARE(rig.view.log_shown, rig.machine.root() + "Log/" +
                                     QDate::currentDate().toString("yyyyMMdd").toStdString() +
                                     ".log");
    rig.session.BtnHelpClick();
    QCOMPARE(rig.launcher.opened.size(), 1u);
    QCOMPARE(rig.launcher.opened[0].toString(), QString(text::kManualUrl));
    rig.session.HelpMenuVersionClick();
    QCOMPARE(rig.view.abouts, 1);
}

// A typed port must be digits in 1..65535; zero, 70000 and an empty entry are refused and 4006 is
// kept, while typing the current port is accepted as it stands.
void ConsoleSessionTest::typedPort_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("port");
    QTest::newRow("valid") << "5001" << true << "5001";
    QTest::newRow("zero") << "0" << false << "4006";
    QTest::newRow("too large") << "70000" << false << "4006";
    QTest::newRow("empty") << "" << false << "4006";
    QTest::newRow("unchanged") << "4006" << true << "4006";
}

void ConsoleSessionTest::typedPort() {
    QFETCH(QString, typed);
    QFETCH(bool, accepted);
    QFETCH(QString, port);
    Rig rig;
    rig.Start();
    const std::size_t listens = rig.view.listened_ports.size();
    // A refused entry leaves the port and the listener as they were and tells the bad-port message
    // once.
    QCOMPARE(rig.session.ApplyPort(typed.toStdString()), accepted);
    QCOMPARE(QString::fromStdString(rig.session.state().port), port);
    QCOMPARE(QString::fromStdString(rig.view.port_shown), port);
    if (!accepted) {
        QCOMPARE(rig.prompter.told, std::vector<std::string>{Cp932(text::kBadTypedPort)});
    } else if (typed != "4006") {
        QCOMPARE(rig.view.listened_ports.back(), port.toInt());
        QVERIFY(rig.machine.ConfText().find("Port=" + port.toStdString()) != std::string::npos);
    }
    // Neither a refused entry nor the unchanged port opens the listener again.
    if (!accepted || typed == "4006") QCOMPARE(rig.view.listened_ports.size(), listens);
}

// Runs the tests without a GUI; the moc include is needed because the Q_OBJECT class is declared
// in this file.
QTEST_GUILESS_MAIN(ConsoleSessionTest)
#include "console_session_test.moc"
