// The user grid's working copy of a server's user table: the cells and marks the grid shows,
// filled from the table and turned back into it by a save.
//
//   UserGridModel grid(limit, isFile);
//   grid.Fill(userTable, problems);     // rows as the grid shows them
//   grid.row(3).max = "12G";            // the grid's own commands edit rows
//   grid.BuildTable(userTable);         // the rows with a user, in grid order
//
// Each row keeps what it was loaded from, so a save keeps the service's notice flags of an
// entry that was not changed and gives a new or changed entry "0","0" (the service then
// announces its state at the next check).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/mlb2.h"
#include "foundation/notice_flags.h"
#include "foundation/settings_rows.h"
#include "foundation/protocol_defaults.h"

namespace console {

// Unit codes and letters: "0" G, "1" M, "2" K, "3" B, the cell read as every program reads it
// (tarvix::SizeUnit::OfTani: " 0" is G, any other number B); a cell that is no number shows M;
// any other letter (an empty cell too) reads as bytes.
std::string TaniToLetter(std::string_view tani);
std::string LetterToTani(std::string_view letter);

// current * 100 / maximum, at most 100, 0 when it cannot be computed.
int UsagePercent(std::int64_t maximum, std::int64_t current);

// Colours of the usage bar, as the grid draws them.
enum class Bar { None, Normal, Warning, Over };

// The image numbers of the grid's marks.
inline constexpr int kOwnerMark = 0;
inline constexpr int kOverMark = 1;
inline constexpr int kWarningMark = 2;
inline constexpr int kSetMarkBase = 4;  // set n has the mark n + 4

// The entry as the table held it, for the notice flags.
using StoredEntry = tarvix::HeldNotices;

struct UserGridRow {
    std::string user_name;          // column 1
    std::string user_alias;         // 2
    std::string dir_name;           // 3
    std::string max, warning, now;  // 4, 5, 6: number and unit letter, "12G"
    std::string mail_addr;          // 8
    std::string security;           // 9: "Yes" or empty
    bool owner_mark = false;        // column 1
    int set_mark = -1;              // column 8: image number (set + 4), -1 without a mark
    // Marks of columns 4, 5, 6 (image numbers, -1 none), the bar of column 7 and the release
    // button of column 9.
    int mark_max = -1, mark_warning = -1, mark_now = -1;
    int percent = 0;
    Bar bar = Bar::None;
    bool release_button = false;
    std::optional<StoredEntry> stored;  // none for a row the table did not hold
    // The table's row as it was read, every column's cell: a save writes the entry over it, as
    // the service writes its changes into a row, so the cells of a column that is none of the
    // table's stay with their entry. Empty for a row the table did not hold.
    tarvix::TMlb2::Row held;

    bool empty() const { return user_name.empty(); }
    // The same entry as a save stores it (the cells and the two marks that carry data).
    bool SameEntry(const UserGridRow& other) const;
};

// A size cell read back: the number without its unit letter; nullopt when it is no number.
std::optional<std::int64_t> SizeOfCell(std::string_view cell);

class UserGridModel {
  public:
    // `isFile` tells whether a path (CP932) names an existing file on this computer.
    using IsFile = std::function<bool(const std::string& cp932Path)>;
    using IsRestricted = std::function<bool(const UserGridRow&)>;

    explicit UserGridModel(int rowLimit = tarvix::kUserLimit, IsFile isFile = {});

    int rowLimit() const { return limit_; }
    int rowCount() const { return static_cast<int>(rows_.size()); }
    // Row n from 1.
    UserGridRow& row(int n) { return rows_.at(n - 1); }
    const UserGridRow& row(int n) const { return rows_.at(n - 1); }
    const std::vector<UserGridRow>& rows() const { return rows_; }

    void SetIsRestricted(IsRestricted restricted) { restricted_ = std::move(restricted); }
    void SetIsFile(IsFile isFile) { isFile_ = std::move(isFile); }

    // Every row emptied, then the table's rows from the first. A size, unit or set that does not
    // convert shows its default and its caption goes to `problems`. The grid grows beyond its
    // limit rather than drop an entry.
    void Fill(const tarvix::TMlb2& users, std::vector<std::string>& problems);

    // The marks, percentage and bar of row n from its cells.
    void MarkRow(int n);

    // Rebuilds `users`: every row removed, then one row per grid row with a user, in grid order,
    // each written over the cells it was read from (`held`). Sizes are written as numbers
    // without their letter. A size that is not a number is written
    // as "0" (the fill never shows one; the grid's editors check what they write).
    void BuildTable(tarvix::TMlb2& users) const;

  private:
    bool IsFilePath(const std::string& path) const;

    int limit_;
    IsFile isFile_;
    IsRestricted restricted_;
    std::vector<UserGridRow> rows_;
};

// Caption of a user cell in messages: "ユーザ設定 3行目: フォルダ名称".
std::string UserFieldCaption(int row, std::string_view column);

}  // namespace console
