/*
 * Reads the selected user's account lazily and keeps it until the owner calls Reset. Load asks the
 * local password database (exact name first, then ignoring case) and the shadow entry; LoadSid
 * asks for the SID on its own, so each half loads and fails independently. TNTUserMan re-queries
 * every list on each read and stores it in a member, so a returned reference stays valid until
 * that list's next read. Selecting another user or machine resets the cached data.
 */
#include "foundation/user_man.h"

#include <ctime>

#include "foundation/mlb2.h"
#include "foundation/nt_exception.h"
#include "foundation/sjis.h"
#include "foundation/unix_accounts.h"

namespace {

// Whole days since 1970 by integer division of time_t, in UTC; the shadow entry's Expired takes
// this day count.
long Today() { return static_cast<long>(std::time(nullptr) / 86400); }

}  // namespace

void TUserInfo::Reset() {
    loaded_ = false;
    sidLoaded_ = false;
    options_ = {};
    fullName_.clear();
    homeDir_.clear();
    userId_ = 0;
    primaryGroupId_ = 0;
    accountExpires_ = -1;
    sid_.reset();
    domain_.clear();
}

// Sets loaded_ only after the blank-name test, so a blank name is asked again on every read and
// keeps the reset values.
void TUserInfo::Load() {
    if (loaded_) return;
    std::string name = tarvix::TrimSpaces(owner_.UserName());
    if (name.empty()) return;  // nothing is asked and nothing marked for a blank name
    // A failed load is not retried until the next Reset.
    loaded_ = true;
    // The lookups may set the last error; it is restored at the end, so reading a property never
    // changes the error a caller sees.
    std::int32_t savedError = GetLastNTError();
    TUnixUser user;
    if (IsLocalMachine(owner_.MachineName()) &&
        (FindUserByName(owner_.UserName(), user) || FindUserIgnoreCase(owner_.UserName(), user))) {
        fullName_ = user.FullName();
        homeDir_ = user.HomeDir;
        userId_ = user.Uid;
        primaryGroupId_ = user.Gid;
        // Disabled: nobody can log in to it. A locked password ("!") is not that: people who
        // log in with SSH keys or through Samba have one.
        if (HasNoLoginShell(user)) options_.Include(TUserFlag::F_ACCOUNTDISABLE);
        TUnixShadow shadow;
        if (FindShadowEntry(user.Name, shadow)) {
            if (shadow.Expired(Today())) options_.Include(TUserFlag::F_ACCOUNTDISABLE);
            if (shadow.Password.empty()) options_.Include(TUserFlag::F_PASSWD_NOTREQD);
            // A negative MaxDays or one of 99999 or more counts as no maximum age: 99999 sets
            // F_DONT_EXPIRE_PASSWD, 90 does not.
            if (shadow.MaxDays < 0 || shadow.MaxDays >= 99999)
                options_.Include(TUserFlag::F_DONT_EXPIRE_PASSWD);
            if (shadow.ExpireDay > 0) {
                accountExpires_ =
                    static_cast<double>(shadow.ExpireDay) + 25569.0;  // whole days since 1970
            }
        }
    }
    SetLastNTError(savedError);
}

void TUserInfo::LoadSid() {
    if (sidLoaded_) return;
    // Marked before the lookup, so a name with no account is not looked up again until Reset.
    sidLoaded_ = true;
    std::string domain;
    sid_ = AccountNameToSid(owner_.MachineName(), owner_.UserName(), domain);
    // The domain is kept only with a SID, so Domain and UserSid agree on whether the account
    // exists.
    domain_ = sid_ ? domain : std::string();
}

TUserFlags TUserInfo::Options() {
    Load();
    return options_;
}

std::string TUserInfo::FullName() {
    Load();
    return fullName_;
}

std::string TUserInfo::HomeDir() {
    Load();
    return homeDir_;
}

std::uint32_t TUserInfo::UserID() {
    Load();
    return userId_;
}

std::uint32_t TUserInfo::PrimaryGroupID() {
    Load();
    return primaryGroupId_;
}

double TUserInfo::AccountExpires() {
    Load();
    return accountExpires_;
}

std::string TUserInfo::Domain() {
    LoadSid();
    return domain_;
}

std::optional<TSid> TUserInfo::UserSid() {
    LoadSid();
    return sid_;
}

const std::vector<std::string>& TNTUserMan::Users() {
    users_ = EnumUsers(MachineName());
    return users_;
}

void TNTUserMan::SetUserName(const std::string& value) {
    // The comparison is exact, so a name that differs only in letter case counts as new and drops
    // the loaded data.
    if (value == userName_) return;
    userName_ = value;
    userInfo_.Reset();
}

void TNTUserMan::SetMachineName(const std::string& value) {
    if (value == MachineName()) return;
    TNTPersistent::SetMachineName(value);
    // The old user and group names belong to the old machine. The list vectors are not cleared
    // here, because each list is filled again on its next read.
    userName_.clear();
    userInfo_.Reset();
    localGroupName_.clear();
}

const std::vector<std::string>& TNTUserMan::LocalGroups() {
    localGroups_ = EnumLocalGroups(MachineName());
    return localGroups_;
}

const std::vector<std::string>& TNTUserMan::LocalGroupMembers() {
    localGroupMembers_ = EnumLocalGroupMembers(MachineName(), localGroupName_, MemberKindAll);
    return localGroupMembers_;
}

const std::vector<std::string>& TNTUserMan::MemberOfLocal() {
    // Cleared first, so every early return yields an empty list.
    memberOfLocal_.clear();
    if (tarvix::TrimSpaces(userName_).empty()) return memberOfLocal_;
    if (!IsLocalMachine(MachineName())) {
        Fail(win32::ERROR_BAD_NETPATH);
        return memberOfLocal_;
    }
    std::vector<TUnixGroup> groups;
    if (!UserGroups(userName_, groups)) {
        Fail(win32::NERR_UserNotFound);
        return memberOfLocal_;
    }
    for (auto& g : groups) memberOfLocal_.push_back(std::move(g.Name));
    return memberOfLocal_;
}
