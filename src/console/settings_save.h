// Saving a server's settings: the version gate, the check that every text can be stored and the
// local write order. The three remote writes are the protocol client's (console_client.h).
//
//   if (!VersionAllowsSave(version)) show(VersionRefusedMessage());
//   auto fields = UnsavableFields(users, msgs, env);         // texts holding "|"
//   auto local = WriteLocalSettings(rootDir, users, msgs, env);   // quota, quotaback, msg, env
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/mlb2.h"

namespace console {

// A remote server takes a save only when the last four characters of its version text sort,
// byte by byte, at or after "3.15" ("10.0" sorts before it and is refused).
bool VersionAllowsSave(std::string_view version);
std::string VersionRefusedMessage();  // CP932

// Captions of the cells that hold a "|" (which would make every later read of the server take
// the row for a start line): user cells by row, message cells by set, environment cells.
std::vector<std::string> UnsavableFields(const tarvix::TMlb2& users, const tarvix::TMlb2& msgs,
                                         const tarvix::TMlb2& env);
// The refusal for texts that cannot be saved: those holding "|" and, from the widgets, those
// with a character that has no CP932 form. Nothing is written.
std::string BarRefusedMessage(const std::vector<std::string>& fields);
// The one-line texts of the tables (foundation/one_line_text.h) put in their stored form: every
// address list trimmed and joined, every server name trimmed. What breaks a rule (a control
// character in a subject or a name, an address the mail path cannot send, more than three
// addresses) is left as it was and listed as "caption: why".
std::vector<std::string> StoreOneLineTexts(tarvix::TMlb2& users, tarvix::TMlb2& msgs,
                                           tarvix::TMlb2& env);
std::string OneLineRefusedMessage(const std::vector<std::string>& faults);
std::string UnconvertibleRefusedMessage(const std::vector<std::string>& fields);
// The same refusal where a field is taken (the user dialog's OK, the mail test): nothing is
// stored or sent.
std::string UnconvertibleFieldsMessage(const std::vector<std::string>& fields);
// A port edit that is no port number.
std::string PortRefusedMessage(const std::string& field);

// The files of this computer, in the order they are written.
inline constexpr const char* kLocalSaveOrder[] = {"quota.csv", "quotaback.csv", "msg.csv",
                                                  "env.csv"};

struct LocalSaveResult {
    bool ok = true;
    std::string failed_file;  // the file that could not be written
    std::string error;        // the system's reason (UTF-8)
    std::size_t written = 0;  // files of kLocalSaveOrder written before the failure
};

// Writes one table to one path; throws std::system_error. Tests replace it.
using TableFileWriter = std::function<void(const tarvix::TMlb2&, const std::string& path)>;

// The tables whose files are kept as they stand (user, message, environment).
using KeptFiles = std::array<bool, 3>;

// quota.csv and quotaback.csv from `users`, then msg.csv and env.csv, into `rootDir` (an
// operating-system path); each file is replaced whole, except those of the `kept` tables. Stops
// at the first failure.
LocalSaveResult WriteLocalSettings(const std::string& rootDir, const tarvix::TMlb2& users,
                                   const tarvix::TMlb2& msgs, const tarvix::TMlb2& env,
                                   const TableFileWriter& writer = {}, const KeptFiles& kept = {});
// "設定ファイルの保存に失敗しました。" with the file and the reason (CP932).
std::string LocalSaveFailedMessage(const LocalSaveResult& result);

// The files of this computer's tables that exist although their table held nothing when the
// pages were filled (`unloaded`: user, message, environment): they could not be read, and a
// save must not replace them. Operating-system paths.
std::vector<std::string> UnreadLocalFiles(const std::string& rootDir,
                                          const std::array<bool, 3>& unloaded);
// Which tables those files are, for WriteLocalSettings.
KeptFiles KeptTables(const std::vector<std::string>& unreadFiles);
// After a save that wrote the other files: these were kept as they stand (CP932).
std::string KeptFilesMessage(const std::vector<std::string>& files);

// A settings file the service would refuse, and why (Japanese, UTF-8, from the reader).
struct RefusedFile {
    std::string name;
    std::string reason;
};
// At opening: these files show as empty pages (env.csv as the defaults) and are never saved
// over (CP932).
std::string RefusedFilesMessage(const std::vector<RefusedFile>& files);

// "リモートサーバへの保存に失敗しました。" with its hint (CP932).
std::string RemoteSaveFailedMessage();  // CP932

}  // namespace console
