// The service's log: the daily file RootDir/Log/yyyymmdd.log and, for most kinds, the system
// event log. Callers give a kind (log_kind.h) and a detail text (CP932).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/event_log.h"
#include "service/log_kind.h"

namespace service {

using Clock = std::function<std::chrono::system_clock::time_point()>;

// The fixed text of a kind (CP932); empty for a kind that has none.
const std::string& KindText(int kind);

// One entry as it goes into the file (UTF-8, LF line ends): the time stamp, a blank and the
// kind's text, the detail, two empty lines. A kind outside the table gives the two empty lines.
std::string FileEntry(int kind, std::string_view cp932Detail, const std::tm& localTime);

// The event-log half of an entry, when the kind has one: its type and its text (CP932).
struct EventEntry {
    platform::EventType type;
    std::string text;
};
std::optional<EventEntry> EventFor(int kind, std::string_view cp932Detail);

// "yyyy/mm/dd hh:mm:ss" of a local time.
std::string StampText(const std::tm& localTime);

class ServiceLog {
  public:
    explicit ServiceLog(platform::EventLog* events, Clock clock = &std::chrono::system_clock::now);
    ~ServiceLog();
    ServiceLog(const ServiceLog&) = delete;
    ServiceLog& operator=(const ServiceLog&) = delete;

    // The installation folder (CP932) under which Log/ lies. Empty until start has read it: the
    // file then goes to Log/ under the working folder, as a relative path.
    void SetRootDir(std::string cp932RootDir);

    // Writes one entry whose detail is `lines`. Inside a line every control character but tab
    // shows as "?", so that no value (a name, an alias, a command line, a server's reply) can
    // start a line of its own in the file or end a syslog record. Serialised between threads;
    // never throws. A file that cannot be written (no Log folder, full disk) loses the file half
    // only.
    void WriteLog(int kind, std::span<const std::string_view> lines) noexcept;
    void WriteLog(int kind, std::initializer_list<std::string_view> lines) noexcept {
        WriteLog(kind, std::span(lines.begin(), lines.size()));
    }
    void WriteLog(int kind, const std::vector<std::string>& lines) noexcept;
    // A detail of one line.
    void WriteLog(int kind, std::string_view line) noexcept { WriteLog(kind, std::span(&line, 1)); }

    // The file the entry of `localTime` goes to (UTF-8 path); empty when RootDir does not convert.
    std::string FilePath(const std::tm& localTime) const;

    // The system event log behind the entries, for notices that have no kind (may be null).
    platform::EventLog* events() const { return events_; }

    // For the length of a pass over many entries: the day's file stays open, and the entries of
    // the thread that holds the pass are written in blocks (at 64 KiB, half a second after the
    // oldest, at the end of the pass). An entry of any other thread is written at once, after
    // what waits before it, so the file keeps the order of the entries.
    class Pass {
      public:
        explicit Pass(ServiceLog& log);
        ~Pass();
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;

      private:
        ServiceLog& log_;
    };

    // Writes what a pass holds back now (before the pass may wait a long while, or the process
    // ends without its destructors).
    void FlushPass();

  private:
    void Flush();  // with mutex_ held
    void CloseFile();
    // The thread that writes a pass's entries once they have waited long enough; it ends with
    // the pass `epoch`.
    void WriteHeldInTime(std::uint64_t epoch);
    // With mutex_ held: writes what is held, closes the file and ends the writer thread, which
    // the caller joins once the mutex is free.
    std::thread EndHeld();

    platform::EventLog* events_;
    Clock clock_;
    mutable std::mutex mutex_;
    std::string root_dir_;
    // The file of the day asked last (empty: none yet, or the root folder changed since).
    mutable std::string path_;
    mutable int path_year_ = 0;
    mutable int path_month_ = 0;
    mutable int path_day_ = 0;
    // While a pass holds the log.
    int passes_ = 0;
    std::thread::id pass_thread_;
    int fd_ = -1;
    std::string open_path_;
    std::string pending_;
    std::chrono::steady_clock::time_point pending_since_;
    std::uint64_t pass_epoch_ = 0;  // counts the passes (ends a pass's writer thread)
    std::condition_variable held_;  // something is held, or the pass ended
    std::thread held_writer_;       // not running: every entry is written at once
};

}  // namespace service
