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

// Removes the temporary files that saves of `path` left behind when they were killed
// (".name.XXXXXX" beside it); returns how many.
int RemoveStaleTemporaries(const std::string& path);

}  // namespace tarvix
