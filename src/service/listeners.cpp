/*
 * Opens the UDP socket and the TCP server on one port, in that order, and closes both. When the
 * TCP listen fails, the UDP socket that was already bound is closed before the throw, so a failed
 * Open leaves neither socket holding the port.
 */
#include "service/listeners.h"

#include <stdexcept>
#include <string>

namespace service {

Listeners::Listeners()
    : udp_(std::make_unique<QUdpSocket>()), tcp_(std::make_unique<QTcpServer>()) {}

// Closing here releases the port even when the stop handler never called Close.
Listeners::~Listeners() { Close(); }

void Listeners::Open(std::uint16_t port) { Open(QHostAddress(QHostAddress::AnyIPv4), port); }

void Listeners::Open(const QHostAddress& address, std::uint16_t port) {
    // Not shared: a second service, or the console holding the port, must make this fail.
    if (!udp_->bind(address, port, QAbstractSocket::DontShareAddress)) {
        throw std::runtime_error("UDP port " + std::to_string(port) + ": " +
                                 udp_->errorString().toStdString());
    }
    if (!tcp_->listen(address, port)) {
        const std::string error = tcp_->errorString().toStdString();
        udp_->close();
        throw std::runtime_error("TCP port " + std::to_string(port) + ": " + error);
    }
}

void Listeners::Close() {
    if (udp_) udp_->close();
    if (tcp_) tcp_->close();
}

}  // namespace service
