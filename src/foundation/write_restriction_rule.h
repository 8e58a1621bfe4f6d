// The rule of write restriction on access lists, as the service and the console apply it: the two
// masks, which entries of a path belong to a user, when a user counts as restricted, and what a
// restriction or release writes into an entry. The walks over a folder tree, their logging and
// the not-an-access-list-file-system answers stay with each program.
//
// The programs ask different questions and so take different parameters (a Policy), on purpose:
//
//   service  restricts and releases. "Can the user still write?" decides whether a new
//            restriction is logged, so restricted means no entry of the user (of any type,
//            inherit-only ones too) holds the write-data right, and a folder without any entry
//            of the user counts as restricted. It writes kRestrictionMask or kReleaseMask whole,
//            whatever the entry held, on the folders and, unless its folders-only setting
//            (check_recursive) is on, on every file in them.
//   console  only releases, at once and by hand. "Show the release button?" is answered by the
//            first access-allowed entry of the user that governs the path itself (not an
//            inherit-only one), as the access check itself picks the user's own entry before a
//            group's; no entry means no button. The release adds kWriteData to the user's
//            access-allowed entries and leaves every other right as it was, on folders only.
//
// Both match an entry to a user by the account part of its name (accountname::Matches).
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

// Which entries of the user a program reads and writes.
enum class Entries { AnyType, AllowedOnly };
// When a user counts as restricted on a path, from the entries of its own list.
enum class Verdict { NoEntryGrantsWrite, FirstGoverningEntryLacksWrite };
// What writing a mask into an entry of the user does.
enum class Writing { Replace, AddRights };

struct Policy {
    Entries entries;
    Verdict verdict;
    Writing writing;
};

inline constexpr Policy kServicePolicy{Entries::AnyType, Verdict::NoEntryGrantsWrite,
                                       Writing::Replace};
inline constexpr Policy kConsolePolicy{Entries::AllowedOnly,
                                       Verdict::FirstGoverningEntryLacksWrite, Writing::AddRights};

AccessEntry View(const TAccessItem& item);
std::vector<AccessEntry> View(const TAccessControlList& list);

// Whether the entry is one of the user's that the program reads and writes.
bool IsUsersEntry(const Policy& policy, const AccessEntry& entry, std::string_view shortUserName);

// Whether the user's right to write on the path is taken away, by the path's own list.
bool IsRestricted(const Policy& policy, std::span<const AccessEntry> list,
                  std::string_view shortUserName);

// The mask an entry of the user holds after `mask` is written into it: `mask` itself (Replace)
// or what it held plus `mask` (AddRights).
std::uint32_t MaskAfter(const Policy& policy, std::uint32_t current, std::uint32_t mask);

}  // namespace writerule
