/*
 * Defines the columns, defaults and file names of the user, message and environment settings
 * tables, builds the tables a new installation starts from, and loads an existing file so that
 * anything else is refused. Columns() is the one source of column order: SetFixedColumns,
 * DefaultRow, MissingColumns and ArrangeColumns all walk it, so an entry added to one of the
 * arrays reaches each of them. LoadSettingsFile first resets the table to its fixed columns. It
 * then examines the path, waits for a shared lock and reads the bytes. Next it screens those
 * bytes, parses them and checks the header and cells, and only then lets ArrangeColumns reorder
 * the columns. Every refusal resets the table again through SetFixedColumns, and
 * WriteDefaultSettingsFiles writes a default table only where no file exists.
 */
#include "foundation/settings_tables.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "foundation/sjis.h"

namespace tarvix {

namespace {

// Rows are stored and sent by position, so reordering these entries changes where every cell of
// the user table lives.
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

// The environment table's defaults hold a single row built from these values (DefaultSettingsTable
// adds one).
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
// The placeholders stay literal in the stored text; nothing in this file substitutes them.
constexpr std::string_view kBodyHead = "%UserAlias%　様にお知らせいたします。\r\n";
// Shared by all three bodies; each line ends with CR LF, as a memo text must.
constexpr std::string_view kBodyTail =
    "現在の使用容量と割り当て容量は、\r\n"
    "　　　割り当て領域　　　%Directory%\r\n"
    "　　　現在の使用容量　　%NowSize%　%Unit%\r\n"
    "　　　割り当て容量　　　%MaximumSize%　%Unit%\r\n"
    "です。\r\n";

// Builds the body in UTF-8; DefaultMessageBody converts it to CP932. A kind outside the three
// cases leaves only the head line.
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

// Matches the column by exact, case-sensitive name, so an unknown name changes nothing. The row
// must have one cell per column of the table, which DefaultRow guarantees.
void Put(std::vector<std::string>& row, SettingsTable table, std::string_view name,
         std::string value) {
    auto columns = Columns(table);
    for (std::size_t i = 0; i < columns.size(); ++i)
        if (columns[i].name == name) row[i] = std::move(value);
}

}  // namespace

// A table value outside the enum gives an empty span, so loops over it run zero times.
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

// Returns a bare name that callers join to the root directory; a value outside the enum gives an
// empty name.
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

// Clear comes first so that no field from an earlier load survives. Fields are added in Columns
// order, so field number i+1 is column i.
void SetFixedColumns(TMlb2& t, SettingsTable table, std::string_view passPhrase) {
    t.Clear();
    t.Separator = ',';
    t.QuoteChar = '"';
    t.Encrypted = true;
    t.PassPhrase = std::string(passPhrase);
    for (const auto& column : Columns(table)) t.AddField(std::string(column.name));
}

// Converts on every call; sjis::FromUtf8 throws ConversionError when a text has no CP932 form.
std::string DefaultMessageSubject() { return sjis::FromUtf8(kSubjectUtf8); }

std::string DefaultMessageBody(MessageKind kind) { return sjis::FromUtf8(BodyUtf8(kind)); }

// Starts from the column defaults, which is the whole row for the user and environment tables. A
// message row gets msg_no from `msgNo`, which is not range-checked: 12 gives "12". Set 0 is
// overwritten with kNoMessageSet and keeps empty subjects and bodies. Any other set gets the
// default subject in all three subjects and one body per kind; for example, DefaultRow(Message, 3)
// gives msg_no "3", keikoku_cmd_flg "0" and release "1".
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

// addRow appends a row and replaces it with DefaultRow. The user table stays without rows. The
// environment row passes msgNo 0, which DefaultRow ignores for that table.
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
            // Ten rows, so row index equals set number, the same numbering ArrangeColumns gives a
            // file without msg_no.
            for (int set = 0; set <= 9; ++set) addRow(set);
            break;
        case SettingsTable::Environment:
            addRow(0);
            break;
    }
    return t;
}

// Uses lstat, so a symbolic link counts as existing even when it points nowhere, and nothing is
// written through it. Only ENOENT leads to a write; any other stat failure throws with the file
// path as its text.
void WriteDefaultSettingsFiles(const std::string& rootDir, std::string_view passPhrase) {
    for (auto table : {SettingsTable::User, SettingsTable::Message, SettingsTable::Environment}) {
        const std::string file = rootDir + "/" + SettingsFileName(table);
        struct stat st;
        if (lstat(file.c_str(), &st) == 0) continue;
        if (errno != ENOENT) throw std::system_error(errno, std::generic_category(), file);
        DefaultSettingsTable(table, passPhrase).SaveToFile(file);
    }
}

