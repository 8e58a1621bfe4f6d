/*
 * Matches names against comma-separated wildcard masks, keeps a sortable list of found files, and
 * walks a folder tree to total the count, the size, the newest file, per-branch sizes and
 * per-owner sizes. Execute copies the settings into a Job, and ScanRoot walks either on the
 * calling thread, depth-first in sorted listing order when events or a file list are wanted, or
 * with a pool of threads sharing a stack of folders whose per-worker totals are merged at the end.
 * The owner filter is decided entry by entry in the ordered walk, but once per owner after the
 * walk in the pool.
 */
#include "foundation/files_scanner.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "foundation/account_name.h"
#include "foundation/dir_reader.h"
#include "foundation/file_date.h"
#include "foundation/saturating.h"
#include "foundation/sjis.h"
#include "foundation/whole_number.h"

// ---------------------------------------------------------------------------------------------
// Masks

namespace {

// Next code point of UTF-8 text; a byte that does not start a valid sequence stands for itself
// (as 0xDC00 + byte, so it matches "?" and "*" and no letter).
char32_t DecodeOne(std::string_view s, std::size_t& i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const std::size_t len = dirio::Utf8SequenceLength(s, i);
    if (len == 0) {
        ++i;
        return 0xDC00 + c;
    }
    if (len == 1) {
        ++i;
        return c;
    }
    // The lead byte keeps 7 - len bits: C3 A9 gives (0xC3 & 0x1F) << 6 | 0x29 = 0xE9.
    char32_t cp = c & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += len;
    return cp;
}

// Only ASCII letters fold; é and É stay different code points.
inline char32_t FoldCp(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }
inline char32_t UpperCp(char32_t c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }

using Token = TMultiMask::Token;

Token Make(Token::Kind kind, char32_t ch = 0) {
    Token t;
    t.kind = kind;
    t.ch = ch;
    return t;
}

// Runs of '*' collapse into one AnyRun, and literals are stored folded so a single compare with
// the folded name character suffices.
std::vector<Token> Compile(const std::vector<char32_t>& m) {
    std::vector<Token> out;
    for (std::size_t i = 0; i < m.size(); ++i) {
        const char32_t c = m[i];
        if (c == '*') {
            if (out.empty() || out.back().kind != Token::AnyRun) out.push_back(Make(Token::AnyRun));
        } else if (c == '?') {
            out.push_back(Make(Token::AnyOne));
        } else if (c == '[') {
            Token t = Make(Token::Set);
            std::size_t j = i + 1;
            if (j < m.size() && m[j] == '!') {
                t.negate = true;
                ++j;
            }
            bool first = true;
            bool closed = false;
            while (j < m.size()) {
                // A ']' right after '[' or '[!' is a member, not the end: "[]a]" holds ']' and
                // 'a'.
                if (m[j] == ']' && !first) {
                    closed = true;
                    break;
                }
                first = false;
                char32_t lo = m[j], hi = m[j];
                // A '-' before the closing ']' is a member: "[a-]" holds 'a' and '-'.
                if (j + 2 < m.size() && m[j + 1] == '-' && m[j + 2] != ']') {
                    hi = m[j + 2];
                    j += 2;
                }
                // Reversed bounds are swapped, so "[z-a]" equals "[a-z]".
                if (hi < lo) std::swap(lo, hi);
                t.ranges.emplace_back(lo, hi);
                ++j;
            }
            if (closed) {
                out.push_back(std::move(t));
                i = j;
            } else {
                out.push_back(Make(Token::Literal, '['));
            }
        } else {
            out.push_back(Make(Token::Literal, FoldCp(c)));
        }
    }
    return out;
}

bool InSet(const Token& t, char32_t c) {
    bool in = false;
    for (const auto& [lo, hi] : t.ranges) {
        // Ranges are not folded, so the name's character is tried as is, lowered and raised:
        // "[A-C]" matches 'b' and "[a-c]" matches 'B'.
        if ((c >= lo && c <= hi) || (FoldCp(c) >= lo && FoldCp(c) <= hi) ||
            (UpperCp(c) >= lo && UpperCp(c) <= hi)) {
            in = true;
            break;
        }
    }
    return in != t.negate;
}

bool MatchOne(const Token& t, char32_t c) {
    switch (t.kind) {
        case Token::Literal: return t.ch == FoldCp(c);
        case Token::AnyOne: return true;
        case Token::Set: return InSet(t, c);
        // AnyRun never matches here; MatchTokens handles it.
        default: return false;
    }
}

// Walks name and tokens together, remembering the last '*'. On a mismatch the '*' absorbs one more
// character and matching resumes after it: "*.txt" against "a.txt.txt" first fails at the second
// '.', then retries until the tail ".txt" lines up.
bool MatchTokens(const std::vector<Token>& t, const std::vector<char32_t>& n) {
    const std::size_t T = t.size();
    std::size_t ti = 0, ni = 0, starT = std::string::npos, starN = 0;
    while (ni < n.size()) {
        if (ti < T && t[ti].kind == Token::AnyRun) {
            starT = ti++;
            starN = ni;
        } else if (ti < T && MatchOne(t[ti], n[ni])) {
            ++ti;
            ++ni;
        } else if (starT != std::string::npos) {
            ti = starT + 1;
            ni = ++starN;
        } else {
            return false;
        }
    }
    while (ti < T && t[ti].kind == Token::AnyRun) ++ti;
    return ti == T;
}

void DecodeAll(std::string_view s, std::vector<char32_t>& out) {
    out.clear();
    std::size_t i = 0;
    while (i < s.size()) out.push_back(DecodeOne(s, i));
}

}  // namespace

