// Whether a user can still write to a path, read from the path's own access list as the service
// asks it before it restricts (the log's "restricted" entry): restricted means no entry of the
// user (of any type, inherit-only ones too) holds the write-data right, and a path without any
// entry of the user counts as restricted. An entry is the user's by the account part of its name
// (accountname::Matches). The masks are those the access lists show for a restricted and a
// released entry.
//
// What a restriction takes from the lists and a release gives back is foundation/write_right.h.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

class TAccessControlList;
class TAccessItem;

namespace writerule {

// The write-data right (write to a file, add a file to a folder).
inline constexpr std::uint32_t kWriteDataRight = 0x2;
// Read, list, traverse and delete; no right to create or enlarge.
inline constexpr std::uint32_t kRestrictionMask = 0x1300E9;
// The restriction mask plus write data, append data, write extended and plain attributes.
inline constexpr std::uint32_t kReleaseMask = 0x1301FF;

// One entry of an access list as the rule sees it.
struct AccessEntry {
    std::string_view account;
    std::uint32_t mask = 0;
    bool allowed = true;       // an access-allowed entry (the other kind: denied)
    bool inherit_only = false;  // passes on to new entries, does not govern the path itself
};

AccessEntry View(const TAccessItem& item);
std::vector<AccessEntry> View(const TAccessControlList& list);

// Whether the entry is one of the user's.
bool IsUsersEntry(const AccessEntry& entry, std::string_view shortUserName);

// Whether the user's right to write on the path is taken away, by the path's own list.
bool IsRestricted(std::span<const AccessEntry> list, std::string_view shortUserName);

}  // namespace writerule
