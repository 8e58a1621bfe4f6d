/*
 * Finds servers over UDP with encrypted single-line messages. A DiscoveryListener bound to the
 * port decrypts each incoming datagram and passes those carrying the answer command to its sink.
 * SendDiscoveryCall sends the local name and the call command to the configured target.
 * CollectAnswers ties the two together: it installs a sink, sends the call, and runs a local event
 * loop for the wait so that readyRead can fire. The listener must already be open, or no answers
 * arrive.
 */
#include "console/discovery.h"

#include <QEventLoop>
#include <QNetworkInterface>
#include <QTimer>
#include <QUdpSocket>

#include "foundation/cipher.h"
#include "foundation/comma_text.h"
#include "foundation/mlb2.h"
#include "foundation/protocol_line.h"

namespace console {

namespace {

// The largest datagram read; longer ones are dropped.
constexpr qint64 kDatagramBuffer = 8193;

}  // namespace

// Each address setting overrides the DiscoverySettings default only when it reads successfully.
DiscoverySettings ReadDiscoverySettings(const platform::MachineSettings& settings,
                                        std::string* warnings) {
    using namespace platform::conf;
    DiscoverySettings s;
    std::vector<std::string> told;
    if (auto a = platform::ReadIpv4Setting(settings, kDiscoveryTarget, &told)) s.target = *a;
    if (auto a = platform::ReadIpv4Setting(settings, kConsoleListenAddress, &told))
        s.listen_address = *a;
    if (auto a = platform::ReadIpv4Setting(settings, kFirstLocalAddress, &told))
        s.first_local_address = DottedIpv4(*a);
    // The service fails on an empty one; a console keeps the default.
    s.pass_phrase =
        platform::ReadTextSetting(settings, kPassPhrase, nullptr, platform::kReadByConsole);
    // Warnings from the setting reads are appended one per line, and only when the caller passes a
    // buffer.
    for (const std::string& t : told)
        if (warnings) *warnings += t + "\n";
    return s;
}

// Returns "" for an address without an IPv4 form. Rebuilding from the 32-bit value gives the plain
// dotted text even for an IPv4-mapped IPv6 address.
std::string DottedIpv4(const QHostAddress& address) {
    bool ok = false;
    const quint32 v4 = address.toIPv4Address(&ok);
    if (!ok) return {};
    return QHostAddress(v4).toString().toStdString();
}

// A configured address wins. Otherwise it takes the first IPv4 address on an up, non-loopback
// interface, in Qt's listing order, and falls back to kLoopbackAddress.
std::string FirstLocalAddress(const DiscoverySettings& settings) {
    if (settings.first_local_address) return *settings.first_local_address;
    for (const QNetworkInterface& nic : QNetworkInterface::allInterfaces()) {
        if (!(nic.flags() & QNetworkInterface::IsUp) ||
            (nic.flags() & QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry& entry : nic.addressEntries()) {
            const QHostAddress ip = entry.ip();
            if (ip.protocol() == QAbstractSocket::IPv4Protocol && !ip.isLoopback())
                return DottedIpv4(ip);
        }
    }
    return kLoopbackAddress;
}

std::optional<DiscoveryAnswer> ParseAnswer(std::string_view datagram, const QHostAddress& from,
                                           std::string_view passPhrase) {
    // Cuts at the first NUL. When there is none, find returns npos and substr keeps the whole
    // datagram.
    datagram = datagram.substr(0, datagram.find('\0'));
    // Text decrypted with a different pass phrase fails the command check below and is dropped.
    tarvix::ProtocolLine line = tarvix::SplitLine(tarvix::DecryptText(datagram, passPhrase));
    if (line.command != kDiscoveryAnswer) return std::nullopt;
    const auto items = tarvix::SplitCommaText(line.payload);
    DiscoveryAnswer answer;
    answer.server_name = std::move(line.name);
    answer.ip = DottedIpv4(from);
    // The version is the first comma field of the payload, or "" when the payload has none.
    answer.version = items.empty() ? std::string() : items.front();
    return answer;
}

// context_ is the receiver of the readyRead connection, so Close can remove exactly this
// listener's connection.
DiscoveryListener::DiscoveryListener(DiscoverySettings settings)
    : settings_(std::move(settings)), context_(std::make_unique<QObject>()) {}

DiscoveryListener::~DiscoveryListener() { Close(); }

bool DiscoveryListener::Open(std::uint16_t port) {
    // Reopening releases any earlier socket first.
    Close();
    socket_ = std::make_unique<QUdpSocket>();
    // Not shared: binding the port is also the guard against a second console.
    if (!socket_->bind(settings_.listen_address, port, QAbstractSocket::DontShareAddress)) {
        // The failure is kept so the caller can tell, for example, a port already held from other
        // errors.
        error_ = socket_->error();
        error_string_ = socket_->errorString();
        socket_.reset();
        return false;
    }
    error_ = QAbstractSocket::UnknownSocketError;
    error_string_.clear();
    port_ = port;
    QObject::connect(socket_.get(), &QUdpSocket::readyRead, context_.get(),
                     [this] { ReadDatagrams(); });
    return true;
}

void DiscoveryListener::Close() {
    if (!socket_) return;
    // Disconnecting before close keeps readyRead from reaching ReadDatagrams while the socket is
    // being torn down.
    QObject::disconnect(socket_.get(), nullptr, context_.get(), nullptr);
    socket_->close();
    socket_.reset();
}

bool DiscoveryListener::IsOpen() const { return socket_ != nullptr; }

void DiscoveryListener::ReadDatagrams() {
    while (socket_ && socket_->hasPendingDatagrams()) {
        // The buffer is one byte larger than the limit, so an oversized datagram reads as at least
        // 8194 bytes and is skipped. Datagrams are drained even without a sink, and those are
        // discarded.
        QByteArray buffer(kDatagramBuffer + 1, '\0');
        QHostAddress from;
        const qint64 n = socket_->readDatagram(buffer.data(), buffer.size(), &from);
        if (n < 0 || n > kDatagramBuffer || !sink_) continue;
        const auto answer = ParseAnswer(std::string_view(buffer.constData(), std::size_t(n)), from,
                                        settings_.pass_phrase);
        if (answer) sink_(*answer);
    }
}

bool SendDiscoveryCall(const DiscoverySettings& settings, std::uint16_t port,
                       const std::string& localName) {
    QUdpSocket socket;
    // Binds only for a specific listen address, so the call leaves from that interface on an
    // ephemeral port.
    if (settings.listen_address != QHostAddress(QHostAddress::AnyIPv4) &&
        !socket.bind(settings.listen_address, 0))
        return false;
    const std::string text =
        tarvix::EncryptText(tarvix::JoinFields({localName, kDiscoveryCall}), settings.pass_phrase);
    // Succeeds only when the whole datagram was written.
    return socket.writeDatagram(text.data(), static_cast<qint64>(text.size()), settings.target,
                                port) == static_cast<qint64>(text.size());
}

void CollectAnswers(DiscoveryListener& listener, std::uint16_t port, const std::string& localName,
                    std::chrono::milliseconds wait,
                    const std::function<void(const DiscoveryAnswer&)>& onAnswer) {
    // Clears the sink on every exit, including an exception from onAnswer. Answers arriving later
    // are then read and dropped.
    struct Detach {
        DiscoveryListener& l;
        ~Detach() { l.SetSink({}); }
    } detach{listener};
    listener.SetSink(onAnswer);
    // A failed send is not reported; the wait simply ends with no answers.
    SendDiscoveryCall(listener.settings(), port, localName);
    QEventLoop loop;
    // The wait always runs in full, even after early answers, while still handling events.
    QTimer::singleShot(wait, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace console
