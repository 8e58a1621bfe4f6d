/*
 * Keeps a journal of write restrictions on disk and replays it into memory. A current file holds a
 * header, a "B n" line with the byte length of the last whole rewrite, and then batches of U, T,
 * G, R and E lines, each batch closed by a C line with its line count and FNV-1a sum.
 * RestrictionRecord must first take an flock on a separate lock file with Lock and read the file
 * with Load; until both succeed, Append, Sync and Compact refuse. Append writes a batch and then
 * replays the same text into kept_, and Rewrite replaces the file with the live state whenever a
 * torn tail, superseded lines, a failed write or an older layout leave it behind memory.
 */
#include "foundation/restriction_record.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "foundation/atomic_file.h"

namespace writeright {

namespace {

constexpr const char* kFirstLineV1 = "tarvix kept write restrictions 1";
constexpr const char* kFirstLine = "tarvix kept write restrictions 2";
// A file that grew past twice what is in force plus this is rewritten.
constexpr std::uint64_t kSlack = 1 << 20;

// Percent-encodes space, control bytes, DEL and '%' itself, so a field never holds the space that
// Fields splits on or a newline; "a b" becomes "a%20b". Bytes above 0x7F pass unchanged.
std::string Escape(const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (c <= 0x20 || c == '%' || c == 0x7F) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// The inverse of Escape. Each '%' needs exactly two hex digits after it: "a%2" fails because i + 2
// reaches its size, while "%20" decodes to a space.
bool Unescape(std::string_view text, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return false;
        unsigned value = 0;
        const auto r = std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
        if (r.ec != std::errc() || r.ptr != text.data() + i + 3) return false;
        out += static_cast<char>(value);
        i += 2;
    }
    return true;
}

template <class Int>
bool Number(std::string_view text, Int& out, int base = 10) {
    if (text.empty() || text[0] == '+') return false;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), out, base);
    return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

using posixacl::Tag;

// One letter per tag in recorded lines. TagOf is its inverse, and the two must change together or
// recorded files stop reading.
char TagLetter(Tag tag) {
    switch (tag) {
        case Tag::UserObj: return 'o';
        case Tag::User: return 'u';
        case Tag::GroupObj: return 'g';
        case Tag::Group: return 'G';
        case Tag::Other: return 't';
        case Tag::Mask: return 'm';
    }
    return '?';
}

bool TagOf(char letter, Tag& tag) {
    switch (letter) {
        case 'o': tag = Tag::UserObj; return true;
        case 'u': tag = Tag::User; return true;
        case 'g': tag = Tag::GroupObj; return true;
        case 'G': tag = Tag::Group; return true;
        case 't': tag = Tag::Other; return true;
        case 'm': tag = Tag::Mask; return true;
        default: return false;
    }
}

// Each entry becomes 'a' or 'd' for the access or the default list, then its tag letter and its
// id, with entries joined by commas. A named user 1000 in the default list gives "du1000".
std::string EntriesText(const std::vector<TakenEntry>& entries) {
    std::string out;
    for (const TakenEntry& e : entries) {
        if (!out.empty()) out += ',';
        out += e.in_default ? 'd' : 'a';
        out += TagLetter(e.tag);
        out += std::to_string(e.id);
    }
    return out;
}

// Every token needs at least three bytes, so an id is always present. An empty text or a trailing
// comma yields a short token and fails, and so does a list that ends up with no entries.
bool EntriesFrom(std::string_view text, std::vector<TakenEntry>& out) {
    out.clear();
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) comma = text.size();
        const std::string_view token = text.substr(start, comma - start);
        if (token.size() < 3 || (token[0] != 'a' && token[0] != 'd')) return false;
        TakenEntry e;
        e.in_default = token[0] == 'd';
        std::uint32_t id = 0;
        if (!TagOf(token[1], e.tag) || !Number(token.substr(2), id)) return false;
        e.id = id;
        out.push_back(e);
        start = comma + 1;
    }
    return !out.empty();
}

// Splits on every single space and keeps empty fields, so "a  b" gives three fields and an empty
// line gives one empty field; callers can therefore read f[0] without checking the size.
std::vector<std::string_view> Fields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (start <= line.size()) {
        std::size_t space = line.find(' ', start);
        if (space == std::string_view::npos) space = line.size();
        fields.push_back(line.substr(start, space - start));
        start = space + 1;
    }
    return fields;
}