namespace {

// Larger than any settings table a server keeps; a file beyond it is not one.
constexpr off_t kLargestSettingsFile = off_t{256} << 20;

// The system's text is used as is in both the English and the Japanese reason.
std::string ErrorText(int error) { return std::strerror(error); }

// Why a file is not a settings file, in the log's words and in the console's.
struct Refusal {
    // empty() tests only `en`, so every refusal must carry English text; each one built in this
    // file sets both.
    std::string en, ja;
    bool empty() const { return en.empty(); }
};

// Why `bytes` cannot be a settings file; empty when they may be one.
Refusal ContentProblem(std::string_view bytes) {
    // Refuses the three byte-order marks first. It then refuses any byte outside printable ASCII,
    // CR, LF and TAB (0x7F included), and any LF without a CR before it. It stops at the first
    // problem: "a\nb" is refused for the LF alone at offset 1. An empty text passes, and a CR not
    // followed by LF is not checked.
    if (bytes.starts_with("\xEF\xBB\xBF") || bytes.starts_with("\xFF\xFE") ||
        bytes.starts_with("\xFE\xFF"))
        return {"it starts with a byte-order mark", "バイトオーダーマーク（BOM）で始まっています"};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        // Field names, separators, quotes and enciphered cells are printable ASCII.
        if ((c < 0x20 && c != '\r' && c != '\n' && c != '\t') || c > 0x7E) {
            char en[80], ja[120];
            std::snprintf(en, sizeof en, "it holds the byte 0x%02X at offset %zu", c, i);
            std::snprintf(ja, sizeof ja,
                          "設定ファイルにないバイト 0x%02X があります（オフセット %zu）", c, i);
            return {en, ja};
        }
        // An LF at offset 0 has no byte before it and is refused.
        if (c == '\n' && (i == 0 || bytes[i - 1] != '\r'))
            return {
                "its lines do not end in CR LF (LF alone at offset " + std::to_string(i) + ")",
                "行末が CR LF ではありません（オフセット " + std::to_string(i) + " に LF のみ）"};
    }
    return {};
}

}  // namespace

namespace {

// The one column a file may lack: a message table without it numbers its sets by position.
bool MayBeAbsent(SettingsTable table, std::string_view column) {
    // Only msg_no of the message table may be absent; every other column of every table must be
    // present.
    return table == SettingsTable::Message && column == "msg_no";
}

}  // namespace

namespace {

// The table's columns that the loaded fields lack, in the table's order; `all`: every column
// the file must hold is absent.
std::string MissingColumns(const TMlb2& t, SettingsTable table, bool& all) {
    // A header that lost or gained a quote, was cut short or misspelt a name loads without some
    // columns: the rows would lose those cells at the next save, or (the whole file read as one
    // header) the table would come out empty.
    std::string missing;
    // `required` leaves out the column that may be absent, so a message table needs 22 names.
    // FieldNumber is positive when the field is present. For example, a message file lacking only
    // popup and release gives "popup, release" with `all` false; lacking all 22 gives `all` true.
    std::size_t absent = 0, required = 0;
    for (const auto& column : Columns(table)) {
        if (MayBeAbsent(table, column.name)) continue;
        ++required;
        if (t.FieldNumber(column.name) > 0) continue;
        missing += (missing.empty() ? "" : ", ") + std::string(column.name);
        ++absent;
    }
    all = absent == required;
    return missing;
}

// When every required column is absent, the text says the first line is not this file's header,
// which fits another file or a whole file read as one header. Otherwise the text lists the missing
// names.
Refusal MissingFields(const TMlb2& t, SettingsTable table) {
    bool all = false;
    const std::string missing = MissingColumns(t, table, all);
    if (missing.empty()) return {};
    const std::string file = SettingsFileName(table);
    if (all)
        return {
            "its first line is not the field names of " + file + " (it lacks all of " + missing +
                ")",
            "1行目が " + file + " の項目名ではありません（" + missing + " がどれもありません）"};
    return {"its first line lacks the field names " + missing + " of " + file,
            "1行目に " + file + " の項目名 " + missing + " がありません"};
}

}  // namespace

// Gives only the English text; the Japanese one is used only inside LoadSettingsFile.
std::string MissingFieldsReason(const TMlb2& t, SettingsTable table) {
    return MissingFields(t, table).en;
}

