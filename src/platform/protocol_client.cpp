/*
 * Carries one request of the line protocol over a Qt TCP socket. RequestLine builds each outgoing
 * line: a single command line for reads, or a start line, one line per row and an end line for
 * writes. ProtocolExchange enciphers these lines and writes them as the socket drains.
 * ReplyHandler deciphers each framed reply line and fills a ReplyState and, for reads, the table.
 * For a sibling server, row texts pass through ToSibling or FromSibling to move between CP932 and
 * EUC-JP. ProtocolExchange ends through Finish on the end line, a framing failure, a socket error,
 * a disconnect or the timeout; Finish does its work only once.
 */
#include "platform/protocol_client.h"

#include <QEventLoop>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>

#include "foundation/comma_text.h"
#include "foundation/jconvert.h"
#include "foundation/nt_common.h"
#include "foundation/settings_rows.h"
#include "foundation/sjis.h"
#include "foundation/whole_number.h"

namespace platform {

namespace {

// A count in a reply line: blanks around it, a minus sign.
std::optional<int> ParseCount(std::string_view text) {
    // Accepts blanks around the number and a leading minus within the 32-bit range. For example, "
    // 12 " gives 12, "-1" gives -1, and "12a" gives nothing.
    const auto value = tarvix::ParseWholeNumber(text, {.blanks = tarvix::WholeNumberPolicy::Blanks::Spaces,
                                                       .sign = tarvix::WholeNumberPolicy::Sign::Minus,
                                                       .low = INT32_MIN,
                                                       .high = INT32_MAX});
    if (!value) return std::nullopt;
    return static_cast<int>(*value);
}

// "<command> end|<count>": the write is over; the count of rows taken, or a kAck code.
void TakeAcknowledgement(ReplyState& state, std::string payload) {
    // The write counts as done even when the count cannot be read; such a reply is only tallied.
    // send_command takes what CutField removes from the payload, and what remains is parsed as the
    // count.
    state.done = true;
    state.send_command = tarvix::CutField(payload);
    if (auto count = ParseCount(payload)) {
        state.ack_count = *count;
    } else {
        ++state.unreadable_counts;
    }
}

std::string EndPayload(Request request) { return std::string(CommandText(request)) + " end"; }
std::string StartPayload(Request request) { return std::string(CommandText(request)) + " start"; }

std::vector<std::string> RowCells(const tarvix::TMlb2& table, int row) {
    std::vector<std::string> cells;
    cells.reserve(table.FieldCount());
    // Columns run from 1 to FieldCount, so cells[0] holds column 1 of the given row.
    for (int column = 1; column <= table.FieldCount(); ++column)
        cells.push_back(table.GetCell(column, row));
    return cells;
}

}  // namespace

std::string_view CommandText(Request request) {
    switch (request) {
        case Request::ReadUser:
            return "read user";
        case Request::ReadMsg:
            return "read msg";
        case Request::ReadEnv:
            return "read env";
        case Request::ReadVer:
            return "read ver";
        case Request::WriteUser:
            return "write user";
        case Request::WriteMsg:
            return "write msg";
        case Request::WriteEnv:
            return "write env";
    }
    // Reached only for a value outside the listed cases; it yields an empty command text.
    return "";
}

std::string LocalNameOr(std::string_view fallback) {
    // LocalComputerName may throw, and a name made only of blanks counts as no name. In either
    // case the fallback is returned.
    try {
        std::string name = LocalComputerName();
        if (!tarvix::TrimSpaces(name).empty()) return name;
    } catch (...) {
    }
    return std::string(fallback);
}

bool IsSiblingVersion(std::string_view versionText) { return versionText.starts_with("Cor"); }

namespace {

constexpr std::string_view kSjisGeta = "\x81\xAC";
constexpr std::string_view kEucGeta = "\xA2\xAE";

// Shift_JIS rows from lead byte 0xEB on (the NEC-selected IBM extensions, the user-defined
// characters and the IBM extensions) would land in the sibling's user-defined EUC-JP rows, where
// they mean another character or none: they go as the geta mark. CR LF becomes LF.
std::string ToSibling(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // A lead byte and its trail byte form one character. From lead byte 0xEB on, the pair is
        // replaced by the geta bytes, so 0xED 0x40 becomes 0x81 0xAC. A lead byte that is the last
        // byte is copied alone.
        if (sjis::IsLeadByte(text[i]) && i + 1 < text.size()) {
            if (c >= 0xEB) {
                out += kSjisGeta;
            } else {
                out.append(text, i, 2);
            }
            i += 2;
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            // Only a CR directly followed by LF is skipped; a lone CR is copied as it is.
            i += 1;
        } else {
            out += text[i++];
        }
    }
    return jconvert::SjisToEuc(out);
}

// The sibling's user-defined rows (lead bytes 0xF5 to 0xFE) have no Shift_JIS character of their
// own: the arithmetic would give IBM extensions such as 髙. They come in as the geta mark.
std::string FromSibling(std::string_view euc) {
    std::string out;
    out.reserve(euc.size() + euc.size() / 16);
    for (std::size_t i = 0; i < euc.size();) {
        const auto c = static_cast<unsigned char>(euc[i]);
        std::size_t width = 1;
        // The width follows EUC-JP: 0x8E starts a two-byte half-width kana, 0x8F a three-byte
        // character, 0xA1 to 0xFE a two-byte character, and any other byte stands alone.
        if (c == 0x8E) {
            width = 2;
        } else if (c == 0x8F) {
            width = 3;
        } else if (c >= 0xA1 && c <= 0xFE) {
            width = 2;
        }
        // A character cut short at the end of the text is copied with only the bytes that remain,
        // so the loop never reads past the end.
        width = std::min(width, euc.size() - i);
        // For example, 0xF5 0xA1 becomes the EUC geta 0xA2 0xAE, which EucToSjis then turns into
        // the Shift_JIS geta.
        if (width == 2 && c >= 0xF5) {
            out += kEucGeta;
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out.append(euc, i, width);
        }
        i += width;
    }
    return jconvert::EucToSjis(out);
}

}  // namespace

