#include "foundation/user_exchange.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "foundation/exchange_encoding.h"
#include "foundation/file_security.h"
#include "foundation/mail_addresses.h"
#include "foundation/one_line_text.h"
#include "foundation/sjis.h"

namespace tarvix {

namespace {

// The old end-of-file mark some editors still write after the last line.
constexpr char kEndOfFileMark = '\x1A';

// The exchange file takes a flag only as "0" or "1".
bool IsFlag(const Flag& cell) { return cell.IsOn() || cell.IsOff(); }

// The one correspondence of the exchange columns and the user entry's members.
template <class Entry, class F>
void EachExchangeCell(Entry& entry, F&& f) {
    f(kImpUserName, entry.user_name);
    f(kImpUserAlias, entry.user_alias);
    f(kImpDirName, entry.dir_name);
    f(kImpDirMax, entry.dir_max);
    f(kImpDirKeikoku, entry.dir_keikoku);
    f(kImpTani, entry.tani);
    f(kImpMailAddress, entry.mail_addr);
    f(kImpFlgSecurity, entry.security_flg.text);
    f(kImpFlgUser, entry.owner_flg.text);
    f(kImpMsgNo, entry.msg_no);
}

}  // namespace

TMlb2 NewExchangeTable() {
    TMlb2 t;
    t.Separator = ',';
    t.QuoteChar = '"';
    t.Encrypted = false;
    for (auto name : kExchangeColumns) t.AddField(std::string(name));
    return t;
}

ExchangeFileProblem ExchangeFileKind(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return ExchangeFileProblem::Missing;
    if (S_ISREG(st.st_mode)) return ExchangeFileProblem::None;
    if (S_ISDIR(st.st_mode)) return ExchangeFileProblem::Folder;
    if (S_ISFIFO(st.st_mode)) return ExchangeFileProblem::Fifo;
    if (S_ISSOCK(st.st_mode)) return ExchangeFileProblem::Socket;
    return ExchangeFileProblem::Device;
}

ExchangeFileProblem CheckExchangeText(std::string_view bytes, std::string* detail) {
    if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF"))
        return ExchangeFileProblem::Utf16;
    const bool mark = bytes.starts_with("\xEF\xBB\xBF");
    if (mark) bytes.remove_prefix(3);
    while (bytes.ends_with(kEndOfFileMark)) bytes.remove_suffix(1);
    // Text holds no control bytes but TAB, LF and CR (a trail byte of Shift_JIS is 0x40 or more).
    // UTF-16 without its mark shows as NULs in every other byte. A cell may hold a few others
    // (the service keeps whatever a cell is given, and the export writes it in quotes); a file
    // with more than a few control bytes outside quotes, over 1 in 32 of its bytes, is not text.
    std::size_t nuls[2] = {0, 0};
    std::size_t outside = 0;
    bool control = false;
    bool quoted = false;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c == '"') quoted = !quoted;
        if (c >= 0x20 || c == '\t' || c == '\n' || c == '\r') continue;
        if (c == 0) ++nuls[i % 2];
        control = true;
        if (!quoted) ++outside;
    }
    if (control) {
        const std::size_t nul = nuls[0] + nuls[1];
        if (nul * 4 >= bytes.size() && (nuls[0] == 0 || nuls[1] == 0))
            return ExchangeFileProblem::Utf16;
        if (outside > 4 && outside * 32 > bytes.size()) return ExchangeFileProblem::Binary;
    }
    const EncodingGuess guess = GuessExchangeEncoding(bytes, mark);
    if (guess.encoding == TextEncoding::ShiftJis) return ExchangeFileProblem::None;
    if (detail) *detail = Utf8RefusalDetail(guess);
    return mark ? ExchangeFileProblem::Utf8Bom : ExchangeFileProblem::Utf8;
}

