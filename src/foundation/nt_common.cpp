/*
 * Maps account names to SIDs and SIDs back to names for this machine's Unix users, Unix groups and
 * well-known accounts, reporting each outcome through the NT last-error value. Name lookups split
 * the text into domain and name, try the global SID cache, then scan the account kinds the domain
 * allows, exactly first and then ignoring case, and finally read the text as a SID; results go
 * into the cache. SID lookups read the cache first and answer an unmapped SID with its text.
 * Around these sit the local-machine test built on the host name, date conversions, member-kind
 * bits and the TNTPersistent enumerations, which raise through Fail only while CanRaise is true.
 */
#include "foundation/nt_common.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>

#include "foundation/nt_exception.h"
#include "foundation/sid_store.h"
#include "foundation/sjis.h"
#include "foundation/unix_accounts.h"

namespace {

// A limit in bytes, not characters: the cut below keeps whole CP932 characters only.
constexpr std::size_t kMaxComputerName = 15;

// Empty parts are dropped, so runs of backslashes and leading or trailing ones vanish:
// "\\A\\\\B\\" gives {"A","B"}.
std::vector<std::string> SplitBackslashes(std::string_view text) {
    std::vector<std::string> parts;
    for (auto& part : sjis::Split(text, '\\')) {
        if (!part.empty()) parts.push_back(std::move(part));
    }
    return parts;
}

enum class Kind { User, Group, WellKnown };

struct Resolved {
    TSid sid;
    std::string domain;
};

// A user always resolves into the UNIX USER domain, with its SID built from the uid.
bool ResolveUser(std::string_view name, bool ignoreCase, Resolved& out) {
    TUnixUser user;
    if (!(ignoreCase ? FindUserIgnoreCase(name, user) : FindUserByName(name, user))) return false;
    out = {UidToSid(user.Uid), UnixUserDomain};
    return true;
}

bool ResolveGroup(std::string_view name, bool ignoreCase, Resolved& out) {
    TUnixGroup group;
    if (!(ignoreCase ? FindGroupIgnoreCase(name, group) : FindGroupByName(name, group)))
        return false;
    out = {GidToSid(group.Gid), UnixGroupDomain};
    return true;
}

// A well-known account by name; `domain` must match its domain unless `anyDomain`.
bool ResolveWellKnown(std::string_view domain, bool anyDomain, std::string_view name,
                      bool ignoreCase, Resolved& out) {
    // The first entry, in WellKnownSids order, whose name matches and whose domain matches wins;
    // with anyDomain only the name counts.
    for (const auto& w : WellKnownSids()) {
        bool nameMatches = ignoreCase ? sjis::EqualsIgnoreCase(name, w.Name) : name == w.Name;
        bool domainMatches = anyDomain || (ignoreCase ? sjis::EqualsIgnoreCase(domain, w.Domain)
                                                      : domain == w.Domain);
        if (nameMatches && domainMatches) {
            StringToSid(w.Sid, out.sid);
            out.domain = w.Domain;
            return true;
        }
    }
    return false;
}

bool Resolve(Kind kind, std::string_view domain, bool anyDomain, std::string_view name,
             bool ignoreCase, Resolved& out) {
    switch (kind) {
        case Kind::User:
            return ResolveUser(name, ignoreCase, out);
        case Kind::Group:
            return ResolveGroup(name, ignoreCase, out);
        case Kind::WellKnown:
            return ResolveWellKnown(domain, anyDomain, name, ignoreCase, out);
    }
    return false;
}

// LookupAccountName of this machine. Sets the last error (1332 when nothing matches).
bool LookupAccountName(std::string_view domain, std::string_view name, Resolved& out) {
    // The domain picks the kinds: empty tries users, groups and well-known accounts with any
    // domain; "UNIX USER" only users; "UNIX GROUP" only groups; this computer's name users and
    // groups; any other domain, such as "BUILTIN", only well-known accounts whose domain equals
    // it.
    std::vector<Kind> kinds;
    bool anyDomain = false;
    if (domain.empty()) {
        kinds = {Kind::User, Kind::Group, Kind::WellKnown};
        anyDomain = true;
    } else if (sjis::EqualsIgnoreCase(domain, UnixUserDomain)) {
        kinds = {Kind::User};
    } else if (sjis::EqualsIgnoreCase(domain, UnixGroupDomain)) {
        kinds = {Kind::Group};
    } else if (IsLocalMachine(domain)) {
        kinds = {Kind::User, Kind::Group};
    } else {
        kinds = {Kind::WellKnown};
    }
    if (!name.empty()) {
        // Every kind gets an exact pass before any case-ignoring pass, so an exact group "Bob" is
        // found before a user "bob".
        for (bool ignoreCase : {false, true}) {
            for (Kind kind : kinds) {
                if (Resolve(kind, domain, anyDomain, name, ignoreCase, out)) {
                    SetLastNTError(0);
                    return true;
                }
                // A failing account database is not "no such name".
                if (GetLastNTError() != win32::ERROR_NONE_MAPPED && GetLastNTError() != 0)
                    return false;
            }
        }
    }
    // Also reached for an empty name, which never resolves.
    SetLastNTError(win32::ERROR_NONE_MAPPED);
    return false;
}

// LookupAccountSid of this machine: True with name and domain; otherwise the last error is
// 1332 when no account has the SID.
bool LookupAccountSid(const TSid& sid, std::string& name, std::string& domain) {
    // A SID is tried as a uid SID, then a gid SID, then a well-known one; a uid or gid SID whose
    // account is missing returns false without this function setting the last error.
    uid_t uid;
    gid_t gid;
    if (SidToUid(sid, uid)) {
        TUnixUser user;
        if (!FindUserByUid(uid, user)) return false;
        name = user.Name;
        domain = UnixUserDomain;
    } else if (SidToGid(sid, gid)) {
        TUnixGroup group;
        if (!FindGroupByGid(gid, group)) return false;
        name = group.Name;
        domain = UnixGroupDomain;
    } else if (const TWellKnownSid* w = FindWellKnownSid(sid)) {
        name = w->Name;
        domain = w->Domain;
    } else {
        SetLastNTError(win32::ERROR_NONE_MAPPED);
        return false;
    }
    SetLastNTError(0);
    return true;
}

}  // namespace