std::vector<std::string> UserCellsToSibling(const std::vector<std::string>& cells) {
    std::string text;
    // The cells are joined with CR LF after each, converted in one pass, then split again at LF. A
    // cell holding its own line end therefore comes back as several cells: cells "a" and "b\r\nc"
    // give "a", "b", "c".
    for (const auto& cell : cells) text.append(cell).append("\r\n");
    text = ToSibling(text);
    // Split at the line ends as a line list would: a final line end opens no further cell.
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t lf = text.find('\n', start);
        if (lf == std::string::npos) {
            out.push_back(text.substr(start));
            break;
        }
        out.push_back(text.substr(start, lf - start));
        start = lf + 1;
    }
    return out;
}

std::vector<std::string> MsgCellsToSibling(const std::vector<std::string>& cells) {
    std::vector<std::string> out;
    out.reserve(cells.size());
    // Message cells are converted one at a time, so their line ends stay inside the cell, with CR
    // LF becoming LF.
    for (const auto& cell : cells) out.push_back(ToSibling(cell));
    return out;
}

std::string RowTextFromSibling(std::string_view eucText) { return FromSibling(eucText); }

std::size_t RequestLineCount(Request request, const tarvix::TMlb2* table) {
    switch (request) {
        case Request::WriteUser:
        case Request::WriteMsg:
            // A write sends a start line, one line per table row and an end line, so 3 rows give 5
            // lines. Without a table only the start and end lines are sent.
            return static_cast<std::size_t>(table ? table->RowCount() : 0) + 2;
        case Request::WriteEnv:
            // WriteEnv always sends a start line, one settings row and an end line.
            return 3;
        default:
            return 1;
    }
}

std::string RequestLine(Request request, std::string_view localName, const tarvix::TMlb2* table,
                        bool sibling, std::size_t index) {
    const std::string name(localName);
    const std::string command(CommandText(request));
    const std::size_t count = RequestLineCount(request, table);
    // Index 0 is the start line and the last index is the end line. For WriteUser and WriteMsg,
    // every index in between sends the table row of the same number, rows 1 to RowCount.
    if (count == 1) return tarvix::JoinFields({name, command});
    if (index == 0) return tarvix::JoinFields({name, command, StartPayload(request)});
    if (index + 1 >= count) return tarvix::JoinFields({name, command, EndPayload(request)});
    std::vector<std::string> cells;
    if (request == Request::WriteEnv) {
        // WriteEnv sends only the first row. An empty table sends one row of empty cells, one per
        // field; with no table, no cells at all.
        if (table && table->RowCount() > 0) {
            cells = RowCells(*table, 1);
        } else if (table) {
            cells.assign(table->FieldCount(), "");
        }
    } else {
        // Reached only when the count included rows, which needs a table: with no table the count
        // is 2, and every index is then the start or the end line.
        cells = RowCells(*table, static_cast<int>(index));
        if (sibling) {
            cells = request == Request::WriteUser ? UserCellsToSibling(cells)
                                                  : MsgCellsToSibling(cells);
        }
    }
    return tarvix::JoinFields({name, command, tarvix::JoinCommaText(cells)});
}