// FNV-1a over the bytes of a batch; a commit line stores it so that changed lines are found on
// reading.
std::uint64_t Fnv1a64(std::string_view bytes) {
    std::uint64_t h = 14695981039346656037ull;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// Always sixteen hex digits, the length ReadRecordText requires in a C line.
std::string Hex16(std::uint64_t value) {
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(value));
    return buf;
}

// Three lines whose bytes hash to h give "C 3 " followed by h in sixteen hex digits.
std::string CommitLine(std::string_view batch, std::size_t lines) {
    return "C " + std::to_string(lines) + " " + Hex16(Fnv1a64(batch)) + "\n";
}

// A missing btime and an empty handle are written as "-". A handle that is literally "-" is
// written as "%2D", so that it reads back as itself and not as absent.
std::string PathLine(const TakenPath& p) {
    std::string btime = "-";
    if (p.has_btime) btime = std::to_string(p.btime_sec) + "." + std::to_string(p.btime_nsec);
    const std::string handle = p.handle.empty() ? "-" : p.handle == "-" ? "%2D" : Escape(p.handle);
    return "T " + std::to_string(p.dev) + " " + std::to_string(p.ino) + " " +
           std::to_string(p.fsid) + " " + btime + " " + handle + " " + EntriesText(p.entries) +
           " " + Escape(p.path) + "\n";
}

// Exactly eight fields, the "T" included. btime is seconds and nanoseconds joined by a dot, both
// written without padding, so "12.5" reads as 12 s and 5 ns, and nanoseconds must stay below one
// billion.
bool PathFrom(const std::vector<std::string_view>& f, TakenPath& p) {
    if (f.size() != 8) return false;
    if (!Number(f[1], p.dev) || !Number(f[2], p.ino) || !Number(f[3], p.fsid)) return false;
    if (f[4] != "-") {
        const std::size_t dot = f[4].find('.');
        if (dot == std::string_view::npos || !Number(f[4].substr(0, dot), p.btime_sec) ||
            !Number(f[4].substr(dot + 1), p.btime_nsec) || p.btime_nsec >= 1000000000u)
            return false;
        p.has_btime = true;
    }
    // An escaped handle that decodes to empty is refused, since an empty handle is always written
    // as "-".
    if (f[5] != "-" && (!Unescape(f[5], p.handle) || p.handle.empty())) return false;
    return EntriesFrom(f[6], p.entries) && Unescape(f[7], p.path) && !p.path.empty();
}

// Replays lines of the current version onto `kept`; what a restriction takes in a row is
// merged at once (a merge per line would cost the square of its paths).
class Replay {
  public:
    // Holds a reference to the restrictions. The destructor settles any pending T and G lines, so
    // a Replay must not outlive the restrictions it fills.
    explicit Replay(KeptRestrictions& kept) : kept_(kept) {}
    ~Replay() { Settle(); }

    // False: not such a line.
    bool Line(std::string_view line) {
        // A U line settles the pending work of the previous restriction before switching to the
        // new user and folder. T, G, R and E lines are accepted only after a U line of the same
        // batch.
        const std::vector<std::string_view> f = Fields(line);
        if (f[0] == "U" && f.size() == 3) {
            Settle();
            if (!Unescape(f[1], user_) || !Unescape(f[2], folder_) || user_.empty()) return false;
            context_ = true;
            return true;
        }
        if (!context_) return false;
        if (f[0] == "T") {
            TakenPath p;
            if (!PathFrom(f, p)) return false;
            // Pending G lines are applied before a T is queued. A path that is given back and then
            // taken again in one batch therefore ends up taken, as the line order says.
            SettleGiven();
            taken_.push_back(std::move(p));
            return true;
        }
        if (f[0] == "G" && f.size() == 2) {
            std::string path;
            if (!Unescape(f[1], path) || path.empty()) return false;
            // Likewise, pending T lines are merged before a G, so a G also removes a path taken
            // earlier in the same batch.
            SettleTaken();
            given_.insert(std::move(path));
            return true;
        }
        // R and E act on the restriction at once, so both pending sets are settled first to keep
        // the line order.
        Settle();
        if (f[0] == "R" && f.size() == 2 && (f[1] == "0" || f[1] == "1")) {
            kept_.Get(user_, folder_).releasing = f[1] == "1";
            return true;
        }
        if (f[0] == "E" && f.size() == 1) {
            kept_.Remove(user_, folder_);
            return true;
        }
        return false;
    }
    // Ends a batch: the next begins without a restriction named.
    void End() {
        Settle();
        context_ = false;
    }

