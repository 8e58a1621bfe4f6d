// The folder scanner: counts the entries of a folder tree that pass its filters and totals their
// sizes, optionally only those owned by an account or a member of a group, optionally keeping the
// most recently written entry. Every size measurement of the system goes through it.
//
// On this platform: every entry below the start folder counts (the start folder itself does not);
// a folder counts with size 0, a regular file with its apparent size, every hard-link name in
// full; symbolic links are never followed and count with size 0; a folder that cannot be listed
// (access denied, gone) contributes nothing, while one left unread for another reason (no
// descriptor or memory to spare, an I/O error) fails the scan. The tree is walked by a pool of
// threads; the results, the newest entry included, are those of a depth-first walk that lists
// each folder in name order.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "foundation/owner_filter.h"

enum TFileAttribute : std::uint8_t {
    faReadOnly = 0x01,
    faHidden = 0x02,
    faSysFile = 0x04,
    faVolumeID = 0x08,
    faDirectory = 0x10,
    faArchive = 0x20,
};
using TFileAttributes = std::uint8_t;  // a set of TFileAttribute bits

enum TScanOptions { soGlobal, soSpecifiedDisk, soSpecifiedDir };
enum TSortOptions { soUnsort, soByName, soBySize, soByTime };

// One compiled file-name mask: "*" any run of characters, "?" any one character, "[...]" a set of
// characters or ranges ("!" first negates it); ASCII letters match in either case. A mask ending
// in ".*" also matches the name without an extension, so "*.*" matches every name.
class TMultiMask {
public:
    explicit TMultiMask(std::string_view maskCp932);
    // `osName` is a name as the file system holds it (UTF-8).
    bool Matches(std::string_view osName) const;
    bool MatchesAll() const { return all_; }

    struct Token {
        enum Kind : std::uint8_t { Literal, AnyOne, AnyRun, Set } kind = Literal;
        bool negate = false;
        char32_t ch = 0;
        std::vector<std::pair<char32_t, char32_t>> ranges;
    };

private:
    bool all_ = false;
    std::vector<Token> tokens_;
    std::vector<Token> withoutExt_;  // the mask less a trailing ".*"
    bool hasWithoutExt_ = false;
};

// Splits a FileMask text into masks: at commas, each mask trimmed of spaces, empty ones dropped.
std::vector<std::string> SplitFileMask(std::string_view fileMask);

// One entry of the scanner's file list. Path is the folder with a trailing '/'; Time is in the
// file-date format.
struct TFileObject {
    std::string Name;
    std::string Path;
    std::uint64_t Size = 0;
    TFileAttributes Attributes = 0;
    std::uint32_t Time = 0;
};

class TBaseFileList {
public:
    virtual ~TBaseFileList() = default;
    virtual void Add(std::unique_ptr<TFileObject> item) = 0;
    virtual void Delete(std::size_t index) = 0;
    virtual void Clear() = 0;
    virtual void Sort() = 0;
};

class TFilesList : public TBaseFileList {
public:
    void Add(std::unique_ptr<TFileObject> item) override;
    void Delete(std::size_t index) override;
    void Clear() override;
    void Sort() override;

    TSortOptions SortMode() const { return mode_; }
    // Re-sorts the list when the mode changes.
    void SetSortMode(TSortOptions mode);

    std::size_t Count() const { return items_.size(); }
    const TFileObject& operator[](std::size_t i) const { return *items_[i]; }

private:
    int Compare(const TFileObject& a, const TFileObject& b) const;
    void QuickSort(std::ptrdiff_t lo, std::ptrdiff_t hi);

    TSortOptions mode_ = soUnsort;
    std::vector<std::unique_ptr<TFileObject>> items_;
};

class TFilesScan {
public:
    // Date-time values are days since 1899-12-30, local time.
    using TOnProcessEvent = std::function<void(TFilesScan& sender, const std::string& dir, std::int64_t filesCount,
                                               std::uint64_t filesSize, const std::string& filesName,
                                               double filesTime)>;
    using TOnChangedEvent = std::function<void(TFilesScan& sender, std::int64_t filesCount, std::uint64_t filesSize,
                                               const std::string& filesName, double filesTime)>;