std::vector<std::string> RequestLines(Request request, std::string_view localName,
                                      const tarvix::TMlb2* table, bool sibling) {
    std::vector<std::string> lines;
    const std::size_t count = RequestLineCount(request, table);
    lines.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        lines.push_back(RequestLine(request, localName, table, sibling, i));
    return lines;
}

ReplyHandler::ReplyHandler(Request request, tarvix::TMlb2* table, bool sibling,
                           std::string passPhrase)
    : request_(request), table_(table), sibling_(sibling), pass_phrase_(std::move(passPhrase)) {}

void ReplyHandler::HandleLine(std::string_view received) {
    // The two banners arrive unenciphered and are split as they stand; every other line is
    // deciphered with the pass phrase before splitting.
    const std::string_view raw = tarvix::StripLineEnd(received);
    std::string text = (raw == tarvix::kServerBanner || raw == tarvix::kSiblingBanner)
                           ? std::string(raw)
                           : tarvix::DecryptText(raw, pass_phrase_);
    tarvix::ProtocolLine line = tarvix::SplitLine(std::move(text));
    // Server name and command are recorded for every line, even one for another command, which
    // then changes nothing else.
    state_.reply_server_name = std::move(line.name);
    state_.send_command = line.command;
    if (line.command != CommandText(request_)) return;

    std::string& payload = line.payload;
    switch (request_) {
        case Request::ReadUser:
        case Request::ReadMsg:
            // A read reply line is the end line, a count line holding a bar, or a row. The count
            // line sets expected_count, which HandleRead uses to cap the rows it keeps.
            if (payload == EndPayload(request_)) {
                state_.done = true;
                // Message sets are sorted once, when the end line arrives, so the table is in
                // order only after done is set.
                if (request_ == Request::ReadMsg && table_) tarvix::SortMessageSets(*table_);
            } else if (HasBar(payload)) {
                state_.send_command = tarvix::CutField(payload);
                if (auto count = ParseCount(payload)) {
                    state_.expected_count = *count;
                } else {
                    ++state_.unreadable_counts;
                }
            } else {
                HandleRead(std::move(payload), false);
            }
            return;
        case Request::ReadEnv:
            if (payload == EndPayload(request_)) {
                state_.done = true;
            } else {
                HandleRead(std::move(payload), true);
            }
            return;
        case Request::ReadVer:
            if (payload == EndPayload(request_)) {
                state_.done = true;
            } else {
                const auto items = tarvix::SplitCommaText(payload);
                // Only the first comma field becomes the version text, while the whole payload is
                // kept as version_reply; a later line overwrites both.
                state_.version_text = items.empty() ? std::string() : items.front();
                state_.version_reply = std::move(payload);
            }
            return;
        case Request::WriteUser:
        case Request::WriteMsg:
            // A user or message write ends only with an acknowledgement holding a bar; start and
            // end echoes without one are ignored.
            if (sjis::Find(payload, '|') != sjis::npos) TakeAcknowledgement(state_, payload);
            return;
        case Request::WriteEnv:
            // WriteEnv is done on the plain end line, and also on the acknowledgement with a bar,
            // which records the count as well.
            if (payload == EndPayload(request_)) {
                state_.done = true;
            } else if (std::string_view(payload).starts_with(EndPayload(request_) + "|")) {
                // The service took the row but says it could not store it.
                TakeAcknowledgement(state_, payload);
            }
            return;
    }
}

// EUC-JP rows of a sibling server never hold 0x7C inside a character, but seen as Shift_JIS
// their bytes could hide one: search them byte by byte.
bool ReplyHandler::HasBar(std::string_view payload) const {
    // For a sibling, the EUC-JP payload is searched byte by byte. Otherwise sjis::Find is used so
    // that a Shift_JIS trail byte of 0x7C is not taken as a bar.
    return sibling_ ? payload.find('|') != std::string_view::npos
                    : sjis::Find(payload, '|') != sjis::npos;
}

