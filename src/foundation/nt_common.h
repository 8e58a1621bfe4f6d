// Accounts, SIDs and groups of this machine, named as Windows would name them.
//
// Names (CP932, as everywhere inside the programs):
//   users   "UNIX USER\name"   S-1-22-1-uid
//   groups  "UNIX GROUP\name"  S-1-22-2-gid
//   well-known accounts as Windows names them ("Everyone", "NT AUTHORITY\SYSTEM",
//   "BUILTIN\Administrators", ...).
// Users and groups share names on Linux (every user has a private group), so the domain tells
// which SID a name means. A bare name is a user first, then a group, then a well-known account;
// "<COMPUTERNAME>\name" is a user or group of this machine; SID text is accepted too. Every
// lookup tries the exact name first and then one scan ignoring ASCII letter case.
//
// Only this machine is served: a machine name must be empty or this computer's name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/nt_sid.h"

constexpr const char* UnixUserDomain = "UNIX USER";
constexpr const char* UnixGroupDomain = "UNIX GROUP";
constexpr const char* BuiltinDomain = "BUILTIN";
constexpr const char* NtAuthorityDomain = "NT AUTHORITY";

// This computer's name: the first label of the host name, ASCII letters upper-cased, at most 15
// bytes. Raises ENTException when the host name cannot be read.
std::string LocalComputerName();
// The computer name a host name gives (the rule above).
std::string ComputerNameFromHostName(std::string_view hostName);

// Account name forms.
std::string JoinAccountName(std::string_view domain, std::string_view name);
// Splits at backslashes (runs count as one, leading and trailing ones ignored): with fewer than
// two parts the domain is empty and the name is the whole text; otherwise the first two parts.
void SplitAccountName(std::string_view text, std::string& domain, std::string& name);
bool HasDomainPart(std::string_view text);

// Name -> SID through the SID cache. None (last error 1332) for an unknown name; `domain`
// receives the account's domain (empty when nothing is found).
std::optional<TSid> AccountNameToSid(std::string_view machine, std::string_view accountName,
                                     std::string& domain);
// SID -> name through the SID cache. True with name and domain; a SID that maps to no account
// (a uid without a passwd entry, say) gives True with its SID text and an empty domain; False
// only when the account database failed, the last error telling why.
bool SidToAccountName(std::string_view machine, const TSid& sid, std::string& name,
                      std::string& domain);

// The domain this machine names its built-in authority accounts with; DropNtAuthority empties a
// domain equal to it (exact comparison).
std::string NtAuthorityName(std::string_view machine);
std::string DropNtAuthority(std::string_view machine, std::string_view domain);

// True when `machine` designates this computer (empty, or its name ignoring ASCII case, with or
// without leading backslashes).
bool IsLocalMachine(std::string_view machine);

// Date-time values are days since 1899-12-30, the fraction being the time of day.
double UnixTimeToDateTime(std::uint32_t seconds);
std::uint32_t DateTimeToUnixTime(double dateTime);

// Member kinds of EnumLocalGroupMembers, one bit per SID use.
constexpr std::uint32_t MemberKindUser = 0x1;
constexpr std::uint32_t MemberKindGroup = 0x2;
constexpr std::uint32_t MemberKindDomain = 0x4;
constexpr std::uint32_t MemberKindAlias = 0x8;
constexpr std::uint32_t MemberKindWellKnownGroup = 0x10;
constexpr std::uint32_t MemberKindDeletedAccount = 0x20;
constexpr std::uint32_t MemberKindInvalid = 0x40;
constexpr std::uint32_t MemberKindUnknown = 0x80;
constexpr std::uint32_t MemberKindAll = 0x7FFFFFFF;
std::uint32_t MemberKindOfSidUse(TSidUse use);

// Base of the library's account and security components: the machine they work on and whether
// a failed enumeration raises. Only this machine is reachable; a component whose MachineName
// names another one fails every lookup with 53 (network path not found).
class TNTPersistent {
  public:
    virtual ~TNTPersistent() = default;

    const std::string& MachineName() const { return machineName_; }
    virtual void SetMachineName(const std::string& value);
    const std::string& DomainName() const { return domainName_; }
    void SetDomainName(const std::string& value) { domainName_ = value; }

    // False while the component is being loaded (between BeginLoading and Loaded): enumerations
    // then end quietly with what they gathered instead of raising.
    bool CanRaise() const { return !loading_; }
    void BeginLoading() { loading_ = true; }
    virtual void Loaded() { loading_ = false; }

    // Group enumerations of the machine, each a new list of CP932 names. A failure raises
    // ENTException while CanRaise is True.
    // The groups of the machine: every group NSS enumerates.
    std::vector<std::string> EnumLocalGroups(std::string_view machine) const;
    // Unix has one kind of group, listed by EnumLocalGroups; there are no global groups.
    std::vector<std::string> EnumGlobalGroups(std::string_view machine) const;
    // 2220 (group not found) for every name: there are no global groups.
    std::vector<std::string> EnumGlobalGroupUsers(std::string_view machine,
                                                  std::string_view group) const;
    // The people's accounts of the machine's passwd file (uids UID_MIN..UID_MAX of login.defs),
    // in file order.
    std::vector<std::string> EnumUsers(std::string_view machine) const;
    // The members of a group ("name", "UNIX GROUP\name" or "<COMPUTERNAME>\name") selected by
    // the mask: its user members (gr_mem plus the users whose primary group it is) as
    // "UNIX USER\name", sorted ignoring ASCII case, each once. Unix groups hold users only, so
    // masks without MemberKindUser give an empty list. An unknown group gives 2220.
    std::vector<std::string> EnumLocalGroupMembers(std::string_view machine, std::string_view group,
                                                   std::uint32_t mask) const;

  protected:
    // Raises `code` while CanRaise is True; otherwise the caller returns what it has.
    void Fail(std::int32_t code) const;

  private:
    std::string machineName_;
    std::string domainName_;
    bool loading_ = false;
};

// Files EnumUsers reads.
inline constexpr const char* PasswdFilePath = "/etc/passwd";
inline constexpr const char* LoginDefsPath = "/etc/login.defs";
// The user names of a passwd file whose uids lie in the range of the login.defs file.
std::vector<std::string> ReadNormalUsers(const std::string& passwdPath,
                                         const std::string& loginDefsPath);
