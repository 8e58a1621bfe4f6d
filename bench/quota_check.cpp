// Times the quota check's own work against one plain scan or walk of the same tree, on trees it
// builds, warm cache, median of several rounds; prints each ratio against its goal:
//   1. a full check of 1,000 folder entries (one folder of 200 files each) vs one scan of their
//      parent (goal <= 1.3);
//   2. a full check of 10,000 folder entries of 20 files each vs one scan of their parent
//      (goal <= 1.3);
//   3. 400 owner-filtered entries on one shared folder of 200,000 files owned by 1,000 accounts
//      vs one plain scan of it (goal <= 1.5);
//   4. the same with 25 entries (goal <= 1.2);
//   5. the same with 200 entries (goal <= 3);
//   6. one owner-filtered scan of the shared folder vs one plain scan of it (goal <= 1.2);
//   7. the usage breakdown of a folder with 1,000 subfolders vs one scan of it (goal <= 1.5);
//   8. re-applying the restriction to an already restricted tree of 10,000 folders vs a walk of
//      the tree (goal <= 2), checking that no access list was written;
//   9. an idle tick (a check scheduled for later, no entry over its maximum) at 100,000 entries:
//      its time, and the peak resident memory of the real service running such ticks.
// The owner-filtered cases check every entry's size against an independent sum of the files the
// tree gave that account. Cases 3 to 6 and 8 need root: they create the accounts tqb0000 to
// tqb0999 (useradd, each with its own group) and remove them at the end unless --keep-accounts.
//
//   bench_quota_check [--dir PATH] [--rounds N] [--only N[,N...]] [--keep-accounts]
//                     [--service PATH-OF-TarvoService]
//
// The trees are kept under PATH (default /tmp/tarvix-check-bench) and reused by later runs.

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench_accounts.h"
#include "bench_tree.h"
#include "foundation/files_scanner.h"
#include "foundation/posix_acl.h"
#include "foundation/search_file.h"
#include "foundation/settings_tables.h"
#include "foundation/sjis.h"
#include "service/quota_check.h"
#include "service/scheduler.h"
#include "service/service_log.h"
#include "service/write_restriction.h"

extern char** environ;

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
    std::printf("%-66s ours %8.3f s  reference %8.3f s  ratio %6.2f (goal <= %.1f) %s\n", what, ours,
                reference, ratio, goal, ratio <= goal ? "met" : "MISSED");
    std::fflush(stdout);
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

void MarkDone(const std::string& root) {
    std::FILE* f = std::fopen((root + "/.done").c_str(), "w");
    if (f) std::fclose(f);
}

// `folders` folders of `files` files; file j of folder i has FileSize(i, j) bytes (sparse) and,
// when `owner` is given, belongs to owner(i, j).
std::uint64_t FileSize(unsigned i, unsigned j) { return (i * 7919u + j * 104729u) % 65536; }

void BuildFolders(const std::string& root, unsigned folders, unsigned files,
                  const std::function<uid_t(unsigned, unsigned)>& owner = {}) {
    if (std::filesystem::exists(root + "/.done")) return;
    ::mkdir(root.c_str(), 0755);
    Parallel(folders, [&](unsigned i) {
        char name[32];
        std::snprintf(name, sizeof name, "/d%05u", i);
        const std::string d = root + name;
        ::mkdir(d.c_str(), 0755);
        for (unsigned j = 0; j < files; ++j) {
            std::snprintf(name, sizeof name, "/f%04u.dat", j);
            const std::string p = d + name;
            const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0) continue;
            if (::ftruncate(fd, static_cast<off_t>(FileSize(i, j))) != 0) std::perror("ftruncate");
            if (owner && ::fchown(fd, owner(i, j), 0) != 0) std::perror("fchown");
            ::close(fd);
        }
    });
    MarkDone(root);
}

// 10 x 10 x 100 folders below the root (10,110 with the levels above), each giving `uid` every
// right through a named entry.
void BuildAclFolders(const std::string& root, uid_t uid) {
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
    MarkDone(root);
}

