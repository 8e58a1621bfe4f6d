/*
 * Serves the console protocol on the listeners' sockets. UDP discovery calls get an enciphered
 * answer, and TCP connections exchange enciphered command lines that read or replace the user,
 * message and environment tables. Attach connects the sockets' signals to handlers whose receiver
 * is context_, so that Close only needs to disconnect that one object; all handlers run on the
 * event-loop thread. Each accepted socket gets a Connection holding its framer, its pending lines,
 * its idle timer, its staged write and its pumped read. Drain feeds lines to ProcessCommand, while
 * Pump sends a read's rows only as far as the socket's queue allows. Peers outside AllowedClients
 * and lines that are no command are reported through rate-capped EntryLimits, whose overflow
 * WriteLeftOut counts.
 */
#include "service/protocol_server.h"

#include <QMetaObject>
#include <QNetworkInterface>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <stdexcept>

#include "foundation/comma_text.h"
#include "foundation/notice_flags.h"
#include "foundation/one_line_text.h"
#include "foundation/nt_common.h"
#include "foundation/settings_tables.h"
#include "foundation/sjis.h"
#include "service/grown_row.h"

namespace service {

namespace {

// These are the only datagram commands that get an answer, and both discovery calls are answered
// the same way.
constexpr std::string_view kDiscoveryCall = "Tarvix Server Call";
constexpr std::string_view kSiblingDiscoveryCall = "Corvix Server Call";
constexpr std::string_view kDiscoveryAnswer = "Yes Here!";
// Lines that are not a command of this pass phrase after which a connection is closed.
constexpr int kBadLinesAllowed = 3;
// Entries for denials (syslog) and for such lines (the log): a minute, over all clients; the
// client addresses remembered for the one entry an address a minute; the addresses the count
// of what was left out names.
constexpr service::EntryLimit::Bounds kLogCap{10, 4096, 10};
// Bytes taken from a connection's socket at a time.
constexpr qint64 kReadChunk = 64 * 1024;

// The bytes of a reply line before enciphering: "own|command|payload".
std::size_t ReplyBytes(std::string_view own, std::string_view command, std::size_t payload) {
    // The 2 counts the two '|' separators. For example, own "PC1", command "read user" and a
    // 100-byte payload give 3 + 9 + 100 + 2 = 114 bytes.
    return own.size() + command.size() + payload + 2;
}

// The read whose reply lines carry the rows of a table.
std::string_view ReadCommand(TableId id) {
    switch (id) {
        case TableId::User:
            return "read user";
        case TableId::Msg:
            return "read msg";
        case TableId::Env:
            return "read env";
    }
    // Reached only for a value outside the enum, which is then treated as the user table.
    return "read user";
}

}  // namespace

std::vector<Subnet> DefaultAllowedClients() {
    std::vector<Subnet> allowed = {{QHostAddress("127.0.0.0"), 8}};
    for (const QNetworkInterface& nic : QNetworkInterface::allInterfaces()) {
        if (!(nic.flags() & QNetworkInterface::IsUp)) continue;
        for (const QNetworkAddressEntry& entry : nic.addressEntries()) {
            const QHostAddress ip = entry.ip();
            if (ip.protocol() != QAbstractSocket::IPv4Protocol || ip.isLoopback()) continue;
            // An unknown prefix length (negative) is taken as a single host, /32.
            const int prefix = entry.prefixLength() >= 0 ? entry.prefixLength() : 32;
            allowed.emplace_back(
                QHostAddress(ip.toIPv4Address() & (prefix == 0 ? 0u : ~0u << (32 - prefix))),
                prefix);
        }
    }
    return allowed;
}

std::vector<Subnet> ParseAllowedClients(std::string_view text, std::vector<std::string>* bad) {
    std::vector<Subnet> allowed;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t end = text.find_first_of(", \t", pos);
        const std::string_view item =
            text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        pos = end == std::string_view::npos ? text.size() : end + 1;
        if (item.empty()) continue;
        const QString q = QString::fromLatin1(item.data(), static_cast<qsizetype>(item.size()));
        Subnet subnet =
            q.contains('/') ? QHostAddress::parseSubnet(q) : Subnet{QHostAddress(q), 32};
        if (subnet.first.protocol() != QAbstractSocket::IPv4Protocol || subnet.second < 0 ||
            subnet.second > 32) {
            // Refused items are handed back for warnings; a null bad just drops them.
            if (bad) bad->emplace_back(item);
            continue;
        }
        allowed.push_back(subnet);
    }
    return allowed;
}

