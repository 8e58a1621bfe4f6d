// The folder scanner's owner filter: does an entry's owner count for a given account or group name?
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

struct TUnixUser;
struct TUnixGroup;

namespace ownerfilter {

// What the filter asks of the accounts layer. Names are CP932.
class AccountSource {
public:
    virtual ~AccountSource() = default;
    // The account name of a user id; false when the id has no account.
    virtual bool UserName(uid_t uid, std::string& name) = 0;
    // True with the names of the group's user members when `name` is a group, false when it is
    // not one. A failing directory service throws.
    virtual bool GroupUsers(const std::string& name, std::vector<std::string>& users) = 0;
    // Every account the source can list, as uid and name in the order of its look-ups; false when
    // it lists none. Many owners are then named by one listing instead of a look-up each; an id
    // the listing lacks is still asked of UserName.
    virtual bool ListUsers(std::vector<std::pair<uid_t, std::string>>& users) {
        (void)users;
        return false;
    }
};

// The accounts of this machine's name service (NSS). A group name is matched exactly first, then
// without regard to ASCII letter case; its user members are its listed members and the users
// whose primary group it is. A failing name service raises ENTException.
//
// What it enumerates (every user, every group) it keeps for its life, so that many group names
// cost one enumeration: make one per check or scan, and an account renamed or removed since is
// seen by the next. Thread-safe.
class SystemAccounts : public AccountSource {
public:
    SystemAccounts();
    ~SystemAccounts() override;
    bool UserName(uid_t uid, std::string& name) override;
    bool GroupUsers(const std::string& name, std::vector<std::string>& users) override;
    bool ListUsers(std::vector<std::pair<uid_t, std::string>>& users) override;

private:
    struct Listing;
    const Listing& Listed();  // with mutex_ held

    std::mutex mutex_;
    std::unique_ptr<Listing> listing_;
};

// The owners and account names the filter needs, each asked of the accounts layer at most once
// for the directory's life: one check shares one among all its scans. Thread-safe; what it hands
// out stays valid and unchanged for its life, so callers read it without a lock.
class AccountDirectory {
public:
    explicit AccountDirectory(std::shared_ptr<AccountSource> source);

    struct Owner {
        std::string lowerName;  // the account name, ASCII letters lower-cased
    };
    struct Group {
        bool ready = false;  // answered (a look-up may still be under way)
        bool isGroup = false;
        std::unordered_set<std::string> lowerMembers;  // user members, lower-cased likewise
        std::exception_ptr error;                        // the look-up failed
    };

    // The accounts of these owners, in their order (null: the id has no account). Many unknown
    // ids are named from one listing of the source.
    std::vector<const Owner*> Owners(const std::vector<uid_t>& uids);
    // What `name` is as a group. A failed look-up is kept and raised by the filter that needs it.
    const Group& GroupOf(const std::string& name);

private:
    std::shared_ptr<AccountSource> source_;
    std::mutex mutex_;
    std::condition_variable answered_;
    std::unordered_map<uid_t, std::optional<Owner>> owners_;
    bool listed_ = false;
    std::unordered_map<std::string, Group> groups_;
};

// One account name's decisions. Counts an owner whose account name holds the name (a substring
// test, ASCII letter case ignored, as the system has always done it: "ad" counts "admin"'s
// entries too) or, when the name is a group's, one of its user members. The group is asked only
// once an owner needs it. One thread at a time.
class OwnerFilter {
public:
    OwnerFilter(AccountDirectory& directory, const std::string& userName);

    bool Counts(const AccountDirectory::Owner* owner);

private:
    AccountDirectory& directory_;
    std::string userName_;
    std::string lowerUserName_;
    const AccountDirectory::Group* group_ = nullptr;
};

}  // namespace ownerfilter
