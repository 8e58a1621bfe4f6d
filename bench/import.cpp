// Mardle's import of 100,000 users into the real service over loopback, the service already
// holding the same entries (their notices given): wall time, Mardle's CPU time and peak memory,
// and the CPU time the service spends on it. Runs the programs of this build:
//
//   bench_import [TarvoService Mardle] [rows]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTcpSocket>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/settings_tables.h"
#include "foundation/sjis.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The program is spawned without a PATH search, so program must be a usable path. It becomes
// argv[0], and the child starts in cwd. quiet sends both standard output and standard error to
// /dev/null. Returns -1 when the spawn fails.
pid_t Spawn(const std::string& program, std::vector<std::string> args, const std::string& cwd,
            bool quiet) {
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = -1;
    if (::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// User and system CPU seconds of a running process.
double CpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    // rfind finds the last ')', which ends the command name even if the name contains one.
    // Skipping ") " puts field 3 first, and the loop adds fields 14 and 15, user and system time
    // in clock ticks.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string f;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> f; ++i)
        if (i >= 14) ticks += std::stod(f);
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Thirteen cells per user, one per table column. The exchange file written in main takes ten of
// them.
std::vector<std::string> UserRow(int i) {
    const std::string n = std::to_string(i);
    return {"EXAMPLE\\user" + n, sjis::FromUtf8("田中 太郎") + n, "/srv/bench/users/user" + n,
            "500", "400", "0", "1", "user" + n + "@example.com", "0", "1", "1", "0", "1"};
}

bool PortOpen(int port) {
    QTcpSocket probe;
    probe.connectToHost("127.0.0.1", static_cast<quint16>(port));
    return probe.waitForConnected(200);
}

// Probes upward from a pid-dependent start in 20000..39999. The first port where a TCP connect
// fails within 200 ms is taken as free.
int FreePort() {
    for (int port = 20000 + ::getpid() % 20000;; ++port)
        if (!PortOpen(port)) return port;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const fs::path self = fs::canonical("/proc/self/exe").parent_path();
    const std::string service = argc > 2 ? argv[1] : (self / "../src/service/TarvoService").string();
    const std::string mardle = argc > 2 ? argv[2] : (self / "../src/utility/Mardle").string();
    // With one argument, that argument is the row count, for example "bench_import 5000". With
    // two, they are the programs and rows stay 100,000. With three, the third is the row count.
    const int rows = argc > 3 ? std::atoi(argv[3]) : argc == 2 ? std::atoi(argv[1]) : 100000;

    char pattern[] = "/tmp/bench_import.XXXXXX";
    const fs::path dir = ::mkdtemp(pattern);
    const fs::path root = dir / "root";
    const fs::path bin = dir / "bin";
    fs::create_directories(root);
    fs::create_directories(bin);
    // Mardle runs from bin with bin as its working directory, so the relative "users.csv" below
    // resolves to bin/users.csv.
    fs::copy_file(mardle, bin / "Mardle");
    const int port = FreePort();
    {
        std::ofstream conf(dir / "tarvix.conf");
        conf << "[General]\nRootDir=" << root.string() << "/\nPort=" << port << "\n";
    }
    ::setenv("TARVIX_CONF", (dir / "tarvix.conf").c_str(), 1);
    ::setenv("TARVIX_SERVICE_PID_FILE", (dir / "run/TarvixService.pid").c_str(), 1);
    ::setenv("TARVIX_SERVICE_STATE_FILE", (dir / "run/TarvixService.state").c_str(), 1);
    ::setenv("TARVIX_SERVICE_REGISTRATION", (dir / "TarvixService.registration").c_str(), 1);
    ::setenv("TARVIX_SERVICE_BACKEND", "pidfile", 1);

    // The service holds the entries, their notices given; no check runs meanwhile.
    tarvix::TMlb2 users = tarvix::DefaultSettingsTable(tarvix::SettingsTable::User);
    // The default table is emptied first, so the saved table holds only the generated rows.
    users.ClearRows();
    std::string exchange =
        "\"User_Name\",\"User_Alias\",\"Dir_Name\",\"Dir_Max\",\"Dir_Keikoku\",\"Tani\","
        "\"Mail_Address\",\"Flg_Security\",\"Flg_User\",\"Msg_No\"\r\n";
    for (int i = 0; i < rows; ++i) {
        const std::vector<std::string> row = UserRow(i);
        users.AppendRow();
        for (std::size_t c = 0; c < row.size(); ++c) users.SetField(static_cast<int>(c) + 1, row[c]);
        // The exchange columns: all but dir_now and the two notice flags.
        for (int c : {0, 1, 2, 3, 4, 6, 7, 8, 11, 12})
            exchange += "\"" + row[c] + (c == 12 ? "\"\r\n" : "\",");
    }
    users.SaveToFile((root / "quota.csv").string());
    tarvix::TMlb2 env = tarvix::DefaultSettingsTable(tarvix::SettingsTable::Environment);
    env.First();
    for (const auto& [k, v] : {std::pair{"check", "1"}, {"check_interval_time", "2999/01/01"},
                               {"mail", "0"}, {"report", "0"}})
        env.SetFieldByName(k, v);
    env.SaveToFile((root / "env.csv").string());
    {
        std::ofstream out(bin / "users.csv", std::ios::binary);
        out << exchange;
    }

    // The service runs in the temporary folder with its output discarded. The TARVIX_* variables
    // set above are passed on through environ.
    const pid_t servicePid = Spawn(service, {}, dir.string(), true);
    // Waits up to 600 × 50 ms = 30 s for the port, then continues whether or not it has opened.
    for (int i = 0; i < 600 && !PortOpen(port); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));

    std::printf("import of %d rows (best of 3)\n", rows);
    double bestWall = 1e9, bestCpu = 1e9, bestService = 1e9;
    // The peak is the largest of the three runs, while the other figures keep the best run.
    long peak = 0;
    int failures = 0;
    for (int run = 0; run < 3; ++run) {
        const double serviceBefore = CpuSeconds(servicePid);
        const auto start = Clock::now();
        const pid_t pid = Spawn(bin / "Mardle", {"127.0.0.1", "-i", "users.csv"}, bin.string(), true);
        int status = 0;
        struct rusage usage {};
        ::wait4(pid, &status, 0, &usage);
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        const double cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 +
                           usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
        // The service's CPU time for one import is the difference between its totals before and
        // after that run.
        const double serviceCpu = CpuSeconds(servicePid) - serviceBefore;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failures;
        std::printf("  run %d: %.2f s, Mardle CPU %.2f s, peak %ld MiB, service CPU %.2f s\n",
                    run + 1, wall, cpu, usage.ru_maxrss / 1024, serviceCpu);
        bestWall = std::min(bestWall, wall);
        bestCpu = std::min(bestCpu, cpu);
        bestService = std::min(bestService, serviceCpu);
        peak = std::max(peak, usage.ru_maxrss / 1024);
    }
    std::printf("wall %.2f s, Mardle CPU %.2f s, Mardle peak %ld MiB, service CPU %.2f s%s\n",
                bestWall, bestCpu, peak, bestService, failures ? " (an import FAILED)" : "");
    ::kill(servicePid, SIGTERM);
    ::waitpid(servicePid, nullptr, 0);
    // The service is stopped and reaped before its folder is removed.
    fs::remove_all(dir);
    return failures ? 1 : 0;
}
