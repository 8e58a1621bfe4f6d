// The system event log: syslog, facility daemon. Messages go straight to the syslog socket
// (/dev/log, or TARVIX_SYSLOG_SOCKET for tests) so that a test can read what was sent.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

namespace platform {

enum class EventType { Error, Warning, Information };

class EventLog {
  public:
    explicit EventLog(std::string ident = "TarvixService");

    // One entry; the text is CP932. Line breaks become blanks, other control characters are
    // removed, overlong texts are cut on a character boundary. Never throws and never waits; a
    // missing syslog daemon, or one that does not keep up, loses the entry.
    void Write(EventType type, std::string_view cp932Text) noexcept;

    // The datagram that Write sends (without sending it).
    std::string Format(EventType type, std::string_view cp932Text) const;

  private:
    std::string ident_;
    std::mutex mutex_;
};

// TARVIX_SYSLOG_SOCKET when set, else /dev/log.
std::string SyslogSocketPath();

}  // namespace platform
