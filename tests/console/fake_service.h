// A scripted quota service for the console's tests: answers the discovery call and the command
// lines on one loopback address and port, on the test's own thread, and records what it got.
#pragma once

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/cipher.h"
#include "foundation/comma_text.h"
#include "foundation/protocol_line.h"
#include "foundation/settings_tables.h"

// The public fields are knobs a test sets before Listen and counters it reads afterwards. UDP and
// TCP share one address and port. Every line is ciphered with the same key string, and table
// writes are staged per connection until their end line.
class FakeService {
  public:
    // The tables start as the default settings tables, so reads answer with defaults unless a test
    // replaces them.
    FakeService(const QString& address, quint16 port) : address_(address), port_(port) {
        users = tarvix::DefaultSettingsTable(tarvix::SettingsTable::User);
        msg = tarvix::DefaultSettingsTable(tarvix::SettingsTable::Message);
        env = tarvix::DefaultSettingsTable(tarvix::SettingsTable::Environment);
    }
    ~FakeService() {
        // Open connections are aborted so that clients see the link drop when the fake goes away.
        for (auto& [s, c] : clients_) s->abort();
    }

    // What it says and how.
    std::string name = "FAKESRV";
    // The version is sent both in the discovery answer and in the reply to read ver.
    std::string version = "Tarvomax 3.51";
    int discovery_answers = 1;           // datagrams sent per call
    int discovery_delay_ms = 0;          // before the answer goes out
    int reply_delay_ms = 0;              // before the replies to a line go out
    bool silent = false;                 // accepts connections, never replies
    // This changes only the count in the read user start line; all rows are still sent.
    std::optional<int> announced_users;  // a start-line count other than the row count
    // For example, writing 3 rows with ack_delta 1 gives an acknowledgement that reports 4.
    int ack_delta = 0;                   // added to the row count of a write acknowledgement
    // Lines of this command are still recorded in lines.
    std::string mute_command;            // lines of this command get no reply
    tarvix::TMlb2 users, msg, env;

    // What it got.
    int calls = 0;                   // discovery datagrams
    int connections = 0;             // TCP connections
    std::vector<std::string> lines;  // deciphered TCP lines, in order

    bool ListenUdp() {
        udp_ = std::make_unique<QUdpSocket>();
        if (!udp_->bind(QHostAddress(address_), port_)) return false;
        QObject::connect(udp_.get(), &QUdpSocket::readyRead, [this] { OnDatagram(); });
        return true;
    }
    bool ListenTcp() {
        tcp_ = std::make_unique<QTcpServer>();
        if (!tcp_->listen(QHostAddress(address_), port_)) return false;
        QObject::connect(tcp_.get(), &QTcpServer::newConnection, [this] { OnConnection(); });
        return true;
    }
    // If the UDP bind fails, TCP is not tried.
    bool Listen() { return ListenUdp() && ListenTcp(); }

    // Counts the recorded lines whose command field equals command.
    int CountLines(const std::string& command) const {
        int n = 0;
        for (const auto& l : lines) n += tarvix::SplitLine(l).command == command;
        return n;
    }

  private:
    // framer keeps partial bytes between reads, and staged holds each write command's table until
    // its end line arrives.
    struct Client {
        tarvix::LineFramer framer;
        std::map<std::string, tarvix::TMlb2> staged;
    };

    // Every pending datagram is read and deciphered, and anything other than the server call is
    // skipped. The answer is sent after the delay from a fresh socket, to the sender's address but
    // at the service's own port, discovery_answers times.
    void OnDatagram() {
        while (udp_->hasPendingDatagrams()) {
            QByteArray data(udp_->pendingDatagramSize(), '\0');
            QHostAddress from;
            udp_->readDatagram(data.data(), data.size(), &from);
            const auto line = tarvix::SplitLine(tarvix::DecryptText(data.toStdString(), "HMwT"));
            if (line.command != "Tarvix Server Call") continue;
            ++calls;
            const std::string answer = tarvix::EncryptText(
                tarvix::JoinFields({name, "Yes Here!", tarvix::JoinCommaText({version})}), "HMwT");
            QTimer::singleShot(discovery_delay_ms, [this, answer, from] {
                QUdpSocket send;
                send.bind(QHostAddress(address_), 0);
                for (int i = 0; i < discovery_answers; ++i)
                    send.writeDatagram(answer.data(), qint64(answer.size()), from, port_);
            });
        }
    }

