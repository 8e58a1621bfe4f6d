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
bool SidToAccountName(std::string_view machine, const TSid& sid, std::string& name, std::string& domain);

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
