// The service's two listeners on `Port`: the UDP socket for discovery and the TCP server for
// the command lines. The start handler opens them, the stop handler closes them; both run on the
// event-loop thread, where the sockets deliver their events.
#pragma once

#include <QTcpServer>
#include <QUdpSocket>
#include <cstdint>
#include <memory>

namespace service {

class Listeners {
  public:
    Listeners();
    ~Listeners();

    // Binds both on every IPv4 address. Throws std::runtime_error naming the port and the
    // socket's error when either cannot bind (the port is in use, no right to it).
    void Open(std::uint16_t port);
    // The same on one IPv4 address only (ListenAddress).
    void Open(const QHostAddress& address, std::uint16_t port);
    void Close();

    // The protocol server attaches its handlers to these once they are open.
    QUdpSocket& udp() { return *udp_; }
    QTcpServer& tcp() { return *tcp_; }

  private:
    std::unique_ptr<QUdpSocket> udp_;
    std::unique_ptr<QTcpServer> tcp_;
};

}  // namespace service
