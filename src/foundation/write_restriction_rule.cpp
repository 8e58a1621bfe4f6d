/*
 * Turns access-list items into AccessEntry views and checks them: a path counts as restricted
 * unless some entry whose account matches the user holds the write-data bit, whatever its type or
 * inheritance.
 */
#include "foundation/write_restriction_rule.h"

#include "foundation/abstract_security.h"
#include "foundation/account_name.h"

namespace writerule {

AccessEntry View(const TAccessItem& item) {
    return {item.UserName(), item.Mask(), item.AceType() == actAccessAllowed,
            item.Flags().Contains(acfInheritOnly)};
}

std::vector<AccessEntry> View(const TAccessControlList& list) {
    std::vector<AccessEntry> entries;
    entries.reserve(static_cast<std::size_t>(list.Count()));
    for (int i = 0; i < list.Count(); ++i)
        entries.push_back(View(*list.Items(i)));
    return entries;
}

bool IsUsersEntry(const AccessEntry& entry, std::string_view shortUserName) {
    return accountname::Matches(entry.account, shortUserName);
}

// An empty list, or one without any of the user's entries, yields true.
bool IsRestricted(std::span<const AccessEntry> list, std::string_view shortUserName) {
    for (const AccessEntry& e : list)
        if (IsUsersEntry(e, shortUserName) && (e.mask & kWriteDataRight)) return false;
    return true;
}

}  // namespace writerule
