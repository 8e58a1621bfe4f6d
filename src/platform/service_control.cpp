/*
 * Installs, starts, stops, pauses and queries a background service through one of two backends,
 * and also lets the service itself record its own state for them. On the control side,
 * PidFileControl spawns the program detached and watches a pid file's flock and a state file,
 * while SystemdControl writes a unit file and drives systemctl. On the service side, DaemonRecord
 * takes the pid file's exclusive lock, writes the state file and sends systemd notifications. The
 * two sides meet only through these files: the lock and pid, the state word (or "failed" plus a
 * reason), and a warnings file beside the state file. The paths come from environment variables
 * with fixed defaults.
 */
#include "platform/service_control.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QProcess>
#include <QString>
#include <QStringList>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

#include "foundation/atomic_file.h"
#include "foundation/whole_number.h"

namespace platform {

namespace {

using namespace std::chrono_literals;

// The same second counts go into the unit's TimeoutStartSec and TimeoutStopSec, so both backends
// give up after the same time.
constexpr std::chrono::seconds kStartLimit{kStartLimitSeconds};
constexpr std::chrono::seconds kStopLimit{kStopLimitSeconds};
// How long SignalAndWait polls the state file after a pause or continue signal.
constexpr auto kPauseLimit = 30s;

// An unset variable and an empty one both give the fallback, so an empty TARVIX_SERVICE_BACKEND
// means detection.
std::string Env(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::string(v) : std::string(fallback);
}

// A missing or unreadable file reads as "", which ParseRunState takes as Stopped and
// ReadStartFailure as no failure.
std::string ReadSmallFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Whether the file that records the installation is there; one this account may not reach
// throws ControlAccessError (taken for "not installed", it would send the administrator to
// install again).
bool Installed(const std::string& path) {
    // Only existence counts: stat succeeding is enough even when the file itself cannot be read.
    // Any error other than ENOENT or ENOTDIR, such as EACCES on a folder in the path, throws.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return true;
    if (errno == ENOENT || errno == ENOTDIR) return false;
    throw ControlAccessError("cannot read " + path + ": " + std::strerror(errno));
}

// The registration's text; the service is not installed without one.
std::string ReadInstalledFile(const std::string& path) {
    if (!Installed(path)) throw ControlError("The service is not installed.");
    // A registration that exists but cannot be opened throws ControlAccessError for EACCES or
    // EPERM, and ControlError otherwise.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        const std::string what = "cannot read " + path + ": " + std::strerror(error);
        if (error == EACCES || error == EPERM) throw ControlAccessError(what);
        throw ControlError(what);
    }
    std::string text;
    char buffer[4096];
    // Reading stops at end of file, at a read error (keeping what was read), or once 64 KiB have
    // been collected.
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() < 65536;)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
}

// Strips only trailing LF, CR and spaces, so "1234\r\n" becomes "1234"; leading blanks and tabs
// stay.
std::string TrimLine(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
}

// Writes a small file whole (a temporary file beside it, then a rename); ControlError names
// the file and the reason.
void WriteWholeFile(const std::string& path, std::string_view content) {
    try {
        tarvix::WriteFileAtomically(path, content, 0644);
    } catch (const std::system_error& e) {
        throw ControlError("cannot write " + path + ": " + e.code().message());
    }
}

// Errors are dropped here; a folder that cannot be made shows up at the following open or write,
// which reports it.
void MakeParent(const std::string& path) {
    std::error_code ec;
    const auto parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
}

// True while some process holds the file's flock.
bool LockHeld(const std::string& path) {
    // A missing or unopenable file counts as not held, so RunningPid gives 0. The non-blocking
    // shared lock fails with EWOULDBLOCK only while an exclusive lock is held. That is the lock
    // Acquire takes. The shared lock is let go at once, and Acquire retries for the instant it is
    // held.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool held = false;
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
        held = errno == EWOULDBLOCK;
    } else {
        ::flock(fd, LOCK_UN);
    }
    ::close(fd);
    return held;
}

