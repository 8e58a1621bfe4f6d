/*
 * Looks up users and groups through the C library's NSS calls and turns each UTF-8 entry into a
 * CP932 record, reporting the outcome through the thread's last error. Single lookups go through
 * Lookup, which runs a reentrant getXXX_r call via CallReentrant, converts the entry with
 * ConvertUser or ConvertGroup, and lets Finish set the last error. Enumerations walk the setXXent,
 * getXXent_r, endXXent cursor while holding enumerationMutex, which also serialises fgetpwent and
 * getspnam. The case-insensitive finds, the group membership lists and the user's groups are all
 * built on these lookups and enumerations.
 */
#include "foundation/unix_accounts.h"

#include <grp.h>
#include <pwd.h>
#include <shadow.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include "foundation/nt_exception.h"
#include "foundation/sjis.h"

namespace {

// getpwent / getgrent share one cursor per process.
std::mutex enumerationMutex;

// sysconf gives -1 when there is no limit, so 4096 acts as the floor: hints of -1 and 1024 give
// 4096.
std::size_t InitialBufferSize() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    long gsize = sysconf(_SC_GETGR_R_SIZE_MAX);
    long n = std::max({size, gsize, 4096L});
    return static_cast<std::size_t>(n);
}

// Built in a local so that `user` changes only on success; a gecos, home or shell without a CP932
// form stays empty, because TryFromUtf8 leaves its output untouched.
bool ConvertUser(const passwd& pw, TUnixUser& user) {
    TUnixUser u;
    if (pw.pw_name == nullptr || !sjis::TryFromUtf8(pw.pw_name, u.Name)) return false;
    u.Uid = pw.pw_uid;
    u.Gid = pw.pw_gid;
    if (pw.pw_gecos) sjis::TryFromUtf8(pw.pw_gecos, u.Gecos);
    if (pw.pw_dir) sjis::TryFromUtf8(pw.pw_dir, u.HomeDir);
    if (pw.pw_shell) sjis::TryFromUtf8(pw.pw_shell, u.Shell);
    user = std::move(u);
    return true;
}

// A member name without a CP932 form is skipped, but the group is still reported.
bool ConvertGroup(const group& gr, TUnixGroup& result) {
    TUnixGroup g;
    if (gr.gr_name == nullptr || !sjis::TryFromUtf8(gr.gr_name, g.Name)) return false;
    g.Gid = gr.gr_gid;
    for (char** m = gr.gr_mem; m && *m; ++m) {
        std::string name;
        if (sjis::TryFromUtf8(*m, name)) g.Members.push_back(std::move(name));
    }
    result = std::move(g);
    return true;
}

