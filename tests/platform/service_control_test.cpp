/*
 * Tests the service-control layer against a temporary directory. The systemd backend runs a fake
 * systemctl shell script that logs each call and answers is-active from a marker file, so the
 * tests can check the unit text, the order of systemctl calls, and how Status combines is-active
 * with the daemon's state file. Other tests cover how the environment picks a backend, how
 * DaemonRecord claims the pid file and keeps the state file, and how the pid-file backend's Stop
 * waits for a real forked child to exit.
 */
#include "platform/service_control.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "test_dir.h"

namespace platform {
namespace {

// A systemctl that records its arguments, one call per line, and answers is-active from a file.
class FakeSystemctl {
  public:
    // The script appends its arguments, joined by spaces, to calls_ as one line. For is-active its
    // exit status is whether the active_ file exists. A first argument of fail exits 1, and
    // everything else exits 0.
    explicit FakeSystemctl(const TestDir& dir)
        : calls_(dir.File("calls")), active_(dir.File("active")) {
        path_ = dir.File("systemctl");
        TestDir::Write(path_,
                       "#!/bin/sh\n"
                       "echo \"$*\" >> '" +
                           calls_ +
                           "'\n"
                           "if [ \"$1\" = is-active ]; then [ -e '" +
                           active_ +
                           "' ]; exit $?; fi\n"
                           "if [ \"$1\" = fail ]; then exit 1; fi\n"
                           "exit 0\n");
        ::chmod(path_.c_str(), 0755);
    }
    const std::string& path() const { return path_; }
    std::string Calls() const { return TestDir::Read(calls_); }
    // The script only tests whether the file exists, so an empty file is enough to make is-active
    // succeed.
    void SetActive(bool on) const {
        if (on)
            TestDir::Write(active_, "");
        else
            std::filesystem::remove(active_);
    }

  private:
    std::string path_, calls_, active_;
};

// Every path points into the test directory. TARVIX_CONF holds a space so the unit's Environment
// line has to quote the whole assignment.
class SystemdBackend : public ::testing::Test {
  protected:
    void SetUp() override {
        paths.unit_file = dir.File("units/TarvixService.service");
        paths.systemctl = systemctl.path();
        paths.pid_file = dir.File("run/TarvixService.pid");
        paths.state_file = dir.File("run/TarvixService.state");
        paths.registration = dir.File("unused");
        ::setenv("TARVIX_CONF", "/etc/tarvix/my conf.ini", 1);
    }
    // Unset here so that later tests in the same process, such as the backend-choice test, never
    // inherit it.
    void TearDown() override { ::unsetenv("TARVIX_CONF"); }