ProtocolSettings ReadProtocolSettings(const platform::MachineSettings& settings,
                                      std::vector<std::string>* warnings) {
    ProtocolSettings s;
    using namespace platform::conf;
    // An empty one stops the start: falling back to the built-in phrase would open the service
    // to every console that knows it.
    s.pass_phrase = platform::ReadTextSetting(settings, kPassPhrase, warnings);

    // A missing or blank AllowedClients means the defaults: loopback plus the local networks,
    // which Allowed may read again through local_subnets.
    if (auto v = settings.Value(kAllowedClients.name); v && !tarvix::TrimSpaces(*v).empty()) {
        std::vector<std::string> bad;
        s.allowed_clients = ParseAllowedClients(*v, &bad);
        // Refusing every client, loopback included, is never what was meant.
        if (s.allowed_clients.empty())
            throw platform::SettingError(platform::BadValueText(
                kAllowedClients, platform::BadValue::kStartFails, *v,
                "holds no IPv4 network or address", "no client could connect"));
        // The accepted list, written out as text, goes into each warning about a left-out item, so
        // the log shows what is actually allowed.
        std::string used;
        for (const Subnet& subnet : s.allowed_clients)
            used += (used.empty() ? "" : ", ") + subnet.first.toString().toStdString() + "/" +
                    std::to_string(subnet.second);
        for (const auto& b : bad) {
            if (warnings)
                warnings->push_back(platform::BadValueText(
                    kAllowedClients, platform::BadValue::kWarned, b,
                    "is not an IPv4 network or address", "left out, the service allows " + used));
        }
    } else {
        s.allowed_clients = DefaultAllowedClients();
        // Only the default list is refreshed at run time; an explicit list stays exactly as
        // configured.
        s.local_subnets = &DefaultAllowedClients;
    }

    auto number = [&](const platform::Setting& setting) {
        return platform::ReadNumberSetting(settings, setting, warnings);
    };
    s.max_clients = int(number(kMaxClients));
    s.max_clients_per_host = int(number(kMaxClientsPerHost));
    s.idle_timeout = std::chrono::seconds(number(kIdleTimeout));
    s.max_write_rows = int(number(kMaxWriteRows));
    s.max_queued_bytes = number(kMaxQueuedBytes);
    s.max_write_bytes = number(kMaxWriteBytes);

    // listen_address is replaced only when ReadIpv4Setting yields an address.
    if (auto a = platform::ReadIpv4Setting(settings, kListenAddress, warnings))
        s.listen_address = *a;
    return s;
}

bool IsAllowed(const std::vector<Subnet>& allowed, const QHostAddress& peer) {
    bool ok = false;
    // An IPv4-mapped IPv6 peer converts as well; any other IPv6 peer is refused.
    const quint32 v4 = peer.toIPv4Address(&ok);
    if (!ok) return false;
    // Rebuilt from the number so that the subnet test compares plain IPv4 with IPv4.
    const QHostAddress address(v4);
    for (const Subnet& subnet : allowed) {
        if (address.isInSubnet(subnet)) return true;
    }
    return false;
}

std::string SetPCName(ServiceLog& log, std::string_view fallback) {
    try {
        std::string name = LocalComputerName();
        // A blank name, like a failed lookup, yields the fallback; only the failure is logged.
        if (tarvix::TrimSpaces(name).empty()) return std::string(fallback);
        return name;
    } catch (const std::exception& e) {
        log.WriteLog(kLogSystemError, {"SetPCName.", e.what()});
    } catch (...) {
        log.WriteLog(kLogSystemError, {"SetPCName.", "unknown exception"});
    }
    return std::string(fallback);
}

// The per-socket state, owned by connections_ and keyed by the socket. The signal lambdas capture
// it by reference, so their connections must not outlive it.
struct ProtocolServer::Connection {
    QTcpSocket* socket = nullptr;
    QHostAddress peer;
    int bad_lines = 0;  // lines that were not a command
    tarvix::LineFramer framer{tarvix::LineFramer::Editing::On};
    std::deque<std::string> lines;  // complete lines not yet handled
    QTimer idle;
    // Set once by CloseConnection; after that, further closes and the bytesWritten handler do
    // nothing.
    bool closing = false;

    // The write of this connection, staged until its end line.
    std::optional<TableId> staged_id;
    tarvix::TMlb2 staged;
    // A running estimate of the write's size, checked against max_write_bytes.
    std::int64_t staged_bytes = 0;

