#include "foundation/write_right.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include <cerrno>

#include "foundation/sjis.h"

namespace writeright {

using posixacl::Entry;
using posixacl::EntryList;
using posixacl::Tag;

UserIds IdsOf(const std::string& shortUserName) {
    UserIds ids;
    std::string name;
    if (shortUserName.empty() || !sjis::TryToUtf8(shortUserName, name)) return ids;
    std::vector<char> buf(16384);
    passwd pw{}, *pwr = nullptr;
    if (::getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &pwr) == 0 && pwr) {
        ids.has_uid = true;
        ids.uid = pw.pw_uid;
    }
    group gr{}, *grr = nullptr;
    if (::getgrnam_r(name.c_str(), &gr, buf.data(), buf.size(), &grr) == 0 && grr) {
        ids.has_gid = true;
        ids.gid = gr.gr_gid;
    }
    ids.everyone = name == "Everyone";
    return ids;
}

namespace {

// The identity an entry stands for, as a TakenEntry names it.
std::uint32_t IdentityOf(const Entry& e, uid_t owner, gid_t group) {
    switch (e.tag) {
        case Tag::UserObj: return owner;
        case Tag::GroupObj: return group;
        default: return e.id;
    }
}

// Whether the entry is the user's. In a default list the owner and owning-group entries stand
// for whoever will own a new file, so they are nobody's in particular.
bool IsUsers(const Entry& e, bool inDefault, uid_t owner, gid_t group, const UserIds& ids) {
    switch (e.tag) {
        case Tag::UserObj: return !inDefault && ids.has_uid && owner == ids.uid;
        case Tag::User: return ids.has_uid && e.id == ids.uid;
        case Tag::GroupObj: return !inDefault && ids.has_gid && group == ids.gid;
        case Tag::Group: return ids.has_gid && e.id == ids.gid;
        case Tag::Other: return ids.everyone;
        case Tag::Mask: return false;
    }
    return false;
}

// Visits the user's entries that grant writing: a named or group entry only as far as the mask
// lets it, so that one the mask keeps read-only is not the restriction's to take.
template <class Visit>
void EachOfUsersWriting(EntryList& access, EntryList& defaults, uid_t owner, gid_t group,
                        const UserIds& ids, Visit visit) {
    for (EntryList* list : {&access, &defaults}) {
        const bool inDefault = list == &defaults;
        for (Entry& e : *list)
            if (IsUsers(e, inDefault, owner, group, ids) &&
                (posixacl::EffectivePerms(*list, e) & posixacl::PERM_WRITE))
                visit(e, inDefault);
    }
}

}  // namespace

bool UserMayBeGivenWrite(const EntryList& access, const EntryList& defaults, uid_t owner,
                         gid_t group, const UserIds& ids) {
    EntryList a = access, d = defaults;
    bool any = false;
    EachOfUsersWriting(a, d, owner, group, ids, [&](Entry&, bool) { any = true; });
    return any;
}

std::vector<TakenEntry> Take(EntryList& access, EntryList& defaults, uid_t owner, gid_t group,
                             const UserIds& ids) {
    std::vector<TakenEntry> taken;
    EachOfUsersWriting(access, defaults, owner, group, ids, [&](Entry& e, bool inDefault) {
        e.perms = static_cast<std::uint8_t>(e.perms & ~posixacl::PERM_WRITE);
        taken.push_back({inDefault, e.tag, IdentityOf(e, owner, group)});
    });
    return taken;
}

bool GiveBack(EntryList& access, EntryList& defaults, uid_t owner, gid_t group,
              const std::vector<TakenEntry>& taken) {
    bool changed = false;
    for (const TakenEntry& t : taken) {
        EntryList& list = t.in_default ? defaults : access;
        for (Entry& e : list) {
            if (e.tag != t.tag || IdentityOf(e, owner, group) != t.id) continue;
            // A default list's owner entries are never taken; one named so is not ours.
            if (t.in_default && (e.tag == Tag::UserObj || e.tag == Tag::GroupObj)) continue;
            if (!(e.perms & posixacl::PERM_WRITE)) {
                e.perms = static_cast<std::uint8_t>(e.perms | posixacl::PERM_WRITE);
                changed = true;
            }
        }
    }
    return changed;
}

int TakeOnPath(const std::string& sysPath, const UserIds& ids, TakenPath& out) {
    out = TakenPath{};
    out.path = sysPath;
    posixacl::Node node;
    if (int err = node.Open(sysPath)) return err;
    EntryList access, defaults;
    if (int err = node.ReadAccess(access)) return err;
    if (int err = node.ReadDefault(defaults)) return err;
    out.dev = node.Dev();
    out.ino = node.Ino();
    std::vector<TakenEntry> taken = Take(access, defaults, node.Uid(), node.Gid(), ids);
    if (taken.empty()) return 0;
    const bool folder = node.IsDirectory();
    if (int err = node.Write(access, folder ? std::optional<EntryList>(defaults) : std::nullopt))
        return err;
    out.entries = std::move(taken);
    return 0;
}

int GiveBackOnPath(const TakenPath& taken) {
    posixacl::Node node;
    if (int err = node.Open(taken.path)) return err == ENOENT || err == ELOOP ? 0 : err;
    if (node.Dev() != taken.dev || node.Ino() != taken.ino) return 0;
    EntryList access, defaults;
    if (int err = node.ReadAccess(access)) return err;
    if (int err = node.ReadDefault(defaults)) return err;
    if (!GiveBack(access, defaults, node.Uid(), node.Gid(), taken.entries)) return 0;
    const bool folder = node.IsDirectory();
    return node.Write(access, folder ? std::optional<EntryList>(defaults) : std::nullopt);
}

}  // namespace writeright
