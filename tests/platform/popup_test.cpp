// Pop-ups written to the terminals a utmp file of the test's own lists.
#include "platform/popup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <cerrno>
#include <cstring>

#include "foundation/sjis.h"
#include "test_dir.h"

namespace platform {
namespace {

// Opens a pseudo-terminal pair and puts the slave side into raw mode. The bytes the sender writes
// to the slave then reach the master with no output translation or echo, so they can be compared
// byte for byte.
struct Pty {
    Pty() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        ::grantpt(master);
        ::unlockpt(master);
        name = ::ptsname(master);
        slave = ::open(name.c_str(), O_RDWR | O_NOCTTY);
        termios t {};
        ::tcgetattr(slave, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(slave, TCSANOW, &t);
    }
    ~Pty() {
        ::close(slave);
        ::close(master);
    }
    std::string Read() {
        std::string out;
        pollfd p{master, POLLIN, 0};
        // Each poll waits up to 200 ms. Reading stops at the first quiet window, so the result
        // holds everything written so far, and an empty string means nothing arrived.
        while (::poll(&p, 1, 200) > 0) {
            char buf[4096];
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, static_cast<std::size_t>(n));
        }
        return out;
    }
    int master, slave;
    std::string name;  // /dev/pts/N
};

// Appends one binary utmp record to the file image. strncpy fills the fixed-width fields and
// leaves no terminator when a name fills the field.
void Record(std::string& file, short type, const std::string& user, const std::string& line) {
    utmp u {};
    u.ut_type = type;
    u.ut_pid = 1;
    std::strncpy(u.ut_user, user.c_str(), sizeof u.ut_user);
    std::strncpy(u.ut_line, line.c_str(), sizeof u.ut_line);
    file.append(reinterpret_cast<const char*>(&u), sizeof u);
}

TEST(Popup, ReachesEveryTerminalOfTheUserOnly) {
    TestDir dir;
    Pty a, b, other;
    std::string utmp;
    // substr(5) drops "/dev/", because utmp lines name terminals relative to /dev.
    Record(utmp, USER_PROCESS, "bob", a.name.substr(5));
    // The "other" terminal has a dead record for bob and a live one for alice. Since it is
    // expected to stay silent, neither record makes bob reachable there.
    Record(utmp, DEAD_PROCESS, "bob", other.name.substr(5));
    Record(utmp, USER_PROCESS, "alice", other.name.substr(5));
    Record(utmp, USER_PROCESS, "bob", b.name.substr(5));
    TestDir::Write(dir.File("utmp"), utmp);

    PopupSender sender(dir.File("utmp"));
    sender.FromName = "FILESRV";
    sender.ToName = "bob";
    const std::string text = sjis::FromUtf8("ユーザ名\tbob\r\n容量超過\x1b[2J\x07です");
    // Send returns 0 on success. Otherwise it returns an error number, such as ENOENT when the
    // user has no terminal listed.
    EXPECT_EQ(sender.Send(text, 0), 0);
    const std::string expected = PopupBytes("FILESRV", "bob", text, 0);
    EXPECT_EQ(a.Read(), expected);
    EXPECT_EQ(b.Read(), expected);
    EXPECT_EQ(other.Read(), "");
    EXPECT_EQ(expected.substr(0, 27), "\a\r\nMessage from FILESRV to ");
    EXPECT_NE(expected.find(" to bob on "), std::string::npos);
    // ESC and BEL are dropped from the text, but tab and CR LF are kept, so "\x1b[2J\x07" arrives
    // as "[2J".
    EXPECT_NE(expected.find("\r\nユーザ名\tbob\r\n容量超過[2Jです\r\n"), std::string::npos) << expected;

    sender.ToName = "carol";
    EXPECT_EQ(sender.Send("hello", 0), ENOENT);
    PopupSender nowhere(dir.File("missing-utmp"));
    nowhere.ToName = "bob";
    // A utmp file that does not exist gives a nonzero result.
    EXPECT_NE(nowhere.Send("hello", 0), 0);
}

TEST(Popup, RefusesLinesOutsideDev) {
    TestDir dir;
    TestDir::Write(dir.File("target"), "");
    std::string utmp;
    // The first line climbs out of /dev through "../", and the second names /dev/null, a device
    // but no terminal. Both are refused, and the target file stays empty.
    Record(utmp, USER_PROCESS, "bob", "../" + dir.File("target"));
    Record(utmp, USER_PROCESS, "bob", "null");  // a device, but not a terminal
    TestDir::Write(dir.File("utmp"), utmp);
    PopupSender sender(dir.File("utmp"));
    sender.ToName = "bob";
    EXPECT_NE(sender.Send("hello", 0), 0);
    EXPECT_EQ(TestDir::Read(dir.File("target")), "");
}

}  // namespace
}  // namespace platform
