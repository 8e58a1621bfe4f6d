/*
 * Holds the user grid's rows and works out each row's display state from its cells. Fill turns a
 * users table into rows. Where a cell does not convert, it adds a caption to the problem list and
 * puts a new entry's default in its place. BuildTable writes the non-empty rows back into a table.
 * A size cell is a number followed by a one-letter unit, and MarkRow works out the marks, bar,
 * percent and release button from those cells. The held cells and the stored entry that Fill sets
 * carry the loaded table's values on into BuildTable.
 */
#include "console/user_grid_model.h"

#include <sys/stat.h>

#include "console/cp932_text.h"
#include "console/table_columns.h"
#include "foundation/settings_rows.h"
#include "foundation/settings_tables.h"
#include "foundation/sjis.h"
#include "foundation/whole_number.h"

namespace console {

// Compares only the edited cells; held, stored and the derived marks are not compared.
bool UserGridRow::SameEntry(const UserGridRow& o) const {
    return user_name == o.user_name && user_alias == o.user_alias && dir_name == o.dir_name &&
           max == o.max && warning == o.warning && now == o.now && mail_addr == o.mail_addr &&
           security == o.security && owner_mark == o.owner_mark && set_mark == o.set_mark;
}

namespace {

std::optional<std::int64_t> ParseSize(std::string_view text) {
    return tarvix::ParseWholeNumber(text, tarvix::kInt64Text);
}

// The CP932 path is converted to UTF-8 first. An empty path, or one that does not convert, counts
// as not a file.
bool RegularFile(const std::string& cp932Path) {
    std::string path;
    if (cp932Path.empty() || !sjis::TryToUtf8(cp932Path, path)) return false;
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Captions for column names in problem messages; a column not listed here shows under its raw
// name.
constexpr std::pair<std::string_view, std::string_view> kCaptions[] = {
    {"user_name", "ユーザ名称"},
    {"user_alias", "別名"},
    {"dir_name", "フォルダ名称"},
    {"dir_max", "最大容量"},
    {"dir_keikoku", "警告容量"},
    {"dir_now", "実容量"},
    {"tani", "単位"},
    {"mail_addr", "メールアドレス"},
    {"msg_no", "メッセージ"},
};

}  // namespace

std::string TaniToLetter(std::string_view tani) {
    // A tani that OfTani does not recognise falls back to the MByte letter.
    return tarvix::SizeUnit::OfTani(tani).value_or(tarvix::SizeUnit(tarvix::SizeUnit::MByte)).Letter();
}

std::string LetterToTani(std::string_view letter) {
    return std::string(tarvix::SizeUnit::FromLetter(letter).CodeText());
}

int UsagePercent(std::int64_t maximum, std::int64_t current) {
    // A zero or negative size gives 0. For example, with max 200, now 50 gives 25, and now 250
    // gives a quotient of 1, so 100.
    if (maximum <= 0 || current <= 0) return 0;
    // current * 100 may not fit; a quotient over 100 shows as 100 anyway.
    if (current / maximum >= 1) return 100;
    return static_cast<int>(static_cast<__int128>(current) * 100 / maximum);
}

std::optional<std::int64_t> SizeOfCell(std::string_view cell) {
    // Drops the unit letter and parses the rest; an empty cell gives nullopt.
    if (cell.empty()) return std::nullopt;
    return ParseSize(cell.substr(0, cell.size() - 1));
}

std::string UserFieldCaption(int row, std::string_view column) {
    std::string caption = Cp("ユーザ設定 ") + std::to_string(row) + Cp("行目: ");
    for (const auto& [name, text] : kCaptions)
        if (name == column) return caption + Cp(text);
    return caption + std::string(column);
}

// rows_ starts with rowLimit default rows. If isFile is empty, IsFilePath uses stat instead.
UserGridModel::UserGridModel(int rowLimit, IsFile isFile)
    : limit_(rowLimit), isFile_(std::move(isFile)), rows_(static_cast<std::size_t>(rowLimit)) {}

bool UserGridModel::IsFilePath(const std::string& path) const {
    return isFile_ ? isFile_(path) : RegularFile(path);
}

void UserGridModel::Fill(const tarvix::TMlb2& users, std::vector<std::string>& problems) {
    // The model gets at least limit_ rows, or more when the table holds more, and every row starts
    // cleared.
    rows_.assign(static_cast<std::size_t>(std::max(limit_, users.RowCount())), UserGridRow{});
    // A new entry's cells stand in for cells that do not convert.
    const auto defaults = ViewOfCells<tarvix::UserEntry>(
        tarvix::SettingsTable::User, tarvix::DefaultRow(tarvix::SettingsTable::User));
    const std::vector<tarvix::UserEntry> entries = tarvix::ReadUserEntries(users);
    for (int r = 1; r <= static_cast<int>(entries.size()); ++r) {
        const tarvix::UserEntry& e = entries[r - 1];
        // A size cell that SizeCell rejects is reported and replaced by the parsed value of the
        // default entry's cell.
        auto size = [&](std::string tarvix::UserEntry::*cell, std::string_view column) {
            if (auto n = tarvix::SizeCell(e.*cell)) return *n;
            problems.push_back(UserFieldCaption(r, column));
            return *ParseSize(defaults.*cell);
        };
        UserGridRow& row = rows_[r - 1];
        std::string tani = e.tani;
        // An unknown unit is reported under tani, and the default entry's tani is used for all
        // three size cells.
        if (!e.Unit()) {
            problems.push_back(UserFieldCaption(r, "tani"));
            tani = defaults.tani;
        }
        const std::string letter = TaniToLetter(tani);
        row.user_name = e.user_name;
        row.user_alias = e.user_alias;
        row.dir_name = e.dir_name;
        const std::int64_t max = size(&tarvix::UserEntry::dir_max, "dir_max"),
                           warning = size(&tarvix::UserEntry::dir_keikoku, "dir_keikoku"),
                           now = size(&tarvix::UserEntry::dir_now, "dir_now");
        row.max = std::to_string(max) + letter;
        row.warning = std::to_string(warning) + letter;
        row.now = std::to_string(now) + letter;
        row.mail_addr = e.mail_addr;
        row.security = e.security_flg.IsOn() ? "Yes" : "";
        row.owner_mark = e.OwnerOnly();
        const auto setNumber = tarvix::MessageSetNumber(e.msg_no);
        // A set number that does not parse, or lies outside 0..9, is reported. A number of 0 is
        // not reported, and in both cases set_mark keeps its default.
        if (!setNumber || *setNumber < 0 || *setNumber > 9) {
            problems.push_back(UserFieldCaption(r, "msg_no"));
        } else if (*setNumber != 0) {
            row.set_mark = static_cast<int>(*setNumber) + kSetMarkBase;
        }
        // The raw cells are kept, and BuildTable copies them in before it writes the entry.
        if (const tarvix::TMlb2::Row* cells = users.RowObject(r - 1)) row.held = *cells;
        // stored records the loaded sizes, unit and owner mark together with the notice flags, for
        // SetSavedNoticeFlags in BuildTable.
        row.stored = StoredEntry{{row.user_name, row.dir_name, max, warning,
                                  tarvix::SizeUnit::FromLetter(letter), row.owner_mark},
                                 e.keikoku_flg,
                                 e.over_flg};
        MarkRow(r);
    }
}

void UserGridModel::MarkRow(int n) {
    UserGridRow& row = this->row(n);
    // Every derived field is reset first, so an empty row ends with no marks, no bar and no
    // button.
    row.mark_max = row.mark_warning = row.mark_now = -1;
    row.bar = Bar::None;
    row.percent = 0;
    row.release_button = false;
    if (row.empty()) return;
    const std::int64_t max = SizeOfCell(row.max).value_or(0);
    const std::int64_t warning = SizeOfCell(row.warning).value_or(0);
    const std::int64_t now = SizeOfCell(row.now).value_or(0);
    row.percent = UsagePercent(max, now);
    auto over = [&] {
        row.mark_max = row.mark_now = kOverMark;
        row.bar = Bar::Over;
    };
    auto warned = [&] {
        row.mark_warning = row.mark_now = kWarningMark;
        row.bar = Bar::Warning;
    };
    // A path that names a regular file is marked as warned when now is below warning, but a folder
    // when now is above warning. For example, with max 100 and warning 80: a file of 70 is warned
    // and a file of 120 is over; a folder of 90 is warned, and a folder of 120 is over and also
    // carries the warning mark.
    if (IsFilePath(row.dir_name)) {
        if (now < warning) {
            warned();
        } else if (now > max) {
            over();
        } else {
            row.bar = Bar::Normal;
        }
    } else if (now > max) {
        over();
        row.mark_warning = kWarningMark;  // a folder that is over has been warned as well
    } else if (now > warning) {
        warned();
    } else {
        row.bar = Bar::Normal;
    }
    // The release button shows only when a restriction callback is set, security is "Yes" and the
    // callback returns true for the row.
    row.release_button = restricted_ && row.security == "Yes" && restricted_(row);
}

void UserGridModel::BuildTable(tarvix::TMlb2& users) const {
    // Rows are cleared but the fields stay, and any User fields that are missing are added before
    // rows are written.
    users.ClearRows();
    EnsureColumns(users, tarvix::SettingsTable::User);
    for (const UserGridRow& row : rows_) {
        if (row.empty()) continue;
        const std::int64_t max = SizeOfCell(row.max).value_or(0);
        const std::int64_t warning = SizeOfCell(row.warning).value_or(0);
        const std::int64_t now = SizeOfCell(row.now).value_or(0);
        // As in ExportTable, the unit comes from the letter of the warning cell; an empty warning
        // passes "" to LetterToTani.
        const std::string letter =
            row.warning.empty() ? "" : row.warning.substr(row.warning.size() - 1);
        const std::string tani = LetterToTani(letter);
        tarvix::UserEntry e;
        e.user_name = row.user_name;
        e.user_alias = row.user_alias;
        e.dir_name = row.dir_name;
        e.dir_max = std::to_string(max);
        e.dir_keikoku = std::to_string(warning);
        e.dir_now = std::to_string(now);
        e.tani = tani;
        e.mail_addr = row.mail_addr;
        e.security_flg.Set(row.security == "Yes");
        // The notice flags come from the current sizes and the stored entry. A row without a
        // stored entry passes nullptr.
        tarvix::SetSavedNoticeFlags(
            e,
            {row.user_name, row.dir_name, max, warning, tarvix::SizeUnit::FromLetter(letter),
             row.owner_mark},
            row.stored ? &*row.stored : nullptr);
        e.owner_flg.Set(row.owner_mark);
        e.msg_no = row.set_mark > kSetMarkBase ? std::to_string(row.set_mark - kSetMarkBase) : "0";
        users.AppendRow();
        tarvix::TMlb2::Row& cells = *users.RowObject(users.RowCount() - 1);
        // The held cells are copied first, up to the shorter of the two rows, and then
        // WriteUserEntry writes the entry's fields over them.
        for (std::size_t c = 0; c < cells.size() && c < row.held.size(); ++c)
            cells[c] = row.held[c];
        tarvix::WriteUserEntry(users, users.RowCount() - 1, e);
    }
}

}  // namespace console