TMultiMask::TMultiMask(std::string_view maskCp932) {
    std::string utf8;
    if (!sjis::TryToUtf8(maskCp932, utf8)) {
        // A mask the file system cannot hold matches no name.
        tokens_.push_back(Make(Token::Set));
        return;
    }
    std::vector<char32_t> m;
    DecodeAll(utf8, m);
    tokens_ = Compile(m);
    const std::size_t n = m.size();
    // A mask ending ".*" also matches the name without an extension: "readme.*" matches "readme",
    // and "*.*" reduces to "*".
    if (n >= 2 && m[n - 2] == '.' && m[n - 1] == '*') {
        m.resize(n - 2);
        withoutExt_ = Compile(m);
        hasWithoutExt_ = true;
    }
    auto isStar = [](const std::vector<Token>& t) { return t.size() == 1 && t[0].kind == Token::AnyRun; };
    // A mask of "*" or "*.*" (or repeated stars) matches every name, so Matches returns at once.
    all_ = isStar(tokens_) || (hasWithoutExt_ && isStar(withoutExt_));
}

bool TMultiMask::Matches(std::string_view osName) const {
    if (all_) return true;
    // Each thread decodes into its own buffer, reused across calls so that no name allocates.
    thread_local std::vector<char32_t> name;
    DecodeAll(osName, name);
    return MatchTokens(tokens_, name) || (hasWithoutExt_ && MatchTokens(withoutExt_, name));
}

// Empty and all-space parts are dropped: " *.txt , ,a" gives "*.txt" and "a"; an empty mask gives
// no parts.
std::vector<std::string> SplitFileMask(std::string_view fileMask) {
    std::vector<std::string> out;
    if (fileMask.empty()) return out;
    for (auto& part : sjis::Split(fileMask, ',')) {
        std::size_t b = 0, e = part.size();
        while (b < e && part[b] == ' ') ++b;
        // A space can be the second byte of no CP932 character, so trimming bytes is safe.
        while (e > b && part[e - 1] == ' ') --e;
        if (e > b) out.push_back(part.substr(b, e - b));
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// File list

int TFilesList::Compare(const TFileObject& a, const TFileObject& b) const {
    // Names sort ascending with ASCII letters folded; sizes and times sort descending, the largest
    // or newest first.
    switch (mode_) {
        case soByName: {
            const int c = sjis::LowerAscii(a.Name).compare(sjis::LowerAscii(b.Name));
            return c < 0 ? -1 : (c > 0 ? 1 : 0);
        }
        case soBySize: return a.Size > b.Size ? -1 : (a.Size < b.Size ? 1 : 0);
        case soByTime: return a.Time > b.Time ? -1 : (a.Time < b.Time ? 1 : 0);
        default: return 0;
    }
}

// Without a sort mode items are appended; otherwise a binary search finds the first item not
// before the new one, placing it ahead of equal items and keeping the list in order.
void TFilesList::Add(std::unique_ptr<TFileObject> item) {
    if (mode_ == soUnsort) {
        items_.push_back(std::move(item));
        return;
    }
    std::size_t lo = 0, hi = items_.size();
    while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        if (Compare(*items_[mid], *item) < 0) lo = mid + 1;
        else hi = mid;
    }
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(lo), std::move(item));
}

void TFilesList::Delete(std::size_t index) {
    if (index < items_.size()) items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
}

void TFilesList::Clear() {
    items_.clear();
    // The vector's capacity is released as well.
    items_.shrink_to_fit();
}

