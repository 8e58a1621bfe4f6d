/*
 * Builds the console's CP932 message texts and runs its requests to a quota service, one
 * platform::ProtocolExchange per request. ReadVersion probes one address. RemoteLoad fills three
 * fresh tables with three reads in order and moves them into the slot only when every read
 * succeeded. RemoteSave sends the slot's tables with three writes in the same order, stops at the
 * first unanswered write, and gathers files the service could not write into a single message.
 * Every address must be dotted IPv4 before any exchange is made.
 */
#include "console/console_client.h"

#include <QHostAddress>

#include "console/discovery.h"
#include "foundation/protocol_line.h"
#include "foundation/settings_tables.h"
#include "foundation/sjis.h"

namespace console {

namespace {

// "サーバ名" and "IPアドレス" lines of a server in a message.
std::string ServerLines(const ServerInfo& server) {
    // The two lines are joined by CR LF with no trailing break, so callers add their own
    // separator. The labels are converted from UTF-8 so that the whole text is CP932, like the
    // stored name and address beside them.
    return sjis::FromUtf8("サーバ名\t") + server.server_name + "\r\n" +
           sjis::FromUtf8("IPアドレス") + "\t" + server.ip;
}

// Copies the client options into one exchange's settings. `sibling` is passed per call so that
// every request of one load or save uses the same flag, derived once from the slot's version text.
platform::ExchangeOptions Exchange(const ClientOptions& options, const std::string& host,
                                   bool sibling) {
    platform::ExchangeOptions o;
    o.host = QString::fromStdString(host);
    o.port = options.port;
    o.pass_phrase = options.pass_phrase;
    o.local_name = options.local_name;
    o.timeout = options.timeout;
    o.sibling = sibling;
    return o;
}

// Typed and stored addresses are taken as dotted IPv4 only, so that nothing is sent to a name
// server on their account.
bool IsIpv4Text(const std::string& host) {
    QHostAddress address;
    return address.setAddress(QString::fromStdString(host)) &&
           address.protocol() == QAbstractSocket::IPv4Protocol;
}

// Adds only the columns of the table's schema that `t` lacks (FieldNumber 0 means absent), so
// calling this twice adds nothing the second time.
void GiveFields(tarvix::TMlb2& t, tarvix::SettingsTable table) {
    for (const auto& column : tarvix::Columns(table)) {
        const std::string name(column.name);
        if (t.FieldNumber(name) == 0) t.AddField(name);
    }
}

}  // namespace

std::string RemoteLoadFailedText() {
    return sjis::FromUtf8(
        "リモートサーバとの接続に失敗しました。\r\n"
        "サービスが起動されているかどうか確認してからリトライしてみてください。");
}

std::string NoAnswerText(const ServerInfo& listed) {
    return sjis::FromUtf8("次のリモートサーバとの接続ができませんでした。\r\n") + ServerLines(listed);
}

std::string AddUnreachableText() {
    return sjis::FromUtf8("リモートサーバと通信できませんでした。");
}

std::string AddIncompatibleText() {
    return sjis::FromUtf8("リモートサーバは下位互換性のため追加できない可能性があります。");
}

std::string InvalidAddressText() { return sjis::FromUtf8("不正なIPアドレスです。"); }

std::string DeleteQuestionText(const ServerInfo& server) {
    return sjis::FromUtf8("選択されているサーバを削除いたします。\r\n") + ServerLines(server) +
           sjis::FromUtf8("\r\nよろしいですか？");
}

// A non-IPv4 host or a failed exchange gives the default reply, with answered and accepted both
// false. The address recorded is the peer actually reached, not `host` as typed.
VersionReply ReadVersion(const ClientOptions& options, const std::string& host) {
    VersionReply reply;
    if (!IsIpv4Text(host)) return reply;
    platform::ProtocolExchange x(Exchange(options, host, false), platform::Request::ReadVer);
    if (!x.Run()) return reply;
    reply.answered = true;
    reply.info.server_name = x.reply().reply_server_name;
    reply.info.ip = DottedIpv4(x.peer());
    reply.info.version = x.reply().version_text;
    // Acceptance needs a non-empty version reply as well as an accepted version text.
    reply.accepted = !x.reply().version_reply.empty() && IsAcceptedVersion(reply.info.version);
    return reply;
}

bool RemoteLoad(const ClientOptions& options, ServerSlot& slot, const MessageSink& message) {
    // The tables are built fresh so that a failed load leaves the slot's previous tables and its
    // read flag untouched.
    auto tables = std::make_unique<SlotTables>();
    GiveFields(tables->users, tarvix::SettingsTable::User);
    GiveFields(tables->msg, tarvix::SettingsTable::Message);
    GiveFields(tables->env, tarvix::SettingsTable::Environment);
    tables->env.AppendRow();

    // The flag comes from the version text recorded at the probe and holds for all three
    // exchanges.
    const bool sibling = platform::IsSiblingVersion(slot.info.version);
    struct Step {
        platform::Request request;
        tarvix::TMlb2* table;
    } steps[] = {{platform::Request::ReadUser, &tables->users},
                 {platform::Request::ReadMsg, &tables->msg},
                 {platform::Request::ReadEnv, &tables->env}};
    // A bad address fails the load before any exchange, and the failure text is still sent.
    bool ok = IsIpv4Text(slot.info.ip);
    for (const Step& step : steps) {
        // The first failed exchange ends the loop, so the tables after it are never requested.
        if (!ok) break;
        platform::ProtocolExchange x(Exchange(options, slot.info.ip, sibling), step.request,
                                     step.table);
        ok = x.Run();
        const auto& expected = x.reply().expected_count;
        // Rows past the announced count are counted but not kept.
        const int received = x.reply().rows_received;
        // A mismatch is reported only when the reply announced a count. For example, with 10
        // announced and 12 received, 10 rows are kept and the message is sent, yet the load still
        // succeeds.
        if (ok && expected && (step.table->RowCount() != *expected || received != *expected) &&
            message) {
            message(platform::ReadCountMessage(step.request, received, *expected));
        }
    }
    if (!ok) {
        // A null sink silences every report; the return value still tells the outcome.
        if (message) message(RemoteLoadFailedText());
        return false;
    }
    // The new tables pass to the slot only here, after all three reads succeeded.
    slot.tables = std::move(tables);
    slot.read = true;
    return true;
}

std::string SaveFailureText(SaveResult result) {
    // Only the three per-table failures have a text. Every other result gives "", and the caller
    // either says nothing or relies on the message already sent through the sink.
    switch (result) {
        case SaveResult::UserFailed:
            return "User Save Failed";
        case SaveResult::MsgFailed:
            return "Msg Save Failed";
        case SaveResult::EnvFailed:
            return "Env Save Failed";
        case SaveResult::Saved:
        case SaveResult::NotRead:
        case SaveResult::CountDiffers:
        case SaveResult::NotWritten:
            break;
    }
    return {};
}

SaveResult RemoteSave(const ClientOptions& options, const ServerSlot& slot,
                      const MessageSink& message) {
    // Local slots, and slots never read, send nothing at all.
    if (slot.kind == ServerKind::Local || !slot.read || !slot.tables) return SaveResult::NotRead;
    const bool sibling = platform::IsSiblingVersion(slot.info.version);
    struct Step {
        platform::Request request;
        tarvix::TMlb2* table;
        SaveResult failure;
        tarvix::SettingsTable kind;
    } steps[] = {{platform::Request::WriteUser, &slot.tables->users, SaveResult::UserFailed,
                  tarvix::SettingsTable::User},
                 {platform::Request::WriteMsg, &slot.tables->msg, SaveResult::MsgFailed,
                  tarvix::SettingsTable::Message},
                 {platform::Request::WriteEnv, &slot.tables->env, SaveResult::EnvFailed,
                  tarvix::SettingsTable::Environment}};
    bool countsDiffered = false;
    std::vector<std::string> notWritten;  // files the service could not write
    for (const Step& step : steps) {
        // The address is checked inside the loop, so a bad address returns the first step's
        // failure, UserFailed.
        if (!IsIpv4Text(slot.info.ip)) return step.failure;
        platform::ProtocolExchange x(Exchange(options, slot.info.ip, sibling), step.request,
                                     step.table);
        // The first unacknowledged write returns its own failure, and later tables are not sent.
        // Tables already written stay written on the server.
        if (!x.Run()) return step.failure;
        const auto& ack = x.reply().ack_count;
        // Taken, and in use, but not in its file: the next tables are sent all the same, and
        // what happened is said once for all of them.
        if (ack && *ack == tarvix::kAckNotSaved) {
            notWritten.push_back(tarvix::SettingsFileName(step.kind));
            continue;
        }
        // The environment write's acknowledgment is not compared with the rows sent. For users and
        // messages, a missing acknowledgment or one unequal to x.rows_sent() is reported per
        // table, and the save goes on.
        if (step.request != platform::Request::WriteEnv && (!ack || *ack != x.rows_sent())) {
            countsDiffered = true;
            if (message) message(platform::WriteCountMessage(step.request));
        }
    }
    // NotWritten takes precedence over CountDiffers when both happened.
    if (!notWritten.empty()) {
        if (message) message(NotWrittenText(slot.info, notWritten));
        return SaveResult::NotWritten;
    }
    return countsDiffered ? SaveResult::CountDiffers : SaveResult::Saved;
}

std::string NotWrittenText(const ServerInfo& server, const std::vector<std::string>& files) {
    std::string name;
    // The name is turned into UTF-8 to build the text, and the result is turned back into CP932.
    // Either failed conversion puts "?" in its place.
    if (!sjis::TryToUtf8(server.server_name, name)) name = "?";
    std::string text;
    if (!sjis::TryFromUtf8(
            platform::WriteNotSavedText("「" + name + "」（" + server.ip + "）", files), text))
        text = "?";
    return text;
}

bool SaveFailureTold(SaveResult result) {
    // These two results have already had their message sent through the save's sink, so the caller
    // must not show a second box.
    return result == SaveResult::NotWritten || result == SaveResult::CountDiffers;
}

}  // namespace console
