/*
 * Checks settings before a save, builds the CP932 refusal and report texts, and writes the local
 * table files. UnsavableFields and StoreOneLineTexts walk the user, message and environment tables
 * cell by cell and return captions of the cells that cannot be stored. The message functions turn
 * such lists into a heading followed by one item per line. UnreadLocalFiles finds files whose
 * tables could not be read, and KeptTables turns them into the flags WriteLocalSettings uses to
 * skip them while it replaces the other files in kLocalSaveOrder. kTableFiles sets the order
 * (user, message, environment) that these flag arrays share.
 */
#include "console/settings_save.h"

#include <filesystem>
#include <functional>
#include <system_error>

#include "console/cp932_text.h"
#include "console/env_values.h"
#include "console/message_sets.h"
#include "console/user_grid_model.h"
#include "foundation/one_line_text.h"
#include "foundation/settings_rows.h"
#include "foundation/sjis.h"
#include "foundation/whole_number.h"

namespace console {

namespace {

// The files of the user, message and environment tables.
const char* const kTableFiles[] = {"quota.csv", "msg.csv", "env.csv"};

// Cells are CP932 text, where the byte of '|' can also be the second byte of a double-byte
// character, so the search goes through sjis::Find and not a plain byte search.
bool HasBar(std::string_view cell) { return sjis::Find(cell, '|') != sjis::npos; }

// CRLF goes before every field, so after a heading each item sits on its own line; an empty list
// adds nothing.
std::string JoinFields(const std::vector<std::string>& fields) {
    std::string text;
    for (const auto& field : fields) text += "\r\n" + field;
    return text;
}

}  // namespace

bool VersionAllowsSave(std::string_view version) {
    // Only the last four characters are compared, and a shorter text is compared whole: "Ver 3.20"
    // gives "3.20", which sorts after "3.15" and is allowed, while "3.1" is a prefix of "3.15",
    // sorts before it and is refused.
    const std::string_view tail = version.size() > 4 ? version.substr(version.size() - 4) : version;
    return tail.compare("3.15") >= 0;
}

std::string VersionRefusedMessage() {
    return Cp("保存先のリモートサーバは下位バージョンとなっており保存できません。");
}

std::vector<std::string> UnsavableFields(const tarvix::TMlb2& users, const tarvix::TMlb2& msgs,
                                         const tarvix::TMlb2& env) {
    std::vector<std::string> fields;
    for (int r = 1; r <= users.RowCount(); ++r)
        for (int c = 1; c <= users.FieldCount(); ++c)
            if (HasBar(users.GetCell(c, r)))
                fields.push_back(UserFieldCaption(r, users.FieldNames()[c - 1]));
    // A set is named by its number as msg_no reads, or by its row without the column.
    const auto setNumber =
        tarvix::RowBinding<tarvix::MessageSet>(msgs).ColumnOf(&tarvix::MessageSet::msg_no);
    // Without a msg_no column the set is the 0-based row index, so row 1 is set 0; a msg_no that
    // does not parse names set 0.
    auto setOf = [&](int r) {
        const std::string* number = setNumber.In(msgs.Rows()[r - 1]);
        if (!number) return r - 1;
        return static_cast<int>(
            tarvix::ParseWholeNumber(*number, tarvix::kLeadingInt32).value_or(0));
    };
    for (int r = 1; r <= msgs.RowCount(); ++r)
        for (int c = 1; c <= msgs.FieldCount(); ++c)
            if (HasBar(msgs.GetCell(c, r)))
                fields.push_back(MsgFieldCaption(setOf(r), msgs.FieldNames()[c - 1]));
    // Only the first row of the environment table is checked, and an empty table adds nothing.
    for (int c = 1; c <= env.FieldCount(); ++c)
        if (env.RowCount() > 0 && HasBar(env.GetCell(c, 1)))
            fields.push_back(EnvFieldCaption(env.FieldNames()[c - 1]));
    return fields;
}

std::string BarRefusedMessage(const std::vector<std::string>& fields) {
    return Cp("次の項目に「|」が含まれているため保存できません。") + JoinFields(fields);
}

std::vector<std::string> StoreOneLineTexts(tarvix::TMlb2& users, tarvix::TMlb2& msgs,
                                           tarvix::TMlb2& env) {
    // Each cell that passes gets its stored form written back, so the tables change even when
    // faults are returned.
    std::vector<std::string> faults;
    auto each = [&](tarvix::SettingsTable kind, tarvix::TMlb2& t,
                    const std::function<std::string(int, const std::string&)>& caption) {
        const std::vector<std::string>& names = t.FieldNames();
        for (int r = 0; r < t.RowCount(); ++r) {
            tarvix::TMlb2::Row& row = *t.RowObject(r);
            // The walk stops at the shorter of the names and the row, so surplus cells are neither
            // checked nor rewritten.
            for (std::size_t c = 0; c < names.size() && c < row.size(); ++c) {
                const auto oneLine = tarvix::OneLineKindOf(kind, names[c]);
                if (!oneLine) continue;
                tarvix::OneLineCheck check = tarvix::CheckOneLine(*oneLine, row[c]);
                if (check.fault) {
                    // Line breaks are removed from the fault text so each fault stays on one line
                    // of the joined message.
                    faults.push_back(caption(r + 1, names[c]) + ": " +
                                     sjis::ReplaceAll(tarvix::OneLineFaultText(check), "\r\n", ""));
                } else {
                    // Only a cell without a fault is replaced; a faulty cell keeps its text.
                    row[c] = std::move(check.text);
                }
            }
        }
    };
    each(tarvix::SettingsTable::User, users, UserFieldCaption);
    // A set is named by its number as msg_no reads, or by its row without the column.
    const auto setNumber =
        tarvix::RowBinding<tarvix::MessageSet>(msgs).ColumnOf(&tarvix::MessageSet::msg_no);
    each(tarvix::SettingsTable::Message, msgs, [&](int r, const std::string& column) {
        const std::string* number = setNumber.In(msgs.Rows()[r - 1]);
        const int set = number ? static_cast<int>(tarvix::ParseWholeNumber(
                                                      *number, tarvix::kLeadingInt32)
                                                      .value_or(0))
                               : r - 1;
        return MsgFieldCaption(set, column);
    });
    if (env.RowCount() > 0) {
        each(tarvix::SettingsTable::Environment, env,
             [](int, const std::string& column) { return EnvFieldCaption(column); });
    }
    return faults;
}

std::string OneLineRefusedMessage(const std::vector<std::string>& faults) {
    return Cp("次の項目は保存できません。") + JoinFields(faults);
}

std::string UnconvertibleRefusedMessage(const std::vector<std::string>& fields) {
    return Cp("次の項目にShift_JISで表せない文字が含まれているため保存できません。") +
           JoinFields(fields);
}

std::string UnconvertibleFieldsMessage(const std::vector<std::string>& fields) {
    return Cp("次の項目にShift_JISで表せない文字が含まれています。") + JoinFields(fields);
}

std::string PortRefusedMessage(const std::string& field) {
    return field + Cp("には1から65535までの数字を入力してください。");
}

LocalSaveResult WriteLocalSettings(const std::string& rootDir, const tarvix::TMlb2& users,
                                   const tarvix::TMlb2& msgs, const tarvix::TMlb2& env,
                                   const TableFileWriter& writer, const KeptFiles& kept) {
    // Three tables feed four files. The user table is written as both quota.csv and quotaback.csv,
    // and kept[0] keeps both; index i follows kLocalSaveOrder.
    const tarvix::TMlb2* tables[] = {&users, &users, &msgs, &env};
    const bool keep[] = {kept[0], kept[0], kept[1], kept[2]};
    std::string folder = rootDir;
    // An empty rootDir stays empty, so each path is the bare file name.
    if (!folder.empty() && folder.back() != '/') folder += '/';
    LocalSaveResult result;
    for (std::size_t i = 0; i < std::size(kLocalSaveOrder); ++i) {
        const std::string path = folder + kLocalSaveOrder[i];
        if (keep[i]) {
            // A kept file still counts in written, so written shows how far through the order the
            // loop got, not how many files changed.
            result.written = i + 1;
            continue;
        }
        try {
            // An empty writer falls back to the table's own SaveToFile.
            if (writer) {
                writer(*tables[i], path);
            } else {
                tables[i]->SaveToFile(path);
            }
        } catch (const std::exception& e) {
            result.ok = false;
            result.failed_file = path;
            result.error = e.what();
            return result;
        }
        result.written = i + 1;
    }
    return result;
}

std::string LocalSaveFailedMessage(const LocalSaveResult& result) {
    std::string file, reason;
    // The path and the reason are UTF-8; one with no CP932 form is shown as "?".
    if (!sjis::TryFromUtf8(result.failed_file, file)) file = "?";
    if (!sjis::TryFromUtf8(result.error, reason)) reason = "?";
    return Cp("設定ファイルの保存に失敗しました。") + "\r\n" + file + "\r\n" + reason;
}

std::vector<std::string> UnreadLocalFiles(const std::string& rootDir,
                                          const std::array<bool, 3>& unloaded) {
    std::string folder = rootDir;
    if (!folder.empty() && folder.back() != '/') folder += '/';
    // unloaded[i] and files[i] share the order user, message, environment.
    const auto& files = kTableFiles;
    std::vector<std::string> unread;
    for (std::size_t i = 0; i < unloaded.size(); ++i) {
        if (!unloaded[i]) continue;
        // A file that is gone, or empty, holds nothing a save could lose.
        const std::string path = folder + files[i];
        std::error_code ec;
        // symlink_status does not follow a link. A path that does not exist comes back as
        // not_found without error; any other failure gives another type, so the file is listed.
        const auto status = std::filesystem::symlink_status(path, ec);
        if (status.type() == std::filesystem::file_type::not_found) continue;
        // Only a regular file whose size was read as 0 is passed over. A failed file_size sets ec,
        // and a link to an empty file is not regular here, so both are listed.
        if (status.type() == std::filesystem::file_type::regular &&
            std::filesystem::file_size(path, ec) == 0 && !ec)
            continue;
        unread.push_back(path);
    }
    return unread;
}

namespace {

std::string FileForMessage(const std::string& path) {
    std::string shown;
    return sjis::TryFromUtf8(path, shown) ? shown : std::string("?");
}

}  // namespace

KeptFiles KeptTables(const std::vector<std::string>& unreadFiles) {
    KeptFiles kept{};
    // Only the file name is matched, so the folder does not matter; a name outside kTableFiles
    // sets nothing, and a repeated name sets the same flag again.
    for (const std::string& path : unreadFiles)
        for (std::size_t i = 0; i < kept.size(); ++i)
            if (std::filesystem::path(path).filename() == kTableFiles[i]) kept[i] = true;
    return kept;
}

std::string KeptFilesMessage(const std::vector<std::string>& files) {
    std::string text =
        Cp("次の設定ファイルは読み込めなかったため書き換えていません。ほかの設定は保存しました。");
    for (const auto& file : files) text += "\r\n" + FileForMessage(file);
    return text + "\r\n" + Cp("ファイルを確認してからコンソールを起動し直してください。");
}

std::string RefusedFilesMessage(const std::vector<RefusedFile>& files) {
    std::string text = Cp("次の設定ファイルはサービスが読み込めない状態です。") + "\r\n" +
                       Cp("その設定は空のページで表示し、保存しても書き換えません。");
    // env turns on when a whole name equals "env.csv", not when only its last part does.
    bool env = false;
    for (const auto& file : files) {
        env = env || file.name == kTableFiles[2];
        text += "\r\n" + FileForMessage(file.name) + ": " +
                (file.reason.empty() ? Cp("設定ファイルとして読み込めません")
                                     : FileForMessage(file.reason));
    }
    // The environment page has no empty form: it shows what a new installation starts from.
    if (env) text += "\r\n" + Cp("（環境設定のページには既定値を表示します。）");
    return text + "\r\n" + Cp("ファイルを確認してからコンソールを起動し直してください。");
}

std::string RemoteSaveFailedMessage() {
    return Cp("リモートサーバへの保存に失敗しました。") + "\r\n" +
           Cp("サービスが起動されているかどうか確認してからリトライしてみてください。");
}

}  // namespace console
