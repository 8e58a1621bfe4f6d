// The user exchange file and the validation of one imported row, shared by the console and the
// utility.
//
//   tarvix::TMlb2 file = tarvix::NewExchangeTable();
//   if (tarvix::LoadExchangeFile(path, file) != tarvix::ExchangeFileProblem::None) ...
//   for (bool ok = file.First(); ok; ok = file.Next()) {
//       tarvix::ImportRow row = tarvix::ImportRowOf(file);
//       tarvix::ImportCheck check;  // local = true when the target server is this computer
//       const int code = tarvix::ValidateImportRow(row, check);  // 0: accepted
//       tarvix::UserEntry entry = tarvix::UserEntryFromExchange(std::move(row));
//   }
//   tarvix::AppendExchangeRow(out, tarvix::ExchangeRowFromUser(entry));  // export
//
// The file is plain (never enciphered) CP932 text with CR LF line ends (LF is read as well): a
// header of the ten field names in double quotes, then one line per user. Cells are read by field
// name, letter case ignored; other columns are ignored and a missing one reads as "".
#pragma once

#include <array>
#include <climits>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/mlb2.h"
#include "foundation/settings_rows.h"
#include "foundation/whole_number.h"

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

// The largest Dir_Max and Dir_Keikoku an import takes: the service's sizes are 64-bit.
inline constexpr std::int64_t kMaxImportSize = INT64_MAX;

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
// Mail_Address breaks the rule of stored address lists (mail_addresses.h).
inline constexpr std::int32_t kImportBadMail = -10;

// An empty plain table with the ten columns: separator ",", quote '"', not enciphered.
TMlb2 NewExchangeTable();

// Why a file is not an exchange file this program can read; None when it is.
enum class ExchangeFileProblem {
    None,
    Missing,  // cannot be opened (or another program holds it for writing)
    Folder,   // not a regular file: a folder, ...
    Device,
    Fifo,
    Socket,
    Binary,   // not text: control bytes outside quoted cells, more than a few
    Utf16,    // UTF-16 text
    Utf8Bom,  // UTF-8 text with a byte-order mark
    Utf8,     // UTF-8 text without one
    Header,   // the first line names a column twice (letter case ignored) or has an empty name
};

// What lies at `path` (links followed): None for a regular file, Missing when nothing does.
ExchangeFileProblem ExchangeFileKind(const std::string& path);

// Looks at the bytes of a file's text. A UTF-8 byte-order mark before Shift_JIS text and LF line
// ends are no problem: files from spreadsheets have them. Control bytes in quoted cells and
// end-of-file marks (0x1A) at the end are text too. Which bytes are UTF-8: GuessExchangeEncoding.
// `detail`, when given, receives for UTF-8 that reads as Shift_JIS too the line both ways.
ExchangeFileProblem CheckExchangeText(std::string_view bytes, std::string* detail = nullptr);

// Reads a file into `table` (which takes the file's own columns) after checking its text; `table`
// stays empty unless the answer is None. A leading UTF-8 byte-order mark is dropped, every line
// end outside quotes reads as CR LF, and end-of-file marks and empty lines after the last line
// are no rows. `rowLines`, when given, receives the line of the file (from 1, the header being
// line 1) on which each row begins; `detail` what is wrong with the text or the first line.
// The console and the utility both read this way.
ExchangeFileProblem LoadExchangeFile(const std::string& path, TMlb2& table,
                                     std::vector<int>* rowLines = nullptr,
                                     std::string* detail = nullptr);

// The reason as a Japanese text (UTF-8) for messages; for text in another encoding it says how
// to convert the file, followed by `detail` (CheckExchangeText's) on a line of its own.
std::string ExchangeProblemText(ExchangeFileProblem problem, const std::string& detail = "");

// The columns of kExchangeColumns that a loaded file lacks, in that order.
std::vector<std::string> MissingExchangeColumns(const TMlb2& exchange);
// Why such a file cannot give rows, naming the missing columns and the expected header (UTF-8).
std::string MissingColumnsText(const std::vector<std::string>& missing);

// The ten cells of an exchange row, in the order of kExchangeColumns.
using ImportRow = std::vector<std::string>;

// The ten values of the table's current row, by field name.
ImportRow ImportRowOf(const TMlb2& exchange);

// Appends `row` to an exchange table, each cell into its field by name.
void AppendExchangeRow(TMlb2& exchange, ImportRow row);

// The two directions between an exchange row and a user entry: each of the ten cells goes to
// its user column as it stands (User_Name user_name, User_Alias user_alias, Dir_Name dir_name,
// Dir_Max dir_max, Dir_Keikoku dir_keikoku, Tani tani, Mail_Address mail_addr, Flg_Security
// security_flg, Flg_User owner_flg, Msg_No msg_no). An imported entry starts unmeasured
// (dir_now "0") with no notice given (keikoku_flg and over_flg off); a cell the row lacks
// reads as "".
UserEntry UserEntryFromExchange(ImportRow row);
ImportRow ExchangeRowFromUser(UserEntry entry);

// A number of the exchange file and the user table: an optional sign and ASCII digits only (no
// blanks), within low..high.
constexpr WholeNumberPolicy ImportNumber(std::int64_t low = INT64_MIN, std::int64_t high = INT64_MAX) {
    return {.sign = WholeNumberPolicy::Sign::PlusOrMinus, .low = low, .high = high};
}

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

// What an import error code means, as one Japanese line (UTF-8) such as "-6: Tani が ...";
// "" for 0.
std::string ImportErrorText(std::int32_t code);

}  // namespace tarvix
