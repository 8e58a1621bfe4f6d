// The client side of the network protocol, shared by the console and the utility: one
// ProtocolExchange per request, on a connection of its own.
//
//   tarvix::TMlb2 users;                       // the 13 user fields, no rows
//   platform::ExchangeOptions o{"192.0.2.7", 4006};
//   o.local_name = platform::LocalNameOr("localhost");
//   platform::ProtocolExchange x(o, platform::Request::ReadUser, &users);
//   if (x.Run()) ...                           // rows in `users`; x.reply().expected_count
//
// The exchange connects, ignores the banner, sends every line of the request at once, takes the
// reply lines apart until the request's end line (or acknowledgement) arrives or the time-out
// runs out, and closes. Rows exchanged with a server of the sibling kind (version text beginning
// with "Cor") travel as EUC-JP with LF line ends; see the row conversions below.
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
#include <string_view>
#include <vector>

#include "foundation/mlb2.h"
#include "foundation/protocol_line.h"
#include "foundation/protocol_defaults.h"

class QTcpSocket;
class QTimer;

namespace platform {

enum class Request { ReadUser, ReadMsg, ReadEnv, ReadVer, WriteUser, WriteMsg, WriteEnv };

// "read user", "write env", ...
std::string_view CommandText(Request request);

// This computer's name, or `fallback` when it cannot be read or is blank.
std::string LocalNameOr(std::string_view fallback);

// A version text of the sibling kind: it begins with "Cor".
bool IsSiblingVersion(std::string_view versionText);

// Sibling-kind row conversions. A user row travels as one text: its cells joined with CR LF,
// turned into LF and EUC-JP, and split again at the line ends; a message row cell by cell. A
// received row text gets CR LF for every LF and becomes Shift_JIS before it is read as comma text.
std::vector<std::string> UserCellsToSibling(const std::vector<std::string>& cells);
std::vector<std::string> MsgCellsToSibling(const std::vector<std::string>& cells);
std::string RowTextFromSibling(std::string_view eucText);

// The plain lines a request sends (before enciphering). Write requests send the rows of
// `table` (the first row only for "write env"; an empty row when it has none).
std::vector<std::string> RequestLines(Request request, std::string_view localName,
                                      const tarvix::TMlb2* table, bool sibling);
// The same one at a time: how many there are, and line `index` (from 0).
std::size_t RequestLineCount(Request request, const tarvix::TMlb2* table);
std::string RequestLine(Request request, std::string_view localName, const tarvix::TMlb2* table,
                        bool sibling, std::size_t index);

// Why an exchange did not finish.
enum class ExchangeFailure {
    None,          // it finished
    HostNotFound,  // the name did not resolve
    Refused,       // nothing listens at the port
    NotConnected,  // no connection within the time-out
    NoAnswer,      // connected, but the end line or acknowledgement did not come in time
    Closed,        // connected, and the server closed the connection first
    LineTooLong,   // a reply line was longer than `line_limit`
    Other,         // another socket error (error_text() says which)
};

// What the reply lines of one exchange left behind.
struct ReplyState {
    std::string reply_server_name;      // sender field of the last line ("" when it had no bar)
    std::string send_command;           // command field of the last line
    std::optional<int> expected_count;  // from the start line of a read
    std::optional<int> ack_count;       // from the acknowledgement of a user or message write
    bool done = false;                  // the end line or acknowledgement arrived
    int rows_received = 0;              // rows past the announced count are counted, not kept
    int unreadable_counts = 0;  // start lines or acknowledgements whose count is no number
    std::string version_reply;  // payload of the "read ver" line: comma text
    std::string version_text;   // its first item
};

// Takes reply lines apart for one request. Lines of another command are ignored.
class ReplyHandler {
  public:
    // Reads store rows into `table` (appended; for "read env" into its current row, one row
    // being appended when it has none). `table` may be null for "read ver" and writes.
    ReplyHandler(Request request, tarvix::TMlb2* table, bool sibling, std::string passPhrase);

    // One line as received, without or with its line-end bytes.
    void HandleLine(std::string_view received);

    const ReplyState& state() const { return state_; }

  private:
    void HandleRead(std::string payload, bool envRow);
    bool HasBar(std::string_view payload) const;

    Request request_;
    tarvix::TMlb2* table_;
    bool sibling_;
    std::string pass_phrase_;
    ReplyState state_;
};

// The texts the console shows and the utility prints when counts differ (CP932).
std::string ReadCountMessage(Request request, int received, int expected);
std::string WriteCountMessage(Request request);
// A write the service took but could not store in its settings `files` (its acknowledgement
// said tarvix::kAckNotSaved); `where` names the server. UTF-8, as `where` must be.
std::string WriteNotSavedText(std::string_view where, const std::vector<std::string>& files);

struct ExchangeOptions {
    QString host;
    std::uint16_t port = tarvix::kDefaultPort;
    std::string pass_phrase{tarvix::kDefaultProtocolPassPhrase};
    std::string local_name = "localhost";
    std::chrono::milliseconds timeout{10000};
    bool sibling = false;  // the server's version text begins with "Cor"
    std::size_t line_limit = tarvix::kMaxLineBytes;
    QHostAddress local_address;  // null: any
};

class ProtocolExchange {
  public:
    ProtocolExchange(ExchangeOptions options, Request request, tarvix::TMlb2* table = nullptr);
    ~ProtocolExchange();
    ProtocolExchange(const ProtocolExchange&) = delete;
    ProtocolExchange& operator=(const ProtocolExchange&) = delete;

    // Starts on the caller's event loop; `finished` runs once with reply().done.
    void Start(std::function<void(bool done)> finished = {});
    // Start and wait in a local event loop; true when the end line or acknowledgement came.
    bool Run();

    const ReplyState& reply() const { return handler_.state(); }
    // The address the connection reached (null before it connected).
    QHostAddress peer() const { return peer_; }
    int rows_sent() const { return rows_sent_; }
    ExchangeFailure failure() const;
    // Whether the server sent anything at all (its greeting, for one).
    bool answered() const { return answered_; }
    // The socket's own text for its first error ("" when none).
    const std::string& error_text() const { return error_text_; }

  private:
    void SendMore();
    void Finish();

    ExchangeOptions options_;
    Request request_;
    tarvix::TMlb2* table_;
    ReplyHandler handler_;
    tarvix::LineFramer framer_;
    std::unique_ptr<QTcpSocket> socket_;
    std::unique_ptr<QTimer> timer_;
    std::function<void(bool)> finished_;
    QHostAddress peer_;
    int rows_sent_ = 0;
    std::size_t lines_to_send_ = 0;
    std::size_t next_line_ = 0;
    bool over_ = false;
    bool connected_ = false;
    bool answered_ = false;
    bool timed_out_ = false;
    bool closed_ = false;
    QAbstractSocket::SocketError error_ = QAbstractSocket::UnknownSocketError;
    std::string error_text_;
};

}  // namespace platform
