/*
 * Tests TNTServiceManager, a component with manager and service open flags, access masks,
 * ENTException error codes and failure options, mapped onto a unit file folder and a fake
 * systemctl. Opening the service loads its settings from the unit file and from systemctl
 * is-enabled. Each change made while open rewrites the unit file and runs daemon-reload, and
 * start-type changes go through enable, disable, mask and unmask. Settings systemd cannot hold are
 * refused with fixed codes. Standalone tests cover UnitFileText editing and ParseTimeSpanMs.
 */
#include "platform/service_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "foundation/nt_exception.h"
#include "test_dir.h"

namespace platform {
namespace {

// A systemctl that records its arguments, one call per line, and answers is-enabled with the
// text of a file.
class FakeSystemctl {
  public:
    // The script appends each call's arguments to calls_. For is-enabled it prints the state file
    // and always exits 0, so the answer lies in the text and not in the status. The constructor
    // writes "disabled" so every test starts with a known state.
    explicit FakeSystemctl(const TestDir& dir)
        : path_(dir.File("systemctl")), calls_(dir.File("calls")), state_(dir.File("enabled")) {
        TestDir::Write(path_, "#!/bin/sh\necho \"$*\" >> '" + calls_ +
                                  "'\n"
                                  "if [ \"$1\" = is-enabled ]; then cat '" +
                                  state_ +
                                  "'; exit 0; fi\n"
                                  "exit 0\n");
        ::chmod(path_.c_str(), 0755);
        SetEnabled("disabled");
    }
    const std::string& path() const { return path_; }
    std::string Calls() const { return TestDir::Read(calls_); }
    // After this the log file is absent, and the tests expect Calls to read that as an empty
    // string.
    void ClearCalls() const { std::filesystem::remove(calls_); }
    void SetEnabled(const std::string& state) const { TestDir::Write(state_, state + "\n"); }

  private:
    std::string path_, calls_, state_;
};

// The baseline unit. Tests compare the file to it to show that a refused or undone change left the
// file untouched.
const std::string kUnit =
    "[Unit]\n"
    "Description=TarvixService disk-quota service\n"
    "After=network.target\n"
    "\n"
    "[Service]\n"
    "Type=notify\n"
    "ExecStart=/opt/tarvix/TarvoService\n"
    "Restart=no\n"
    "\n"
    "[Install]\n"
    "WantedBy=multi-user.target\n";

class ServiceManagerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(dir.File("units"));
        TestDir::Write(UnitFile(), kUnit);
        manager.SetUnitFolder(dir.File("units"));
        manager.SetSystemctl(systemctl.path());
    }
    std::string UnitFile() const { return dir.File("units/TarvixService.service"); }
    std::string Unit() const { return TestDir::Read(UnitFile()); }
    // Calls made while opening are dropped. The expected logs below start with is-enabled at the
    // first read or change, so the settings load then and not at open.
    void Open() {
        manager.SetActiveService(true);
        systemctl.ClearCalls();
    }

    TestDir dir;
    FakeSystemctl systemctl{dir};
    TNTServiceManager manager;
};

// The code of the ENTException that `f` raises; 12345 when it raises none.
std::int32_t CodeOf(const std::function<void()>& f, std::string* message = nullptr) {
    try {
        f();
    } catch (const ENTException& e) {
        if (message) *message = e.what();
        return e.ErrorCode;
    }
    return 12345;
}

// An instance that is never opened must run no systemctl command and leave the unit as it was,
// even after its destructor has run.
TEST_F(ServiceManagerTest, AnInactiveInstanceTouchesNothing) {
    {
        TNTServiceManager idle;
        idle.SetUnitFolder(dir.File("units"));
        idle.SetSystemctl(systemctl.path());
        EXPECT_FALSE(idle.ActiveManager());
        EXPECT_FALSE(idle.ActiveService());
        EXPECT_EQ(idle.ManagerAccess(), 1u);
        EXPECT_EQ(idle.ServiceAccess(), 0xF01FFu);
        EXPECT_EQ(idle.DisplayName(), "");
        EXPECT_EQ(idle.BinaryPathName(), "");
        EXPECT_EQ(idle.StartType(), TStartType::BOOT_START);
        EXPECT_EQ(idle.ErrorControl(), TErrorType::ERROR_IGNORE);
        EXPECT_EQ(idle.Description(), "");
        EXPECT_EQ(idle.FailureOptions().Actions().Count(), 0);
        // A change while the service is closed is kept, not sent.
        idle.SetBinaryPathName("/elsewhere");
        EXPECT_EQ(idle.BinaryPathName(), "/elsewhere");
    }
    EXPECT_EQ(systemctl.Calls(), "");
    EXPECT_EQ(Unit(), kUnit);
}

