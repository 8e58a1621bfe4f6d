/*
 * Builds and writes the service's log entries. Each kind maps to a fixed text, an event type and a
 * shape that decides whether the entry also goes to the system event log. WriteLog cleans the
 * caller's lines and stamps them with the clock's local time, then under mutex_ writes the event
 * and appends the UTF-8 entry to the day's file. Outside a Pass each entry opens, appends and
 * closes the file. Inside a Pass, entries collect in pending_ until a size, age or other-thread
 * rule flushes them, or the writer thread does once they are old enough.
 */
#include "service/service_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <system_error>

#include "foundation/sjis.h"
#include "platform/os_text.h"

namespace service {

namespace {

// How a kind's event text is built: None writes no event, TextAlone only the kind's text,
// TextDetail the text with the detail on the next line, TextBlankDetail the text, an empty line,
// then the detail.
enum class EventShape { None, TextAlone, TextDetail, TextBlankDetail };

struct KindInfo {
    const char* utf8;
    platform::EventType type;
    EventShape shape;
};

using platform::EventType;

// Built once on first call. A kind not listed has no text, writes only two empty lines to the file
// and writes no event.
const std::map<int, KindInfo>& Kinds() {
    static const std::map<int, KindInfo> kinds = {
        {kLogNoRootDir,
         {"レジストリにRootDirが存在しません。", EventType::Error, EventShape::TextDetail}},
        {kLogSettingsRetry,
         {"保存情報とのやりとりに失敗しました。リトライします。", EventType::Error,
          EventShape::TextDetail}},
        {kLogAccessRightsFailed,
         {"アクセス権限の設定に失敗しました。指定フォルダがローカルディスク上かどうか確認して"
          "ください。",
          EventType::Warning, EventShape::TextDetail}},
        {kLogCipherFailed,
         {"暗号化のEnCrypt/DeCryptに失敗しました。", EventType::Error, EventShape::TextDetail}},
        {kLogRemoteConnectFailed,
         {"リモートコントロール接続に失敗しました。", EventType::Error, EventShape::TextDetail}},
        {kLogServiceStarted,
         {"サービスを開始しました。", EventType::Information, EventShape::TextAlone}},
        {kLogServiceStopped,
         {"サービスを停止しました。", EventType::Information, EventShape::TextAlone}},
        {kLogWarningPopupSent,
         {"次のユーザが警告容量を超えたので、次のPopUpメッセージを送信しました。",
          EventType::Information, EventShape::TextBlankDetail}},
        {kLogOverPopupSent,
         {"次のユーザが最大割当容量を超えたので、次のPopUpメッセージを送信しました。",
          EventType::Information, EventShape::TextBlankDetail}},
        {kLogReleasePopupSent,
         {"次のユーザに書込制限の解除PopUpメッセージを送信しました。", EventType::Information,
          EventShape::TextBlankDetail}},
        {kLogOverMailSent,
         {"次のユーザが最大割当容量を超えたので、次のメッセージを送信しました。",
          EventType::Information, EventShape::TextBlankDetail}},
        {kLogWriteRestricted,
         {"次のユーザに書込制限をかけました。", EventType::Information,
          EventShape::TextBlankDetail}},
        {kLogWarningMailSent,
         {"次のユーザが、警告容量を超えたので、次のメッセージを送信しました。",
          EventType::Information, EventShape::TextBlankDetail}},
        {kLogRestrictionReleased,
         {"次のユーザの書込制限を解除しました。", EventType::Information,
          EventShape::TextBlankDetail}},
        {kLogReleaseMailSent,
         {"次のユーザに書込制限の解除メッセージを送信しました。", EventType::Information,
          EventShape::TextBlankDetail}},
        {kLogUsageReportSent,
         {"ディスクの使用状況を送信しました。", EventType::Information, EventShape::TextAlone}},
        {kLogCheckStarted,
         {"ディスク容量のチェック処理を開始しました。", EventType::Information, EventShape::None}},
        {kLogCommandRun,
         {"次の実行コマンドを実行しました。", EventType::Information, EventShape::None}},
        {kLogCheckEnded,
         {"ディスク容量のチェック処理を終了しました。", EventType::Information, EventShape::None}},
        {kLogRemoteCommandAccepted,
         {"リモート監視コマンドを受け付けました。", EventType::Information, EventShape::None}},
        {kLogCommandFailed,
         {"実行コマンドの実行に失敗しました。", EventType::Information, EventShape::None}},
        {kLogInformation, {"インフォメーション", EventType::Information, EventShape::None}},
        {kLogSystemError,
         {"システムエラーが発生しました。", EventType::Error, EventShape::TextDetail}},
    };
    return kinds;
}

// Appends the detail text for the file: line breaks as LF, other control characters (but tab)
// removed. The bytes between two such characters go in as one piece.
void AppendCleanDetail(std::string& out, std::string_view utf8) {
    std::size_t kept = 0;  // first byte not yet appended
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        // Kept bytes are LF, tab and every byte from 0x20 up except DEL, so UTF-8 bytes pass
        // unchanged. For "a", CR, LF, "b", 0x01, "c" the result is "a", LF, "bc".
        if (c == '\n' || c == '\t' || (c >= 0x20 && c != 0x7F)) continue;
        out.append(utf8.substr(kept, i - kept));
        // A lone CR also becomes LF. A CR followed by LF consumes both, so the pair yields one
        // break.
        if (c == '\r') {
            if (i + 1 < utf8.size() && utf8[i + 1] == '\n') ++i;
            out += '\n';
        }
        kept = i + 1;
    }
    out.append(utf8.substr(kept));
}

// True when a line begins as an entry does, "yyyy/mm/dd hh:mm:ss".
bool ReadsLikeStamp(std::string_view line) {
    constexpr std::string_view kShape = "0000/00/00 00:00:00";
    if (line.size() < kShape.size()) return false;
    for (std::size_t i = 0; i < kShape.size(); ++i) {
        const char c = line[i];
        if (kShape[i] == '0' ? (c < '0' || c > '9') : c != kShape[i]) return false;
    }
    return true;
}

// The detail as its lines go into the file: a line that would begin as an entry does (a value
// such as an alias at the start of a message line) is set in by one blank, so that every line
// at the left edge with a stamp is an entry the service wrote.
void AppendDetailLines(std::string& out, std::string_view utf8) {
    std::string clean;
    AppendCleanDetail(clean, utf8);
    for (std::size_t start = 0;;) {
        const std::size_t end = clean.find('\n', start);
        const std::string_view line =
            std::string_view(clean).substr(start, end == std::string::npos ? end : end - start);
        // An empty detail appends nothing, since its single empty line does not match the stamp
        // shape.
        if (ReadsLikeStamp(line)) out += ' ';
        out.append(line);
        if (end == std::string::npos) break;
        out += '\n';
        start = end + 1;
    }
}

// Writes v as `width` digits, as "%0<width>d" does for 0 <= v < 10^width.
void PutDigits(char* p, int v, int width) {
    // Fills from the right, so digits beyond `width` are dropped; v = 7 with width 2 gives "07".
    for (int i = width - 1; i >= 0; --i) {
        p[i] = static_cast<char>('0' + v % 10);
        v /= 10;
    }
}

const std::string kCrLf = "\r\n";

}  // namespace

