// TNTServiceManager: a service-manager component on systemd. Its manager is the system's service
// manager and its service a unit (`<ServiceName>.service` in the unit folder). The service's
// configuration, description and failure actions are read from and written to the unit:
//
//   BinaryPathName     ExecStart=                [Service]
//   Description        Description=              [Unit]
//   StartType          AUTO_START enabled, DEMAND_START disabled, DISABLED masked
//   Dependencies       Requires= and After=      [Unit]   ("X" is the unit X.service)
//   ServiceStartName   User=                     [Service] (none: "LocalSystem")
//   FailureOptions     restart action  Restart=on-failure, RestartSec=   [Service]
//                      reboot action   FailureAction=reboot              [Unit]
//                      ResetPeriod     StartLimitIntervalSec=            [Unit]
//
// A write goes to the unit file at once while the service is open (the file is replaced whole),
// followed by `systemctl daemon-reload`; the start type goes through systemctl enable, disable,
// mask and unmask. systemctl runs from an argument vector, never through a shell. What systemd
// has no counterpart for (load order groups, tags, error control other than normal, service
// types other than own process, passwords, boot and system start, the run-command action and
// the reboot message, the service object's security descriptor) is refused with error 50.
// Only this computer's manager can be opened.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/abstract_security.h"
#include "foundation/design_list.h"

namespace platform {

enum class TStartType { BOOT_START, SYSTEM_START, AUTO_START, DEMAND_START, DISABLED };
enum class TErrorType { ERROR_IGNORE, ERROR_NORMAL, ERROR_SEVERE, ERROR_CRITICAL };

// Service type bits as the service manager keeps them.
using TServiceTypes = std::uint32_t;
inline constexpr TServiceTypes SERVICE_KERNEL_DRIVER = 0x1;
inline constexpr TServiceTypes SERVICE_FILE_SYSTEM_DRIVER = 0x2;
inline constexpr TServiceTypes SERVICE_ADAPTER = 0x4;
inline constexpr TServiceTypes SERVICE_RECOGNIZER_DRIVER = 0x8;
inline constexpr TServiceTypes SERVICE_WIN32_OWN_PROCESS = 0x10;
inline constexpr TServiceTypes SERVICE_WIN32_SHARE_PROCESS = 0x20;
inline constexpr TServiceTypes SERVICE_INTERACTIVE_PROCESS = 0x100;

// Failure action types.
inline constexpr std::uint32_t SC_ACTION_NONE = 0;
inline constexpr std::uint32_t SC_ACTION_RESTART = 1;
inline constexpr std::uint32_t SC_ACTION_REBOOT = 2;
inline constexpr std::uint32_t SC_ACTION_RUN_COMMAND = 3;

inline constexpr std::uint32_t SC_MANAGER_CONNECT = 1;
inline constexpr std::uint32_t SERVICE_ALL_ACCESS = 0xF01FF;

class TFailureOptions;
class TNTFailureActionList;
class TNTServiceManager;

class TNTFailureActionItem : public TDesignItem {
  public:
    TNTFailureActionItem(TNTFailureActionList* list, std::uint32_t actionType, std::uint32_t delay);

    std::uint32_t ActionType() const { return actionType_; }
    std::uint32_t Delay() const { return delay_; }  // milliseconds
    void SetActionType(std::uint32_t value);
    void SetDelay(std::uint32_t value);

  private:
    std::uint32_t actionType_;
    std::uint32_t delay_;
};

class TNTFailureActionList : public TDesignList {
  public:
    explicit TNTFailureActionList(TFailureOptions* options);

    TNTFailureActionItem* Add(std::uint32_t actionType, std::uint32_t delay);
    TNTFailureActionItem* Items(int index) const;
    void Clear() override;
    void Delete(int index) override;
    // Reads the failure options of the service again.
    TDesignList* Refresh() override;

    TFailureOptions* Options() const { return options_; }
    // Empties the list without reporting a change (while a read fills it).
    void Reset();

  private:
    TFailureOptions* options_;
};

class TFailureOptions {
  public:
    explicit TFailureOptions(TNTServiceManager* owner);

    std::uint32_t ResetPeriod() const { return resetPeriod_; }  // seconds
    void SetResetPeriod(std::uint32_t value);
    const std::vector<std::string>& RebootMessage() const { return rebootMessage_; }
    void SetRebootMessage(const std::vector<std::string>& lines);
    const std::string& CommandLine() const { return commandLine_; }
    void SetCommandLine(const std::string& value);
    TNTFailureActionList& Actions() { return actions_; }
    const TNTFailureActionList& Actions() const { return actions_; }

    TNTServiceManager* Owner() const { return owner_; }
    // A value changed: the owner writes every failure setting at once.
    void Changed();

  private:
    friend class TNTServiceManager;
    TNTServiceManager* owner_;
    std::uint32_t resetPeriod_ = 0;
    std::vector<std::string> rebootMessage_;
    std::string commandLine_;
    TNTFailureActionList actions_;
    bool updating_ = false;
};

class TNTServiceManager : public TNTPlainMaskSecurity {
  public:
    TNTServiceManager();
    ~TNTServiceManager() override;