  private:
    void Settle() {
        SettleTaken();
        SettleGiven();
    }
    void SettleTaken() {
        if (taken_.empty()) return;
        // Get is used here and Find in SettleGiven, so only taken paths reach a restriction
        // through Get.
        Merge(kept_.Get(user_, folder_), std::move(taken_));
        taken_.clear();
    }
    void SettleGiven() {
        if (given_.empty()) return;
        if (KeptRestriction* r = kept_.Find(user_, folder_))
            std::erase_if(r->paths, [&](const TakenPath& p) { return given_.count(p.path) != 0; });
        given_.clear();
    }
    KeptRestrictions& kept_;
    std::string user_, folder_;
    bool context_ = false;
    std::vector<TakenPath> taken_;
    std::unordered_set<std::string> given_;
};

// Reads the older layout. An R line opens a restriction with its releasing flag, and each P line
// adds device, inode, entries and path, with no btime or handle. It has no batches or sums, so any
// line of another form fails the whole read.
bool ReadFirstVersion(const std::string& text, KeptRestrictions& out, std::string* reason) {
    auto fail = [&](const std::string& why) {
        if (reason) *reason = why;
        return false;
    };
    // With no commit lines to show a cut end, the last line must be complete, and that also
    // guarantees every find below meets a newline.
    if (text.back() != '\n') return fail("the file does not end in a line end (cut short)");
    KeptRestrictions kept;
    KeptRestriction* current = nullptr;
    std::size_t start = text.find('\n') + 1;
    int lineNo = 1;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::string_view line(text.data() + start, end - start);
        start = end + 1;
        ++lineNo;
        const std::vector<std::string_view> f = Fields(line);
        const std::string where = "line " + std::to_string(lineNo) + " is damaged";
        if (f[0] == "R" && f.size() == 4 && (f[3] == "0" || f[3] == "1")) {
            std::string user, folder;
            if (!Unescape(f[1], user) || !Unescape(f[2], folder) || user.empty()) return fail(where);
            // A restriction named twice is refused rather than merged.
            if (kept.Find(user, folder)) return fail(where + " (a restriction named twice)");
            current = &kept.Get(user, folder);
            current->releasing = f[3] == "1";
        } else if (f[0] == "P" && f.size() == 5 && current) {
            TakenPath p;
            if (!Number(f[1], p.dev) || !Number(f[2], p.ino) || !EntriesFrom(f[3], p.entries) ||
                !Unescape(f[4], p.path) || p.path.empty())
                return fail(where);
            current->paths.push_back(std::move(p));
        } else {
            return fail(where);
        }
    }
    out = std::move(kept);
    return true;
}

// Counts the lines RecordText would write: the header and the B line, a U and an R line per
// restriction, one T line per path, and one C line when anything is kept. Two restrictions with
// three paths in all give 2 + 4 + 3 + 1 = 10.
std::size_t LiveLines(const KeptRestrictions& kept) {
    std::size_t n = 2;  // the first two lines
    for (const auto& [key, r] : kept.All()) n += 2 + r.paths.size();
    return kept.Empty() ? n : n + 1;
}

// The restrictions a cut last append names, as far as its lines read.
std::vector<std::string> NamedIn(std::string_view tail) {
    std::vector<std::string> named;
    std::size_t start = 0;
    while (start < tail.size()) {
        std::size_t end = tail.find('\n', start);
        if (end == std::string_view::npos) break;  // a cut line names nothing for sure
        const std::vector<std::string_view> f = Fields(tail.substr(start, end - start));
        start = end + 1;
        std::string user, folder;
        if (f[0] == "U" && f.size() == 3 && Unescape(f[1], user) && Unescape(f[2], folder)) {
            const std::string one = user + " on " + folder;
            if (named.empty() || named.back() != one) named.push_back(one);
        }
    }
    return named;
}

}  // namespace

