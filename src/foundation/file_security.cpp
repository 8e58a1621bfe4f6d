/*
 * Translates between a file's POSIX access and default lists and an NT-style DACL, and applies
 * that translation in TNTFileSecurity's Read and Write. Read opens the path and builds a
 * descriptor from the owner's and group's SIDs and DaclFromPosix, then stores it self-relative and
 * makes it absolute. Write accepts only a DACL change: PosixFromDacl folds its allowed entries
 * into lists, fills in missing base entries, keeps execute bits of a regular file, and recomputes
 * masks before the node writes them. DaclFromPosix sizes the ACL from the planned entries before
 * it fills it.
 */
#include "foundation/file_security.h"

#include <algorithm>
#include <vector>

#include "foundation/nt_exception.h"
#include "foundation/nt_sid.h"
#include "foundation/sjis.h"

using namespace ntsec;
using posixacl::Entry;
using posixacl::EntryList;
using posixacl::Tag;

namespace filesec {

namespace {

// Inherit-only keeps the default entries off the folder itself; they reach only the new files and
// folders created in it.
constexpr std::uint8_t kDefaultFlags =
    OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE | INHERIT_ONLY_ACE;

struct PlannedAce {
    TSid sid;
    std::uint32_t mask;
    std::uint8_t flags;
};

// Default entries name CREATOR OWNER and CREATOR GROUP for the owner and owning group, so each
// child applies them to its own owner. The mask tag gets an empty TSid, but Plan skips mask
// entries before calling this.
TSid SidOf(const Entry& e, uid_t owner, gid_t group, bool defaults) {
    switch (e.tag) {
        case Tag::UserObj:
            return defaults ? CreatorOwnerSid() : UidToSid(owner);
        case Tag::User:
            return UidToSid(e.id);
        case Tag::GroupObj:
            return defaults ? CreatorGroupSid() : GidToSid(group);
        case Tag::Group:
            return GidToSid(e.id);
        case Tag::Other:
            return WorldSid();
        case Tag::Mask:
            break;
    }
    return TSid();
}

// Appends one planned entry per non-mask entry, in list order. Its rights are the entry's
// effective permissions, so a named user with rw under mask r appears with read only: the DACL
// shows what the mask actually allows.
void Plan(const EntryList& list, uid_t owner, gid_t group, bool defaults,
          std::vector<PlannedAce>& out) {
    for (const Entry& e : list) {
        if (e.tag == Tag::Mask) continue;
        out.push_back({SidOf(e, owner, group, defaults),
                       posixacl::MaskFromPerms(posixacl::EffectivePerms(list, e)),
                       defaults ? kDefaultFlags : std::uint8_t{0}});
    }
}

// Adds the permissions to the entry of that identity, or appends one.
void Grant(EntryList& list, Tag tag, std::uint32_t id, std::uint8_t perms) {
    // Merging makes several allowed entries for one identity add up: r from one ACE and w from
    // another give rw.
    for (Entry& e : list) {
        if (e.tag == tag && e.id == id) {
            e.perms |= perms;
            return;
        }
    }
    list.push_back({tag, id, perms});
}

const Entry* FindEntry(const EntryList& list, Tag tag, std::uint32_t id) {
    for (const Entry& e : list) {
        if (e.tag == tag && e.id == id) return &e;
    }
    return nullptr;
}

// The owner, owning-group and other entries every list needs.
void CompleteBase(EntryList& list, const EntryList& from) {
    // Each missing base entry copies its effective permissions from `from`, or gets none when
    // `from` lacks it too; completed from an empty list, an absent owner, group or other entry has
    // no rights.
    for (Tag tag : {Tag::UserObj, Tag::GroupObj, Tag::Other}) {
        if (FindEntry(list, tag, 0)) continue;
        const Entry* source = FindEntry(from, tag, 0);
        std::uint8_t perms = source ? posixacl::EffectivePerms(from, *source) : 0;
        list.push_back({tag, 0, perms});
    }
}

}  // namespace

std::uint32_t DaclFromPosix(const EntryList& access, const EntryList& defaults, uid_t owner,
                            gid_t group, Acl& out) {
    std::vector<PlannedAce> aces;
    Plan(access, owner, group, false, aces);
    Plan(defaults, owner, group, true, aces);
    // Each ACE takes 8 bytes plus its SID. Three entries with 12-byte SIDs need ACL_HEADER_SIZE +
    // 60. The sum is kept in 64 bits so that a long list is rejected by the MAX_ACL_SIZE test
    // instead of wrapping.
    std::uint64_t size = ACL_HEADER_SIZE;
    for (const PlannedAce& a : aces) size += 8 + a.sid.Length();
    if (size > MAX_ACL_SIZE) return ERROR_INVALID_PARAMETER;
    Acl acl;
    if (std::uint32_t rc = acl.Initialize(static_cast<std::uint32_t>(size), ACL_REVISION))
        return rc;
    for (const PlannedAce& a : aces) {
        if (std::uint32_t rc = acl.AddAccessAllowedAce(ACL_REVISION, a.mask, a.sid.Bytes()))
            return rc;
        // The flags go on the entry just appended, which is always the last one.
        if (std::uint32_t rc = acl.SetAceFlags(acl.AceCount() - 1u, a.flags)) return rc;
    }
    // `out` is assigned only on success; after any failure it keeps what it held.
    out = std::move(acl);
    return 0;
}

std::uint32_t PosixFromDacl(const Acl& dacl, uid_t owner, gid_t group, bool folder,
                            const EntryList* current, PosixLists& out) {
    EntryList access, defaults;
    bool ownerTaken = false, groupTaken = false;
    for (std::uint32_t i = 0; i < dacl.AceCount(); ++i) {
        AceView ace;
        if (std::uint32_t rc = dacl.GetAce(i, ace)) return rc;
        // Denied entries, like every kind but allowed, have no POSIX form.
        if (ace.type != ACCESS_ALLOWED_ACE_TYPE) return ERROR_NOT_SUPPORTED;
        std::optional<TSid> sid = TSid::FromBytes(ace.sid);
        if (!sid) return ERROR_INVALID_SID;
        // Permissions come from the mask alone; the SID decides which list entry receives them.
        std::uint8_t perms = posixacl::PermsFromMask(ace.mask);
        // An inherit-only entry reaches new children alone; an inheritable one reaches both.
        bool here = !(ace.flags & INHERIT_ONLY_ACE);
        // A file takes no default list, so on a file an inherit-only entry contributes nothing at
        // all.
        bool inherited = folder && (ace.flags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE));
        uid_t uid;
        gid_t gid;
        if (SidToUid(*sid, uid)) {
            if (here) {
                // The first entry of the owner is user::, a further one a named entry.
                bool isOwner = uid == owner && !ownerTaken;
                ownerTaken = ownerTaken || isOwner;
                Grant(access, isOwner ? Tag::UserObj : Tag::User, isOwner ? 0 : uid, perms);
            }
            if (inherited) Grant(defaults, Tag::User, uid, perms);
        } else if (SidToGid(*sid, gid)) {
            if (here) {
                bool isGroup = gid == group && !groupTaken;
                groupTaken = groupTaken || isGroup;
                Grant(access, isGroup ? Tag::GroupObj : Tag::Group, isGroup ? 0 : gid, perms);
            }
            if (inherited) Grant(defaults, Tag::Group, gid, perms);
        } else if (*sid == WorldSid()) {
            // Everyone maps to other:: in either list; the owner filter order does not apply to
            // it.
            if (here) Grant(access, Tag::Other, 0, perms);
            if (inherited) Grant(defaults, Tag::Other, 0, perms);
        } else if (*sid == CreatorOwnerSid()) {
            // Stands for the owner of a new child only; nothing on the folder itself.
            if (inherited) Grant(defaults, Tag::UserObj, 0, perms);
        } else if (*sid == CreatorGroupSid()) {
            if (inherited) Grant(defaults, Tag::GroupObj, 0, perms);
        } else {
            return ERROR_NONE_MAPPED;
        }
    }
    // An owner, group or other entry the DACL leaves out is added with no rights.
    CompleteBase(access, {});
    if (current) {
        // Only a regular file passes `current`: an entry that was rw- stays rw- even when the DACL
        // grants execute, and one that was rwx keeps x when the DACL leaves it out.
        for (Entry& e : access) {
            const Entry* before = FindEntry(*current, e.tag, e.id);
            std::uint8_t x =
                before ? posixacl::EffectivePerms(*current, *before) & posixacl::PERM_EXECUTE : 0;
            e.perms = static_cast<std::uint8_t>((e.perms & ~posixacl::PERM_EXECUTE) | x);
        }
    }
    // The DACL has no mask entry, so the mask is rebuilt from the merged entries before sorting.
    posixacl::RecomputeMask(access);
    posixacl::SortEntries(access);
    // An empty default list is returned as empty, which the header documents as the folder keeping
    // no default list.
    if (!defaults.empty()) {
        // Base entries the list leaves out come from the folder's own, as setfacl -d does.
        CompleteBase(defaults, access);
        posixacl::RecomputeMask(defaults);
        posixacl::SortEntries(defaults);
    }
    out.access = std::move(access);
    out.defaults = std::move(defaults);
    return 0;
}

}  // namespace filesec