// Anything unknown, including empty text and "failed" with a reason, reads as Stopped.
RunState ParseRunState(const std::string& text) {
    const std::string t = TrimLine(text);
    if (t == "start-pending") return RunState::StartPending;
    if (t == "running") return RunState::Running;
    if (t == "paused") return RunState::Paused;
    if (t == "stop-pending") return RunState::StopPending;
    return RunState::Stopped;
}

struct ProcessResult {
    int exit_code = -1;
    std::string output;
};

// Runs a program from an argument vector (no shell) and waits for it.
ProcessResult RunProgram(const std::string& program, const QStringList& args) {
    // Standard output and error are merged. A program that does not start within 30 s leaves
    // exit_code at -1 with a "cannot run" text. Closing the write channel gives it end of input.
    // The wait for its end has no limit, and a crash also gives -1.
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QString::fromStdString(program), args);
    ProcessResult r;
    if (!p.waitForStarted(30000)) {
        r.output = "cannot run " + program;
        return r;
    }
    p.closeWriteChannel();
    p.waitForFinished(-1);
    r.output = p.readAll().toStdString();
    r.exit_code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return r;
}

std::string UnitName() { return std::string(kServiceName) + ".service"; }

// A value for a unit file: quoted with C escapes when it needs it, specifiers doubled.
std::string UnitQuote(const std::string& s) {
    // Plain text is kept as it is. Otherwise it is quoted: "50%" becomes "\"50%%\"", "$HOME"
    // becomes "\"$$HOME\"", and a quote or backslash gets a backslash. CR and LF are dropped, and
    // an empty value becomes "\"\"".
    bool plain = !s.empty();
    for (char c : s) {
        if (c == ' ' || c == '"' || c == '\\' || c == '\'' || c == '%' || c == '$' ||
            static_cast<unsigned char>(c) < 0x20) {
            plain = false;
        }
    }
    if (plain) return s;
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        if (c == '%') out += '%';
        if (c == '$') {
            out += "$$";
            continue;
        }
        if (c == '\n' || c == '\r') continue;
        out += c;
    }
    return out + "\"";
}

// The registration file of the pid-file backend: the program's path on its first line, then
// the conf file it was installed with as "TARVIX_CONF=<path>" (none: the default conf file).
struct Registration {
    std::string program;
    std::string conf;
};

// The conf path comes from the installer's own TARVIX_CONF. For example,
// "/opt/svc/prog\nTARVIX_CONF=/etc/svc.conf\n".
std::string RegistrationText(const std::string& programPath) {
    std::string text = programPath + "\n";
    const char* conf = std::getenv("TARVIX_CONF");
    if (conf && *conf) text += std::string("TARVIX_CONF=") + conf + "\n";
    return text;
}

// The first line is always the program. Of the later lines only those starting "TARVIX_CONF=" (12
// characters) count, and the last one wins. Empty text gives an empty program, which Start reports
// as not installed.
Registration ParseRegistration(const std::string& text) {
    Registration r;
    std::istringstream in(text);
    std::string line;
    if (std::getline(in, line)) r.program = TrimLine(line);
    while (std::getline(in, line)) {
        line = TrimLine(line);
        if (line.rfind("TARVIX_CONF=", 0) == 0) r.conf = line.substr(12);
    }
    return r;
}

// The reason of a failed start in what the service wrote on standard error: its "the service
// did not start" line, else its last line.
std::string StartFailureSaid(const std::string& said) {
    // With "TarvoService: the service did not start: port in use" among the lines, the result is
    // "port in use", and the first such line wins. Without one, it is the last non-blank line, its
    // prefix removed.
    constexpr std::string_view kPrefix = "TarvoService: ";
    constexpr std::string_view kFailed = "the service did not start: ";
    std::string last;
    std::istringstream in(said);
    for (std::string line; std::getline(in, line);) {
        line = TrimLine(line);
        if (line.rfind(kPrefix, 0) == 0) line.erase(0, kPrefix.size());
        if (line.rfind(kFailed, 0) == 0) return line.substr(kFailed.size());
        if (!line.empty()) last = line;
    }
    return last;
}