// Checks the header and reads the B count, then walks the batches. Lines gather until a C line,
// whose count and sum must match before any line of the batch is replayed, so a batch is applied
// whole or the read fails. A version-1 file is handed to ReadFirstVersion and always reported as
// having dead lines.
bool ReadRecordText(const std::string& text, KeptRestrictions& out, std::string* reason,
                    std::size_t* tornAt, bool* deadLines) {
    auto fail = [&](const std::string& why) {
        if (reason) *reason = why;
        return false;
    };
    // tornAt stays at the full size unless a complete walk finds lines without a commit line at
    // the end.
    if (tornAt) *tornAt = text.size();
    if (deadLines) *deadLines = false;
    const std::size_t firstEnd = text.find('\n');
    const std::string_view first(text.data(), firstEnd == std::string::npos ? text.size() : firstEnd);
    if (first == kFirstLineV1) {
        if (deadLines) *deadLines = true;  // written again in the current version
        return ReadFirstVersion(text, out, reason);
    }
    if (first != kFirstLine || firstEnd == std::string::npos)
        return fail("not a file of kept write restrictions");
    // How much was written whole by the last rewrite: no crash can cut that short.
    const std::size_t wholeEnd = text.find('\n', firstEnd + 1);
    std::size_t whole = 0;
    // The second line must read "B n", where n is the byte length of the body of the last rewrite.
    // A file shorter than the two header lines plus n was cut inside rewritten bytes, which an
    // append never touches.
    if (wholeEnd == std::string::npos ||
        text.compare(firstEnd + 1, 2, "B ") != 0 ||
        !Number(std::string_view(text).substr(firstEnd + 3, wholeEnd - firstEnd - 3), whole))
        return fail("line 2 is damaged");
    if (text.size() - (wholeEnd + 1) < whole)
        return fail("the file was cut: it is shorter than when it was last written whole");
    KeptRestrictions kept;
    std::size_t lines = 2;
    {
        Replay replay(kept);
        std::size_t batchStart = wholeEnd + 1, batchLines = 0, start = batchStart;
        std::vector<std::string_view> batch;
        int lineNo = 2;
        while (start < text.size()) {
            const std::size_t end = text.find('\n', start);
            if (end == std::string::npos) break;  // a cut line: the rest of a torn append
            const std::string_view line(text.data() + start, end - start);
            ++lineNo;
            // Every data line starts with its own tag letter followed by a space, so only a commit
            // line starts with "C ".
            if (line.size() >= 2 && line[0] == 'C' && line[1] == ' ') {
                const std::vector<std::string_view> f = Fields(line);
                std::size_t count = 0;
                std::uint64_t sum = 0;
                const std::string where = "line " + std::to_string(lineNo);
                if (f.size() != 3 || f[2].size() != 16 || !Number(f[1], count) ||
                    !Number(f[2], sum, 16))
                    return fail(where + " is damaged");
                // The count finds lines removed or added before this commit line. The sum over the
                // bytes from batchStart up to this line finds changed text.
                if (count != batchLines)
                    return fail(where + " closes " + std::to_string(count) + " lines, but " +
                                std::to_string(batchLines) + " come before it (lines lost or added)");
                if (Fnv1a64(std::string_view(text.data() + batchStart, start - batchStart)) != sum)
                    return fail("the lines " + std::to_string(lineNo - count) + " to " +
                                std::to_string(lineNo - 1) +
                                " do not match their checksum (they were changed)");
                // lineNo is the number of the C line, so lineNo - count + i is the file line of
                // batch[i].
                for (std::size_t i = 0; i < batch.size(); ++i)
                    if (!replay.Line(batch[i]))
                        return fail("line " + std::to_string(lineNo - count + i) + " is damaged");
                // The next batch starts without a named restriction, so every batch must name its
                // own with a U line.
                replay.End();
                lines += batchLines + 1;
                batch.clear();
                batchLines = 0;
                // batchStart moves past each complete batch, so after the loop it marks where a
                // torn tail begins, or the end of the text.
                batchStart = end + 1;
            } else {
                batch.push_back(line);
                ++batchLines;
            }
            start = end + 1;
        }
        // Everything up to the end of the rewritten body must lie in complete batches; a torn tail
        // is allowed only after it.
        if (batchStart < wholeEnd + 1 + whole)
            return fail("the file does not read to the end of its last whole writing (a batch "
                        "there lost its commit line)");
        if (tornAt) *tornAt = batchStart;
    }
    // More lines than a fresh rewrite would hold means the file carries superseded lines, and Load
    // then compacts it.
    if (deadLines) *deadLines = lines > LiveLines(kept);
    out = std::move(kept);
    return true;
}

