// Fills the console's user grid with 10,000 users (sizes of mixed lengths, a third of them
// warned or over, so that marks are drawn) and reports the fill's time, median of several
// rounds, its instruction count and the memory it leaves held.
//
//   bench_user_grid_fill [--rounds N]
//   valgrind --tool=callgrind --collect-atstart=no bench_user_grid_fill --rounds 1
//
// Under callgrind only the fills are counted ("Collected" in its summary); elsewhere the
// instruction count is read from the processor's counter where the system allows it.

#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <valgrind/callgrind.h>

#include <QApplication>
#include <QTableWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "console/user_grid_model.h"
#include "console/user_grid_view.h"
#include "foundation/settings_tables.h"

namespace {

constexpr int kUsers = 10000;

tarvix::TMlb2 Users() {
    tarvix::TMlb2 users = tarvix::DefaultSettingsTable(tarvix::SettingsTable::User);
    const auto cells = tarvix::DefaultRow(tarvix::SettingsTable::User);
    for (int i = 0; i < kUsers; ++i) {
        users.AppendRow();
        for (std::size_t c = 0; c < cells.size(); ++c) users.SetField(int(c) + 1, cells[c]);
        const long long max = 1000LL + (i * 7919LL) % 2000000;
        const long long now = i % 3 == 0 ? max + 25 : i % 3 == 1 ? max * 85 / 100 : max / 2;
        users.SetFieldByName("user_name", "user" + std::to_string(i));
        users.SetFieldByName("user_alias", "alias " + std::to_string(i));
        users.SetFieldByName("dir_name", "/srv/share/department" + std::to_string(i % 40) +
                                             "/user" + std::to_string(i));
        users.SetFieldByName("dir_max", std::to_string(max));
        users.SetFieldByName("dir_keikoku", std::to_string(max * 80 / 100));
        users.SetFieldByName("dir_now", std::to_string(now));
        users.SetFieldByName("tani", "1");
        users.SetFieldByName("mail_addr", "user" + std::to_string(i) + "@example.test");
        users.SetFieldByName("msg_no", std::to_string(i % 10));
    }
    return users;
}

// The processor's instruction counter for this thread; -1 where it cannot be opened.
int OpenInstructionCounter() {
    perf_event_attr attr;
    std::memset(&attr, 0, sizeof attr);
    attr.type = PERF_TYPE_HARDWARE;
    attr.size = sizeof attr;
    attr.config = PERF_COUNT_HW_INSTRUCTIONS;
    attr.disabled = 1;
    attr.exclude_kernel = 1;
    attr.exclude_hv = 1;
    return static_cast<int>(::syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
}

long MaxRssKiB() {
    rusage usage;
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 5;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);

    const tarvix::TMlb2 users = Users();
    console::UserGridModel model(kUsers);
    std::vector<std::string> problems;
    model.Fill(users, problems);

    QTableWidget grid;
    grid.resize(760, 500);
    console::PrepareUserGrid(grid);
    const long rssBefore = MaxRssKiB();

    const int counter = OpenInstructionCounter();
    std::vector<double> seconds;
    long long instructions = -1;
    for (int r = 0; r < rounds; ++r) {
        grid.setRowCount(0);  // every round fills an empty grid, as the first show does
        if (counter >= 0) {
            ::ioctl(counter, PERF_EVENT_IOC_RESET, 0);
            ::ioctl(counter, PERF_EVENT_IOC_ENABLE, 0);
        }
        CALLGRIND_TOGGLE_COLLECT;
        const auto start = std::chrono::steady_clock::now();
        console::ShowUserGrid(grid, model);
        const auto end = std::chrono::steady_clock::now();
        CALLGRIND_TOGGLE_COLLECT;
        if (counter >= 0) {
            ::ioctl(counter, PERF_EVENT_IOC_DISABLE, 0);
            long long count = 0;
            if (::read(counter, &count, sizeof count) == sizeof count && r == 0)
                instructions = count;
        }
        seconds.push_back(std::chrono::duration<double>(end - start).count());
    }
    std::sort(seconds.begin(), seconds.end());
    std::printf("user grid fill, %d users: median %.1f ms over %d rounds\n", kUsers,
                seconds[seconds.size() / 2] * 1000, rounds);
    if (instructions >= 0) {
        std::printf("instructions of the first fill: %.3f G\n", double(instructions) / 1e9);
    } else {
        std::printf("instructions: no counter here (run under callgrind, see the header)\n");
    }
    std::printf("peak memory held by the grid: %ld KiB\n", MaxRssKiB() - rssBefore);
    return 0;
}