// Starts `program` detached from the caller (own session, standard streams on /dev/null or,
// with `errors`, standard error on that descriptor, working folder "/", umask 077, TARVIX_CONF
// set to `conf` or removed when it is empty) and returns its pid, or -1.
pid_t SpawnDetached(const std::string& program, const std::string& conf, int errors = -1) {
    // The environment is made before the fork: the child only execs.
    std::vector<std::string> env;
    // The caller's TARVIX_CONF and start-errors entries are dropped so that only the values added
    // below reach the service.
    for (char** e = environ; e && *e; ++e) {
        const std::string_view entry(*e);
        if (entry.rfind("TARVIX_CONF=", 0) != 0 &&
            entry.rfind(std::string(kStartErrorsVariable) + "=", 0) != 0)
            env.emplace_back(*e);
    }
    if (!conf.empty()) env.push_back("TARVIX_CONF=" + conf);
    // Standard error is the starter's pipe only until the start ends; the service then lets go
    // of it (see kStartErrorsVariable).
    if (errors >= 0) env.push_back(std::string(kStartErrorsVariable) + "=1");
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    int pipefd[2];
    if (::pipe2(pipefd, O_CLOEXEC) != 0) return -1;
    // Double fork: the first child starts a new session and forks the service, sends its pid back
    // through the pipe, and exits. The caller can then reap it at once, while the service, not
    // being a session leader, runs apart from the caller.
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(pipefd[0]);
        ::close(pipefd[1]);
        return -1;
    }
    if (child == 0) {
        ::close(pipefd[0]);
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild == 0) {
            ::close(pipefd[1]);
            ::umask(077);
            // A failure before exec ends the grandchild with 127, so Start sees the pid die.
            if (::chdir("/") != 0) _exit(127);
            const int null = ::open("/dev/null", O_RDWR);
            if (null >= 0) {
                ::dup2(null, 0);
                ::dup2(null, 1);
                ::dup2(null, 2);
                if (null > 2) ::close(null);
            }
            // dup2 clears close-on-exec on descriptor 2, so the O_CLOEXEC pipe still reaches the
            // service as its standard error; close_range then drops the original descriptor.
            if (errors >= 0) ::dup2(errors, 2);
            // Nothing else of the caller's: a lock or pipe it holds must not live on in the
            // service (`flock x TarvoService -start` would hold x for as long as it runs).
            ::close_range(3, ~0U, 0);
            // execve keeps the signal mask, so a signal the caller blocks would otherwise stay
            // blocked in the service, including SIGTERM or the pause signals.
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
            ::execve(program.c_str(), argv, envp.data());
            _exit(127);
        }
        const pid_t sent = grandchild;
        (void)!::write(pipefd[1], &sent, sizeof sent);
        _exit(grandchild < 0 ? 1 : 0);
    }
    ::close(pipefd[1]);
    pid_t grandchild = -1;
    // A short read, for a first child that died before writing, gives -1.
    if (::read(pipefd[0], &grandchild, sizeof grandchild) != sizeof grandchild) grandchild = -1;
    ::close(pipefd[0]);
    int status = 0;
    // Reaps the first child, retrying after EINTR, so it leaves no zombie.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return grandchild;
}

