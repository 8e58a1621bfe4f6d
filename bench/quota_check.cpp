// Times the quota check's own work against one plain scan or walk of the same tree, on trees it
// builds, warm cache, median of several rounds; prints each ratio against its goal:
//   1. a full check of 1,000 folder entries (one folder of 200 files each) vs one scan of their
//      parent (goal <= 1.3);
//   2. 200 owner-filtered entries on one shared tree of 200,000 files vs one plain scan of it
//      (goal <= 3), checking a sample of sizes against per-entry scans;
//   3. the usage breakdown of a folder with 1,000 subfolders vs one scan of it (goal <= 1.5);
//   4. re-applying the restriction to an already restricted tree of 10,000 folders vs a walk of
//      the tree (goal <= 2), checking that no access list was written (needs root).
//
//   bench_quota_check [--dir PATH] [--rounds N] [--only 1-4]
//
// The trees are kept under PATH (default /tmp/tarvix-check-bench) and reused by later runs.

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench_tree.h"
#include "foundation/files_scanner.h"
#include "foundation/posix_acl.h"
#include "foundation/search_file.h"
#include "foundation/settings_tables.h"
#include "foundation/sjis.h"
#include "service/quota_check.h"
#include "service/service_log.h"
#include "service/write_restriction.h"

namespace {

using namespace service;
using namespace bench;

// Median of `rounds` timings of each, after one warming round of each.
std::pair<double, double> Compare(int rounds, const std::function<void()>& ours,
                                  const std::function<void()>& reference) {
    ours();
    reference();
    std::vector<double> a, b;
    for (int r = 0; r < rounds; ++r) {
        b.push_back(Seconds(reference));
        a.push_back(Seconds(ours));
    }
    return {Median(a), Median(b)};
}

bool Report(const char* what, double ours, double reference, double goal) {
    const double ratio = ours / reference;
    std::printf("%-62s ours %8.3f s  reference %8.3f s  ratio %5.2f (goal <= %.1f) %s\n", what, ours,
                reference, ratio, goal, ratio <= goal ? "met" : "MISSED");
    return ratio <= goal;
}

std::uint64_t PlainScan(const std::string& dir) {
    TFilesScanner scan;
    SetUpFolderTotal(scan, dir);
    std::uint64_t size = 0;
    scan.SetOnChanged([&](TFilesScan&, std::int64_t, std::uint64_t s, const std::string&, double) { size = s; });
    scan.Execute();
    return size;
}

// 1,000 folders of 200 files (sizes 0 to 64 KiB, sparse); the files of folder i belong to
// owners[i % owners.size()].
void BuildFlat(const std::string& root, const std::vector<uid_t>& owners) {
    if (std::filesystem::exists(root + "/.done")) return;
    ::mkdir(root.c_str(), 0755);
    Parallel(1000, [&](unsigned i) {
        char name[32];
        std::snprintf(name, sizeof name, "/d%04u", i);
        const std::string d = root + name;
        ::mkdir(d.c_str(), 0755);
        for (unsigned j = 0; j < 200; ++j) {
            std::snprintf(name, sizeof name, "/f%04u.dat", j);
            const std::string p = d + name;
            const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0) continue;
            if (::ftruncate(fd, static_cast<off_t>((i * 7919u + j * 104729u) % 65536)) != 0) std::perror("ftruncate");
            if (!owners.empty() && ::fchown(fd, owners[i % owners.size()], 0) != 0) std::perror("fchown");
            ::close(fd);
        }
    });
    std::FILE* f = std::fopen((root + "/.done").c_str(), "w");
    if (f) std::fclose(f);
}

