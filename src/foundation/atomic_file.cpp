#include "foundation/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <random>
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

namespace {

// What the finished file gets: its permission bits and, when `owned`, its owner and group.
struct Attributes {
    mode_t mode = 0600;
    bool owned = false;
    uid_t uid = 0;
    gid_t gid = 0;
};

// Gives the open temporary file its attributes; errno on failure.
int Apply(int fd, const Attributes& a) {
    if (a.owned && fchown(fd, a.uid, a.gid) != 0) return errno;
    // After the owner: a change of owner may clear the set-id bits.
    if (fchmod(fd, a.mode) != 0) return errno;
    return 0;
}

void WriteAll(int fd, std::string_view bytes) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "write");
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

bool IsTempSuffix(std::string_view s) {
    if (s.size() != 6) return false;
    for (char c : s)
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    return true;
}

// A name for the finished temporary file, in the form mkstemp gives, that nothing holds yet.
std::string FreshTempName(const std::string& folder, const std::string& base) {
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    std::string name = folder + "/." + base + ".";
    for (int i = 0; i < 6; ++i) name += kChars[random() % (sizeof kChars - 1)];
    return name;
}

// The data goes into a file without a name, which gets one only once it is complete and on
// disk: a process killed while writing leaves nothing behind. False when the file system
// cannot make unnamed files (the caller then uses a named temporary file).
bool WriteUnnamed(const std::string& path, const std::string& folder, const std::string& base,
                  std::string_view bytes, const Attributes& attributes) {
    int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, attributes.mode & 0777);
    if (fd < 0) {
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return false;
        Fail(errno, path);
    }
    try {
        if (const int error = Apply(fd, attributes))
            throw std::system_error(error, std::generic_category(), "chmod");
        WriteAll(fd, bytes);
        if (fsync(fd) != 0) throw std::system_error(errno, std::generic_category(), "fsync");
    } catch (const std::system_error& e) {
        close(fd);
        Fail(e.code().value(), path + ": " + e.what());
    }
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    std::string temp;
    for (int attempt = 0;; ++attempt) {
        temp = FreshTempName(folder, base);
        if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0) break;
        const int error = errno;
        if (error == EEXIST && attempt < 100) continue;
        close(fd);
        // Without /proc the unnamed file cannot be named: the named way still works.
        if (error == ENOENT && access("/proc/self/fd", F_OK) != 0) return false;
        Fail(error, path + ": link");
    }
    close(fd);
    if (rename(temp.c_str(), path.c_str()) != 0) {
        int error = errno;
        unlink(temp.c_str());
        Fail(error, path + ": rename");
    }
    return true;
}

void WriteAtomically(const std::string& path, std::string_view bytes, const Attributes& attributes) {
    std::string folder = FolderOf(path);
    std::string base = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    if (base.empty()) Fail(EISDIR, path);

    if (!WriteUnnamed(path, folder, base, bytes, attributes)) {
        std::string temp = folder + "/." + base + ".XXXXXX";
        int fd = mkostemp(temp.data(), O_CLOEXEC);
        if (fd < 0) Fail(errno, path);

        auto abandon = [&](int error, const char* step) {
            close(fd);
            unlink(temp.c_str());
            Fail(error, path + ": " + step);
        };
        if (const int error = Apply(fd, attributes)) abandon(error, "chmod");
        try {
            WriteAll(fd, bytes);
        } catch (const std::system_error& e) {
            abandon(e.code().value(), "write");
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
    }
    // The rename itself must reach the disk too.
    int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
}

}  // namespace

void WriteFileAtomically(const std::string& path, std::string_view bytes, mode_t mode) {
    WriteAtomically(path, bytes, Attributes{mode});
}

void ReplaceFileAtomically(const std::string& path, std::string_view bytes, mode_t newFileMode) {
    Attributes attributes{newFileMode};
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        attributes.mode = st.st_mode & 07777;
        attributes.owned = st.st_uid != geteuid() || st.st_gid != getegid();
        attributes.uid = st.st_uid;
        attributes.gid = st.st_gid;
    } else if (errno != ENOENT) {
        Fail(errno, path);
    }
    WriteAtomically(path, bytes, attributes);
}

int RemoveStaleTemporaries(const std::string& path) {
    const std::string folder = FolderOf(path);
    const std::string base =
        path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    const std::string prefix = "." + base + ".";
    DIR* d = opendir(folder.c_str());
    if (!d) return 0;
    int removed = 0;
    while (const dirent* e = readdir(d)) {
        const std::string_view name = e->d_name;
        if (!name.starts_with(prefix) || !IsTempSuffix(name.substr(prefix.size()))) continue;
        const std::string full = folder + "/" + std::string(name);
        struct stat st;
        if (lstat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && unlink(full.c_str()) == 0)
            ++removed;
    }
    closedir(d);
    return removed;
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
