// Loads a user table of 100,000 entries from its enciphered file, as the service's start and the
// console's opening of a server do, and prints the time per load and per cell (best of five).
// Run under callgrind for instruction counts:
//   valgrind --tool=callgrind build/bench/bench_settings_load --once
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/mlb2.h"
#include "foundation/settings_tables.h"
#include "foundation/sjis.h"

namespace {

using Clock = std::chrono::steady_clock;
// The row count the loads must give back; main returns 1 unless every one of these rows is read.
constexpr int kUsers = 100000;

// Starts from the default user layout with its rows cleared, then saves to path; a failed save is
// only reported, and the timed loads still run.
std::string WriteTable(const std::string& path) {
    tarvix::TMlb2 users = tarvix::DefaultSettingsTable(tarvix::SettingsTable::User);
    users.ClearRows();
    // Converted once outside the loop; each row appends its number, so every alias mixes multibyte
    // and ASCII text.
    const std::string alias = sjis::FromUtf8("田中 太郎");
    for (int i = 0; i < kUsers; ++i) {
        const std::string n = std::to_string(i);
        users.AppendRow();
        users.SetFieldByName("user_name", "user" + n);
        users.SetFieldByName("user_alias", alias + n);
        users.SetFieldByName("dir_name", "/srv/share/users/user" + n);
        users.SetFieldByName("dir_max", "500");
        users.SetFieldByName("dir_keikoku", "400");
        // E.g. row 1234 stores "534".
        users.SetFieldByName("dir_now", std::to_string(i % 700));
        users.SetFieldByName("tani", "1");
        users.SetFieldByName("mail_addr", "user" + n + "@example.com");
        users.SetFieldByName("security_flg", "1");
        users.SetFieldByName("keikoku_flg", "0");
        users.SetFieldByName("over_flg", "0");
        users.SetFieldByName("owner_flg", "0");
        users.SetFieldByName("msg_no", std::to_string(i % 10));
    }
    if (!users.SaveToFile(path)) std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return path;
}

// Each call starts from a fresh default table, and only LoadFromFile lies between the clock reads.
// rows and undeciphered are overwritten by every call, so main reports the last load.
double LoadSeconds(const std::string& path, int& rows, int& undeciphered) {
    tarvix::TMlb2 users = tarvix::DefaultSettingsTable(tarvix::SettingsTable::User);
    const auto start = Clock::now();
    users.LoadFromFile(path);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    rows = users.RowCount();
    undeciphered = users.UndecipheredCells();
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    const bool once = argc > 1 && std::strcmp(argv[1], "--once") == 0;
    char dir[] = "/tmp/bench_settings_load.XXXXXX";
    if (!::mkdtemp(dir)) return 1;
    const std::string path = WriteTable(std::string(dir) + "/quota.csv");
    int rows = 0, undeciphered = 0;
    double best = LoadSeconds(path, rows, undeciphered);
    // With --once the loop body never runs and the first load stands; otherwise the fastest of
    // five loads is kept.
    for (int run = 1; run < (once ? 1 : 5); ++run) best = std::min(best, LoadSeconds(path, rows, undeciphered));
    // 13 is the count of fields WriteTable sets per row, so 100,000 rows give 1,300,000 cells.
    const double cells = static_cast<double>(rows) * 13;
    std::printf("user table load: %d rows, %d cells not deciphered\n", rows, undeciphered);
    std::printf("  %.1f ms per load, %.0f ns per cell%s\n", best * 1e3, best * 1e9 / cells,
                once ? " (one run)" : " (best of five)");
    ::unlink(path.c_str());
    ::rmdir(dir);
    // Exit status depends only on every row loading with no cell left undeciphered, not on the
    // time.
    return rows == kUsers && undeciphered == 0 ? 0 : 1;
}