bool ProcessAlive(pid_t pid) {
    // EPERM means the process exists under another account, so it counts as alive.
    if (pid <= 0) return false;
    if (::kill(pid, 0) != 0) return errno == EPERM;
    // A zombie still answers kill(); its state letter in /proc tells.
    const std::string stat = ReadSmallFile("/proc/" + std::to_string(pid) + "/stat");
    // The stat line reads "pid (name) S ...". The last ')' is used because the name may hold one,
    // and the state letter sits two places after it. An unreadable /proc entry counts as alive.
    const auto close = stat.rfind(')');
    return !(close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z');
}

// Installation is the registration file; a running service is whoever holds the pid file's lock.
class PidFileControl final : public ServiceControl {
  public:
    explicit PidFileControl(ServicePaths paths) : ServiceControl(std::move(paths)) {}

    std::string_view BackendName() const override { return "pidfile"; }

    void Install(const std::string& programPath) override {
        MakeParent(paths_.registration);
        WriteWholeFile(paths_.registration, RegistrationText(programPath));
    }

    void Uninstall() override {
        if (!Installed(paths_.registration)) {
            throw ControlError("The specified service does not exist as an installed service.");
        }
        // A running service would be left where no switch reaches it.
        if (RunningPid() > 0) Stop();
        if (::unlink(paths_.registration.c_str()) != 0) {
            throw ControlError("cannot remove " + paths_.registration + ": " +
                               std::strerror(errno));
        }
    }

    // Steps: read the registration, refuse while some instance holds the pid, spawn with a pipe
    // for standard error, then poll until the pid file names this very pid and the state says
    // running, or the process dies.
    void Start() override {
        const Registration registration = ParseRegistration(ReadInstalledFile(paths_.registration));
        const std::string& program = registration.program;
        if (program.empty()) throw ControlError("The service is not installed.");
        if (RunningPid() > 0) throw ControlError("The requested service has already been started.");
        // What the service says on standard error while it starts: its reason when it cannot
        // record one in the state file (an account that may not write there).
        int errors[2];
        if (::pipe2(errors, O_CLOEXEC) != 0) throw ControlError(std::strerror(errno));
        ::fcntl(errors[0], F_SETFL, O_NONBLOCK);
        const pid_t pid = SpawnDetached(program, registration.conf, errors[1]);
        ::close(errors[1]);
        std::string said;
        // Keeps reading past 64 KiB, discarding the rest, so the pipe stays drained while the
        // service writes.
        auto listen = [&] {
            char buffer[4096];
            for (ssize_t n; (n = ::read(errors[0], buffer, sizeof buffer)) > 0;)
                if (said.size() < 65536) said.append(buffer, static_cast<std::size_t>(n));
        };
        if (pid <= 0) {
            ::close(errors[0]);
            throw ControlError("cannot start " + program);
        }
        bool died = false;
        const bool ok = WaitFor(kStartLimit, [&] {
            listen();
            if (RunningPid() == pid && ReadRunState() == RunState::Running) return true;
            died = !ProcessAlive(pid);
            return died;
        });
        listen();
        ::close(errors[0]);
        // Warnings are read whether or not the start worked.
        start_warnings_ = ReadStartWarnings(paths_.state_file);
        // A time-out or death throws. The reason the service recorded in the state file is
        // preferred, then what it wrote on standard error, then a plain message. A time-out does
        // not stop the process.
        if (!ok || died) {
            std::string reason = ReadStartFailure(paths_.state_file);
            if (reason.empty()) reason = StartFailureSaid(said);
            if (!reason.empty()) throw ControlError("The service did not start: " + reason);
            throw ControlError("The service did not start.");
        }
    }

    void Stop() override {
        if (!Installed(paths_.registration)) throw ControlError("The service is not installed.");
        const int pid = RunningPid();
        if (pid <= 0) throw ControlError("The service is not started.");
        // SIGTERM, then a wait for both the lock to go and the process to end; a kill failure
        // throws its errno text, for example for EPERM.
        if (::kill(pid, SIGTERM) != 0) throw ControlError(std::strerror(errno));
        // The lock goes with the pid file's descriptor, a little before the process ends.
        if (!WaitFor(kStopLimit,
                     [&] { return !LockHeld(paths_.pid_file) && !ProcessAlive(pid); })) {
            throw ControlError("The service did not stop.");
        }
    }

    ServiceStatus Status() override {
        // Uses access instead of Installed, so an unreachable registration reports NotInstalled
        // instead of throwing. Only a held pid with state "running" is Running; start-pending,
        // paused and stop-pending all report Stopped.
        if (::access(paths_.registration.c_str(), F_OK) != 0) return ServiceStatus::NotInstalled;
        if (RunningPid() > 0 && ReadRunState() == RunState::Running) return ServiceStatus::Running;
        return ServiceStatus::Stopped;
    }

  protected:
    const std::string& InstalledFile() const override { return paths_.registration; }
};

// Installation is the unit file; systemctl starts and stops the unit.
class SystemdControl final : public ServiceControl {
  public:
    explicit SystemdControl(ServicePaths paths) : ServiceControl(std::move(paths)) {}

    std::string_view BackendName() const override { return "systemd"; }

    void Install(const std::string& programPath) override {
        MakeParent(paths_.unit_file);
        // daemon-reload comes before enable so systemd knows the new unit. A systemctl failure
        // throws and leaves the unit file written.
        WriteWholeFile(paths_.unit_file, SystemdUnitText(programPath));
        Systemctl({"daemon-reload"});
        Systemctl({"enable", QString::fromStdString(UnitName())});
    }

    void Uninstall() override {
        if (!Installed(paths_.unit_file)) {
            throw ControlError("The specified service does not exist as an installed service.");
        }
        // Stopped first: without its unit no switch would reach it any more.
        Systemctl({"stop", QString::fromStdString(UnitName())});
        Systemctl({"disable", QString::fromStdString(UnitName())});
        if (::unlink(paths_.unit_file.c_str()) != 0) {
            throw ControlError("cannot remove " + paths_.unit_file + ": " + std::strerror(errno));
        }
        Systemctl({"daemon-reload"});
    }

    void Start() override {
        if (!Installed(paths_.unit_file)) throw ControlError("The service is not installed.");
        // With the request at time t, a state file written at t − 0.8 s counts as this start's and
        // one at t − 1.5 s does not, so an older run's "failed" text is not reported.
        const auto asked = std::filesystem::file_time_type::clock::now();
        // Only a state file that this start wrote speaks of it (a running service is left be).
        auto thisStart = [&] {
            std::error_code ec;
            const auto written = std::filesystem::last_write_time(paths_.state_file, ec);
            return !ec && written >= asked - std::chrono::seconds(1);
        };
        try {
            Systemctl({"start", QString::fromStdString(UnitName())});
        } catch (const ControlError&) {
            // The service's own reason, when this start recorded one, says more than systemctl.
            if (thisStart()) {
                start_warnings_ = ReadStartWarnings(paths_.state_file);
                const std::string reason = ReadStartFailure(paths_.state_file);
                if (!reason.empty()) throw ControlError("The service did not start: " + reason);
            }
            throw;
        }
        if (thisStart()) start_warnings_ = ReadStartWarnings(paths_.state_file);
    }

    void Stop() override {
        if (!Installed(paths_.unit_file)) throw ControlError("The service is not installed.");
        Systemctl({"stop", QString::fromStdString(UnitName())});
    }

    ServiceStatus Status() override {
        if (::access(paths_.unit_file.c_str(), F_OK) != 0) return ServiceStatus::NotInstalled;
        // is-active exits 0 only for an active unit. The state file must then also say running, so
        // a paused service reports Stopped.
        const ProcessResult r = RunProgram(
            paths_.systemctl, {"is-active", "--quiet", QString::fromStdString(UnitName())});
        if (r.exit_code != 0) return ServiceStatus::Stopped;
        return ReadRunState() == RunState::Running ? ServiceStatus::Running
                                                   : ServiceStatus::Stopped;
    }

  protected:
    const std::string& InstalledFile() const override { return paths_.unit_file; }

  private:
    void Systemctl(const QStringList& args) {
        // Failures throw with the command and systemctl's trimmed merged output, for example
        // "systemctl stop X.service failed: ...".
        const ProcessResult r = RunProgram(paths_.systemctl, args);
        if (r.exit_code != 0) {
            throw ControlError("systemctl " + args.join(' ').toStdString() +
                               " failed: " + TrimLine(r.output));
        }
    }
};

}  // namespace

