// The three settings tables of a quota server: their columns in binding order, the defaults of
// a new row, and the files a new installation starts from.
//
//   tarvix::TMlb2 users;
//   tarvix::SetFixedColumns(users, tarvix::SettingsTable::User);  // ",", enciphered, 13 fields
//   users.LoadFromFile(root + "/" + tarvix::SettingsFileName(tarvix::SettingsTable::User));
//   tarvix::WriteDefaultSettingsFiles(root);  // creates quota.csv, msg.csv, env.csv if missing
//
// The column order is a contract with the protocol and with every program: rows travel and are
// stored by position. Default values are CP932 texts, as every cell.
#pragma once

#include <chrono>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/mlb2.h"

namespace tarvix {

enum class SettingsTable { User, Message, Environment };

struct SettingsColumn {
    std::string_view name;
    // Value of the column in a new row. Message texts come from DefaultMessageSubject/Body.
    std::string_view defaultValue;
};

// Columns in their binding order: user 13, message 23, environment 28.
std::span<const SettingsColumn> Columns(SettingsTable table);

// "quota.csv", "msg.csv" or "env.csv" inside RootDir.
std::string SettingsFileName(SettingsTable table);

// Empties `t` and gives it the table's fields (all "STRING") and the settings-file format:
// separator ",", quote '"', enciphered with `passPhrase`.
void SetFixedColumns(TMlb2& t, SettingsTable table,
                     std::string_view passPhrase = kSettingsPassPhrase);

// Cells of a new row in column order. For the message table `msgNo` is the set ("0" to "9");
// set 0 ("no messages") sends no mail, runs no command and shows no pop-up.
std::vector<std::string> DefaultRow(SettingsTable table, int msgNo = 1);

// Texts of a message set as the console's Default buttons give them (CP932). A body is a memo
// text: every line ends with CR LF.
enum class MessageKind { Warning, Over, Release };
std::string DefaultMessageSubject();
std::string DefaultMessageBody(MessageKind kind);

// The table a new installation starts from: user table without rows, message table with the
// ten sets "0" to "9" in order, environment table with one row of defaults.
TMlb2 DefaultSettingsTable(SettingsTable table, std::string_view passPhrase = kSettingsPassPhrase);

// Writes the default table of each settings file that does not exist yet in `rootDir` (an
// operating-system path); existing files are never touched. Throws std::system_error.
void WriteDefaultSettingsFiles(const std::string& rootDir,
                               std::string_view passPhrase = kSettingsPassPhrase);

// Loading a settings file so that a file which is not what it should be is never mistaken for
// one: the table is then left with its fixed columns and no rows, and the caller must keep the
// file as it stands (never save over it) and say why.
enum class SettingsFileState {
    Loaded,   // the file's fields and rows (an empty file gives the fixed columns)
    Missing,  // no such file: a new installation
    Refused,  // unreadable, or not a settings table of this kind: `reason` says why
};
struct SettingsFileLoad {
    SettingsFileState state = SettingsFileState::Missing;
    std::string reason;  // English, with the operating system's error text
    // The same in Japanese (UTF-8) for the console's boxes; the operating system's error text
    // stays as the system gives it.
    std::string reason_ja;
};

// Why `t` as loaded from a file cannot be that settings table: "" when its fields hold every
// column of `table` (a message table may lack msg_no, see ArrangeColumns), else a text (English)
// naming the file and the columns it lacks. Such a file must be kept as it stands, never saved
// over with fewer columns.
std::string MissingFieldsReason(const TMlb2& t, SettingsTable table);

// Puts the columns of `t`, as loaded from a file whose fields passed MissingFieldsReason, in the
// table's own order, each found by its name (letter case ignored): rows travel and are saved in
// that order. Columns that are none of the table's follow in the file's order. A message table
// without msg_no gets its sets numbered by position, row 1 being set 0.
void ArrangeColumns(TMlb2& t, SettingsTable table);

// Loads `path` (an operating-system path) into `t`, after SetFixedColumns. Refused: a folder or
// other non-file, a symbolic link to nothing, a file that cannot be opened, one locked by a
// writer for longer than `lockWait`, a byte-order mark, bytes that no settings file holds, line
// ends that are not CR LF, a first line that names a field twice (letter case ignored) or has an
// empty name, or lacks any of the table's field names (`reason` names them), a cell that does not
// decipher with `passPhrase`. A loaded table's columns are arranged
// by ArrangeColumns.
SettingsFileLoad LoadSettingsFile(TMlb2& t, SettingsTable table, const std::string& path,
                                  std::chrono::milliseconds lockWait,
                                  std::string_view passPhrase = kSettingsPassPhrase);

}  // namespace tarvix
