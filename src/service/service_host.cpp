#include "service/service_host.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "foundation/sjis.h"
#include "platform/event_log.h"
#include "platform/machine_settings.h"
#include "platform/service_control.h"
#include "service/quota_work.h"
#include "service/service_log.h"
#include "service/signal_pipe.h"
#include "service/tarvix_service.h"
#include "service/write_restriction.h"

namespace service {

void ExitAbandoningWorker(ServiceLog& log, int status) {
    log.FlushPass();
    std::fflush(nullptr);
    ::_exit(status);
}

namespace {

const std::set<std::string> kSwitches = {"install", "uninstall", "silent",  "start",
                                         "stop",    "pause",     "continue"};

const char kUsage[] =
    "usage: TarvoService [-install | -uninstall | -start | -stop | -pause | -continue] "
    "[-silent]\n"
    "       TarvoService -h | --help\n"
    "With no switch the service runs in the foreground until SIGTERM, SIGINT or SIGHUP.\n"
    "Exit status: 0 done, 1 the switch failed (the reason is on standard error), 2 a wrong "
    "command line.\n";

void Usage() { std::fputs(kUsage, stderr); }

// A command line the program cannot take: which argument is wrong, then the usage.
int WrongCommandLine(const std::string& what) {
    std::fprintf(stderr, "TarvoService: %s\n", what.c_str());
    Usage();
    return 2;
}

std::string ProgramPath() {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    return std::string(buf, static_cast<std::size_t>(n));
}

// Gives back the write rights the service took, naming each folder on standard output and
// what could not be given back on standard error.
bool ReleaseKeptRestrictions(bool silent) {
    ServiceState state;
    try {
        state.root_dir = platform::ReadServiceSettings(platform::MachineSettings()).root_dir;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "TarvoService: no write restriction could be given back: %s\n",
                     e.what());
        return false;
    }
    std::vector<std::string> released, problems;
    const bool all = ReleaseEveryKeptRestriction(state, released, problems);
    if (!silent)
        for (const std::string& line : released) std::printf("%s\n", line.c_str());
    for (const std::string& line : problems) std::fprintf(stderr, "TarvoService: %s\n", line.c_str());
    // In the daily log too, where the administrator reads what the service did.
    if (!released.empty() || !problems.empty()) {
        ServiceLog log(nullptr);
        try {
            ::mkdir(state.LogFolder().c_str(), 0700);
        } catch (const std::exception&) {
        }
        log.SetRootDir(state.root_dir);
        auto cp = [](const std::string& utf8) {
            std::string cp932;
            return sjis::TryFromUtf8(utf8, cp932) ? cp932 : utf8;
        };
        for (const std::string& line : released)
            log.WriteLog(kLogRestrictionReleased, {"TarvoService -uninstall.", cp(line)});
        for (const std::string& line : problems)
            log.WriteLog(kLogAccessRightsFailed, {"TarvoService -uninstall.", cp(line)});
    }
    return all;
}

int RunSwitches(const std::set<std::string>& switches) {
    const bool silent = switches.count("silent") != 0;
    auto control = platform::ServiceControl::Create();
    auto say = [&](const char* text) {
        if (!silent) std::printf("%s\n", text);
    };
    try {
        if (switches.count("install")) {
            const std::string program = ProgramPath();
            if (program.empty()) throw platform::ControlError("cannot find this program's path");
            control->Install(program);
            say("Service installed successfully");
        } else if (switches.count("uninstall")) {
            control->Uninstall();
            say("Service uninstalled successfully");
            // A removed service restricts nobody: what it took is given back now.
            if (!ReleaseKeptRestrictions(silent)) return 1;
        } else if (switches.count("start")) {
            // The warnings of the start waited for go where the administrator is looking now.
            auto warn = [&] {
                for (const std::string& w : control->StartWarnings())
                    std::fprintf(stderr, "TarvoService: %s\n", w.c_str());
            };
            try {
                control->Start();
            } catch (const std::exception&) {
                warn();
                throw;
            }
            warn();
            say("The TarvixService service was started successfully.");
        } else if (switches.count("stop")) {
            control->Stop();
            say("The TarvixService service was stopped successfully.");
        } else if (switches.count("pause")) {
            control->Pause();
            say("The TarvixService service was paused successfully.");
        } else if (switches.count("continue")) {
            control->Continue();
            say("The TarvixService service was continued successfully.");
        } else {
            Usage();
            return 2;
        }
    } catch (const platform::ControlAccessError& e) {
        std::fprintf(stderr, "TarvoService: %s\n", e.what());
        for (const std::string& name : switches) {
            if (name != "silent")
                std::fprintf(stderr, "TarvoService: -%s needs root\n", name.c_str());
        }
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "TarvoService: %s\n", e.what());
        return 1;
    }
    return 0;
}