void ReplyHandler::HandleRead(std::string payload, bool envRow) {
    // Rows are counted before the table check, so a read without a table still reports how many
    // rows came.
    ++state_.rows_received;
    if (!table_) return;
    // A table row is kept only while the rows stay within the announced count, so that a server
    // that streams rows without end cannot fill the memory.
    if (!envRow && state_.expected_count && state_.rows_received > *state_.expected_count) return;
    // Only table rows from a sibling are converted; an env row is used as it stands.
    if (!envRow && sibling_) payload = RowTextFromSibling(payload);
    const std::vector<std::string> cells = tarvix::SplitCommaText(payload);
    // An env reply fills the table's single row: the first env line appends it, and later lines
    // overwrite its fields from column 1.
    if (!envRow || table_->RowCount() == 0) table_->AppendRow();
    for (std::size_t i = 0; i < cells.size(); ++i)
        table_->SetField(static_cast<int>(i) + 1, cells[i]);
}

std::string ReadCountMessage(Request request, int received, int expected) {
    // The text is written here in UTF-8 and converted to CP932 by sjis::FromUtf8 on return.
    const char* what = request == Request::ReadMsg ? "メッセージ情報" : "ユーザ情報";
    return sjis::FromUtf8(
        std::string("リモートデータ（") + what + "）の受信に失敗しました。\r\n受信件数 = " +
        std::to_string(received) + "　要受信件数 = " + std::to_string(expected) +
        "\r\n設定フォームが開いた場合はデータを保存せずにフォームを閉じ再度やり直してください。");
}

std::string WriteNotSavedText(std::string_view where, const std::vector<std::string>& files) {
    std::string list;
    // The file names are joined with the Japanese comma, with none before the first.
    for (const auto& file : files) list += (list.empty() ? "" : "、") + file;
    return std::string(where) + " のサービスは書き込みを受け取りましたが、設定ファイル（" + list +
           "）に保存できませんでした。サービスのログと RootDir の書き込み権限を確認してください。";
}

std::string WriteCountMessage(Request request) {
    const char* what = request == Request::WriteMsg ? "メッセージ情報" : "ユーザ情報";
    return sjis::FromUtf8(
        std::string("リモートデータ（") + what +
        "）の保存に失敗しました。\r\nしばらく時間をおいて、再度保存し直してください。");
}

ProtocolExchange::ProtocolExchange(ExchangeOptions options, Request request, tarvix::TMlb2* table)
    : options_(std::move(options)),
      request_(request),
      table_(table),
      handler_(request, table, options_.sibling, options_.pass_phrase),
      framer_(tarvix::LineFramer::Editing::Off, options_.line_limit) {}

ProtocolExchange::~ProtocolExchange() {
    if (socket_) {
        // Signals are disconnected before the abort, so the abort's own disconnected or error
        // signals do not call back into an object being destroyed.
        socket_->disconnect();
        socket_->abort();
    }
}

