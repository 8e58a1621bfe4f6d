/*
 * Moves POSIX access lists between the EntryList form and libacl objects, and reads and writes
 * them on files reached without following links a user could have planted. A Node opens a path by
 * walking it one component at a time and keeps the resulting descriptor. Its reads and writes go
 * through the descriptor's /proc/self/fd name, because the libacl calls used here take a path.
 * LookWithoutFollowing reads the extended-attribute form directly instead. Validate, SortEntries
 * and RecomputeMask keep lists well formed, and two helpers report whether the nearest existing
 * folder of a path carries access lists and what file system holds it.
 */
#include "foundation/posix_acl.h"

#include <acl/libacl.h>
#include <fcntl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cerrno>
#include <climits>
#include <fstream>
#include <sstream>
#include <vector>

#include "foundation/nt_security.h"

namespace posixacl {

namespace {

// Frees a libacl object on every path out.
class AclHandle {
  public:
    // Owns the acl_t it is given; a null handle owns nothing.
    explicit AclHandle(acl_t acl = nullptr) : acl_(acl) {}
    ~AclHandle() {
        if (acl_) acl_free(acl_);
    }
    AclHandle(const AclHandle&) = delete;
    AclHandle& operator=(const AclHandle&) = delete;
    acl_t get() const { return acl_; }
    // Frees the object held before taking the new one.
    void reset(acl_t acl) {
        if (acl_) acl_free(acl_);
        acl_ = acl;
    }
    explicit operator bool() const { return acl_ != nullptr; }

  private:
    acl_t acl_;
};

// A failing libacl call may leave errno at 0; EIO then keeps a failure from reading as success to
// callers that test for 0.
int LastErrno() { return errno != 0 ? errno : EIO; }

struct TagPair {
    Tag tag;
    acl_tag_t libacl;
};
// The single mapping table used in both directions, one row per Tag.
constexpr TagPair kTags[] = {
    {Tag::UserObj, ACL_USER_OBJ}, {Tag::User, ACL_USER}, {Tag::GroupObj, ACL_GROUP_OBJ},
    {Tag::Group, ACL_GROUP},      {Tag::Mask, ACL_MASK}, {Tag::Other, ACL_OTHER},
};

// ACL_UNDEFINED_TAG for a Tag that has no row in kTags.
acl_tag_t LibaclTag(Tag tag) {
    for (const TagPair& p : kTags) {
        if (p.tag == tag) return p.libacl;
    }
    return ACL_UNDEFINED_TAG;
}

// Walks the entries with ACL_FIRST_ENTRY, then ACL_NEXT_ENTRY, until acl_get_entry stops returning
// 1. It builds a local list so `out` is replaced only on success.
int FromLibacl(acl_t acl, EntryList& out) {
    EntryList list;
    acl_entry_t entry;
    for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl, which, &entry) == 1;
         which = ACL_NEXT_ENTRY) {
        acl_tag_t tag;
        if (acl_get_tag_type(entry, &tag) != 0) return LastErrno();
        const TagPair* pair = std::find_if(std::begin(kTags), std::end(kTags),
                                           [tag](const TagPair& p) { return p.libacl == tag; });
        // A libacl tag outside the six known ones makes the whole list EINVAL.
        if (pair == std::end(kTags)) return EINVAL;
        Entry e;
        e.tag = pair->tag;
        if (tag == ACL_USER || tag == ACL_GROUP) {
            // The qualifier is an allocated copy, read as a uid or gid according to the tag and
            // freed at once.
            void* q = acl_get_qualifier(entry);
            if (!q) return LastErrno();
            e.id = tag == ACL_USER ? *static_cast<uid_t*>(q) : *static_cast<gid_t*>(q);
            acl_free(q);
        }
        acl_permset_t permset;
        if (acl_get_permset(entry, &permset) != 0) return LastErrno();
        // acl_get_perm returns 1 for a set bit, and each of the three libacl bits maps to one PERM
        // bit.
        e.perms =
            static_cast<std::uint8_t>((acl_get_perm(permset, ACL_READ) == 1 ? PERM_READ : 0) |
                                      (acl_get_perm(permset, ACL_WRITE) == 1 ? PERM_WRITE : 0) |
                                      (acl_get_perm(permset, ACL_EXECUTE) == 1 ? PERM_EXECUTE : 0));
        list.push_back(e);
    }
    // Sorted so the caller sees the order SortEntries defines, whatever order libacl returned.
    SortEntries(list);
    out = std::move(list);
    return 0;
}