// Setting the service access succeeds while only the manager is open. Once the service is open,
// that setting is refused too. Closing the manager also closes the service, which unlocks the
// manager-level parameters again.
TEST_F(ServiceManagerTest, ParametersAreRefusedWhileOpen) {
    std::string message;
    manager.SetActiveManager(true);
    manager.SetServiceAccess(0x20001);  // only the manager is open
    EXPECT_EQ(CodeOf([&] { manager.SetManagerAccess(3); }, &message), -1);
    EXPECT_EQ(message, "Can not change parameter when CONTROL SERVICE MANAGER is active");
    EXPECT_EQ(CodeOf([&] { manager.SetMachineName("OTHER"); }), -1);
    EXPECT_EQ(CodeOf([&] { manager.SetDatabaseName("ServicesActive"); }), -1);
    manager.SetActiveService(true);
    EXPECT_EQ(CodeOf([&] { manager.SetServiceAccess(1); }, &message), -1);
    EXPECT_EQ(message, "Can not change parameter when SERVICE is active");
    manager.SetActiveManager(false);
    EXPECT_FALSE(manager.ActiveService());
    manager.SetManagerAccess(3);
    EXPECT_EQ(manager.ManagerAccess(), 3u);
}

// Each opening failure has its own code: an empty name, a name with no unit file, and a name
// shaped like a path, which is refused before the service counts as open.
TEST_F(ServiceManagerTest, OpeningFailures) {
    std::string message;
    manager.SetServiceName("");
    EXPECT_EQ(CodeOf([&] { manager.SetActiveService(true); }, &message), 0);
    EXPECT_EQ(message, "Service name is empty.");
    manager.SetServiceName("NoSuchUnit");
    EXPECT_EQ(CodeOf([&] { manager.SetActiveService(true); }), 1060);
    manager.SetServiceName("../../etc/passwd");
    EXPECT_EQ(CodeOf([&] { manager.SetActiveService(true); }), 123);
    EXPECT_FALSE(manager.ActiveService());

    TNTServiceManager other;
    other.SetUnitFolder(dir.File("units"));
    // ObjectName joins machine and service with a backslash. A non-empty machine name, and then a
    // database other than the default, each stop the manager from opening with their own code.
    other.SetMachineName("SOMEWHERE-ELSE");
    EXPECT_EQ(other.ObjectName(), "SOMEWHERE-ELSE\\TarvixService");
    EXPECT_EQ(CodeOf([&] { other.SetActiveManager(true); }), 53);
    other.SetMachineName("");
    other.SetDatabaseName("Elsewhere");
    EXPECT_EQ(CodeOf([&] { other.SetActiveManager(true); }), 1065);
}

TEST_F(ServiceManagerTest, ConfigurationIsReadFromTheUnit) {
    // Adds a second [Unit] and [Service] section, with a Requires value continued on the next
    // line. Values are gathered across repeated sections.
    TestDir::Write(UnitFile(), kUnit +
                                   "\n[Unit]\nRequires=postfix.service \\\n  dbus.socket\n"
                                   "\n[Service]\nUser=tarvix\n");
    systemctl.SetEnabled("enabled");
    Open();
    EXPECT_EQ(manager.DisplayName(), "TarvixService");
    EXPECT_EQ(manager.BinaryPathName(), "/opt/tarvix/TarvoService");
    EXPECT_EQ(manager.StartType(), TStartType::AUTO_START);
    EXPECT_EQ(manager.ErrorControl(), TErrorType::ERROR_NORMAL);
    EXPECT_EQ(manager.ServiceType(), SERVICE_WIN32_OWN_PROCESS);
    EXPECT_EQ(manager.LoadOrder(), "");
    EXPECT_EQ(manager.TagId(), 0u);
    // A .service suffix is dropped from dependency names, while other unit types such as
    // dbus.socket keep theirs.
    EXPECT_EQ(manager.Dependencies(), (std::vector<std::string>{"postfix", "dbus.socket"}));
    EXPECT_EQ(manager.ServiceStartName(), "tarvix");
    EXPECT_EQ(manager.Password(), "");
    EXPECT_EQ(manager.Description(), "TarvixService disk-quota service");
    // One is-enabled call serves every read, so the configuration is loaded once per open.
    EXPECT_EQ(systemctl.Calls(), "is-enabled TarvixService.service\n");

    // The is-enabled text decides the start type. Masked gives DISABLED, disabled and static give
    // DEMAND_START, and enabled-runtime, like enabled above, gives AUTO_START.
    struct Case {
        const char* state;
        TStartType type;
    } cases[] = {{"masked", TStartType::DISABLED},
                 {"disabled", TStartType::DEMAND_START},
                 {"static", TStartType::DEMAND_START},
                 {"enabled-runtime", TStartType::AUTO_START}};
    for (const auto& c : cases) {
        systemctl.SetEnabled(c.state);
        manager.SetServiceName("TarvixService");  // clears the loaded marks
        EXPECT_EQ(manager.StartType(), c.type) << c.state;
    }
}