    // The read whose rows are going out as the socket drains.
    bool pumping = false;
    std::vector<tarvix::TMlb2::Row> rows;
    std::size_t next_row = 0;
    // own and command are fixed at the read's start, so every row and the end line carry the same
    // prefix.
    std::string own, command;

    // The socket is disconnected before the abort, so the signals the abort raises no longer reach
    // lambdas that hold a reference to this Connection; the event loop deletes the socket later.
    ~Connection() {
        if (socket) {
            socket->disconnect();
            socket->abort();
            socket->deleteLater();
        }
    }
};

ProtocolServer::ProtocolServer(ServiceState& state, ServiceLog& log, ProtocolSettings settings)
    : state_(state),
      log_(log),
      settings_(std::move(settings)),
      context_(std::make_unique<QObject>()),
      denials_(kLogCap),
      strange_lines_(kLogCap),
      left_out_timer_(new QTimer(context_.get())) {
    // Single-shot: the first left-out entry arms it, and WriteLeftOut reports everything held back
    // until it fires.
    left_out_timer_->setSingleShot(true);
    QObject::connect(left_out_timer_, &QTimer::timeout, context_.get(), [this] { WriteLeftOut(); });
}

ProtocolServer::~ProtocolServer() { Close(); }

void ProtocolServer::Attach(QUdpSocket& udp, QTcpServer& tcp, std::uint16_t port) {
    udp_ = &udp;
    tcp_ = &tcp;
    port_ = port;
    // context_ is the receiver of every handler here, so disconnecting it, or destroying it,
    // removes them all.
    QObject::connect(udp_, &QUdpSocket::readyRead, context_.get(), [this] { ReadDatagrams(); });
    QObject::connect(tcp_, &QTcpServer::newConnection, context_.get(), [this] { Accept(); });
}

void ProtocolServer::Close() {
    // Signals are cut first so that nothing arrives while the connections are destroyed; the
    // counts still held back are written last.
    if (udp_) QObject::disconnect(udp_, nullptr, context_.get(), nullptr);
    if (tcp_) QObject::disconnect(tcp_, nullptr, context_.get(), nullptr);
    udp_ = nullptr;
    tcp_ = nullptr;
    // Clearing the map runs each Connection's destructor, which aborts its socket.
    connections_.clear();
    WriteLeftOut();
}

bool ProtocolServer::Allowed(const QHostAddress& peer) {
    if (IsAllowed(settings_.allowed_clients, peer)) return true;
    if (!settings_.local_subnets) return false;
    // At most once a second, so that a stream of outsiders costs no more than that.
    const auto now = std::chrono::steady_clock::now();
    // A default time point means the networks were never reread, so the first refused peer always
    // triggers a reread. After that, a reread happens at most once a second; for example, a
    // refusal 0.3 s after a reread is final without reading again.
    if (subnets_read_ != std::chrono::steady_clock::time_point{} &&
        now - subnets_read_ < std::chrono::seconds(1))
        return false;
    subnets_read_ = now;
    // The local networks are read afresh, so an address that only just became local gets in on a
    // single recheck.
    settings_.allowed_clients = settings_.local_subnets();
    return IsAllowed(settings_.allowed_clients, peer);
}

void ProtocolServer::Deny(const QHostAddress& peer, std::string_view what) {
    const std::string address = peer.toString().toStdString();
    // Over the cap the entry is only counted, and the timer makes sure that count is written
    // later.
    if (!denials_.Take(address, std::chrono::steady_clock::now())) return LeftOutLater();
    // Denials go to the event log, when there is one, and never to the service log.
    if (platform::EventLog* events = log_.events())
        events->Write(platform::EventType::Warning, "Denied " + std::string(what) + " from " +
                                                        address + ": not in AllowedClients");
}

// A client guessing the pass phrase shows up in the log, once a minute at most; over all clients
// the entries are capped as well, so that many addresses cannot fill the log. What is left out
// is counted within a minute.
void ProtocolServer::LogStrangeLine(const QHostAddress& peer) {
    const std::string address = peer.toString().toStdString();
    // Same cap-and-count scheme as Deny, but the entry goes to the service log.
    if (!strange_lines_.Take(address, std::chrono::steady_clock::now())) return LeftOutLater();
    log_.WriteLog(kLogRemoteConnectFailed,
                  {"ClientDataAvailable.",
                   address + ": a line that is no command of this service (another PassPhrase?)"});
}

void ProtocolServer::LeftOutLater() {
    // Armed only once; further left-out entries while it runs are just counted.
    if (!left_out_timer_->isActive()) left_out_timer_->start(settings_.left_out_delay);
}