const std::string& KindText(int kind) {
    static const std::map<int, std::string> texts = [] {
        std::map<int, std::string> m;
        for (const auto& [k, info] : Kinds()) m[k] = sjis::FromUtf8(info.utf8);
        return m;
    }();
    static const std::string none;
    auto it = texts.find(kind);
    return it == texts.end() ? none : it->second;
}

std::string StampText(const std::tm& t) {
    const int year = t.tm_year + 1900;
    const int month = t.tm_mon + 1;
    auto twoDigits = [](int v) { return v >= 0 && v <= 99; };
    // A field outside its digit count takes the snprintf path, which prints wide or negative
    // values in full rather than truncating them, at the cost of the fixed width.
    if (year < 0 || year > 9999 || !twoDigits(month) || !twoDigits(t.tm_mday) ||
        !twoDigits(t.tm_hour) || !twoDigits(t.tm_min) || !twoDigits(t.tm_sec)) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d", year, month, t.tm_mday,
                      t.tm_hour, t.tm_min, t.tm_sec);
        return buf;
    }
    // Once per entry: the digits go in by hand, a format costs many times more.
    char buf[] = "yyyy/mm/dd hh:mm:ss";
    PutDigits(buf, year, 4);
    PutDigits(buf + 5, month, 2);
    PutDigits(buf + 8, t.tm_mday, 2);
    PutDigits(buf + 11, t.tm_hour, 2);
    PutDigits(buf + 14, t.tm_min, 2);
    PutDigits(buf + 17, t.tm_sec, 2);
    return std::string(buf, sizeof buf - 1);
}

