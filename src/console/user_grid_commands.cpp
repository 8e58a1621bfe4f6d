/*
 * Carries out the user grid's commands on a UserGridModel and keeps no state of its own. Each
 * command that changes rows writes their cells and then calls MarkRow on every touched row, so
 * that marks, bar and percent follow the new cells. A command that needs folder sizes is split
 * into a request builder and an apply step. The apply step matches sizes to rows by position, so
 * it relies on the same rows, in the same order, that built the requests. Import first validates
 * the whole file into a plan and refuses it before any row is written; that plan then drives both
 * the measuring and the filling.
 */
#include "console/user_grid_commands.h"

#include <cstdlib>

#include "console/cp932_text.h"
#include "foundation/saturating.h"
#include "foundation/settings_rows.h"
#include "foundation/sjis.h"
#include "foundation/user_man.h"
#include "foundation/whole_number.h"

namespace console {

namespace {

// The last byte of a size cell, which is its unit letter: "120M" gives "M", and an empty cell
// gives "".
std::string Letter(const std::string& cell) {
    return cell.empty() ? std::string() : cell.substr(cell.size() - 1);
}

// The number part of a size cell: "120M" gives "120", and an empty cell gives "".
std::string Strip(const std::string& cell) {
    return cell.empty() ? std::string() : cell.substr(0, cell.size() - 1);
}

// The unit is read from the letter of the warning cell, not from the max or now cell.
int UnitOf(const UserGridRow& row) { return tarvix::SizeUnit::FromLetter(Letter(row.warning)).code(); }

// Every row free, as many as the grid offers.
void EmptyAll(UserGridModel& model) {
    // Filling from an empty table leaves at least the model's row limit of cleared rows; any
    // problems that Fill reports are dropped.
    std::vector<std::string> ignored;
    model.Fill(tarvix::TMlb2(), ignored);
}

}  // namespace

// Rows count from 1. A top outside 1..n, or a bottom above top, does nothing; a bottom past n is
// cut to n.
void DeleteRows(UserGridModel& model, int top, int bottom) {
    const int n = model.rowCount();
    if (top < 1 || bottom < top || top > n) return;
    bottom = std::min(bottom, n);
    const int span = bottom - top + 1;
    // Each row from top down takes the row span below it, and the last span rows are cleared. For
    // example, with n=5, top=2 and bottom=3, span is 2: row 2 gets row 4, row 3 gets row 5, and
    // rows 4 and 5 become empty.
    for (int r = top; r <= n; ++r) {
        if (r + span <= n) {
            model.row(r) = model.row(r + span);
        } else {
            model.row(r) = UserGridRow{};
        }
        // Every row from top to the end is re-marked, because each of them may now hold different
        // cells.
        model.MarkRow(r);
    }
}

std::vector<SizeRequest> ReloadRequests(const UserGridModel& model) {
    std::vector<SizeRequest> requests;
    for (int r = 1; r <= model.rowCount(); ++r) {
        const UserGridRow& row = model.row(r);
        // Rows without a folder are skipped, so request i belongs to the i-th row that has a
        // folder; ApplyReload walks the rows the same way.
        if (row.dir_name.empty()) continue;
        requests.push_back({row.dir_name, row.owner_mark, UnitOf(row), row.user_name});
    }
    return requests;
}

void ApplyReload(UserGridModel& model, const std::vector<std::int64_t>& sizes) {
    std::size_t next = 0;
    // Rows stop taking sizes once the list runs out, so a short list leaves the lower rows as they
    // were.
    for (int r = 1; r <= model.rowCount() && next < sizes.size(); ++r) {
        UserGridRow& row = model.row(r);
        if (row.dir_name.empty()) continue;
        // The old unit letter of the now cell is read before the assignment and kept: "80M" with a
        // size of 95 becomes "95M".
        row.now = std::to_string(sizes[next++]) + Letter(row.now);
        model.MarkRow(r);
    }
}

tarvix::TMlb2 ExportTable(const UserGridModel& model) {
    tarvix::TMlb2 table = tarvix::NewExchangeTable();
    for (int r = 1; r <= model.rowCount(); ++r) {
        const UserGridRow& row = model.row(r);
        // Only rows with a folder are exported. The unit is taken from the letter of the warning
        // cell, and max and warning are written without their letter.
        if (row.dir_name.empty()) continue;
        tarvix::AppendExchangeRow(table, {
            row.user_name,
            row.user_alias,
            row.dir_name,
            Strip(row.max),
            Strip(row.warning),
            LetterToTani(Letter(row.warning)),
            row.mail_addr,
            row.security == "Yes" ? "1" : "0",
            row.owner_mark ? "1" : "0",
            row.set_mark > kSetMarkBase ? std::to_string(row.set_mark - kSetMarkBase) : "0"});
    }
    return table;
}

// Only a leading '/' counts as absolute, and "" does not.
bool IsAbsolutePath(const std::string& path) { return !path.empty() && path.front() == '/'; }

ImportPlan PlanImport(const tarvix::TMlb2& file, const ImportOptions& options) {
    ImportPlan plan;
    plan.total = file.RowCount();
    // A file without a User_Name field is refused before any row is read; only total is set.
    if (file.FieldNumber("User_Name") == 0) {
        plan.refusal = Cp("ファイルに「User_Name」の列がありません。ユーザ設定のCSVファイルを指定してください。") +
                       "\r\n" + Cp("現在の設定は変更されていません。");
        return plan;
    }
    tarvix::ImportCheck check;
    check.local = options.local;
    check.refuse_file_security = true;
    check.carries_acls = options.carries_acls;
    // First and Next are called on a copy, which leaves the const file as it was.
    tarvix::TMlb2 rows = file;
    int processed = 0;
    for (bool ok = rows.First(); ok; ok = rows.Next()) {
        tarvix::ImportRow row = tarvix::ImportRowOf(rows);
        const bool relative = !IsAbsolutePath(row[tarvix::kImpDirName]);
        // unit starts at 1, and ValidateImportRow may change it through the pointer.
        int unit = 1;
        std::int32_t code = tarvix::ValidateImportRow(row, check, &unit);
        // A relative folder fails where the folder is tested; later tests still win.
        if (relative && (code == tarvix::kImportOk || code == tarvix::kImportNoUser ||
                         code == tarvix::kImportBadSecurity))
            code = tarvix::kImportNoTarget;
        // processed counts from 1, so last_rejected_row is the file position of the last refused
        // row, and last_code holds its code.
        ++processed;
        if (code != tarvix::kImportOk) {
            ++plan.rejected;
            plan.last_rejected_row = processed;
            plan.last_code = code;
            continue;
        }
        plan.accepted.push_back({std::move(row), unit});
    }
    plan.imported = static_cast<int>(plan.accepted.size());
    // An empty accept list is refused before the limit test. Both refusals end with the summary,
    // so the counts still show. For example, with a limit of 100, 101 accepted rows are refused
    // and 100 go on.
    if (plan.accepted.empty()) {
        plan.refusal = Cp("取り込めるレコードがないため、インポートを中止しました。") + "\r\n" +
                       Cp("現在の設定は変更されていません。") + "\r\n\r\n" + ImportSummary(plan);
    } else if (plan.imported > options.limit) {
        plan.refusal = Cp("取り込めるレコードが登録できるユーザ数(") +
                       std::to_string(options.limit) + Cp("件)を超えているため、インポートを中止しました。") +
                       "\r\n" + Cp("現在の設定は変更されていません。") + "\r\n\r\n" +
                       ImportSummary(plan);
    }
    return plan;
}

std::vector<SizeRequest> ImportRequests(const ImportPlan& plan) {
    std::vector<SizeRequest> requests;
    for (const auto& a : plan.accepted) {
        // There is one request per accepted row, in plan order, so ApplyImport's sizes line up by
        // index. The owner filter comes from the row's Flg_User flag.
        requests.push_back({a.row[tarvix::kImpDirName],
                            tarvix::Flag{a.row[tarvix::kImpFlgUser]}.IsOn(), a.unit,
                            a.row[tarvix::kImpUserName]});
    }
    return requests;
}

void ApplyImport(UserGridModel& model, const ImportPlan& plan,
                 const std::optional<std::vector<std::int64_t>>& sizes) {
    // Clearing first leaves every row past the accepted ones empty.
    EmptyAll(model);
    int r = 0;
    for (const auto& a : plan.accepted) {
        if (++r > model.rowCount()) break;  // refused by PlanImport before it comes to this
        const auto& v = a.row;
        // A unit code that FromCode does not know falls back to the letter of a default SizeUnit.
        const std::string letter =
            tarvix::SizeUnit::FromCode(a.unit).value_or(tarvix::SizeUnit()).Letter();
        // Max and warning are parsed again within 0..kMaxImportSize; text that does not parse is
        // written as "0".
        auto number = [](const std::string& text) {
            return std::to_string(
                tarvix::ParseWholeNumber(text, tarvix::ImportNumber(0, tarvix::kMaxImportSize)).value_or(0));
        };
        UserGridRow& row = model.row(r);
        row.user_name = v[tarvix::kImpUserName];
        row.user_alias = v[tarvix::kImpUserAlias];
        row.dir_name = v[tarvix::kImpDirName];
        row.max = number(v[tarvix::kImpDirMax]) + letter;
        row.warning = number(v[tarvix::kImpDirKeikoku]) + letter;
        // The r-th size belongs to the r-th accepted row. A missing list, or one too short, gives
        // 0.
        const std::int64_t now = sizes && r - 1 < static_cast<int>(sizes->size()) ? (*sizes)[r - 1] : 0;
        row.now = std::to_string(now) + letter;
        row.mail_addr = v[tarvix::kImpMailAddress];
        row.security = tarvix::Flag{v[tarvix::kImpFlgSecurity]}.IsOn() ? "Yes" : "";
        row.owner_mark = tarvix::Flag{v[tarvix::kImpFlgUser]}.IsOn();
        // A set number of 1 to 9 is stored as that number plus kSetMarkBase; 0, or text that does
        // not parse, gives -1.
        const auto set = tarvix::ParseWholeNumber(v[tarvix::kImpMsgNo], tarvix::ImportNumber(0, 9)).value_or(0);
        row.set_mark = set > 0 ? static_cast<int>(set) + kSetMarkBase : -1;
        // With no stored entry, BuildTable later passes nullptr to SetSavedNoticeFlags for this
        // row.
        row.stored.reset();
        model.MarkRow(r);
    }
}

// Writes tab-aligned lines joined by CRLF. The error text for the code is added only when
// last_code is nonzero.
std::string ImportSummary(const ImportPlan& plan) {
    return Cp("インポート処理が、終了しました。") + "\r\n" + Cp("全レコード件数") + "\t\t" +
           std::to_string(plan.total) + "\r\n" + Cp("インポート件数") + "\t\t" +
           std::to_string(plan.imported) + "\r\n" + Cp("エラー件数") + "\t\t" +
           std::to_string(plan.rejected) + "\r\n" + Cp("エラーレコードNo") + "\t" +
           std::to_string(plan.last_rejected_row) + "\r\n" + Cp("エラーコード") + "\t\t" +
           std::to_string(plan.last_code) +
           (plan.last_code != 0 ? "\r\n" + Cp(tarvix::ImportErrorText(plan.last_code)) : "");
}

std::vector<LocalAccount> ThisComputersAccounts() {
    std::vector<LocalAccount> accounts;
    TNTUserMan users;
    const std::vector<std::string> names = users.Users();
    for (const std::string& name : names) {
        // The name is selected on the same TNTUserMan before UserInfo is read, so the info read
        // belongs to that name.
        users.SetUserName(name);
        TUserInfo& info = users.UserInfo();
        accounts.push_back({name, info.FullName(), info.HomeDir(),
                            info.Options().Contains(TUserFlag::F_ACCOUNTDISABLE)});
    }
    return accounts;
}

std::string AllUsersFolder() {
    const char* value = std::getenv("ALLUSERSPROFILE");
    std::string path;
    // The variable is used only when it converts to CP932 and begins with '/'; otherwise the
    // result is "/home".
    if (value && sjis::TryFromUtf8(value, path) && IsAbsolutePath(path)) return path;
    return "/home";
}

std::vector<LocalAccount> AccountsToImport(const std::vector<LocalAccount>& accounts, int limit,
                                           const std::string& allUsers) {
    std::vector<LocalAccount> chosen;
    // limit counts positions in accounts, not chosen accounts, so a disabled account among the
    // first limit still uses a slot. For example, with a limit of 3 and the second account
    // disabled, two accounts are chosen.
    for (int i = 0; i < limit && i < static_cast<int>(accounts.size()); ++i) {
        if (accounts[i].disabled) continue;
        LocalAccount a = accounts[i];
        if (a.home.empty()) a.home = allUsers;
        chosen.push_back(std::move(a));
    }
    return chosen;
}

std::vector<SizeRequest> AccountRequests(const std::vector<LocalAccount>& chosen) {
    std::vector<SizeRequest> requests;
    // Account folders are measured without the owner filter, with unit code 1; ApplyAccountImport
    // writes the sizes with "M".
    for (const auto& a : chosen) requests.push_back({a.home, false, 1, a.name});
    return requests;
}

void ApplyAccountImport(UserGridModel& model, const std::vector<LocalAccount>& chosen,
                        const std::optional<std::vector<std::int64_t>>& sizes) {
    EmptyAll(model);
    int r = 0;
    for (const auto& a : chosen) {
        if (++r > model.rowCount()) break;
        // A missing or short size list gives 0 for that row. Cells not set here keep the cleared
        // row's values.
        const std::int64_t now = sizes && r - 1 < static_cast<int>(sizes->size()) ? (*sizes)[r - 1] : 0;
        // Max is 150 % of the current size and warning is 80 % of max. For example, now 101 gives
        // max 151 and warning 120.
        const std::int64_t max = CalcMaxSize(now);
        UserGridRow& row = model.row(r);
        row.user_name = a.name;
        row.user_alias = a.full_name;
        row.dir_name = a.home;
        row.max = std::to_string(max) + "M";
        row.warning = std::to_string(CalcKeikokuSize(max)) + "M";
        row.now = std::to_string(now) + "M";
        model.MarkRow(r);
    }
}

std::int64_t CalcMaxSize(std::int64_t size) {
    // size * 150 / 100 as size / 2 * 3 plus what the odd half adds, saturating.
    return tarvix::SaturatingAdd(tarvix::SaturatingMul<std::int64_t>(size / 2, 3), size % 2 * 3 / 2);
}

std::int64_t CalcKeikokuSize(std::int64_t size) {
    // The product is taken in 128 bits, so size*80 cannot overflow. The quotient is no larger than
    // size in magnitude, so it fits back into 64 bits: 151 gives 120.
    return static_cast<std::int64_t>(static_cast<__int128>(size) * 80 / 100);
}

}  // namespace console