void ProtocolServer::WriteLeftOut() {
    // Stopped because Close also calls this directly, and the counts are then written at once.
    left_out_timer_->stop();
    const auto now = std::chrono::steady_clock::now();
    // TakeLeftOut yields a count only when something was held back.
    if (const auto lines = strange_lines_.TakeLeftOut(now))
        log_.WriteLog(kLogRemoteConnectFailed,
                      {"ClientDataAvailable.",
                       LeftOutText(*lines, "line that is no command of this service",
                                   "lines that are no command of this service")});
    if (const auto denials = denials_.TakeLeftOut(now)) {
        if (platform::EventLog* events = log_.events())
            events->Write(
                platform::EventType::Warning,
                "Denied " +
                    LeftOutText(*denials, "connection or datagram not in AllowedClients",
                                "connections or datagrams not in AllowedClients"));
    }
}

// Discovery.

void ProtocolServer::ReadDatagrams() {
    try {
        // No exception may leave a Qt slot; one that escapes the per-datagram guard still becomes
        // a log entry.
        ReadDatagramsUnguarded();
    } catch (const std::exception& e) {
        log_.WriteLog(kLogRemoteConnectFailed,
                      {"SckQuotaListnDataAvailable(Tarvix Server Call).", e.what()});
    }
}

void ProtocolServer::ReadDatagramsUnguarded() {
    while (udp_ && udp_->hasPendingDatagrams()) {
        // One byte beyond the limit, so a datagram that is too long shows as n greater than
        // kDatagramBuffer and is dropped.
        QByteArray buffer(static_cast<qsizetype>(kDatagramBuffer) + 1, '\0');
        QHostAddress from;
        const qint64 n = udp_->readDatagram(buffer.data(), buffer.size(), &from);
        if (n < 0 || n > static_cast<qint64>(kDatagramBuffer)) continue;
        if (!Allowed(from)) {
            Deny(from, "datagram");
            continue;
        }
        try {
            std::string_view bytes(buffer.constData(), static_cast<std::size_t>(n));
            // The text ends at the first NUL byte, so any padding after it is ignored.
            bytes = bytes.substr(0, bytes.find('\0'));
            tarvix::ProtocolLine line =
                tarvix::SplitLine(tarvix::DecryptText(bytes, settings_.pass_phrase));
            // Remembered so that the log entries of later failures name it.
            last_command_ = line.command;
            const std::string own = SetPCName(log_, "localhost");
            // Any other command is ignored and gets no answer.
            if (line.command == kDiscoveryCall || line.command == kSiblingDiscoveryCall)
                Answer(from, own);
        } catch (const std::exception& e) {
            log_.WriteLog(kLogRemoteConnectFailed,
                          {"SckQuotaListnDataAvailable(Tarvix Server Call).", e.what()});
        }
    }
}

void ProtocolServer::Answer(const QHostAddress& to, const std::string& own) {
    try {
        // A separate socket, bound to the listen address on a free port. The answer goes to the
        // sender's address but to the service's port, not to the sender's source port.
        QUdpSocket send;
        if (!send.bind(settings_.listen_address, 0))
            throw std::runtime_error("Remort Session Connect Error");
        const std::string text = tarvix::EncryptText(
            tarvix::JoinFields({own, std::string(kDiscoveryAnswer),
                                tarvix::JoinCommaText({std::string(kVersionText)})}),
            settings_.pass_phrase);
        if (send.writeDatagram(text.data(), static_cast<qint64>(text.size()), to, port_) < 0) {
            throw std::runtime_error(send.errorString().toStdString());
        }
        send.close();
    } catch (const std::exception& e) {
        log_.WriteLog(kLogRemoteConnectFailed,
                      {"SckQuotaSendSessionConnected(Tarvix Server Call).", e.what()});
    }
}

// Connections.

void ProtocolServer::Accept() {
    // Takes every queued connection. One whose setup throws is logged, forgotten and aborted, and
    // the loop goes on with the next.
    while (tcp_ && tcp_->hasPendingConnections()) {
        QTcpSocket* socket = tcp_->nextPendingConnection();
        if (!socket) break;
        try {
            AcceptOne(socket);
        } catch (const std::exception& e) {
            log_.WriteLog(kLogRemoteConnectFailed, {"SksQuotaClientConnect.", e.what()});
            connections_.erase(socket);
            socket->abort();
            socket->deleteLater();
        }
    }
}

