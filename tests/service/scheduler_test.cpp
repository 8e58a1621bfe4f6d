/*
 * Drives Scheduler::TimerCheck against an environment table kept in a temporary root.
 * RecordingWork stands in for every piece of work a tick can start and counts how often each is
 * asked for. A test fills the table's first row, ticks at a time given as text, and then reads
 * back the counters, the log files under Log, the in-memory cell and the encrypted env.csv. Log
 * and Count read every file in the Log folder, so their results add up over all ticks of one test
 * unless a case clears that folder first. ApplyCpu is checked separately, against the priority of
 * the running process.
 */
#include "service/scheduler.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "foundation/settings_tables.h"
#include "foundation/sjis.h"
#include "platform/process_priority.h"
#include "service/mail_send.h"
#include "syslog_sink.h"
#include "test_dir.h"

namespace service {
namespace {

// Counts each kind of work the tick requests. during_setup runs inside EverySetupCheck so a test
// can act while a check is in progress, for example replace the row or raise stopping.
struct RecordingWork : TickWork {
    int mail = 0, setup = 0, time = 0, report = 0;
    std::function<void()> during_setup;
    void MailSend() override { ++mail; }
    void EverySetupCheck() override {
        ++setup;
        if (during_setup) during_setup();
    }
    void EveryTimeCheck() override { ++time; }
    void ReportSend() override { ++report; }
    bool Stopping() const override { return stopping; }
    // Returned by Stopping to the scheduler. Tests set it from during_setup to make the scheduler
    // see a stop in the middle of a check.
    bool stopping = false;
};

class TimerCheckTest : public ::testing::Test {
  protected:
    // Creates the Log folder, gives both the state and the log the root with a trailing slash, and
    // loads the default environment table. Two tests call it again per case to start each case
    // from the default row.
    void SetUp() override {
        ::mkdir(dir.File("Log").c_str(), 0700);
        state.root_dir = dir.Path().string() + "/";
        log.SetRootDir(state.root_dir);
        state.tables.env = tarvix::DefaultSettingsTable(tarvix::SettingsTable::Environment);
    }

    // Moves to the first row and then overwrites the named cells. Cells not listed keep their
    // default or earlier values, so settings from one Set carry over into the next.
    void Set(std::initializer_list<std::pair<const char*, const char*>> cells) {
        state.tables.env.First();
        for (const auto& [k, v] : cells) state.tables.env.SetFieldByName(k, v);
    }
    std::string Cell(const char* name) {
        state.tables.env.First();
        return state.tables.env.GetFieldByName(name);
    }
    // The environment row as saved in env.csv ("" when the file was not written).
    std::string Saved(const char* name) {
        // Loads env.csv with a comma separator and encryption on. A missing file, a failed load or
        // a table without rows all give "", so an absent save reads as an empty cell.
        tarvix::TMlb2 t;
        t.Separator = ',';
        t.Encrypted = true;
        if (!t.LoadFromFile(state.EnvFile()) || !t.First()) return "";
        return t.GetFieldByName(name);
    }
    std::string Log() {
        std::string all;
        // Joins the contents of every file in the Log folder, so one string covers all log files
        // written so far.
        for (const auto& e : std::filesystem::directory_iterator(dir.File("Log"))) {
            all += TestDir::Read(e.path().string());
        }
        return all;
    }
    int Count(int kind) {
        // Counts occurrences of the kind's text after converting it from Shift JIS to UTF-8. The
        // search restarts one byte after each hit.
        const std::string text = Log(), needle = sjis::ToUtf8(KindText(kind));
        int n = 0;
        for (auto p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) ++n;
        return n;
    }
    // The tick's time comes only from this text. The system clock given to the Scheduler is not
    // what these tests vary.
    void Tick(const char* now) { scheduler.TimerCheck(ParseDateTime(now)); }

