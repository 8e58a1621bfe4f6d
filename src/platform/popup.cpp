/*
 * Delivers a pop-up by reading the utmp file record by record and writing one prepared block of
 * bytes to the terminal of each USER_PROCESS entry whose user matches the recipient. PopupBytes
 * builds that block once per Send: it first turns every line end into LF, then TerminalText
 * removes control characters, turns LF into CR LF and converts CP932 to UTF-8. Send reports
 * success when any terminal took the whole block. Otherwise it returns the last errno met, or
 * ENOENT when no matching entry named a usable terminal.
 */
#include "platform/popup.h"

#include <fcntl.h>
#include <paths.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utmp.h>

#include <cerrno>
#include <cstring>

#include "foundation/nt_common.h"
#include "foundation/sjis.h"

namespace platform {

namespace {

// CP932 to UTF-8, '?' for what does not convert; control characters other than tab and line
// ends are dropped (a name could carry terminal escapes), line ends become CR LF.
std::string TerminalText(const std::string& cp932) {
    std::string clean;
    for (std::size_t i = 0; i < cp932.size(); ++i) {
        const auto c = static_cast<unsigned char>(cp932[i]);
        // A lead byte is copied together with the byte after it, unchecked, so the filter below
        // only judges single-byte characters. A lead byte that is the last byte falls through and
        // is judged alone; being 0x81 or higher, it passes.
        if (sjis::IsLeadByte(c) && i + 1 < cp932.size()) {
            clean.append(cp932, i, 2);
            ++i;
            continue;
        }
        // For the message text only LF arrives here, because PopupBytes has already turned CR LF
        // and lone CR into LF. In the names, any CR is dropped as a control character.
        if (c == '\n') {
            clean += "\r\n";
        } else if (c == '\t' || (c >= 0x20 && c != 0x7F)) {
            clean += static_cast<char>(c);
        }
    }
    std::string out;
    if (sjis::TryToUtf8(clean, out)) return out;
    // Character by character, so one bad character does not lose the message.
    out.clear();
    for (std::size_t i = 0; i < clean.size();) {
        // Splits at the same character boundaries as the first loop. For example, bytes 0x82 0xA0
        // 0x41 give pieces of 2 and 1 bytes, each converted on its own.
        const std::size_t n = sjis::IsLeadByte(clean[i]) && i + 1 < clean.size() ? 2 : 1;
        std::string part;
        out += sjis::TryToUtf8(clean.substr(i, n), part) ? part : "?";
        i += n;
    }
    return out;
}

// A utmp text field that fills its whole size has no terminating NUL, so strnlen stops at max and
// never reads past the field.
std::string Field(const char* p, std::size_t max) { return std::string(p, strnlen(p, max)); }

}  // namespace

std::string DefaultUtmpFile() { return _PATH_UTMP; }

PopupSender::PopupSender(std::string utmpFile)
    : FromName(LocalComputerName()), ToName(LocalComputerName()),
      utmp_(utmpFile.empty() ? DefaultUtmpFile() : std::move(utmpFile)) {}

std::string PopupBytes(const std::string& fromName, const std::string& toName,
                       const std::string& cp932Text, std::time_t now) {
    std::tm tm {};
    ::localtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &tm);
    std::string text = cp932Text;
    // CR LF and lone CR line ends become one line end each.
    std::string lines;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            lines += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            lines += text[i];
        }
    }
    return "\a\r\nMessage from " + TerminalText(fromName) + " to " + TerminalText(toName) +
           " on " + stamp + "\r\n" + TerminalText(lines) + "\r\n";
}

int PopupSender::Send(const std::string& cp932Text, std::time_t now) const {
    // The utmp file is opened before any other work, so a missing or unreadable file returns its
    // errno at once. An errno of 0 is mapped to ENOENT so the result never reads as success.
    const int fd = ::open(utmp_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno ? errno : ENOENT;
    std::string user;
    // ToName is compared against utmp user names in UTF-8; a name that does not convert is
    // compared as its raw bytes.
    if (!sjis::TryToUtf8(ToName, user)) user = ToName;
    const std::string bytes = PopupBytes(FromName, ToName, cp932Text, now);
    bool found = false, written = false;
    int error = ENOENT;
    struct utmp record {};
    // Only whole records are read; a short read at the end of the file or on an error ends the
    // scan.
    while (::read(fd, &record, sizeof record) == static_cast<ssize_t>(sizeof record)) {
        if (record.ut_type != USER_PROCESS) continue;
        if (Field(record.ut_user, sizeof record.ut_user) != user) continue;
        // The line names the terminal relative to /dev. The check below rejects absolute names and
        // any name holding "..", so the opened path is always "/dev/" followed by a relative name.
        const std::string line = Field(record.ut_line, sizeof record.ut_line);
        // Only a terminal under /dev, as write(1) accepts it.
        if (line.empty() || line.find("..") != std::string::npos || line[0] == '/') continue;
        found = true;
        const std::string path = "/dev/" + line;
        // O_NONBLOCK keeps a stuck terminal from stalling the sender. O_NOCTTY keeps the terminal
        // from becoming this process's controlling terminal. O_NOFOLLOW refuses a symbolic link as
        // the last path component.
        const int tty = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
        if (tty < 0) {
            error = errno;
            continue;
        }
        struct stat st {};
        // Only a character device that is also a terminal is written to; anything else opened
        // under /dev is skipped with ENOTTY.
        if (::fstat(tty, &st) != 0 || !S_ISCHR(st.st_mode) || !::isatty(tty)) {
            error = ENOTTY;
            ::close(tty);
            continue;
        }
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(tty, bytes.data() + done, bytes.size() - done);
            // EINTR retries the write. A write of zero bytes is recorded as EIO, and a would-block
            // error on the non-blocking descriptor gives up this terminal rather than waiting.
            if (n <= 0) {
                if (n < 0 && errno == EINTR) continue;
                error = n < 0 ? errno : EIO;
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        // A partial write does not count as delivery; the loop still goes on to the user's other
        // terminals.
        if (done == bytes.size()) written = true;
        ::close(tty);
    }
    ::close(fd);
    if (written) return 0;
    return found ? error : ENOENT;
}

}  // namespace platform