void ProtocolServer::AcceptOne(QTcpSocket* socket) {
    const QHostAddress peer = socket->peerAddress();
    if (!Allowed(peer)) {
        Deny(peer, "connection");
        socket->abort();
        socket->deleteLater();
        return;
    }
    int fromPeer = 0;
    // Counts the open connections from the same address, for the per-host limit.
    for (const auto& [s, other] : connections_) fromPeer += other->peer == peer ? 1 : 0;
    // At either limit the client gets the one line, written without encipherment, and a graceful
    // disconnect; the socket deletes itself once it is disconnected. For example, with
    // max_clients_per_host 2 and two connections already open from an address, a third is turned
    // away.
    if (static_cast<int>(connections_.size()) >= settings_.max_clients ||
        fromPeer >= settings_.max_clients_per_host) {
        std::string sorry(kTooManyClients);
        sorry += tarvix::kLineEnd;
        socket->write(sorry.data(), static_cast<qint64>(sorry.size()));
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        socket->disconnectFromHost();
        return;
    }
    // Stored before any signal is connected. The lambdas capture c by reference, which stays valid
    // only while connections_ holds it.
    auto owned = std::make_unique<Connection>();
    Connection& c = *owned;
    c.socket = socket;
    c.peer = peer;
    connections_[socket] = std::move(owned);
    // Qt stops reading from the kernel once this much waits: a client that sends faster
    // than its replies drain is slowed down by TCP instead of filling memory.
    socket->setReadBufferSize(kReadChunk);
    c.idle.setSingleShot(true);
    // When no command arrives within idle_timeout, the connection is closed.
    QObject::connect(&c.idle, &QTimer::timeout, context_.get(), [this, &c] { CloseConnection(c); });
    QObject::connect(socket, &QTcpSocket::readyRead, context_.get(),
                     [this, &c] { Guarded(c, "ClientDataAvailable", [&] { Drain(c); }); });
    // Each drained write counts as activity. It also resumes a paused read reply and then the
    // lines held back while the queue was full.
    QObject::connect(socket, &QTcpSocket::bytesWritten, context_.get(), [this, &c](qint64) {
        if (c.closing) return;
        Guarded(c, "ClientDataAvailable", [&] {
            c.idle.start(settings_.idle_timeout);
            if (c.pumping) Pump(c);
            Drain(c);
        });
    });
    QObject::connect(socket, &QTcpSocket::disconnected, context_.get(),
                     [this, &c] { CloseConnection(c); });
    QObject::connect(socket, &QTcpSocket::errorOccurred, context_.get(),
                     [this, &c](QAbstractSocket::SocketError) { CloseConnection(c); });
    // The banner is sent without encipherment, before any command, and the idle timer starts with
    // it.
    std::string banner(tarvix::kServerBanner);
    banner += tarvix::kLineEnd;
    socket->write(banner.data(), static_cast<qint64>(banner.size()));
    c.idle.start(settings_.idle_timeout);
}

template <typename F>
void ProtocolServer::Guarded(Connection& c, const char* where, F&& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        log_.WriteLog(kLogRemoteConnectFailed,
                      {std::string(where) + "(" + last_command_ + ")", e.what()});
        CloseConnection(c);
    } catch (...) {
        log_.WriteLog(kLogRemoteConnectFailed,
                      {std::string(where) + "(" + last_command_ + ")", "unknown exception"});
        CloseConnection(c);
    }
}

void ProtocolServer::CloseConnection(Connection& c) {
    if (c.closing) return;
    // closing stays set until the queued erase runs, so repeated errors, time-outs or disconnects
    // in the meantime do nothing.
    c.closing = true;
    c.idle.stop();
    QTcpSocket* socket = c.socket;
    socket->abort();
    // Removed later: this may run inside one of the connection's own handlers.
    QMetaObject::invokeMethod(
        context_.get(), [this, socket] { connections_.erase(socket); }, Qt::QueuedConnection);
}

void ProtocolServer::Drain(Connection& c) {
    for (;;) {
        // Stops while a read reply is pumping, so that later commands wait for its end line, and
        // while the write queue holds max_queued_bytes or more; bytesWritten calls Drain again in
        // either case.
        if (c.closing || c.pumping || c.socket->bytesToWrite() >= settings_.max_queued_bytes)
            return;
        // Lines already framed go first, one per turn, and each turn rechecks the limits above,
        // since a command may fill the queue.
        if (!c.lines.empty()) {
            std::string line = std::move(c.lines.front());
            c.lines.pop_front();
            ClientDataAvailable(c, std::move(line));
            continue;
        }
        if (c.socket->bytesAvailable() <= 0) return;
        // At most kReadChunk bytes are read each turn, and the framer may yield several lines or
        // none.
        const QByteArray bytes = c.socket->read(kReadChunk);
        const bool ok = c.framer.Feed(
            std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
            [&c](std::string line) { c.lines.push_back(std::move(line)); });
        // When the framer refuses the input, the lines not yet handled are dropped and the
        // connection is closed.
        if (!ok) {
            c.lines.clear();
            CloseConnection(c);
            return;
        }
    }
}

