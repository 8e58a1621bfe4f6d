// A folder tree made by a test under /tmp and removed with it.
#pragma once

#include <fcntl.h>
#include <ftw.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <string>

extern char** environ;

class TempTree {
public:
    TempTree() {
        char tmpl[] = "/tmp/tarvix-tree-XXXXXX";
        if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp");
        root_ = tmpl;
        chmod(root_.c_str(), 0755);  // tests that drop privileges still reach it
    }
    ~TempTree() {
        // rm copes with trees deeper than the path limit and with unreadable folders.
        const char* argv[] = {"rm", "-rf", root_.c_str(), nullptr};
        pid_t pid;
        if (posix_spawnp(&pid, "rm", nullptr, nullptr, const_cast<char**>(argv), environ) == 0) {
            int st;
            waitpid(pid, &st, 0);
        }
    }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const std::string& root() const { return root_; }
    std::string Path(const std::string& rel) const { return rel.empty() ? root_ : root_ + "/" + rel; }

    void Dir(const std::string& rel, mode_t mode = 0755) const {
        if (mkdir(Path(rel).c_str(), mode) != 0) throw std::runtime_error("mkdir " + rel);
        chmod(Path(rel).c_str(), mode);
    }
    void File(const std::string& rel, std::uint64_t size) const {
        const int fd = open(Path(rel).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) throw std::runtime_error("create " + rel);
        if (ftruncate(fd, static_cast<off_t>(size)) != 0) throw std::runtime_error("truncate " + rel);
        close(fd);
    }
    void Link(const std::string& target, const std::string& rel) const {
        if (link(Path(target).c_str(), Path(rel).c_str()) != 0) throw std::runtime_error("link " + rel);
    }
    void Symlink(const std::string& target, const std::string& rel) const {
        if (symlink(target.c_str(), Path(rel).c_str()) != 0) throw std::runtime_error("symlink " + rel);
    }
    // Sets the last-write time of the entry itself (a link's own time for a link).
    void SetTime(const std::string& rel, std::time_t t) const {
        struct timespec ts[2] = {{t, 0}, {t, 0}};
        if (utimensat(AT_FDCWD, Path(rel).c_str(), ts, AT_SYMLINK_NOFOLLOW) != 0)
            throw std::runtime_error("utimensat " + rel);
    }

    // What find -mindepth 1 sees: every entry below the root, and the regular files' sizes.
    struct Totals {
        std::int64_t count = 0;
        std::uint64_t size = 0;
    };
    Totals Walk() const {
        static Totals* acc;
        Totals t;
        acc = &t;
        nftw(
            root_.c_str(),
            [](const char*, const struct stat* st, int, struct FTW* f) {
                if (f->level == 0) return 0;
                ++acc->count;
                if (S_ISREG(st->st_mode)) acc->size += static_cast<std::uint64_t>(st->st_size);
                return 0;
            },
            16, FTW_PHYS);
        return t;
    }

private:
    std::string root_;
};

// A local time as a time_t.
inline std::time_t LocalTime(int y, int mo, int d, int h, int mi, int s) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}
