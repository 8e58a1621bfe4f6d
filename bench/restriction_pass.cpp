// Times the write restriction of a whole site in the service's own passes: 10,000 entries over
// their maximum, each a folder of 20 files of 1,000 bytes (the restriction on the files too, no mail), all
// restricted by one full check (QuotaCheck with the service's SystemEffects), then all released
// by the next once their maximum is raised. Prints each pass's time, the bytes the process
// wrote, the size of restrictions.dat and, where the build counts them, the bytes and durable
// writes of its record. The entries belong to the accounts tqb0000 to tqb0999, ten folders each,
// the folders and files owned by them (as home folders are); the accounts are made with useradd
// and removed at the end unless --keep-accounts. Needs root. Goal: each pass within 1.5x the
// time of the build before restrictions were recorded.
//
//   bench_restriction_pass [--dir PATH] [--folders N] [--keep-accounts]
//
// --folders takes fewer entries (for a build whose passes grow with their square).
// The tree is kept under PATH (default /tmp/tarvix-restriction-bench) and reused; RootDir is
// PATH/root, made anew each run.

#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_accounts.h"
#include "bench_tree.h"
#include "foundation/settings_tables.h"
#include "service/quota_check.h"
#include "service/service_log.h"
#include "service/write_restriction.h"
#if __has_include("foundation/restriction_record.h")
#define RECORD_JOURNAL 1
#elif __has_include("foundation/kept_restrictions.h")
#define RECORD_WHOLE 1
#endif

extern char** environ;

namespace {

using namespace service;
using namespace bench;

constexpr unsigned kAccounts = 1000;
unsigned kFolders = 10000;  // --folders
constexpr unsigned kFiles = 20;

std::string Folder(const std::string& tree, unsigned i) {
    char name[16];
    std::snprintf(name, sizeof name, "/d%05u", i);
    return tree + name;
}

// Folder i and its files belong to account i mod 1,000, writable by him through the mode bits.
void BuildTree(const std::string& tree, const std::vector<uid_t>& uids) {
    std::filesystem::create_directories(tree);
    Parallel(kFolders, [&](unsigned i) {
        const std::string d = Folder(tree, i);
        const uid_t uid = uids[i % kAccounts];
        ::mkdir(d.c_str(), 0755);
        if (::lchown(d.c_str(), uid, uid) != 0 || ::chmod(d.c_str(), 0755) != 0) std::perror(d.c_str());
        for (unsigned j = 0; j < kFiles; ++j) {
            const std::string f = d + "/f" + std::to_string(j);
            MakeFile(f, 1000);
            if (::lchown(f.c_str(), uid, uid) != 0 || ::chmod(f.c_str(), 0644) != 0) std::perror(f.c_str());
        }
    });
}

unsigned Writable(const std::string& tree) {
    std::vector<char> w(kFolders, 0);
    Parallel(kFolders, [&](unsigned i) {
        struct stat st {};
        w[i] = ::stat(Folder(tree, i).c_str(), &st) == 0 && (st.st_mode & S_IWUSR);
    });
    unsigned n = 0;
    for (char c : w) n += c;
    return n;
}

// Bytes this process passed to write() so far.
std::uint64_t WrittenBytes() {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
        if (key == "wchar:") return value;
    return 0;
}

std::uint64_t SizeOf(const std::string& path) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        std::uint64_t n = 0;
        for (const auto& e : std::filesystem::directory_iterator(path, ec)) n += e.file_size(ec);
        return n;
    }
    const auto n = std::filesystem::file_size(path, ec);
    return ec ? 0 : n;
}

