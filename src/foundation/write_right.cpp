#include "foundation/write_right.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>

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

// Whether an access-list entry is the user's.
bool IsUsers(const Entry& e, uid_t owner, gid_t group, const UserIds& ids) {
    switch (e.tag) {
        case Tag::UserObj: return ids.has_uid && owner == ids.uid;
        case Tag::User: return ids.has_uid && e.id == ids.uid;
        case Tag::GroupObj: return ids.has_gid && group == ids.gid;
        case Tag::Group: return ids.has_gid && e.id == ids.gid;
        case Tag::Other: return ids.everyone;
        case Tag::Mask: return false;
    }
    return false;
}

bool InGroupClass(Tag tag) { return tag == Tag::User || tag == Tag::GroupObj || tag == Tag::Group; }

// The permissions of the group class together: what a recomputed mask would be.
std::uint8_t GroupClassUnion(const EntryList& list) {
    std::uint8_t all = 0;
    for (const Entry& e : list)
        if (InGroupClass(e.tag)) all = static_cast<std::uint8_t>(all | e.perms);
    return all;
}

// Visits the user's access-list entries that grant writing: a named or group entry only as far
// as the mask lets it, so that one the mask keeps read-only is not the restriction's to take.
template <class List, class Visit>
void EachOfUsersWriting(List& access, uid_t owner, gid_t group, const UserIds& ids, Visit visit) {
    for (auto& e : access)
        if (IsUsers(e, owner, group, ids) &&
            (posixacl::EffectivePerms(access, e) & posixacl::PERM_WRITE))
            visit(e);
}

}  // namespace

bool UserMayBeGivenWrite(const EntryList& access, uid_t owner, gid_t group, const UserIds& ids) {
    bool any = false;
    EachOfUsersWriting(access, owner, group, ids, [&](const Entry&) { any = true; });
    return any;
}

std::vector<TakenEntry> Take(EntryList& access, uid_t owner, gid_t group, const UserIds& ids) {
    std::vector<TakenEntry> taken;
    const std::optional<std::uint8_t> mask = posixacl::MaskPerms(access);
    bool groupClass = false;
    EachOfUsersWriting(access, owner, group, ids, [&](Entry& e) {
        e.perms = static_cast<std::uint8_t>(e.perms & ~posixacl::PERM_WRITE);
        taken.push_back({false, e.tag, IdentityOf(e, owner, group)});
        groupClass = groupClass || InGroupClass(e.tag);
    });
    if (groupClass && mask && (*mask & posixacl::PERM_WRITE)) taken.push_back({false, Tag::Mask, 0});
    return taken;
}