void ProtocolServer::ClientDataAvailable(Connection& c, std::string line) {
    try {
        // The line end is cut off before the line is deciphered.
        line.resize(tarvix::StripLineEnd(line).size());
        ProcessCommand(c, line);
    } catch (const std::exception& e) {
        log_.WriteLog(kLogRemoteConnectFailed,
                      {"ClientDataAvailable(" + last_command_ + ")", e.what()});
        // A failed command may have left the tables unloaded, so a reload is attempted.
        ReloadTablesIfNotLoaded();
    } catch (...) {
        log_.WriteLog(kLogRemoteConnectFailed,
                      {"ClientDataAvailable(" + last_command_ + ")", "unknown exception"});
        ReloadTablesIfNotLoaded();
    }
}

void ProtocolServer::ProcessCommand(Connection& c, const std::string& line) {
    tarvix::ProtocolLine l = tarvix::SplitLine(tarvix::DecryptText(line, settings_.pass_phrase));
    last_command_ = l.command;
    const std::string& command = l.command;
    static const std::string_view kCommands[] = {"read user",  "read msg",  "read ver", "read env",
                                                 "write user", "write msg", "write env"};
    // Only a command counts as activity: empty lines, or lines in another pass phrase, would
    // otherwise hold a slot for ever.
    if (std::find(std::begin(kCommands), std::end(kCommands), command) == std::end(kCommands)) {
        LogStrangeLine(c.peer);
        // The counter never resets, so the third non-command line over the connection's life
        // closes it, even with valid commands in between.
        if (++c.bad_lines >= kBadLinesAllowed) CloseConnection(c);
        return;
    }
    c.idle.start(settings_.idle_timeout);
    if (command == "read user") {
        StartRead(c, TableId::User, command);
    } else if (command == "read msg") {
        StartRead(c, TableId::Msg, command);
    } else if (command == "read ver") {
        const std::string own = SetPCName(log_, "localhost");
        // read ver sends its version line and its end line at once, with no pumping.
        Reply(c, own, command, tarvix::JoinCommaText({std::string(kVersionText)}));
        Reply(c, own, command, "read ver end");
    } else if (command == "read env") {
        std::vector<std::string> cells;
        {
            std::lock_guard lock(state_.tables_mutex);
            const tarvix::TMlb2& env = state_.tables.env;
            // read env always sends exactly one row: the first row, or else empty cells numbering
            // the table's fields or, when it has none, the environment's columns.
            if (env.RowCount() > 0) {
                cells = env.Rows().front();
            } else {
                const int fields =
                    env.FieldCount() > 0
                        ? env.FieldCount()
                        : static_cast<int>(
                              tarvix::Columns(tarvix::SettingsTable::Environment).size());
                cells.assign(fields, "");
            }
        }
        const std::string own = SetPCName(log_, "localhost");
        Reply(c, own, command, tarvix::JoinCommaText(cells));
        Reply(c, own, command, "read env end");
    } else if (command == "write user") {
        Write(c, TableId::User, command, std::move(l.payload));
    } else if (command == "write msg") {
        Write(c, TableId::Msg, command, std::move(l.payload));
    } else if (command == "write env") {
        Write(c, TableId::Env, command, std::move(l.payload));
    }
}

void ProtocolServer::Reply(Connection& c, std::string_view own, std::string_view command,
                           std::string_view payload) {
    std::string plain;
    plain.reserve(ReplyBytes(own, command, payload.size()));
    plain.append(own).append("|").append(command).append("|").append(payload);
    // Each reply is "own|command|payload", enciphered into one line; the write is only queued, not
    // waited for.
    const std::string wire = tarvix::EncodeLine(plain, settings_.pass_phrase);
    c.socket->write(wire.data(), static_cast<qint64>(wire.size()));
}