std::string FileEntry(int kind, std::string_view cp932Detail, const std::tm& localTime) {
    auto it = Kinds().find(kind);
    if (it == Kinds().end()) return "\n\n";
    const std::string detail = platform::DisplayUtf8(cp932Detail);
    const std::string_view text = it->second.utf8;
    std::string entry = StampText(localTime);
    entry.reserve(entry.size() + text.size() + detail.size() + 8);
    entry += ' ';
    entry += text;
    entry += '\n';
    AppendDetailLines(entry, detail);
    entry += '\n';
    // A remote command acceptance gets one empty line more than other kinds before the closing
    // pair.
    if (kind == kLogRemoteCommandAccepted) entry += '\n';
    entry += "\n\n";
    return entry;
}

std::optional<EventEntry> EventFor(int kind, std::string_view cp932Detail) {
    auto it = Kinds().find(kind);
    if (it == Kinds().end() || it->second.shape == EventShape::None) return std::nullopt;
    // The event uses the CP932 form of the kind's text, matching the CP932 detail, while the file
    // entry uses the UTF-8 form.
    std::string text = KindText(kind);
    switch (it->second.shape) {
        case EventShape::TextAlone:
            break;
        case EventShape::TextDetail:
            text += kCrLf + std::string(cp932Detail);
            break;
        case EventShape::TextBlankDetail:
            text += kCrLf + kCrLf + std::string(cp932Detail);
            break;
        case EventShape::None:
            break;
    }
    return EventEntry{it->second.type, std::move(text)};
}

ServiceLog::ServiceLog(platform::EventLog* events, Clock clock)
    : events_(events), clock_(std::move(clock)) {}

ServiceLog::~ServiceLog() {
    // The writer is taken out under the lock and joined after release: WriteHeldInTime needs
    // mutex_ to see the new epoch and return, so joining under the lock would deadlock.
    std::thread writer;
    {
        std::lock_guard lock(mutex_);
        writer = EndHeld();
    }
    if (writer.joinable()) writer.join();
}

void ServiceLog::SetRootDir(std::string cp932RootDir) {
    std::lock_guard lock(mutex_);
    root_dir_ = std::move(cp932RootDir);
    path_.clear();
}

std::string ServiceLog::FilePath(const std::tm& t) const {
    std::lock_guard lock(mutex_);
    // Every entry asks; the name changes with the day and the root folder only.
    if (!path_.empty() && path_year_ == t.tm_year && path_month_ == t.tm_mon &&
        path_day_ == t.tm_mday)
        return path_;
    std::string root;
    // A root that does not convert from CP932 gives an empty path and leaves the cache untouched.
    // An empty root gives the relative path Log/yyyymmdd.log.
    if (!root_dir_.empty() && !sjis::TryToUtf8(root_dir_, root)) return {};
    if (!root.empty() && root.back() != '/') root += '/';
    char name[64];
    std::snprintf(name, sizeof name, "Log/%04d%02d%02d.log", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday);
    path_ = root + name;
    path_year_ = t.tm_year;
    path_month_ = t.tm_mon;
    path_day_ = t.tm_mday;
    return path_;
}

namespace {

void WriteWhole(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // write may take only part of the buffer, so the loop resumes at `done`. An interrupted
        // call is retried; any other error silently drops the rest.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
}

int OpenForAppend(const std::string& path) {
    // O_APPEND makes every write land at the current end of the file. A newly created file gets
    // mode 0600.
    return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
}

constexpr std::size_t kPassBlock = 64 * 1024;
constexpr auto kPassDelay = std::chrono::milliseconds(500);

}  // namespace

void ServiceLog::WriteLog(int kind, const std::vector<std::string>& lines) noexcept {
    try {
        const std::vector<std::string_view> views(lines.begin(), lines.end());
        WriteLog(kind, std::span(views));
    } catch (...) {
    }
}

