// Times the folder scanner against the tools an administrator would reach for, on trees it builds:
// ours without and with the owner filter (and, for information, keeping the newest entry),
// `du -sb` and `gdu`, warm cache, median of several rounds; checks that our totals equal what
// `find` reports.
//
//   bench_files_scanner [--dir PATH] [--rounds N] [--deep] [--threads N] [--ours-only]
//
// The trees are kept under PATH (default /tmp/tarvix-scan-bench) and reused by later runs.

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench_tree.h"
#include "foundation/files_scanner.h"

extern char** environ;

namespace {

using namespace bench;

// Deterministic size in 0..65535 for file b of folder a. Rebuilding a tree gives the same sizes,
// and MakeFile leaves the files sparse.
std::uint64_t SizeOf(unsigned a, unsigned b) {
    std::uint64_t x = (a * 2654435761u) ^ (b * 40503u + 0x9E3779B9u);
    x ^= x >> 13;
    x *= 0x5bd1e995;
    return (x ^ (x >> 15)) % 65536;
}

void MakeFiles(const std::string& dir, unsigned seed, unsigned files) {
    for (unsigned j = 0; j < files; ++j) {
        char name[32];
        std::snprintf(name, sizeof name, "/f%04u.dat", j);
        MakeFile(dir + name, static_cast<off_t>(SizeOf(seed, j)));
    }
}

// 1,000 folders of 200 files: 201,000 entries.
void BuildFlat(const std::string& root) {
    mkdir(root.c_str(), 0755);
    // Each worker creates its own folder d0000..d0999 and then its 200 files. The 1,000 folders
    // plus 200,000 files give 201,000 entries below root.
    Parallel(1000, [&](unsigned i) {
        char name[32];
        std::snprintf(name, sizeof name, "/d%04u", i);
        const std::string d = root + name;
        mkdir(d.c_str(), 0755);
        MakeFiles(d, i, 200);
    });
}

// Four levels of ten folders, 99 files in each of the 10,000 deepest: 1,001,110 entries.
void BuildDeep(const std::string& root) {
    mkdir(root.c_str(), 0755);
    Parallel(10000, [&](unsigned i) {
        std::string d = root;
        // The leaf's four decimal digits name its path. For i = 4271 the path is root/l4/l2/l7/l1,
        // and its files are sized with seed 4278.
        const unsigned digits[4] = {i / 1000, (i / 100) % 10, (i / 10) % 10, i % 10};
        for (unsigned k = 0; k < 4; ++k) {
            d += "/l" + std::to_string(digits[k]);
            // Workers that share ancestors race to create the same upper folders, so a failed
            // mkdir on an existing folder is ignored. The counts are 10 + 100 + 1,000 + 10,000
            // folders plus 990,000 files, which is 1,001,110 entries.
            mkdir(d.c_str(), 0755);  // EEXIST is fine
        }
        MakeFiles(d, i + 7, 99);
    });
}

// Runs a program (no shell) and returns what it wrote, or times it with output discarded.
std::string Run(const std::vector<std::string>& args, bool capture) {
    std::vector<char*> argv;
    // posix_spawnp takes non-const pointers but does not write through them, which is why the
    // const_cast is used.
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int pipefd[2] = {-1, -1};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (capture) {
        // The pipe is created close-on-exec. The dup2 onto fd 1 gives the child a copy without
        // that flag, so only its standard output stays open in the child.
        if (pipe2(pipefd, O_CLOEXEC) != 0) std::exit(2);
        posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
    } else {
        // Standard error always goes to /dev/null. Standard output goes to /dev/null when it is
        // not captured.
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "cannot run %s\n", argv[0]);
        std::exit(2);
    }
    posix_spawn_file_actions_destroy(&fa);
    std::string out;
    if (capture) {
        // The parent must close its write end, or read would never see end-of-file once the child
        // exits.
        close(pipefd[1]);
        char buf[65536];
        ssize_t n;
        while ((n = read(pipefd[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
        close(pipefd[0]);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A failing tool only prints a warning. Its output is still returned, and its time still
    // counts.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::fprintf(stderr, "warning: %s failed\n", argv[0]);
    return out;
}

struct Totals {
    std::int64_t count = 0;
    std::uint64_t size = 0;
};

Totals Scan(const std::string& dir, bool owner, unsigned threads, bool newest = false) {
    TFilesScanner s;
    // "root" is passed as the owner for the filter. Because Bench requires the filtered totals to
    // equal find's, the filtered scan is expected to match every entry.
    SetUpFolderTotal(s, dir, owner, "root");
    s.SetFilesFlg(newest);
    s.SetWorkerCount(threads);
    // A stopped scan is reported, but its partial totals are still returned and compared.
    if (!s.Execute()) std::fprintf(stderr, "scan stopped\n");
    return {s.FilesCount(), s.FilesSize()};
}

bool g_oursOnly = false;

bool Bench(const std::string& label, const std::string& dir, int rounds, unsigned threads) {
    // What find reports: every entry below the folder, and the sum of the regular files' sizes.
    Totals ref;
    // Each line is a type letter, a space and a size. "f 4096" adds one entry and 4096 bytes; "d
    // 4096" adds only the entry. -mindepth 1 leaves the folder itself out of the count.
    const std::string out = Run({"find", dir, "-mindepth", "1", "-printf", "%y %s\n"}, true);
    for (std::size_t pos = 0; pos < out.size();) {
        const std::size_t nl = out.find('\n', pos);
        const std::string line = out.substr(pos, nl - pos);
        ++ref.count;
        if (line[0] == 'f') ref.size += std::strtoull(line.c_str() + 2, nullptr, 10);
        // When no newline remains, pos jumps to the end, which ends the loop after the last line.
        pos = nl == std::string::npos ? out.size() : nl + 1;
    }
    Totals plain, filtered, withNewest;
    std::vector<double> tPlain, tOwner, tNewest, tDu, tGdu;
    for (int r = -1; r < rounds; ++r) {  // round -1 warms the cache and is not counted
        const double a = Seconds([&] { plain = Scan(dir, false, threads); });
        const double b = Seconds([&] { filtered = Scan(dir, true, threads); });
        const double e = Seconds([&] { withNewest = Scan(dir, false, threads, true); });
        // With --ours-only the du and gdu times are fixed at 1 s. The ours/du and ours/gdu columns
        // then just repeat our time in seconds.
        const double c = g_oursOnly ? 1 : Seconds([&] { Run({"du", "-sb", dir}, false); });
        const double d = g_oursOnly ? 1 : Seconds([&] { Run({"gdu", "-n", "-s", "-a", "-p", "--no-prefix", dir}, false); });
        if (r < 0) continue;
        tPlain.push_back(a);
        tOwner.push_back(b);
        tNewest.push_back(e);
        tDu.push_back(c);
        tGdu.push_back(d);
    }
    // Each figure is the median of the counted rounds taken separately, so the medians may come
    // from different rounds.
    const double p = Median(tPlain), o = Median(tOwner), nw = Median(tNewest), du = Median(tDu), gdu = Median(tGdu);
    std::printf("\n%s: %s (%" PRId64 " entries, %" PRIu64 " bytes by find), median of %d rounds\n", label.c_str(),
                dir.c_str(), ref.count, ref.size, rounds);
    std::printf("  ours                %8.1f ms   ours/du %.2f   ours/gdu %.2f\n", p * 1e3, p / du, p / gdu);
    // For example, o = 110 ms and p = 100 ms print +10%.
    std::printf("  ours, owner filter  %8.1f ms   ours/du %.2f   ours/gdu %.2f   filter cost %+.0f%%\n", o * 1e3,
                o / du, o / gdu, (o / p - 1) * 100);
    std::printf("  ours, newest entry  %8.1f ms   ours/du %.2f   ours/gdu %.2f\n", nw * 1e3, nw / du, nw / gdu);
    std::printf("  du -sb              %8.1f ms\n", du * 1e3);
    std::printf("  gdu                 %8.1f ms\n", gdu * 1e3);
    // All three scans must match find, including the one that keeps the newest entry, even though
    // its totals are not printed.
    const bool ok = plain.count == ref.count && plain.size == ref.size && filtered.count == ref.count &&
                    filtered.size == ref.size && withNewest.count == ref.count && withNewest.size == ref.size;
    std::printf("  totals: ours %" PRId64 " / %" PRIu64 ", with filter %" PRId64 " / %" PRIu64 ": %s\n", plain.count,
                plain.size, filtered.count, filtered.size, ok ? "equal to find" : "DIFFERENT FROM FIND");
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    // Line buffering makes progress lines appear immediately even when stdout is a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::string base = "/tmp/tarvix-scan-bench";
    int rounds = 5;
    bool deep = false;
    unsigned threads = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--dir" && i + 1 < argc) base = argv[++i];
        else if (a == "--rounds" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--deep") deep = true;
        else if (a == "--ours-only") g_oursOnly = true;
        else if (a == "--threads" && i + 1 < argc) threads = static_cast<unsigned>(std::atoi(argv[++i]));
        else {
            std::fprintf(stderr, "usage: %s [--dir PATH] [--rounds N] [--deep] [--threads N] [--ours-only]\n", argv[0]);
            return 2;
        }
    }
    mkdir(base.c_str(), 0755);
    std::printf("processors: %u, scanner threads: %s\n", std::thread::hardware_concurrency(),
                threads ? std::to_string(threads).c_str() : "one per processor");
    struct Tree {
        const char* name;
        void (*build)(const std::string&);
    };
    std::vector<Tree> trees = {{"flat", BuildFlat}};
    if (deep) trees.push_back({"deep", BuildDeep});
    bool ok = true;
    for (const auto& t : trees) {
        const std::string dir = base + "/" + t.name;
        const std::string marker = dir + ".built";
        // A tree is rebuilt only when its marker is missing. The marker is written after the build
        // completes, so an interrupted build is removed with rm -rf and built again on the next
        // run.
        if (access(marker.c_str(), F_OK) != 0) {
            std::printf("building %s ...\n", dir.c_str());
            std::fflush(stdout);
            Run({"rm", "-rf", dir}, false);
            t.build(dir);
            close(open(marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        }
        // Bench is called before && ok, so every tree is benchmarked even after one has failed.
        ok = Bench(t.name, dir, rounds, threads) && ok;
    }
    return ok ? 0 : 1;
}