// The control signals. Blocked from the first moment on (their default action would end the
// process): the control switches send them as soon as the pid file names this process, which
// is before the handlers exist. Threads inherit the mask, so only the event loop's thread ever
// takes them, and only between the end of the start and the end of the event loop. (A program
// started from the worker must therefore get an empty signal mask, as it must get SIGPIPE back.)
sigset_t ControlSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int signo : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2}) sigaddset(&set, signo);
    return set;
}

int RunForeground(int argc, char** argv) {
    const sigset_t controlSignals = ControlSignals();
    ::pthread_sigmask(SIG_BLOCK, &controlSignals, nullptr);
    QCoreApplication app(argc, argv);
    ::signal(SIGPIPE, SIG_IGN);
    const bool startErrorsPiped = platform::TakeStartErrorsMark();

    platform::DaemonRecord record(platform::ServicePaths::FromEnvironment());
    std::string error;
    switch (record.Acquire(&error)) {
        case platform::DaemonRecord::Claim::Ok:
            break;
        case platform::DaemonRecord::Claim::AlreadyRunning:
            std::fprintf(stderr, "TarvoService: the service is already running (%s)\n",
                         error.c_str());
            return 1;
        case platform::DaemonRecord::Claim::Unavailable:
            std::fprintf(stderr,
                         "TarvoService: no pid file (%s); the control switches will not reach "
                         "this process\n",
                         error.c_str());
            break;
    }
    record.SetState(platform::RunState::StartPending);

    platform::EventLog events("TarvixService");
    ServiceLog log(&events);
    QuotaWork work;
    TarvixService service(platform::MachineSettingsPath(), log, work);

    enum class Phase { Running, Paused, Stopping } phase = Phase::Running;
    // Handled on the event loop's thread, after the start handler has finished.
    SignalPipe signalPipe({SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2}, [&](int signo) {
        if (phase == Phase::Stopping) return;
        switch (signo) {
            case SIGTERM:
            case SIGINT:
            case SIGHUP:  // a closed terminal or a supervisor's hang-up: stop as cleanly
                phase = Phase::Stopping;
                record.SetState(platform::RunState::StopPending);
                service.TarvixServiceStop();
                QCoreApplication::quit();
                break;
            case SIGUSR1:
                if (phase != Phase::Running) return;
                service.TarvixServicePause();
                phase = Phase::Paused;
                record.SetState(platform::RunState::Paused);
                break;
            case SIGUSR2:
                if (phase != Phase::Paused) return;
                service.TarvixServiceContinue();
                phase = Phase::Running;
                record.SetState(platform::RunState::Running);
                break;
        }
    });

    // The worker is created blocking the control signals; signals sent during the start stay
    // pending until here.
    service.TarvixServiceStart();
    record.SetWarnings(service.StartWarnings());
    if (!service.StartFailure().empty()) {
        // Nothing to serve: say why where the administrator looks, and end so that the
        // supervisor and -start see the failure. The stop still saves the tables it loaded.
        std::string reason;
        if (!sjis::TryToUtf8(service.StartFailure(), reason)) reason = service.StartFailure();
        std::fprintf(stderr, "TarvoService: the service did not start: %s\n", reason.c_str());
        record.SetFailed(reason);
        service.TarvixServiceStop();
        if (service.WorkerAbandoned()) ExitAbandoningWorker(log, 1);
        return 1;
    }
    record.SetState(platform::RunState::Running);
    if (startErrorsPiped) platform::ReleaseStartErrors();
    ::pthread_sigmask(SIG_UNBLOCK, &controlSignals, nullptr);
    app.exec();
    // Signals after the stop stay pending: they must not end the process while it saves its
    // state and releases the pid file.
    ::pthread_sigmask(SIG_BLOCK, &controlSignals, nullptr);

    if (service.WorkerAbandoned()) {
        // The worker is still inside a long step and uses the objects above: end here.
        record.SetState(platform::RunState::Stopped);
        ExitAbandoningWorker(log, 0);
    }
    return 0;
}

}  // namespace

int RunProgram(int argc, char** argv) {
    std::set<std::string> switches;
    std::string firstAction, secondAction;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg.size() < 2 || (arg[0] != '-' && arg[0] != '/')) {
            return WrongCommandLine("not a switch: " + arg + " (switches start with - or /)");
        }
        const std::string name = sjis::LowerAscii(arg.substr(1));
        if (!kSwitches.count(name)) return WrongCommandLine("unknown switch: " + arg);
        if (!switches.insert(name).second || name == "silent") continue;
        if (firstAction.empty())
            firstAction = arg;
        else if (secondAction.empty())
            secondAction = arg;
    }
    // Two actions at once (-stop -start, -install -uninstall) have no sound order.
    if (!secondAction.empty())
        return WrongCommandLine("one action at a time: " + firstAction + " and " + secondAction);
    if (firstAction.empty()) return RunForeground(argc, argv);
    QCoreApplication app(argc, argv);
    return RunSwitches(switches);
}

}  // namespace service