// The inverse of ParseRunState. The final return covers values outside the enumeration.
std::string_view RunStateText(RunState state) {
    switch (state) {
        case RunState::StartPending:
            return "start-pending";
        case RunState::Running:
            return "running";
        case RunState::Paused:
            return "paused";
        case RunState::StopPending:
            return "stop-pending";
        case RunState::Stopped:
            return "stopped";
    }
    return "stopped";
}

ServicePaths ServicePaths::FromEnvironment() {
    ServicePaths p;
    // Each path can be set by its own variable, and an empty one keeps the default. The
    // /run/tarvix defaults match the unit's RuntimeDirectory.
    p.registration = Env("TARVIX_SERVICE_REGISTRATION", "/etc/tarvix/TarvixService.registration");
    p.pid_file = Env("TARVIX_SERVICE_PID_FILE", "/run/tarvix/TarvixService.pid");
    p.state_file = Env("TARVIX_SERVICE_STATE_FILE", "/run/tarvix/TarvixService.state");
    p.unit_file = Env("TARVIX_SERVICE_UNIT_FILE", "/etc/systemd/system/TarvixService.service");
    p.systemctl = Env("TARVIX_SYSTEMCTL", "systemctl");
    return p;
}

// No lock means not running, even when a pid file left by a crash still holds a number. While
// locked but without a whole number in 1..INT_MAX, it retries 50 times at 10 ms (about half a
// second), then gives 0.
int ServiceControl::RunningPid() const {
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (!LockHeld(paths_.pid_file)) return 0;
        const std::string text = TrimLine(ReadSmallFile(paths_.pid_file));
        if (const auto pid = tarvix::ParseWholeNumber(text, {.low = 1, .high = INT_MAX}))
            return static_cast<int>(*pid);
        // The lock is taken before the pid is written: give the daemon a moment.
        std::this_thread::sleep_for(10ms);
    }
    return 0;
}