    TFilesScan();
    virtual ~TFilesScan();
    TFilesScan(const TFilesScan&) = delete;
    TFilesScan& operator=(const TFilesScan&) = delete;

    // Runs one scan on the caller's thread (worker threads do the listing) and fires OnChanged
    // when it ends, also after a stop. True when the scan ran to its end; false when it was
    // stopped, so its totals are partial and must not be acted on, or when a folder could not be
    // read for want of descriptors or memory or for an I/O error (ErrorCode tells which; OnChanged
    // does not fire then). A failing directory service throws out of Execute and OnChanged does
    // not fire.
    virtual bool Execute();
    // Sets the stop flag; callable from any thread. The scan ends before its next entry.
    virtual void Stop();
    virtual void AddFile(const std::string& dir, const std::string& name, std::uint64_t size,
                         TFileAttributes attributes, std::uint32_t fileDate) = 0;

    const std::string& FileMask() const { return fileMask_; }
    void SetFileMask(std::string v) { fileMask_ = std::move(v); }
    TFileAttributes Attributes() const { return attributes_; }
    void SetAttributes(TFileAttributes v) { attributes_ = v; }
    bool UpdateList() const { return updateList_; }
    void SetUpdateList(bool v) { updateList_ = v; }
    TScanOptions ScanOptions() const { return scanOptions_; }
    void SetScanOptions(TScanOptions v) { scanOptions_ = v; }
    const std::string& ScanDir() const { return scanDir_; }
    void SetScanDir(std::string v) { scanDir_ = std::move(v); }
    bool ProcessMsg() const { return processMsg_; }
    void SetProcessMsg(bool v) { processMsg_ = v; }
    bool FileOwner() const { return fileOwner_; }
    void SetFileOwner(bool v) { fileOwner_ = v; }
    bool FilesFlg() const { return filesFlg_; }
    void SetFilesFlg(bool v) { filesFlg_ = v; }
    const std::string& UserName() const { return userName_; }
    void SetUserName(std::string v) { userName_ = std::move(v); }
    bool Recursive() const { return recursive_; }
    void SetRecursive(bool v) { recursive_ = v; }
    void SetOnProcess(TOnProcessEvent e) { onProcess_ = std::move(e); }
    void SetOnChanged(TOnChangedEvent e) { onChanged_ = std::move(e); }
    bool HasOnChanged() const { return static_cast<bool>(onChanged_); }

    std::int64_t FilesCount() const { return filesCount_; }
    std::uint64_t FilesSize() const { return filesSize_; }
    const std::string& FilesName() const { return filesName_; }
    double FilesTime() const { return filesTime_; }
    // True when the last scan was stopped before its end.
    bool Stopped() const { return stopped_; }
    // The system error (errno) that left the last scan incomplete, 0 when it read every folder
    // it could list.
    int ErrorCode() const { return errorCode_; }

    // The accounts the owner filter asks: this machine's name service unless another is given.
    // Each scan asks them afresh, once per owner and once for the group.
    void SetAccountSource(std::shared_ptr<ownerfilter::AccountSource> source) { accounts_ = std::move(source); }
    // Accounts already asked, shared by several scans (the scans of one check); it takes the
    // place of the account source.
    void SetAccountDirectory(std::shared_ptr<ownerfilter::AccountDirectory> directory) {
        directory_ = std::move(directory);
    }
    // Called on the caller's thread while a scan runs with ProcessMsg on, to let the program's
    // event loop handle pending events (and perhaps call Stop).
    void SetMessagePump(std::function<void()> pump) { pump_ = std::move(pump); }
    // Number of walking threads; 0 picks one per processor.
    void SetWorkerCount(unsigned n) { workers_ = n; }
    // Also total the counted entries' sizes per owner uid (OwnerSizes), so that one scan can
    // stand for the owner-filtered scans of many accounts. Walking threads total per owner
    // anyway when the owner filter is on: it is applied once per owner after the walk.
    void SetOwnerTotals(bool v) { ownerTotals_ = v; }
    const std::unordered_map<uid_t, std::uint64_t>& OwnerSizes() const { return ownerSizes_; }