TEST_F(ServiceManagerTest, ChangesAreWrittenToTheUnitAndReloaded) {
    Open();
    manager.SetBinaryPathName("/opt/my tarvix/TarvoService -x 100%");
    manager.SetDescription("Quota");
    manager.SetDependencies({"postfix", "remote-fs.target"});
    manager.SetServiceStartName(".\\tarvix");
    EXPECT_EQ(Unit(),
              "[Unit]\n"
              "Description=Quota\n"
              "After=network.target postfix.service remote-fs.target\n"
              "Requires=postfix.service remote-fs.target\n"
              "\n"
              "[Service]\n"
              "Type=notify\n"
              "ExecStart=/opt/my tarvix/TarvoService -x 100%%\n"
              "Restart=no\n"
              "User=tarvix\n"
              "\n"
              "[Install]\n"
              "WantedBy=multi-user.target\n");
    // One is-enabled for the first load, then one daemon-reload for each of the four setters.
    EXPECT_EQ(systemctl.Calls(),
              "is-enabled TarvixService.service\n"
              "daemon-reload\ndaemon-reload\ndaemon-reload\ndaemon-reload\n");

    // Read back through a fresh load; the old dependency leaves After as well.
    manager.SetServiceName("TarvixService");
    // Reading back undoes the %% doubling.
    EXPECT_EQ(manager.BinaryPathName(), "/opt/my tarvix/TarvoService -x 100%");
    manager.SetDependencies({});
    manager.SetServiceStartName("LocalSystem");
    // Clearing the dependencies removes Requires and only the After entries they added, leaving
    // network.target. LocalSystem removes User=.
    EXPECT_NE(Unit().find("After=network.target\n"), std::string::npos) << Unit();
    EXPECT_EQ(Unit().find("Requires="), std::string::npos);
    EXPECT_EQ(Unit().find("User="), std::string::npos);

    systemctl.ClearCalls();
    manager.SetStartType(TStartType::DISABLED);
    manager.SetStartType(TStartType::AUTO_START);
    manager.SetStartType(TStartType::DEMAND_START);
    // Each start type runs its own sequence: DISABLED runs disable then mask, AUTO_START runs
    // unmask then enable, and DEMAND_START runs unmask then disable. Each sequence ends with a
    // reload.
    EXPECT_EQ(systemctl.Calls(),
              "disable TarvixService.service\nmask TarvixService.service\ndaemon-reload\n"
              "unmask TarvixService.service\nenable TarvixService.service\ndaemon-reload\n"
              "unmask TarvixService.service\ndisable TarvixService.service\ndaemon-reload\n");
}

TEST_F(ServiceManagerTest, WhatSystemdCannotHoldIsRefusedWithFifty) {
    Open();
    // Every item here must fail with code 50, and the last check shows none of them reached the
    // unit file.
    const std::vector<std::function<void()>> refused = {
        [&] { manager.SetLoadOrder("NetworkProvider"); },
        [&] { manager.SetErrorControl(TErrorType::ERROR_SEVERE); },
        [&] { manager.SetServiceType(SERVICE_WIN32_SHARE_PROCESS); },
        [&] { manager.SetPassword("secret"); },
        [&] { manager.SetStartType(TStartType::BOOT_START); },
        [&] { manager.SetStartType(TStartType::SYSTEM_START); },
        [&] { manager.SetDisplayName("Other name"); },
        [&] { manager.SetDependencies({"+TDI"}); },
        [&] { manager.ReadSecurityInfo(4); },
        [&] { manager.WriteSecurityInfo(4); },
        [&] { manager.FailureOptions().SetCommandLine("/bin/true"); },
        [&] { manager.FailureOptions().SetRebootMessage({"bye"}); },
        [&] { manager.FailureOptions().Actions().Add(SC_ACTION_RUN_COMMAND, 0); },
    };
    for (std::size_t i = 0; i < refused.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(CodeOf(refused[i]), 50);
        manager.SetServiceName("TarvixService");  // forget what a refused change left in memory
    }
    // Texts that would start a directive of their own are refused as parameters.
    EXPECT_EQ(CodeOf([&] { manager.SetDescription("x\nExecStartPre=/bin/evil"); }), 87);
    EXPECT_EQ(CodeOf([&] { manager.SetDependencies({"a b"}); }), 123);
    EXPECT_EQ(Unit(), kUnit);
}