void ServiceLog::WriteLog(int kind, std::span<const std::string_view> lines) noexcept {
    try {
        std::string detail;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (i) detail += kCrLf;
            // Lines are joined with CRLF for the event text; the file entry turns each CRLF back
            // into a single LF.
            detail += platform::WithoutControls(lines[i], true);
        }
        const std::time_t now = std::chrono::system_clock::to_time_t(clock_());
        std::tm t{};
        localtime_r(&now, &t);
        // FileEntry and FilePath run before mutex_ is taken. FilePath locks mutex_ itself, and
        // std::mutex is not recursive.
        const std::string entry = FileEntry(kind, detail, t);
        const std::string path = FilePath(t);
        std::lock_guard lock(mutex_);
        if (events_) {
            // Written under the lock, so events keep the same order as file entries across
            // threads. The event is written even when the file half is skipped.
            if (auto ev = EventFor(kind, detail)) events_->Write(ev->type, ev->text);
        }
        if (path.empty()) return;
        if (passes_ == 0) {
            const int fd = OpenForAppend(path);
            if (fd < 0) return;
            WriteWhole(fd, entry);
            ::close(fd);
            return;
        }
        // A new day's entry goes to the new day's file, after what the old day's holds.
        if (path != open_path_) {
            // pending_ holds only entries for open_path_, so it goes to the old file before the
            // descriptor changes.
            Flush();
            CloseFile();
            fd_ = OpenForAppend(path);
            if (fd_ < 0) return;  // tried again at the next entry
            open_path_ = path;
        }
        // The first held entry starts the age clock and wakes the writer thread, which waits while
        // nothing is pending.
        if (pending_.empty()) {
            pending_since_ = std::chrono::steady_clock::now();
            held_.notify_all();
        }
        pending_ += entry;
        // An entry from another thread flushes everything held, itself included, which keeps the
        // file in order. So do reaching 64 KiB, an oldest entry 500 ms old, or having no writer
        // thread.
        if (std::this_thread::get_id() != pass_thread_ || pending_.size() >= kPassBlock ||
            std::chrono::steady_clock::now() - pending_since_ >= kPassDelay ||
            !held_writer_.joinable())
            Flush();
    } catch (...) {
    }
}

void ServiceLog::Flush() {
    // pending_ is cleared even when no file is open, so held entries are dropped rather than kept.
    if (fd_ >= 0 && !pending_.empty()) WriteWhole(fd_, pending_);
    pending_.clear();
}

void ServiceLog::FlushPass() {
    std::lock_guard lock(mutex_);
    Flush();
}

void ServiceLog::CloseFile() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    open_path_.clear();
}

std::thread ServiceLog::EndHeld() {
    Flush();
    CloseFile();
    // Bumping the epoch and notifying wakes the writer, so its loop sees the change and returns.
    ++pass_epoch_;
    held_.notify_all();
    return std::move(held_writer_);
}

void ServiceLog::WriteHeldInTime(std::uint64_t epoch) {
    std::unique_lock lock(mutex_);
    while (passes_ > 0 && pass_epoch_ == epoch) {
        if (pending_.empty()) {
            held_.wait(lock);
        } else if (std::chrono::steady_clock::now() - pending_since_ >= kPassDelay) {
            Flush();
        } else {
            // Waits until the oldest entry is 500 ms old or a notification arrives; the next round
            // then flushes or waits again.
            held_.wait_until(lock, pending_since_ + kPassDelay);
        }
    }
}

ServiceLog::Pass::Pass(ServiceLog& log) : log_(log) {
    std::lock_guard lock(log_.mutex_);
    // Passes nest: only the first records its thread as the pass thread and starts the writer;
    // later passes only count.
    if (log_.passes_++ > 0) return;
    log_.pass_thread_ = std::this_thread::get_id();
    const std::uint64_t epoch = ++log_.pass_epoch_;
    try {
        log_.held_writer_ = std::thread([self = &log_, epoch] { self->WriteHeldInTime(epoch); });
    } catch (const std::system_error&) {
        // No thread to spare: the pass writes every entry at once.
    }
}

ServiceLog::Pass::~Pass() {
    std::thread writer;
    {
        std::lock_guard lock(log_.mutex_);
        // Only the last pass to end flushes, closes the file and stops the writer. The join
        // happens outside the lock, as in the destructor.
        if (--log_.passes_ > 0) return;
        writer = log_.EndHeld();
    }
    if (writer.joinable()) writer.join();
}

}  // namespace service