namespace {

// Every line end outside quotes written CR LF, in place of `bytes`, without the mark.
void ToCrLf(std::string& bytes) {
    std::size_t from = bytes.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    std::size_t added = 0;
    bool quoted = false;
    for (std::size_t i = from; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '"') {
            quoted = !quoted;  // a doubled quote toggles twice
        } else if (sjis::IsLeadByte(c) && i + 1 < bytes.size()) {
            ++i;
        } else if (c == '\n' && !quoted && (i == 0 || bytes[i - 1] != '\r')) {
            ++added;
        }
    }
    if (from == 0 && added == 0) return;
    std::string out;
    out.reserve(bytes.size() - from + added);
    quoted = false;
    for (std::size_t i = from; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '"') {
            quoted = !quoted;
        } else if (sjis::IsLeadByte(c) && i + 1 < bytes.size()) {
            out += c;
            out += bytes[++i];
            continue;
        } else if (c == '\n' && !quoted && (i == 0 || bytes[i - 1] != '\r')) {
            out += '\r';
        }
        out += c;
    }
    bytes = std::move(out);
}

// Drops what follows the last line of a text (CR LF line ends): end-of-file marks and empty
// lines, which are no rows. Line ends inside an open quote belong to its cell.
void DropFileEnd(std::string& bytes) {
    while (!bytes.empty() && bytes.back() == kEndOfFileMark) bytes.pop_back();
    std::size_t end = bytes.size();
    while (end > 0 && (bytes[end - 1] == '\r' || bytes[end - 1] == '\n')) --end;
    if (end == bytes.size()) return;
    bool quoted = false;
    for (std::size_t i = 0; i < end; ++i)
        if (bytes[i] == '"') quoted = !quoted;
    if (quoted) return;
    bytes.resize(end);
    bytes += "\r\n";
}

// The line (from 1, as an editor counts them) on which each data row of a CR LF text begins.
// A row ends at a CR outside quotes, as the table reads it; the header is line 1.
std::vector<int> RowLines(std::string_view bytes) {
    std::vector<int> starts;
    int line = 1;
    bool quoted = false;
    bool pending = false;  // a line end outside quotes was read: a row begins at the next byte
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (pending && c != '\n') {
            starts.push_back(line);
            pending = false;
        }
        if (c == '"') {
            quoted = !quoted;
        } else if (c == '\n') {
            ++line;
        } else if (c == '\r') {
            if (i + 1 >= bytes.size() || bytes[i + 1] != '\n') ++line;
            if (!quoted) pending = true;
        }
    }
    return starts;
}

}  // namespace

ExchangeFileProblem LoadExchangeFile(const std::string& path, TMlb2& table,
                                     std::vector<int>* rowLines, std::string* detail) {
    table = NewExchangeTable();
    if (const auto kind = ExchangeFileKind(path);
        kind != ExchangeFileProblem::None && kind != ExchangeFileProblem::Missing)
        return kind;
    // Non-blocking, so that a FIFO put there since the look above cannot hold the reader.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return ExchangeFileProblem::Missing;
    std::string bytes;
    ExchangeFileProblem problem = ExchangeFileProblem::None;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        problem = ExchangeFileProblem::Missing;
    } else if (!S_ISREG(st.st_mode)) {
        problem = ExchangeFileProblem::Device;
    } else if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
        problem = ExchangeFileProblem::Missing;  // another program of the system is writing it
    } else {
        bytes.reserve(static_cast<std::size_t>(st.st_size));
        char block[65536];
        for (;;) {
            const ssize_t n = ::read(fd, block, sizeof block);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) problem = ExchangeFileProblem::Missing;
            if (n <= 0) break;
            bytes.append(block, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    if (problem == ExchangeFileProblem::None) problem = CheckExchangeText(bytes, detail);
    if (problem != ExchangeFileProblem::None) return problem;
    ToCrLf(bytes);
    DropFileEnd(bytes);
    TMlb2 loaded = NewExchangeTable();
    if (!loaded.LoadFromBytes(bytes)) return ExchangeFileProblem::Missing;
    if (const TMlb2::HeaderFault& fault = loaded.FirstHeaderFault(); fault.column > 0) {
        if (detail) {
            const std::string at = std::to_string(fault.column) + " 列目の列名";
            // Shown on a terminal: no control byte, nothing that is no UTF-8.
            std::string name;
            const bool raw = !sjis::TryToUtf8(fault.name, name);
            if (raw) name = fault.name;
            for (char& c : name)
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F ||
                    (raw && static_cast<unsigned char>(c) >= 0x80))
                    c = '?';
            *detail = fault.first == 0 ? at + "が空です。"
                                       : at + "「" + name + "」は " + std::to_string(fault.first) +
                                             " 列目と同じです（大文字と小文字は区別しません）。";
        }
        return ExchangeFileProblem::Header;
    }
    if (rowLines) *rowLines = RowLines(bytes);
    table = std::move(loaded);
    return ExchangeFileProblem::None;
}

