// A port that nothing holds right now, for TCP and UDP, on any address: services under test
// bind theirs on 0.0.0.0 or on loopback addresses of their own.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

inline int FreePort() {
    for (int attempt = 0; attempt < 50; ++attempt) {
        const int t = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        socklen_t len = sizeof a;
        if (::bind(t, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::getsockname(t, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            ::close(t);
            continue;
        }
        const int port = ntohs(a.sin_port);
        const int u = ::socket(AF_INET, SOCK_DGRAM, 0);
        const bool udpFree = ::bind(u, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(u);
        ::close(t);
        if (udpFree) return port;
    }
    std::abort();
}
