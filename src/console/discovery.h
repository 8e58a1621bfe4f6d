// Discovery of the quota services on the network: the console's UDP listener on `Port`, the one
// call it sends, and the answers the services send back to the listener.
//
//   console::DiscoverySettings s = console::ReadDiscoverySettings(machineSettings);
//   console::DiscoveryListener listener(s);
//   if (!listener.Open(4006)) ... listener.AddressInUse() ...   // a second console
//   console::CollectAnswers(listener, s, 4006, localName, 3s, [&](const DiscoveryAnswer& a) {});
//
// Where the call goes, where the listener binds and which address counts as this computer's
// first one are settings, so that a console and a service can share a port on one machine at two
// loopback addresses and nothing need leave the machine.
#pragma once

#include <QAbstractSocket>
#include <QHostAddress>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/machine_settings.h"

class QUdpSocket;
class QObject;

namespace console {

inline constexpr const char* kDiscoveryCall = "Tarvix Server Call";
inline constexpr const char* kDiscoveryAnswer = "Yes Here!";
// The first local address of a computer without a network: no call is sent then.
inline constexpr const char* kLoopbackAddress = "127.0.0.1";

struct DiscoverySettings {
    QHostAddress target{QHostAddress::Broadcast};        // DiscoveryTarget
    QHostAddress listen_address{QHostAddress::AnyIPv4};  // ConsoleListenAddress
    std::optional<std::string> first_local_address;      // FirstLocalAddress
    std::string pass_phrase{tarvix::kDefaultProtocolPassPhrase};  // PassPhrase, as the service's
};

// Absent or unusable values keep their defaults; `warnings` names what was ignored.
DiscoverySettings ReadDiscoverySettings(const platform::MachineSettings& settings,
                                        std::string* warnings = nullptr);

// The setting when there is one; else the first IPv4 address of an interface that is up and not
// a loopback; "127.0.0.1" when there is none.
std::string FirstLocalAddress(const DiscoverySettings& settings);

// Dotted IPv4 text of an address (also of an IPv4-mapped IPv6 one); "" for anything else.
std::string DottedIpv4(const QHostAddress& address);

struct DiscoveryAnswer {
    std::string server_name;  // sender field (CP932)
    std::string ip;           // the datagram's source, dotted
    std::string version;      // first item of the payload's comma text
};

// Deciphers one datagram; nullopt unless it is a "Yes Here!" answer.
std::optional<DiscoveryAnswer> ParseAnswer(std::string_view datagram, const QHostAddress& from,
                                           std::string_view passPhrase);

// The console's UDP socket on `Port`. It binds for itself alone, so a second console cannot
// open it. Datagrams are always read; only while a sink is set do answers go anywhere, so a late
// answer lands nowhere.
class DiscoveryListener {
  public:
    explicit DiscoveryListener(DiscoverySettings settings);
    ~DiscoveryListener();
    DiscoveryListener(const DiscoveryListener&) = delete;
    DiscoveryListener& operator=(const DiscoveryListener&) = delete;

    bool Open(std::uint16_t port);
    void Close();
    bool IsOpen() const;
    std::uint16_t port() const { return port_; }
    const DiscoverySettings& settings() const { return settings_; }

    QAbstractSocket::SocketError error() const { return error_; }
    QString errorString() const { return error_string_; }
    bool AddressInUse() const { return error_ == QAbstractSocket::AddressInUseError; }

    void SetSink(std::function<void(const DiscoveryAnswer&)> sink) { sink_ = std::move(sink); }

  private:
    void ReadDatagrams();

    DiscoverySettings settings_;
    std::unique_ptr<QObject> context_;
    std::unique_ptr<QUdpSocket> socket_;
    std::uint16_t port_ = 0;
    QAbstractSocket::SocketError error_ = QAbstractSocket::UnknownSocketError;
    QString error_string_;
    std::function<void(const DiscoveryAnswer&)> sink_;
};

// Sends the one discovery datagram to the target on `port`, from the listener's address when it
// has one. False when it could not be sent.
bool SendDiscoveryCall(const DiscoverySettings& settings, std::uint16_t port,
                       const std::string& localName);

// Sends the call and hands every answer arriving within `wait` to `onAnswer`, processing events
// meanwhile. Answers after the wait are dropped.
void CollectAnswers(DiscoveryListener& listener, std::uint16_t port, const std::string& localName,
                    std::chrono::milliseconds wait,
                    const std::function<void(const DiscoveryAnswer&)>& onAnswer);

}  // namespace console