// The first host label is converted from UTF-8 when possible, else taken as raw bytes, then
// ASCII-upper-cased: "my-very-long-hostname.lan" gives "MY-VERY-LONG-HO", 15 bytes.
std::string ComputerNameFromHostName(std::string_view hostName) {
    std::string_view label = hostName.substr(0, hostName.find('.'));
    std::string name;
    if (!sjis::TryFromUtf8(label, name)) name = std::string(label);
    name = sjis::UpperAscii(name);
    if (name.size() > kMaxComputerName) {
        std::size_t cut = 0;
        // Advances one whole character at a time while its end stays within 15 bytes; a two-byte
        // character starting at byte 14 would end at 16, so it is dropped and the name keeps 14
        // bytes.
        while (cut < name.size()) {
            std::size_t next = cut + sjis::CharLength(name, cut);
            if (next > kMaxComputerName) break;
            cut = next;
        }
        name.resize(cut);
    }
    return name;
}

std::string LocalComputerName() {
    // The buffer starts zeroed and gethostname is given one byte less, so a truncated name still
    // ends with a NUL.
    char host[HOST_NAME_MAX + 1] = {};
    if (gethostname(host, sizeof host - 1) != 0) {
        SetLastNTErrorFromErrno(errno);
        RaiseLastNTError();
    }
    return ComputerNameFromHostName(host);
}

bool IsLocalMachine(std::string_view machine) {
    while (!machine.empty() && machine.front() == '\\') machine.remove_prefix(1);
    while (!machine.empty() && machine.front() == ' ') machine.remove_prefix(1);
    while (!machine.empty() && machine.back() == ' ') machine.remove_suffix(1);
    if (machine.empty()) return true;
    try {
        return sjis::EqualsIgnoreCase(machine, LocalComputerName());
    } catch (const ENTException&) {
        return false;
    }
}

std::string JoinAccountName(std::string_view domain, std::string_view name) {
    if (domain.empty()) return std::string(name);
    std::string result(domain);
    result += '\\';
    result += name;
    return result;
}

// Parts past the second are ignored: "A\\B\\C" gives domain "A", name "B". With fewer than two
// parts the name is the text unchanged, so "\\bob" keeps its backslash.
void SplitAccountName(std::string_view text, std::string& domain, std::string& name) {
    auto parts = SplitBackslashes(text);
    if (parts.size() < 2) {
        domain.clear();
        name = std::string(text);
        return;
    }
    domain = parts[0];
    name = parts[1];
}

bool HasDomainPart(std::string_view text) { return SplitBackslashes(text).size() >= 2; }