// Fills `acl` with the entries; acl_create_entry may move the list, hence the pointer.
int FillLibacl(acl_t* acl, const EntryList& list) {
    for (const Entry& e : list) {
        acl_entry_t entry;
        if (acl_create_entry(acl, &entry) != 0) return LastErrno();
        acl_tag_t tag = LibaclTag(e.tag);
        if (acl_set_tag_type(entry, tag) != 0) return LastErrno();
        // The id is copied into a variable of the exact type, since libacl reads the qualifier
        // through a pointer to that type.
        if (tag == ACL_USER) {
            uid_t uid = e.id;
            if (acl_set_qualifier(entry, &uid) != 0) return LastErrno();
        } else if (tag == ACL_GROUP) {
            gid_t gid = e.id;
            if (acl_set_qualifier(entry, &gid) != 0) return LastErrno();
        }
        acl_permset_t permset;
        // Cleared first, so only the bits named in the entry end up set.
        if (acl_get_permset(entry, &permset) != 0 || acl_clear_perms(permset) != 0) {
            return LastErrno();
        }
        if ((e.perms & PERM_READ) && acl_add_perm(permset, ACL_READ) != 0) return LastErrno();
        if ((e.perms & PERM_WRITE) && acl_add_perm(permset, ACL_WRITE) != 0) return LastErrno();
        if ((e.perms & PERM_EXECUTE) && acl_add_perm(permset, ACL_EXECUTE) != 0) return LastErrno();
        if (acl_set_permset(entry, permset) != 0) return LastErrno();
    }
    return 0;
}

// Validate refuses a list with a duplicate or missing entry before libacl is touched; acl_valid
// checks again once the object is filled. On any failure the object is freed and `out` keeps what
// it held.
int ToLibacl(const EntryList& list, AclHandle& out) {
    if (int err = Validate(list)) return err;
    acl_t acl = acl_init(static_cast<int>(list.size()));
    if (!acl) return LastErrno();
    int err = FillLibacl(&acl, list);
    if (err == 0 && acl_valid(acl) != 0) err = EINVAL;
    if (err) {
        acl_free(acl);
        return err;
    }
    out.reset(acl);
    return 0;
}

// Named entries are the ones that require a mask (see Validate).
bool IsNamed(const Entry& e) { return e.tag == Tag::User || e.tag == Tag::Group; }
// The group class is the set of entries a mask limits: named users, the owning group and named
// groups.
bool InGroupClass(const Entry& e) {
    return e.tag == Tag::User || e.tag == Tag::GroupObj || e.tag == Tag::Group;
}

constexpr int kMaxLinks = 40;  // as the kernel allows in one lookup

bool TrustedOwner(uid_t uid) { return uid == 0 || uid == geteuid(); }

// Whether no user could have put `entry` where it stands in `folder`, or swapped it for
// another: the folder belongs to root (or to this process's user) and nobody else may write
// it, or only its owners may rename what is in it (the sticky bit) and the entry is theirs.
// (With an extended access list the group bits are its mask, so a named entry that may write
// shows there too.)
bool SafeStep(const struct stat& folder, const struct stat& entry) {
    // Example: a root-owned folder of mode 0755 is safe for any entry. /tmp at 1777 is writable by
    // others but sticky, so it is safe only for entries owned by root or this user.
    if (!TrustedOwner(folder.st_uid)) return false;
    if ((folder.st_mode & (S_IWGRP | S_IWOTH)) == 0) return true;
    return (folder.st_mode & S_ISVTX) != 0 && TrustedOwner(entry.st_uid);
}

