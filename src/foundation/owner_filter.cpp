#include "foundation/owner_filter.h"

#include "foundation/nt_exception.h"
#include "foundation/sjis.h"
#include "foundation/unix_accounts.h"

namespace ownerfilter {

bool SystemAccounts::UserName(uid_t uid, std::string& name) { return UserNameOfUid(uid, name); }

bool SystemAccounts::GroupUsers(const std::string& name, std::vector<std::string>& users) {
    TUnixGroup group;
    if (!FindGroupByName(name, group)) {
        const std::int32_t err = GetLastNTError();
        if (err != win32::ERROR_SUCCESS && err != win32::ERROR_NONE_MAPPED) RaiseLastNTError();
        if (!FindGroupIgnoreCase(name, group)) return false;
    }
    users = GroupUserMembers(group);
    return true;
}

OwnerFilter::OwnerFilter(AccountSource& source, std::string userName)
    : source_(source), lowerUserName_(sjis::LowerAscii(userName)), userName_(std::move(userName)) {}

bool OwnerFilter::Counts(uid_t uid) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = decided_.find(uid);
    if (it != decided_.end()) return it->second;
    const bool counts = Decide(uid);
    decided_.emplace(uid, counts);
    return counts;
}

bool OwnerFilter::Decide(uid_t uid) {
    std::string owner;
    if (!source_.UserName(uid, owner)) return false;
    // A substring test, as the system has always done it: "ad" counts "admin"'s entries too.
    // An empty name occurs in no account name.
    if (!lowerUserName_.empty() && sjis::Find(sjis::LowerAscii(owner), lowerUserName_) != sjis::npos) return true;
    if (!groupFetched_) {
        isGroup_ = source_.GroupUsers(userName_, members_);
        groupFetched_ = true;
    }
    if (!isGroup_) return false;
    for (const auto& m : members_)
        if (sjis::EqualsIgnoreCase(m, owner)) return true;
    return false;
}

}  // namespace ownerfilter
