// Files whose name a user chose or another account can influence (an export or report named on
// the command line or in a dialog, a log in a folder others may write): never written through a
// symbolic link.
//
//   tarvix::WriteOutputFile("/tmp/users.csv", bytes);          // throws std::system_error
//   const int fd = tarvix::OpenOutputForAppend(logName);       // throws std::system_error
//
// A symbolic link as the last part of the path is refused with ELOOP (IsRefusedLink tells that
// case), and the link and whatever it points at are left alone. Links are never resolved by hand,
// so the kernel's protected-symlinks rule stays in force too.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <system_error>

namespace tarvix {

// Replaces the file with `bytes` in one step, as WriteFileAtomically does: what was there (a file,
// a hard link to another file) is replaced by a new file of `mode`, never written into. A folder
// gives EISDIR.
void WriteOutputFile(const std::string& path, std::string_view bytes, mode_t mode = 0600);

// Opens a regular file for appending, creating it with `mode`; close-on-exec. Anything but a
// regular file (a FIFO, a device) gives EINVAL.
int OpenOutputForAppend(const std::string& path, mode_t mode = 0644);

// Whether a failure of the two functions above was the refusal of a symbolic link.
bool IsRefusedLink(const std::system_error& e);

}  // namespace tarvix
