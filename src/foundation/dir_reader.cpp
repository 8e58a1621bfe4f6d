/*
 * Opens folders beneath a walk root without following symbolic links. It uses openat2 where the
 * kernel offers it and otherwise opens one component at a time with openat. Paths longer than
 * PATH_MAX are split into chunks. DirStream parses raw getdents64 records from a reusable 32 KiB
 * buffer, and ReadAll collects them into entries. The remaining helpers order names and paths
 * case-folded, convert names to CP932 with "?" for what cannot be converted, normalize paths
 * lexically and map a mode to attribute bits.
 */
#include "foundation/dir_reader.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

#include "foundation/sjis.h"

namespace dirio {
namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// Set once openat2 gives ENOSYS, so later calls go straight to the fallback. Relaxed order is
// enough, because a stale false costs only one more failing call.
std::atomic<bool> g_noOpenat2{false};

// One relative step below `dirFd` that refuses every symbolic link, or -1.
int OpenStep(int dirFd, const std::string& rel) {
    if (!g_noOpenat2.load(std::memory_order_relaxed)) {
        open_how how{};
        how.flags = kDirFlags;
        // RESOLVE_BENEATH refuses a ".." or absolute path that leaves dirFd (EXDEV), and the other
        // two flags refuse any link on the way (ELOOP).
        how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_BENEATH;
        const long fd = syscall(SYS_openat2, dirFd, rel.c_str(), &how, sizeof how);
        // Any other error is returned as the answer; only ENOSYS and EPERM go on to the fallback.
        if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return static_cast<int>(fd);
        // Not offered here (old kernel, or filtered): fall back for good on ENOSYS.
        if (errno == ENOSYS) g_noOpenat2.store(true, std::memory_order_relaxed);
    }
    // Kernels without openat2: one component at a time, each refusing a link.
    int cur = dirFd;
    std::size_t pos = 0;
    while (pos <= rel.size()) {
        std::size_t slash = rel.find('/', pos);
        if (slash == std::string::npos) slash = rel.size();
        const std::string comp = rel.substr(pos, slash - pos);
        pos = slash + 1;
        // Empty components from "//" are skipped. An empty last component, from a trailing slash
        // or an empty rel, opens "." instead.
        if (comp.empty() && slash < rel.size()) continue;
        const int next = openat(cur, comp.empty() ? "." : comp.c_str(), kDirFlags | O_NOFOLLOW);
        const int saved = errno;
        // Closes only descriptors this function opened, since dirFd belongs to the caller. errno
        // is saved first because close may change it.
        if (cur != dirFd) close(cur);
        if (next < 0) {
            errno = saved;
            return -1;
        }
        cur = next;
        if (slash >= rel.size()) break;
    }
    // When the loop opened nothing, opens "." so that the result is always a new descriptor the
    // caller may close.
    return cur == dirFd ? openat(dirFd, ".", kDirFlags) : cur;
}

}  // namespace

int OpenBeneath(int rootFd, std::string_view rel) {
    // Paths shorter than kChunk go in one step, and "" opens the root itself as ".".
    constexpr std::size_t kChunk = PATH_MAX - 256;
    if (rel.size() < kChunk) return OpenStep(rootFd, rel.empty() ? std::string(".") : std::string(rel));
    // Deeper than the path limit: descend in chunks of whole components.
    int cur = rootFd;
    std::size_t pos = 0;
    while (pos < rel.size()) {
        std::size_t end = rel.size();
        if (end - pos >= kChunk) {
            // Cuts at the last "/" within reach so that each step holds whole components. With
            // PATH_MAX 4096, a 5000-byte path descends at most 3840 bytes first, then the rest.
            end = rel.rfind('/', pos + kChunk);
            // A single component longer than the chunk has no cut point and fails with
            // ENAMETOOLONG.
            if (end == std::string_view::npos || end <= pos) {
                errno = ENAMETOOLONG;
                if (cur != rootFd) close(cur);
                return -1;
            }
        }
        const int next = OpenStep(cur, std::string(rel.substr(pos, end - pos)));
        const int saved = errno;
        if (cur != rootFd) close(cur);
        if (next < 0) {
            errno = saved;
            return -1;
        }
        cur = next;
        // Skips the slash at the cut. On the last chunk end is the size, which ends the loop.
        pos = end + 1;
    }
    return cur;
}

FdCloser::~FdCloser() {
    if (fd >= 0) close(fd);
}

int OpenRoot(const std::string& path) { return open(path.c_str(), kDirFlags); }

DirStream::DirStream(int fd) : fd_(fd), buf_(32 * 1024) {}

void DirStream::Reset(int fd) {
    fd_ = fd;
    pos_ = len_ = 0;
    error_ = 0;
}

DirStream::~DirStream() = default;

namespace {
struct LinuxDirent64 {
    ino64_t d_ino;
    off64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[1];
};
}  // namespace

bool DirStream::Next(std::string_view& name, unsigned char& type) {
    for (;;) {
        if (pos_ >= len_) {
            // Refills the buffer with variable-length records. EINTR retries, and 0 means the
            // listing is finished.
            const long n = syscall(SYS_getdents64, fd_, buf_.data(), buf_.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                error_ = errno;
                return false;
            }
            if (n == 0) return false;
            len_ = static_cast<std::size_t>(n);
            pos_ = 0;
        }
        const auto* d = reinterpret_cast<const LinuxDirent64*>(buf_.data() + pos_);
        // d_reclen includes the record's padding, so adding it lands exactly on the next record.
        pos_ += d->d_reclen;
        const char* nm = d->d_name;
        // Tests for a terminator after one or two dots, so names like ".git" or "..x" are kept.
        if (nm[0] == '.' && (nm[1] == 0 || (nm[1] == '.' && nm[2] == 0))) continue;
        name = std::string_view(nm);
        type = d->d_type;
        return true;
    }
}