// Opens the path with O_PATH, one component at a time, so that no symbolic link is followed
// that a user could have planted: a link in an earlier component is followed only when it
// belongs to root (or this process's user) and every step to it was safe (above); the last
// component is never followed (ELOOP). A relative path starts at the current folder. 0 with the
// descriptor in `fd`, else errno.
int OpenWithoutPlantedLinks(const std::string& path, int& fd) {
    if (path.empty()) return ENOENT;
    // A NUL would cut the name short and name another file.
    if (path.find('\0') != std::string::npos) return EINVAL;
    std::vector<std::string> pending;  // components still to walk, the next one last
    // Splits on '/', dropping empty parts and ".", and appends them reversed so that back() is the
    // next one. Example: "a//./b/" leaves pending as [b, a]. ".." is kept and opened like any
    // other name.
    auto push = [&pending](const std::string& text) {
        std::vector<std::string> parts;
        std::size_t start = 0;
        // Uses <= so the part after the last slash is taken even when no slash follows it.
        while (start <= text.size()) {
            std::size_t slash = text.find('/', start);
            if (slash == std::string::npos) slash = text.size();
            std::string part = text.substr(start, slash - start);
            if (!part.empty() && part != ".") parts.push_back(std::move(part));
            start = slash + 1;
        }
        pending.insert(pending.end(), parts.rbegin(), parts.rend());
    };
    int current = open(path[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (current < 0) return errno;
    push(path);
    // Counts followed links over the whole walk, including those reached through a link's own
    // text.
    int links = 0;
    bool safe = true;  // no user could have changed the way here
    while (!pending.empty()) {
        std::string name = std::move(pending.back());
        pending.pop_back();
        // With O_PATH, O_NOFOLLOW opens a final symbolic link itself instead of failing, so the
        // fstat below can see S_ISLNK.
        int next = openat(current, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            int err = errno;
            close(current);
            return err;
        }
        struct stat st, folder;
        if (fstat(next, &st) != 0 || fstat(current, &folder) != 0) {
            int err = errno;
            close(next);
            close(current);
            return err;
        }
        // Once a step is unsafe, the flag stays false, so every later link is refused however
        // trusted its owner.
        safe = safe && SafeStep(folder, st);
        if (S_ISLNK(st.st_mode)) {
            // A link is followed only when components remain after it, the limit is not passed,
            // every step so far was safe and its owner is trusted.
            bool follow =
                !pending.empty() && ++links <= kMaxLinks && safe && TrustedOwner(st.st_uid);
            std::string target;
            if (follow) {
                target.resize(PATH_MAX);
                // An empty name reads the link that the O_PATH descriptor refers to; a result that
                // fills the whole buffer may be cut short, so it is refused.
                ssize_t n = readlinkat(next, "", target.data(), target.size());
                follow = n > 0 && static_cast<std::size_t>(n) < target.size();
                if (follow) target.resize(static_cast<std::size_t>(n));
            }
            close(next);
            if (!follow) {
                close(current);
                return ELOOP;
            }
            // A relative target resolves against `current`, the folder that holds the link, which
            // stays open.
            if (target[0] == '/') {
                // The text of a trusted link leads from the root again.
                close(current);
                current = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
                if (current < 0) return errno;
            }
            // The target's components go in front of what remained, and `current` does not move.
            push(target);
            continue;
        }
        close(current);
        current = next;
        // A non-directory with components still to walk gives ENOTDIR.
        if (!pending.empty() && !S_ISDIR(st.st_mode)) {
            close(current);
            return ENOTDIR;
        }
    }
    // The caller owns the descriptor and must close it.
    fd = current;
    return 0;
}

// Opens the path, or its nearest existing parent, without following a final link; a link is
// replaced by the folder that holds it.
int OpenNearest(const std::string& path, int& fd) {
    // Only absolute paths are taken. Example: if "/a/b/link" is refused with ELOOP, "/a/b" is
    // tried; a missing "/x/y" falls back to "/x", then "/".
    std::string p = StripTrailingSlashes(path);
    if (p.empty() || p[0] != '/') return EINVAL;
    for (;;) {
        int err = OpenWithoutPlantedLinks(p, fd);
        if (err == 0) return 0;
        if (err == ENOENT || err == ELOOP) {
            if (p == "/") return ENOENT;
            std::size_t slash = p.find_last_of('/');
            // A parent found at position 0 is the root itself.
            p = slash == 0 ? std::string("/") : StripTrailingSlashes(p.substr(0, slash));
            continue;
        }
        return err;
    }
}

// A name the kernel resolves to the open file itself, which lets path-taking calls act on the
// descriptor.
std::string FdPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace

// Any data, generic or all-access bit of a class sets its PERM bit; GENERIC_ALL alone gives read,
// write and execute.
std::uint8_t PermsFromMask(std::uint32_t mask) {
    using namespace ntsec;
    std::uint8_t perms = 0;
    if (mask & (FILE_READ_DATA | GENERIC_READ | GENERIC_ALL)) perms |= PERM_READ;
    if (mask & (FILE_WRITE_DATA | FILE_APPEND_DATA | GENERIC_WRITE | GENERIC_ALL)) {
        perms |= PERM_WRITE;
    }
    if (mask & (FILE_EXECUTE | GENERIC_EXECUTE | GENERIC_ALL)) perms |= PERM_EXECUTE;
    return perms;
}

std::uint32_t MaskFromPerms(std::uint8_t perms) {
    using namespace ntsec;
    std::uint32_t mask = 0;
    if (perms & PERM_READ) mask |= FILE_GENERIC_READ;
    if (perms & PERM_WRITE) mask |= FILE_GENERIC_WRITE;
    if (perms & PERM_EXECUTE) mask |= FILE_GENERIC_EXECUTE;
    return mask;
}

// The first Mask entry, or nullopt when the list has none.
std::optional<std::uint8_t> MaskPerms(const EntryList& list) {
    for (const Entry& e : list) {
        if (e.tag == Tag::Mask) return e.perms;
    }
    return std::nullopt;
}

// Owner, other and mask entries are not limited. Example: a named user with 7 under a mask of 5
// gets 5; with no mask its own bits stand.
std::uint8_t EffectivePerms(const EntryList& list, const Entry& entry) {
    if (!InGroupClass(entry)) return entry.perms;
    auto mask = MaskPerms(list);
    return mask ? static_cast<std::uint8_t>(entry.perms & *mask) : entry.perms;
}

// Orders by the Tag enumerators, then by id; the sort is stable, so equal entries keep their
// order.
void SortEntries(EntryList& list) {
    std::stable_sort(list.begin(), list.end(), [](const Entry& a, const Entry& b) {
        if (a.tag != b.tag) return a.tag < b.tag;
        return a.id < b.id;
    });
}

// Drops every mask, then adds one only when named entries exist, as the union of group-class bits.
// Example: owning group 4 and a named user 2 give a mask of 6.
void RecomputeMask(EntryList& list) {
    std::erase_if(list, [](const Entry& e) { return e.tag == Tag::Mask; });
    if (std::none_of(list.begin(), list.end(), IsNamed)) return;
    std::uint8_t mask = 0;
    for (const Entry& e : list) {
        if (InGroupClass(e)) mask |= e.perms;
    }
    list.push_back(Entry{Tag::Mask, 0, mask});
    SortEntries(list);
}

// Requires exactly one owner, owning-group and other entry, at most one mask, and a mask whenever
// a named entry exists. Named duplicates are found by pairwise comparison, and order is not
// checked.
int Validate(const EntryList& list) {
    int userObj = 0, groupObj = 0, other = 0, mask = 0;
    bool named = false;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const Entry& e = list[i];
        if (e.perms & ~PERM_ALL) return EINVAL;
        switch (e.tag) {
            case Tag::UserObj:
                ++userObj;
                break;
            case Tag::GroupObj:
                ++groupObj;
                break;
            case Tag::Other:
                ++other;
                break;
            case Tag::Mask:
                ++mask;
                break;
            case Tag::User:
            case Tag::Group:
                named = true;
                for (std::size_t j = 0; j < i; ++j) {
                    if (list[j].tag == e.tag && list[j].id == e.id) return EINVAL;
                }
                break;
        }
    }
    if (userObj != 1 || groupObj != 1 || other != 1 || mask > 1) return EINVAL;
    if (named && mask == 0) return EINVAL;
    return 0;
}

Node::~Node() {
    if (fd_ >= 0) close(fd_);
}

namespace {

// The file system's extended-attribute form of a list: a version word, then (tag, perm, id)
// entries in kernel order.
int ParseXattr(const char* data, std::size_t size, EntryList& out) {
    // Each entry is two 16-bit fields and a 32-bit id, 8 bytes. Example: a 4-byte header plus
    // three entries is 28 bytes, and any other remainder is EINVAL.
    struct Raw {
        std::uint16_t tag, perm;
        std::uint32_t id;
    };
    if (size < 4 || (size - 4) % sizeof(Raw) != 0) return EINVAL;
    std::uint32_t version;
    // memcpy reads the version word without assuming the buffer is aligned.
    std::memcpy(&version, data, 4);
    if (version != 2) return EINVAL;
    out.clear();
    for (std::size_t off = 4; off < size; off += sizeof(Raw)) {
        Raw r;
        std::memcpy(&r, data + off, sizeof r);
        Entry e;
        // Each code maps to one Tag; an unknown code fails the whole list.
        switch (r.tag) {
            case 0x01: e.tag = Tag::UserObj; break;
            case 0x02: e.tag = Tag::User; e.id = r.id; break;
            case 0x04: e.tag = Tag::GroupObj; break;
            case 0x08: e.tag = Tag::Group; e.id = r.id; break;
            case 0x10: e.tag = Tag::Mask; break;
            case 0x20: e.tag = Tag::Other; break;
            default: return EINVAL;
        }
        // Only the low three permission bits are kept.
        e.perms = static_cast<std::uint8_t>(r.perm & 7);
        out.push_back(e);
    }
    return 0;
}

// 0 with the list, ENODATA when the path has none, another errno value on failure.
int ReadXattrList(const std::string& path, const char* name, EntryList& out) {
    // A 4096-byte buffer is tried first. On ERANGE the size is asked for and the value read again
    // into a buffer 64 bytes larger, leaving room should it grow between the calls.
    char buf[4096];
    const ssize_t n = lgetxattr(path.c_str(), name, buf, sizeof buf);
    if (n < 0) {
        if (errno != ERANGE) return errno;
        const ssize_t need = lgetxattr(path.c_str(), name, nullptr, 0);
        if (need < 0) return errno;
        std::vector<char> big(static_cast<std::size_t>(need) + 64);
        const ssize_t m = lgetxattr(path.c_str(), name, big.data(), big.size());
        if (m < 0) return errno;
        return ParseXattr(big.data(), static_cast<std::size_t>(m), out);
    }
    return ParseXattr(buf, static_cast<std::size_t>(n), out);
}

}  // namespace

int LookWithoutFollowing(const std::string& path, struct stat& st, EntryList& access,
                         EntryList& defaults) {
    // Uses lstat and lgetxattr on the path itself, and a link at the end gives ELOOP.
    if (lstat(path.c_str(), &st) != 0) return errno;
    if (S_ISLNK(st.st_mode)) return ELOOP;
    int err = ReadXattrList(path, "system.posix_acl_access", access);
    // With no access attribute, the three entries come from the mode bits. Example: 0640 gives an
    // owner entry of 6, an owning-group entry of 4 and an other entry of 0.
    if (err == ENODATA) {
        access = {{Tag::UserObj, 0, static_cast<std::uint8_t>((st.st_mode >> 6) & 7)},
                  {Tag::GroupObj, 0, static_cast<std::uint8_t>((st.st_mode >> 3) & 7)},
                  {Tag::Other, 0, static_cast<std::uint8_t>(st.st_mode & 7)}};
    } else if (err != 0) {
        return err;
    }
    // Default lists are read only for directories, and a directory without one yields an empty
    // list.
    defaults.clear();
    if (S_ISDIR(st.st_mode)) {
        err = ReadXattrList(path, "system.posix_acl_default", defaults);
        if (err == ENODATA) defaults.clear();
        else if (err != 0) return err;
    }
    return 0;
}

// The previous descriptor is closed first, so after a failure the node holds none.
int Node::Open(const std::string& path) {
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    int fd = -1;
    if (int err = OpenWithoutPlantedLinks(path, fd)) return err;
    return Adopt(fd);
}

// Takes ownership even on failure, closing `fd`; passing the descriptor already held does not
// close it twice.
int Node::Adopt(int fd) {
    if (fd_ >= 0 && fd_ != fd) close(fd_);
    fd_ = -1;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        int err = errno;
        close(fd);
        return err;
    }
    if (S_ISLNK(st.st_mode)) {
        close(fd);
        return ELOOP;
    }
    // The stat fields are cached for IsDirectory, IsRegular and the getters.
    fd_ = fd;
    mode_ = st.st_mode;
    uid_ = st.st_uid;
    gid_ = st.st_gid;
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    return 0;
}

