#include "foundation/owner_filter.h"

#include "foundation/nt_exception.h"
#include "foundation/sjis.h"
#include "foundation/unix_accounts.h"

namespace ownerfilter {

// Every user and group of one enumeration, with the indexes the group look-ups use.
struct SystemAccounts::Listing {
    std::vector<TUnixUser> users;
    std::vector<TUnixGroup> groups;
    std::unordered_map<std::string, std::size_t> exact;   // group name: its first entry
    std::unordered_map<std::string, std::size_t> folded;  // lower-cased group name: its first entry
    std::unordered_map<gid_t, std::vector<std::string>> primary;  // gid: the users it is primary to
};

SystemAccounts::SystemAccounts() = default;
SystemAccounts::~SystemAccounts() = default;

const SystemAccounts::Listing& SystemAccounts::Listed() {
    if (!listing_) {
        auto l = std::make_unique<Listing>();
        l->users = AllUsers();
        l->groups = AllGroups();
        for (std::size_t i = 0; i < l->groups.size(); ++i) {
            l->exact.emplace(l->groups[i].Name, i);
            l->folded.emplace(sjis::LowerAscii(l->groups[i].Name), i);
        }
        for (const auto& u : l->users) l->primary[u.Gid].push_back(u.Name);
        listing_ = std::move(l);
    }
    return *listing_;
}

bool SystemAccounts::UserName(uid_t uid, std::string& name) { return UserNameOfUid(uid, name); }

bool SystemAccounts::ListUsers(std::vector<std::pair<uid_t, std::string>>& users) {
    std::lock_guard<std::mutex> lock(mutex_);
    const Listing& l = Listed();
    users.clear();
    for (const auto& u : l.users) users.emplace_back(u.Uid, u.Name);
    return !users.empty();
}

bool SystemAccounts::GroupUsers(const std::string& name, std::vector<std::string>& users) {
    const Listing* l;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        l = &Listed();  // unchanged once made: read below without the lock
    }
    auto membersOf = [&](const TUnixGroup& g) {
        static const std::vector<std::string> none;
        auto it = l->primary.find(g.Gid);
        users = GroupUserMembers(g, it == l->primary.end() ? none : it->second);
        return true;
    };
    // An exact name the enumeration holds is what the exact look-up would find; one it lacks may
    // live in a source that does not enumerate.
    if (auto it = l->exact.find(name); it != l->exact.end()) return membersOf(l->groups[it->second]);
    TUnixGroup group;
    if (FindGroupByName(name, group)) return membersOf(group);
    const std::int32_t err = GetLastNTError();
    if (err != win32::ERROR_SUCCESS && err != win32::ERROR_NONE_MAPPED) RaiseLastNTError();
    if (auto it = l->folded.find(sjis::LowerAscii(name)); it != l->folded.end())
        return membersOf(l->groups[it->second]);
    return false;
}

// ---------------------------------------------------------------------------------------------

namespace {

// Below this many unknown owners each is looked up alone; from it on one listing names them.
constexpr std::size_t kListFrom = 16;

}  // namespace

AccountDirectory::AccountDirectory(std::shared_ptr<AccountSource> source) : source_(std::move(source)) {}

std::vector<const AccountDirectory::Owner*> AccountDirectory::Owners(const std::vector<uid_t>& uids) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<uid_t> unknown;
    for (uid_t uid : uids)
        if (!owners_.count(uid)) unknown.push_back(uid);
    if (unknown.size() >= kListFrom && !listed_) {
        listed_ = true;
        std::vector<std::pair<uid_t, std::string>> all;
        if (source_->ListUsers(all)) {
            std::unordered_map<uid_t, const std::string*> first;
            for (const auto& [uid, name] : all) first.emplace(uid, &name);
            for (uid_t uid : unknown) {
                auto it = first.find(uid);
                if (it != first.end()) owners_.emplace(uid, Owner{sjis::LowerAscii(*it->second)});
            }
        }
    }
    for (uid_t uid : unknown) {
        if (owners_.count(uid)) continue;  // listed, or met twice in `uids`
        std::string name;
        if (source_->UserName(uid, name))
            owners_.emplace(uid, Owner{sjis::LowerAscii(name)});
        else
            owners_.emplace(uid, std::nullopt);
    }
    std::vector<const Owner*> out;
    out.reserve(uids.size());
    for (uid_t uid : uids) {
        const auto& o = owners_.find(uid)->second;
        out.push_back(o ? &*o : nullptr);
    }
    return out;
}

const AccountDirectory::Group& AccountDirectory::GroupOf(const std::string& name) {
    std::unique_lock<std::mutex> lock(mutex_);
    auto [it, first] = groups_.try_emplace(name);
    Group& g = it->second;  // stays in place while the map grows
    if (!first) {
        answered_.wait(lock, [&] { return g.ready; });
        return g;
    }
    // Asked without the lock, so that several names can be asked at once; whoever asks for the
    // same name meanwhile waits for this answer.
    lock.unlock();
    Group answer;
    try {
        std::vector<std::string> members;
        answer.isGroup = source_->GroupUsers(name, members);
        for (const auto& m : members) answer.lowerMembers.insert(sjis::LowerAscii(m));
    } catch (...) {
        answer.error = std::current_exception();
    }
    answer.ready = true;
    lock.lock();
    g = std::move(answer);
    answered_.notify_all();
    return g;
}

OwnerFilter::OwnerFilter(AccountDirectory& directory, const std::string& userName)
    : directory_(directory), userName_(userName), lowerUserName_(sjis::LowerAscii(userName)) {}

bool OwnerFilter::Counts(const AccountDirectory::Owner* owner) {
    if (!owner) return false;
    // An empty name occurs in no account name. The plain byte search rules out most owners before
    // the search that keeps to character boundaries.
    if (!lowerUserName_.empty() && owner->lowerName.find(lowerUserName_) != std::string::npos &&
        sjis::Find(owner->lowerName, lowerUserName_) != sjis::npos)
        return true;
    if (!group_) group_ = &directory_.GroupOf(userName_);
    if (group_->error) std::rethrow_exception(group_->error);
    return group_->isGroup && group_->lowerMembers.count(owner->lowerName) != 0;
}

}  // namespace ownerfilter
