/*
 * Writes a file under a temporary name, or with no name at all, in the target's folder, then
 * renames it over the target once it is complete. StagedFile holds the open descriptor; Write and
 * raw writes fill it. Commit flushes it, gives it a name through Name if it has none, renames it
 * over the path and flushes the folder. The destructor closes the descriptor and unlinks an
 * uncommitted named file. The wrappers apply mode and owner before writing; RemoveStaleTemporaries
 * and FollowFinalLinks work with the same naming and path rules.
 */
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

// The failure of `step` on `path`, from errno.
[[noreturn]] void FailStep(const std::string& path, const char* step) {
    const int error = errno;
    Fail(error, path + ": " + step);
}

// Examples: "env.csv" gives ".", "/env.csv" gives "/", "a/b/c" gives "a/b".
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

// std::isalnum gets an unsigned char value, since a negative char is outside its allowed range.
bool IsTempSuffix(std::string_view s) {
    if (s.size() != 6) return false;
    for (char c : s)
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    return true;
}

std::string BaseOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Attributes go on before any data is written, so the file never exists under its final name with
// the default 0600 or the wrong owner.
void WriteAtomically(const std::string& path, std::string_view bytes, const Attributes& attributes) {
    StagedFile file(path);
    if (const int error = Apply(file.fd(), attributes)) Fail(error, path + ": chmod");
    file.Write(bytes);
    file.Commit();
}

}  // namespace

StagedFile::StagedFile(std::string path, std::string_view prefix)
    : path_(std::move(path)), folder_(FolderOf(path_)) {
    const std::string base = BaseOf(path_);
    if (base.empty()) Fail(EISDIR, path_);
    // Example: "/opt/x/env.csv" with prefix "." gives the stem "/opt/x/.env.csv.", and temporary
    // names like "/opt/x/.env.csv.Ab12Cd".
    stem_ = folder_ + "/" + std::string(prefix) + base + ".";
    // Without /proc an unnamed file could never be given a name: the named way from the start.
    if (access("/proc/self/fd", F_OK) == 0) {
        fd_ = open(folder_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (fd_ >= 0) return;
        // These errors mean the file system or kernel cannot make an unnamed file, so the named
        // route below is tried; any other error is final.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) Fail(errno, path_);
    }
    std::string temp = stem_ + "XXXXXX";
    // mkostemp replaces the six X's in place, which is why the name is built in a writable string.
    fd_ = mkostemp(temp.data(), O_CLOEXEC);
    if (fd_ < 0) Fail(errno, path_);
    temp_ = std::move(temp);
}

StagedFile::~StagedFile() {
    if (fd_ >= 0) close(fd_);
    if (!committed_ && !temp_.empty()) unlink(temp_.c_str());
}

// Loops because write may take fewer bytes than asked, and retries a call interrupted by a signal.
void StagedFile::Write(std::string_view bytes) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = write(fd_, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            FailStep(path_, "write");
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

// A name in the form mkstemp gives, that nothing holds yet.
const std::string& StagedFile::Name() {
    if (!temp_.empty()) return temp_;
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    std::random_device random;
    for (int attempt = 0;; ++attempt) {
        std::string candidate = stem_;
        // kChars holds 62 letters and digits plus the terminating NUL, hence the "- 1".
        for (int i = 0; i < 6; ++i) candidate += kChars[random() % (sizeof kChars - 1)];
        // AT_SYMLINK_FOLLOW makes the /proc entry resolve to the open file itself, so the unnamed
        // file gets a name; a name already taken gives EEXIST and a new try, for at most 101
        // tries.
        if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            temp_ = std::move(candidate);
            return temp_;
        }
        if (errno != EEXIST || attempt >= 100) FailStep(path_, "link");
    }
}

void StagedFile::Commit() {
    // Data is flushed before the file gets its final name, so the name never points at contents
    // that are not on disk.
    if (fsync(fd_) != 0) FailStep(path_, "fsync");
    Name();
    const int fd = fd_;
    // fd_ is cleared before close so the destructor never closes it again, even when close fails.
    fd_ = -1;
    if (close(fd) != 0) FailStep(path_, "close");
    if (rename(temp_.c_str(), path_.c_str()) != 0) FailStep(path_, "rename");
    // From here the destructor no longer unlinks temp_, which now names the target itself.
    committed_ = true;
    // The rename itself must reach the disk too.
    const int dir = open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        // Failures of the folder flush are ignored; the rename has already taken effect.
        fsync(dir);
        close(dir);
    }
}

void WriteFileAtomically(const std::string& path, std::string_view bytes, mode_t mode) {
    WriteAtomically(path, bytes, Attributes{mode});
}

void ReplaceFileAtomically(const std::string& path, std::string_view bytes, mode_t newFileMode) {
    Attributes attributes{newFileMode};
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        // Keeps the permission bits and the set-id and sticky bits; stat follows a link, so these
        // come from the link's target.
        attributes.mode = st.st_mode & 07777;
        // Ownership is changed only when the file's differs from the caller's effective ids;
        // otherwise the new file already has it.
        attributes.owned = st.st_uid != geteuid() || st.st_gid != getegid();
        attributes.uid = st.st_uid;
        attributes.gid = st.st_gid;
    } else if (errno != ENOENT) {
        Fail(errno, path);
    }
    WriteAtomically(path, bytes, attributes);
}

int RemoveStaleTemporaries(const std::string& path, std::string_view prefix) {
    const std::string folder = FolderOf(path);
    const std::string stem = std::string(prefix) + BaseOf(path) + ".";
    DIR* d = opendir(folder.c_str());
    // A folder that cannot be opened counts as nothing to remove.
    if (!d) return 0;
    int removed = 0;
    while (const dirent* e = readdir(d)) {
        const std::string_view name = e->d_name;
        if (!name.starts_with(stem) || !IsTempSuffix(name.substr(stem.size()))) continue;
        const std::string full = folder + "/" + std::string(name);
        struct stat st;
        // lstat keeps symbolic links and anything but regular files from being removed, even with
        // a matching name.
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
        // An empty link target cannot be resolved and is reported as missing.
        if (target.empty()) Fail(ENOENT, current);
        // Example: "/a/b" linking to "c" continues with "/a/c"; a target of "/d" replaces the
        // path.
        current = target.front() == '/' ? target : FolderOf(current) + "/" + target;
    }
    Fail(ELOOP, path);
}

}  // namespace tarvix