// `from` holds, for each table column, the 0-based source index (FieldNumber minus 1, so -1 when
// absent). It then holds every file field that matches no table column, compared with case
// ignored, in the file's order. For example, with table columns a,b and file fields b,a,x, from is
// [1,0,2] and a row B,A,X becomes A,B,X.
void ArrangeColumns(TMlb2& t, SettingsTable table) {
    const auto columns = Columns(table);
    // Where each of the new columns comes from in the loaded rows; -1 for none.
    std::vector<int> from;
    std::vector<std::string> names;
    for (const auto& column : columns) {
        from.push_back(t.FieldNumber(column.name) - 1);
        names.emplace_back(column.name);
    }
    for (int i = 0; i < t.FieldCount(); ++i) {
        const std::string& name = t.FieldNames()[static_cast<std::size_t>(i)];
        bool own = false;
        for (const auto& column : columns) own = own || sjis::EqualsIgnoreCase(name, column.name);
        if (own) continue;
        from.push_back(i);
        names.push_back(name);
    }
    // A table is left untouched only when it has the same number of fields, each already in place
    // and spelt exactly as the table spells it; a name in other letter case causes a rebuild to
    // the table's spelling.
    bool arranged = static_cast<int>(from.size()) == t.FieldCount();
    for (std::size_t i = 0; i < from.size() && arranged; ++i)
        arranged = from[i] == static_cast<int>(i) && names[i] == t.FieldNames()[i];
    if (arranged) return;

    // Rows and format settings are copied out before Clear, which resets them, and are restored
    // afterwards.
    std::vector<TMlb2::Row> rows(t.Rows().begin(), t.Rows().end());
    const std::string passPhrase = t.PassPhrase;
    const bool encrypted = t.Encrypted;
    const char separator = t.Separator, quote = t.QuoteChar;
    t.Clear();
    t.Encrypted = encrypted;
    t.PassPhrase = passPhrase;
    t.Separator = separator;
    t.QuoteChar = quote;
    for (const std::string& name : names) t.AddField(name);
    // The index of msg_no in the rebuilt fields, or -1 for other tables. When the file had no
    // msg_no, row r gets set number r, so row 0 is set "0".
    const int msgNo = table == SettingsTable::Message ? t.FieldNumber("msg_no") - 1 : -1;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        t.AppendRow();
        TMlb2::Row& row = *t.RowObject(static_cast<int>(r));
        for (std::size_t c = 0; c < from.size(); ++c)
            if (from[c] >= 0) row[c] = std::move(rows[r][static_cast<std::size_t>(from[c])]);
        if (msgNo >= 0 && from[static_cast<std::size_t>(msgNo)] < 0)
            row[static_cast<std::size_t>(msgNo)] = std::to_string(r);
    }
}

