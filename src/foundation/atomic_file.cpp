#include "foundation/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <system_error>

namespace tarvix {

namespace {

[[noreturn]] void Fail(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

std::string FolderOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

void WriteFileAtomically(const std::string& path, std::string_view bytes, mode_t mode) {
    std::string folder = FolderOf(path);
    std::string base = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    if (base.empty()) Fail(EISDIR, path);

    std::string temp = folder + "/." + base + ".XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) Fail(errno, path);

    auto abandon = [&](int error, const char* step) {
        close(fd);
        unlink(temp.c_str());
        Fail(error, path + ": " + step);
    };
    if (fchmod(fd, mode) != 0) abandon(errno, "chmod");
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            abandon(errno, "write");
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (fsync(fd) != 0) abandon(errno, "fsync");
    if (close(fd) != 0) {
        int error = errno;
        unlink(temp.c_str());
        Fail(error, path + ": close");
    }
    if (rename(temp.c_str(), path.c_str()) != 0) {
        int error = errno;
        unlink(temp.c_str());
        Fail(error, path + ": rename");
    }
    // The rename itself must reach the disk too.
    int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
}

std::string FollowFinalLinks(const std::string& path) {
    std::string current = path;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st;
        if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
        std::string target(PATH_MAX, '\0');
        const ssize_t n = readlink(current.c_str(), target.data(), target.size());
        if (n < 0) Fail(errno, current);
        target.resize(static_cast<std::size_t>(n));
        if (target.empty()) Fail(ENOENT, current);
        current = target.front() == '/' ? target : FolderOf(current) + "/" + target;
    }
    Fail(ELOOP, path);
}

}  // namespace tarvix
