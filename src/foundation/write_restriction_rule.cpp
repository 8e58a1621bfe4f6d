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

bool IsUsersEntry(const Policy& policy, const AccessEntry& entry, std::string_view shortUserName) {
    if (policy.entries == Entries::AllowedOnly && !entry.allowed) return false;
    return accountname::Matches(entry.account, shortUserName);
}

bool IsRestricted(const Policy& policy, std::span<const AccessEntry> list,
                  std::string_view shortUserName) {
    switch (policy.verdict) {
        case Verdict::NoEntryGrantsWrite:
            for (const AccessEntry& e : list)
                if (IsUsersEntry(policy, e, shortUserName) && (e.mask & kWriteDataRight)) return false;
            return true;
        case Verdict::FirstGoverningEntryLacksWrite:
            for (const AccessEntry& e : list)
                if (!e.inherit_only && IsUsersEntry(policy, e, shortUserName))
                    return (e.mask & kWriteDataRight) == 0;
            return false;
    }
    return false;
}

std::uint32_t MaskAfter(const Policy& policy, std::uint32_t current, std::uint32_t mask) {
    return policy.writing == Writing::Replace ? mask : current | mask;
}

}  // namespace writerule
