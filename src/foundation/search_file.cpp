/*
 * Walks a folder tree and lists the entries of its folders, reading each entry with statx and
 * opening each folder by a path relative to one root descriptor. TSearchDir::Execute reports the
 * base, then goes breadth first through a queue: it opens each folder, reads and sorts its
 * entries, reports every subfolder through DoFind, and queues those the handler did not mark
 * ignored. TSearchFile owns a TSearchDir whose handler, FolderFound, collects folder names and
 * file-system paths in walk order. TSearchFile::Execute then reopens each collected folder below
 * the base and reports the entries that match the mask. Each class refuses a second run while
 * busy_ is set, and keeps in errorCode_ any read error other than an unlistable folder.
 */
#include "foundation/search_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>

#include "foundation/dir_reader.h"
#include "foundation/file_date.h"
#include "foundation/files_scanner.h"
#include "foundation/sjis.h"

namespace {

// The time stays invalid (Valid false, Value 0) when statx did not fill the field or when
// UnixToFileDate refuses the seconds.
TSearchFileTime ToTime(bool present, const struct statx_timestamp& ts) {
    TSearchFileTime t;
    std::uint32_t fd;
    if (present && filedate::UnixToFileDate(ts.tv_sec, fd)) {
        t.Valid = true;
        t.Value = filedate::FileDateToDateTime(fd);
    }
    return t;
}

// Sets the flag for one scope and clears it on every exit, including an exception thrown by a
// handler, so the object can run again afterwards.
struct BusyGuard {
    bool& flag;
    explicit BusyGuard(bool& f) : flag(f) { flag = true; }
    ~BusyGuard() { flag = false; }
};

// True when `err` left a folder unread for a reason other than the folder being unlistable (see
// dirio::Unlistable); the walk is then incomplete and `code` keeps the error.
bool Incomplete(int err, int& code) {
    // An unlistable folder leaves `code` untouched, so ErrorCode stays 0 for a walk that only met
    // such folders.
    if (dirio::Unlistable(err)) return false;
    code = err;
    return true;
}

// "/" and a name without a slash come back whole; "/x/y" gives "y".
std::string LastComponent(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (path == "/" || slash == std::string::npos) return path;
    return path.substr(slash + 1);
}

}  // namespace

bool FindDataToSearchFileData(int dirFd, const char* name, const std::string& sysPath, TSearchFileData& data,
                              bool follow) {
    struct statx st {};
    // STATX_BTIME is only a request; stx_mask tells which times the file system actually filled.
    if (statx(dirFd, name, follow ? 0 : AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &st) != 0) return false;
    // An absolute name, or one resolved from the working directory, is a whole path, so only its
    // last component becomes the entry's name; a name relative to an open folder is already one
    // entry.
    const std::string base = name[0] == '/' || dirFd == AT_FDCWD ? LastComponent(name) : std::string(name);
    // Resetting `data` first keeps fields from an earlier entry out of this one.
    data = TSearchFileData{};
    data.FileName = dirio::ToCp932Lossy(base);
    data.ShortName = data.FileName;
    data.IsDirectory = S_ISDIR(st.stx_mode);
    data.Size = S_ISREG(st.stx_mode) ? st.stx_size : 0;
    const std::uint8_t a = dirio::AttributesOf(st.stx_mode, base);
    data.IsReadOnly = a & dirio::kAttrReadOnly;
    data.IsHidden = a & dirio::kAttrHidden;
    data.IsSystem = a & dirio::kAttrSysFile;
    data.IsArchive = a & dirio::kAttrArchive;
    // Without birth-time support, STATX_BTIME is missing from stx_mask and CreationTime stays
    // invalid.
    data.CreationTime = ToTime(st.stx_mask & STATX_BTIME, st.stx_btime);
    data.LastWriteTime = ToTime(st.stx_mask & STATX_MTIME, st.stx_mtime);
    data.LastAccessTime = ToTime(st.stx_mask & STATX_ATIME, st.stx_atime);
    data.SysPath = sysPath;
    return true;
}

// ---------------------------------------------------------------------------------------------