    // Where the units lie and which systemctl runs (defaults: the folder of the service's unit
    // file, /etc/systemd/system, and "systemctl"; TARVIX_SERVICE_UNIT_FILE and TARVIX_SYSTEMCTL
    // redirect them as for the service control).
    const std::string& UnitFolder() const { return unitFolder_; }
    void SetUnitFolder(const std::string& folder) { unitFolder_ = folder; }
    const std::string& Systemctl() const { return systemctl_; }
    void SetSystemctl(const std::string& program) { systemctl_ = program; }

    // Raises -1 while the manager is active.
    void SetMachineName(const std::string& value) override;
    const std::string& DatabaseName() const { return databaseName_; }
    void SetDatabaseName(const std::string& value);

    bool ActiveManager() const { return activeManager_; }
    void SetActiveManager(bool value);
    bool ActiveService() const { return activeService_; }
    void SetActiveService(bool value);

    std::uint32_t ManagerAccess() const { return managerAccess_; }
    void SetManagerAccess(std::uint32_t value);
    std::uint32_t ServiceAccess() const { return serviceAccess_; }
    void SetServiceAccess(std::uint32_t value);

    const std::string& ServiceName() const { return serviceName_; }
    void SetServiceName(const std::string& value);
    // "<MachineName>\<ServiceName>" for another computer, else the service name.
    std::string QualifiedName(const std::string& domain, const std::string& name) const;
    const std::string& ObjectName() const { return objectName_; }

    // Configuration (texts are CP932). Reading loads the unit on first use.
    std::string DisplayName();  // the unit's name; read-only on systemd
    void SetDisplayName(const std::string& value);
    std::string BinaryPathName();
    void SetBinaryPathName(const std::string& value);
    TStartType StartType();
    void SetStartType(TStartType value);
    TErrorType ErrorControl();
    void SetErrorControl(TErrorType value);
    TServiceTypes ServiceType();
    void SetServiceType(TServiceTypes value);
    std::string LoadOrder();
    void SetLoadOrder(const std::string& value);
    std::uint32_t TagId();
    std::vector<std::string> Dependencies();
    void SetDependencies(const std::vector<std::string>& value);
    std::string ServiceStartName();
    void SetServiceStartName(const std::string& value);
    std::string Password() const { return password_; }
    void SetPassword(const std::string& value);

    std::string Description();
    void SetDescription(const std::string& value);

    TFailureOptions& FailureOptions();

    void Loaded() override;

    // Used by the failure options.
    void ReadFailureOptions();
    void WriteFailureOptions();

  protected:
    std::uint32_t ObjectType() const override { return 2; }
    void Read(std::uint32_t parts) override;
    void Write(std::uint32_t parts) override;

  private:
    void OpenManager();
    void CloseManager();
    void OpenService();
    void CloseService();
    void ClearLoaded();
    std::string UnitPath() const;
    std::string UnitName() const;

    void EnsureConfig();
    void ReadConfig();
    void EnsureDescription();
    void EnsureFailureOptions();
    // Runs systemctl; raises with its output when it fails.
    std::string RunSystemctl(const std::vector<std::string>& args, bool mustSucceed = true) const;
    // Loads the unit file, lets `change` edit it, writes it whole and reloads systemd.
    template <class F>
    void EditUnit(F change);

    std::string unitFolder_;
    std::string systemctl_;
    std::string databaseName_;
    std::string serviceName_;
    std::uint32_t managerAccess_ = SC_MANAGER_CONNECT;
    std::uint32_t serviceAccess_ = SERVICE_ALL_ACCESS;
    bool activeManager_ = false;
    bool activeService_ = false;

    bool configLoaded_ = false;
    bool descriptionLoaded_ = false;
    bool failureLoaded_ = false;

    std::string displayName_;
    std::string binaryPathName_;
    TStartType startType_ = TStartType::BOOT_START;
    TErrorType errorControl_ = TErrorType::ERROR_IGNORE;
    TServiceTypes serviceType_ = 0;
    std::string loadOrder_;
    std::uint32_t tagId_ = 0;
    std::vector<std::string> dependencies_;
    std::string serviceStartName_;
    std::string password_;
    std::string description_;
    TFailureOptions failureOptions_;
};

// The unit-file text behind the component: "[Section]" lines, "Key=Value" assignments (a line
// ending in a backslash goes on on the next line), comments and blank lines kept as they are.
class UnitFileText {
  public:
    explicit UnitFileText(std::string text);

    // Every assignment of the key in the section, in order.
    std::vector<std::string> Values(const std::string& section, const std::string& key) const;
    // The last assignment; "" when there is none.
    std::string Value(const std::string& section, const std::string& key) const;
    // Replaces every assignment of the key by one line per value, where the first one stood
    // (or at the end of the section, which is appended when missing); no values: removes them.
    void Set(const std::string& section, const std::string& key,
             const std::vector<std::string>& values);

    std::string Text() const;

  private:
    struct Entry {
        std::string section;
        std::string key;
        std::string value;
        std::size_t first = 0;  // line numbers
        std::size_t last = 0;
    };
    std::vector<Entry> Parse() const;

    std::vector<std::string> lines_;
};

// A systemd time span ("500ms", "5s", "2min 30s", "90" = seconds) in milliseconds; nullopt when
// it does not read.
bool ParseTimeSpanMs(const std::string& text, std::uint64_t& ms);

}  // namespace platform
