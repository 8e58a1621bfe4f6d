/*
 * Builds syslog datagrams for the service and sends them to a Unix datagram socket itself; from
 * syslog.h it uses only the priority constants. Write has Format convert the CP932 text to UTF-8
 * and clean it, then put the priority, time stamp, ident and process id in front. It then sends
 * the datagram on a fresh socket for each entry, under the object's mutex.
 */
#include "platform/event_log.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/os_text.h"

namespace platform {

namespace {

constexpr std::size_t kMaxMessage = 8192;

// An enum value outside the three cases leaves the switch and is logged as information.
int Severity(EventType type) {
    switch (type) {
        case EventType::Error:
            return LOG_ERR;
        case EventType::Warning:
            return LOG_WARNING;
        case EventType::Information:
            return LOG_INFO;
    }
    return LOG_INFO;
}

// A CR LF pair counts as one break, so "a\r\nb" becomes "a b"; bytes from 0x80 up pass unchanged,
// which keeps UTF-8 sequences whole.
std::string CleanForSyslog(const std::string& utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n') ++i;
            out += ' ';
        } else if (c < 0x20 || c == 0x7F) {
            continue;
        } else {
            out += static_cast<char>(c);
        }
    }
    // If byte 8192 is a continuation byte (10xxxxxx), the cut moves back to its lead byte, so a
    // character that straddles the limit is dropped whole, not split.
    if (out.size() > kMaxMessage) {
        std::size_t cut = kMaxMessage;
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
        out.resize(cut);
    }
    return out;
}

}  // namespace

std::string SyslogSocketPath() {
    const char* env = std::getenv("TARVIX_SYSLOG_SOCKET");
    return env && *env ? env : "/dev/log";
}

EventLog::EventLog(std::string ident) : ident_(std::move(ident)) {}

std::string EventLog::Format(EventType type, std::string_view cp932Text) const {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%b %e %H:%M:%S", &tm);
    char head[96];
    // With facility daemon (24) the priority is 24 plus the severity: an error gives "<27>",
    // information "<30>".
    std::snprintf(head, sizeof head, "<%d>%s ", LOG_DAEMON | Severity(type), stamp);
    return std::string(head) + ident_ + "[" + std::to_string(::getpid()) +
           "]: " + CleanForSyslog(DisplayUtf8(cp932Text));
}

void EventLog::Write(EventType type, std::string_view cp932Text) noexcept {
    try {
        const std::string message = Format(type, cp932Text);
        const std::string path = SyslogSocketPath();
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The path must fit in sun_path together with its terminating zero; otherwise the entry is
        // dropped.
        if (path.size() >= sizeof addr.sun_path) return;
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        std::lock_guard lock(mutex_);
        const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return;
        // Never wait for a syslog daemon that does not read: the service's threads log, and a
        // full socket would hold a tick or the stop for good. The entry is then lost.
        ::sendto(fd, message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
                 reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
        ::close(fd);
    } catch (...) {
    }
}

}  // namespace platform