bool Node::IsDirectory() const { return S_ISDIR(mode_); }
bool Node::IsRegular() const { return S_ISREG(mode_); }

std::string Node::ProcPath() const { return FdPath(fd_); }

// errno is cleared first so that LastErrno reports what acl_get_file set, or EIO.
int Node::ReadAccess(EntryList& out) const {
    if (fd_ < 0) return EBADF;
    errno = 0;
    AclHandle acl(acl_get_file(ProcPath().c_str(), ACL_TYPE_ACCESS));
    if (!acl) return LastErrno();
    return FromLibacl(acl.get(), out);
}

// A non-directory has no default list: the result is empty and the call succeeds.
int Node::ReadDefault(EntryList& out) const {
    if (fd_ < 0) return EBADF;
    if (!IsDirectory()) {
        out.clear();
        return 0;
    }
    errno = 0;
    AclHandle acl(acl_get_file(ProcPath().c_str(), ACL_TYPE_DEFAULT));
    if (!acl) return LastErrno();
    return FromLibacl(acl.get(), out);
}

// Both libacl objects are built before the file is touched, so an invalid list changes nothing.
// When `defaults` is nullopt or the node is not a directory, the default list is left alone; an
// empty list deletes it.
int Node::Write(const EntryList& access, const std::optional<EntryList>& defaults) const {
    if (fd_ < 0) return EBADF;
    bool setDefaults = defaults && IsDirectory();
    AclHandle newAccess, newDefault;
    if (int err = ToLibacl(access, newAccess)) return err;
    if (setDefaults && !defaults->empty()) {
        if (int err = ToLibacl(*defaults, newDefault)) return err;
    }
    std::string path = ProcPath();
    errno = 0;
    // The current access list is kept to restore if the default step fails.
    AclHandle oldAccess(acl_get_file(path.c_str(), ACL_TYPE_ACCESS));
    if (!oldAccess) return LastErrno();
    if (acl_set_file(path.c_str(), ACL_TYPE_ACCESS, newAccess.get()) != 0) return LastErrno();
    if (!setDefaults) return 0;
    int rc = newDefault ? acl_set_file(path.c_str(), ACL_TYPE_DEFAULT, newDefault.get())
                        : acl_delete_def_file(path.c_str());
    if (rc == 0) return 0;
    int err = LastErrno();
    // The restore's own result is not checked; the default step's error is returned.
    acl_set_file(path.c_str(), ACL_TYPE_ACCESS, oldAccess.get());
    return err;
}

