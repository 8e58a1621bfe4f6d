// Control of the quota service: install, remove, start, stop, pause, continue and the state
// query. Two backends behind one interface: systemd when it runs this machine, else a pid-file
// backend (the program started detached, holding an exclusive flock on its pid file for its
// whole life and keeping a state file).
//
// Paths may be redirected for tests: TARVIX_SERVICE_REGISTRATION, TARVIX_SERVICE_PID_FILE,
// TARVIX_SERVICE_STATE_FILE, TARVIX_SERVICE_UNIT_FILE, TARVIX_SYSTEMCTL; TARVIX_SERVICE_BACKEND
// ("systemd" or "pidfile") forces a backend.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

inline constexpr const char* kServiceName = "TarvixService";

// How long -start waits for the service to report running, and -stop for it to end (also the
// systemd unit's TimeoutStartSec and TimeoutStopSec).
inline constexpr int kStartLimitSeconds = 60;
inline constexpr int kStopLimitSeconds = 120;

// Set in the environment of a service started by -start whose standard error is -start's pipe:
// once its start has ended nobody reads that pipe, so the service puts /dev/null in its place
// (the programs it runs would otherwise write into a pipe without a reader).
inline constexpr const char* kStartErrorsVariable = "TARVIX_START_ERRORS";
// Reads and removes that mark; true when it was set. Called before any thread starts.
bool TakeStartErrorsMark();
// Puts /dev/null in place of standard error.
void ReleaseStartErrors();

// What the console shows: the codes 0, 1 and 2 of its state display.
enum class ServiceStatus {
    NotInstalled = 0,  // also: the state cannot be read
    Running = 1,
    Stopped = 2,  // installed, any state other than running (paused, pending, stopped)
};

// The daemon's own report of where it is, kept in the state file.
enum class RunState { StartPending, Running, Paused, StopPending, Stopped };
std::string_view RunStateText(RunState state);

struct ServicePaths {
    std::string registration;  // pid-file backend: present = installed; holds the program path
    std::string pid_file;
    std::string state_file;
    std::string unit_file;  // systemd backend
    std::string systemctl;

    static ServicePaths FromEnvironment();
};

class ControlError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The file that records the installation is there, but this account may not read it: the
// switches that control the service need root.
class ControlAccessError : public ControlError {
  public:
    using ControlError::ControlError;
};

class ServiceControl {
  public:
    virtual ~ServiceControl() = default;

    // Each throws ControlError with a readable text when it cannot do its work.
    virtual void Install(const std::string& programPath) = 0;
    virtual void Uninstall() = 0;
    virtual void Start() = 0;  // returns once the service reports running
    virtual void Stop() = 0;   // returns once the process has exited
    void Pause();              // returns once the service reports paused
    void Continue();           // returns once the service reports running again
    virtual ServiceStatus Status() = 0;
    virtual std::string_view BackendName() const = 0;

    // The warnings that the start which the last Start() waited for recorded (the conf's
    // mistakes), whether it succeeded or not; empty when Start() waited for none.
    const std::vector<std::string>& StartWarnings() const { return start_warnings_; }

    // The backend for this machine (or the one TARVIX_SERVICE_BACKEND forces).
    static std::unique_ptr<ServiceControl> Create();
    static std::unique_ptr<ServiceControl> CreatePidFile(ServicePaths paths);
    static std::unique_ptr<ServiceControl> CreateSystemd(ServicePaths paths);

  protected:
    explicit ServiceControl(ServicePaths paths) : paths_(std::move(paths)) {}
    ServicePaths paths_;
    std::vector<std::string> start_warnings_;

    // The daemon's pid while it holds its pid file's lock; 0 when it does not run.
    int RunningPid() const;
    RunState ReadRunState() const;
    bool WaitFor(std::chrono::milliseconds limit, const std::function<bool()>& done) const;
    // The file whose presence means "installed" (the registration, or the unit file).
    virtual const std::string& InstalledFile() const = 0;

  private:
    // Sends `signo` to the running daemon unless it is in `target` already, and waits for it.
    void SignalAndWait(int signo, RunState target, const char* notReached);
};

// The text of the systemd unit for `programPath` (TARVIX_CONF is carried over when set).
std::string SystemdUnitText(const std::string& programPath);

// The running daemon's side: holds the pid file's lock and keeps the state file (and tells
// systemd, when it runs under it).
class DaemonRecord {
  public:
    explicit DaemonRecord(ServicePaths paths);
    ~DaemonRecord();  // writes "stopped" and releases the lock

    enum class Claim { Ok, AlreadyRunning, Unavailable };
    // Takes the lock and writes the pid. Unavailable: the file cannot be made (the daemon then
    // runs without being controllable); AlreadyRunning: another instance holds it.
    Claim Acquire(std::string* error);
    void SetState(RunState state) noexcept;
    // The start failed: the state file says "failed" and why (UTF-8, one line), and systemd is
    // told the reason; the record then keeps that state to the end.
    void SetFailed(const std::string& reason) noexcept;
    // The start's warnings (UTF-8, one line each), kept beside the state file for -start.
    void SetWarnings(const std::vector<std::string>& warnings) noexcept;

  private:
    ServicePaths paths_;
    int fd_ = -1;
    bool failed_ = false;
};

// The reason a daemon recorded for its failed start in `stateFile`, or "" when it recorded none.
std::string ReadStartFailure(const std::string& stateFile);
// The file beside the state file where a daemon keeps the warnings of its start (none when it
// had none), and what it holds.
std::string StartWarningsFile(const std::string& stateFile);
std::vector<std::string> ReadStartWarnings(const std::string& stateFile);

// Sends one notification to systemd when NOTIFY_SOCKET is set; nothing otherwise.
void NotifySystemd(std::string_view message) noexcept;

}  // namespace platform
