// The service's side of the network protocol on its two listeners: the discovery answer over
// UDP and the command lines over TCP. Runs on the event-loop thread.
//
// Beyond the protocol itself: only clients inside `AllowedClients` are answered, at most
// `MaxClients` connections are served, a connection that sends no complete line (and takes no
// reply bytes) for the idle time-out is closed, a write is staged per connection and swapped in
// whole at its end line, after which the three settings files are saved, and a connection's
// replies wait while more than `MaxQueuedBytes` are queued for it.
#pragma once

#include <QHostAddress>
#include <QTcpServer>
#include <QTimer>
#include <QUdpSocket>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/mlb2.h"
#include "foundation/protocol_line.h"
#include "platform/machine_settings.h"
#include "service/entry_limit.h"
#include "service/service_log.h"
#include "service/service_state.h"

namespace service {

inline constexpr std::string_view kVersionText = "Tarvomax 3.51";
inline constexpr std::string_view kTooManyClients = "Sorry, too many clients";
// The largest datagram the discovery reads; longer ones are dropped unanswered.
inline constexpr std::size_t kDatagramBuffer = 8193;

using Subnet = std::pair<QHostAddress, int>;

struct ProtocolSettings {
    std::string pass_phrase{tarvix::kDefaultProtocolPassPhrase};  // PassPhrase
    std::vector<Subnet> allowed_clients;                          // AllowedClients
    // Set when AllowedClients is not: the machine's own subnets, asked again when a peer is
    // outside the list (an address that came up after the start, a renewed lease).
    std::function<std::vector<Subnet>()> local_subnets;
    int max_clients = int(platform::conf::kMaxClients.default_number);
    int max_clients_per_host = int(platform::conf::kMaxClientsPerHost.default_number);
    std::chrono::milliseconds idle_timeout{
        std::chrono::seconds(platform::conf::kIdleTimeout.default_number)};
    int max_write_rows = int(platform::conf::kMaxWriteRows.default_number);
    std::int64_t max_write_bytes = platform::conf::kMaxWriteBytes.default_number;
    std::int64_t max_queued_bytes = platform::conf::kMaxQueuedBytes.default_number;
    QHostAddress listen_address{QHostAddress::AnyIPv4};                 // ListenAddress
    // How long after the first entry a log cap left out its count is written (tests shorten it).
    std::chrono::milliseconds left_out_delay{std::chrono::minutes(1)};
};

// Loopback and the IPv4 subnet of every interface that is up: the reach of a discovery broadcast.
std::vector<Subnet> DefaultAllowedClients();

// "127.0.0.0/8, 192.168.1.0/24 10.0.0.5": networks separated by commas or blanks; an address
// alone is one host. Entries that do not parse are left out and named in `bad`.
std::vector<Subnet> ParseAllowedClients(std::string_view text,
                                        std::vector<std::string>* bad = nullptr);

// The protocol's machine settings; absent or unusable values take their defaults. Throws
// std::runtime_error for a ListenAddress that is not an IPv4 address (binding everywhere
// instead would widen what the administrator narrowed), an empty PassPhrase and an
// AllowedClients without one usable entry. `warnings` gets what was ignored and what was used
// instead.
ProtocolSettings ReadProtocolSettings(const platform::MachineSettings& settings,
                                      std::vector<std::string>* warnings = nullptr);

bool IsAllowed(const std::vector<Subnet>& allowed, const QHostAddress& peer);

// The service's computer name, or `fallback` when it is blank or cannot be read (logged as
// kind 99).
std::string SetPCName(ServiceLog& log, std::string_view fallback);

class ProtocolServer {
  public:
    ProtocolServer(ServiceState& state, ServiceLog& log, ProtocolSettings settings);
    ~ProtocolServer();
    ProtocolServer(const ProtocolServer&) = delete;
    ProtocolServer& operator=(const ProtocolServer&) = delete;

    // Takes the events of the open listeners; `port` is the service's `Port`, where discovery
    // answers go.
    void Attach(QUdpSocket& udp, QTcpServer& tcp, std::uint16_t port);
    // Drops every connection (an open write is abandoned), lets go of the listeners and writes
    // what the log caps left out.
    void Close();
    // Writes what the log caps left out since they last did: the timer's work, and the stop's.
    void WriteLeftOut();

    int ConnectionCount() const { return static_cast<int>(connections_.size()); }

  private:
    struct Connection;

    void ReadDatagrams();
    void ReadDatagramsUnguarded();
    void Answer(const QHostAddress& to, const std::string& own);
    void Accept();
    void AcceptOne(QTcpSocket* socket);
    void Drain(Connection& c);
    void ClientDataAvailable(Connection& c, std::string line);
    void ProcessCommand(Connection& c, const std::string& line);
    void Reply(Connection& c, std::string_view own, std::string_view command,
               std::string_view payload);
    void StartRead(Connection& c, TableId id, const std::string& command);
    void Pump(Connection& c);
    void Write(Connection& c, TableId id, const std::string& command, std::string payload);
    void EndWrite(Connection& c, TableId id, const std::string& command);
    void DropWrite(Connection& c, const std::string& command, const std::string& cap);
    void SaveTables(const std::string& command);
    void ReloadTablesIfNotLoaded();
    void CloseConnection(Connection& c);
    // Runs one event handler of a connection: a failure in it (memory exhausted, a socket
    // error) closes that connection and is logged; the service goes on.
    template <typename F>
    void Guarded(Connection& c, const char* where, F&& handler);
    bool Allowed(const QHostAddress& peer);
    void Deny(const QHostAddress& peer, std::string_view what);
    void LogStrangeLine(const QHostAddress& peer);
    // Something was left out: its count is written within `left_out_delay`.
    void LeftOutLater();

    ServiceState& state_;
    ServiceLog& log_;
    ProtocolSettings settings_;
    QUdpSocket* udp_ = nullptr;
    QTcpServer* tcp_ = nullptr;
    std::uint16_t port_ = 0;
    // Receiver of every signal connection, so that none outlives this object.
    std::unique_ptr<QObject> context_;
    std::string last_command_;  // LastCommand
    std::map<QTcpSocket*, std::unique_ptr<Connection>> connections_;
    std::chrono::steady_clock::time_point subnets_read_{};
    // Denials go to syslog, lines that are no command to the log; each is capped.
    EntryLimit denials_;
    EntryLimit strange_lines_;
    QTimer* left_out_timer_ = nullptr;  // owned by context_
};

}  // namespace service