// A lone "/" is kept; "/a//" becomes "/a".
std::string StripTrailingSlashes(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

// Works on the nearest existing folder, so a path not yet created can be asked about. ENODATA
// means the file system supports access lists even though this file has none, while EOPNOTSUPP or
// ENOTSUP means it does not.
int CarriesPosixAcls(const std::string& path, bool& carries) {
    int fd = -1;
    if (int err = OpenNearest(path, fd)) return err;
    ssize_t n = getxattr(FdPath(fd).c_str(), "system.posix_acl_access", nullptr, 0);
    int err = n >= 0 ? 0 : errno;
    close(fd);
    if (n >= 0 || err == ENODATA) {
        carries = true;
        return 0;
    }
    if (err == EOPNOTSUPP || err == ENOTSUP) {
        carries = false;
        return 0;
    }
    return err;
}

int FileSystemType(const std::string& path, std::string& name) {
    int fd = -1;
    if (int err = OpenNearest(path, fd)) return err;
    struct stat st;
    struct statfs sfs;
    bool statOk = fstat(fd, &st) == 0;
    bool statfsOk = fstatfs(fd, &sfs) == 0;
    // errno comes from whichever of the two calls failed.
    int err = statOk && statfsOk ? 0 : errno;
    close(fd);
    if (err) return err;
    // The mount table names the type exactly; match the mount by its device.
    std::ifstream mountinfo("/proc/self/mountinfo");
    std::string line;
    std::string device = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    // A mountinfo line holds the mount id, the parent id and major:minor; the type is the first
    // field after " - ". The first line with a matching device wins.
    while (std::getline(mountinfo, line)) {
        std::istringstream fields(line);
        std::string id, parent, majmin;
        if (!(fields >> id >> parent >> majmin) || majmin != device) continue;
        std::size_t sep = line.find(" - ");
        if (sep == std::string::npos) continue;
        std::istringstream rest(line.substr(sep + 3));
        std::string type;
        if (rest >> type) {
            name = type;
            return 0;
        }
    }
    struct Magic {
        unsigned long magic;
        const char* name;
    };
    // When no mount matches, the statfs magic decides, and "unknown" is the result when that has
    // no match either.
    static constexpr Magic kMagics[] = {
        {0xEF53, "ext4"},        {0x58465342, "xfs"},   {0x9123683E, "btrfs"},
        {0x01021994, "tmpfs"},   {0x858458F6, "ramfs"}, {0x4D44, "vfat"},
        {0x6969, "nfs"},         {0xFF534D42, "cifs"},  {0xFE534D42, "smb2"},
        {0x794C7630, "overlay"}, {0x2FC12FC1, "zfs"},   {0xF2F52010, "f2fs"},
        {0x5346544E, "ntfs"},    {0x65735546, "fuse"},
    };
    for (const Magic& m : kMagics) {
        if (static_cast<unsigned long>(sfs.f_type) == m.magic) {
            name = m.name;
            return 0;
        }
    }
    name = "unknown";
    return 0;
}

}  // namespace posixacl