RunState ServiceControl::ReadRunState() const {
    return ParseRunState(ReadSmallFile(paths_.state_file));
}

bool ServiceControl::WaitFor(std::chrono::milliseconds limit,
                             const std::function<bool()>& done) const {
    // Polls every 50 ms, with one last check after the deadline, so a condition met during the
    // final sleep still counts and a zero limit means a single check.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return done();
}

void ServiceControl::Pause() {
    // The service is asked to pause with SIGUSR1 and counts as paused once its state file says so.
    SignalAndWait(SIGUSR1, RunState::Paused, "The service did not pause.");
}

void ServiceControl::Continue() {
    SignalAndWait(SIGUSR2, RunState::Running, "The service did not continue.");
}

void ServiceControl::SignalAndWait(int signo, RunState target, const char* notReached) {
    // InstalledFile is the registration or the unit file, depending on the backend.
    if (!Installed(InstalledFile())) throw ControlError("The service is not installed.");
    const int pid = RunningPid();
    if (pid <= 0) throw ControlError("The service is not started.");
    // A service already in the target state is not signalled, so pausing twice is quiet.
    if (ReadRunState() == target) return;
    if (::kill(pid, signo) != 0) throw ControlError(std::strerror(errno));
    if (!WaitFor(kPauseLimit, [&] { return ReadRunState() == target; })) {
        throw ControlError(notReached);
    }
}

std::unique_ptr<ServiceControl> ServiceControl::CreatePidFile(ServicePaths paths) {
    return std::make_unique<PidFileControl>(std::move(paths));
}

std::unique_ptr<ServiceControl> ServiceControl::CreateSystemd(ServicePaths paths) {
    return std::make_unique<SystemdControl>(std::move(paths));
}

std::unique_ptr<ServiceControl> ServiceControl::Create() {
    ServicePaths paths = ServicePaths::FromEnvironment();
    // Only "systemd" and "pidfile" force a backend; any other value falls through to detection by
    // /run/systemd/system.
    const std::string forced = Env("TARVIX_SERVICE_BACKEND", "");
    if (forced == "systemd") return CreateSystemd(std::move(paths));
    if (forced == "pidfile") return CreatePidFile(std::move(paths));
    if (::access("/run/systemd/system", F_OK) == 0) return CreateSystemd(std::move(paths));
    return CreatePidFile(std::move(paths));
}

