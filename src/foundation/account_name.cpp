/*
 * Splits "DOMAIN\name" account names at the last backslash, found as a whole CP932 character, and
 * compares the name part exactly.
 */
#include "foundation/account_name.h"

#include "foundation/sjis.h"

namespace accountname {

std::string ShortName(std::string_view name) {
    const std::size_t backslash = sjis::LastDelimiter("\\", name);
    return std::string(backslash == sjis::npos ? name : name.substr(backslash + 1));
}

bool Matches(std::string_view accountName, std::string_view shortUserName) {
    // "DOMAIN\" has an empty short name; rejecting an empty user first keeps it from matching such
    // a name.
    return !shortUserName.empty() && ShortName(accountName) == shortUserName;
}

}  // namespace accountname
