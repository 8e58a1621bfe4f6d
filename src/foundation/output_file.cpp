#include "foundation/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/atomic_file.h"

namespace tarvix {

namespace {

[[noreturn]] void Fail(int error, const std::string& path) {
    throw std::system_error(error, std::generic_category(), path);
}

}  // namespace

void WriteOutputFile(const std::string& path, std::string_view bytes, mode_t mode) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) Fail(ELOOP, path);
        if (S_ISDIR(st.st_mode)) Fail(EISDIR, path);
    } else if (errno != ENOENT) {
        Fail(errno, path);
    }
    // The new file is renamed over the name: should a link appear there meanwhile, the rename
    // replaces the link itself and its target stays untouched.
    WriteFileAtomically(path, bytes, mode);
}

int OpenOutputForAppend(const std::string& path, mode_t mode) {
    // Non-blocking so that a FIFO planted under the name cannot hold the program.
    const int fd = ::open(
        path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0) {
        int error = errno == ENXIO ? EINVAL : errno;
        // In a sticky folder the kernel may refuse another account's link with EACCES first.
        if (struct stat st{}; ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) error = ELOOP;
        Fail(error, path);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        Fail(error, path);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        Fail(EINVAL, path);
    }
    ::fcntl(fd, F_SETFL, O_WRONLY | O_APPEND);
    return fd;
}

bool IsRefusedLink(const std::system_error& e) {
    return e.code() == std::error_code(ELOOP, std::generic_category());
}

}  // namespace tarvix
