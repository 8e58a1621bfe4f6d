// Taking a user's right to write away from the access lists of one file or folder, and giving
// back exactly what was taken.
//
// A restriction takes the write permission from the user's own entries only, and only from
// those that grant it (as far as the mask lets them): the owner entry when the user owns the path, the user's named entry, the
// owning-group and named entries of the group of the same name (a private group), the other
// entry for "Everyone", and the named and other entries of a folder's default list. The mask,
// every other entry and the owner's read and execute permissions stay as they are, so that a
// release that puts back the taken permissions leaves the lists exactly as they were, and a
// user whom the mask kept from writing before is kept from it after the release too.
//
// What was taken is told entry by entry (TakenEntry); a release puts w back into those entries
// where they still exist and still stand for the same identity, and touches nothing else.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/posix_acl.h"

namespace writeright {

// The ids whose entries are the user's (by the name's account part; CP932).
struct UserIds {
    bool has_uid = false, has_gid = false, everyone = false;
    uid_t uid = 0;
    gid_t gid = 0;
    bool Any() const { return has_uid || has_gid || everyone; }
};
UserIds IdsOf(const std::string& shortUserName);

// One entry whose write permission a restriction took. `id` is the uid or gid the entry stands
// for: the named id, or the owner (owning group) for the owner (owning-group) entry. A Mask entry
// takes nothing: it records that the mask let w through when the restriction took, so that a
// release can undo a narrowing of the mask that only the restriction's own change caused.
struct TakenEntry {
    bool in_default = false;
    posixacl::Tag tag = posixacl::Tag::User;
    std::uint32_t id = 0;
    bool operator==(const TakenEntry&) const = default;
};

// Whether one of the user's entries in the lists grants the write permission.
bool UserMayBeGivenWrite(const posixacl::EntryList& access, const posixacl::EntryList& defaults,
                         uid_t owner, gid_t group, const UserIds& ids);

// Takes w from the user's entries that grant it; returns them. The mask stays as it is.
std::vector<TakenEntry> Take(posixacl::EntryList& access, posixacl::EntryList& defaults,
                             uid_t owner, gid_t group, const UserIds& ids);

// Puts w back into the taken entries that are still there for the same identity; true when a
// list changed.
bool GiveBack(posixacl::EntryList& access, posixacl::EntryList& defaults, uid_t owner,
              gid_t group, const std::vector<TakenEntry>& taken);

// One path and what was taken from it. The path is the system's (UTF-8); the file is known by
// its device and inode, so that a name that now stands for another file is left alone.
struct TakenPath {
    std::string path;
    std::uint64_t dev = 0, ino = 0;
    // What does not change when the disk comes back under another device number or the object
    // is moved: the file system's id (statfs; 0 unknown), the birth time (statx; has_btime) and
    // the file system's handle for the object (name_to_handle_at: type, then bytes, in hex; ""
    // none).
    std::uint64_t fsid = 0;
    bool has_btime = false;
    std::int64_t btime_sec = 0;
    std::uint32_t btime_nsec = 0;
    std::string handle;
    std::vector<TakenEntry> entries;
};

// Takes w from the user's entries on the path (a final symbolic link is not followed) and
// tells what it took in `out` (no entries: nothing was taken). 0 or an errno value.
int TakeOnPath(const std::string& sysPath, const UserIds& ids, TakenPath& out);

// Gives back what was taken on the path. 0 also when the path is gone or stands for another
// file now (nothing to give back there); else an errno value.
int GiveBackOnPath(const TakenPath& taken);

}  // namespace writeright
