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

#include <chrono>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "foundation/protocol_line.h"
#include "installation.h"

namespace {

// Connects from `from`, sends `lines` in `phrase` and reads until the reply to "read ver" came
// (true) or the service closes.
bool Send(int port, const std::string& from, const std::vector<std::string>& lines,
          const std::string& phrase) {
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
        std::string wire;
        for (const std::string& line : lines) wire += tarvix::EncodeLine(line, phrase);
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
bool Send(int port, const std::string& from, const std::string& line, const std::string& phrase) {
    return Send(port, from, std::vector<std::string>{line}, phrase);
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
    const auto start = std::chrono::steady_clock::now();
    // The service still answers, and has written the entries of the lines it read.
    EXPECT_TRUE(Send(inst.port(), "127.0.0.1", "PC|read ver", "HMwT"));
    const int entries = inst.Count("a line that is no command");
    int syslogged = 0;
    for (const auto& entry : inst.syslog().Drain(300))
        syslogged += entry.find("ClientDataAvailable.") != std::string::npos ? 1 : 0;
    // Mostly within a minute: one minute's cap, and the count of the rest once a minute.
    const auto minutes =
        std::chrono::duration_cast<std::chrono::minutes>(std::chrono::steady_clock::now() - start)
            .count();
    EXPECT_GE(entries, 1);
    EXPECT_LE(entries, 10 * (minutes + 1));
    EXPECT_LE(syslogged, 11 * (minutes + 1));
    EXPECT_LT(ResidentKb(inst.pid()) - before, 32 * 1024);
    inst.StopForeground();
    // Every line is told: one by one or in a count.
    static const std::regex counted(R"((\d+) more lines that are no command)");
    const std::string log = inst.Log();
    int told = inst.Count("a line that is no command");
    for (std::sregex_iterator m(log.begin(), log.end(), counted), end; m != end; ++m)
        told += std::stoi((*m)[1]);
    EXPECT_EQ(told, clients);
}

// What the caps leave out is counted when no later entry comes: a guesser's further lines, an
// address after ten others (named, as it had no entry of its own), the denials after the tenth;
// the service stops right after them.
TEST(LogFlood, WhatTheCapsLeftOutIsCountedAtTheStop) {
    Installation inst;
    inst.WriteConf("[General]\nRootDir=" + inst.root() + "\nPort=" + std::to_string(inst.port()) +
                   "\nAllowedClients=127.0.0.0/16\n");
    inst.StartForeground();
    // The syslog socket holds a few datagrams only: read as they come.
    std::vector<std::string> syslog;
    auto send = [&](const std::string& from, const std::vector<std::string>& lines,
                    const std::string& phrase) {
        const bool answered = Send(inst.port(), from, lines, phrase);
        for (auto& entry : inst.syslog().Drain(0)) syslog.push_back(std::move(entry));
        return answered;
    };
    const std::vector<std::string> one{"PC|read ver"}, three(3, "PC|read ver");
    for (int i = 0; i < 10; ++i) send("127.0.0.2", three, "guess");
    for (int i = 1; i <= 9; ++i) send("127.0.1." + std::to_string(i), one, "guess");
    send("127.0.1.11", one, "guess");
    for (int i = 1; i <= 13; ++i) EXPECT_FALSE(send("127.1.0." + std::to_string(i), one, "HMwT"));
    ASSERT_EQ(inst.Count("a line that is no command"), 10) << inst.Log();
    inst.StopForeground();
    for (auto& entry : inst.syslog().Drain(100)) syslog.push_back(std::move(entry));

    EXPECT_NE(inst.Log().find("ClientDataAvailable.\n30 more lines that are no command of this "
                              "service, from 2 addresses, not logged one by one: 127.0.1.11 (1), "
                              "127.0.0.2 (29)\n"),
              std::string::npos)
        << inst.Log();
    int denials = 0;
    std::string summary;
    for (const auto& entry : syslog) {
        if (entry.find(": not in AllowedClients") != std::string::npos) ++denials;
        if (entry.find("more connections or datagrams") != std::string::npos) summary = entry;
    }
    EXPECT_EQ(denials, 10);
    EXPECT_NE(summary.find("Denied 3 more connections or datagrams not in AllowedClients, from 3 "
                           "addresses, not logged one by one: 127.1.0.11 (1), 127.1.0.12 (1), "
                           "127.1.0.13 (1)"),
              std::string::npos)
        << summary;
}

}  // namespace
