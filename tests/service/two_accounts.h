// An account source that knows two accounts: files owned by uid 4101 belong to "taro", by 4102
// to "hanako"; any other owner has no account.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "foundation/owner_filter.h"

class TwoAccounts : public ownerfilter::AccountSource {
  public:
    bool UserName(uid_t uid, std::string& name) override {
        if (uid == 4101) return name = "taro", true;
        if (uid == 4102) return name = "hanako", true;
        return false;
    }
    bool GroupUsers(const std::string&, std::vector<std::string>&) override { return false; }
};
