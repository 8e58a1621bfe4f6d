#include "foundation/settings_tables.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "foundation/sjis.h"

namespace tarvix {

namespace {

constexpr SettingsColumn kUserColumns[] = {
    {"user_name", ""},    {"user_alias", ""},    {"dir_name", ""},     {"dir_max", "10"},
    {"dir_keikoku", "8"}, {"dir_now", "0"},      {"tani", "1"},  // MByte
    {"mail_addr", ""},    {"security_flg", "0"}, {"keikoku_flg", "0"}, {"over_flg", "0"},
    {"owner_flg", "0"},   {"msg_no", "0"},  // no messages
};

// Sets 1 to 9: mail on (a command flag "0" means "send the mail"), no usage breakdown, no
// pop-ups, release mail on. The subjects and bodies are filled from the default texts.
constexpr SettingsColumn kMessageColumns[] = {
    {"msg_no", ""},
    {"keikoku_subject", ""},
    {"keikoku_body", ""},
    {"keikoku_cmd", ""},
    {"keikoku_cmd_flg", "0"},
    {"keikoku_syosai", "1"},
    {"over_subject", ""},
    {"over_body", ""},
    {"over_cmd", ""},
    {"over_cmd_flg", "0"},
    {"over_syosai", "1"},
    {"release_subject", ""},
    {"release_body", ""},
    {"release_cmd", ""},
    {"release_cmd_flg", "0"},
    {"keikoku_popup", "0"},
    {"keikoku_popup_msg", ""},
    {"popup", "0"},
    {"popup_msg", ""},
    {"popup_interval", "0"},
    {"release_popup", "0"},
    {"release_popup_msg", ""},
    {"release", "1"},
};

// Set 0 means "no messages": its command flags are "1" (no mail) with no command, its pop-ups
// and release mail off.
constexpr std::pair<std::string_view, std::string_view> kNoMessageSet[] = {
    {"keikoku_cmd_flg", "1"}, {"over_cmd_flg", "1"}, {"release_cmd_flg", "1"},
    {"keikoku_popup", "0"},   {"popup", "0"},        {"popup_interval", "0"},
    {"release_popup", "0"},   {"release", "0"},
};

constexpr SettingsColumn kEnvironmentColumns[] = {
    {"smtp_svr", ""},
    {"smtp_port", "25"},
    {"ssl_flg", "0"},
    {"ssl_kind", "0"},
    {"ssl_user", ""},
    {"ssl_passwd", ""},
    {"pop_flg", "0"},
    {"pop_server", ""},
    {"pop_port", "110"},
    {"pop_user", ""},
    {"pop_passwd", ""},
    {"admin_mail_addr", ""},
    {"admin_mail_flg", "0"},
    {"from_mail_addr", ""},
    {"mail", "0"},
    {"mail_every", ""},
    {"mail_interval", ""},
    {"mail_interval_time", ""},
    {"report", "0"},
    {"report_every", ""},
    {"report_interval", ""},
    {"report_interval_time", ""},
    {"check", "0"},  // every entry every minute
    {"check_every", ""},
    {"check_interval", ""},
    {"check_interval_time", ""},
    {"cpu", "1"},              // normal priority
    {"check_recursive", "1"},  // restrict the folders only
};

// Default texts, written here in UTF-8 and held as CP932. The blanks are ideographic spaces.
constexpr std::string_view kSubjectUtf8 = "ディスク管理者からのお知らせ";
constexpr std::string_view kBodyHead = "%UserAlias%　様にお知らせいたします。\r\n";
constexpr std::string_view kBodyTail =
    "現在の使用容量と割り当て容量は、\r\n"
    "　　　割り当て領域　　　%Directory%\r\n"
    "　　　現在の使用容量　　%NowSize%　%Unit%\r\n"
    "　　　割り当て容量　　　%MaximumSize%　%Unit%\r\n"
    "です。\r\n";

std::string BodyUtf8(MessageKind kind) {
    std::string body(kBodyHead);
    switch (kind) {
        case MessageKind::Warning:
            body += "%UserAlias%　様に割り当てたディスク領域が、残りわずかとなりました。\r\n";
            body += kBodyTail;
            break;
        case MessageKind::Over:
            body += "%UserAlias%　様に割り当てたディスク領域が使用限度を超えております。\r\n";
            body += kBodyTail;
            body += "至急、ファイル整理をしてくださいますようお願い申し上げます。\r\n";
            break;
        case MessageKind::Release:
            body += "%UserAlias%　様の書込制限を解除いたしました。\r\n";
            body += kBodyTail;
            break;
    }
    return body;
}

void Put(std::vector<std::string>& row, SettingsTable table, std::string_view name,
         std::string value) {
    auto columns = Columns(table);
    for (std::size_t i = 0; i < columns.size(); ++i)
        if (columns[i].name == name) row[i] = std::move(value);
}

}  // namespace

std::span<const SettingsColumn> Columns(SettingsTable table) {
    switch (table) {
        case SettingsTable::User:
            return kUserColumns;
        case SettingsTable::Message:
            return kMessageColumns;
        case SettingsTable::Environment:
            return kEnvironmentColumns;
    }
    return {};
}

std::string SettingsFileName(SettingsTable table) {
    switch (table) {
        case SettingsTable::User:
            return "quota.csv";
        case SettingsTable::Message:
            return "msg.csv";
        case SettingsTable::Environment:
            return "env.csv";
    }
    return {};
}

void SetFixedColumns(TMlb2& t, SettingsTable table, std::string_view passPhrase) {
    t.Clear();
    t.Separator = ',';
    t.QuoteChar = '"';
    t.Encrypted = true;
    t.PassPhrase = std::string(passPhrase);
    for (const auto& column : Columns(table)) t.AddField(std::string(column.name));
}

std::string DefaultMessageSubject() { return sjis::FromUtf8(kSubjectUtf8); }

std::string DefaultMessageBody(MessageKind kind) { return sjis::FromUtf8(BodyUtf8(kind)); }

std::vector<std::string> DefaultRow(SettingsTable table, int msgNo) {
    std::vector<std::string> row;
    for (const auto& column : Columns(table)) row.emplace_back(column.defaultValue);
    if (table != SettingsTable::Message) return row;

    Put(row, table, "msg_no", std::to_string(msgNo));
    if (msgNo == 0) {
        for (const auto& [name, value] : kNoMessageSet) Put(row, table, name, std::string(value));
        return row;
    }
    const std::string subject = DefaultMessageSubject();
    Put(row, table, "keikoku_subject", subject);
    Put(row, table, "over_subject", subject);
    Put(row, table, "release_subject", subject);
    Put(row, table, "keikoku_body", DefaultMessageBody(MessageKind::Warning));
    Put(row, table, "over_body", DefaultMessageBody(MessageKind::Over));
    Put(row, table, "release_body", DefaultMessageBody(MessageKind::Release));
    return row;
}

TMlb2 DefaultSettingsTable(SettingsTable table, std::string_view passPhrase) {
    TMlb2 t;
    SetFixedColumns(t, table, passPhrase);
    auto addRow = [&](int msgNo) {
        t.AppendRow();
        *t.RowObject(t.RowCount() - 1) = DefaultRow(table, msgNo);
    };
    switch (table) {
        case SettingsTable::User:
            break;
        case SettingsTable::Message:
            for (int set = 0; set <= 9; ++set) addRow(set);
            break;
        case SettingsTable::Environment:
            addRow(0);
            break;
    }
    return t;
}

void WriteDefaultSettingsFiles(const std::string& rootDir, std::string_view passPhrase) {
    for (auto table : {SettingsTable::User, SettingsTable::Message, SettingsTable::Environment}) {
        const std::string file = rootDir + "/" + SettingsFileName(table);
        struct stat st;
        if (lstat(file.c_str(), &st) == 0) continue;
        if (errno != ENOENT) throw std::system_error(errno, std::generic_category(), file);
        DefaultSettingsTable(table, passPhrase).SaveToFile(file);
    }
}

}  // namespace tarvix