std::string SystemdUnitText(const std::string& programPath) {
    std::string unit;
    unit += "[Unit]\n";
    unit += "Description=TarvixService disk-quota service\n";
    unit += "After=network.target\n\n";
    unit += "[Service]\n";
    // Type=notify waits for the READY=1 that DaemonRecord::SetState sends for Running, and
    // NotifyAccess=main accepts it only from the started process.
    unit += "Type=notify\n";
    unit += "NotifyAccess=main\n";
    unit += "ExecStart=" + UnitQuote(programPath) + "\n";
    unit += "Restart=no\n";
    unit += "UMask=0077\n";
    unit += "RuntimeDirectory=tarvix\n";
    // The runtime folder with the pid and state files outlives a stop.
    unit += "RuntimeDirectoryPreserve=yes\n";
    // The limits the control switches wait for.
    unit += "TimeoutStartSec=" + std::to_string(kStartLimitSeconds) + "\n";
    unit += "TimeoutStopSec=" + std::to_string(kStopLimitSeconds) + "\n";
    const char* conf = std::getenv("TARVIX_CONF");
    // The installer's TARVIX_CONF is quoted as one whole assignment.
    if (conf && *conf)
        unit += "Environment=" + UnitQuote(std::string("TARVIX_CONF=") + conf) + "\n";
    unit += "\n[Install]\n";
    unit += "WantedBy=multi-user.target\n";
    return unit;
}

DaemonRecord::DaemonRecord(ServicePaths paths) : paths_(std::move(paths)) {}

DaemonRecord::~DaemonRecord() {
    // Stopped is written only after a successful Acquire and only when SetFailed did not run, so a
    // failure reason stays readable. Closing the descriptor releases the lock.
    if (fd_ >= 0) {
        if (!failed_) SetState(RunState::Stopped);
        ::close(fd_);
    }
}

DaemonRecord::Claim DaemonRecord::Acquire(std::string* error) {
    // Unavailable when the pid file cannot be opened; AlreadyRunning when the exclusive lock is
    // not won in 20 tries at 10 ms.
    MakeParent(paths_.pid_file);
    const int fd = ::open(paths_.pid_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (error) *error = paths_.pid_file + ": " + std::strerror(errno);
        return Claim::Unavailable;
    }
    // A state query holds a shared lock for an instant; try a little before giving up.
    bool locked = false;
    for (int attempt = 0; attempt < 20 && !locked; ++attempt) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            locked = true;
        else
            std::this_thread::sleep_for(10ms);
    }
    if (!locked) {
        ::close(fd);
        if (error) *error = "another instance holds " + paths_.pid_file;
        return Claim::AlreadyRunning;
    }
    // The state before the pid: whoever finds the pid must not read the state file that an
    // earlier run left behind ("running" after a crash).
    const bool emptied = ::ftruncate(fd, 0) == 0;
    fd_ = fd;
    MakeParent(paths_.state_file);
    SetState(RunState::StartPending);
    ::unlink(StartWarningsFile(paths_.state_file).c_str());  // an earlier run's
    const std::string pid = std::to_string(::getpid()) + "\n";
    // A failed pid write still returns Ok, since the lock is held; error carries the reason.
    if (!emptied || ::pwrite(fd, pid.data(), pid.size(), 0) < 0) {
        if (error) *error = paths_.pid_file + ": " + std::strerror(errno);
    }
    return Claim::Ok;
}