    // Subtree totals from the same walk: with `levels` above 0, the scan also totals, for every
    // folder down to that many levels below the start folder, the size of the counted entries
    // below it, which is what a scan of that folder alone would give. Keys are paths relative to
    // the start folder as the file system names them ("a", "a/b"); a folder that could not be
    // listed has 0. Like the totals, they are partial when the scan did not run to its end.
    void SetBranchLevels(unsigned levels) { branchLevels_ = levels; }
    const std::unordered_map<std::string, std::uint64_t>& BranchSizes() const { return branchSizes_; }

protected:
    void FireChanged();
    // Called by a walking thread before it reads a folder (tests hold the walk here).
    virtual void FolderReached() {}
    std::shared_ptr<ownerfilter::AccountSource> accounts_;
    std::shared_ptr<ownerfilter::AccountDirectory> directory_;

private:
    struct Job;
    void ScanRoot(Job& job, const std::string& rootCp932);

    std::string fileMask_ = "*";
    TFileAttributes attributes_ = faArchive;
    bool updateList_ = true;
    TScanOptions scanOptions_ = soGlobal;
    std::string scanDir_ = "/";
    bool processMsg_ = true;
    bool fileOwner_ = false;
    bool filesFlg_ = false;
    std::string userName_;
    bool recursive_ = true;
    TOnProcessEvent onProcess_;
    TOnChangedEvent onChanged_;

    std::int64_t filesCount_ = 0;
    std::uint64_t filesSize_ = 0;
    std::string filesName_;
    double filesTime_;
    std::int64_t filesDate_ = -1;  // file-date form of filesTime_; -1 before any entry
    bool stopped_ = false;
    int errorCode_ = 0;
    std::atomic<bool> stop_{false};
    std::function<void()> pump_;
    unsigned workers_ = 0;
    unsigned branchLevels_ = 0;
    std::unordered_map<std::string, std::uint64_t> branchSizes_;
    bool ownerTotals_ = false;
    std::unordered_map<uid_t, std::uint64_t> ownerSizes_;
};

class TFilesScanner : public TFilesScan {
public:
    TFilesScanner();
    // Empties the file list, then scans.
    bool Execute() override;
    void AddFile(const std::string& dir, const std::string& name, std::uint64_t size,
                 TFileAttributes attributes, std::uint32_t fileDate) override;

    TSortOptions Sorted() const { return list_.SortMode(); }
    // Sets the list's sort mode and, when OnChanged is assigned and the list is not empty, fires
    // OnChanged with the current totals (not after a scan that failed).
    void SetSorted(TSortOptions mode);

    const TFilesList& FileList() const { return list_; }

private:
    TFilesList list_;
};

// Date-time value the newest-entry comparison starts from (21 December 1967).
double FilesTimeStart();

// Sets a scan up to total the whole tree below `dir` (CP932): every entry, no list kept, no
// event pumping. With `ownerOnly`, only what the account `userName` owns counts ("DOMAIN\name"
// or "name"; the owner filter takes the short name).
void SetUpFolderTotal(TFilesScan& scan, const std::string& dir, bool ownerOnly = false,
                      const std::string& userName = {});

// Bytes in a size unit, the remainder dropped: 0 GiB, 1 MiB, 2 KiB, anything else bytes. A
// saturated total stays saturated.
std::uint64_t BytesInUnit(std::uint64_t bytes, int unit);
// The same as a size cell holds it: at most INT64_MAX, which a saturated total gives in every unit.
std::int64_t SizeInUnit(std::uint64_t bytes, int unit);