// Hoare partition around the middle item. The left part recurses and the right part loops, so only
// the left side deepens the stack. Equal items may change their order.
void TFilesList::QuickSort(std::ptrdiff_t lo, std::ptrdiff_t hi) {
    std::ptrdiff_t i;
    do {
        i = lo;
        std::ptrdiff_t j = hi;
        const TFileObject* pivot = items_[static_cast<std::size_t>((lo + hi) / 2)].get();
        do {
            while (Compare(*items_[static_cast<std::size_t>(i)], *pivot) < 0) ++i;
            while (Compare(*items_[static_cast<std::size_t>(j)], *pivot) > 0) --j;
            if (i <= j) {
                std::swap(items_[static_cast<std::size_t>(i)], items_[static_cast<std::size_t>(j)]);
                ++i;
                --j;
            }
        } while (i <= j);
        if (lo < j) QuickSort(lo, j);
        lo = i;
    } while (i < hi);
}

void TFilesList::Sort() {
    if (items_.size() > 1) QuickSort(0, static_cast<std::ptrdiff_t>(items_.size()) - 1);
}

// Sorting runs only when the mode changes; setting soUnsort leaves the current order.
void TFilesList::SetSortMode(TSortOptions mode) {
    if (mode == mode_) return;
    mode_ = mode;
    Sort();
}

// ---------------------------------------------------------------------------------------------
// Scan

double FilesTimeStart() { return filedate::EncodeDateTime(1967, 12, 21); }

// Sets a recursive count of every entry under `dir` with no file list and no message pumping; with
// `ownerOnly` only entries owned by the short account name count.
void SetUpFolderTotal(TFilesScan& scan, const std::string& dir, bool ownerOnly,
                      const std::string& userName) {
    scan.SetFileMask("*");
    scan.SetAttributes(0);
    scan.SetRecursive(true);
    scan.SetUpdateList(false);
    scan.SetScanOptions(soSpecifiedDir);
    scan.SetProcessMsg(false);
    scan.SetScanDir(dir);
    scan.SetFileOwner(ownerOnly);
    scan.SetUserName(accountname::ShortName(userName));
}

std::uint64_t BytesInUnit(std::uint64_t bytes, int unit) {
    const auto u = tarvix::SizeUnit::FromCode(unit);
    // An unknown unit code leaves the byte count unchanged.
    return u ? u->Of(bytes) : bytes;
}

std::int64_t SizeInUnit(std::uint64_t bytes, int unit) {
    // Counts beyond the signed 64-bit range clamp to its maximum.
    return tarvix::SaturatingCast<std::int64_t>(BytesInUnit(bytes, unit));
}

using tarvix::AddSaturating;

namespace {

// What one entry gives.
struct EntryResult {
    bool passed = false;   // passed the attribute and mask tests
    bool counted = false;  // passed the owner filter too
    uid_t uid = 0;         // the owner, when totals per owner are kept
    // Whether the walk enters this entry: a folder, when recursive, that still existed when stat
    // was called.
    bool descend = false;
    bool hasDate = false;
    // Size comes only from a regular file's stat; folders, links and others add 0.
    std::uint64_t size = 0;
    // Packed file date, valid only when hasDate is true.
    std::uint32_t date = 0;
    TFileAttributes attributes = 0;
};

// Maps stat modes to the dirent types so that both sources feed the same tests.
unsigned char TypeOfMode(mode_t m) {
    if (S_ISDIR(m)) return DT_DIR;
    if (S_ISREG(m)) return DT_REG;
    if (S_ISLNK(m)) return DT_LNK;
    return DT_FIFO;  // any other kind: no size, no descent
}

}  // namespace

struct TFilesScan::Job {
    std::vector<TMultiMask> masks;
    bool matchAll = false;
    TFileAttributes attributes = 0;
    // All fields are copied from the scan before walking and only read by walkers, except the
    // atomic error.
    bool recursive = true, fileOwner = false, filesFlg = false, updateList = false;
    unsigned branchLevels = 0;
    bool ownerTotals = false;
    // Walking threads total per owner and leave the owner filter to the end of the walk; the walk
    // in listing order, whose events see running totals, decides entry by entry.
    bool perOwner = false;
    ownerfilter::AccountDirectory* directory = nullptr;
    ownerfilter::OwnerFilter* owner = nullptr;
    // compare_exchange from 0 keeps only the first error reported by any walker.
    std::atomic<int> error{0};  // the first error that left a folder unread, 0 if none

    using Branches = std::unordered_map<std::string, std::uint64_t>;
    // What one owner's counted entries add up to.
    struct Owned {
        std::int64_t count = 0;
        std::uint64_t size = 0;
        // -1 means none; packed dates are never negative.
        std::int64_t bestDate = -1;
        std::string bestRel;  // relative path of the newest, or its bare name inside one folder
        Branches branches;
    };

