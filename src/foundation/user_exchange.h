// The user exchange file and the validation of one imported row, shared by the console and the
// utility.
//
//   tarvix::TMlb2 file = tarvix::NewExchangeTable();
//   if (tarvix::LoadExchangeFile(path, file) != tarvix::ExchangeFileProblem::None) ...
//   for (bool ok = file.First(); ok; ok = file.Next()) {
//       tarvix::ImportRow row = tarvix::ImportRowOf(file);
//       tarvix::ImportCheck check;  // local = true when the target server is this computer
//       const int code = tarvix::ValidateImportRow(row, check);  // 0: accepted
//   }
//
// The file is plain (never enciphered) CP932 text with CR LF line ends: a header of the ten
// field names in double quotes, then one line per user. Cells are read by field name, letter
// case ignored; other columns are ignored and a missing one reads as "".
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/mlb2.h"

namespace tarvix {

inline constexpr std::array<std::string_view, 10> kExchangeColumns = {
    "User_Name", "User_Alias",   "Dir_Name",     "Dir_Max",  "Dir_Keikoku",
    "Tani",      "Mail_Address", "Flg_Security", "Flg_User", "Msg_No"};

// Positions in an import row (from 0).
enum ImportField : int {
    kImpUserName,
    kImpUserAlias,
    kImpDirName,
    kImpDirMax,
    kImpDirKeikoku,
    kImpTani,
    kImpMailAddress,
    kImpFlgSecurity,
    kImpFlgUser,
    kImpMsgNo,
};

// Import error codes: 0 accepts the row.
inline constexpr std::int32_t kImportOk = 0;
inline constexpr std::int32_t kImportWrongCount = -99;
inline constexpr std::int32_t kImportNoUser = -1;
inline constexpr std::int32_t kImportNoTarget = -3;
inline constexpr std::int32_t kImportBadMax = -4;
inline constexpr std::int32_t kImportBadWarning = -5;
inline constexpr std::int32_t kImportBadUnit = -6;
inline constexpr std::int32_t kImportBadSecurity = -7;
inline constexpr std::int32_t kImportBadOwnerFlag = -8;
inline constexpr std::int32_t kImportBadMsgNo = -9;

// An empty plain table with the ten columns: separator ",", quote '"', not enciphered.
TMlb2 NewExchangeTable();

// Why a file is not an exchange file this program can read; None when it is.
enum class ExchangeFileProblem {
    None,
    Missing,     // cannot be opened (or another program holds it for writing)
    Utf8Bom,     // UTF-8 text with a byte-order mark
    Utf8,        // UTF-8 text without one
    LfLineEnds,  // a line ended by LF alone
};

// Looks at the bytes of a file's text.
ExchangeFileProblem CheckExchangeText(std::string_view bytes);
// How a reader takes a UTF-8 byte-order mark and LF line ends: Strict names them as problems;
// Lenient (the console's import, whose files come from spreadsheets) drops the mark and reads
// LF line ends as CR LF.
enum class ExchangeReading { Strict, Lenient };

// Reads a file into `table` (which takes the file's own columns) after checking its text;
// `table` stays empty unless the answer is None.
ExchangeFileProblem LoadExchangeFile(const std::string& path, TMlb2& table,
                                     ExchangeReading reading = ExchangeReading::Strict);
// The bytes the lenient reading goes on with: without a leading UTF-8 byte-order mark, and
// with every line end outside quotes written CR LF.
std::string LenientExchangeText(std::string_view bytes);
// The reason as a short Japanese text (UTF-8), for messages.
std::string ExchangeProblemText(ExchangeFileProblem problem);

using ImportRow = std::vector<std::string>;

// The ten values of the table's current row, by field name.
ImportRow ImportRowOf(const TMlb2& exchange);

// A whole number: an optional sign and ASCII digits only, within low..high.
std::optional<std::int64_t> ParseWholeNumber(std::string_view text, std::int64_t low,
                                             std::int64_t high);

struct ImportCheck {
    // The target server is this computer: the folder and the security flag are tested.
    bool local = false;
    // The console refuses write restriction on a single file; the utility accepts it.
    bool refuse_file_security = true;
    // Whether the path (CP932) lies on a file system that carries access lists; null asks the
    // file-security component.
    std::function<bool(const std::string&)> carries_acls;
};

// The import error code of one row; the last failing test decides it. On this computer a
// target on a file system without access lists gets Flg_Security "0" (no error). `unitCode`,
// when given, receives the row's unit code: Tani, or 1 (MByte) when Tani fails its test.
std::int32_t ValidateImportRow(ImportRow& row, const ImportCheck& check, int* unitCode = nullptr);

}  // namespace tarvix