// 10 x 10 x 100 folders below the root (10,110 with the levels above), each giving `uid` every
// right through a named entry.
void BuildFolders(const std::string& root, uid_t uid) {
    if (std::filesystem::exists(root + "/.done")) return;
    ::mkdir(root.c_str(), 0755);
    std::vector<std::string> all{root};
    for (int a = 0; a < 10; ++a) {
        const std::string da = root + "/a" + std::to_string(a);
        ::mkdir(da.c_str(), 0755);
        all.push_back(da);
        for (int b = 0; b < 10; ++b) {
            const std::string db = da + "/b" + std::to_string(b);
            ::mkdir(db.c_str(), 0755);
            all.push_back(db);
            for (int c = 0; c < 100; ++c) {
                const std::string dc = db + "/c" + std::to_string(c);
                ::mkdir(dc.c_str(), 0755);
                all.push_back(dc);
            }
        }
    }
    using posixacl::Tag;
    Parallel(static_cast<unsigned>(all.size()), [&](unsigned i) {
        posixacl::Node node;
        if (node.Open(all[i]) != 0) return;
        node.Write({{Tag::UserObj, 0, 7}, {Tag::User, uid, 7}, {Tag::GroupObj, 0, 5}, {Tag::Mask, 0, 7},
                    {Tag::Other, 0, 5}},
                   std::nullopt);
    });
    std::FILE* f = std::fopen((root + "/.done").c_str(), "w");
    if (f) std::fclose(f);
}

struct NoEffects : CheckEffects {
    bool SendMail(const OutgoingMail&) override { return false; }
    void RunCommand(const std::string&, const std::vector<std::string>&,
                    const std::vector<std::pair<std::string, std::string>>&) override {}
    void Popup(const std::string&, const std::string&) override {}
    bool CanWrite(const std::string&, const std::string&) override { return true; }
    bool SetMask(const std::string&, const std::string&, std::uint32_t) override { return true; }
};

void AddRow(tarvix::TMlb2& user, const std::string& name, const std::string& dir, bool owner) {
    user.AppendRow();
    user.SetFieldByName("user_name", name);
    user.SetFieldByName("dir_name", dir);
    user.SetFieldByName("dir_max", "1000000");
    user.SetFieldByName("dir_keikoku", "1000000");
    user.SetFieldByName("tani", "3");
    user.SetFieldByName("owner_flg", owner ? "1" : "0");
    user.SetFieldByName("msg_no", "0");
}

