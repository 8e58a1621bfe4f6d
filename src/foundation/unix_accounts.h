// Users and groups from NSS (local files, LDAP, SSSD or winbind alike).
//
// Names and texts here are CP932, as everywhere inside the programs; NSS speaks UTF-8. An entry
// whose name has no CP932 form is not reported (it could not be named inside the programs), and
// a CP932 name without a UTF-8 form finds nothing.
//
// Lookups answer False when nothing is found and set the thread's last error
// (nt_exception.h): 1332 (none mapped) for an unknown name or id, the errno's Win32 code when
// NSS itself failed. They never throw.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

struct TUnixUser {
    std::string Name;
    uid_t Uid = 0;
    gid_t Gid = 0;
    std::string Gecos;    // the whole GECOS field
    std::string HomeDir;  // empty when it has no CP932 form
    std::string Shell;
    // First comma-separated GECOS field: the full name.
    std::string FullName() const;
};

struct TUnixGroup {
    std::string Name;
    gid_t Gid = 0;
    std::vector<std::string> Members;  // gr_mem, as listed (names without a CP932 form dropped)
};

// A shell that ends every login at once: one named nologin or false, in any folder.
bool HasNoLoginShell(const TUnixUser& user);

bool FindUserByName(std::string_view name, TUnixUser& user);
bool FindUserByUid(uid_t uid, TUnixUser& user);
bool FindGroupByName(std::string_view name, TUnixGroup& group);
bool FindGroupByGid(gid_t gid, TUnixGroup& group);

// One scan of all users (groups) comparing names without regard to ASCII letter case; the first
// match wins. For when the exact lookup found nothing.
bool FindUserIgnoreCase(std::string_view name, TUnixUser& user);
bool FindGroupIgnoreCase(std::string_view name, TUnixGroup& group);

// Convenience for the folder scanner: the account name of a uid (False when it has none), and
// whether a name is a group's.
bool UserNameOfUid(uid_t uid, std::string& name);
bool IsGroupName(std::string_view name);

// Every user and group NSS enumerates (getpwent / getgrent). Sources that do not enumerate
// (LDAP or SSSD with enumeration off) contribute nothing here; exact lookups still reach them.
std::vector<TUnixUser> AllUsers();
std::vector<TUnixGroup> AllGroups();

// The user members of a group: its gr_mem plus every user whose primary group it is. Bare user
// names, sorted by ASCII-case-insensitive byte order, each once.
std::vector<std::string> GroupUserMembers(const TUnixGroup& group);
// The same from the names of the users whose primary group it is, known already.
std::vector<std::string> GroupUserMembers(const TUnixGroup& group, const std::vector<std::string>& primaryUsers);
// The same by name; False (last error 1332) when there is no such group.
bool GroupUserMembers(std::string_view groupName, std::vector<std::string>& members);

// The groups a user belongs to (getgrouplist: primary group first, then supplementary groups).
bool UserGroups(std::string_view userName, std::vector<TUnixGroup>& groups);

// The shadow entry of a user (needs permission to read the shadow database).
struct TUnixShadow {
    std::string Password;  // the hashed password field: "!" first means locked
    long LastChange = -1;  // days since 1970; 0 means "must change"
    long MaxDays = -1;     // -1: no maximum password age
    long ExpireDay = -1;   // days since 1970 on which the account expires; -1 never
    bool Locked() const { return !Password.empty() && Password[0] == '!'; }
    // Expired on the given day (days since 1970). 0 counts as "no expiry", as login does.
    bool Expired(long today) const { return ExpireDay > 0 && today >= ExpireDay; }
};
// False with the errno's code (5 when the reader may not see it) or 1332 for an unknown user.
bool FindShadowEntry(std::string_view userName, TUnixShadow& entry);

// The users of a passwd-format file (fgetpwent), in file order. False with the errno's code
// when the file cannot be read.
bool ReadPasswdFile(const std::string& path, std::vector<TUnixUser>& users);

// The range of uids given to people's accounts (UID_MIN, UID_MAX of a login.defs file; 1000 and
// 60000 when the file or the keys are missing).
struct TUidRange {
    uid_t Min = 1000;
    uid_t Max = 60000;
};
TUidRange ReadUidRange(const std::string& loginDefsPath);