// Writes the whole state as one batch: for each restriction a U line, an R line and a T line per
// path, then one C line. The B line gives the body's byte length. An empty state gives a
// zero-length body and no C line, which ReadRecordText accepts.
std::string RecordText(const KeptRestrictions& kept) {
    std::string body;
    std::size_t lines = 0;
    for (const auto& [key, r] : kept.All()) {
        body += "U " + Escape(r.user) + " " + Escape(r.folder) + "\n";
        body += r.releasing ? "R 1\n" : "R 0\n";
        lines += 2;
        for (const TakenPath& p : r.paths) {
            body += PathLine(p);
            ++lines;
        }
    }
    if (lines != 0) body += CommitLine(body, lines);
    return std::string(kFirstLine) + "\nB " + std::to_string(body.size()) + "\n" + body;
}

// ---------------------------------------------------------------------------------------------

void RestrictionRecord::Batch::Context(const std::string& user, const std::string& folder) {
    // A U line is written only when the user or folder differs from the last one named in this
    // batch, so consecutive changes to one restriction share a single U line.
    if (has_context_ && user == user_ && folder == folder_) return;
    user_ = user;
    folder_ = folder;
    has_context_ = true;
    text_ += "U " + Escape(user) + " " + Escape(folder) + "\n";
    ++lines_;
}

void RestrictionRecord::Batch::Taken(const std::string& user, const std::string& folder,
                                     const TakenPath& path) {
    // A path with no taken entries is not recorded, since EntriesFrom refuses an empty entry list.
    if (path.entries.empty()) return;
    Context(user, folder);
    text_ += PathLine(path);
    ++lines_;
}

void RestrictionRecord::Batch::GivenBack(const std::string& user, const std::string& folder,
                                         const std::string& sysPath) {
    Context(user, folder);
    text_ += "G " + Escape(sysPath) + "\n";
    ++lines_;
}

void RestrictionRecord::Batch::Releasing(const std::string& user, const std::string& folder,
                                         bool releasing) {
    Context(user, folder);
    text_ += releasing ? "R 1\n" : "R 0\n";
    ++lines_;
}

void RestrictionRecord::Batch::Ended(const std::string& user, const std::string& folder) {
    Context(user, folder);
    text_ += "E\n";
    ++lines_;
}

RestrictionRecord::RestrictionRecord(std::string folder) : folder_(std::move(folder)) {
    // The trailing slash lets the file names be appended directly; an empty folder leaves both
    // names relative to the working directory.
    if (!folder_.empty() && folder_.back() != '/') folder_ += '/';
    file_ = folder_ + kKeptRestrictionsFile;
    lock_file_ = folder_ + kRestrictionLockFile;
}

RestrictionRecord::~RestrictionRecord() {
    if (fd_ >= 0) ::close(fd_);
    if (lock_fd_ >= 0) ::close(lock_fd_);
}

