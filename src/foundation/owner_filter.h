// The folder scanner's owner filter: does an entry's owner count for a given account or group name?
#pragma once

#include <sys/types.h>

#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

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
};

// The accounts of this machine's name service (NSS). A group name is matched exactly first, then
// without regard to ASCII letter case; its user members are its listed members and the users
// whose primary group it is. A failing name service raises ENTException.
class SystemAccounts : public AccountSource {
public:
    bool UserName(uid_t uid, std::string& name) override;
    bool GroupUsers(const std::string& name, std::vector<std::string>& users) override;
};

// One scan's decisions, one per owner id. Thread-safe: the accounts layer is asked once per id
// and the group's members once per scan, however many entries and threads ask.
class OwnerFilter {
public:
    OwnerFilter(AccountSource& source, std::string userName);

    bool Counts(uid_t uid);

private:
    bool Decide(uid_t uid);

    AccountSource& source_;
    std::string lowerUserName_;
    std::string userName_;
    std::mutex mutex_;
    std::unordered_map<uid_t, bool> decided_;
    bool groupFetched_ = false;
    bool isGroup_ = false;
    std::vector<std::string> members_;
};

}  // namespace ownerfilter