// Calls a getXXX_r function, growing the buffer on ERANGE. Returns the error (0 when found or
// not found; `found` tells).
template <typename Entry, typename Call>
int CallReentrant(Call call, Entry& entry, std::vector<char>& buffer, bool& found) {
    // The buffer doubles on ERANGE (4096, 8192, …) until it reaches 1 << 24 bytes; an ERANGE at
    // that size is returned as the error.
    buffer.resize(InitialBufferSize());
    while (true) {
        Entry* result = nullptr;
        int err = call(&entry, buffer.data(), buffer.size(), &result);
        if (err == ERANGE && buffer.size() < (1u << 24)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        found = (err == 0 && result != nullptr);
        // "Not found" comes back as 0, ENOENT, ESRCH, EBADF or EPERM depending on the source.
        if (err == ENOENT || err == ESRCH) err = 0;
        // A failure with an entry's absence mapped to 0 comes back as 0, so Finish treats it as
        // "none mapped".
        return found ? 0 : err;
    }
}

// Found and converted sets 0; an NSS error without an entry sets the Win32 code of its errno; not
// found, or found with an unconvertible name, sets ERROR_NONE_MAPPED.
bool Finish(bool found, bool converted, int err) {
    if (found && converted) {
        SetLastNTError(0);
        return true;
    }
    SetLastNTError(err != 0 && !found ? Win32ErrorFromErrno(err) : win32::ERROR_NONE_MAPPED);
    return false;
}

template <typename Entry, typename Result>
bool Lookup(auto call, Result& result, bool (*convert)(const Entry&, Result&)) {
    // The entry's strings point into `buffer`, so conversion has to happen here, before the buffer
    // is freed.
    Entry entry{};
    std::vector<char> buffer;
    bool found = false;
    int err = CallReentrant(call, entry, buffer, found);
    bool converted = found && convert(entry, result);
    return Finish(found, converted, err);
}

// The UTF-8 form of a name NSS can be asked for; a NUL inside would ask for the name before it.
bool UsableName(std::string_view name, std::string& utf8) {
    return !name.empty() && name.find('\0') == std::string_view::npos &&
           sjis::TryToUtf8(name, utf8);
}

// Every entry of a getXXent cursor, in order, growing the buffer on ERANGE.
template <typename Entry, typename Result, typename GetEntry>
std::vector<Result> Enumerate(void (*open)(), GetEntry getEntry, void (*close)(),
                              bool (*convert)(const Entry&, Result&)) {
    std::vector<Result> results;
    // The lock covers open, every getEntry call and close, because the cursor is shared by the
    // whole process.
    std::lock_guard lock(enumerationMutex);
    std::vector<char> buffer(InitialBufferSize());
    open();
    while (true) {
        Entry entry{};
        Entry* result = nullptr;
        int err = getEntry(&entry, buffer.data(), buffer.size(), &result);
        if (err == ERANGE && buffer.size() < (1u << 24)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // The end of the cursor and any other error both stop the walk; the entries gathered so
        // far are returned and the error itself is not reported.
        if (err != 0 || result == nullptr) break;
        Result converted;
        if (convert(entry, converted)) results.push_back(std::move(converted));
    }
    close();
    return results;
}

// The first of the accounts whose name equals `name` ignoring ASCII letter case.
template <typename Account>
bool FindIgnoreCase(std::vector<Account> accounts, std::string_view name, Account& found) {
    // `accounts` is a local copy, so the match can be moved out.
    for (auto& a : accounts) {
        if (sjis::EqualsIgnoreCase(a.Name, name)) {
            found = std::move(a);
            SetLastNTError(0);
            return true;
        }
    }
    SetLastNTError(win32::ERROR_NONE_MAPPED);
    return false;
}

// Compares uppercased copies, so names that differ only in ASCII case are ordered as equal.
bool LessIgnoreCase(const std::string& a, const std::string& b) {
    return sjis::UpperAscii(a) < sjis::UpperAscii(b);
}

}  // namespace

std::string TUnixUser::FullName() const {
    std::size_t comma = sjis::Find(Gecos, ',');
    return comma == sjis::npos ? Gecos : Gecos.substr(0, comma);
}

bool HasNoLoginShell(const TUnixUser& user) {
    // "/usr/sbin/nologin" gives "nologin"; a shell without a slash is compared whole, and an empty
    // shell matches neither name.
    const std::size_t slash = sjis::LastDelimiter("/", user.Shell);
    const std::string_view name =
        slash == sjis::npos ? std::string_view(user.Shell) : std::string_view(user.Shell).substr(slash + 1);
    return name == "nologin" || name == "false";
}

bool FindUserByName(std::string_view name, TUnixUser& user) {
    std::string utf8;
    // An empty name, a name containing NUL, or one without a UTF-8 form gets 1332 without NSS
    // being asked.
    if (!UsableName(name, utf8)) {
        SetLastNTError(win32::ERROR_NONE_MAPPED);
        return false;
    }
    return Lookup([&](passwd* pw, char* buf, std::size_t len,
                      passwd** res) { return getpwnam_r(utf8.c_str(), pw, buf, len, res); },
                  user, ConvertUser);
}

bool FindUserByUid(uid_t uid, TUnixUser& user) {
    return Lookup([&](passwd* pw, char* buf, std::size_t len,
                      passwd** res) { return getpwuid_r(uid, pw, buf, len, res); },
                  user, ConvertUser);
}

bool FindGroupByName(std::string_view name, TUnixGroup& result) {
    std::string utf8;
    if (!UsableName(name, utf8)) {
        SetLastNTError(win32::ERROR_NONE_MAPPED);
        return false;
    }
    return Lookup([&](group* gr, char* buf, std::size_t len,
                      group** res) { return getgrnam_r(utf8.c_str(), gr, buf, len, res); },
                  result, ConvertGroup);
}

bool FindGroupByGid(gid_t gid, TUnixGroup& result) {
    return Lookup([&](group* gr, char* buf, std::size_t len,
                      group** res) { return getgrgid_r(gid, gr, buf, len, res); },
                  result, ConvertGroup);
}

std::vector<TUnixUser> AllUsers() {
    return Enumerate<passwd, TUnixUser>(setpwent, getpwent_r, endpwent, ConvertUser);
}

std::vector<TUnixGroup> AllGroups() {
    return Enumerate<group, TUnixGroup>(setgrent, getgrent_r, endgrent, ConvertGroup);
}

bool FindUserIgnoreCase(std::string_view name, TUnixUser& user) {
    return FindIgnoreCase(AllUsers(), name, user);
}

bool FindGroupIgnoreCase(std::string_view name, TUnixGroup& result) {
    return FindIgnoreCase(AllGroups(), name, result);
}

bool UserNameOfUid(uid_t uid, std::string& name) {
    TUnixUser user;
    if (!FindUserByUid(uid, user)) return false;
    name = user.Name;
    return true;
}

bool IsGroupName(std::string_view name) {
    TUnixGroup group;
    return FindGroupByName(name, group);
}

std::vector<std::string> GroupUserMembers(const TUnixGroup& group) {
    std::vector<std::string> primary;
    // Primary members come from enumeration only, so users from sources that do not enumerate are
    // missing from this list.
    for (const auto& user : AllUsers()) {
        if (user.Gid == group.Gid) primary.push_back(user.Name);
    }
    return GroupUserMembers(group, primary);
}

std::vector<std::string> GroupUserMembers(const TUnixGroup& group, const std::vector<std::string>& primaryUsers) {
    std::vector<std::string> names = group.Members;
    names.insert(names.end(), primaryUsers.begin(), primaryUsers.end());
    // gr_mem comes first and stable_sort keeps that order among case variants, so its spelling
    // survives: gr_mem {"Bob"} plus primary {"bob", "al"} sorts to {"al", "Bob", "bob"} and unique
    // leaves {"al", "Bob"}.
    std::stable_sort(names.begin(), names.end(), LessIgnoreCase);
    names.erase(std::unique(names.begin(), names.end(),
                            [](const std::string& a, const std::string& b) {
                                return sjis::EqualsIgnoreCase(a, b);
                            }),
                names.end());
    return names;
}

bool GroupUserMembers(std::string_view groupName, std::vector<std::string>& members) {
    TUnixGroup group;
    if (!FindGroupByName(groupName, group)) return false;
    members = GroupUserMembers(group);
    SetLastNTError(0);
    return true;
}

bool UserGroups(std::string_view userName, std::vector<TUnixGroup>& groups) {
    TUnixUser user;
    if (!FindUserByName(userName, user)) return false;
    std::string utf8 = sjis::ToUtf8(user.Name);
    int count = 32;
    std::vector<gid_t> gids;
    while (true) {
        gids.resize(count);
        int n = count;
        // getgrouplist returns -1 when the array is too small and reports the count it needs in n;
        // when n does not grow past count, count is doubled instead (32, 64, …).
        if (getgrouplist(utf8.c_str(), user.Gid, gids.data(), &n) >= 0) {
            gids.resize(n);
            break;
        }
        if (n <= count) n = count * 2;
        count = n;
    }
    groups.clear();
    // A gid that does not resolve is skipped, and a gid listed twice is kept only once, in its
    // first position.
    for (gid_t gid : gids) {
        TUnixGroup g;
        if (FindGroupByGid(gid, g) &&
            std::none_of(groups.begin(), groups.end(),
                         [&](const TUnixGroup& x) { return x.Gid == gid; })) {
            groups.push_back(std::move(g));
        }
    }
    // FindGroupByGid may have left an error from a skipped gid, so the result is reset to success
    // here.
    SetLastNTError(0);
    return true;
}

bool ReadPasswdFile(const std::string& path, std::vector<TUnixUser>& users) {
    // "e" opens the file close-on-exec, and fclose runs on every return path.
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "re"), &std::fclose);
    if (!file) {
        SetLastNTErrorFromErrno(errno);
        return false;
    }
    users.clear();
    // fgetpwent keeps static state; serialise it with the NSS cursor users.
    std::lock_guard lock(enumerationMutex);
    // fgetpwent overwrites one static entry on each call, so each entry is converted before the
    // next read. The end of the file and a read error both end the loop, and the function still
    // answers true.
    while (passwd* pw = fgetpwent(file.get())) {
        TUnixUser user;
        if (ConvertUser(*pw, user)) users.push_back(std::move(user));
    }
    SetLastNTError(0);
    return true;
}