Status RestrictionRecord::Lock(std::chrono::milliseconds patience) {
    // Once held, the lock stays until the object is destroyed, since only the destructor closes
    // lock_fd_.
    if (lock_fd_ >= 0) return Status::Done();
    // With O_NOFOLLOW, a symbolic link in place of the lock file makes the open fail instead of
    // being followed.
    const int fd = ::open(lock_file_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        const int error = errno;
        return Status::Failed(error, lock_file_ + ": " + std::strerror(error));
    }
    const auto until = std::chrono::steady_clock::now() + patience;
    // A non-blocking flock is polled every 50 ms until the patience runs out, so a zero patience
    // tries only once; EINTR retries at once.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error == EINTR) continue;
        if (error != EWOULDBLOCK || std::chrono::steady_clock::now() >= until) {
            ::close(fd);
            if (error == EWOULDBLOCK)
                return Status::Failed(error, lock_file_ +
                                                 " is held by another program: the service on this "
                                                 "computer runs (or another release is under way)");
            return Status::Failed(error, lock_file_ + ": " + std::strerror(error));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    lock_fd_ = fd;
    return Status::Done();
}

Status RestrictionRecord::Load() {
    // Without the lock the earlier state is kept. Otherwise everything is reset first, so a second
    // Load reads again from scratch.
    if (!Locked()) return Refused();
    loaded_ = false;
    unreadable_ = false;
    unreadable_why_.clear();
    notes_.clear();
    kept_ = KeptRestrictions();
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    file_bytes_ = 0;
    behind_ = false;
    unsynced_ = false;
    auto unreadable = [&](int error, const std::string& why) {
        // An unreadable file still counts as loaded, and Problem then gives its reason.
        loaded_ = true;
        unreadable_ = true;
        unreadable_why_ = file_ + ": " + why;
        return Status::Failed(error, unreadable_why_);
    };
    const int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        const int error = errno;
        if (error != ENOENT) return unreadable(error, std::strerror(error));
        loaded_ = true;
        // With no file yet, the first compaction threshold is the slack alone.
        rewrite_above_ = kSlack;
        return Status::Done();  // nothing recorded; the first append makes the file
    }
    std::string text;
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    const int error = n < 0 ? errno : 0;
    ::close(fd);
    if (error) return unreadable(error, std::strerror(error));
    std::string reason;
    std::size_t tornAt = text.size();
    bool dead = false;
    // An empty file counts as unreadable, not as holding nothing, because a rewrite always writes
    // at least the two header lines.
    if (text.empty() || !ReadRecordText(text, kept_, &reason, &tornAt, &dead)) {
        kept_ = KeptRestrictions();
        return unreadable(EBADMSG, text.empty() ? "the file is empty" : reason);
    }
    loaded_ = true;
    // Only the complete batches count as the file's length; a torn tail beyond them is set aside.
    file_bytes_ = tornAt;
    const bool torn = tornAt < text.size();
    if (torn) {
        std::string named;
        for (const std::string& one : NamedIn(std::string_view(text).substr(tornAt)))
            named += (named.empty() ? "" : ", ") + one;
        notes_.push_back(
            file_ + ": its last " + std::to_string(text.size() - tornAt) +
            " bytes are an append that was never completed (the service was killed while it "
            "wrote, or the file was cut); they were set aside" +
            (named.empty() ? std::string() : " (they named " + named + ")") +
            ". A right is taken only after its record is complete, so nothing of them was "
            "taken, unless the file itself was cut: then give such a user w back by hand "
            "(setfacl -m)");
    }
    // A torn tail or superseded lines are cleared by writing the live state whole. When that
    // fails, the old file is kept and opened for appending.
    if (torn || dead) {
        if (Rewrite().ok()) return Status::Done();
        // The old file stays; its cut end must not come before the next append.
        if (const Status s = OpenForAppend(); !s.ok()) {
            behind_ = true;
            return Status::Done();
        }
        // Cutting off the torn tail keeps the next batch from following unfinished lines, which
        // would fail the next read's count or sum. When the cut fails, behind_ makes Append
        // rewrite first.
        if (torn && ::ftruncate(fd_, static_cast<off_t>(tornAt)) != 0) behind_ = true;
        // A version-1 file cannot take current-version batches, so behind_ likewise makes the next
        // Append rewrite it first.
        if (text.compare(0, std::strlen(kFirstLineV1), kFirstLineV1) == 0) behind_ = true;
    } else if (const Status s = OpenForAppend(); !s.ok()) {
        behind_ = true;
    }
    // The next compaction check is due once the file passes twice its length plus the slack: 10
    // 000 bytes now gives a threshold of 1 068 576.
    rewrite_above_ = 2 * file_bytes_ + kSlack;
    return Status::Done();
}

std::string RestrictionRecord::Problem() const {
    // Empty when records can be made. The checks follow the required calls in order: Lock, then
    // Load, then a readable file.
    if (!Locked()) return lock_file_ + " is not held: another program may be writing " + file_;
    if (!loaded_) return file_ + " has not been read";
    if (unreadable_) return unreadable_why_;
    return {};
}

Status RestrictionRecord::Refused() const {
    return Status::NotRecorded("nothing can be recorded: " + Problem());
}

Status RestrictionRecord::OpenForAppend() {
    if (fd_ >= 0) ::close(fd_);
    // Writes with O_APPEND land at the current end. Without O_CREAT the file must already exist,
    // so after Load finds no file fd_ stays closed and Append rewrites first.
    fd_ = ::open(file_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    if (fd_ < 0) {
        const int error = errno;
        return Status::Failed(error, file_ + ": " + std::strerror(error));
    }
    return Status::Done();
}

// Loops over partial writes, and a write of zero bytes counts as ENOSPC. On failure the file is
// cut back to file_bytes_, its length before this text, so no partial batch stands before the next
// append.
Status RestrictionRecord::WriteAll(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : ENOSPC;
            // bytes_written_ counts every byte that reached the file, including bytes that were
            // then cut away.
            bytes_written_ += done;
            // What was written of it must not stand before the next append.
            if (::ftruncate(fd_, static_cast<off_t>(file_bytes_)) != 0) behind_ = true;
            return Status::Failed(error, file_ + ": " + std::strerror(error));
        }
        done += static_cast<std::size_t>(n);
    }
    bytes_written_ += done;
    file_bytes_ += done;
    return Status::Done();
}