std::int64_t MaxCtime(const std::string& root) {
    std::int64_t best = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        struct stat st {};
        if (::lstat(e.path().c_str(), &st) == 0)
            best = std::max<std::int64_t>(best, st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    std::string base = "/tmp/tarvix-check-bench";
    int rounds = 3;
    int only = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--dir" && i + 1 < argc) base = argv[++i];
        else if (a == "--rounds" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--only" && i + 1 < argc) only = std::atoi(argv[++i]);
        else {
            std::fprintf(stderr, "usage: bench_quota_check [--dir PATH] [--rounds N] [--only 1-4]\n");
            return 2;
        }
    }
    std::filesystem::create_directories(base + "/root/Log");
    const bool root = ::geteuid() == 0;

    // Owners for the shared tree: up to 200 accounts of this machine.
    std::vector<std::string> names;
    std::vector<uid_t> uids;
    ::setpwent();
    while (const passwd* pw = ::getpwent()) {
        if (names.size() >= 200) break;
        names.push_back(pw->pw_name);
        uids.push_back(pw->pw_uid);
    }
    ::endpwent();
    const std::string flat = base + "/flat";
    BuildFlat(flat, root ? uids : std::vector<uid_t>{});

    ServiceState state;
    state.root_dir = base + "/root/";
    ServiceLog log(nullptr);
    log.SetRootDir(state.root_dir);
    NoEffects effects;
    QuotaCheck check(state, log, effects);
    state.tables.msg = tarvix::DefaultSettingsTable(tarvix::SettingsTable::Message);
    bool all = true;
    std::printf("%u processors\n", std::max(1u, std::thread::hardware_concurrency()));

    // 1. One entry per folder.
    if (only == 0 || only == 1) {
        state.tables.user = tarvix::DefaultSettingsTable(tarvix::SettingsTable::User);
        state.tables.user.ClearRows();
        char name[32];
        for (int i = 0; i < 1000; ++i) {
            std::snprintf(name, sizeof name, "/d%04d", i);
            AddRow(state.tables.user, "user" + std::to_string(i), flat + name, false);
        }
        const auto [ours, ref] = Compare(rounds, [&] { check.EverySetupCheck(); }, [&] { PlainScan(flat); });
        all &= Report("1. full check, 1,000 folder entries x 200 files", ours, ref, 1.3);
    }

    // 2. Owner-filtered entries on one shared tree.
    if (only == 0 || only == 2) {
        state.tables.user = tarvix::DefaultSettingsTable(tarvix::SettingsTable::User);
        state.tables.user.ClearRows();
        for (int i = 0; i < 200; ++i)
            AddRow(state.tables.user, names.empty() ? "root" : names[i % names.size()], flat, true);
        const auto [ours, ref] = Compare(rounds, [&] { check.EverySetupCheck(); }, [&] { PlainScan(flat); });
        all &= Report("2. full check, 200 owner-filtered entries on 200,000 files", ours, ref, 3.0);
        // The pass's sizes against one owner-filtered scan each (a sample).
        Measurer m;
        for (int i = 0; i < 200; i += 37) {
            const std::string n = names.empty() ? "root" : names[i % names.size()];
            const auto one = m.Measure({flat, true, n, false});
            std::lock_guard lock(state.tables_mutex);
            const std::string now = state.tables.user.GetCell(state.tables.user.FieldNumber("dir_now"), i + 1);
            if (now != std::to_string(one.bytes)) {
                std::printf("   size of %s differs: pass %s, own scan %llu\n", n.c_str(), now.c_str(),
                            static_cast<unsigned long long>(one.bytes));
                all = false;
            }
        }
    }

    // 3. The usage breakdown of a folder with 1,000 subfolders.
    if (only == 0 || only == 3) {
        std::size_t lines = 0;
        const auto [ours, ref] = Compare(
            rounds, [&] { lines = NoticeBreakdown(state, flat, 3, false, "root").size(); },
            [&] { PlainScan(flat); });
        std::printf("   (breakdown lines: %zu)\n", lines);
        all &= Report("3. usage breakdown, folder with 1,000 subfolders", ours, ref, 1.5);
    }

    // 4. Re-applying a restriction that is already in place.
    if (only != 0 && only != 4) {
    } else if (root) {
        const std::string tree = base + "/folders";
        BuildFolders(tree, 65534);
        const passwd* pw = ::getpwuid(65534);
        const std::string user = pw ? pw->pw_name : "nobody";
        std::vector<std::string> pathList;
        SetSecurityControl(log, pathList, false, user, tree, kRestrictionMask);
        const std::int64_t before = MaxCtime(tree);
        bool result = true;
        const auto [ours, ref] = Compare(
            rounds, [&] { result &= SetSecurityControl(log, pathList, false, user, tree, kRestrictionMask); },
            [&] {
                TSearchFile walk;
                walk.SetDirectory(tree);
                walk.SetRecursive(true);
                walk.SetSearchName("*.*");
                std::vector<std::string> seen;
                walk.SetOnFindDir([&](TSearchFile&, const std::string& n, TSearchFileData&, bool&, bool&) {
                    seen.push_back(n);
                });
                walk.SetOnFind([&](TSearchFile&, const std::string& n, TSearchFileData&, bool&) { seen.push_back(n); });
                walk.Execute();
            });
        const bool untouched = MaxCtime(tree) == before;
        std::printf("   (access lists written: %s; result %s)\n", untouched ? "none" : "SOME", result ? "true" : "false");
        all &= untouched && result;
        all &= Report("4. restriction re-applied, 10,000 restricted folders", ours, ref, 2.0);
        // Leave the tree released for the next run's first restriction to do real work.
        SetSecurityControl(log, pathList, false, user, tree, kReleaseMask);
    } else {
        std::printf("4. restriction re-applied: skipped (needs root)\n");
    }
    return all ? 0 : 1;
}