void ProtocolExchange::Start(std::function<void(bool)> finished) {
    finished_ = std::move(finished);
    socket_ = std::make_unique<QTcpSocket>();
    timer_ = std::make_unique<QTimer>();
    timer_->setSingleShot(true);
    // The timer limits the whole exchange, connecting included. Its firing sets timed_out_, which
    // failure() reads to tell NotConnected from NoAnswer.
    QObject::connect(timer_.get(), &QTimer::timeout, [this] {
        timed_out_ = true;
        Finish();
    });
    QObject::connect(socket_.get(), &QTcpSocket::connected, [this] {
        peer_ = socket_->peerAddress();
        connected_ = true;
        // The line count is fixed at connect time from the table's row count at that moment.
        lines_to_send_ = RequestLineCount(request_, table_);
        rows_sent_ = 0;
        if (request_ == Request::WriteUser || request_ == Request::WriteMsg) {
            // For a write, rows_sent_ is the line count minus the start and end lines, so 5 lines
            // give 3 rows; other requests leave it at 0.
            rows_sent_ = static_cast<int>(lines_to_send_) - 2;
        }
        SendMore();
    });
    // Each drained write tops the send buffer up again, so sending proceeds without a loop of its
    // own.
    QObject::connect(socket_.get(), &QTcpSocket::bytesWritten, [this](qint64) { SendMore(); });
    QObject::connect(socket_.get(), &QTcpSocket::readyRead, [this] {
        // Data that arrives after Finish is ignored.
        if (over_) return;
        const QByteArray bytes = socket_->readAll();
        answered_ = answered_ || !bytes.isEmpty();
        const bool ok = framer_.Feed(std::string_view(bytes.constData(), bytes.size()),
                                     [this](std::string line) {
                                         // Lines after the end line are not handled, so the state
                                         // stays as the end line left it.
                                         if (!handler_.state().done) handler_.HandleLine(line);
                                     });
        // A false result from Feed also ends the exchange; failure() reports LineTooLong when the
        // framer overflowed.
        if (!ok || handler_.state().done) Finish();
    });
    // A refused or dropped connection cannot bring the end line any more.
    QObject::connect(socket_.get(), &QTcpSocket::errorOccurred,
                     [this](QAbstractSocket::SocketError error) {
                         // Only the first error is kept, and none after Finish; UnknownSocketError
                         // serves as the mark for "not yet set".
                         if (!over_ && error_ == QAbstractSocket::UnknownSocketError) {
                             error_ = error;
                             error_text_ = socket_->errorString().toStdString();
                         }
                         // While unread bytes remain, the exchange is not ended here, so an end
                         // line among them can still be handled.
                         if (socket_->bytesAvailable() == 0) Finish();
                     });
    QObject::connect(socket_.get(), &QTcpSocket::disconnected, [this] {
        closed_ = true;
        Finish();
    });
    timer_->start(options_.timeout);
    // Binding before connecting fixes the source address; port 0 lets the system pick the local
    // port.
    if (!options_.local_address.isNull()) socket_->bind(options_.local_address, 0);
    socket_->connectToHost(options_.host, options_.port);
}

bool ProtocolExchange::Run() {
    QEventLoop loop;
    Start([&loop](bool) { loop.quit(); });
    // If Start finished at once, quit ran before exec and would not stop a later exec, so exec is
    // skipped.
    if (!over_) loop.exec();
    return reply().done;
}

void ProtocolExchange::SendMore() {
    // The request goes out as the connection takes it, so that a large table is never held a
    // second time as one block of enciphered lines.
    constexpr qint64 kAhead = 1 << 20;
    // At most about kAhead = 1 << 20 = 1,048,576 bytes wait in the socket's buffer. Each pass
    // builds, enciphers and writes one line and advances next_line_.
    while (!over_ && next_line_ < lines_to_send_ && socket_->bytesToWrite() < kAhead) {
        const std::string line = tarvix::EncodeLine(
            RequestLine(request_, options_.local_name, table_, options_.sibling, next_line_++),
            options_.pass_phrase);
        socket_->write(line.data(), static_cast<qint64>(line.size()));
    }
}

ExchangeFailure ProtocolExchange::failure() const {
    // A completed reply is never a failure. Before a connection, only the connection causes and
    // the timeout are considered.
    if (reply().done) return ExchangeFailure::None;
    if (!connected_) {
        if (error_ == QAbstractSocket::HostNotFoundError) return ExchangeFailure::HostNotFound;
        if (error_ == QAbstractSocket::ConnectionRefusedError) return ExchangeFailure::Refused;
        if (timed_out_) return ExchangeFailure::NotConnected;
        return ExchangeFailure::Other;
    }
    // After connecting, a line too long ranks above the timeout, and the timeout ranks above a
    // closed connection.
    if (framer_.Overflowed()) return ExchangeFailure::LineTooLong;
    if (timed_out_) return ExchangeFailure::NoAnswer;
    if (closed_ || error_ == QAbstractSocket::RemoteHostClosedError ||
        error_ == QAbstractSocket::NetworkError)
        return ExchangeFailure::Closed;
    return ExchangeFailure::Other;
}

void ProtocolExchange::Finish() {
    if (over_) return;
    // over_ is set first, so the readyRead handler and any later Finish call return at once.
    over_ = true;
    timer_->stop();
    // Disconnecting before the abort keeps the abort from raising disconnected or error into the
    // handlers above.
    socket_->disconnect();
    socket_->abort();
    // The callback receives whether the reply completed; in Run it ends the local event loop.
    if (finished_) finished_(handler_.state().done);
}

}  // namespace platform