void SetMaximum(ServiceState& state, const char* max) {
    tarvix::TMlb2& user = state.tables.user;
    for (int r = 1; r <= user.RowCount(); ++r) {
        user.GoToRow(r);
        user.SetFieldByName("dir_max", max);
        user.SetFieldByName("dir_keikoku", max);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string base = "/tmp/tarvix-restriction-bench";
    bool keepAccounts = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--dir" && i + 1 < argc) base = argv[++i];
        else if (a == "--folders" && i + 1 < argc) kFolders = static_cast<unsigned>(std::atoi(argv[++i]));
        else if (a == "--keep-accounts") keepAccounts = true;
        else {
            std::fprintf(stderr,
                         "usage: bench_restriction_pass [--dir PATH] [--folders N] [--keep-accounts]\n");
            return 2;
        }
    }
    if (::geteuid() != 0) {
        std::fprintf(stderr, "bench_restriction_pass needs root (accounts, owners)\n");
        return 2;
    }
    std::vector<uid_t> uids;
    if (!MakeAccounts(kAccounts, uids)) {
        std::fprintf(stderr, "cannot make the accounts\n");
        return 2;
    }
    const std::string tree = base + "/folders";
    BuildTree(tree, uids);
    const std::string root = base + "/root/";
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root + "Log");

    ServiceState state;
    state.root_dir = root;
    state.tables.user = tarvix::DefaultSettingsTable(tarvix::SettingsTable::User);
    state.tables.user.ClearRows();
    for (unsigned i = 0; i < kFolders; ++i) {
        tarvix::TMlb2& user = state.tables.user;
        user.AppendRow();
        for (const auto& [k, v] : std::vector<std::pair<const char*, std::string>>{
                 {"user_name", AccountName(i % kAccounts)}, {"user_alias", "A"},
                 {"dir_name", Folder(tree, i)}, {"dir_max", "1"}, {"dir_keikoku", "1"},
                 {"tani", "2"}, {"security_flg", "1"}, {"msg_no", "0"}, {"owner_flg", "0"},
                 {"keikoku_flg", "0"}, {"over_flg", "0"}, {"dir_now", "0"}})
            user.SetFieldByName(k, v);
    }
    state.tables.msg = tarvix::DefaultSettingsTable(tarvix::SettingsTable::Message);
    state.tables.env = tarvix::DefaultSettingsTable(tarvix::SettingsTable::Environment);
    state.env_copies.row.check_recursive.Set(false);  // the files too
    ServiceLog log(nullptr);
    log.SetRootDir(root);
#ifdef RECORD_JOURNAL
    for (const std::string& w : OpenRestrictionRecord(state)) std::fprintf(stderr, "%s\n", w.c_str());
#elif defined(RECORD_WHOLE)
    if (const auto w = LoadKeptRestrictions(state)) std::fprintf(stderr, "%s\n", w->c_str());
#endif
    SystemEffects effects(state, log, CheckOptions{});
    QuotaCheck check(state, log, effects);

    const std::string record = root + "restrictions.dat";
    bool ok = Writable(tree) == kFolders;
    if (!ok) std::printf("the tree was not writable to begin with: remove %s\n", tree.c_str());
    struct Figures {
        double seconds;
        std::uint64_t written, log, record;
    };
    auto pass = [&] {
        const std::uint64_t w0 = WrittenBytes(), l0 = SizeOf(root + "Log");
        Figures f{};
        f.seconds = Seconds([&] { check.EverySetupCheck(); });
        f.written = WrittenBytes() - w0;
        f.log = SizeOf(root + "Log") - l0;
        f.record = SizeOf(record);
        return f;
    };
#ifdef RECORD_JOURNAL
    auto counters = [&](const char* what) {
        if (state.record)
            std::printf("   %s: record %llu bytes written in %llu durable writes\n", what,
                        static_cast<unsigned long long>(state.record->BytesWritten()),
                        static_cast<unsigned long long>(state.record->DurableWrites()));
    };
#else
    auto counters = [](const char*) {};
#endif
    const Figures restrict = pass();
    const unsigned restricted = kFolders - Writable(tree);
    std::printf("restrict pass: %u of %u folders restricted in %.2f s; wrote %.1f MB (log %.1f MB), "
                "restrictions.dat %.1f MB\n",
                restricted, kFolders, restrict.seconds, restrict.written / 1e6, restrict.log / 1e6,
                restrict.record / 1e6);
    counters("after the restrict pass");
    ok &= restricted == kFolders;
    std::fflush(stdout);

    SetMaximum(state, "100000");
    const Figures release = pass();
    const unsigned writable = Writable(tree);
    std::printf("release pass: %u of %u folders writable in %.2f s; wrote %.1f MB (log %.1f MB), "
                "restrictions.dat %.1f MB\n",
                writable, kFolders, release.seconds, release.written / 1e6, release.log / 1e6,
                release.record / 1e6);
    counters("after both passes");
    ok &= writable == kFolders;
#ifdef RECORD_JOURNAL
    CloseRestrictionRecord(state, log);
#endif
    if (!keepAccounts)
        RemoveAccounts(kAccounts);
    return ok ? 0 : 1;
}