void TSearchDir::DoFind(const std::string& name, TSearchFileData& data, bool& ignoreSubDir, bool& cont) {
    if (onFind_) onFind_(*this, name, data, ignoreSubDir, cont);
}

bool TSearchDir::Execute() {
    if (busy_ || !onFind_) return false;
    errorCode_ = 0;
    std::string os, base;
    // baseDir_ is converted to UTF-8 and expanded; a failure here, or a base that cannot be read,
    // returns false with ErrorCode still 0.
    if (!sjis::TryToUtf8(baseDir_, os) || !dirio::ExpandPath(os, base)) return false;
    // The base as the caller names it: a link there is taken as given.
    TSearchFileData data;
    if (!FindDataToSearchFileData(AT_FDCWD, base.c_str(), base, data, true)) return false;
    // The guard is set only after the checks that can return early, so a refused start leaves
    // busy_ as it was.
    BusyGuard busy(busy_);
    const std::string baseName = dirio::ToCp932Lossy(base);
    bool ignore = false, cont = true;
    // The base is reported first, under its whole path in CP932. A handler that clears `cont` ends
    // the walk as stopped; one that sets `ignore` ends it as complete.
    DoFind(baseName, data, ignore, cont);
    if (!cont) return false;
    if (ignore) return true;

    const int rootFd = dirio::OpenRoot(base);
    dirio::FdCloser rc{rootFd};
    if (rootFd < 0) return !Incomplete(errno, errorCode_);  // a file, or unreadable: no subfolders

    // rel is the folder's path below the base ("" for the base), name is the reported CP932 path,
    // sys is the UTF-8 path.
    struct Item {
        std::string rel, name, sys;
    };
    // A FIFO queue gives the breadth-first order: every folder of one level is reported before any
    // folder below it.
    std::deque<Item> queue;
    queue.push_back(Item{"", baseName, base});
    std::vector<dirio::Entry> entries;
    while (!queue.empty()) {
        const Item f = std::move(queue.front());
        queue.pop_front();
        const int fd = dirio::OpenBeneath(rootFd, f.rel);
        if (fd < 0) {
            if (Incomplete(errno, errorCode_)) return false;
            continue;  // an unreadable folder has no subfolders to report
        }
        dirio::FdCloser fc{fd};
        entries.clear();
        // A read that fails for an unlistable reason does not end the walk; the loop goes on with
        // whatever ReadAll left in `entries`.
        if (!dirio::ReadAll(fd, entries) && Incomplete(errno, errorCode_)) return false;
        dirio::SortEntries(entries);
        for (const auto& e : entries) {
            // Only folders, and entries whose type the file system did not report, are read with
            // statx; other entries cost no call.
            if (e.type != DT_DIR && e.type != DT_UNKNOWN) continue;
            TSearchFileData d;
            const std::string sys = dirio::Join(f.sys, e.name);
            // The entry is read without following links, so a link to a folder is not IsDirectory
            // and is never walked. An entry that vanished is skipped.
            if (!FindDataToSearchFileData(fd, e.name.c_str(), sys, d) || !d.IsDirectory) continue;
            const std::string name = dirio::Join(f.name, d.FileName);
            bool ign = false, c = true;
            DoFind(name, d, ign, c);
            if (!c) return false;
            // rel is built from the raw entry names, not from the CP932 FileName, so a folder
            // whose name has no CP932 form still opens. For example, "" plus "a" gives "a", then
            // "a/b".
            if (!ign) queue.push_back(Item{f.rel.empty() ? e.name : f.rel + '/' + e.name, name, sys});
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------------------

TSearchFile::TSearchFile() {
    // The lambda keeps `this`; copying is deleted and no move is declared, so it always points at
    // the owner.
    walker_.SetOnFind([this](TSearchDir& s, const std::string& name, TSearchFileData& data, bool& ign, bool& c) {
        FolderFound(s, name, data, ign, c);
    });
}

void TSearchFile::DoFind(const std::string& name, TSearchFileData& data, bool& cont) {
    if (onFind_) onFind_(*this, name, data, cont);
}

void TSearchFile::DoFindDir(const std::string& name, TSearchFileData& data, bool& skip, bool& ignoreSubDir) {
    if (onFindDir_) onFindDir_(*this, name, data, skip, ignoreSubDir);
}

// `skip` keeps a folder out of the listing while its subfolders are still walked unless
// ignoreSubDir is set. The walker's `cont` is never cleared here, so no folder handler can stop
// the walk.
void TSearchFile::FolderFound(TSearchDir&, const std::string& name, TSearchFileData& data, bool& ignoreSubDir,
                              bool&) {
    bool skip = false;
    DoFindDir(name, data, skip, ignoreSubDir);
    if (!skip) {
        folders_.push_back(name);
        folderPaths_.push_back(data.SysPath);
    }
}

bool TSearchFile::Execute() {
    if (busy_ || !onFind_) return false;
    BusyGuard busy(busy_);
    errorCode_ = 0;
    // Both lists are cleared on each run, so Folders describes only the last run. The two lists
    // stay parallel, index for index.
    folders_.clear();
    folderPaths_.clear();
    std::string os, base;
    if (!sjis::TryToUtf8(directory_, os) || !dirio::ExpandPath(os, base)) return true;
    if (recursive_) {
        // The walker is given the directory as the caller wrote it and does its own conversion.
        walker_.SetBaseDir(directory_);
        // A walk that returned false with ErrorCode 0 is not treated as an error; the listing goes
        // on with whatever folders were collected.
        if (!walker_.Execute() && walker_.ErrorCode() != 0) {
            errorCode_ = walker_.ErrorCode();
            return false;
        }
    } else {
        // Without recursion the base is the only folder, and DoFindDir is not called for it.
        folders_.push_back(dirio::ToCp932Lossy(base));
        folderPaths_.push_back(base);
    }
    // Every folder is opened below the base without following a link, so a folder replaced by a
    // link since the walk is not listed through it.
    const int rootFd = dirio::OpenRoot(base);
    dirio::FdCloser rc{rootFd};
    if (rootFd < 0) return !Incomplete(errno, errorCode_);
    // An empty search name lists with the mask "*.*".
    const TMultiMask mask(searchName_.empty() ? std::string("*.*") : searchName_);
    bool cont = true;
    for (std::size_t i = 0; i < folders_.size(); ++i) {
        const std::string& sys = folderPaths_[i];
        // Each collected path was joined onto `base`, so what follows it is the folder's rel. For
        // example, base "/data" and sys "/data/a/b" give "a/b", and the base itself gives "".
        if (sys.compare(0, base.size(), base) != 0) continue;
        std::string rel = sys.substr(base.size());
        while (!rel.empty() && rel.front() == '/') rel.erase(0, 1);
        // The first folder that is stopped or fails to read ends the whole run with false.
        if (!ListFolder(rootFd, folders_[i], sys, rel, mask, cont)) return false;
    }
    return true;
}

bool TSearchFile::ListFolder(int rootFd, const std::string& folder, const std::string& sysFolder,
                             const std::string& rel, const TMultiMask& mask, bool& cont) {
    const int fd = dirio::OpenBeneath(rootFd, rel);
    if (fd < 0) return !Incomplete(errno, errorCode_);  // a folder that cannot be opened lists nothing
    dirio::FdCloser fc{fd};
    std::vector<dirio::Entry> entries;
    if (!dirio::ReadAll(fd, entries) && Incomplete(errno, errorCode_)) return false;
    dirio::SortEntries(entries);
    std::string dir = folder;
    // The reported name is folder plus "/" plus entry; "/data" becomes "/data/", while "/" stays
    // "/".
    if (dir.empty() || dir.back() != '/') dir += '/';
    for (const auto& e : entries) {
        // The mask is tried on the raw UTF-8 name, not on the CP932 FileName.
        if (!mask.Matches(e.name)) continue;
        TSearchFileData d;
        // Folders and links are reported too, not only files; an entry that vanished since the
        // read is skipped.
        if (!FindDataToSearchFileData(fd, e.name.c_str(), dirio::Join(sysFolder, e.name), d)) continue;
        DoFind(dir + d.FileName, d, cont);
        if (!cont) return false;
    }
    return true;
}