struct NoEffects : CheckEffects {
    bool SendMail(const OutgoingMail&) override { return false; }
    void RunCommand(const std::string&, const std::vector<std::string>&,
                    const std::vector<std::pair<std::string, std::string>>&) override {}
    void Popup(const std::string&, const std::string&) override {}
    bool CanWrite(const std::string&, const std::string&) override { return true; }
    void Restrict(const std::string&, const std::string&) override {}
    Kept KeptRestriction(const std::string&, const std::string&) override { return Kept::None; }
    writeright::Status Release(const std::string&, const std::string&) override {
        return writeright::Status::NothingToDo();
    }
    std::vector<std::pair<std::string, std::string>> KeptRestrictions() override { return {}; }
};

void AddRow(tarvix::TMlb2& user, const std::string& name, const std::string& dir, bool owner) {
    user.AppendRow();
    user.SetFieldByName("user_name", name);
    user.SetFieldByName("dir_name", dir);
    user.SetFieldByName("dir_max", "1000000000");
    user.SetFieldByName("dir_keikoku", "1000000000");
    user.SetFieldByName("tani", "3");
    user.SetFieldByName("owner_flg", owner ? "1" : "0");
    user.SetFieldByName("msg_no", "0");
}

tarvix::TMlb2 EmptyUserTable() {
    tarvix::TMlb2 user = tarvix::DefaultSettingsTable(tarvix::SettingsTable::User);
    user.ClearRows();
    return user;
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

// The bench's accounts tqb0000.. (each with a group of its own, as useradd makes them).
constexpr unsigned kAccounts = 1000;

// The shared tree: 1,000 folders of 200 files; file j of folder i belongs to account
// (200 i + j) mod 1,000, so that every folder holds files of 200 owners.
unsigned SharedOwner(unsigned i, unsigned j) { return (i * 200 + j) % kAccounts; }

// The owner-filtered check of `entries` accounts on the shared tree; every entry's size is
// compared with the independent sum of its account's files.
bool OwnerCase(int rounds, QuotaCheck& check, ServiceState& state, const std::string& shared,
               unsigned entries, const char* what, double goal) {
    state.tables.user = EmptyUserTable();
    for (unsigned i = 0; i < entries; ++i) AddRow(state.tables.user, AccountName(i), shared, true);
    const auto [ours, ref] = Compare(rounds, [&] { check.EverySetupCheck(); }, [&] { PlainScan(shared); });
    bool ok = Report(what, ours, ref, goal);
    std::vector<std::uint64_t> expected(kAccounts, 0);
    for (unsigned i = 0; i < 1000; ++i)
        for (unsigned j = 0; j < 200; ++j) expected[SharedOwner(i, j)] += FileSize(i, j);
    unsigned wrong = 0;
    for (unsigned i = 0; i < entries; ++i) {
        const std::string now = state.tables.user.GetCell(state.tables.user.FieldNumber("dir_now"), static_cast<int>(i) + 1);
        if (now != std::to_string(expected[i])) {
            if (wrong++ < 3)
                std::printf("   size of %s differs: pass %s, its files %llu\n", AccountName(i).c_str(), now.c_str(),
                            static_cast<unsigned long long>(expected[i]));
        }
    }
    std::printf("   (sizes equal to the sums of the accounts' files: %u of %u)\n", entries - wrong, entries);
    return ok && wrong == 0;
}

long StatusKib(pid_t pid, const char* key) {
    std::ifstream in("/proc/" + (pid ? std::to_string(pid) : std::string("self")) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
    return -1;
}

int FreeLoopbackPort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
}

// The tables of an idle service: `users` entries on the folders of `many`, none over its
// maximum; a check every day whose time lies far ahead, so that every tick runs the light check.
void IdleTables(SettingsTables& tables, unsigned users, const std::string& many) {
    tables.user = EmptyUserTable();
    char name[32];
    for (unsigned i = 0; i < users; ++i) {
        std::snprintf(name, sizeof name, "/d%05u", i % 10000);
        AddRow(tables.user, "user" + std::to_string(i), many + name, false);
        tables.user.SetFieldByName("mail_addr", "user" + std::to_string(i) + "@example.com");
    }
    tables.msg = tarvix::DefaultSettingsTable(tarvix::SettingsTable::Message);
    tables.env = tarvix::DefaultSettingsTable(tarvix::SettingsTable::Environment);
    tables.env.First();
    tables.env.SetFieldByName("check", "1");
    tables.env.SetFieldByName("check_every", "2");
    tables.env.SetFieldByName("check_interval", "1");
    tables.env.SetFieldByName("check_interval_time", "2099/01/01 03:00:00");
}

struct CheckWork : TickWork {
    explicit CheckWork(QuotaCheck& c) : check(c) {}
    void MailSend() override { check.MailSend(); }
    void EverySetupCheck() override { check.EverySetupCheck(); }
    void EveryTimeCheck() override { check.EveryTimeCheck(); }
    void ReportSend() override {}
    QuotaCheck& check;
};

// Peak resident memory of the real service holding `users` entries through idle ticks.
void ServiceMemory(const std::string& program, const std::string& base, unsigned users, const std::string& many) {
    if (::access(program.c_str(), X_OK) != 0) {
        std::printf("   (service memory: %s not found; give --service)\n", program.c_str());
        return;
    }
    const std::string inst = base + "/service";
    std::filesystem::remove_all(inst);
    std::filesystem::create_directories(inst + "/root/Log");
    std::filesystem::create_directories(inst + "/run");
    SettingsTables tables;
    IdleTables(tables, users, many);
    tables.user.SaveToFile(inst + "/root/quota.csv");
    tables.env.SaveToFile(inst + "/root/env.csv");
    tables.msg.SaveToFile(inst + "/root/msg.csv");
    {
        std::ofstream conf(inst + "/tarvix.conf");
        conf << "[General]\nRootDir=" << inst << "/root/\nPort=" << FreeLoopbackPort()
             << "\nListenAddress=127.0.0.1\n";
    }
    ::setenv("TARVIX_CONF", (inst + "/tarvix.conf").c_str(), 1);
    ::setenv("TARVIX_SERVICE_PID_FILE", (inst + "/run/TarvixService.pid").c_str(), 1);
    ::setenv("TARVIX_SERVICE_STATE_FILE", (inst + "/run/TarvixService.state").c_str(), 1);
    ::setenv("TARVIX_SERVICE_REGISTRATION", (inst + "/TarvixService.registration").c_str(), 1);
    ::setenv("TARVIX_SERVICE_BACKEND", "pidfile", 1);
    ::setenv("TARVIX_TEST_TICK_MS", "200", 1);
    std::vector<char*> argv{const_cast<char*>(program.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, (inst + "/out.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (inst + "/out.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    pid_t pid = -1;
    ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (pid <= 0) return;
    // Loading takes a while; then 50 ticks.
    std::this_thread::sleep_for(std::chrono::seconds(15));
    const long hwm = StatusKib(pid, "VmHWM:");
    const long rss = StatusKib(pid, "VmRSS:");
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    std::printf("   the service with %u entries after 15 s of 200 ms ticks: peak resident %.1f MB, resident %.1f MB\n",
                users, hwm / 1024.0, rss / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
    std::string base = "/tmp/tarvix-check-bench";
    std::string service = (std::filesystem::path(argv[0]).parent_path() / "../src/service/TarvoService").string();
    int rounds = 3;
    std::set<int> only;
    bool keepAccounts = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--dir" && i + 1 < argc) base = argv[++i];
        else if (a == "--rounds" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--only" && i + 1 < argc) {
            std::string list = argv[++i];
            for (std::size_t p = 0; p < list.size();) {
                only.insert(std::atoi(list.c_str() + p));
                const std::size_t comma = list.find(',', p);
                p = comma == std::string::npos ? list.size() : comma + 1;
            }
        } else if (a == "--keep-accounts") keepAccounts = true;
        else if (a == "--service" && i + 1 < argc) service = argv[++i];
        else {
            std::fprintf(stderr, "usage: bench_quota_check [--dir PATH] [--rounds N] [--only N[,N...]] "
                                 "[--keep-accounts] [--service PATH]\n");
            return 2;
        }
    }
    auto want = [&](int n) { return only.empty() || only.count(n) != 0; };
    std::filesystem::create_directories(base + "/root/Log");
    const bool root = ::geteuid() == 0;

    const std::string flat = base + "/flat-1000x200";
    const std::string many = base + "/many-10000x20";
    const std::string shared = base + "/shared-1000-owners";
    if (want(1) || want(7)) BuildFolders(flat, 1000, 200);
    if (want(2) || want(9)) BuildFolders(many, 10000, 20);
    std::vector<uid_t> uids;
    const bool ownerCases = want(3) || want(4) || want(5) || want(6);
    bool accounts = false;
    if (ownerCases && root) {
        std::printf("making the accounts...\n");
        std::fflush(stdout);
        accounts = MakeAccounts(kAccounts, uids);
        if (!accounts) std::printf("   could not make the accounts\n");
        if (accounts) {
            // A tree made for other uids is made again.
            const std::string stamp = std::to_string(uids.front()) + "-" + std::to_string(uids.back());
            std::string made;
            std::ifstream(shared + "/.uids") >> made;
            if (made != stamp) std::filesystem::remove_all(shared);
            BuildFolders(shared, 1000, 200, [&](unsigned i, unsigned j) { return uids[SharedOwner(i, j)]; });
            std::ofstream(shared + "/.uids") << stamp;
        }
    }

    ServiceState state;
    state.root_dir = base + "/root/";
    ServiceLog log(nullptr);
    log.SetRootDir(state.root_dir);
    NoEffects effects;
    QuotaCheck check(state, log, effects);
    state.tables.msg = tarvix::DefaultSettingsTable(tarvix::SettingsTable::Message);
    bool all = true;
    std::printf("%u processors\n", std::max(1u, std::thread::hardware_concurrency()));

    if (want(1)) {
        state.tables.user = EmptyUserTable();
        char name[32];
        for (int i = 0; i < 1000; ++i) {
            std::snprintf(name, sizeof name, "/d%05d", i);
            AddRow(state.tables.user, "user" + std::to_string(i), flat + name, false);
        }
        const auto [ours, ref] = Compare(rounds, [&] { check.EverySetupCheck(); }, [&] { PlainScan(flat); });
        all &= Report("1. full check, 1,000 folder entries x 200 files", ours, ref, 1.3);
    }
    if (want(2)) {
        state.tables.user = EmptyUserTable();
        char name[32];
        for (int i = 0; i < 10000; ++i) {
            std::snprintf(name, sizeof name, "/d%05d", i);
            AddRow(state.tables.user, "user" + std::to_string(i), many + name, false);
        }
        const auto [ours, ref] = Compare(rounds, [&] { check.EverySetupCheck(); }, [&] { PlainScan(many); });
        all &= Report("2. full check, 10,000 folder entries x 20 files", ours, ref, 1.3);
    }
    if (ownerCases && !accounts) {
        std::printf("3.-6. owner-filtered cases: skipped (need root to make accounts)\n");
    } else if (ownerCases) {
        if (want(3))
            all &= OwnerCase(rounds, check, state, shared, 400,
                             "3. full check, 400 owner-filtered entries, 200,000 files, 1,000 owners", 1.5);
        if (want(4))
            all &= OwnerCase(rounds, check, state, shared, 25,
                             "4. full check, 25 owner-filtered entries, same folder", 1.2);
        if (want(5))
            all &= OwnerCase(rounds, check, state, shared, 200,
                             "5. full check, 200 owner-filtered entries, same folder", 3.0);
        if (want(6)) {
            std::uint64_t size = 0;
            const auto [ours, ref] = Compare(
                rounds,
                [&] {
                    TFilesScanner scan;
                    SetUpFolderTotal(scan, shared, true, AccountName(1));
                    scan.SetOnChanged([&](TFilesScan&, std::int64_t, std::uint64_t s, const std::string&, double) {
                        size = s;
                    });
                    scan.Execute();
                },
                [&] { PlainScan(shared); });
            all &= Report("6. one owner-filtered scan of that folder", ours, ref, 1.2);
            std::uint64_t expected = 0;
            for (unsigned i = 0; i < 1000; ++i)
                for (unsigned j = 0; j < 200; ++j)
                    if (SharedOwner(i, j) == 1) expected += FileSize(i, j);
            std::printf("   (size %llu, its files %llu)\n", static_cast<unsigned long long>(size),
                        static_cast<unsigned long long>(expected));
            all &= size == expected;
        }
    }

    if (want(7)) {
        std::size_t lines = 0;
        const auto [ours, ref] = Compare(
            rounds, [&] { lines = NoticeBreakdown(state, flat, 3, false, "root").size(); },
            [&] { PlainScan(flat); });
        std::printf("   (breakdown lines: %zu)\n", lines);
        all &= Report("7. usage breakdown, folder with 1,000 subfolders", ours, ref, 1.5);
    }

    if (!want(8)) {
    } else if (root) {
        const std::string tree = base + "/folders";
        BuildAclFolders(tree, 65534);
        const passwd* pw = ::getpwuid(65534);
        const std::string user = pw ? pw->pw_name : "nobody";
        std::vector<std::string> pathList;
        writeright::KeptRestriction kept;
        // Planned, then taken (the record between the two is case 10's).
        auto restrict = [&] {
            std::vector<RestrictionPlan> plans{PlanSecurityControl(log, pathList, false, user, tree)};
            const bool nothing = plans.front().paths.empty();
            auto taken = TakePlanned(log, plans);
            writeright::Merge(kept, std::move(taken.front()));
            return !nothing;
        };
        restrict();
        const std::int64_t before = MaxCtime(tree);
        bool result = true;
        // Nothing is left to take: no pass takes anything.
        const auto [ours, ref] = Compare(
            rounds, [&] { result &= !restrict(); },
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
        all &= Report("8. restriction re-applied, 10,000 restricted folders", ours, ref, 2.0);
        // Leave the tree released for the next run's first restriction to do real work.
        std::set<std::string> told;
        if (!ReleaseSecurityControl(log, kept, told).ok()) std::printf("   (the release left paths)\n");
    } else {
        std::printf("8. restriction re-applied: skipped (needs root)\n");
    }

    if (want(9)) {
        const unsigned users = 100000;
        ServiceState idle;
        idle.root_dir = base + "/root/";
        IdleTables(idle.tables, users, many);
        QuotaCheck idleCheck(idle, log, effects);
        CheckWork work(idleCheck);
        Scheduler scheduler(idle, log, work, &std::chrono::system_clock::now);
        const long before = StatusKib(0, "VmRSS:");
        std::vector<double> ticks;
        scheduler.TimerCheck();
        for (int r = 0; r < std::max(rounds, 5); ++r) ticks.push_back(Seconds([&] { scheduler.TimerCheck(); }));
        std::printf("%-66s %8.3f ms per tick (this process: resident %.1f MB before the ticks, peak %.1f MB)\n",
                    "9. idle tick, 100,000 entries, nothing due", Median(ticks) * 1000, before / 1024.0,
                    StatusKib(0, "VmHWM:") / 1024.0);
        ServiceMemory(service, base, users, many);
    }

    if (accounts && !keepAccounts) {
        std::printf("removing the accounts...\n");
        RemoveAccounts(kAccounts);
    }
    return all ? 0 : 1;
}