// The mask: w is given back to it only when the restriction noted that it let w through, it
// lacks w now, and it equals the union of the group class as the restriction left it - the mask
// a recomputation makes (setfacl -m or -x of any entry, chmod is not one), which lost w only
// because the restriction had taken it from the entries. A mask set narrower by hand differs from
// that union (or the user's entry lost w by hand, and then nothing comes back), and stays. One set
// by hand to just that union cannot be told from a recomputation; it is widened too, to no more
// than the entries themselves grant.
bool GiveBack(EntryList& access, EntryList& defaults, uid_t owner, gid_t group,
              const std::vector<TakenEntry>& taken) {
    const std::uint8_t unionBefore = GroupClassUnion(access);
    bool changed = false;
    bool maskLetWThrough = false;
    for (const TakenEntry& t : taken) {
        if (t.tag == Tag::Mask) {
            maskLetWThrough = maskLetWThrough || !t.in_default;
            continue;
        }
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
    if (maskLetWThrough) {
        for (Entry& m : access) {
            if (m.tag != Tag::Mask || (m.perms & posixacl::PERM_WRITE) || m.perms != unionBefore)
                continue;
            const std::uint8_t unionAfter = GroupClassUnion(access);
            if (unionAfter != m.perms) {
                m.perms = unionAfter;
                changed = true;
            }
        }
    }
    return changed;
}

namespace {

constexpr std::size_t kMaxHandleBytes = 128;  // MAX_HANDLE_SZ

std::uint64_t FsidOf(const struct statfs& s) {
    std::uint32_t v[2];
    static_assert(sizeof v == sizeof s.f_fsid);
    std::memcpy(v, &s.f_fsid, sizeof v);
    return (static_cast<std::uint64_t>(v[0]) << 32) | v[1];
}

std::string Hex(const unsigned char* bytes, std::size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// A handle as recorded: its type (four bytes, most significant first), then its bytes.
struct Handle {
    struct file_handle head;
    unsigned char bytes[kMaxHandleBytes];
};

std::string HandleText(const Handle& h) {
    const auto type = static_cast<std::uint32_t>(h.head.handle_type);
    const unsigned char t[4] = {static_cast<unsigned char>(type >> 24),
                                static_cast<unsigned char>(type >> 16),
                                static_cast<unsigned char>(type >> 8),
                                static_cast<unsigned char>(type)};
    return Hex(t, 4) + Hex(h.head.f_handle, h.head.handle_bytes);
}

bool HandleFrom(const std::string& text, Handle& h) {
    if (text.size() < 10 || text.size() % 2 != 0 || (text.size() - 8) / 2 > kMaxHandleBytes)
        return false;
    std::vector<unsigned char> raw;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        unsigned value = 0;
        const auto r = std::from_chars(text.data() + i, text.data() + i + 2, value, 16);
        if (r.ec != std::errc() || r.ptr != text.data() + i + 2) return false;
        raw.push_back(static_cast<unsigned char>(value));
    }
    h.head.handle_type = static_cast<int>((std::uint32_t{raw[0]} << 24) | (std::uint32_t{raw[1]} << 16) |
                                          (std::uint32_t{raw[2]} << 8) | raw[3]);
    h.head.handle_bytes = static_cast<unsigned>(raw.size() - 4);
    std::memcpy(h.head.f_handle, raw.data() + 4, raw.size() - 4);
    return true;
}

// Whether the folder open on `fd` lies on the file system the object was recorded on.
bool OnRecordedFileSystem(int fd, const TakenPath& taken) {
    if (taken.fsid != 0) {
        struct statfs s {};
        return ::fstatfs(fd, &s) == 0 && FsidOf(s) == taken.fsid;
    }
    struct stat st {};
    return ::fstat(fd, &st) == 0 && st.st_dev == taken.dev;
}

// A folder on the recorded file system to find the object by its handle from: the nearest
// existing one above the recorded path, else `nearSysFolder` or the nearest above it. -1: none.
int FolderOnRecordedFileSystem(const TakenPath& taken, const std::string& nearSysFolder) {
    auto tryFolder = [&](const std::string& p) {
        // open_by_handle_at takes no O_PATH descriptor for the file system.
        const int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return -1;
        if (OnRecordedFileSystem(fd, taken)) return fd;
        ::close(fd);
        return -1;
    };
    auto up = [](const std::string& p) {
        const std::size_t slash = p.find_last_of('/');
        return slash == 0 ? std::string("/") : p.substr(0, slash);
    };
    for (const bool near : {false, true}) {
        const std::string& start = near ? nearSysFolder : taken.path;
        if (start.empty() || start[0] != '/') continue;
        std::string p = posixacl::StripTrailingSlashes(start);
        if (near)
            if (const int fd = tryFolder(p); fd >= 0) return fd;
        while (p != "/") {
            p = up(p);
            if (const int fd = tryFolder(p); fd >= 0) return fd;
        }
    }
    return -1;
}

std::string Said(int err) { return std::strerror(err); }

Status GiveBackOnNode(const posixacl::Node& node, const TakenPath& taken) {
    EntryList access, defaults;
    if (int err = node.ReadAccess(access)) return Status::Failed(err, "cannot read the access list: " + Said(err));
    if (int err = node.ReadDefault(defaults))
        return Status::Failed(err, "cannot read the default list: " + Said(err));
    if (!GiveBack(access, defaults, node.Uid(), node.Gid(), taken.entries)) return Status::NothingToDo();
    const bool folder = node.IsDirectory();
    if (int err = node.Write(access, folder ? std::optional<EntryList>(defaults) : std::nullopt))
        return Status::Failed(err, "cannot write the access lists: " + Said(err));
    return Status::Done();
}

TakenPath IdentityOfNode(const posixacl::Node& node) {
    TakenPath now;
    now.dev = node.Dev();
    now.ino = node.Ino();
    IdentifyObject(node.Fd(), now);
    return now;
}

}  // namespace

bool SameObject(const TakenPath& taken, const TakenPath& now) {
    if (now.ino != taken.ino) return false;
    bool proven = false;
    if (taken.has_btime) {
        if (!now.has_btime || now.btime_sec != taken.btime_sec || now.btime_nsec != taken.btime_nsec)
            return false;
        proven = true;
    }
    if (!taken.handle.empty()) {
        if (now.handle != taken.handle) return false;
        proven = true;
    }
    return proven || now.dev == taken.dev;
}

void IdentifyObject(int fd, TakenPath& out) {
    out.fsid = 0;
    out.has_btime = false;
    out.btime_sec = 0;
    out.btime_nsec = 0;
    out.handle.clear();
    struct statfs s {};
    if (::fstatfs(fd, &s) == 0) out.fsid = FsidOf(s);
    struct statx sx {};
    if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx) == 0 &&
        (sx.stx_mask & STATX_BTIME)) {
        out.has_btime = true;
        out.btime_sec = sx.stx_btime.tv_sec;
        out.btime_nsec = sx.stx_btime.tv_nsec;
    }
    Handle h{};
    h.head.handle_bytes = kMaxHandleBytes;
    int mountId = 0;
    if (::name_to_handle_at(fd, "", &h.head, &mountId, AT_EMPTY_PATH) == 0 && h.head.handle_bytes > 0 &&
        h.head.handle_bytes <= kMaxHandleBytes)
        out.handle = HandleText(h);
}