bool ReadAll(int fd, std::vector<Entry>& out) {
    DirStream ds(fd);
    std::string_view name;
    unsigned char type;
    while (ds.Next(name, type)) out.push_back(Entry{std::string(name), type});
    // Entries read before an error stay in out. errno is set from the saved code, since later
    // calls may have changed it.
    if (ds.error() == 0) return true;
    errno = ds.error();
    return false;
}

bool Unlistable(int err) {
    switch (err) {
        case EACCES:
        case EPERM:
        case ENOENT:
        case ESTALE:   // gone from a network file system
        case ENOTDIR:  // also a link opened with O_NOFOLLOW | O_DIRECTORY
        case ELOOP:    // a link refused
        case EXDEV:    // a path leaving the walk's root
            return true;
        default: return false;
    }
}

namespace {
inline unsigned char Fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }
}  // namespace

int CompareNames(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char x = Fold(static_cast<unsigned char>(a[i]));
        const unsigned char y = Fold(static_cast<unsigned char>(b[i]));
        // Folded bytes decide first, so "Apple" sorts before "banana".
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    // Names equal when folded fall back to raw bytes, so "A" comes before "a" and only identical
    // names compare equal.
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

void SortEntries(std::vector<Entry>& entries) {
    std::sort(entries.begin(), entries.end(),
              [](const Entry& x, const Entry& y) { return CompareNames(x.name, y.name) < 0; });
}

int ComparePaths(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    for (;;) {
        const bool aEnd = i >= a.size(), bEnd = j >= b.size();
        // A path that runs out first is a prefix in components, so "a" sorts before "a/b".
        if (aEnd || bEnd) return aEnd == bEnd ? 0 : (aEnd ? -1 : 1);
        std::size_t ai = a.find('/', i), bj = b.find('/', j);
        if (ai == std::string_view::npos) ai = a.size();
        if (bj == std::string_view::npos) bj = b.size();
        // Comparing components rather than whole strings puts "a/b" before "a-c", although "-" is
        // below "/" as a byte.
        const int c = CompareNames(a.substr(i, ai - i), b.substr(j, bj - j));
        if (c != 0) return c;
        i = ai + 1;
        j = bj + 1;
    }
}

std::size_t Utf8SequenceLength(std::string_view s, std::size_t i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // Lead bytes 0xC0, 0xC1 and bytes above 0xF4 give 0, as do stray continuation bytes.
    const std::size_t len = c < 0x80 ? 1 : (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3
                                                                   : (c >= 0xF0 && c <= 0xF4) ? 4
                                                                                              : 0;
    if (len == 0 || i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
    return len;
}

std::string ToCp932Lossy(std::string_view osText) {
    std::string out;
    // Converts the whole text in one call first; only when that fails is it redone one sequence at
    // a time.
    if (sjis::TryFromUtf8(osText, out)) return out;
    out.clear();
    std::size_t i = 0;
    while (i < osText.size()) {
        const std::size_t len = Utf8SequenceLength(osText, i);
        std::string piece;
        if (len != 0 && sjis::TryFromUtf8(osText.substr(i, len), piece)) {
            out += piece;
            i += len;
        } else {
            out += '?';
            // A byte that does not start a complete sequence becomes one "?" and the scan moves on
            // by one byte. A well-formed sequence without a CP932 form becomes a single "?".
            i += len != 0 ? len : 1;
        }
    }
    return out;
}

std::string Join(std::string_view dir, std::string_view name) {
    std::string s(dir);
    // A separator is added only when dir does not already end in one, so Join("/", "x") and
    // Join("", "x") both give "/x".
    if (s.empty() || s.back() != '/') s += '/';
    s += name;
    return s;
}

bool ExpandPath(std::string_view path, std::string& out) {
    std::string full;
    if (path.empty() || path.front() != '/') {
        char buf[PATH_MAX];
        if (getcwd(buf, sizeof buf) == nullptr) return false;
        full = buf;
        full += '/';
    }
    full += path;
    std::vector<std::string_view> parts;
    std::string_view rest(full);
    std::size_t pos = 0;
    while (pos <= rest.size()) {
        std::size_t slash = rest.find('/', pos);
        if (slash == std::string_view::npos) slash = rest.size();
        const std::string_view comp = rest.substr(pos, slash - pos);
        // A ".." at the root is dropped, so "/../a" becomes "/a".
        if (comp == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!comp.empty() && comp != ".") {
            parts.push_back(comp);
        }
        pos = slash + 1;
    }
    out.clear();
    for (const auto& p : parts) {
        out += '/';
        out += p;
    }
    // A path that reduces to nothing, such as "/..", becomes the root.
    if (out.empty()) out = "/";
    return true;
}

std::uint8_t AttributesOf(mode_t mode, std::string_view name) {
    // Anything that is not a folder is marked archive. The hidden bit comes from a leading dot,
    // and read-only from a missing owner write bit.
    std::uint8_t a = S_ISDIR(mode) ? kAttrDirectory : kAttrArchive;
    if (!name.empty() && name.front() == '.') a |= kAttrHidden;
    if (!(mode & S_IWUSR)) a |= kAttrReadOnly;
    return a;
}

}  // namespace dirio
