#include "platform/protocol_client.h"

#include <QEventLoop>
#include <QTcpSocket>
#include <QTimer>
#include <charconv>

#include "foundation/comma_text.h"
#include "foundation/jconvert.h"
#include "foundation/nt_common.h"
#include "foundation/sjis.h"

namespace platform {

namespace {

std::optional<int> ParseCount(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string EndPayload(Request request) { return std::string(CommandText(request)) + " end"; }
std::string StartPayload(Request request) { return std::string(CommandText(request)) + " start"; }

std::vector<std::string> RowCells(const tarvix::TMlb2& table, int row) {
    std::vector<std::string> cells;
    cells.reserve(table.FieldCount());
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
    return "";
}

std::string LocalNameOr(std::string_view fallback) {
    try {
        std::string name = LocalComputerName();
        if (!tarvix::TrimSpaces(name).empty()) return name;
    } catch (...) {
    }
    return std::string(fallback);
}

bool IsSiblingVersion(std::string_view versionText) { return versionText.starts_with("Cor"); }

std::vector<std::string> UserCellsToSibling(const std::vector<std::string>& cells) {
    std::string text;
    for (const auto& cell : cells) text.append(cell).append("\r\n");
    text = jconvert::SjisToEuc(sjis::ReplaceAll(text, "\r\n", "\n"));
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
    for (const auto& cell : cells)
        out.push_back(jconvert::SjisToEuc(sjis::ReplaceAll(cell, "\r\n", "\n")));
    return out;
}

std::string RowTextFromSibling(std::string_view eucText) {
    std::string crlf;
    crlf.reserve(eucText.size());
    for (char c : eucText) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    return jconvert::EucToSjis(crlf);
}

std::vector<std::string> RequestLines(Request request, std::string_view localName,
                                      const tarvix::TMlb2* table, bool sibling) {
    const std::string name(localName);
    const std::string command(CommandText(request));
    std::vector<std::string> lines;
    switch (request) {
        case Request::ReadUser:
        case Request::ReadMsg:
        case Request::ReadEnv:
        case Request::ReadVer:
            lines.push_back(tarvix::JoinFields({name, command}));
            return lines;
        case Request::WriteUser:
        case Request::WriteMsg: {
            lines.push_back(tarvix::JoinFields({name, command, StartPayload(request)}));
            const int rows = table ? table->RowCount() : 0;
            lines.reserve(rows + 2);
            for (int row = 1; row <= rows; ++row) {
                std::vector<std::string> cells = RowCells(*table, row);
                if (sibling) {
                    cells = request == Request::WriteUser ? UserCellsToSibling(cells)
                                                          : MsgCellsToSibling(cells);
                }
                lines.push_back(tarvix::JoinFields({name, command, tarvix::JoinCommaText(cells)}));
            }
            break;
        }
        case Request::WriteEnv: {
            lines.push_back(tarvix::JoinFields({name, command, StartPayload(request)}));
            std::vector<std::string> cells;
            if (table && table->RowCount() > 0) {
                cells = RowCells(*table, 1);
            } else if (table) {
                cells.assign(table->FieldCount(), "");
            }
            lines.push_back(tarvix::JoinFields({name, command, tarvix::JoinCommaText(cells)}));
            break;
        }
    }
    lines.push_back(tarvix::JoinFields({name, command, EndPayload(request)}));
    return lines;
}

ReplyHandler::ReplyHandler(Request request, tarvix::TMlb2* table, bool sibling,
                           std::string passPhrase)
    : request_(request), table_(table), sibling_(sibling), pass_phrase_(std::move(passPhrase)) {}

void ReplyHandler::HandleLine(std::string_view received) {
    const std::string_view raw = tarvix::StripLineEnd(received);
    std::string text = (raw == tarvix::kServerBanner || raw == tarvix::kSiblingBanner)
                           ? std::string(raw)
                           : tarvix::DecryptText(raw, pass_phrase_);
    tarvix::ProtocolLine line = tarvix::SplitLine(std::move(text));
    state_.reply_server_name = std::move(line.name);
    state_.send_command = line.command;
    if (line.command != CommandText(request_)) return;

    std::string& payload = line.payload;
    switch (request_) {
        case Request::ReadUser:
        case Request::ReadMsg:
            if (payload == EndPayload(request_)) {
                state_.done = true;
                if (request_ == Request::ReadMsg && table_ && table_->FieldNumber("msg_no") > 0) {
                    table_->Sort("msg_no", true);
                }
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
                state_.version_text = items.empty() ? std::string() : items.front();
                state_.version_reply = std::move(payload);
            }
            return;
        case Request::WriteUser:
        case Request::WriteMsg:
            if (sjis::Find(payload, '|') != sjis::npos) {
                state_.done = true;
                state_.send_command = tarvix::CutField(payload);
                if (auto count = ParseCount(payload)) {
                    state_.ack_count = *count;
                } else {
                    ++state_.unreadable_counts;
                }
            }
            return;
        case Request::WriteEnv:
            if (payload == EndPayload(request_)) state_.done = true;
            return;
    }
}

// EUC-JP rows of a sibling server never hold 0x7C inside a character, but seen as Shift_JIS
// their bytes could hide one: search them byte by byte.
bool ReplyHandler::HasBar(std::string_view payload) const {
    return sibling_ ? payload.find('|') != std::string_view::npos
                    : sjis::Find(payload, '|') != sjis::npos;
}

void ReplyHandler::HandleRead(std::string payload, bool envRow) {
    if (!envRow && sibling_) payload = RowTextFromSibling(payload);
    const std::vector<std::string> cells = tarvix::SplitCommaText(payload);
    ++state_.rows_received;
    if (!table_) return;
    if (!envRow || table_->RowCount() == 0) table_->AppendRow();
    for (std::size_t i = 0; i < cells.size(); ++i)
        table_->SetField(static_cast<int>(i) + 1, cells[i]);
}

std::string ReadCountMessage(Request request, int received, int expected) {
    const char* what = request == Request::ReadMsg ? "メッセージ情報" : "ユーザ情報";
    return sjis::FromUtf8(
        std::string("リモートデータ（") + what + "）の受信に失敗しました。\r\n受信件数 = " +
        std::to_string(received) + "　要受信件数 = " + std::to_string(expected) +
        "\r\n設定フォームが開いた場合はデータを保存せずにフォームを閉じ再度やり直してください。");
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
        socket_->disconnect();
        socket_->abort();
    }
}

void ProtocolExchange::Start(std::function<void(bool)> finished) {
    finished_ = std::move(finished);
    socket_ = std::make_unique<QTcpSocket>();
    timer_ = std::make_unique<QTimer>();
    timer_->setSingleShot(true);
    QObject::connect(timer_.get(), &QTimer::timeout, [this] { Finish(); });
    QObject::connect(socket_.get(), &QTcpSocket::connected, [this] {
        peer_ = socket_->peerAddress();
        const auto lines = RequestLines(request_, options_.local_name, table_, options_.sibling);
        rows_sent_ = 0;
        if (request_ == Request::WriteUser || request_ == Request::WriteMsg) {
            rows_sent_ = static_cast<int>(lines.size()) - 2;
        }
        std::string wire;
        for (const auto& line : lines) wire += tarvix::EncodeLine(line, options_.pass_phrase);
        socket_->write(wire.data(), static_cast<qint64>(wire.size()));
    });
    QObject::connect(socket_.get(), &QTcpSocket::readyRead, [this] {
        if (over_) return;
        const QByteArray bytes = socket_->readAll();
        const bool ok = framer_.Feed(std::string_view(bytes.constData(), bytes.size()),
                                     [this](std::string line) {
                                         if (!handler_.state().done) handler_.HandleLine(line);
                                     });
        if (!ok || handler_.state().done) Finish();
    });
    // A refused or dropped connection cannot bring the end line any more.
    QObject::connect(socket_.get(), &QTcpSocket::errorOccurred,
                     [this](QAbstractSocket::SocketError) {
                         if (socket_->bytesAvailable() == 0) Finish();
                     });
    QObject::connect(socket_.get(), &QTcpSocket::disconnected, [this] { Finish(); });
    timer_->start(options_.timeout);
    if (!options_.local_address.isNull()) socket_->bind(options_.local_address, 0);
    socket_->connectToHost(options_.host, options_.port);
}

bool ProtocolExchange::Run() {
    QEventLoop loop;
    Start([&loop](bool) { loop.quit(); });
    if (!over_) loop.exec();
    return reply().done;
}

void ProtocolExchange::Finish() {
    if (over_) return;
    over_ = true;
    timer_->stop();
    socket_->disconnect();
    socket_->abort();
    if (finished_) finished_(handler_.state().done);
}

}  // namespace platform