    struct Worker {
        filedate::Converter conv;
        std::unordered_map<uid_t, bool> decided;  // the owner filter's answers, in-order walk
        std::int64_t count = 0;
        std::uint64_t size = 0;
        std::int64_t bestDate = -1;
        std::string bestRel;
        Branches branches;
        // Each walker keeps the totals of every owner it has met; the owner filter is applied
        // after all threads end.
        std::unordered_map<uid_t, Owned> owned;     // per owner, whole walk
        // This folder's counts per owner, folded into `owned` when the folder is done.
        std::unordered_map<uid_t, Owned> inFolder;  // per owner, the folder being read
    };

    // Adds `size`, counted in the folder `rel`, to that folder and to each folder above it down
    // to branchLevels below the start.
    void AddToBranches(Branches& into, const std::string& rel, std::uint64_t size) const {
        // Adds to each ancestor up to branchLevels: with 2 levels, rel "a/b/c" adds to "a" and
        // "a/b", and rel "a" adds to "a" only. A call with size 0 creates the keys so that empty
        // folders still appear.
        if (branchLevels == 0 || rel.empty()) return;
        std::size_t end = 0;
        for (unsigned level = 1; level <= branchLevels; ++level) {
            end = rel.find('/', end == 0 ? 0 : end + 1);
            if (end == std::string::npos) {
                AddSaturating(into[rel], size);
                return;
            }
            AddSaturating(into[rel.substr(0, end)], size);
        }
    }

    // Keeps the newer of two newest entries; ties go to the entry a depth-first walk in listing
    // order meets first.
    static void KeepNewest(std::int64_t date, std::string&& rel, std::int64_t& bestDate, std::string& bestRel) {
        // Ties go to the path that ComparePaths orders first, so the result does not depend on
        // which worker found it.
        if (date < 0) return;
        if (date > bestDate || (date == bestDate && dirio::ComparePaths(rel, bestRel) < 0)) {
            bestDate = date;
            bestRel = std::move(rel);
        }
    }

    bool NameMatches(std::string_view name) const {
        // With no masks, matchAll is false and the loop finds nothing, so no name passes.
        if (matchAll) return true;
        for (const auto& m : masks)
            if (m.Matches(name)) return true;
        return false;
    }

    bool OwnerCounts(Worker& w, uid_t uid) const {
        auto it = w.decided.find(uid);
        if (it != w.decided.end()) return it->second;
        // Without an owner filter nothing counts. Each uid's answer is cached per worker, so the
        // directory is asked only once per owner per walker.
        const bool c = owner != nullptr && owner->Counts(directory->Owners({uid}).front());
        w.decided.emplace(uid, c);
        return c;
    }

    // Stats lazily and without following links: only for an unknown type or a read-only test
    // before the name test, and after it only when size, owner or date is needed.
    EntryResult Process(Worker& w, int dirFd, const char* name, unsigned char type) const {
        EntryResult r;
        struct stat st;
        bool haveStat = false;
        auto doStat = [&] {
            if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;  // vanished
            haveStat = true;
            type = TypeOfMode(st.st_mode);
            return true;
        };
        auto attributesOf = [&] {
            return haveStat ? dirio::AttributesOf(st.st_mode, name)
                            : static_cast<TFileAttributes>((type == DT_DIR ? faDirectory : faArchive) |
                                                           (name[0] == '.' ? faHidden : 0));
        };
        // The read-only attribute and an unknown type both need the mode bits; an entry gone
        // before its stat yields an empty result.
        if ((type == DT_UNKNOWN || (attributes & faReadOnly)) && !doStat()) return r;
        TFileAttributes a = attributesOf();
        // Descent is set before the attribute and mask tests, so folders whose names fail are
        // still walked.
        r.descend = recursive && type == DT_DIR;
        // Every requested attribute must be present: the requested set must be a subset of the
        // entry's.
        if ((a & attributes) != attributes || !NameMatches(name)) return r;
        if (!haveStat && (type == DT_REG || fileOwner || ownerTotals || filesFlg || updateList)) {
            if (!doStat()) {
                // A matched entry that vanished before its stat is neither counted nor entered.
                r.descend = false;
                return r;
            }
            r.descend = recursive && type == DT_DIR;
            a = attributesOf();
        }
        r.passed = true;
        r.attributes = a;
        r.size = (haveStat && S_ISREG(st.st_mode)) ? static_cast<std::uint64_t>(st.st_size) : 0;
        // The per-worker converter reuses the last local-time result for files sharing a time
        // stamp.
        if (haveStat && (filesFlg || updateList)) r.hasDate = w.conv.Convert(st.st_mtime, r.date);
        // With perOwner the filter is deferred to the merge, so every passed entry is counted here
        // and sorted out later by uid.
        r.counted = !fileOwner || perOwner || OwnerCounts(w, st.st_uid);
        r.uid = st.st_uid;
        return r;
    }
};