TEST_F(ServiceManagerTest, FailureActionsMapToRestartAndFailureAction) {
    Open();
    TFailureOptions& f = manager.FailureOptions();
    f.Actions().Add(SC_ACTION_RESTART, 5000);
    f.SetResetPeriod(86400);
    f.Actions().Add(SC_ACTION_REBOOT, 60000);
    // All three changes are already in the file before anything else is called, so each one is
    // written through at once. A restart action becomes Restart=on-failure with its delay in ms,
    // the reset period becomes StartLimitIntervalSec, and a reboot action becomes
    // FailureAction=reboot.
    const std::string unit = Unit();
    EXPECT_NE(unit.find("[Service]\nType=notify\nExecStart=/opt/tarvix/TarvoService\n"
                        "Restart=on-failure\nRestartSec=5000ms\n"),
              std::string::npos)
        << unit;
    EXPECT_NE(unit.find("StartLimitIntervalSec=86400s\nFailureAction=reboot\n"), std::string::npos)
        << unit;

    // Refresh rebuilds the list from the unit, which shows that the mapping reads back to the same
    // two actions.
    f.Actions().Refresh();
    ASSERT_EQ(f.Actions().Count(), 2);
    EXPECT_EQ(f.Actions().Items(0)->ActionType(), SC_ACTION_RESTART);
    EXPECT_EQ(f.Actions().Items(0)->Delay(), 5000u);
    EXPECT_EQ(f.Actions().Items(1)->ActionType(), SC_ACTION_REBOOT);
    EXPECT_EQ(f.ResetPeriod(), 86400u);

    f.Actions().Items(0)->SetDelay(250);
    EXPECT_NE(Unit().find("RestartSec=250ms\n"), std::string::npos);
    // With no actions and a zero reset period, every added key is removed and the unit matches
    // kUnit byte for byte.
    f.Actions().Clear();
    f.SetResetPeriod(0);
    EXPECT_EQ(Unit(), kUnit);
}

TEST_F(ServiceManagerTest, ALoadedComponentOpensWhatItWasLoadedWith) {
    TNTServiceManager loaded;
    loaded.SetUnitFolder(dir.File("units"));
    loaded.SetSystemctl(systemctl.path());
    // While loading, opening and access changes are recorded but not acted on, which is why
    // SetManagerAccess is accepted after the service was set active. Loaded then opens both
    // manager and service.
    loaded.BeginLoading();
    loaded.SetActiveService(true);
    loaded.SetManagerAccess(3);
    EXPECT_FALSE(loaded.CanRaise());
    loaded.Loaded();
    EXPECT_TRUE(loaded.ActiveManager());
    EXPECT_TRUE(loaded.ActiveService());
    EXPECT_EQ(loaded.BinaryPathName(), "/opt/tarvix/TarvoService");
}

TEST(UnitFileText, SetReplacesAppendsAndRemoves) {
    // In "2 \\\n  3" the continuation collapses to "2 3". Set replaces all lines of a key with the
    // given values, appends a new key at the end of its section, removes the key for an empty
    // list, and appends a missing section after a blank line. Comments and other text stay.
    UnitFileText u("# comment\n[Unit]\nA=1\nA=2 \\\n  3\n\n[Service]\nB=x\n");
    EXPECT_EQ(u.Values("Unit", "A"), (std::vector<std::string>{"1", "2 3"}));
    u.Set("Unit", "A", {"9"});
    u.Set("Unit", "C", {"c"});
    u.Set("Service", "B", {});
    u.Set("Install", "WantedBy", {"multi-user.target"});
    EXPECT_EQ(
        u.Text(),
        "# comment\n[Unit]\nA=9\nC=c\n\n[Service]\n\n[Install]\nWantedBy=multi-user.target\n");
}

TEST(TimeSpan, SystemdSpansInMilliseconds) {
    struct Case {
        const char* text;
        bool ok;
        std::uint64_t ms;
    } cases[] = {{"5", true, 5000},     {"500ms", true, 500}, {"2min 30s", true, 150000},
                 {"1h", true, 3600000}, {"", false, 0},       {"5 parsecs", false, 0},
                 {"99999999999999999999s", false, 0}};
    for (const auto& c : cases) {
        std::uint64_t ms = 0;
        EXPECT_EQ(ParseTimeSpanMs(c.text, ms), c.ok) << c.text;
        // The output is only checked on success, so the tests fix no value for it after a failure.
        if (c.ok) {
            EXPECT_EQ(ms, c.ms) << c.text;
        }
    }
}

}  // namespace
}  // namespace platform