// refuse resets the table, so a refused load leaves no fields or rows from the file behind.
SettingsFileLoad LoadSettingsFile(TMlb2& t, SettingsTable table, const std::string& path,
                                  std::chrono::milliseconds lockWait, std::string_view passPhrase) {
    SetFixedColumns(t, table, passPhrase);
    auto refuse = [&](Refusal why) {
        SetFixedColumns(t, table, passPhrase);
        return SettingsFileLoad{SettingsFileState::Refused, std::move(why.en), std::move(why.ja)};
    };
    // A refusal in the operating system's words: its error text in both languages.
    auto systemRefusal = [&](const char* en, const char* ja, int error) {
        return refuse({std::string(en) + ": " + ErrorText(error),
                       std::string(ja) + "（" + ErrorText(error) + "）"});
    };
    // lstat comes before open. A missing path is reported as Missing, not Refused. A link whose
    // target is missing passes lstat but fails open with ENOENT, which gets its own refusal.
    struct stat link {};
    if (::lstat(path.c_str(), &link) != 0) {
        if (errno == ENOENT) return {SettingsFileState::Missing, {}, {}};
        return systemRefusal("cannot be examined", "状態を調べられません", errno);
    }
    // One deadline covers all attempts, so reopening after a rename does not restart the lock
    // wait.
    const auto deadline = std::chrono::steady_clock::now() + lockWait;
    std::string bytes;
    for (int attempt = 0;; ++attempt) {
        // O_NONBLOCK keeps the open from blocking on a FIFO or device before fstat refuses it;
        // O_CLOEXEC keeps the descriptor out of child processes.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
            if (errno == ENOENT && S_ISLNK(link.st_mode))
                return refuse({"is a symbolic link to a file that does not exist",
                               "存在しないファイルへのシンボリックリンクです"});
            return systemRefusal("cannot be opened", "開けません", errno);
        }
        // Scoped to one attempt: the descriptor is closed on each return and on each `continue` to
        // a new attempt.
        struct Closer {
            int fd;
            ~Closer() { ::close(fd); }
        } closer{fd};
        struct stat st {};
        if (::fstat(fd, &st) != 0)
            return systemRefusal("cannot be examined", "状態を調べられません", errno);
        if (S_ISDIR(st.st_mode))
            return refuse({"is a folder, not a file", "ファイルではなくフォルダです"});
        if (!S_ISREG(st.st_mode))
            return refuse({"is not a regular file", "通常のファイルではありません"});
        const Refusal tooLarge{"is too large for a settings file",
                               "設定ファイルとしては大きすぎます"};
        // The size is checked here and again while reading, because the file can grow between the
        // two.
        if (st.st_size > kLargestSettingsFile) return refuse(tooLarge);
        // A writer holds an exclusive lock while it replaces the file: wait a little for it.
        while (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
            if (errno == EINTR) continue;
            if (errno != EWOULDBLOCK)
                return systemRefusal("cannot be locked", "ロックできません", errno);
            if (std::chrono::steady_clock::now() >= deadline)
                return refuse(
                    {"is locked by another program", "ほかのプログラムがロックしています"});
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // A writer renames a new file over the old one: read the new one instead.
        struct stat now {};
        // Compares the path's current device and inode with the open file's. On a mismatch or a
        // failed stat it reopens, for at most three retries (attempts 0 to 2); attempt 3 reads the
        // file it holds. A path removed meanwhile makes the next open fail with ENOENT.
        if (attempt < 3 &&
            (::stat(path.c_str(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino))
            continue;
        bytes.clear();
        char buffer[65536];
        // Reads to end of file, retrying EINTR; `bytes` was cleared for this attempt.
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return systemRefusal("cannot be read", "読み取れません", errno);
            if (n == 0) break;
            bytes.append(buffer, static_cast<std::size_t>(n));
            if (static_cast<off_t>(bytes.size()) > kLargestSettingsFile) return refuse(tooLarge);
        }
        break;
    }
    // The bytes are screened before parsing, so a file with other bytes never reaches
    // LoadFromBytes.
    if (Refusal problem = ContentProblem(bytes); !problem.empty())
        return refuse(std::move(problem));
    if (!t.LoadFromBytes(bytes))
        return refuse({"cannot be deciphered: the cipher is unavailable",
                       "暗号ライブラリが使えないため復号できません"});
    // An empty file is loaded as the fixed columns without rows; without this, the header checks
    // below would refuse it.
    if (bytes.empty()) {
        SetFixedColumns(t, table, passPhrase);
        return {SettingsFileState::Loaded, {}, {}};
    }
    // A column above 0 marks a fault. `first` 0 means an empty name; otherwise `first` and
    // `column` are the two places where the same name appears.
    if (const TMlb2::HeaderFault& fault = t.FirstHeaderFault(); fault.column > 0) {
        const std::string at = std::to_string(fault.column);
        if (fault.first == 0)
            return refuse({"its first line has an empty field name (field " + at + ")",
                           "1行目の " + at + " 番目の項目名が空です"});
        const std::string first = std::to_string(fault.first);
        return refuse({"its first line names the field " + fault.name + " twice (fields " +
                           first + " and " + at + ")",
                       "1行目が項目名 " + fault.name + " を 2 度挙げています（" + first +
                           " 番目と " + at + " 番目）"});
    }
    if (Refusal missing = MissingFields(t, table); !missing.empty())
        return refuse(std::move(missing));
    // Checked after the header, so a file whose header is wrong is reported for that rather than
    // for its cells.
    if (t.UndecipheredCells() > 0) {
        const std::string cells = std::to_string(t.UndecipheredCells()),
                          row = std::to_string(t.FirstUndecipheredRow());
        return refuse({cells + " cells do not decipher (the first in row " + row +
                           "): a plain-text or damaged file",
                       cells + " 個のセルが復号できません（最初は " + row +
                           " 行目）。暗号化されていないか壊れたファイルです"});
    }
    // Columns are reordered only after every check has passed.
    ArrangeColumns(t, table);
    return {SettingsFileState::Loaded, {}, {}};
}

}  // namespace tarvix