void ProtocolServer::StartRead(Connection& c, TableId id, const std::string& command) {
    {
        // A copy: a write swapped in meanwhile does not change what this reply sends.
        std::lock_guard lock(state_.tables_mutex);
        c.rows = state_.tables.Table(id).Rows();
    }
    c.own = SetPCName(log_, "localhost");
    c.command = command;
    c.next_row = 0;
    // The start line carries the row count, for example "read user start|12", so the client knows
    // how many rows follow.
    Reply(c, c.own, command, command + " start|" + std::to_string(c.rows.size()));
    // Set before the first Pump so that Drain holds back further commands until the end line is
    // queued.
    c.pumping = true;
    Pump(c);
}

void ProtocolServer::Pump(Connection& c) {
    // Rows are queued while the socket's queue stays below max_queued_bytes; the rest follow from
    // the bytesWritten handler.
    while (c.next_row < c.rows.size() && c.socket->bytesToWrite() < settings_.max_queued_bytes) {
        Reply(c, c.own, c.command, tarvix::JoinCommaText(c.rows[c.next_row]));
        ++c.next_row;
    }
    if (c.next_row < c.rows.size()) return;
    // The end line follows only after the last row is queued, and the copied rows are freed.
    Reply(c, c.own, c.command, c.command + " end");
    c.pumping = false;
    c.rows.clear();
    c.rows.shrink_to_fit();
}

void ProtocolServer::Write(Connection& c, TableId id, const std::string& command,
                           std::string payload) {
    // The payload marks the step. For the command "write user", the payload "write user start"
    // opens the write, "write user end" commits it, and anything else is a row.
    if (payload == command + " start") {
        // Staged apart from the live tables, which the stop keeps saving meanwhile.
        c.staged_id = id;
        c.staged_bytes = 0;
        tarvix::SetFixedColumns(c.staged, SettingsKind(id));
        // The environment table gets its single row now, and row lines then fill that row instead
        // of appending.
        if (id == TableId::Env) c.staged.AppendRow();
        return;
    }
    if (payload == command + " end") {
        EndWrite(c, id, command);
        return;
    }
    // A row. Without a write opened on this connection there is nothing to add it to.
    if (c.staged_id != id) return;
    // What the row will hold, cells and their bookkeeping.
    c.staged_bytes += static_cast<std::int64_t>(payload.size()) + 64;
    // For example, with max_write_bytes 1000 and rows of 200 bytes: three rows count 792, and the
    // fourth makes 1056 and drops the write.
    if (c.staged_bytes > settings_.max_write_bytes) {
        DropWrite(c, command, std::to_string(settings_.max_write_bytes) + " bytes");
        return;
    }
    const std::vector<std::string> cells = tarvix::SplitCommaText(payload);
    if (id != TableId::Env) {
        // The row count is checked before the append, so with max_write_rows 500 the 501st row
        // drops the write.
        if (c.staged.RowCount() >= settings_.max_write_rows) {
            DropWrite(c, command, std::to_string(settings_.max_write_rows) + " rows");
            return;
        }
        c.staged.AppendRow();
    } else {
        // Environment row lines do not append: each one sets the fields of the row that GoToRow(1)
        // reaches.
        c.staged.GoToRow(1);
    }
    // Fields are numbered from 1; fields the line does not reach are left as they are.
    for (std::size_t i = 0; i < cells.size(); ++i)
        c.staged.SetField(static_cast<int>(i) + 1, cells[i]);
}

// A write over its cap: logged, its staged rows let go, and the connection closed at once so
// that the client learns it now rather than at its time-out.
void ProtocolServer::DropWrite(Connection& c, const std::string& command, const std::string& cap) {
    log_.WriteLog(kLogRemoteConnectFailed, {"ClientDataAvailable(" + command + ")",
                                            "more than " + cap + "; the write is dropped"});
    // With staged_id reset, any rows still arriving for this write are ignored.
    c.staged_id.reset();
    c.staged.Clear();
    CloseConnection(c);
}