std::string ExchangeProblemText(ExchangeFileProblem problem, const std::string& detail) {
    auto convert = [&detail](const std::string& from, const std::string& example) {
        return "ファイルの文字コードがShift_JISではありません（" + from + "）。" + example +
               (detail.empty() ? "" : "\n" + detail);
    };
    switch (problem) {
        case ExchangeFileProblem::None:
            return "";
        case ExchangeFileProblem::Missing:
            return "ファイルを読み込めません。";
        case ExchangeFileProblem::Folder:
            return "通常のファイルではありません（フォルダ）。";
        case ExchangeFileProblem::Device:
            return "通常のファイルではありません（デバイス）。";
        case ExchangeFileProblem::Fifo:
            return "通常のファイルではありません（FIFO）。";
        case ExchangeFileProblem::Socket:
            return "通常のファイルではありません（ソケット）。";
        case ExchangeFileProblem::Binary:
            return "テキストファイルではありません（制御文字や NUL を含みます）。";
        case ExchangeFileProblem::Utf16:
            return convert("UTF-16",
                           "iconv -f UTF-16 -t CP932 で Shift_JIS に変換してから読み込んでください"
                           "（例: iconv -f UTF-16 -t CP932 users.csv > users-sjis.csv）。");
        case ExchangeFileProblem::Utf8Bom:
            return convert(
                "UTF-8",
                "先頭のバイト順マークを除き、iconv -f UTF-8 -t CP932 で Shift_JIS に変換して"
                "から読み込んでください（例: sed '1s/^\\xEF\\xBB\\xBF//' users.csv | "
                "iconv -f UTF-8 -t CP932 > users-sjis.csv）。");
        case ExchangeFileProblem::Header:
            return "1 行目の列名が正しくないため、読み込みを中止しました（列の値が別の列に入って"
                   "しまいます）。" +
                   (detail.empty() ? "" : "\n" + detail);
        case ExchangeFileProblem::Utf8:
            return convert("UTF-8",
                           "iconv -f UTF-8 -t CP932 で Shift_JIS に変換してから読み込んでください"
                           "（例: iconv -f UTF-8 -t CP932 users.csv > users-sjis.csv）。");
    }
    return "";
}

std::vector<std::string> MissingExchangeColumns(const TMlb2& exchange) {
    std::vector<std::string> missing;
    for (auto name : kExchangeColumns)
        if (exchange.FieldNumber(name) == 0) missing.emplace_back(name);
    return missing;
}

std::string MissingColumnsText(const std::vector<std::string>& missing) {
    std::string names, all;
    for (const auto& name : missing) names += (names.empty() ? "" : ", ") + name;
    for (auto name : kExchangeColumns) all += (all.empty() ? "" : ", ") + std::string(name);
    return "ファイルの 1 行目に次の列が見つかりません: " + names + "（1 行目には " + all +
           " の列名を、カンマ「,」で区切って並べます）。";
}

ImportRow ImportRowOf(const TMlb2& exchange) {
    ImportRow row;
    row.reserve(kExchangeColumns.size());
    for (auto name : kExchangeColumns) row.push_back(exchange.GetFieldByName(name));
    return row;
}

void AppendExchangeRow(TMlb2& exchange, ImportRow row) {
    exchange.AppendRow();
    for (std::size_t i = 0; i < kExchangeColumns.size() && i < row.size(); ++i)
        exchange.SetFieldByName(kExchangeColumns[i], std::move(row[i]));
}

UserEntry UserEntryFromExchange(ImportRow row) {
    UserEntry entry;
    entry.dir_now = "0";
    entry.keikoku_flg.Set(false);
    entry.over_flg.Set(false);
    EachExchangeCell(entry, [&row](ImportField field, std::string& cell) {
        if (static_cast<std::size_t>(field) < row.size()) cell = std::move(row[field]);
    });
    return entry;
}

ImportRow ExchangeRowFromUser(UserEntry entry) {
    ImportRow row(kExchangeColumns.size());
    EachExchangeCell(
        entry, [&row](ImportField field, std::string& cell) { row[field] = std::move(cell); });
    return row;
}