TFilesScan::TFilesScan() : filesTime_(FilesTimeStart()) {}

TFilesScan::~TFilesScan() = default;

// Walkers poll this flag between entries and before taking each folder.
void TFilesScan::Stop() { stop_.store(true); }

void TFilesScan::FireChanged() {
    if (onChanged_) onChanged_(*this, filesCount_, filesSize_, filesName_, filesTime_);
}

namespace {

// The root of the file system holding `path` (the mount point).
std::string FileSystemRoot(const std::string& osPath) {
    // Climbs towards '/' while the parent is on the same device: /home/u/docs on a /home mount
    // gives /home. A path that cannot be expanded or stat'ed is returned as it stands.
    std::string cur;
    if (!dirio::ExpandPath(osPath, cur)) return osPath;
    struct stat st;
    if (stat(cur.c_str(), &st) != 0) return cur;
    while (cur != "/") {
        const std::size_t slash = cur.rfind('/');
        const std::string parent = slash == 0 ? "/" : cur.substr(0, slash);
        struct stat pst;
        if (stat(parent.c_str(), &pst) != 0 || pst.st_dev != st.st_dev) break;
        cur = parent;
    }
    return cur;
}

}  // namespace

// Resets every result, copies the settings into a Job, and walks. A folder left unread returns
// false without an OnChanged; a stop returns false after OnChanged with partial totals.
bool TFilesScan::Execute() {
    filesCount_ = 0;
    filesSize_ = 0;
    filesName_.clear();
    filesTime_ = FilesTimeStart();
    filesDate_ = -1;
    stopped_ = false;
    errorCode_ = 0;

    Job job;
    for (const auto& m : SplitFileMask(fileMask_)) job.masks.emplace_back(m);
    // One mask that matches everything makes the per-name test skip all masks.
    job.matchAll = std::any_of(job.masks.begin(), job.masks.end(), [](const TMultiMask& m) { return m.MatchesAll(); });
    job.attributes = attributes_;
    job.recursive = recursive_;
    job.fileOwner = fileOwner_;
    job.filesFlg = filesFlg_;
    job.updateList = updateList_;
    job.branchLevels = branchLevels_;
    branchSizes_.clear();
    job.ownerTotals = ownerTotals_;
    ownerSizes_.clear();
    stop_.store(false);

    // Without a directory shared by the caller, this scan's own: the accounts are asked afresh.
    std::shared_ptr<ownerfilter::AccountDirectory> directory = directory_;
    std::optional<ownerfilter::OwnerFilter> owner;
    if (fileOwner_) {
        if (!directory)
            directory = std::make_shared<ownerfilter::AccountDirectory>(
                accounts_ ? accounts_ : std::make_shared<ownerfilter::SystemAccounts>());
        // The filter and a scan-owned directory live only for this call, and the job holds raw
        // pointers to them.
        owner.emplace(*directory, userName_);
        job.directory = directory.get();
        job.owner = &*owner;
    }

    switch (scanOptions_) {
        case soGlobal: ScanRoot(job, "/"); break;
        case soSpecifiedDisk: {
            std::string os;
            // A scan folder that does not convert is not walked and records no error, so the scan
            // reports zero totals as a success.
            if (sjis::TryToUtf8(scanDir_, os)) ScanRoot(job, dirio::ToCp932Lossy(FileSystemRoot(os)));
            break;
        }
        case soSpecifiedDir: ScanRoot(job, scanDir_); break;
    }
    errorCode_ = job.error.load();
    // A folder left unread makes the totals wrong, not just partial: no OnChanged for them.
    if (errorCode_ != 0) return false;
    stopped_ = stop_.load();
    FireChanged();
    return !stopped_;
}

