#include "foundation/user_exchange.h"

#include <sys/stat.h>

#include <charconv>
#include <fstream>
#include <iterator>

#include "foundation/file_security.h"
#include "foundation/sjis.h"

namespace tarvix {

namespace {

// True when the bytes hold at least one UTF-8 sequence of three or four bytes (every Japanese
// character in UTF-8) and nothing that is not UTF-8. Japanese CP932 text practically never
// passes: its lead bytes 0x81-0x9F are UTF-8 continuation bytes. Two-byte sequences alone do not
// count: two half-width katakana in CP932 ("ﾅｶ", C5 B6) are one.
bool LooksLikeUtf8(std::string_view bytes) {
    bool multiByte = false;
    for (std::size_t i = 0; i < bytes.size();) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        std::size_t extra = 0;
        if (c < 0x80) {
            ++i;
            continue;
        }
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
        } else {
            return false;
        }
        if (i + extra >= bytes.size()) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto t = static_cast<unsigned char>(bytes[i + k]);
            if (t < 0x80 || t > 0xBF) return false;
        }
        multiByte = multiByte || extra >= 2;
        i += extra + 1;
    }
    return multiByte;
}

bool IsFlag(std::string_view text) { return text == "0" || text == "1"; }

}  // namespace

TMlb2 NewExchangeTable() {
    TMlb2 t;
    t.Separator = ',';
    t.QuoteChar = '"';
    t.Encrypted = false;
    for (auto name : kExchangeColumns) t.AddField(std::string(name));
    return t;
}

ExchangeFileProblem CheckExchangeText(std::string_view bytes) {
    if (bytes.starts_with("\xEF\xBB\xBF")) return ExchangeFileProblem::Utf8Bom;
    bool quoted = false;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '"') {
            quoted = !quoted;  // a doubled quote toggles twice
        } else if (sjis::IsLeadByte(c) && i + 1 < bytes.size()) {
            ++i;
        } else if (c == '\n' && !quoted && (i == 0 || bytes[i - 1] != '\r')) {
            return ExchangeFileProblem::LfLineEnds;
        }
    }
    if (LooksLikeUtf8(bytes)) return ExchangeFileProblem::Utf8;
    return ExchangeFileProblem::None;
}

std::string LenientExchangeText(std::string_view bytes) {
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 16);
    bool quoted = false;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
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
    return out;
}

ExchangeFileProblem LoadExchangeFile(const std::string& path, TMlb2& table,
                                     ExchangeReading reading) {
    table = NewExchangeTable();
    std::ifstream in(path, std::ios::binary);
    if (!in) return ExchangeFileProblem::Missing;
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return ExchangeFileProblem::Missing;
    if (reading == ExchangeReading::Lenient) bytes = LenientExchangeText(bytes);
    if (const auto problem = CheckExchangeText(bytes); problem != ExchangeFileProblem::None)
        return problem;
    TMlb2 loaded = NewExchangeTable();
    if (reading == ExchangeReading::Lenient ? !loaded.LoadFromBytes(bytes)
                                            : !loaded.LoadFromFile(path))
        return ExchangeFileProblem::Missing;
    table = std::move(loaded);
    return ExchangeFileProblem::None;
}

std::string ExchangeProblemText(ExchangeFileProblem problem) {
    switch (problem) {
        case ExchangeFileProblem::None:
            return "";
        case ExchangeFileProblem::Missing:
            return "ファイルを読み込めません。";
        case ExchangeFileProblem::Utf8Bom:
        case ExchangeFileProblem::Utf8:
            return "ファイルの文字コードがShift_JISではありません（UTF-8）。";
        case ExchangeFileProblem::LfLineEnds:
            return "ファイルの改行コードがCR LFではありません（LF）。";
    }
    return "";
}

ImportRow ImportRowOf(const TMlb2& exchange) {
    ImportRow row;
    row.reserve(kExchangeColumns.size());
    for (auto name : kExchangeColumns) row.push_back(exchange.GetFieldByName(name));
    return row;
}

std::optional<std::int64_t> ParseWholeNumber(std::string_view text, std::int64_t low,
                                             std::int64_t high) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    std::uint64_t magnitude = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    std::int64_t value = 0;
    if (negative) {
        if (magnitude > static_cast<std::uint64_t>(INT64_MAX) + 1) return std::nullopt;
        value = magnitude == static_cast<std::uint64_t>(INT64_MAX) + 1
                    ? INT64_MIN
                    : -static_cast<std::int64_t>(magnitude);
    } else {
        if (magnitude > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        value = static_cast<std::int64_t>(magnitude);
    }
    if (value < low || value > high) return std::nullopt;
    return value;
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
        std::string& security = row[kImpFlgSecurity];
        if (!exists) {
            result = kImportNoTarget;
        } else if (!IsFlag(security)) {
            result = kImportBadSecurity;
        } else if (check.refuse_file_security && S_ISREG(st.st_mode) && security == "1") {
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
            if (!carries) security.assign(1, '0');
        }
    }

    if (!ParseWholeNumber(row[kImpDirMax], 0, 999999)) result = kImportBadMax;
    if (!ParseWholeNumber(row[kImpDirKeikoku], 0, 999999)) result = kImportBadWarning;
    if (const auto unit = ParseWholeNumber(row[kImpTani], 0, 3)) {
        if (unitCode) *unitCode = static_cast<int>(*unit);
    } else {
        result = kImportBadUnit;
        if (unitCode) *unitCode = 1;
    }
    if (!IsFlag(row[kImpFlgUser])) result = kImportBadOwnerFlag;
    if (!ParseWholeNumber(row[kImpMsgNo], 0, 9)) result = kImportBadMsgNo;
    return result;
}

}  // namespace tarvix
