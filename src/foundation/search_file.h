// The folder walker (TSearchDir) and the file lister (TSearchFile).
//
// The walker visits a folder and every folder below it, breadth first, each level in name order,
// and reports each folder; the lister reports every entry of those folders that matches a mask.
// Symbolic links are reported as entries but never followed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct TSearchFileTime {
    bool Valid = false;
    double Value = 0;  // date-time: days since 1899-12-30, local time, two-second resolution
};

// One directory entry.
struct TSearchFileData {
    std::string FileName;   // the entry's name (CP932)
    std::string ShortName;  // no short names here: the long name
    std::uint64_t Size = 0; // regular files; folders and links have 0
    TSearchFileTime CreationTime;
    TSearchFileTime LastWriteTime;
    TSearchFileTime LastAccessTime;
    bool IsDirectory = false;
    bool IsReadOnly = false;
    bool IsHidden = false;
    bool IsSystem = false;
    bool IsArchive = false;
    // The entry's full path as the file system names it (UTF-8). FileName and the reported path
    // show a name that has no CP932 form with '?' in its place; act on this path instead.
    std::string SysPath;
};

// Fills `data` from the entry `name` of the open folder `dirFd` (the entry itself, not what a link
// points to, unless `follow`). False when the entry cannot be read (it vanished, or no access).
bool FindDataToSearchFileData(int dirFd, const char* name, const std::string& sysPath, TSearchFileData& data,
                              bool follow = false);

class TSearchDir {
public:
    using TSearchDirEvent = std::function<void(TSearchDir& sender, const std::string& name, TSearchFileData& data,
                                               bool& ignoreSubDir, bool& cont)>;

    TSearchDir() = default;
    virtual ~TSearchDir() = default;
    TSearchDir(const TSearchDir&) = delete;
    TSearchDir& operator=(const TSearchDir&) = delete;

    const std::string& BaseDir() const { return baseDir_; }
    void SetBaseDir(std::string v) { baseDir_ = std::move(v); }
    void SetOnFind(TSearchDirEvent e) { onFind_ = std::move(e); }
    bool HasOnFind() const { return static_cast<bool>(onFind_); }

    // True when the walk ran to its end; false when it did not run (walk in progress, no OnFind,
    // missing BaseDir), a handler stopped it, or a folder could not be read for want of
    // descriptors or memory or for an I/O error (ErrorCode tells which). A folder that cannot be
    // listed (access denied, gone) has no subfolders. A handler's exception ends the walk and
    // reaches the caller.
    bool Execute();
    // The system error (errno) that left the last walk incomplete, 0 when there was none.
    int ErrorCode() const { return errorCode_; }

protected:
    virtual void DoFind(const std::string& name, TSearchFileData& data, bool& ignoreSubDir, bool& cont);

private:
    std::string baseDir_;
    TSearchDirEvent onFind_;
    bool busy_ = false;
    int errorCode_ = 0;
};

class TMultiMask;

class TSearchFile {
public:
    using TFindFileEvent = std::function<void(TSearchFile& sender, const std::string& name, TSearchFileData& data,
                                              bool& cont)>;
    using TFindDirEvent = std::function<void(TSearchFile& sender, const std::string& name, TSearchFileData& data,
                                             bool& skip, bool& ignoreSubDir)>;

    TSearchFile();
    virtual ~TSearchFile() = default;
    TSearchFile(const TSearchFile&) = delete;
    TSearchFile& operator=(const TSearchFile&) = delete;

    const std::string& Directory() const { return directory_; }
    void SetDirectory(std::string v) { directory_ = std::move(v); }
    bool Recursive() const { return recursive_; }
    void SetRecursive(bool v) { recursive_ = v; }
    const std::string& SearchName() const { return searchName_; }
    void SetSearchName(std::string v) { searchName_ = std::move(v); }
    void SetOnFind(TFindFileEvent e) { onFind_ = std::move(e); }
    void SetOnFindDir(TFindDirEvent e) { onFindDir_ = std::move(e); }

    // True when the listing ran to its end; false when it did not start, was stopped, or a folder
    // could not be read for want of descriptors or memory or for an I/O error (ErrorCode tells
    // which).
    bool Execute();
    // The system error (errno) that left the last listing incomplete, 0 when there was none.
    int ErrorCode() const { return errorCode_; }

    // The folders of the last run, in listing order.
    const std::vector<std::string>& Folders() const { return folders_; }

protected:
    virtual void DoFind(const std::string& name, TSearchFileData& data, bool& cont);
    virtual void DoFindDir(const std::string& name, TSearchFileData& data, bool& skip, bool& ignoreSubDir);

private:
    void FolderFound(TSearchDir& sender, const std::string& name, TSearchFileData& data, bool& ignoreSubDir,
                     bool& cont);
    // False when a handler stopped the listing or the folder could not be read.
    bool ListFolder(int rootFd, const std::string& folder, const std::string& sysFolder, const std::string& rel,
                    const TMultiMask& mask, bool& cont);

    TSearchDir walker_;
    std::vector<std::string> folders_;
    std::vector<std::string> folderPaths_;  // the same folders as file-system paths
    std::string directory_;
    bool recursive_ = false;
    bool busy_ = false;
    int errorCode_ = 0;
    std::string searchName_;
    TFindFileEvent onFind_;
    TFindDirEvent onFindDir_;
};
