// User rows with odd cells, and the one meaning every program must give them: the service's
// check, the console's grid and the utility's report and export each read this table.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace oddcells {

// The row each case changes: the account "nobody" (owns nothing a test makes), a folder the test
// fills with 3 MiB, a warning size every measured row passes, and no notices given yet.
inline std::map<std::string, std::string> BaseRow(const std::string& folder) {
    return {{"user_name", "nobody"}, {"user_alias", "odd"}, {"dir_name", folder},
            {"dir_max", "100"},      {"dir_keikoku", "1"},  {"dir_now", "0"},
            {"tani", "1"},           {"mail_addr", ""},     {"security_flg", "0"},
            {"keikoku_flg", "0"},    {"over_flg", "0"},     {"owner_flg", "0"},
            {"msg_no", "1"}};
}

inline constexpr std::uint64_t kFolderBytes = 3 << 20;

struct Case {
    const char* what;
    std::vector<std::pair<const char*, const char*>> cells;  // over BaseRow
    // The meaning. `unit` null: the row has none (a cell that is no number, a negative size);
    // the check logs it, naming `bad_column`, and skips the row, and the grid names that cell.
    const char* unit;    // "GByte", "MByte", "KByte", "Byte"
    const char* letter;  // the grid's "G", "M", "K", "B"
    std::int64_t max, warning;
    int set;
    bool owner_only;
    const char* size;  // the folder measured in the unit (owner only: nobody's part, 0)
    const char* bad_column = nullptr;
};

inline const std::vector<Case>& Cases() {
    static const std::vector<Case> cases = {
        {"plain", {}, "MByte", "M", 100, 1, 1, false, "3"},
        {"blanks and a tab around the numbers",
         {{"dir_max", " 100"}, {"dir_keikoku", "1\t"}, {"tani", " 1"}, {"msg_no", " 2"}},
         "MByte", "M", 100, 1, 2, false, "3"},
        {"plus signs", {{"dir_max", "+100"}, {"tani", "+2"}}, "KByte", "K", 100, 1, 1, false, "3072"},
        {"unit 7", {{"tani", "7"}, {"dir_max", "4000000"}}, "Byte", "B", 4000000, 1, 1, false, "3145728"},
        {"unit -1", {{"tani", "-1"}, {"dir_max", "4000000"}}, "Byte", "B", 4000000, 1, 1, false, "3145728"},
        {"unit 4294967296", {{"tani", "4294967296"}, {"dir_max", "4000000"}}, "Byte", "B", 4000000,
         1, 1, false, "3145728"},
        {"owner flag 1", {{"owner_flg", "1"}}, "MByte", "M", 100, 1, 1, true, "0"},
        {"owner flag 2", {{"owner_flg", "2"}}, "MByte", "M", 100, 1, 1, false, "3"},
        {"owner flag ' 1'", {{"owner_flg", " 1"}}, "MByte", "M", 100, 1, 1, false, "3"},
        {"set ' 3'", {{"msg_no", " 3"}}, "MByte", "M", 100, 1, 3, false, "3"},
        {"maximum at the 64-bit minimum", {{"dir_max", "-9223372036854775808"}}, nullptr, "", 0, 0,
         0, false, "", "dir_max"},
        {"negative warning size", {{"dir_keikoku", "-1"}}, nullptr, "", 0, 0, 0, false, "",
         "dir_keikoku"},
        {"unit that is a letter", {{"tani", "M"}}, nullptr, "", 0, 0, 0, false, "", "tani"},
    };
    return cases;
}

inline std::map<std::string, std::string> Row(const Case& c, const std::string& folder) {
    auto row = BaseRow(folder);
    for (const auto& [k, v] : c.cells) row[k] = v;
    return row;
}

}  // namespace oddcells