    TestDir dir;
    // Members are built in declaration order, so dir exists before the fake writes its script into
    // it.
    FakeSystemctl systemctl{dir};
    ServicePaths paths;
};

// Before Install there is no unit file, so Status is NotInstalled. Afterwards it is Stopped,
// because the fake's is-active fails while no active file exists.
TEST_F(SystemdBackend, InstallWritesTheUnitAndEnablesIt) {
    auto control = ServiceControl::CreateSystemd(paths);
    EXPECT_EQ(control->Status(), ServiceStatus::NotInstalled);
    control->Install("/opt/tarvix/TarvoService");
    EXPECT_EQ(TestDir::Read(paths.unit_file),
              "[Unit]\n"
              "Description=TarvixService disk-quota service\n"
              "After=network.target\n"
              "\n"
              "[Service]\n"
              "Type=notify\n"
              "NotifyAccess=main\n"
              "ExecStart=/opt/tarvix/TarvoService\n"
              "Restart=no\n"
              "UMask=0077\n"
              "RuntimeDirectory=tarvix\n"
              "RuntimeDirectoryPreserve=yes\n"
              "TimeoutStartSec=60\n"
              "TimeoutStopSec=120\n"
              "Environment=\"TARVIX_CONF=/etc/tarvix/my conf.ini\"\n"
              "\n"
              "[Install]\n"
              "WantedBy=multi-user.target\n");
    // The reload comes first, so systemd knows the new unit before enable refers to it.
    EXPECT_EQ(systemctl.Calls(), "daemon-reload\nenable TarvixService.service\n");
    EXPECT_EQ(control->Status(), ServiceStatus::Stopped);
}

// A plain path stays bare and a path with a space is wrapped in quotes. In the third case %
// becomes %%, and both the quote and the backslash gain a backslash, giving "/opt/100%%/a\"b\\c".
TEST_F(SystemdBackend, ProgramPathsAreQuotedForTheUnit) {
    struct Case {
        const char* path;
        const char* exec;
    } cases[] = {
        {"/opt/tarvix/TarvoService", "ExecStart=/opt/tarvix/TarvoService\n"},
        {"/opt/my tarvix/TarvoService", "ExecStart=\"/opt/my tarvix/TarvoService\"\n"},
        {"/opt/100%/a\"b\\c", "ExecStart=\"/opt/100%%/a\\\"b\\\\c\"\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_NE(SystemdUnitText(c.path).find(c.exec), std::string::npos)
            << SystemdUnitText(c.path);
    }
}

TEST_F(SystemdBackend, StartStopAndStateGoThroughSystemctl) {
    auto control = ServiceControl::CreateSystemd(paths);
    EXPECT_THROW(control->Start(), ControlError);  // not installed
    control->Install("/opt/tarvix/TarvoService");
    control->Start();
    systemctl.SetActive(true);
    // Makes sure run/ exists before the test writes the state file itself.
    std::filesystem::create_directories(dir.File("run"));
    TestDir::Write(paths.state_file, "running\n");
    // Running needs both a successful is-active and "running" in the state file.
    EXPECT_EQ(control->Status(), ServiceStatus::Running);
    TestDir::Write(paths.state_file, "paused\n");
    EXPECT_EQ(control->Status(), ServiceStatus::Stopped);  // paused counts as not running
    control->Stop();
    systemctl.SetActive(false);
    EXPECT_EQ(control->Status(), ServiceStatus::Stopped);
    control->Uninstall();
    EXPECT_FALSE(std::filesystem::exists(paths.unit_file));
    EXPECT_EQ(control->Status(), ServiceStatus::NotInstalled);
    // Status called is-active three times, once at each check while the unit existed. After
    // Uninstall it made no call, because the missing unit file already means NotInstalled.
    // Uninstall itself ran stop, disable and daemon-reload without querying first.
    EXPECT_EQ(systemctl.Calls(),
              "daemon-reload\nenable TarvixService.service\n"
              "start TarvixService.service\n"
              "is-active --quiet TarvixService.service\n"
              "is-active --quiet TarvixService.service\n"
              "stop TarvixService.service\n"
              "is-active --quiet TarvixService.service\n"
              "stop TarvixService.service\n"  // a running service is stopped before it goes
              "disable TarvixService.service\ndaemon-reload\n");
}

TEST_F(SystemdBackend, AFailingSystemctlIsAnError) {
    // Replaces the fixture's script so that every call fails with exit 4 and a message on stderr.
    // The ControlError must carry that stderr text.
    TestDir::Write(systemctl.path(), "#!/bin/sh\necho 'Access denied' >&2\nexit 4\n");
    auto control = ServiceControl::CreateSystemd(paths);
    try {
        control->Install("/opt/tarvix/TarvoService");
        ADD_FAILURE() << "no exception";
    } catch (const ControlError& e) {
        EXPECT_NE(std::string(e.what()).find("Access denied"), std::string::npos) << e.what();
    }
}

// An explicit backend name wins. With the variable unset, the choice follows whether
// /run/systemd/system exists on the machine running the test.
TEST(ServiceControlChoice, TheEnvironmentMayForceABackend) {
    ::setenv("TARVIX_SERVICE_BACKEND", "systemd", 1);
    EXPECT_EQ(ServiceControl::Create()->BackendName(), "systemd");
    ::setenv("TARVIX_SERVICE_BACKEND", "pidfile", 1);
    EXPECT_EQ(ServiceControl::Create()->BackendName(), "pidfile");
    ::unsetenv("TARVIX_SERVICE_BACKEND");
    const bool systemd = std::filesystem::exists("/run/systemd/system");
    EXPECT_EQ(ServiceControl::Create()->BackendName(), systemd ? "systemd" : "pidfile");
}

// The second record is refused even though it lives in the same process, so the claim belongs to
// the record object and not to the pid. Leaving the scope destroys the first record, which writes
// "stopped" and frees the claim for the third.
TEST(DaemonRecord, OneHolderAtATimeAndTheStateFileFollows) {
    TestDir dir;
    ServicePaths paths;
    paths.pid_file = dir.File("run/x.pid");
    paths.state_file = dir.File("run/x.state");
    paths.registration = dir.File("reg");
    {
        DaemonRecord first(paths);
        ASSERT_EQ(first.Acquire(nullptr), DaemonRecord::Claim::Ok);
        EXPECT_EQ(TestDir::Read(paths.pid_file), std::to_string(::getpid()) + "\n");
        first.SetState(RunState::Paused);
        EXPECT_EQ(TestDir::Read(paths.state_file), "paused\n");
        DaemonRecord second(paths);
        std::string error;
        EXPECT_EQ(second.Acquire(&error), DaemonRecord::Claim::AlreadyRunning);
        EXPECT_FALSE(error.empty());
    }
    EXPECT_EQ(TestDir::Read(paths.state_file), "stopped\n");
    DaemonRecord third(paths);
    EXPECT_EQ(third.Acquire(nullptr), DaemonRecord::Claim::Ok);
}

// A crash leaves "running" in the state file; the next daemon's pid must never be found beside
// it, or a start would report running before the start has run.
TEST(DaemonRecord, TheStaleStateIsGoneOnceThePidIsThere) {
    TestDir dir;
    ServicePaths paths;
    paths.pid_file = dir.File("run/x.pid");
    paths.state_file = dir.File("run/x.state");
    std::filesystem::create_directories(dir.File("run"));
    // A stale pid and a "running" state, as a crashed daemon would leave them.
    TestDir::Write(paths.pid_file, "99999\n");
    TestDir::Write(paths.state_file, "running\n");
    DaemonRecord record(paths);
    ASSERT_EQ(record.Acquire(nullptr), DaemonRecord::Claim::Ok);
    EXPECT_EQ(TestDir::Read(paths.pid_file), std::to_string(::getpid()) + "\n");
    // The stale "running" is replaced as part of the claim.
    EXPECT_EQ(TestDir::Read(paths.state_file), "start-pending\n");
}

// The stop returns once the process has ended, not when it lets go of its pid file: the caller
// may start another instance or bind the port right after.
TEST(PidFileBackend, StopWaitsForTheProcessToEnd) {
    TestDir dir;
    ServicePaths paths;
    paths.pid_file = dir.File("x.pid");
    paths.state_file = dir.File("x.state");
    paths.registration = dir.File("reg");
    TestDir::Write(paths.registration, "/nowhere/TarvoService\n");

    // SIGTERM is blocked before the fork so the child inherits the mask and sigwait can take the
    // signal. Without it, the default action would kill the child at once and skip the delay the
    // test probes. The parent restores its mask after forking.
    sigset_t term, old;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &term, &old);
    // The parent reads one byte, so it writes the pid file and calls Stop only once the child
    // holds its lock.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A daemon that lets go of its pid file some time before it ends.
        const int fd = ::open(paths.pid_file.c_str(), O_RDWR | O_CREAT, 0644);
        // If the child fails here it exits, closing its write end. The parent's read then returns
        // 0 and the ASSERT fails instead of hanging.
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0) _exit(1);
        (void)!::write(ready[1], "x", 1);
        int signo = 0;
        ::sigwait(&term, &signo);
        ::close(fd);
        ::usleep(300 * 1000);
        _exit(0);
    }
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    TestDir::Write(paths.pid_file, std::to_string(child) + "\n");

    ServiceControl::CreatePidFile(paths)->Stop();
    int status = 0;
    // WNOHANG returns 0 if the child is still alive. The blocking waitpid that follows reaps it
    // either way, so no zombie outlives the test.
    const pid_t reaped = ::waitpid(child, &status, WNOHANG);
    EXPECT_EQ(reaped, child) << "the stop returned while the process still ran";
    if (reaped == 0) ::waitpid(child, &status, 0);
}

}  // namespace
}  // namespace platform
