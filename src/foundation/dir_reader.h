// Low-level directory access shared by the folder scanner, the folder walker and the file lister.
//
// Paths here are the file system's own bytes (UTF-8 on this platform). Subfolders are opened
// relative to the folder a walk started from, refusing every symbolic link on the way, so a folder
// swapped for a link while a walk runs is never followed out of the tree, and a walk holds a
// bounded number of descriptors however deep the tree is.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dirio {

// Opens a folder to list. `rel` is relative to `rootFd` ("" is the root itself) and may be longer
// than the system's path limit. Returns a descriptor or -1 (errno set).
int OpenBeneath(int rootFd, std::string_view rel);

// Closes a folder's descriptor when the scope ends, also when a handler throws. -1 holds nothing.
struct FdCloser {
    int fd;
    ~FdCloser();
};

// Opens the folder a walk starts from; the caller's own path is taken as given (links in it are
// followed). Returns a descriptor or -1 (errno set; ENOTDIR for a file).
int OpenRoot(const std::string& path);

// Reads the entries of an open folder in the order the file system lists them, without "." and
// "..". A name stays valid until the next call of Next.
class DirStream {
public:
    explicit DirStream(int fd);
    ~DirStream();
    DirStream(const DirStream&) = delete;
    DirStream& operator=(const DirStream&) = delete;

    // Starts over on another folder, keeping the buffer.
    void Reset(int fd);

    // False at the end of the listing or on a read error (error() then tells which).
    bool Next(std::string_view& name, unsigned char& type);
    int error() const { return error_; }

private:
    int fd_;
    std::vector<char> buf_;
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
    int error_ = 0;
};

struct Entry {
    std::string name;
    unsigned char type;  // DT_* value; DT_UNKNOWN when the file system does not tell
};

// Reads a whole folder. False (with what was read, errno set) on a read error.
bool ReadAll(int fd, std::vector<Entry>& out);

// True for an error that makes a folder unlistable in itself: access denied, gone, not a folder,
// or a symbolic link refused. Any other error (descriptors or memory exhausted, an I/O error)
// says nothing about the folder, so a walk that meets it is incomplete.
bool Unlistable(int err);

// Listing order of every walk: names compared with ASCII letters folded, then byte by byte.
// UTF-8 multi-byte sequences hold no ASCII bytes, so folding bytes is safe here.
int CompareNames(std::string_view a, std::string_view b);
void SortEntries(std::vector<Entry>& entries);

// Orders two paths relative to one walk root ("a/b/c") as a depth-first walk in listing order
// meets them: component by component, a folder before what it holds.
int ComparePaths(std::string_view a, std::string_view b);

// Length of the UTF-8 sequence at `i` when its lead byte is one and all its continuation bytes
// follow, else 0.
std::size_t Utf8SequenceLength(std::string_view s, std::size_t i);

// File-system bytes to CP932 for display. Characters without a CP932 form and bytes that are not
// UTF-8 become '?', as the system's own code-page file functions report such names.
std::string ToCp932Lossy(std::string_view osText);

// Joins a folder and a name with one '/'.
std::string Join(std::string_view dir, std::string_view name);

// Makes a path absolute against the current folder and drops ".", ".." and repeated or trailing
// slashes, as the system expands a folder name. False when the current folder cannot be read.
bool ExpandPath(std::string_view path, std::string& out);

// File-attribute bits of an entry, derived from its status and name.
enum : std::uint8_t {
    kAttrReadOnly = 0x01,
    kAttrHidden = 0x02,
    kAttrSysFile = 0x04,
    kAttrVolumeID = 0x08,
    kAttrDirectory = 0x10,
    kAttrArchive = 0x20,
};
std::uint8_t AttributesOf(mode_t mode, std::string_view name);

}  // namespace dirio
