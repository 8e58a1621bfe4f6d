// Thousands of client addresses sending lines that are no command: the log gets a bounded number
// of entries a minute, the service's memory stays bounded and it still answers. The program runs
// in a network namespace of its own (loopback_only.h), where every 127.0.0.0/8 address is its
// own.
#include "loopback_only.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "foundation/protocol_line.h"
#include "installation.h"

namespace {

// Connects from `from`, sends `line` in `phrase` and reads until the reply to "read ver" came
// (true) or the service closes.
bool Send(int port, const std::string& from, const std::string& line, const std::string& phrase) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const timeval wait{3, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool answered = false;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
        const std::string wire = tarvix::EncodeLine(line, phrase);
        (void)!::send(fd, wire.data(), wire.size(), MSG_NOSIGNAL);
        // A line in another pass phrase has no reply: the service closes after the client.
        if (phrase != "HMwT") ::shutdown(fd, SHUT_WR);
        tarvix::LineFramer framer;
        char buffer[4096];
        for (ssize_t n; !answered && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
            framer.Feed(std::string_view(buffer, std::size_t(n)), [&](std::string l) {
                answered = answered ||
                           tarvix::DecodeLine(l, phrase).find("read ver end") != std::string::npos;
            });
    }
    ::close(fd);
    return answered;
}

// The service's resident memory in kB.
long ResidentKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

TEST(LogFlood, ManyClientAddressesCannotFillTheLog) {
    Installation inst;
    inst.StartForeground();
    ASSERT_TRUE(Send(inst.port(), "127.0.0.1", "PC|read ver", "HMwT"));
    const long before = ResidentKb(inst.pid());
    const int clients = 6000;
    for (int i = 0; i < clients; ++i) {
        const std::string from =
            "127.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
        Send(inst.port(), from, "PC|read ver", "guess");
    }
    // The service still answers, and has written the entries of the lines it read.
    EXPECT_TRUE(Send(inst.port(), "127.0.0.1", "PC|read ver", "HMwT"));
    const int entries = inst.Count("ClientDataAvailable.");
    int syslogged = 0;
    for (const auto& entry : inst.syslog().Drain(300))
        syslogged += entry.find("ClientDataAvailable.") != std::string::npos ? 1 : 0;
    // All within a minute: one minute's cap.
    EXPECT_GE(entries, 1);
    EXPECT_LE(entries, 10);
    EXPECT_LE(syslogged, 10);
    EXPECT_LT(ResidentKb(inst.pid()) - before, 32 * 1024);
    inst.StopForeground();
}

}  // namespace