// Checks the staged table twice, each check refusing the whole write. Then, under the tables lock,
// it carries over the service's own cells, swaps the table in and saves it, and replies with the
// row count or a failure code.
void ProtocolServer::EndWrite(Connection& c, TableId id, const std::string& command) {
    // Also the own name a later read would use, so that the size check below measures the real
    // reply line.
    const std::string own = SetPCName(log_, "localhost");
    int count = 0;
    std::optional<int> failed;  // kAckNotSaved or kAckRefused
    if (c.staged_id == id) {
        // A row that a read could not send back in one line, now or once the service has
        // written its own cells into it, would make the table unreadable to every client: the
        // write is refused whole.
        const std::string_view read = ReadCommand(id);
        const GrownRow grown(SettingsKind(id), c.staged);
        // Stops at the first row that does not fit; only that row is logged.
        for (int r = 0; r < c.staged.RowCount() && !failed; ++r) {
            // Measured as the reply line a later read would send: the own name, the read command,
            // and the row grown to its widest service cells.
            const std::size_t bytes = ReplyBytes(own, read, grown.Bytes(*c.staged.RowObject(r)));
            if (tarvix::FitsOneLine(bytes)) continue;
            log_.WriteLog(
                kLogRemoteConnectFailed,
                {"ClientDataAvailable(" + command + ")",
                 "row " + std::to_string(r + 1) + " would need a reply line longer than " +
                     std::to_string(tarvix::kMaxLineBytes) + " bytes; the write is refused"});
            failed = tarvix::kAckRefused;
            c.staged_id.reset();
            c.staged.Clear();
        }
    }
    // One-line texts as every way in stores them: trimmed the one way; one the mail path cannot
    // send (a line break in a subject, a full-width address) refuses the write whole.
    if (c.staged_id == id) {
        // Runs only when the size check passed. StoreOneLineCells puts the cells into their stored
        // form and returns the first one it cannot accept.
        if (const auto bad = tarvix::StoreOneLineCells(SettingsKind(id), c.staged)) {
            log_.WriteLog(kLogRemoteConnectFailed,
                          {"ClientDataAvailable(" + command + ")",
                           "row " + std::to_string(bad->row) + ", " + bad->column + ": " +
                               tarvix::OneLineFaultDetail(bad->check) + "; the write is refused"});
            failed = tarvix::kAckRefused;
            c.staged_id.reset();
            c.staged.Clear();
        }
    }
    {
        std::lock_guard lock(state_.tables_mutex);
        if (c.staged_id == id) {
            // What the service did since the client read its copy stays done: the notices it
            // gave, the sizes it measured, the rounds it ran.
            if (id == TableId::User) {
                // The staged rows receive the service cells of the live user table.
                tarvix::SetWrittenServiceCells(c.staged, state_.tables.user);
            } else if (id == TableId::Env && c.staged.RowCount() > 0 &&
                       state_.tables.env.RowCount() > 0) {
                tarvix::Environment written = tarvix::ReadEnvironment(c.staged);
                state_.tables.passed_times.KeepTimes(written,
                                                     tarvix::ReadEnvironment(state_.tables.env));
                tarvix::WriteEnvironment(c.staged, 0, written);
            }
            // The staged table replaces the live one whole; Replaced records the exchange for that
            // table.
            state_.tables.Table(id) = std::move(c.staged);
            state_.tables.Replaced(id);
            // The moved-from table is reset to an empty one before the connection's next write.
            c.staged = tarvix::TMlb2();
            c.staged_id.reset();
            SaveTables(command);
            // Kept in memory and saved again later, but not saved now: the client must know.
            if (state_.tables.save_pending[static_cast<int>(id)]) failed = tarvix::kAckNotSaved;
        }
        // The live table's count, whether or not this write was taken, so an end line with no
        // write opened reports the current count.
        count = state_.tables.Table(id).RowCount();
    }
    if (failed) {
        // The failure code follows the end line, in place of the row count.
        Reply(c, own, command, command + " end|" + std::to_string(*failed));
        // A client waits for "write env end" alone: closing tells it at once.
        if (id == TableId::Env) c.socket->disconnectFromHost();
    } else if (id == TableId::Env) {
        // The environment's end line carries no count.
        Reply(c, own, command, command + " end");
    } else {
        Reply(c, own, command, command + " end|" + std::to_string(count));
    }
}

// Tables lock held.
void ProtocolServer::SaveTables(const std::string& command) {
    // Save errors are logged and not thrown, so the reply still goes out.
    SaveSettingsTables(state_, [&](const std::exception& e) {
        log_.WriteLog(kLogRemoteConnectFailed, {"ClientDataAvailable(" + command + ")", e.what()});
    });
}

void ProtocolServer::ReloadTablesIfNotLoaded() {
    try {
        {
            std::lock_guard lock(state_.tables_mutex);
            // Only a previous failed load leads to a reload; the lock is released before
            // LoadSettingsTables is called.
            if (state_.tables.loaded) return;
        }
        // Each text LoadSettingsTables returns becomes an entry of its own.
        for (const std::string& refused : LoadSettingsTables(state_, false))
            log_.WriteLog(kLogRemoteConnectFailed,
                          {"ClientDataAvailable(" + last_command_ + ")", refused});
    } catch (...) {
    }
}

}  // namespace service