void TFilesScan::ScanRoot(Job& job, const std::string& rootCp932) {
    std::string rootOs;
    // An unconvertible root is skipped without recording an error.
    if (!sjis::TryToUtf8(rootCp932, rootOs)) return;
    // A folder that cannot be listed in itself contributes nothing; one left unread for want of
    // descriptors, memory or a working disk ends the scan as incomplete.
    auto failed = [&](int err) {
        // Returns true when the error was recorded and the scan stopped; an unlistable folder is
        // passed over.
        if (dirio::Unlistable(err)) return false;
        int none = 0;
        job.error.compare_exchange_strong(none, err);
        stop_.store(true);
        return true;
    };
    const int rootFd = dirio::OpenRoot(rootOs);
    if (rootFd < 0) {  // missing, unreadable, or not a folder: nothing to count
        failed(errno);
        return;
    }
    const dirio::FdCloser closer{rootFd};

    auto relJoin = [](const std::string& rel, std::string_view name) {
        return rel.empty() ? std::string(name) : rel + '/' + std::string(name);
    };

    if (onProcess_ || job.updateList) {
        // Events see the running totals of a depth-first walk in listing order, on this thread.
        struct Frame {
            std::string rel;
            std::string dir;  // as events show it, with a trailing '/'
            std::vector<std::pair<dirio::Entry, EntryResult>> entries;
            std::size_t next = 0;
        };
        Job::Worker w;
        std::vector<Frame> stack;
        // Reads and sorts a whole folder and evaluates every entry before any is counted, then
        // pushes the frame. onProcess_ sees the totals as they stood before this folder's entries.
        auto enter = [&](std::string rel) {
            Frame f;
            f.rel = std::move(rel);
            f.dir = f.rel.empty() ? rootCp932 : dirio::Join(rootCp932, dirio::ToCp932Lossy(f.rel));
            if (onProcess_) onProcess_(*this, f.dir, filesCount_, filesSize_, filesName_, filesTime_);
            if (f.dir.empty() || f.dir.back() != '/') f.dir += '/';
            // Registers the branch with 0 so an empty folder still has its key.
            job.AddToBranches(w.branches, f.rel, 0);
            const int fd = dirio::OpenBeneath(rootFd, f.rel);
            if (fd < 0) {
                failed(errno);
            } else {
                const dirio::FdCloser fc{fd};  // the owner filter may throw
                std::vector<dirio::Entry> list;
                // A partial listing is kept when the failure is only unlistable, and dropped when
                // the scan is ending.
                if (!dirio::ReadAll(fd, list) && failed(errno)) list.clear();
                // Sorted so that events, the list and the newest-file ties follow the same order
                // on every run.
                dirio::SortEntries(list);
                for (auto& e : list) {
                    if (stop_.load(std::memory_order_relaxed)) break;
                    EntryResult r = job.Process(w, fd, e.name.c_str(), e.type);
                    f.entries.emplace_back(std::move(e), r);
                }
            }
            stack.push_back(std::move(f));
        };
        enter("");
        // Depth-first: a finished frame is popped and its parent resumes at its next entry.
        while (!stack.empty() && !stop_.load()) {
            Frame& f = stack.back();
            if (f.next >= f.entries.size()) {
                stack.pop_back();
                continue;
            }
            const auto& [entry, r] = f.entries[f.next++];
            if (r.counted) {
                ++filesCount_;
                AddSaturating(filesSize_, r.size);
                if (r.size != 0) job.AddToBranches(w.branches, f.rel, r.size);
                if (job.ownerTotals) AddSaturating(ownerSizes_[r.uid], r.size);
                // Strictly newer only, so among equal dates the first entry of the walk stays.
                if (job.filesFlg && r.hasDate && static_cast<std::int64_t>(r.date) > filesDate_) {
                    filesDate_ = r.date;
                    filesTime_ = filedate::FileDateToDateTime(r.date);
                    filesName_ = f.dir + dirio::ToCp932Lossy(entry.name);
                }
            }
            // The list gets every passed entry, including those the owner filter did not count.
            if (r.passed && job.updateList)
                AddFile(f.dir, dirio::ToCp932Lossy(entry.name), r.size, r.attributes, r.date);
            // enter() grows the stack: `f` and `entry` are not used after it.
            if (r.descend) enter(relJoin(f.rel, entry.name));
            if (processMsg_ && pump_) pump_();
        }
        // Replaces the branch totals; the ordered walk has a single worker, so nothing is merged.
        branchSizes_ = std::move(w.branches);
        return;
    }

    // A pool of threads takes folders from a shared stack. Each holds one open folder at a time.
    job.perOwner = job.fileOwner || job.ownerTotals;
    // Without a set count, the hardware thread count (at least 1), capped at 64.
    unsigned n = workers_ ? workers_ : std::max(1u, std::thread::hardware_concurrency());
    n = std::min(n, 64u);
    std::vector<Job::Worker> workers(n);
    std::mutex m;
    std::condition_variable cv;
    // The stack starts with the root, whose relative path is empty.
    std::vector<std::string> pending{std::string()};
    unsigned active = 0;
    bool done = false;
    std::exception_ptr error;
    // Counts exited walkers, so the pumping loop knows when all are gone.
    std::atomic<unsigned> finished{0};

    // Reads one folder. Subfolders go to `found`, which run pushes under the lock afterwards, so
    // the lock is not held while reading.
    auto scanDir = [&](Job::Worker& w, dirio::DirStream& ds, const std::string& rel, std::vector<std::string>& found) {
        job.AddToBranches(w.branches, rel, 0);
        std::uint64_t folderSize = 0;  // this folder's own entries, without the owner filter
        FolderReached();
        const int fd = dirio::OpenBeneath(rootFd, rel);
        if (fd < 0) {
            failed(errno);
            return;
        }
        const dirio::FdCloser fc{fd};
        ds.Reset(fd);
        // Holds the bare name of this folder's newest entry; it is joined with `rel` once, at the
        // end of the folder.
        std::int64_t dirBest = -1;
        std::string dirBestName;
        std::string_view name;
        unsigned char type;
        while (ds.Next(name, type)) {
            if (stop_.load(std::memory_order_relaxed)) break;
            const EntryResult r = job.Process(w, fd, name.data(), type);
            if (r.counted) {
                std::int64_t* best = &dirBest;
                std::string* bestName = &dirBestName;
                if (job.perOwner) {
                    // Counted per owner in this folder; whether each owner counts is decided after
                    // the walk.
                    Job::Owned& o = w.inFolder[r.uid];
                    ++o.count;
                    AddSaturating(o.size, r.size);
                    best = &o.bestDate;
                    bestName = &o.bestRel;
                } else {
                    ++w.count;
                    AddSaturating(folderSize, r.size);
                }
                // Equal dates go to the name that CompareNames orders first, matching the ordered
                // walk.
                if (job.filesFlg && r.hasDate &&
                    (static_cast<std::int64_t>(r.date) > *best ||
                     (static_cast<std::int64_t>(r.date) == *best && dirio::CompareNames(name, *bestName) < 0))) {
                    *best = r.date;
                    bestName->assign(name);
                }
            }
            if (r.descend) found.push_back(relJoin(rel, name));
        }
        // A read error found after the loop can still end the scan, but keeps what was already
        // counted.
        if (ds.error() != 0) failed(ds.error());
        // Moves each owner's folder totals into the walk totals, adding its branch sizes and
        // newest path under `rel`.
        if (job.perOwner) {
            for (auto& [uid, in] : w.inFolder) {
                Job::Owned& o = w.owned[uid];
                o.count += in.count;
                AddSaturating(o.size, in.size);
                if (in.size != 0) job.AddToBranches(o.branches, rel, in.size);
                if (in.bestDate >= 0) Job::KeepNewest(in.bestDate, relJoin(rel, in.bestRel), o.bestDate, o.bestRel);
            }
            w.inFolder.clear();
            return;
        }
        AddSaturating(w.size, folderSize);
        if (folderSize != 0) job.AddToBranches(w.branches, rel, folderSize);
        if (dirBest >= 0) Job::KeepNewest(dirBest, relJoin(rel, dirBestName), w.bestDate, w.bestRel);
    };

    // Waits until there is work or nobody is busy. An empty stack with no active walker means no
    // folder can appear any more, so every walker is woken and leaves.
    auto run = [&](unsigned idx) {
        Job::Worker& w = workers[idx];
        dirio::DirStream ds(-1);
        std::vector<std::string> found;
        for (;;) {
            std::string rel;
            {
                std::unique_lock<std::mutex> lock(m);
                cv.wait(lock, [&] { return done || !pending.empty() || active == 0; });
                if (done || pending.empty()) {
                    done = true;
                    cv.notify_all();
                    break;
                }
                rel = std::move(pending.back());
                pending.pop_back();
                // Counted active before the lock is released, so others cannot take an empty stack
                // for the end while this folder can still add work.
                ++active;
            }
            try {
                scanDir(w, ds, rel, found);
            } catch (...) {
                std::lock_guard<std::mutex> lock(m);
                if (!error) error = std::current_exception();
                done = true;
            }
            std::size_t pushed = found.size();
            {
                std::lock_guard<std::mutex> lock(m);
                --active;
                // A stop ends all walkers even while folders remain on the stack.
                if (stop_.load()) done = true;
                for (auto& f : found) pending.push_back(std::move(f));
            }
            found.clear();
            // Wakes one waiter per new folder, or all of them when there are more folders than
            // walkers or none, since idle walkers must then see the end.
            if (pushed >= n || pushed == 0) cv.notify_all();
            else
                for (std::size_t i = 0; i < pushed; ++i) cv.notify_one();
        }
        finished.fetch_add(1);
    };

    std::vector<std::thread> threads;
    threads.reserve(n);
    // One walker with no events to pump walks here: a thread would only add its start-up, which
    // counts when many small folders are measured one after the other.
    if (n > 1 || (processMsg_ && pump_)) {
        try {
            // If some threads failed to start, those that did share the work; with none, the walk
            // runs here.
            for (unsigned i = 0; i < n; ++i) threads.emplace_back(run, i);
        } catch (const std::system_error&) {
            // Threads refused (a process or task limit): walk with those that started, or here.
        }
    }
    if (threads.empty()) {
        // The calling thread does the whole walk as worker 0.
        run(0);
    } else {
        try {
            if (processMsg_ && pump_) {
                // Pumps messages every 20 ms until every walker has exited.
                while (finished.load() < threads.size()) {
                    pump_();
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
            }
        } catch (...) {
            // A handler failed: end the walk and let the threads go before the exception leaves.
            stop_.store(true);
            {
                std::lock_guard<std::mutex> lock(m);
                done = true;
            }
            cv.notify_all();
            for (auto& t : threads) t.join();
            throw;
        }
        for (auto& t : threads) t.join();
    }
    // After a walker's exception, the thread totals are not merged.
    if (error) std::rethrow_exception(error);

    std::int64_t best = -1;
    std::string bestRel;
    for (auto& w : workers) {
        filesCount_ += w.count;
        AddSaturating(filesSize_, w.size);
        for (const auto& [rel, size] : w.branches) AddSaturating(branchSizes_[rel], size);
        // Workers are merged in index order, but ties resolve by path, so the newest entry does
        // not depend on which thread saw it.
        Job::KeepNewest(w.bestDate, std::move(w.bestRel), best, bestRel);
    }
    if (job.perOwner) {
        // Every owner's part, then the owner filter once per owner, with no walker waiting.
        std::unordered_map<uid_t, Job::Owned> owned = std::move(workers[0].owned);
        for (std::size_t i = 1; i < workers.size(); ++i) {
            for (auto& [uid, part] : workers[i].owned) {
                Job::Owned& o = owned[uid];
                o.count += part.count;
                AddSaturating(o.size, part.size);
                for (const auto& [rel, size] : part.branches) AddSaturating(o.branches[rel], size);
                Job::KeepNewest(part.bestDate, std::move(part.bestRel), o.bestDate, o.bestRel);
            }
        }
        std::vector<uid_t> uids;
        uids.reserve(owned.size());
        for (const auto& [uid, part] : owned) uids.push_back(uid);
        std::vector<const ownerfilter::AccountDirectory::Owner*> accounts;
        // Owners answers the whole uid list at once; accounts[i] belongs to uids[i].
        if (job.owner) accounts = job.directory->Owners(uids);
        for (std::size_t i = 0; i < uids.size(); ++i) {
            if (job.owner && !job.owner->Counts(accounts[i])) continue;
            Job::Owned& o = owned[uids[i]];
            filesCount_ += o.count;
            AddSaturating(filesSize_, o.size);
            if (job.ownerTotals) AddSaturating(ownerSizes_[uids[i]], o.size);
            for (const auto& [rel, size] : o.branches) AddSaturating(branchSizes_[rel], size);
            Job::KeepNewest(o.bestDate, std::move(o.bestRel), best, bestRel);
        }
    }
    // filesDate_ starts at -1, so the newest entry is set only when some date was found.
    if (best > filesDate_) {
        filesDate_ = best;
        filesTime_ = filedate::FileDateToDateTime(static_cast<std::uint32_t>(best));
        filesName_ = dirio::Join(rootCp932, dirio::ToCp932Lossy(bestRel));
    }
}

// ---------------------------------------------------------------------------------------------

TFilesScanner::TFilesScanner() = default;

bool TFilesScanner::Execute() {
    // The file list is emptied before the scan refills it through AddFile.
    list_.Clear();
    return TFilesScan::Execute();
}

void TFilesScanner::AddFile(const std::string& dir, const std::string& name, std::uint64_t size,
                            TFileAttributes attributes, std::uint32_t fileDate) {
    auto item = std::make_unique<TFileObject>();
    item->Name = name;
    item->Path = dir;
    item->Size = size;
    item->Attributes = attributes;
    item->Time = fileDate;
    // Inserted at its sorted place for the current mode.
    list_.Add(std::move(item));
}

void TFilesScanner::SetSorted(TSortOptions mode) {
    list_.SetSortMode(mode);
    // OnChanged is fired again so listeners see the new order, only after a scan that ended
    // without error and found items.
    if (HasOnChanged() && list_.Count() > 0 && ErrorCode() == 0) FireChanged();
}