    TestDir dir;
    SyslogSink sink{dir.File("syslog")};
    platform::EventLog events;
    ServiceLog log{&events};
    ServiceState state;
    RecordingWork work;
    // Members are built in declaration order. The directory, log and state therefore exist before
    // the Scheduler that is given them.
    Scheduler scheduler{state, log, work, &std::chrono::system_clock::now};
};

TEST_F(TimerCheckTest, DueCheckRunsLogsAndMovesOnOnTheOldGrid) {
    Set({{"check", "1"},
         {"check_every", "1"},
         {"check_interval", "1"},
         {"check_interval_time", "2024/05/01 06:30:00"}});
    // Hourly grid from 06:30, ticked at 10:00. The check runs once, kinds 66 and 68 are each
    // logged once, and the next time lands on that grid at 10:30. The new time is both in the cell
    // and saved.
    Tick("2024/05/01 10:00:00");
    EXPECT_EQ(work.setup, 1);
    EXPECT_EQ(work.time, 0);
    EXPECT_EQ(Count(66), 1);
    EXPECT_EQ(Count(68), 1);
    EXPECT_NE(Log().find("次回チェック時間は 2024/05/01 10:30:00 です。"), std::string::npos)
        << Log();
    EXPECT_EQ(Cell("check_interval_time"), "2024/05/01 10:30:00");
    EXPECT_EQ(Saved("check_interval_time"), "2024/05/01 10:30:00");

    // Not due any more: only the over-limit entries are measured, nothing is logged or saved.
    std::filesystem::remove(state.EnvFile());
    // env.csv was removed. At 10:01 the 10:30 time is not due, so only EveryTimeCheck runs and no
    // file appears.
    Tick("2024/05/01 10:01:00");
    EXPECT_EQ(work.setup, 1);
    EXPECT_EQ(work.time, 1);
    EXPECT_EQ(Count(66), 1);
    EXPECT_FALSE(std::filesystem::exists(state.EnvFile()));
}

// A moved-on time that cannot be saved stays pending, so that a later retry or the stop saves it.
TEST_F(TimerCheckTest, AFailedSaveOfTheMovedOnTimeStaysPending) {
    Set({{"check", "1"},
         {"check_every", "1"},
         {"check_interval", "1"},
         {"check_interval_time", "2024/05/01 06:30:00"}});
    // A directory in place of env.csv makes the save fail. The tick logs one kind 99 entry and
    // marks the environment table as save-pending instead of dropping the moved time.
    std::filesystem::create_directories(state.EnvFile() + "/in-the-way");
    Tick("2024/05/01 10:00:00");
    EXPECT_EQ(Count(99), 1) << Log();
    EXPECT_TRUE(state.tables.save_pending[static_cast<int>(TableId::Env)]);

    std::filesystem::remove_all(state.EnvFile());
    // Once the obstacle is gone, a direct SaveSettingsTables writes the pending table and clears
    // the flag. Any exception it reports fails the test.
    SaveSettingsTables(state, [](const std::exception& e) { ADD_FAILURE() << e.what(); }, true);
    EXPECT_FALSE(state.tables.SavePending());
    EXPECT_EQ(Saved("check_interval_time"), "2024/05/01 10:30:00");
}

TEST_F(TimerCheckTest, CheckModeDecidesWhatRuns) {
    // Mode "0" runs the setup check only. Mode "2" and the unknown mode "7" run neither check. No
    // case writes a kind 66, 68 or 99 entry, so an unknown mode is not treated as an error.
    struct Case {
        const char* check;
        int setup, time;
    } cases[] = {{"0", 1, 0}, {"2", 0, 0}, {"7", 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.check);
        // Only the counters are reset; the log is not. The final counts therefore cover all three
        // ticks.
        work = RecordingWork{};
        Set({{"check", c.check}});
        Tick("2024/05/01 10:00:00");
        EXPECT_EQ(work.setup, c.setup);
        EXPECT_EQ(work.time, c.time);
    }
    EXPECT_EQ(Count(66), 0);
    EXPECT_EQ(Count(68), 0);
    EXPECT_EQ(Count(99), 0);
}

TEST_F(TimerCheckTest, ReportAndMailFollowTheirSchedulesWithAMailServer) {
    Set({{"check", "2"},
         {"smtp_svr", "127.0.0.1"},
         {"report", "2"},
         {"report_every", "2"},
         {"report_interval", "1"},
         {"report_interval_time", "2024/05/01 10:00:00"},
         {"mail", "1"},
         {"mail_every", "0"},
         {"mail_interval", "30"},
         {"mail_interval_time", ""}});
    // Report: daily (unit 2) from 05/01 10:00, ticked at 05/03 09:00. The next grid point after
    // now is 05/03 10:00. Mail: unit 0 every 30 from an empty time. The grid starts at the scale's
    // zero, and 09:00 lies on it, so the time stays 09:00. The report mode is also copied into
    // env_copies.
    Tick("2024/05/03 09:00:00");
    EXPECT_EQ(work.report, 1);
    EXPECT_EQ(work.mail, 1);
    EXPECT_EQ(Saved("report_interval_time"), "2024/05/03 10:00:00");
    EXPECT_EQ(Saved("mail_interval_time"), "2024/05/03 09:00:00");
    EXPECT_EQ(state.env_copies.report_mode, 2);

    // Without a mail server neither moves.
    Set({{"smtp_svr", ""},
         {"report_interval_time", "2024/05/01 10:00:00"},
         {"mail_interval_time", "2024/05/01 10:00:00"}});
    // With smtp_svr empty, neither report nor mail runs. Both times stay as set even though they
    // are due.
    Tick("2024/05/03 09:00:00");
    EXPECT_EQ(work.report, 1);
    EXPECT_EQ(work.mail, 1);
    EXPECT_EQ(Cell("report_interval_time"), "2024/05/01 10:00:00");
    EXPECT_EQ(Cell("mail_interval_time"), "2024/05/01 10:00:00");
}

// A bad cell stops the step it belongs to, with a log entry naming it; the other steps go on.
// Mail cells are read when a mail goes, never by the tick.
TEST_F(TimerCheckTest, ABadCellStopsItsOwnStepOnly) {
    // A check step that cannot advance logs the bare time error, while the same failure in the
    // mail step is prefixed with "mail: ". Odd texts in ssl_flg, smtp_port or admin_mail_flg log
    // nothing. In every case the check time cell ends as it began.
    struct Case {
        std::vector<std::pair<const char*, const char*>> cells;
        const char* message;  // null: no error
        int setup;
    } cases[] = {
        {{{"check", ""}}, "check: '' is not a valid integer value", 0},
        {{{"check", "1"},
          {"check_every", "2"},
          {"check_interval", "1"},
          {"check_interval_time", "yesterday"}},
         "check_interval_time: 'yesterday' is not a valid date and time",
         0},
        {{{"check", "1"}, {"check_every", "two"}, {"check_interval", "1"}},
         "check_every: 'two' is not a valid integer value",
         0},
        // A minute step of 60 is due, runs the check and then cannot move on.
        {{{"check", "1"},
          {"check_every", "0"},
          {"check_interval", "60"},
          {"check_interval_time", "2024/05/01 09:00:00"}},
         "Invalid argument to time encode",
         1},
        {{{"smtp_svr", "127.0.0.1"}, {"mail", "1"}, {"mail_every", "2"}, {"mail_interval", "1"},
          {"mail_interval_time", "soon"}},
         "mail_interval_time: 'soon' is not a valid date and time",
         1},
        {{{"smtp_svr", "127.0.0.1"}, {"mail", "1"}, {"mail_every", "0"}, {"mail_interval", "60"},
          {"mail_interval_time", "2024/05/01 09:00:00"}},
         "mail: Invalid argument to time encode",
         1},
        {{{"report", "x"}}, "report: 'x' is not a valid integer value", 1},
        {{{"ssl_flg", "1"}, {"smtp_port", "smtp"}}, nullptr, 1},
        {{{"admin_mail_flg", "x"}}, nullptr, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message ? c.message : c.cells[0].second);
        // Restores the default row for each case. The Log folder is then recreated empty, so each
        // case's kind 99 count covers only its own tick.
        SetUp();
        work = RecordingWork{};
        std::filesystem::remove_all(dir.File("Log"));
        ::mkdir(dir.File("Log").c_str(), 0700);
        state.tables.env.First();
        for (const auto& [k, v] : c.cells) state.tables.env.SetFieldByName(k, v);
        const std::string before = Cell("check_interval_time");
        Tick("2024/05/01 10:00:00");
        EXPECT_EQ(work.setup, c.setup);
        EXPECT_EQ(work.mail, 0);
        EXPECT_EQ(Count(99), c.message ? 1 : 0) << Log();
        if (c.message) {
            // The message follows a line "TimerCheck.", so the entry names the tick as its source.
            EXPECT_NE(Log().find(std::string("TimerCheck.\n") + c.message), std::string::npos) << Log();
        }
        EXPECT_EQ(Cell("check_interval_time"), before);
    }
}

TEST_F(TimerCheckTest, AZeroOrUnknownStepIsNeverDue) {
    // Unit 0 with interval 0, a negative interval, and the unknown unit 5 are none of them due.
    // Setup never runs, EveryTimeCheck runs once per tick, the time stays, and nothing is logged
    // as an error.
    for (auto [every, interval] : {std::pair{"0", "0"}, {"1", "-2"}, {"5", "1"}}) {
        work = RecordingWork{};
        Set({{"check", "1"},
             {"check_every", every},
             {"check_interval", interval},
             {"check_interval_time", "2024/05/01 06:30:00"}});
        Tick("2024/05/01 10:00:00");
        EXPECT_EQ(work.setup, 0);
        EXPECT_EQ(work.time, 1);
        EXPECT_EQ(Cell("check_interval_time"), "2024/05/01 06:30:00");
    }
    EXPECT_EQ(Count(99), 0);
}

TEST_F(TimerCheckTest, EmptyEnvironmentTableDoesNothing) {
    // With no rows left, Set({}) only moves to a first row that does not exist. The tick then
    // starts nothing and writes no log file.
    state.tables.env.ClearRows();
    Set({});
    Tick("2024/05/01 10:00:00");
    EXPECT_EQ(work.setup + work.time + work.mail + work.report, 0);
    EXPECT_EQ(Log(), "");
}

TEST_F(TimerCheckTest, ARowReplacedDuringTheCheckKeepsItsOwnTime) {
    Set({{"check", "1"},
         {"check_every", "2"},
         {"check_interval", "1"},
         {"check_interval_time", "2024/05/01 06:30:00"}});
    // A network write of the environment lands while the check runs.
    work.during_setup = [&] {
        // Replaces the row under tables_mutex and calls Replaced, as a client write does. The tick
        // must not then write its moved-on time into the new row, nor save it.
        std::lock_guard lock(state.tables_mutex);
        state.tables.env.ClearRows();
        state.tables.env.AppendRow();
        state.tables.env.SetFieldByName("check_interval_time", "2030/01/01 00:00:00");
        state.tables.Replaced(TableId::Env);
    };
    Tick("2024/05/01 10:00:00");
    // 2030 is the new row's own value, so the result computed for the old row was dropped.
    EXPECT_EQ(Cell("check_interval_time"), "2030/01/01 00:00:00");
    EXPECT_FALSE(std::filesystem::exists(state.EnvFile()));
}

// A check cut short by the service's stop has not checked every entry: it is not logged as ended
// and stays due, so the next start checks again.
TEST_F(TimerCheckTest, ACheckCutShortByTheStopStaysDue) {
    Set({{"smtp_svr", "127.0.0.1"},
         {"admin_mail_addr", "admin@example.com"},
         {"check", "1"},
         {"check_every", "2"},
         {"check_interval", "1"},
         {"check_interval_time", "2024/05/01 06:30:00"},
         {"report", "1"},
         {"report_every", "2"},
         {"report_interval", "1"},
         {"report_interval_time", "2024/05/01 06:30:00"}});
    // Stopping turns true during the check. The tick then writes no kind 68 entry, keeps the old
    // check time, and skips the due report step although a mail server is set.
    work.during_setup = [&] { work.stopping = true; };
    Tick("2024/05/01 10:00:00");
    EXPECT_EQ(work.setup, 1);
    EXPECT_EQ(Count(66), 1);
    EXPECT_EQ(Count(68), 0);
    EXPECT_EQ(Cell("check_interval_time"), "2024/05/01 06:30:00");
    EXPECT_EQ(work.report, 0);
    EXPECT_EQ(Cell("report_interval_time"), "2024/05/01 06:30:00");
    EXPECT_FALSE(std::filesystem::exists(state.EnvFile()));
}

TEST_F(TimerCheckTest, MailSettingsComeFromTheRowInOneStep) {
    Set({{"smtp_svr", "mail.example"},
         {"pop_flg", "1"},
         {"pop_server", ""},
         {"pop_user", "u"},
         {"pop_passwd", "p"},
         {"ssl_flg", "1"},
         {"ssl_kind", "1"},
         {"smtp_port", "465"},
         {"from_mail_addr", "f@x"},
         {"admin_mail_addr", "a@x"},
         {"admin_mail_flg", " 1"},
         {"check_recursive", "0"}});
    // One tick copies the row into env_copies.row, and SmtpSettingsFrom reads that copy.
    // admin_mail_flg " 1", with its leading space, still gives AdminCopy, and check_recursive "0"
    // gives FoldersOnly false.
    Tick("2024/05/01 10:00:00");
    const tarvix::Environment& row = state.env_copies.row;
    const SmtpSettings s = SmtpSettingsFrom(row, {});
    EXPECT_EQ(s.smtp_server, "mail.example");
    EXPECT_EQ(s.smtp_port, "465");
    EXPECT_TRUE(s.pop_before_smtp);
    EXPECT_TRUE(s.smtp_auth);
    EXPECT_EQ(s.smtp_user, "u");
    EXPECT_TRUE(s.use_ssl);
    EXPECT_EQ(s.ssl_kind, "1");
    EXPECT_EQ(row.from_mail_addr, "f@x");
    EXPECT_TRUE(row.AdminCopy());
    EXPECT_FALSE(row.FoldersOnly());
}

// pop_flg, ssl_flg and check_recursive: every text but "0" is on, a missing one too.
TEST_F(TimerCheckTest, EveryFlagTextButZeroIsOn) {
    for (const char* text : {"1", "0", "", " 0", "0 ", "00", "2"}) {
        SCOPED_TRACE(std::string("'") + text + "'");
        // Only the exact text "0" is off. " 0", "0 ", "00", "2" and the empty cell are all on.
        const bool on = std::string(text) != "0";
        Set({{"pop_flg", text}, {"ssl_flg", text}, {"check_recursive", text}, {"smtp_port", "25"}});
        Tick("2024/05/01 10:00:00");
        const SmtpSettings s = SmtpSettingsFrom(state.env_copies.row, {});
        EXPECT_EQ(s.pop_before_smtp, on);
        EXPECT_EQ(s.use_ssl, on);
        EXPECT_EQ(state.env_copies.row.FoldersOnly(), on);
    }
    EXPECT_EQ(Count(99), 0);
}

// A moved-on time is the one cell that the tick changes in env.csv.
TEST_F(TimerCheckTest, AMovedOnTimeIsTheOnlyCellSaved) {
    struct Case {
        const char* column;
        std::vector<std::pair<const char*, const char*>> cells;
    } cases[] = {
        {"check_interval_time",
         {{"check", "1"}, {"check_every", "1"}, {"check_interval", "1"},
          {"check_interval_time", "2024/05/01 06:30"}}},
        {"report_interval_time",
         {{"check", "2"}, {"smtp_svr", "127.0.0.1"}, {"report", "1"}, {"report_every", "2"},
          {"report_interval", "1"}, {"report_interval_time", " 2024/5/1 10:00:00"}}},
        {"mail_interval_time",
         {{"check", "2"}, {"smtp_svr", "127.0.0.1"}, {"mail", "1"}, {"mail_every", "0"},
          {"mail_interval", "30"}, {"mail_interval_time", "2024/05/01 9:00"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.column);
        SetUp();
        std::filesystem::remove(state.EnvFile());
        state.tables.env.First();
        for (const auto& [k, v] : c.cells) state.tables.env.SetFieldByName(k, v);
        // A cell holding quotes and a comma must come back from the saved file unchanged, along
        // with every other untouched cell.
        state.tables.env.SetFieldByName("pop_passwd", "\"quoted, text\"");
        // A copy of the row as it was before the tick, for the cell-by-cell comparison below.
        const auto before = state.tables.env.Rows().front();
        Tick("2024/05/03 09:00:00");

        tarvix::TMlb2 saved;
        saved.Separator = ',';
        saved.Encrypted = true;
        ASSERT_TRUE(saved.LoadFromFile(state.EnvFile()));
        ASSERT_EQ(saved.RowCount(), 1);
        EXPECT_EQ(saved.FieldNames(), state.tables.env.FieldNames());
        const auto& after = saved.Rows().front();
        ASSERT_EQ(after.size(), before.size());
        // FieldNumber counts from one, so subtracting one gives the index into the row.
        const int moved = saved.FieldNumber(c.column) - 1;
        for (std::size_t i = 0; i < before.size(); ++i) {
            SCOPED_TRACE(saved.FieldNames()[i]);
            if (static_cast<int>(i) == moved)
                EXPECT_NE(after[i], before[i]);
            else
                EXPECT_EQ(after[i], before[i]);
        }
        // The saved row equals the in-memory row, so the tick changed the table in the moved cell
        // alone.
        EXPECT_EQ(state.tables.env.Rows().front(), after);
    }
    EXPECT_EQ(Count(99), 0);
}

// The cpu cell: exactly "0" raises every thread's priority, exactly "2" lowers it to idle, any
// other text leaves it as it is.
TEST(ApplyCpu, OnlyZeroAndTwoChangeThePriority) {
    // Raising the priority to nice -10 needs root, so the test is skipped otherwise.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to raise the priority";
    struct Case {
        const char* cpu;
        int nice;
    } cases[] = {{"0", -10}, {"2", 19}, {"1", 5}, {"", 5}, {" 0", 5}, {"2 ", 5},
                 {"00", 5},  {"+2", 5}, {"02", 5}, {"3", 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("'") + c.cpu + "'");
        // Every case starts from nice 5, so a nice of 5 afterwards shows that ApplyCpu left the
        // priority alone.
        ASSERT_EQ(::setpriority(PRIO_PROCESS, 0, 5), 0);
        ApplyCpu(ReadCpuPriority(c.cpu));
        EXPECT_EQ(platform::ThreadNice(), c.nice);
    }
    ::setpriority(PRIO_PROCESS, 0, 0);
    ::syscall(SYS_ioprio_set, 1 /* IOPRIO_WHO_PROCESS */, 0, 0);
}

}  // namespace
}  // namespace service