void DaemonRecord::SetState(RunState state) noexcept {
    // The state file is written only after Acquire; systemd is told regardless. StartPending and
    // Stopped send no notification, and every failure is swallowed.
    try {
        if (fd_ >= 0) {
            try {
                tarvix::WriteFileAtomically(paths_.state_file,
                                            std::string(RunStateText(state)) + "\n", 0644);
            } catch (const std::system_error&) {
                // Only the control switches read the state file; systemd is told all the same.
            }
        }
        switch (state) {
            case RunState::Running:
                NotifySystemd("READY=1\nSTATUS=Running");
                break;
            case RunState::Paused:
                NotifySystemd("STATUS=Paused");
                break;
            case RunState::StopPending:
                NotifySystemd("STOPPING=1");
                break;
            default:
                break;
        }
    } catch (...) {
    }
}

void DaemonRecord::SetFailed(const std::string& reason) noexcept {
    try {
        // Line ends become spaces, so "port\nbusy" is stored as "failed\nport busy\n", and
        // ReadStartFailure gives back "port busy".
        std::string line = reason;
        for (char& c : line)
            if (c == '\n' || c == '\r') c = ' ';
        failed_ = true;
        if (fd_ >= 0) {
            try {
                tarvix::WriteFileAtomically(paths_.state_file, "failed\n" + line + "\n", 0644);
            } catch (const std::system_error&) {
            }
        }
        NotifySystemd("STATUS=Failed to start: " + line);
    } catch (...) {
    }
}

void DaemonRecord::SetWarnings(const std::vector<std::string>& warnings) noexcept {
    try {
        // Nothing is written before Acquire or for an empty list, so the file Acquire removed
        // stays absent. Blank warnings become empty lines that ReadStartWarnings skips.
        if (fd_ < 0 || warnings.empty()) return;
        std::string text;
        for (const std::string& w : warnings) {
            std::string line = w;
            for (char& c : line)
                if (c == '\n' || c == '\r') c = ' ';
            text += line + "\n";
        }
        tarvix::WriteFileAtomically(StartWarningsFile(paths_.state_file), text, 0644);
    } catch (...) {
    }
}

// For example "/run/tarvix/TarvixService.state.warnings".
std::string StartWarningsFile(const std::string& stateFile) { return stateFile + ".warnings"; }

std::vector<std::string> ReadStartWarnings(const std::string& stateFile) {
    std::vector<std::string> warnings;
    std::istringstream in(ReadSmallFile(StartWarningsFile(stateFile)));
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) warnings.push_back(line);
    }
    return warnings;
}

std::string ReadStartFailure(const std::string& stateFile) {
    const std::string text = ReadSmallFile(stateFile);
    // Any state text other than one starting "failed\n" (7 characters) means no failure.
    if (text.rfind("failed\n", 0) != 0) return {};
    return TrimLine(text.substr(7));
}

void NotifySystemd(std::string_view message) noexcept {
    // Sends one datagram in systemd's notify format. Without NOTIFY_SOCKET, as under the pid-file
    // backend, it does nothing.
    const char* path = std::getenv("NOTIFY_SOCKET");
    if (!path || !*path) return;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::size_t len = std::strlen(path);
    if (len >= sizeof addr.sun_path) return;
    std::memcpy(addr.sun_path, path, len);
    // A leading '@' marks the abstract namespace, whose name starts with a NUL byte. The length is
    // passed explicitly, so no terminating NUL is needed. A path too long for sun_path sends
    // nothing, and send errors are ignored.
    if (addr.sun_path[0] == '@') addr.sun_path[0] = '\0';
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    ::sendto(fd, message.data(), message.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr),
             static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + len));
    ::close(fd);
}

bool TakeStartErrorsMark() {
    // The variable is removed so that programs the service starts do not inherit it. True means
    // standard error is still the starter's pipe.
    const bool set = std::getenv(kStartErrorsVariable) != nullptr;
    ::unsetenv(kStartErrorsVariable);
    return set;
}

void ReleaseStartErrors() {
    // Afterwards the service's standard error output is discarded and it no longer holds the
    // starter's pipe. If /dev/null cannot be opened, standard error stays the pipe.
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0) return;
    ::dup2(null, 2);
    ::close(null);
}

}  // namespace platform
