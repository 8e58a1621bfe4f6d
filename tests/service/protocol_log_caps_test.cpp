// The protocol server's log caps on the event loop: what they leave out is written by the
// server's own timer, with no later line needed (the delay shortened from a minute).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <filesystem>
#include <string>

#include "foundation/protocol_line.h"
#include "service/listeners.h"
#include "service/protocol_server.h"
#include "test_dir.h"
#include "wait_until.h"

namespace {

// Sends `count` lines in a pass phrase the server does not know from `from`, and closes.
void Guess(std::uint16_t port, const std::string& from, int count) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0) << from;
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0) << from;
    std::string wire;
    for (int i = 0; i < count; ++i) wire += tarvix::EncodeLine("PC|read ver", "guess");
    ASSERT_EQ(::send(fd, wire.data(), wire.size(), MSG_NOSIGNAL), ssize_t(wire.size()));
    ::close(fd);
}

TEST(ProtocolLogCaps, WhatIsLeftOutIsWrittenWithinTheDelayWithoutALaterLine) {
    int argc = 1;
    char arg0[8] = "test";
    char* argv[2] = {arg0, nullptr};
    QCoreApplication app{argc, argv};
    TestDir dir;
    ::mkdir(dir.File("Log").c_str(), 0700);
    service::ServiceState state;
    state.root_dir = dir.Path().string() + "/";
    service::ServiceLog log(nullptr);
    log.SetRootDir(state.root_dir);
    service::Listeners listeners;
    listeners.Open(QHostAddress("127.0.0.1"), 0);
    const std::uint16_t port = listeners.tcp().serverPort();
    service::ProtocolSettings settings;
    settings.allowed_clients = {{QHostAddress("127.0.0.0"), 8}};
    settings.left_out_delay = std::chrono::milliseconds(300);
    service::ProtocolServer server(state, log, settings);
    server.Attach(listeners.udp(), listeners.tcp(), port);
    auto logged = [&] {
        std::string all;
        for (const auto& e : std::filesystem::directory_iterator(dir.File("Log")))
            all += TestDir::Read(e.path().string());
        return all;
    };
    auto count = [&](const std::string& text) {
        const std::string all = logged();
        int n = 0;
        for (auto p = all.find(text); p != std::string::npos; p = all.find(text, p + 1)) ++n;
        return n;
    };
    auto until = [&](const std::function<bool()>& done) {
        return WaitUntil([&] {
            QCoreApplication::processEvents();
            return done();
        });
    };

    // A guesser and nine others use up the minute's entries; a guesser's further lines and an
    // eleventh address come after.
    for (int i = 1; i <= 10; ++i) Guess(port, "127.0.50." + std::to_string(i), 1);
    ASSERT_TRUE(until([&] { return count("a line that is no command") == 10; })) << logged();
    Guess(port, "127.0.50.1", 3);
    Guess(port, "127.0.50.1", 3);
    Guess(port, "127.0.50.11", 1);
    ASSERT_TRUE(until([&] { return count("not logged one by one") == 1; })) << logged();
    EXPECT_NE(logged().find("ClientDataAvailable.\n7 more lines that are no command of this "
                            "service, from 2 addresses, not logged one by one: 127.0.50.11 (1), "
                            "127.0.50.1 (6)\n"),
              std::string::npos)
        << logged();
    EXPECT_EQ(count("a line that is no command"), 10);
}

}  // namespace