std::int32_t ValidateImportRow(ImportRow& row, const ImportCheck& check, int* unitCode) {
    if (row.size() != kExchangeColumns.size()) return kImportWrongCount;
    // "|" separates the fields of a protocol line: a row holding one would be stored but then
    // dropped by every later read of the table, so it cannot travel as its ten fields.
    for (const std::string& cell : row)
        if (sjis::Find(cell, '|') != sjis::npos) return kImportWrongCount;
    std::int32_t result = kImportOk;
    if (row[kImpUserName].empty()) result = kImportNoUser;

    if (check.local) {
        std::string osPath;
        struct stat st {};
        const bool exists = sjis::TryToUtf8(row[kImpDirName], osPath) && !osPath.empty() &&
                            ::stat(osPath.c_str(), &st) == 0 &&
                            (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode));
        Flag security{row[kImpFlgSecurity]};
        if (!exists) {
            result = kImportNoTarget;
        } else if (!IsFlag(security)) {
            result = kImportBadSecurity;
        } else if (check.refuse_file_security && S_ISREG(st.st_mode) && security.IsOn()) {
            result = kImportBadSecurity;
        } else {
            bool carries = false;
            if (check.carries_acls) {
                carries = check.carries_acls(row[kImpDirName]);
            } else {
                TNTFileSecurity fs;
                fs.SetFileName(row[kImpDirName]);
                carries = fs.IsNTFS();
            }
            if (!carries) {
                security.Set(false);
                row[kImpFlgSecurity] = std::move(security.text);
            }
        }
    }

    if (!ParseWholeNumber(row[kImpDirMax], ImportNumber(0, kMaxImportSize))) result = kImportBadMax;
    if (!ParseWholeNumber(row[kImpDirKeikoku], ImportNumber(0, kMaxImportSize))) result = kImportBadWarning;
    if (const auto unit = ParseWholeNumber(row[kImpTani], ImportNumber(0, 3))) {
        if (unitCode) *unitCode = static_cast<int>(*unit);
    } else {
        result = kImportBadUnit;
        if (unitCode) *unitCode = 1;
    }
    if (!IsFlag(Flag{row[kImpFlgUser]})) result = kImportBadOwnerFlag;
    if (!ParseWholeNumber(row[kImpMsgNo], ImportNumber(0, 9))) result = kImportBadMsgNo;
    // Stored as every other way in stores an address list: its addresses trimmed and joined.
    if (OneLineCheck mail = CheckOneLine(OneLineKind::Addresses, row[kImpMailAddress]); mail.fault)
        result = kImportBadMail;
    else
        row[kImpMailAddress] = std::move(mail.text);
    return result;
}

std::string ImportErrorText(std::int32_t code) {
    const std::string size =
        " が 0 から " + std::to_string(kMaxImportSize) + " までの整数ではありません。";
    switch (code) {
        case kImportOk:
            return "";
        case kImportWrongCount:
            return "-99: 列の数が 10 ではないか、値に半角の「|」があります。";
        case kImportNoUser:
            return "-1: User_Name が空です。";
        case kImportNoTarget:
            return "-3: Dir_Name が、このコンピュータにあるフォルダでもファイルでもありません。";
        case kImportBadMax:
            return "-4: Dir_Max" + size;
        case kImportBadWarning:
            return "-5: Dir_Keikoku" + size;
        case kImportBadUnit:
            return "-6: Tani が 0、1、2、3 のいずれでもありません。";
        case kImportBadSecurity:
            return "-7: Flg_Security が 0 でも 1 "
                   "でもありません（またはファイルへの書込制限です）。";
        case kImportBadOwnerFlag:
            return "-8: Flg_User が 0 でも 1 でもありません。";
        case kImportBadMsgNo:
            return "-9: Msg_No が 0 から 9 までの整数ではありません。";
        case kImportBadMail:
            return "-10: Mail_Address に制御文字（TAB など）か、メールサーバへ送信できない文字（全角文字、"
                   "アドレス中の空白）があるか、メールアドレスが " +
                   std::to_string(kMailAddressLimit) + " 件を超えています。";
    }
    return std::to_string(code) + ": 不明なエラーコードです。";
}

}  // namespace tarvix
