// The user grid's own commands on its model, without widgets: deleting rows, re-measuring,
// export and import through the user exchange file, and filling the grid from this computer's
// accounts. Each command that measures first lists what it needs measured, so that the
// measuring can run elsewhere and a cancel leaves the grid untouched:
//
//   auto requests = ReloadRequests(model);
//   if (auto sizes = run(requests)) ApplyReload(model, *sizes);
//
// Texts are CP932.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "console/size_measuring.h"
#include "console/user_grid_model.h"
#include "foundation/mlb2.h"
#include "foundation/user_exchange.h"
#include "foundation/protocol_defaults.h"

namespace console {

// BtnDelClick: rows top..bottom (from 1) go, the rows below move up, the last ones become free.
void DeleteRows(UserGridModel& model, int top, int bottom);

// ReloadSizes: one request per row with a folder, top to bottom.
std::vector<SizeRequest> ReloadRequests(const UserGridModel& model);
// The sizes of ReloadRequests, in its order, into column 6 with the old letter; marks redone.
void ApplyReload(UserGridModel& model, const std::vector<std::int64_t>& sizes);

// BtnExportClick: the exchange table of the rows with a folder.
tarvix::TMlb2 ExportTable(const UserGridModel& model);

// BtnImportClick, once the file is read.
struct ImportPlan {
    int total = 0;  // data rows of the file
    int imported = 0, rejected = 0, last_rejected_row = 0, last_code = 0;
    struct Accepted {
        tarvix::ImportRow row;  // as validated (Flg_Security may have been set to "0")
        int unit = 1;
    };
    std::vector<Accepted> accepted;
    // Why the import must not go on (CP932); empty when it may.
    std::string refusal;
};

struct ImportOptions {
    bool local = false;  // the shown server is this computer's slot
    int limit = tarvix::kUserLimit;  // rows the grid offers
    // Test seam: how the validation asks for a file system's access lists.
    std::function<bool(const std::string&)> carries_acls;
};

// Validates every data row of the file. Refuses a file without a User_Name column, one from
// which no row is accepted, and one with more accepted rows than the grid offers.
ImportPlan PlanImport(const tarvix::TMlb2& file, const ImportOptions& options);
// Measuring for the accepted rows (owner filter and unit of each row).
std::vector<SizeRequest> ImportRequests(const ImportPlan& plan);
// Every row emptied, then the accepted rows from the first; `sizes` (one per accepted row) or
// "0" for every current size.
void ApplyImport(UserGridModel& model, const ImportPlan& plan,
                 const std::optional<std::vector<std::int64_t>>& sizes);
// The message that closes an import.
std::string ImportSummary(const ImportPlan& plan);

// Whether a path is absolute (the only kind an entry may name).
bool IsAbsolutePath(const std::string& path);

// BtnUserImportClick: this computer's accounts.
struct LocalAccount {
    std::string name, full_name, home;
    bool disabled = false;
};
// People's accounts of this computer through the accounts layer, in the order it lists them.
std::vector<LocalAccount> ThisComputersAccounts();
// The folder an account without a home folder watches: ALLUSERSPROFILE when it names an
// absolute path, else "/home".
std::string AllUsersFolder();

// The enabled accounts among the first `limit`, each with its folder.
std::vector<LocalAccount> AccountsToImport(const std::vector<LocalAccount>& accounts, int limit,
                                           const std::string& allUsers);
std::vector<SizeRequest> AccountRequests(const std::vector<LocalAccount>& chosen);
// Every row emptied, then one per chosen account: sizes in MByte (nullopt: every size 0).
void ApplyAccountImport(UserGridModel& model, const std::vector<LocalAccount>& chosen,
                        const std::optional<std::vector<std::int64_t>>& sizes);

// The user dialog's proposals, in 64 bits: 150 % and 80 %, saturating at the largest value.
std::int64_t CalcMaxSize(std::int64_t size);
std::int64_t CalcKeikokuSize(std::int64_t size);

}  // namespace console