// Only the stored CP932 name changes; no descriptor is read or freed here.
void TNTFileSecurity::SetFileName(const std::string& value) {
    if (value != objectName_) objectName_ = value;
}

std::string TNTFileSecurity::SystemPath() const {
    std::string path;
    // A name that does not convert raises instead of returning an empty path.
    if (!sjis::TryToUtf8(objectName_, path)) RaiseSecurityError(ERROR_INVALID_PARAMETER);
    return path;
}

std::string TNTFileSecurity::RootedPath() const {
    std::string path = SystemPath();
    // Anything not starting with '/' counts as relative and gives an empty string.
    return !path.empty() && path[0] == '/' ? path : std::string();
}

std::string TNTFileSecurity::FileSystem() {
    std::string path = RootedPath();
    if (path.empty()) return "";
    std::string name;
    RaiseErrno(posixacl::FileSystemType(path, name));
    return name;
}

bool TNTFileSecurity::IsNTFS() {
    std::string path = RootedPath();
    if (path.empty()) return false;
    bool carries = false;
    RaiseErrno(posixacl::CarriesPosixAcls(path, carries));
    return carries;
}

namespace {

// An empty name is blank too, since all_of over no characters is true.
bool Blank(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c == ' '; });
}

}  // namespace

// The old descriptor is freed before the blank-name test, so a blank name leaves the object
// without one. Each part is read only when asked for; the descriptor is built self-relative first
// and then turned absolute.
void TNTFileSecurity::Read(std::uint32_t parts) {
    FreeDescriptor();
    if (Blank(objectName_)) return;
    posixacl::Node node;
    RaiseErrno(node.Open(SystemPath()));
    SecurityDescriptor sd;
    if (parts & OWNER_SECURITY_INFORMATION) sd.owner = UidToSid(node.Uid()).Bytes();
    if (parts & GROUP_SECURITY_INFORMATION) sd.group = GidToSid(node.Gid()).Bytes();
    if (parts & DACL_SECURITY_INFORMATION) {
        EntryList access, defaults;
        RaiseErrno(node.ReadAccess(access));
        RaiseErrno(node.ReadDefault(defaults));
        Acl dacl;
        RaiseSecurityError(filesec::DaclFromPosix(access, defaults, node.Uid(), node.Gid(), dacl));
        sd.SetDacl(true, std::move(dacl), false);
    }
    Bytes selfRelative;
    RaiseSecurityError(ntsec::MakeSelfRelative(sd, selfRelative));
    SetSelfRelative(std::move(selfRelative));
    MakeAbsolute();
}