std::optional<TSid> AccountNameToSid(std::string_view machine, std::string_view accountName,
                                     std::string& domain) {
    if (!IsLocalMachine(machine)) {
        SetLastNTError(win32::ERROR_BAD_NETPATH);
        domain.clear();
        return std::nullopt;
    }
    std::string domainPart, namePart;
    SplitAccountName(accountName, domainPart, namePart);
    // A cache hit reports the cached domain, as the lookup it stands for would have.
    std::string cachedDomain, cachedName;
    auto cached = GlobalSidStore().FindByName(namePart, domainPart, &cachedDomain, &cachedName);
    // The cache compares names ignoring case, so only an exact hit is answered from the cache
    // without asking NSS.
    if (cached && cachedName == namePart) {
        domain = cachedDomain;
        SetLastNTError(0);
        return cached;
    }
    // The cache ignores letter case, Unix names do not: a name that differs in case from the
    // cached one may be another account, so ask NSS, whose exact match comes first.
    Resolved resolved;
    // When the NSS lookup fails for any reason, the case-differing cached SID stands.
    if (cached) {
        if (LookupAccountName(domainPart, namePart, resolved)) {
            domain = resolved.domain;
            GlobalSidStore().Add(resolved.sid, namePart, resolved.domain);
            return resolved.sid;
        }
        domain = cachedDomain;
        SetLastNTError(0);
        return cached;
    }
    // Errors other than 1332 end the lookup; only "no such name" falls through to reading the
    // whole account text, not just its name part, as a SID.
    if (!LookupAccountName(domainPart, namePart, resolved)) {
        domain.clear();
        if (GetLastNTError() != win32::ERROR_NONE_MAPPED) return std::nullopt;
        // Not an account name: perhaps SID text.
        if (!StringToSid(accountName, resolved.sid)) {
            SetLastNTError(win32::ERROR_NONE_MAPPED);
            return std::nullopt;
        }
        resolved.domain.clear();
        SetLastNTError(0);
        // Cache the text only for a SID no account bears: under its text, a mapped SID would
        // later read back as that text instead of its account name.
        std::string mappedName, mappedDomain;
        if (!LookupAccountSid(resolved.sid, mappedName, mappedDomain) &&
            GetLastNTError() == win32::ERROR_NONE_MAPPED) {
            // Cached under the name part with an empty domain, the same empty domain returned to
            // the caller.
            GlobalSidStore().Add(resolved.sid, namePart, resolved.domain);
        }
        // LookupAccountSid left 1332 behind; the SID text itself is a success.
        SetLastNTError(0);
        domain = resolved.domain;
        return resolved.sid;
    }
    domain = resolved.domain;
    GlobalSidStore().Add(resolved.sid, namePart, resolved.domain);
    return resolved.sid;
}

bool SidToAccountName(std::string_view machine, const TSid& sid, std::string& name,
                      std::string& domain) {
    // The cache is read before the SID's validity and the machine are checked, so a cached SID is
    // answered for any machine name.
    if (GlobalSidStore().FindBySid(sid, name, domain)) {
        SetLastNTError(0);
        return true;
    }
    name.clear();
    domain.clear();
    if (!sid.IsValid()) {
        SetLastNTError(win32::ERROR_INVALID_SID);
        return false;
    }
    if (!IsLocalMachine(machine)) {
        SetLastNTError(win32::ERROR_BAD_NETPATH);
        return false;
    }
    if (!LookupAccountSid(sid, name, domain)) {
        std::int32_t err = GetLastNTError();
        name.clear();
        domain.clear();
        // An unmapped SID and a trust failure both count as success with the SID text as name and
        // an empty domain.
        if (err == win32::ERROR_NONE_MAPPED || err == win32::ERROR_TRUSTED_RELATIONSHIP_FAILURE) {
            name = SidToString(sid);
            return true;
        }
        return false;
    }
    // The LocalSystem SID is cached with an empty domain too, so later cache hits match this
    // answer.
    if (sid == LocalSystemSid()) domain.clear();
    GlobalSidStore().Add(sid, name, domain);
    return true;
}

std::string NtAuthorityName(std::string_view machine) {
    std::string name, domain;
    TSid dialup;
    StringToSid("S-1-5-1", dialup);
    // An unmapped SID still returns true with an empty domain, making the result empty; only a
    // failing lookup falls back to NtAuthorityDomain.
    if (!SidToAccountName(machine, dialup, name, domain)) return NtAuthorityDomain;
    return domain;
}

std::string DropNtAuthority(std::string_view machine, std::string_view domain) {
    if (domain == NtAuthorityName(machine)) return {};
    return std::string(domain);
}

// 25569 is the day count from the date-time epoch to the Unix epoch: 86400 seconds gives 25570.0.
double UnixTimeToDateTime(std::uint32_t seconds) { return seconds / 86400.0 + 25569.0; }