    // Each connection gets its greeting first. Each complete line is deciphered and recorded
    // before the silent and mute checks, so ignored lines still count in lines and CountLines.
    void OnConnection() {
        while (QTcpSocket* s = tcp_->nextPendingConnection()) {
            ++connections;
            clients_[s] = std::make_unique<Client>();
            s->write("Welcome to Tarvix Server\x11\x12");
            QObject::connect(s, &QTcpSocket::readyRead, [this, s] {
                Client& c = *clients_[s];
                c.framer.Feed(s->readAll().toStdString(), [&](std::string raw) {
                    const std::string plain = tarvix::DecodeLine(raw, "HMwT");
                    lines.push_back(plain);
                    if (silent || tarvix::SplitLine(plain).command == mute_command) return;
                    std::string out = Replies(c, tarvix::SplitLine(plain));
                    if (out.empty()) return;
                    // The socket is the timer's context, so a reply pending for a socket that has
                    // been destroyed is dropped.
                    QTimer::singleShot(reply_delay_ms, s,
                                       [s, out] { s->write(out.data(), qint64(out.size())); });
                });
            });
        }
    }

    std::string Line(const std::string& command, const std::string& payload) {
        return tarvix::EncodeLine(tarvix::JoinFields({name, command, payload}), "HMwT");
    }
    // Sends a start line carrying the count (the override if one is given, else the row count),
    // one comma-text line per row, and an end line.
    std::string Rows(const std::string& command, const tarvix::TMlb2& t, std::optional<int> n) {
        std::string out =
            Line(command, command + " start|" + std::to_string(n ? *n : t.RowCount()));
        for (const auto& row : t.Rows()) out += Line(command, tarvix::JoinCommaText(row));
        return out + Line(command, command + " end");
    }
    tarvix::TMlb2* Table(const std::string& command) {
        if (command == "write user") return &users;
        if (command == "write msg") return &msg;
        if (command == "write env") return &env;
        return nullptr;
    }

    // Reads are answered at once. For a write, the start line copies the target table's columns
    // with no rows (env gets exactly one row), each following line fills a row, and the end line
    // replaces the target. Env's acknowledgement only echoes the payload. Unknown commands get no
    // reply.
    std::string Replies(Client& c, const tarvix::ProtocolLine& l) {
        if (l.command == "read user") return Rows("read user", users, announced_users);
        if (l.command == "read msg") return Rows("read msg", msg, std::nullopt);
        if (l.command == "read env") {
            const auto row = env.RowCount() ? env.Rows().front() : tarvix::TMlb2::Row{};
            return Line("read env", tarvix::JoinCommaText(row)) + Line("read env", "read env end");
        }
        if (l.command == "read ver")
            return Line("read ver", tarvix::JoinCommaText({version})) +
                   Line("read ver", "read ver end");
        tarvix::TMlb2* target = Table(l.command);
        if (!target) return {};
        tarvix::TMlb2& staged = c.staged[l.command];
        if (l.payload == l.command + " start") {
            staged = *target;
            staged.ClearRows();
            if (l.command == "write env") staged.AppendRow();
            return {};
        }
        if (l.payload == l.command + " end") {
            *target = staged;
            if (l.command == "write env") return Line(l.command, l.payload);
            return Line(l.command,
                        l.payload + "|" + std::to_string(target->RowCount() + ack_delta));
        }
        // Each write line adds a row, except for env, whose lines all fill the single row created
        // at start.
        if (l.command != "write env") staged.AppendRow();
        const auto cells = tarvix::SplitCommaText(l.payload);
        // Cells go to fields numbered from 1 upward.
        for (std::size_t i = 0; i < cells.size(); ++i) staged.SetField(int(i) + 1, cells[i]);
        return {};
    }

    QString address_;
    quint16 port_;
    std::unique_ptr<QUdpSocket> udp_;
    std::unique_ptr<QTcpServer> tcp_;
    std::map<QTcpSocket*, std::unique_ptr<Client>> clients_;
};
