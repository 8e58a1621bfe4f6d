// Replaces a file in one step, so that a crash or a full disk never leaves half of it.
//
//   tarvix::WriteFileAtomically("/opt/tarvix/env.csv", bytes);   // mode 0600
//
// Writes a temporary file in the same folder (one without a name until it is complete, where the
// file system allows), flushes it to disk, renames it over `path` and flushes the folder. `path` is
// an operating-system path (UTF-8 bytes). On failure it throws std::system_error, leaves the old
// file (if any) as it was and removes the temporary file.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace tarvix {

void WriteFileAtomically(const std::string& path, std::string_view bytes, mode_t mode = 0600);

// The same for a file that others may have set up: an existing `path` keeps its permission bits,
// its owner and its group; a new one gets `newFileMode`. Throws as above, also when the owner
// cannot be given (a caller that is not the owner and not root).
void ReplaceFileAtomically(const std::string& path, std::string_view bytes,
                           mode_t newFileMode = 0600);

// `path` with a symbolic link in its last part replaced by what it points at, again and again
// (a relative target counts from the link's folder), so that a save replaces the link's target
// and keeps the link. The path itself when it is no link (or does not exist); throws
// std::system_error (ELOOP) for a chain of links that does not end.
std::string FollowFinalLinks(const std::string& path);

// A new file that takes the place of `path` in one step, once it is complete, for data written
// in pieces (a download) as well as at once; WriteFileAtomically and ReplaceFileAtomically are
// made of it.
//
//   tarvix::StagedFile file(path);   // throws std::system_error; mode 0600 until changed
//   file.Write(piece);               // or write(file.fd(), ...)
//   file.Commit();                   // on disk, renamed over `path`, the folder flushed
//
// While it is written the file has no name, where the file system allows, so a killed process
// leaves nothing behind; otherwise (and from Name() on) it is called "<prefix><name>.XXXXXX"
// beside `path`, which RemoveStaleTemporaries(path, prefix) clears away. A file that is not
// committed is removed when the object goes. Failures throw std::system_error naming `path`.
class StagedFile {
public:
    explicit StagedFile(std::string path, std::string_view prefix = ".");
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    int fd() const { return fd_; }
    void Write(std::string_view bytes);
    // Gives the file its temporary name, when it has none yet; for a caller that must do more
    // in the folder between naming and the commit. Returns that name.
    const std::string& Name();
    void Commit();

private:
    std::string path_;
    std::string folder_;
    std::string stem_;  // the temporary name without its random end
    std::string temp_;  // "" while the file has no name
    int fd_ = -1;
    bool committed_ = false;
};

// Removes the temporary files that saves of `path` left behind when they were killed
// ("<prefix><name>.XXXXXX" beside it); returns how many.
int RemoveStaleTemporaries(const std::string& path, std::string_view prefix = ".");

}  // namespace tarvix
