#include "console/write_restriction.h"

#include <sys/stat.h>

#include <mutex>

#include "foundation/account_name.h"
#include "foundation/kept_restrictions.h"
#include "foundation/sjis.h"

namespace console {

namespace {

bool Exists(const std::string& cp932Path) {
    std::string os;
    struct stat st {};
    return !cp932Path.empty() && sjis::TryToUtf8(cp932Path, os) && ::stat(os.c_str(), &st) == 0 &&
           (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode));
}

std::string KeptFile(const std::string& rootDir) {
    std::string root = rootDir;
    if (!root.empty() && root.back() != '/') root += '/';
    return root + writeright::kKeptRestrictionsFile;
}

// The grid asks row by row: the file is read again only when it changed.
bool Kept(const std::string& file, const std::string& user, const std::string& folder) {
    static std::mutex mutex;
    static std::string cachedFile;
    static struct timespec cachedTime {};
    static off_t cachedSize = -1;
    static writeright::KeptRestrictions cached;
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return false;
    std::lock_guard lock(mutex);
    if (file != cachedFile || st.st_mtim.tv_sec != cachedTime.tv_sec ||
        st.st_mtim.tv_nsec != cachedTime.tv_nsec || st.st_size != cachedSize) {
        cachedFile = file;
        cachedTime = st.st_mtim;
        cachedSize = st.st_size;
        if (cached.LoadFrom(file, nullptr) != writeright::KeptRestrictions::Load::Loaded)
            cached = writeright::KeptRestrictions();
    }
    return cached.Find(user, folder) != nullptr;
}

}  // namespace

bool IsWriteRestricted(const std::string& rootDir, const std::string& user,
                       const std::string& path) {
    try {
        if (rootDir.empty() || user.empty() || !Exists(path)) return false;
        return Kept(KeptFile(rootDir), accountname::ShortName(user), path);
    } catch (...) {
        return false;
    }
}

bool ReleaseWriteRestriction(const std::string& rootDir, const std::string& user,
                             const std::string& folder) {
    try {
        if (rootDir.empty() || user.empty()) return false;
        const std::string file = KeptFile(rootDir);
        writeright::KeptRestrictions kept;
        if (kept.LoadFrom(file, nullptr) != writeright::KeptRestrictions::Load::Loaded)
            return false;
        const std::string shortName = accountname::ShortName(user);
        writeright::KeptRestriction* restriction = kept.Find(shortName, folder);
        if (!restriction) return false;
        const bool all = writeright::Release(*restriction).Complete();
        if (all) kept.Remove(shortName, folder);
        kept.SaveTo(file);
        return all;
    } catch (...) {
        return false;
    }
}

}  // namespace console
