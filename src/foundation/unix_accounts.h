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
// The same by name; False (last error 1332) when there is no such group.
bool GroupUserMembers(std::string_view groupName, std::vector<std::string>& members);

// The groups a user belongs to (getgrouplist: primary group first, then supplementary groups).
bool UserGroups(std::string_view userName, std::vector<TUnixGroup>& groups);

// The users of a passwd-format file (fgetpwent), in file order. False with the errno's code
// when the file cannot be read.
bool ReadPasswdFile(const std::string& path, std::vector<TUnixUser>& users);