bool FindShadowEntry(std::string_view userName, TUnixShadow& entry) {
    std::string utf8;
    if (!UsableName(userName, utf8)) {
        SetLastNTError(win32::ERROR_NONE_MAPPED);
        return false;
    }
    // getspnam, not getspnam_r: it is the call NSS wrappers intercept; the mutex makes it safe.
    std::lock_guard lock(enumerationMutex);
    // getspnam can return null for an unknown user without setting errno, so it is cleared first;
    // 0 or ENOENT then means "none mapped".
    errno = 0;
    spwd* sp = getspnam(utf8.c_str());
    if (sp == nullptr) {
        int err = errno;
        SetLastNTError(err == 0 || err == ENOENT ? win32::ERROR_NONE_MAPPED
                                                 : Win32ErrorFromErrno(err));
        return false;
    }
    // A null password field becomes empty, so Locked() is false for it.
    entry.Password = sp->sp_pwdp ? sp->sp_pwdp : "";
    entry.LastChange = sp->sp_lstchg;
    entry.MaxDays = sp->sp_max;
    entry.ExpireDay = sp->sp_expire;
    SetLastNTError(0);
    return true;
}

// A file that cannot be opened yields the defaults. Each line needs a key that is not a comment,
// followed by a number; "UID_MIN 500" sets Min to 500, and a key that appears again overrides the
// earlier value.
TUidRange ReadUidRange(const std::string& loginDefsPath) {
    TUidRange range;
    std::ifstream in(loginDefsPath);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string key;
        unsigned long value = 0;
        if (!(fields >> key) || key.empty() || key[0] == '#') continue;
        if (!(fields >> value)) continue;
        if (key == "UID_MIN") range.Min = static_cast<uid_t>(value);
        if (key == "UID_MAX") range.Max = static_cast<uid_t>(value);
    }
    return range;
}