// floor keeps the time of day positive even for dates before 1970; the 1e-6 nudge lets a fraction
// stored a hair below a whole second round up to it. 25570.5 gives 86400 + 43200 = 129600.
std::uint32_t DateTimeToUnixTime(double dateTime) {
    double days = dateTime - 25569.0;
    double whole = std::floor(days);
    double fraction = days - whole;
    // hours, minutes and seconds of the time of day; milliseconds dropped
    auto secondsOfDay = static_cast<std::int64_t>(std::floor(fraction * 86400.0 + 1e-6));
    // Guards against a fraction that the nudge pushes to a whole day.
    if (secondsOfDay >= 86400) secondsOfDay = 86399;
    std::int64_t total = static_cast<std::int64_t>(whole) * 86400 + secondsOfDay;
    return static_cast<std::uint32_t>(total);
}

// Uses 1 to 7 map to the bits 0x1 to 0x40 in order: use 4 gives 0x8; any other value gives
// MemberKindUnknown.
std::uint32_t MemberKindOfSidUse(TSidUse use) {
    int value = static_cast<int>(use);
    if (value >= 1 && value <= 7) return 1u << (value - 1);
    return MemberKindUnknown;
}

void TNTPersistent::SetMachineName(const std::string& value) {
    if (value == machineName_) return;
    machineName_ = value;
}

// Does nothing while loading, so each caller returns whatever it has gathered.
void TNTPersistent::Fail(std::int32_t code) const {
    if (CanRaise()) RaiseNetError(code);
}

std::vector<std::string> TNTPersistent::EnumLocalGroups(std::string_view machine) const {
    std::vector<std::string> names;
    if (!IsLocalMachine(machine)) {
        Fail(win32::ERROR_BAD_NETPATH);
        return names;
    }
    for (auto& group : AllGroups()) names.push_back(std::move(group.Name));
    return names;
}

std::vector<std::string> TNTPersistent::EnumGlobalGroups(std::string_view machine) const {
    // Always empty; only another machine's name raises.
    if (!IsLocalMachine(machine)) Fail(win32::ERROR_BAD_NETPATH);
    return {};
}

std::vector<std::string> TNTPersistent::EnumGlobalGroupUsers(std::string_view machine,
                                                             std::string_view) const {
    // Even on this machine every group name fails, as there are no global groups.
    Fail(IsLocalMachine(machine) ? win32::NERR_GroupNotFound : win32::ERROR_BAD_NETPATH);
    return {};
}

// Both ends of the uid range are inclusive; a passwd file that cannot be read raises the last
// error.
std::vector<std::string> ReadNormalUsers(const std::string& passwdPath,
                                         const std::string& loginDefsPath) {
    std::vector<TUnixUser> users;
    if (!ReadPasswdFile(passwdPath, users)) RaiseLastNTError();
    TUidRange range = ReadUidRange(loginDefsPath);
    std::vector<std::string> names;
    for (auto& user : users) {
        if (user.Uid >= range.Min && user.Uid <= range.Max) names.push_back(std::move(user.Name));
    }
    return names;
}

std::vector<std::string> TNTPersistent::EnumUsers(std::string_view machine) const {
    if (!IsLocalMachine(machine)) {
        Fail(win32::ERROR_BAD_NETPATH);
        return {};
    }
    // Errors from reading the files reach the caller only while CanRaise is true; during loading
    // the list is empty.
    try {
        return ReadNormalUsers(PasswdFilePath, LoginDefsPath);
    } catch (const ENTException&) {
        if (CanRaise()) throw;
        return {};
    }
}

std::vector<std::string> TNTPersistent::EnumLocalGroupMembers(std::string_view machine,
                                                              std::string_view group,
                                                              std::uint32_t mask) const {
    std::vector<std::string> names;
    if (!IsLocalMachine(machine)) {
        Fail(win32::ERROR_BAD_NETPATH);
        return names;
    }
    std::string domain, name;
    SplitAccountName(group, domain, name);
    TUnixGroup unixGroup;
    // A group is known only under no domain, "UNIX GROUP" or this computer's name, found exactly
    // or else ignoring case; "UNIX USER\\staff" is unknown.
    bool known = (domain.empty() || sjis::EqualsIgnoreCase(domain, UnixGroupDomain) ||
                  IsLocalMachine(domain)) &&
                 (FindGroupByName(name, unixGroup) || FindGroupIgnoreCase(name, unixGroup));
    if (!known) {
        Fail(win32::NERR_GroupNotFound);
        return names;
    }
    // Checked after the group is found, so an unknown group fails even for a mask without the user
    // bit.
    if ((mask & MemberKindUser) == 0) return names;
    for (const auto& member : GroupUserMembers(unixGroup)) {
        names.push_back(JoinAccountName(UnixUserDomain, member));
    }
    return names;
}