void TNTFileSecurity::Write(std::uint32_t parts) {
    // Owner, group and audit list are not changed through this object.
    if (parts & ~DACL_SECURITY_INFORMATION) RaiseSecurityError(ERROR_NOT_SUPPORTED);
    // Without a DACL request, or for a blank name, nothing is done and no error is raised.
    if (!(parts & DACL_SECURITY_INFORMATION) || Blank(objectName_)) return;
    const auto& sd = AbsoluteDescriptor();
    // A missing or null DACL (everybody may do everything) has no POSIX form.
    if (!sd || !sd->DaclPresent() || !sd->dacl) RaiseSecurityError(ERROR_NOT_SUPPORTED);
    posixacl::Node node;
    RaiseErrno(node.Open(SystemPath()));
    EntryList current;
    // Only a regular file's access list is read, since only there are execute bits carried over;
    // folders take execute from the DACL.
    if (node.IsRegular()) RaiseErrno(node.ReadAccess(current));
    filesec::PosixLists lists;
    RaiseSecurityError(filesec::PosixFromDacl(*sd->dacl, node.Uid(), node.Gid(), node.IsDirectory(),
                                              node.IsRegular() ? &current : nullptr, lists));
    // A folder is always written with a default list, even an empty one; a file is written without
    // one.
    RaiseErrno(node.Write(lists.access, node.IsDirectory()
                                            ? std::optional<EntryList>(lists.defaults)
                                            : std::nullopt));
}
