// The POSIX access lists of files and folders (libacl), the mapping between Windows file access
// masks and rwx, and the questions asked of a path's file system.
//
// Paths are UTF-8. A final symbolic link is never followed: the service runs as root and a user
// could plant a link to a system file in a folder it restricts. Failing operations return an
// errno value (0 = success).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace posixacl {

constexpr std::uint8_t PERM_READ = 4;
constexpr std::uint8_t PERM_WRITE = 2;
constexpr std::uint8_t PERM_EXECUTE = 1;
constexpr std::uint8_t PERM_ALL = 7;

// In the order the kernel keeps them.
enum class Tag : std::uint8_t { UserObj, User, GroupObj, Group, Mask, Other };

struct Entry {
    Tag tag = Tag::UserObj;
    std::uint32_t id = 0;  // uid or gid for User and Group; 0 otherwise
    std::uint8_t perms = 0;
    bool operator==(const Entry&) const = default;
};
using EntryList = std::vector<Entry>;

// r <- FILE_READ_DATA, w <- FILE_WRITE_DATA or FILE_APPEND_DATA, x <- FILE_EXECUTE; the generic
// rights count as their file rights (GENERIC_ALL as all three).
std::uint8_t PermsFromMask(std::uint32_t mask);
// r -> FILE_GENERIC_READ, w -> FILE_GENERIC_WRITE, x -> FILE_GENERIC_EXECUTE, combined.
std::uint32_t MaskFromPerms(std::uint8_t perms);

// The mask entry's permissions, if the list has one.
std::optional<std::uint8_t> MaskPerms(const EntryList& list);
// What an entry grants: named users and all group entries are limited by the mask.
std::uint8_t EffectivePerms(const EntryList& list, const Entry& entry);
// Kernel order: by tag, then by id.
void SortEntries(EntryList& list);
// Sets the mask to the union of the group class (named users, owning group, named groups) when
// the list has named entries, and drops it when it has none.
void RecomputeMask(EntryList& list);
// 0 for a list the kernel accepts (one owner, owning-group and other entry, a mask when there are
// named entries, no id twice), EINVAL otherwise.
int Validate(const EntryList& list);

// Reads a path's access list (synthesised from the mode bits when it has no extended one) and,
// for a folder, its default list, together with its status, without following a final symbolic
// link (ELOOP for a link). For quick looks only: the path is looked up afresh by each call, so a
// change must go through Node.
int LookWithoutFollowing(const std::string& path, struct stat& st, EntryList& access,
                         EntryList& defaults);

// A file or folder held open by its own inode (O_PATH, O_NOFOLLOW), so that every later read or
// write reaches that inode even when the name is replaced meanwhile.
class Node {
  public:
    Node() = default;
    ~Node();
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    // ELOOP when the path names a symbolic link.
    int Open(const std::string& path);
    // Takes over an O_PATH descriptor of a file or folder (closed with the node, also on
    // failure); ELOOP for a symbolic link.
    int Adopt(int fd);
    // The descriptor the node holds (O_PATH), for questions asked of the very object.
    int Fd() const { return fd_; }
    bool IsOpen() const { return fd_ >= 0; }
    bool IsDirectory() const;
    bool IsRegular() const;
    uid_t Uid() const { return uid_; }
    gid_t Gid() const { return gid_; }
    // The file's identity, as it was when opened.
    dev_t Dev() const { return dev_; }
    ino_t Ino() const { return ino_; }

    // The access list (synthesised from the mode bits when the file has no extended one).
    int ReadAccess(EntryList& out) const;
    // The default list of a folder; empty when it has none or the node is not a folder.
    int ReadDefault(EntryList& out) const;
    // Validates both lists, then sets the access list and, when `defaults` is given, the
    // default list of a folder (an empty list removes it). When the second step fails the old
    // access list is put back, so the file never keeps half a change.
    int Write(const EntryList& access, const std::optional<EntryList>& defaults) const;

  private:
    std::string ProcPath() const;

    int fd_ = -1;
    mode_t mode_ = 0;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
};

// The path without trailing slashes, which would make the kernel follow a final link; "/" stays.
std::string StripTrailingSlashes(const std::string& path);

// Whether the file system of the path, or of its nearest existing parent when it does not exist
// yet, carries POSIX access lists. 0 with the answer in `carries`, else errno.
int CarriesPosixAcls(const std::string& path, bool& carries);
// The type name of that file system as the mount table gives it ("ext4", "xfs", "tmpfs", ...).
int FileSystemType(const std::string& path, std::string& name);

}  // namespace posixacl