Status PlanOnPath(const std::string& sysPath, const UserIds& ids, TakenPath& out) {
    out = TakenPath{};
    out.path = sysPath;
    posixacl::Node node;
    if (int err = node.Open(sysPath)) {
        if (err == ELOOP) return Status::NothingToDo();  // a link is never followed nor changed
        if (err == ENOENT || err == ENOTDIR) return Status::Gone("no such path");
        return Status::Failed(err, "cannot open: " + Said(err));
    }
    EntryList access;
    if (int err = node.ReadAccess(access)) return Status::Failed(err, "cannot read the access list: " + Said(err));
    out.entries = Take(access, node.Uid(), node.Gid(), ids);
    // Most paths of a pass have nothing left to take: only those are identified further.
    if (out.entries.empty()) return Status::NothingToDo();
    const std::vector<TakenEntry> entries = std::move(out.entries);
    out = IdentityOfNode(node);
    out.path = sysPath;
    out.entries = entries;
    return Status::Done();
}

Status TakePlannedOnPath(const TakenPath& planned, const UserIds& ids, TakenPath& taken) {
    taken = planned;
    taken.entries.clear();
    posixacl::Node node;
    if (int err = node.Open(planned.path)) {
        if (err == ELOOP) return Status::NotFound("the path is a symbolic link now");
        if (err == ENOENT || err == ENOTDIR) return Status::Gone("no such path");
        return Status::Failed(err, "cannot open: " + Said(err));
    }
    if (!SameObject(planned, IdentityOfNode(node)))
        return Status::NotFound("the path names another object now");
    EntryList access, defaults;
    if (int err = node.ReadAccess(access)) return Status::Failed(err, "cannot read the access list: " + Said(err));
    // What the user's entries would give up now, less what was not recorded: that stays.
    std::vector<TakenEntry> unrecorded;
    for (const TakenEntry& e : Take(access, node.Uid(), node.Gid(), ids)) {
        if (std::find(planned.entries.begin(), planned.entries.end(), e) != planned.entries.end())
            taken.entries.push_back(e);
        else
            unrecorded.push_back(e);
    }
    if (taken.entries.empty()) return Status::NothingToDo();
    (void)GiveBack(access, defaults, node.Uid(), node.Gid(), unrecorded);
    if (int err = node.Write(access, std::nullopt)) {
        taken.entries.clear();
        return Status::Failed(err, "cannot write the access list: " + Said(err));
    }
    return Status::Done();
}

Status GiveBackOnPath(const TakenPath& taken, const std::string& nearSysFolder) {
    std::string why;
    {
        posixacl::Node node;
        const int err = node.Open(taken.path);
        if (err == 0) {
            if (SameObject(taken, IdentityOfNode(node))) return GiveBackOnNode(node, taken);
            why = "the path names another object now";
        } else if (err == ENOENT || err == ENOTDIR) {
            why = "the path no longer exists";
        } else if (err == ELOOP) {
            why = "the path is a symbolic link now";
        } else {
            return Status::Failed(err, "cannot open the path: " + Said(err));
        }
    }
    // The object may live on under another name: its handle finds it wherever it is on its file
    // system, and only while it is that very object (the handle's generation, the birth time).
    Handle h{};
    if (taken.handle.empty() || !HandleFrom(taken.handle, h))
        return Status::NotFound(why + "; nothing recorded finds the object elsewhere");
    const int folder = FolderOnRecordedFileSystem(taken, nearSysFolder);
    if (folder < 0)
        return Status::NotFound(why + "; its file system is not mounted above the path or the folder");
    const int fd = ::open_by_handle_at(folder, &h.head, O_PATH | O_CLOEXEC);
    const int err = errno;
    ::close(folder);
    if (fd < 0) {
        if (err == ESTALE) return Status::Gone(why + "; the object was deleted");
        return Status::NotFound(why + "; not found by its handle: " + Said(err));
    }
    posixacl::Node found;
    if (int e = found.Adopt(fd)) return Status::NotFound(why + "; the object found cannot be opened: " + Said(e));
    const TakenPath now = IdentityOfNode(found);
    if (now.ino != taken.ino ||
        (taken.has_btime && (!now.has_btime || now.btime_sec != taken.btime_sec ||
                             now.btime_nsec != taken.btime_nsec)))
        return Status::NotFound(why + "; the object its handle finds is not the one taken from");
    return GiveBackOnNode(found, taken);
}

}  // namespace writeright
