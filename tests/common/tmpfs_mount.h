// A tmpfs mounted on a folder for the length of a test (root only), where files may have any
// apparent size up to the largest the kernel allows (2^63 - 1 bytes), sparse.
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>

class TmpfsMount {
  public:
    // Mounts on `folder` (created if missing); ok() tells whether it worked.
    explicit TmpfsMount(std::string folder, const char* options = "size=16m,mode=0755")
        : folder_(std::move(folder)) {
        ::mkdir(folder_.c_str(), 0755);
        mounted_ = ::mount("tvxtmp", folder_.c_str(), "tmpfs", 0, options) == 0;
    }
    ~TmpfsMount() {
        if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    }
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    bool ok() const { return mounted_; }
    const std::string& path() const { return folder_; }

    // Makes `rel` a sparse file of `bytes` apparent bytes; false when the file system refuses.
    bool Sparse(const std::string& rel, std::uint64_t bytes) const {
        const std::string file = folder_ + "/" + rel;
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) return false;
        const bool ok = ::ftruncate(fd, static_cast<off_t>(bytes)) == 0;
        ::close(fd);
        return ok;
    }

  private:
    std::string folder_;
    bool mounted_ = false;
};