std::string RestrictionRecord::LiveText() const { return RecordText(kept_); }

// Replaces the file as a whole with the live state, then reopens it for appending. The counters
// and the threshold are reset from the new size, and behind_ is cleared before the reopen, so only
// a failed reopen sets it again.
Status RestrictionRecord::Rewrite() {
    const std::string text = LiveText();
    try {
        tarvix::WriteFileAtomically(file_, text, 0600);
    } catch (const std::system_error& e) {
        return Status::Failed(e.code().value(), e.what());
    }
    bytes_written_ += text.size();
    ++durable_writes_;
    file_bytes_ = text.size();
    rewrite_above_ = 2 * file_bytes_ + kSlack;
    unsynced_ = false;
    behind_ = false;
    if (const Status s = OpenForAppend(); !s.ok()) {
        behind_ = true;
        return s;
    }
    return Status::Done();
}

// Writes the batch and its commit line, and only then replays the same text into kept_, so memory
// never holds a change the file lacks. With durable, fdatasync must succeed before the change is
// applied. Without it, a failed write still applies the change in memory and marks the file
// behind, so the next call writes it whole from memory.
Status RestrictionRecord::Append(const Batch& batch, bool durable) {
    if (!Usable()) return Refused();
    if (batch.Empty()) return Status::Done();
    auto apply = [&] {
        Replay replay(kept_);
        std::size_t start = 0;
        while (start < batch.text_.size()) {
            const std::size_t end = batch.text_.find('\n', start);
            // end always finds a newline, because every line a Batch adds ends in one.
            replay.Line(std::string_view(batch.text_.data() + start, end - start));
            start = end + 1;
        }
    };
    auto notWritten = [&](const Status& s) {
        if (!durable) {
            apply();
            behind_ = true;
        }
        return Status::NotRecorded(s.why());
    };
    // A file that is behind memory, or not open, is first replaced from memory, so the batch never
    // follows a cut or outdated end.
    if (behind_ || fd_ < 0) {
        if (const Status s = Rewrite(); !s.ok()) return notWritten(s);
    }
    const std::string text = batch.text_ + CommitLine(batch.text_, batch.lines_);
    if (const Status s = WriteAll(text); !s.ok()) return notWritten(s);
    unsynced_ = true;
    if (durable) {
        if (::fdatasync(fd_) != 0) {
            const int error = errno;
            // When the flush fails, the batch is cut from the file and never applied, so neither
            // the file nor memory holds it.
            file_bytes_ -= text.size();
            if (::ftruncate(fd_, static_cast<off_t>(file_bytes_)) != 0) behind_ = true;
            return Status::NotRecorded(file_ + ": " + std::strerror(error));
        }
        ++durable_writes_;
        unsynced_ = false;
    }
    apply();
    return Status::Done();
}

// Flushes appended batches not yet synced and rewrites a file that is behind. Otherwise, once the
// file passes its threshold, it is rewritten if it is more than twice the live text plus the
// slack. If not, the threshold moves up to that bound, so the live text is not rebuilt on every
// call.
Status RestrictionRecord::Sync() {
    if (!Usable()) return Refused();
    if (unsynced_ && fd_ >= 0) {
        if (::fdatasync(fd_) != 0) {
            const int error = errno;
            behind_ = true;  // what the file holds now is unknown: written again whole
            return Status::Failed(error, file_ + ": " + std::strerror(error));
        }
        ++durable_writes_;
        unsynced_ = false;
    }
    if (behind_) return Rewrite();
    if (file_bytes_ > rewrite_above_) {
        const std::uint64_t live = LiveText().size();
        if (file_bytes_ > 2 * live + kSlack) return Rewrite();
        rewrite_above_ = 2 * live + kSlack;
    }
    return Status::Done();
}

// Rewrites whenever records can be made, whatever the threshold.
Status RestrictionRecord::Compact() {
    if (!Usable()) return Refused();
    return Rewrite();
}

}  // namespace writeright
