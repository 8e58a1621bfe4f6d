// Times the usage breakdown of a folder with 1,000 subfolders against one plain scan of the same
// folder (warm cache, median of several rounds), and, for information, against measuring the
// folder and then each subfolder with a scan of its own. Goal: breakdown ≤ 1.5 × one scan.
//
//   bench_usage_breakdown [--dir PATH] [--rounds N]
//
// The tree is kept under PATH (default /tmp/tarvix-breakdown-bench) and reused by later runs.

#include "service/usage_breakdown.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench_tree.h"
#include "foundation/files_scanner.h"
#include "foundation/sjis.h"

namespace {

using namespace bench;

class Totals : public TFilesScan {
  public:
    void AddFile(const std::string&, const std::string&, std::uint64_t, TFileAttributes,
                 std::uint32_t) override {}
};

std::uint64_t Scan(const std::string& dir) {
    Totals s;
    SetUpFolderTotal(s, dir);
    if (!s.Execute()) {
        std::fprintf(stderr, "scan of %s failed\n", dir.c_str());
        std::exit(2);
    }
    return s.FilesSize();
}

// 1,000 subfolders, each with 40 files and a folder of 40 more: 81,000 entries below the root.
void Build(const std::string& root) {
    ::mkdir(root.c_str(), 0755);
    Parallel(1000, [&](unsigned i) {
        const std::string d = root + "/user" + std::to_string(i);
        ::mkdir(d.c_str(), 0755);
        ::mkdir((d + "/inner").c_str(), 0755);
        for (unsigned j = 0; j < 40; ++j) {
            MakeFile(d + "/f" + std::to_string(j), (i * 131 + j * 17) % 65536);
            MakeFile(d + "/inner/g" + std::to_string(j), (i * 7 + j * 29) % 65536);
        }
    });
    MakeFile(root + "/.complete", 0);
}

double Milliseconds(const std::function<void()>& fn) { return 1000 * Seconds(fn); }

}  // namespace

int main(int argc, char** argv) {
    std::string dir = "/tmp/tarvix-breakdown-bench";
    int rounds = 7;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--dir") && i + 1 < argc)
            dir = argv[++i];
        else if (!std::strcmp(argv[i], "--rounds") && i + 1 < argc)
            rounds = std::atoi(argv[++i]);
        else {
            std::fprintf(stderr, "usage: bench_usage_breakdown [--dir PATH] [--rounds N]\n");
            return 2;
        }
    }
    const std::string root = dir + "/tree";
    struct stat st {};
    if (::stat((root + "/.complete").c_str(), &st) != 0) {
        std::printf("building %s ...\n", root.c_str());
        ::mkdir(dir.c_str(), 0755);
        Build(root);
    }
    const std::string rootCp932 = sjis::FromUtf8(root);

    service::BreakdownRequest request;
    request.folder = rootCp932;
    request.unit = 3;
    const service::Breakdown check = service::UsageBreakdown(request);
    const std::uint64_t total = Scan(root);
    if (check.folder_bytes != total || check.lines.size() != 1001) {
        std::fprintf(stderr, "breakdown disagrees with the scan: %zu lines, %llu vs %llu bytes\n",
                     check.lines.size(), static_cast<unsigned long long>(check.folder_bytes),
                     static_cast<unsigned long long>(total));
        return 1;
    }

    std::vector<double> scan, breakdown, separate;
    for (int r = 0; r < rounds; ++r) {
        scan.push_back(Milliseconds([&] { Scan(root); }));
        breakdown.push_back(Milliseconds([&] { service::UsageBreakdown(request); }));
        separate.push_back(Milliseconds([&] {
            Scan(root);
            for (unsigned i = 0; i < 1000; ++i) Scan(root + "/user" + std::to_string(i));
        }));
    }
    const double s = Median(scan), b = Median(breakdown), p = Median(separate);
    std::printf("folder with 1,000 subfolders, 81,000 entries, warm cache, median of %d\n", rounds);
    std::printf("  one scan of the folder:            %8.1f ms\n", s);
    std::printf("  usage breakdown (one walk):        %8.1f ms  ratio %.2f (goal <= 1.5)\n", b,
                b / s);
    std::printf("  folder + each subfolder scanned:   %8.1f ms  ratio %.2f (for information)\n", p,
                p / s);
    return b / s <= 1.5 ? 0 : 1;
}
