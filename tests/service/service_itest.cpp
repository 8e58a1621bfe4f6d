// The real program on a private installation.
#include <gtest/gtest.h>

#include <QProcess>
#include <functional>
#include <sstream>

#include "foundation/settings_tables.h"
#include "installation.h"
#include "service/tarvix_service.h"

namespace {

// An env.csv with the default row; `cells` override its values.
void WriteEnv(const Installation& inst,
              std::initializer_list<std::pair<const char*, const char*>> cells) {
    // Check is set to "2" before the overrides. A test that does not set check gets the mode that,
    // in the scheduler tests, runs neither check.
    tarvix::TMlb2 env = tarvix::DefaultSettingsTable(tarvix::SettingsTable::Environment);
    env.First();
    env.SetFieldByName("check", "2");
    for (auto [k, v] : cells) env.SetFieldByName(k, v);
    inst.Save("env.csv", env);
}

// Reports whether something accepts TCP connections on the loopback address at this port. A failed
// socket call also makes the connect fail, giving false.
bool PortBound(int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

TEST(ServiceRun, StartLogsAndStopWritesTheThreeFiles) {
    Installation inst;
    // A mail server cell that must survive the start, the stop and the reload.
    WriteEnv(inst, {{"smtp_svr", "mail.example"}});
    tarvix::TMlb2 msg;
    tarvix::SetFixedColumns(msg, tarvix::SettingsTable::Message);
    // Message rows are written in the order 3, 0, 1, and are expected back after the stop in the
    // order 0, 1, 3.
    for (const char* no : {"3", "0", "1"}) {
        msg.AppendRow();
        msg.SetFieldByName("msg_no", no);
    }
    inst.Save("msg.csv", msg);

    inst.StartForeground();
    EXPECT_NE(inst.Log().find(Installation::Kind(50) + "\nTarvixServiceStart.\n\n\n"),
              std::string::npos)
        << inst.Log();
    EXPECT_TRUE(PortBound(inst.port()));
    // Removing env.csv while the service runs shows that the stop writes the table it loaded, not
    // the old file.
    std::filesystem::remove(inst.root() + "env.csv");

    const int status = inst.StopForeground();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_NE(inst.Log().find(Installation::Kind(51) + "\nTarvixServiceStop.\n\n\n"),
              std::string::npos);
    EXPECT_FALSE(PortBound(inst.port()));

    tarvix::TMlb2 env = Installation::NewTable(), user = Installation::NewTable();
    ASSERT_TRUE(inst.Load("env.csv", env));
    ASSERT_TRUE(env.First());
    EXPECT_EQ(env.GetFieldByName("smtp_svr"), "mail.example");
    ASSERT_TRUE(inst.Load("quota.csv", user));
    msg = Installation::NewTable();
    ASSERT_TRUE(inst.Load("msg.csv", msg));
    ASSERT_EQ(msg.RowCount(), 3);
    // The msg_no cells of the three rows, joined, must read "013".
    EXPECT_EQ(msg.GetCell(1, 1) + msg.GetCell(1, 2) + msg.GetCell(1, 3), "013");  // sorted
    // Each settings file written by the stop must be readable and writable by its owner only.
    for (const char* f : {"quota.csv", "env.csv", "msg.csv"}) {
        struct stat st {};
        ASSERT_EQ(::stat((inst.root() + f).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
    }

    // Start and stop went to syslog as information entries of TarvixService (after the warning
    // that PassPhrase is not set).
    const auto sent = inst.syslog().Drain();
    // Only the start and stop entries are counted. In syslog's priority encoding, <30> is facility
    // daemon (3 × 8) plus severity informational (6).
    int entries = 0;
    for (const auto& entry : sent) {
        if (entry.find("]: サービスを開始しました。") == std::string::npos &&
            entry.find("]: サービスを停止しました。") == std::string::npos)
            continue;
        ++entries;
        EXPECT_EQ(entry.rfind("<30>", 0), 0u) << entry;
        EXPECT_NE(entry.find(" TarvixService["), std::string::npos) << entry;
    }
    EXPECT_EQ(entries, 2);
}

// The local addresses (host order) on which something listens on TCP `port`.
std::vector<std::uint32_t> TcpListeners(int port) {
    // Reads /proc/net/tcp. The header line is skipped. Each row gives the local address as
    // hexadecimal address:port and the state as hexadecimal. The port is compared as read, while
    // the address passes through ntohl so it can be compared with INADDR_LOOPBACK in host order.
    std::vector<std::uint32_t> found;
    std::istringstream in(TestDir::Read("/proc/net/tcp"));
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        const auto colon = local.find(':');
        if (state != "0A" || colon == std::string::npos) continue;  // 0A: LISTEN
        if (std::stoi(local.substr(colon + 1), nullptr, 16) != port) continue;
        found.push_back(ntohl(static_cast<std::uint32_t>(std::stoul(local.substr(0, colon), nullptr, 16))));
    }
    return found;
}

// The demo of scripts/run runs with the default pass phrase: it listens on loopback only.
TEST(ServiceRun, TheDemoListensOnLoopbackOnly) {
    Installation inst;
    QProcess maker;
    // The demo maker is given a folder and this installation's port and prints the conf path on
    // standard output. It must end within 30 seconds with status 0.
    maker.start(DEMO_INSTALLATION,
                {QString::fromStdString(inst.dir().File("demo")), QString::number(inst.port())});
    ASSERT_TRUE(maker.waitForFinished(30000));
    ASSERT_EQ(maker.exitCode(), 0) << maker.readAllStandardError().toStdString();
    const std::string conf = maker.readAllStandardOutput().trimmed().toStdString();
    EXPECT_NE(TestDir::Read(conf).find("ListenAddress=127.0.0.1\n"), std::string::npos);
    ::setenv("TARVIX_CONF", conf.c_str(), 1);
    // TARVIX_CONF is set just before the start, so the service started here is given the demo
    // conf. The listener list must then hold loopback and nothing else.
    inst.StartForeground();
    EXPECT_EQ(TcpListeners(inst.port()), std::vector<std::uint32_t>{INADDR_LOOPBACK});
    inst.StopForeground();
}

// A hang-up (a closed terminal, a supervisor) stops the service as SIGTERM and SIGINT do: the
// settings files are saved, the stop is logged and the state file says so.
TEST(ServiceRun, HangUpAndInterruptStopCleanly) {
    // A fresh installation for each signal keeps the logs and state file of one run apart from the
    // other.
    for (const int signo : {SIGHUP, SIGINT}) {
        SCOPED_TRACE(signo);
        Installation inst;
        inst.StartForeground();
        inst.Kill(signo);
        const int status = inst.WaitForeground();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        // Either signal must give exactly one stop entry, the state "stopped", and all three
        // settings files.
        EXPECT_EQ(inst.Count(Installation::Kind(51) + "\nTarvixServiceStop."), 1) << inst.Log();
        EXPECT_EQ(inst.State(), "stopped");
        for (const char* f : {"quota.csv", "env.csv", "msg.csv"})
            EXPECT_TRUE(std::filesystem::exists(inst.root() + f)) << f;
    }
}

TEST(ServiceRun, PauseStopsTheTicksAndContinueResumesThem) {
    Installation inst;
    // A check mode that is not a number is named by every tick with a kind 99 entry: one per tick.
    WriteEnv(inst, {{"check", "x"}});
    // The error entry that each tick writes for the check cell "x". Counting it counts ticks.
    const std::string tick = "TimerCheck.\ncheck: 'x' is not a valid integer value";
    inst.StartForeground();
    // Two ticks show that the worker runs before the pause.
    ASSERT_TRUE(WaitUntil([&] { return inst.Count(tick) >= 2; })) << inst.Log();

    inst.Kill(SIGUSR1);
    ASSERT_TRUE(WaitUntil([&] { return inst.State() == "paused"; }));
    EXPECT_EQ(inst.Count(Installation::Kind(51) + "\nTarvixServicePause."), 1);
    // Once 300 ms have settled into the pause, no tick may be logged over the next 700 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const int paused = inst.Count(tick);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_EQ(inst.Count(tick), paused);

    inst.Kill(SIGUSR2);
    ASSERT_TRUE(WaitUntil([&] { return inst.State() == "running"; }));
    EXPECT_EQ(inst.Count(Installation::Kind(51) + "\nTarvixServiceContinue."), 1);
    // Two more ticks after the continue show that ticking resumed.
    EXPECT_TRUE(WaitUntil([&] { return inst.Count(tick) >= paused + 2; }));

    // A stop while paused ends the worker too.
    inst.Kill(SIGUSR1);
    // A second pause, so that the stop below meets a paused worker.
    ASSERT_TRUE(WaitUntil([&] { return inst.State() == "paused"; }));
    const int status = inst.StopForeground();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(inst.State(), "stopped");
}

TEST(ServiceRun, ADueCheckMovesItsTimeOnAndSavesEnv) {
    Installation inst;
    WriteEnv(inst, {{"check", "1"},
                    {"check_every", "2"},
                    {"check_interval", "1"},
                    {"check_interval_time", "2001/01/01 03:00:00"}});
    // A daily check (unit 2) from 2001, long overdue, is due at the first tick.
    inst.StartForeground();
    ASSERT_TRUE(WaitUntil([&] { return inst.Count(Installation::Kind(68)) == 1; })) << inst.Log();
    tarvix::TMlb2 env = Installation::NewTable();
    // env.csv is polled on its own until the saved time differs from the one written, apart from
    // the log entry awaited above.
    ASSERT_TRUE(WaitUntil([&] {
        return inst.Load("env.csv", env) && env.First() &&
               env.GetFieldByName("check_interval_time") != "2001/01/01 03:00:00";
    }));
    const std::string next = env.GetFieldByName("check_interval_time");
    // substr(10) skips the ten characters of "yyyy/mm/dd". Whatever date the time lands on, it
    // keeps 03:00:00, the time of day of the old grid.
    EXPECT_EQ(next.substr(10), " 03:00:00");  // on the old daily grid
    EXPECT_NE(inst.Log().find("次回チェック時間は " + next + " です。"), std::string::npos)
        << inst.Log();
    EXPECT_EQ(inst.Count(Installation::Kind(66)), 1);
    inst.StopForeground();
}

// A start that fails says why in the daily log (where it can), syslog, standard error and the
// state file, and ends the process with 1 instead of leaving one that listens on nothing. Only
// a RootDir that the conf does not set is logged with the kind that names it; every other
// failure is a system error with its reason.
TEST(ServiceRun, AFailedStartIsReportedEverywhereAndEndsTheProcess) {
    struct Case {
        const char* what;
        std::function<std::string(Installation&)> conf;  // the conf file's text; "-" for none
        std::function<std::string(Installation&)> message;
        int kind;
        bool logFile;         // the daily log can be written
        bool loaded = true;   // the tables were loaded before the failure
    };
    // probe only supplies a free port number. The socket bound below holds it for the whole loop,
    // so the busy port case meets a port in use.
    Installation probe;
    const int busy = probe.port();
    // text wraps a fixed string as a case function. conf gives the conf path inside an
    // installation.
    const std::string general = "[General]\nRootDir=";
    auto text = [](std::string t) { return [t](Installation&) { return t; }; };
    auto conf = [](Installation& i) { return i.dir().File("tarvix.conf"); };
    // Kind 0 marks the cases where RootDir is not set or the conf is missing; their daily log goes
    // under the working folder's Log. loaded false marks the cases that fail before the tables are
    // read.
    const Case cases[] = {
        {"no RootDir",
         [&](Installation& i) { return "[General]\nPort=" + std::to_string(i.port()) + "\n"; },
         [&](Installation& i) { return "RootDir is not set in " + conf(i); }, 0, true, false},
        {"no conf file", text("-"),
         [&](Installation& i) { return conf(i) + " does not exist; it must set RootDir"; }, 0,
         true, false},
        {"RootDir missing", [&](Installation& i) { return general + i.dir().File("gone") + "/\n"; },
         text("cannot be used: No such file or directory"), 99, false},
        {"RootDir a file",
         [&](Installation& i) {
             // A plain file where RootDir points, so the folder check fails with "Not a
             // directory".
             TestDir::Write(i.dir().File("file"), "x");
             return general + i.dir().File("file") + "\n";
         },
         text("cannot be used: Not a directory"), 99, false},
        {"a misspelt RootDir",
         [&](Installation& i) {
             // A misspelt key counts as RootDir not being set, and the message also names the
             // unknown key.
             return "[General]\nRootDri=" + i.root() + "\nPort=" + std::to_string(i.port()) + "\n";
         },
         [&](Installation& i) {
             return "RootDir is not set in " + conf(i) + "; RootDri is not a known setting";
         },
         0, true, false},
        {"a misspelt section",
         [&](Installation& i) {
             return "[Genral]\nRootDir=" + i.root() + "\nPort=" + std::to_string(i.port()) + "\n";
         },
         [&](Installation& i) {
             return conf(i) +
                    ", line 2 (RootDir): RootDir stands under [Genral]; settings stand under "
                    "[General]";
         },
         99, false, false},
        {"bad port", [&](Installation& i) { return general + i.root() + "\nPort=abc\n"; },
         [&](Installation& i) {
             return conf(i) + ": Port 'abc' is not a valid port number (1 to 65535)";
         },
         99, true},
        {"port out of range",
         [&](Installation& i) { return general + i.root() + "\nPort=431060\n"; },
         [&](Installation& i) {
             // 431060 lies above 65535, so it is reported with the same text as a port that is not
             // a number.
             return conf(i) + ": Port '431060' is not a valid port number (1 to 65535)";
         },
         99, true},
        {"busy port",
         [&](Installation& i) {
             return general + i.root() + "\nPort=" + std::to_string(busy) + "\n";
         },
         [&](Installation& i) {
             // The expected text stops after "TCP port N: ", so any reason the system gives after
             // it matches.
             return conf(i) + ": Port " + std::to_string(busy) +
                    " on ListenAddress 0.0.0.0 cannot be used: TCP port " + std::to_string(busy) +
                    ": ";
         },
         99, true},
        {"ListenAddress not of this machine",
         [&](Installation& i) {
             return general + i.root() + "\nPort=" + std::to_string(i.port()) +
                    "\nListenAddress=192.0.2.1\n";
         },
         [&](Installation& i) {
             return conf(i) + ": Port " + std::to_string(i.port()) +
                    " on ListenAddress 192.0.2.1 cannot be used: UDP port " +
                    std::to_string(i.port()) + ": ";
         },
         99, true},
        {"a ';' in a value",
         [&](Installation& i) {
             return general + i.root() + "\nPort=" + std::to_string(i.port()) +
                    "\nPassPhrase=abc;def\n";
         },
         [&](Installation& i) {
             return conf(i) + ", line 4 (PassPhrase): the value holds a ';' outside double quotes";
         },
         99, true, false},
        // The lines after an unbalanced quote would become part of the pass phrase: the
        // service would answer anyone on the default port.
        {"an unbalanced double quote",
         [&](Installation& i) {
             return general + i.root() + "\nPassPhrase=ab\"cd\nAllowedClients=127.0.0.76/32\n" +
                    "Port=" + std::to_string(i.port()) + "\n";
         },
         [&](Installation& i) {
             return conf(i) +
                    ", line 3 (PassPhrase): the line holds a double quote without its partner";
         },
         99, true, false},
        {"AllowedClients without one network",
         [&](Installation& i) {
             return general + i.root() + "\nPort=" + std::to_string(i.port()) +
                    "\nAllowedClients=garbage\n";
         },
         [&](Installation& i) {
             return conf(i) + ": AllowedClients 'garbage' holds no IPv4 network or address";
         },
         99, true},
        {"empty PassPhrase",
         [&](Installation& i) {
             // An empty PassPhrase is a failure, not the built-in phrase.
             return general + i.root() + "\nPort=" + std::to_string(i.port()) + "\nPassPhrase=\n";
         },
         [&](Installation& i) { return conf(i) + ": PassPhrase is empty"; }, 99, true},
        {"bad ListenAddress",
         [&](Installation& i) {
             return general + i.root() + "\nPort=" + std::to_string(i.port()) +
                    "\nListenAddress=10.0.0.300\n";
         },
         [&](Installation& i) {
             return conf(i) + ": ListenAddress '10.0.0.300' is not an IPv4 address";
         },
         99, true},
    };
    // Binds the busy port on every address and listens. It is closed after the last case.
    const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(busy));
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Installation inst;
        // A default env.csv in each installation, so the failure comes from the conf alone.
        WriteEnv(inst, {});
        const std::string confText = c.conf(inst);
        // "-" removes the conf file instead of writing one.
        if (confText == "-")
            std::filesystem::remove(conf(inst));
        else
            inst.WriteConf(confText);
        const std::string message = c.message(inst);
        // Without RootDir the log goes to Log under the working folder.
        const std::string cwd = inst.dir().File("cwd");
        std::filesystem::create_directories(cwd + "/Log");
        // systemd's notification socket, as the unit gives it.
        SyslogSink notify(inst.dir().File("notify"));
        ::setenv("TARVIX_SYSLOG_SOCKET", inst.syslog().path().c_str(), 1);
        ::setenv("NOTIFY_SOCKET", notify.path().c_str(), 1);
        // The run must end by itself with status 1.
        EXPECT_EQ(inst.RunForegroundToEnd(15, cwd), 1);
        ::unsetenv("NOTIFY_SOCKET");
        // The start failure reaches the notification socket as a line that begins with
        // "STATUS=Failed to start: " and holds the case's message.
        bool told = false;
        for (const auto& m : notify.Drain(100))
            told = told || (m.rfind("STATUS=Failed to start: ", 0) == 0 &&
                            m.find(message) != std::string::npos);
        EXPECT_TRUE(told);
        EXPECT_NE(inst.Stderr().find("TarvoService: the service did not start: "), std::string::npos)
            << inst.Stderr();
        EXPECT_NE(inst.Stderr().find(message), std::string::npos) << inst.Stderr();
        EXPECT_EQ(inst.State().rfind("failed\n", 0), 0u) << inst.State();
        EXPECT_NE(inst.State().find(message), std::string::npos) << inst.State();
        // <27> is facility daemon with severity error. The entry must name the case's kind,
        // TarvixServiceStart, and the message.
        bool syslogged = false;
        for (const auto& entry : inst.syslog().Drain(300)) {
            syslogged = syslogged ||
                        (entry.rfind("<27>", 0) == 0 &&
                         entry.find("]: " + Installation::Kind(c.kind) + " TarvixServiceStart. ") !=
                             std::string::npos &&
                         entry.find(message) != std::string::npos);
        }
        EXPECT_TRUE(syslogged);
        if (c.logFile) {
            // The log says that the start failed, and that the stop after it ends that start.
            const std::string log = c.kind == 0 ? inst.Log(cwd + "/Log") : inst.Log();
            EXPECT_NE(log.find(Installation::Kind(c.kind) + "\nTarvixServiceStart.\n" +
                               service::kStartFailedText + message),
                      std::string::npos)
                << log;
            EXPECT_NE(log.find(Installation::Kind(51) + "\nTarvixServiceStop.\n" +
                               service::kEndAfterFailedStartText + "\n"),
                      std::string::npos)
                << log;
            // The kind 50 entry that a good start writes must not appear.
            EXPECT_EQ(inst.Count(Installation::Kind(50)), 0);
            // The tables were loaded before the failure: the stop writes them back.
            EXPECT_EQ(std::filesystem::exists(inst.root() + "quota.csv"), c.loaded);
        }
        // No case leaves anything listening on the installation's port.
        EXPECT_FALSE(PortBound(inst.port()));
    }
    ::close(holder);
}

// Mistakes in the conf file that the start survives are named, with what is used instead, in
// the daily log, on standard error and in syslog.
TEST(ServiceRun, ConfMistakesAreNamedWhereTheAdministratorLooks) {
    Installation inst;
    const std::string conf = inst.dir().File("tarvix.conf");
    // Each line after Port holds one mistake that the start survives, except CommandDir, a known
    // name that must not be reported. The extra section adds an unknown name outside [General].
    inst.WriteConf("[General]\nRootDir=" + inst.root() + "\nPort=" + std::to_string(inst.port()) +
                   "\nMaxClients=abc\nIdleTimeout=0\nMaxClient=5\n"
                   "AllowedClients=127.0.0.0/8 garbage\nSmtpTlsVerify=maybe\n"
                   "CommandTimeout=-5\nCommandDir=/opt/tarvix/commands\n"
                   "[Extra]\nColour=blue\n");
    inst.StartForeground();
    const std::string mistakes[] = {
        "MaxClients: 'abc' is not a number (1 to 100000); 32 is used",
        "IdleTimeout: '0' is out of range (1 to 604800); 300 is used",
        "MaxClient is not a known setting; it is ignored",
        "Extra/Colour is not a known setting (settings stand under [General], not [Extra]); it "
        "is ignored",
        "AllowedClients: 'garbage' is not an IPv4 network or address; left out, the service "
        "allows 127.0.0.0/8",
        "SmtpTlsVerify: 'maybe' is not one of 1, yes, on, true, 0, no, off, false; the "
        "certificate is checked",
        "CommandTimeout: '-5' is not a whole number of seconds from 0 (no limit) to 9223372036; "
        "3600 is used",
    };
    // Syslog is drained once and searched for each mistake as a <28> entry, which is facility
    // daemon with severity warning.
    const auto syslog = inst.syslog().Drain(300);
    for (const std::string& m : mistakes) {
        SCOPED_TRACE(m);
        // In the daily log, each mistake is a kind 98 start entry carrying the conf path.
        EXPECT_NE(inst.Log().find(Installation::Kind(98) + "\nTarvixServiceStart.\n" + conf +
                                  ": " + m + "\n"),
                  std::string::npos)
            << inst.Log();
        // On standard error, each mistake is a line of its own with the program's prefix and the
        // conf path.
        EXPECT_NE(inst.Stderr().find("TarvoService: " + conf + ": " + m + "\n"),
                  std::string::npos)
            << inst.Stderr();
        bool warned = false;
        for (const auto& entry : syslog)
            warned = warned || (entry.rfind("<28>", 0) == 0 && entry.find(m) != std::string::npos);
        EXPECT_TRUE(warned);
    }
    // Known names are not reported.
    EXPECT_EQ(inst.Stderr().find("CommandDir"), std::string::npos) << inst.Stderr();
    inst.StopForeground();
}

// -start reports a start that failed, with the reason, instead of success.
TEST(ServiceRun, StartSwitchReportsAFailedStart) {
    Installation inst;
    inst.WriteConf("[General]\nRootDir=" + inst.root() + "\nPort=abc\n");
    // Installed silently first, so that -start has a service to start.
    ASSERT_EQ(inst.Run({"-install", "-silent"}), 0);
    // -start ends with 1 and repeats on standard error the reason the start failed.
    EXPECT_EQ(inst.Run({"-start"}), 1);
    EXPECT_NE(inst.Stderr().find("TarvoService: The service did not start: " +
                                 inst.dir().File("tarvix.conf") +
                                 ": Port 'abc' is not a valid port number (1 to 65535)\n"),
              std::string::npos)
        << inst.Stderr();
    EXPECT_EQ(inst.Run({"-uninstall", "-silent"}), 0);
}

// Without PassPhrase the service runs on the built-in phrase that every copy knows: each start
// says so, and -start shows the warnings of the start it waited for, a misspelt name among them.
TEST(ServiceRun, StartSwitchShowsTheWarningsOfItsStart) {
    // The warning that every start writes when PassPhrase is not set.
    const std::string builtIn = "PassPhrase is not set; the built-in pass phrase is in use";
    struct Case {
        const char* what;
        const char* lines;
        // warnings must each appear on standard error, in the daily log and in syslog. quiet holds
        // texts that must not appear on standard error at all.
        std::vector<std::string> warnings, quiet;
    } cases[] = {
        {"no PassPhrase", "", {builtIn}, {"is not a known setting"}},
        {"misspelt", "PasPhrase=secret\n",
         {builtIn, "PasPhrase is not a known setting; it is ignored"}, {}},
        {"set", "PassPhrase=secret\n", {}, {"PassPhrase", "is not a known setting"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Installation inst;
        WriteEnv(inst, {});
        const std::string conf = inst.dir().File("tarvix.conf");
        inst.WriteConf("[General]\nRootDir=" + inst.root() + "\nPort=" +
                       std::to_string(inst.port()) + "\n" + c.lines);
        ASSERT_EQ(inst.Run({"-install", "-silent"}), 0);
        // -start must succeed, and what it writes to standard error is kept for the checks below.
        ASSERT_EQ(inst.Run({"-start"}), 0) << inst.Stderr();
        const std::string shown = inst.Stderr();
        // Syslog is drained before the uninstall, while it holds the entries of this start.
        const auto syslog = inst.syslog().Drain(300);
        EXPECT_EQ(inst.Run({"-uninstall", "-silent"}), 0);
        for (const std::string& w : c.warnings) {
            EXPECT_NE(shown.find("TarvoService: " + conf + ": " + w), std::string::npos) << shown;
            EXPECT_NE(inst.Log().find(Installation::Kind(98) + "\nTarvixServiceStart.\n" + conf +
                                      ": " + w),
                      std::string::npos)
                << inst.Log();
            bool warned = false;
            for (const auto& entry : syslog)
                warned = warned || (entry.rfind("<28>", 0) == 0 && entry.find(w) != std::string::npos);
            EXPECT_TRUE(warned) << w;
        }
        for (const std::string& q : c.quiet) EXPECT_EQ(shown.find(q), std::string::npos) << shown;
        // Standard output reports success even when warnings were shown.
        EXPECT_NE(inst.Stdout().find("started successfully"), std::string::npos);
    }
}

TEST(ServiceRun, ANewInstallationStartsFromTheDefaultTables) {
    Installation inst;
    inst.StartForeground();
    inst.StopForeground();
    // Each file saved after the first stop must equal the default table of its kind, as
    // SaveToString renders both.
    const std::pair<const char*, tarvix::SettingsTable> files[] = {
        {"quota.csv", tarvix::SettingsTable::User},
        {"env.csv", tarvix::SettingsTable::Environment},
        {"msg.csv", tarvix::SettingsTable::Message},
    };
    for (const auto& [name, table] : files) {
        SCOPED_TRACE(name);
        tarvix::TMlb2 t = Installation::NewTable();
        ASSERT_TRUE(inst.Load(name, t));
        EXPECT_EQ(t.SaveToString(), tarvix::DefaultSettingsTable(table).SaveToString());
    }
}

TEST(ServiceRun, HeaderlessFilesGetTheFixedColumns) {
    Installation inst;
    // Empty files have no header. After the stop, quota.csv holds the 13 fixed columns and no
    // rows.
    for (const char* f : {"quota.csv", "env.csv", "msg.csv"}) TestDir::Write(inst.root() + f, "");
    inst.StartForeground();
    inst.StopForeground();
    tarvix::TMlb2 user = Installation::NewTable();
    ASSERT_TRUE(inst.Load("quota.csv", user));
    EXPECT_EQ(user.FieldCount(), 13);
    EXPECT_EQ(user.RowCount(), 0);
}

TEST(ServiceRun, AnUnreadableSettingsFileIsNotOverwritten) {
    Installation inst;
    WriteEnv(inst, {});
    // A folder where msg.csv should be: it cannot be read, and must survive the stop.
    std::filesystem::create_directories(inst.root() + "msg.csv/keep");
    inst.StartForeground();
    inst.StopForeground();
    EXPECT_TRUE(std::filesystem::exists(inst.root() + "msg.csv/keep"));
    // The unreadable msg.csv does not stop the stop from writing the other files.
    EXPECT_TRUE(std::filesystem::is_regular_file(inst.root() + "quota.csv"));
}

// The nice value of every thread of a process, from /proc.
std::vector<int> ThreadNices(pid_t pid) {
    std::vector<int> nices;
    for (const auto& e :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        const std::string stat = TestDir::Read(e.path().string() + "/stat");
        // The text is split after the last ')', since the command name in parentheses may hold
        // spaces. What follows starts at field 3, so the loop reads through field 19 and leaves
        // the nice value in field.
        std::istringstream rest(stat.substr(stat.rfind(')') + 2));
        std::string field;
        for (int i = 3; i <= 19 && rest >> field; ++i) {
        }
        nices.push_back(std::stoi(field));  // field 19: nice
    }
    return nices;
}

TEST(ServiceRun, CpuIdleLowersEveryThread) {
    Installation inst;
    WriteEnv(inst, {{"cpu", "2"}});
    inst.StartForeground();
    const auto nices = ThreadNices(inst.pid());
    ASSERT_GE(nices.size(), 2u);  // the event loop and the worker at least
    // cpu "2" gives every thread nice 19, the worker as well as the event loop.
    for (int n : nices) EXPECT_EQ(n, 19);
    inst.StopForeground();
}

TEST(ServiceRun, ASecondInstanceRefusesToRun) {
    Installation inst;
    WriteEnv(inst, {});
    inst.StartForeground();
    // A second run against the same installation ends with 1 and leaves the first one running.
    EXPECT_EQ(inst.Run({}), 1);
    EXPECT_EQ(inst.State(), "running");
    inst.StopForeground();
}

TEST(ServiceRun, SignalsDuringStartNeverLeaveHalfFiles) {
    Installation inst;
    WriteEnv(inst, {{"smtp_svr", "keep.example"}});
    // TERM, USR1 and TERM are sent 0, 10, 20, 30 and 40 ms after each spawn, so they arrive at
    // different points of the start. In every round env.csv must still load and keep its mail
    // server cell.
    for (int round = 0; round < 5; ++round) {
        const pid_t pid = inst.Spawn();
        std::this_thread::sleep_for(std::chrono::milliseconds(round * 10));
        ::kill(pid, SIGTERM);
        ::kill(pid, SIGUSR1);
        ::kill(pid, SIGTERM);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        tarvix::TMlb2 env = Installation::NewTable();
        ASSERT_TRUE(inst.Load("env.csv", env));
        ASSERT_TRUE(env.First());
        EXPECT_EQ(env.GetFieldByName("smtp_svr"), "keep.example");
    }
}

// The control switches signal the daemon as soon as its pid file names it, which may be while
// the daemon is still starting: a pause must then wait for the start, not end the process.
TEST(ServiceRun, APauseWhileStartingWaitsForTheStart) {
    Installation inst;
    WriteEnv(inst, {});
    const std::string pidFile = inst.dir().File("run/TarvixService.pid");
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        // Removing the pid file makes sure the wait below cannot match a pid file left by the
        // previous round.
        std::filesystem::remove(pidFile);
        const pid_t pid = inst.Spawn();
        const std::string named = std::to_string(pid) + "\n";
        // No pause between looks: the signal should come as early as the switches' would.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        // Spins with no sleep until the pid file names this process, for at most 15 seconds, so
        // the pause comes as early as possible.
        while (TestDir::Read(pidFile) != named && std::chrono::steady_clock::now() < end) {
        }
        ::kill(pid, SIGUSR1);
        int status = 0;
        bool ended = false;
        // Waits until the process has ended, which fails the round, or until the state file reads
        // "paused".
        const bool paused = WaitUntil([&] {
            ended = ::waitpid(pid, &status, WNOHANG) == pid;
            return ended || inst.State() == "paused";
        });
        // The process is stopped and reaped in either case, so no child outlives the round.
        if (!ended) ::kill(pid, SIGTERM);
        if (!ended) ::waitpid(pid, &status, 0);
        ASSERT_FALSE(ended) << "ended with status " << status;
        EXPECT_TRUE(paused) << inst.State();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        // The installation and its log are shared by every round, so the count of pause entries
        // grows by one each round.
        EXPECT_EQ(inst.Count(Installation::Kind(51) + "\nTarvixServicePause."), round + 1);
    }
}

// Pause and continue sent one right after the other are handled in that order.
TEST(ServiceRun, PauseThenContinueAtOnceEndsRunning) {
    Installation inst;
    WriteEnv(inst, {});
    inst.StartForeground();
    // Three rounds of pause then continue, with no wait between the two signals.
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        inst.Kill(SIGUSR1);
        inst.Kill(SIGUSR2);
        // The handler logs before it records the new state: wait for both.
        ASSERT_TRUE(WaitUntil([&] {
            // The continue count is cumulative, so round n expects n entries.
            return inst.Count(Installation::Kind(51) + "\nTarvixServiceContinue.") == round &&
                   inst.State() == "running";
        })) << inst.Log()
            << inst.State();
    }
    inst.StopForeground();
}

}  // namespace
