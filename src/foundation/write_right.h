// Taking a user's right to write away from the access lists of one file or folder, and giving
// back exactly what was taken, onto the very object it was taken from.
//
// A restriction takes the write permission from the user's own entries of the access list only,
// and only from those that grant it (as far as the mask lets them): the owner entry when the user
// owns the path, the user's named entry, the owning-group and named entries of the group of the
// same name (a private group), and the other entry for "Everyone". The default list is never
// changed: what others make in a restricted folder meanwhile inherits the defaults as they were,
// and the next pass restricts (and records) it like the rest, so that its release leaves it as
// it would be had there been no restriction. The mask, every other entry and the owner's read
// and execute permissions stay as they are, so that a release that puts back the taken
// permissions leaves the lists exactly as they were, and a user whom the mask kept from writing
// before is kept from it after the release too.
//
// What was taken is told entry by entry (TakenEntry); a release puts w back into those entries
// where they still exist, still stand for the same identity and lack it, and never adds one.
// Records of earlier builds may name default entries; those are given back the same way.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/posix_acl.h"
#include "foundation/restriction_status.h"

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
// (access list, id 0) takes nothing: it records that the mask let w through when the restriction
// took w from an entry of the group class, so that a release can undo a narrowing of the mask
// that only the restriction's own change caused (see GiveBack).
struct TakenEntry {
    bool in_default = false;
    posixacl::Tag tag = posixacl::Tag::User;
    std::uint32_t id = 0;
    bool operator==(const TakenEntry&) const = default;
};

// Whether one of the user's entries in the access list grants the write permission.
bool UserMayBeGivenWrite(const posixacl::EntryList& access, uid_t owner, gid_t group,
                         const UserIds& ids);

// Takes w from the user's access-list entries that grant it; returns them, with a Mask entry
// when one of them was of the group class. The mask stays as it is.
std::vector<TakenEntry> Take(posixacl::EntryList& access, uid_t owner, gid_t group,
                             const UserIds& ids);

// Puts w back into the taken entries that are still there for the same identity and lack it
// (never making one), and widens a mask that a recomputation narrowed (see write_right.cpp);
// true when a list changed.
bool GiveBack(posixacl::EntryList& access, posixacl::EntryList& defaults, uid_t owner,
              gid_t group, const std::vector<TakenEntry>& taken);

// One path and what was taken from it. The path is the system's (UTF-8); the object is known by
// its inode and what identifies it beyond (below), so that a name that now stands for another
// object is left alone and a moved or remounted object is found again.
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

// What taking would take from the user's entries on the path now, without writing (a final
// symbolic link is not followed): `out` names the entries and the object. Done: something is
// there to take; NothingToDo: nothing of the user's grants w there (or the path is a symbolic
// link); Gone: no such path; Failed: the list could not be read.
Status PlanOnPath(const std::string& sysPath, const UserIds& ids, TakenPath& out);
// Takes, once the plan is recorded, on the planned object only the planned entries that still
// grant w, and nothing else; `taken` tells what was taken. Done: something was taken;
// NothingToDo: nothing planned grants w any more; Gone: no such path; NotFound: the path names
// another object (or a link) now; Failed: the list could not be read or written.
Status TakePlannedOnPath(const TakenPath& planned, const UserIds& ids, TakenPath& taken);

// Gives back what was taken, onto the object it was taken from: the one at the recorded path
// when its inode, birth time and handle (those recorded) match - the device number may differ
// when one of them proves it - else the object found by its handle on the recorded file system,
// whose nearest mounted folder is looked for above the recorded path, then above `nearSysFolder`
// (the restriction's folder). Done or NothingToDo: the object has back what was taken; Gone: it
// was deleted; NotFound: it cannot be found for certain (the record must keep it); Failed.
Status GiveBackOnPath(const TakenPath& taken, const std::string& nearSysFolder = {});

// Whether `now` is the object `recorded` was taken from: the same inode, and the birth time and
// handle where they were recorded. The device number counts only when neither was: a disk that
// comes back under another number is still the same disk.
bool SameObject(const TakenPath& recorded, const TakenPath& now);

// What identifies the object open on `fd` beyond its inode (fsid, birth time, handle) in `out`.
void IdentifyObject(int fd, TakenPath& out);

}  // namespace writeright
