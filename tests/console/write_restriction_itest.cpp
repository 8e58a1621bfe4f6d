// The console's release of write restriction on real folder trees with POSIX access lists and
// real accounts of this machine: it gives back exactly what the service took (kept in the
// installation folder), on every path it took it from, for the user named and nobody else,
// and the user can write again. Needs root (accounts, setpriv, a tmpfs).
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QtTest>
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "console/size_measuring.h"
#include "console/user_grid_commands.h"
#include "console/write_restriction.h"
#include "foundation/restriction_record.h"
#include "foundation/posix_acl.h"
#include "foundation/settings_tables.h"
#include "acl_layouts.h"
#include "free_port.h"
#include "real_service.h"
#include "test_accounts.h"
#include "test_dir.h"
#include "tmpfs_mount.h"
#include "wait_until.h"

using namespace console;

namespace {
// The console's release, done and all of it back.
bool Released(const std::string& root, const std::string& user, const std::string& folder) {
    return ReleaseWriteRestriction(root, user, folder).code() == writeright::Status::Code::Done;
}
}  // namespace
using posixacl::Entry;
using posixacl::EntryList;
using posixacl::Tag;

namespace {

const std::string kUser = "tvxru" + std::to_string(getpid() % 100000);
const std::string kGroup = kUser + "s";  // contains the user's name

// A user and a group of its own, at ids above those useradd hands out (the process-wide SID
// cache may remember names of accounts other tests removed under lower ids).
bool CreateAccounts(uid_t& uid, gid_t& gid) {
    std::uint32_t id = 63000 + static_cast<std::uint32_t>(getpid() % 1000);
    if (!AddUserAndGroup(kUser, kGroup, id, 1)) return false;
    uid = id;
    gid = id + 1;
    return true;
}

void RemoveAccounts() {
    RunQuiet({"userdel", kUser});
    RunQuiet({"groupdel", kGroup});
}

// A folder or file the user and the group may write, with the user's right then taken as the
// service takes it, kept in `kept`.
void GrantThenRestrict(const std::string& path, uid_t uid, gid_t gid, bool folder,
                       writeright::KeptRestriction& kept) {
    posixacl::Node node;
    QCOMPARE(node.Open(path), 0);
    const std::uint8_t rw = folder ? 7 : 6;
    QCOMPARE(node.Write({{Tag::UserObj, 0, 7},
                         {Tag::User, uid, rw},
                         {Tag::GroupObj, 0, 5},
                         {Tag::Group, gid, rw},
                         {Tag::Mask, 0, 7},
                         {Tag::Other, 0, 5}},
                        std::nullopt),
             0);
    writeright::TakenPath planned, taken;
    const writeright::UserIds ids = writeright::IdsOf(kUser);
    QVERIFY(writeright::PlanOnPath(path, ids, planned).code() == writeright::Status::Code::Done);
    QVERIFY(writeright::TakePlannedOnPath(planned, ids, taken).code() ==
            writeright::Status::Code::Done);
    writeright::Merge(kept, std::move(taken));
}

std::uint8_t PermsOf(const std::string& path, Tag tag, std::uint32_t id) {
    posixacl::Node node;
    if (node.Open(path) != 0) return 0xFF;
    EntryList list;
    if (node.ReadAccess(list) != 0) return 0xFF;
    for (const Entry& e : list)
        if (e.tag == tag && e.id == id) return e.perms;
    return 0xFF;
}

bool CanCreate(uid_t uid, gid_t gid, const std::string& path) {
    return RunQuiet({"setpriv", "--reuid=" + std::to_string(uid), "--regid=" + std::to_string(gid),
                     "--clear-groups", "touch", path}) == 0;
}

}  // namespace

class WriteRestrictionITest : public QObject {
    Q_OBJECT
  private slots:
    void releaseGivesTheTreeBack() {
        if (geteuid() != 0) QSKIP("creating accounts needs root");
        RemoveAccounts();
        uid_t uid = 0;
        gid_t gid = 0;
        QVERIFY(CreateAccounts(uid, gid));
        auto cleanup = qScopeGuard([] { RemoveAccounts(); });

        TestDir dir;
        ::chmod(dir.Path().c_str(), 0755);
        bool carries = false;
        QCOMPARE(posixacl::CarriesPosixAcls(dir.Path().string(), carries), 0);
        if (!carries) QSKIP("the temporary folder's file system has no access lists");
        const std::string top = dir.File("top");
        const std::string mid = top + "/mid";
        const std::string low = mid + "/low";
        const std::string file = mid + "/data.txt";
        std::filesystem::create_directories(low);
        TestDir::Write(file, "x");
        const std::string root = dir.File("root");
        std::filesystem::create_directories(root);
        writeright::KeptRestrictions kept;
        writeright::KeptRestriction& restriction = kept.Get(kUser, top);
        for (const auto& f : {top, mid, low}) GrantThenRestrict(f, uid, gid, true, restriction);
        GrantThenRestrict(file, uid, gid, false, restriction);
        {
            writeright::RestrictionRecord record(root);
            QVERIFY(record.Lock(std::chrono::milliseconds(0)).ok());
            QVERIFY(record.Load().ok());
            writeright::RestrictionRecord::Batch batch;
            for (const auto& p : restriction.paths) batch.Taken(kUser, top, p);
            QVERIFY(record.Append(batch, true).ok());
        }
        QCOMPARE(PermsOf(top, Tag::User, uid), std::uint8_t(5));
        QVERIFY(!CanCreate(uid, gid, low + "/before"));

        QVERIFY(IsWriteRestricted(root, kUser, top));
        QVERIFY(IsWriteRestricted(root, "SOMEDOMAIN\\" + kUser, top));
        QVERIFY(!IsWriteRestricted(root, kUser.substr(0, kUser.size() - 1), top));  // a shorter name
        QVERIFY(!IsWriteRestricted(root, kUser, top + "/missing"));
        QVERIFY(!IsWriteRestricted(root, kUser, mid));  // kept for the entry's folder only

        // A name that differs only in letter case is another account.
        std::string upper = kUser;
        upper[0] = 'T';
        QVERIFY(!Released(root, upper, top));
        QCOMPARE(PermsOf(top, Tag::User, uid), std::uint8_t(5));

        QVERIFY(Released(root, "Unix User\\" + kUser, top));
        for (const auto& f : {top, mid, low}) {
            QCOMPARE(PermsOf(f, Tag::User, uid), std::uint8_t(7));
            QCOMPARE(PermsOf(f, Tag::Group, gid), std::uint8_t(7));  // "...s" is not the user
        }
        QCOMPARE(PermsOf(file, Tag::User, uid), std::uint8_t(6));  // where it was taken too
        QVERIFY(!IsWriteRestricted(root, kUser, top));
        QVERIFY(CanCreate(uid, gid, low + "/after"));
        // Given back once: a second release has nothing left.
        QVERIFY(!Released(root, kUser, top));

        // Nothing of the user on the folder: nothing to release.
        const std::string other = dir.File("other");
        std::filesystem::create_directories(other);
        QVERIFY(!Released(root, kUser, other));
        QVERIFY(!IsWriteRestricted(root, kUser, other));

        // A file system without access lists: never a button, never a release.
        const std::string plain = dir.File("plain");
        std::filesystem::create_directories(plain);
        if (::mount("tvxr", plain.c_str(), "ramfs", 0, "") != 0) QSKIP("cannot mount a ramfs here");
        auto unmount = qScopeGuard([&plain] { ::umount2(plain.c_str(), MNT_DETACH); });
        ::chmod(plain.c_str(), 0755);
        QVERIFY(!IsWriteRestricted(root, kUser, plain));
        QVERIFY(!Released(root, kUser, plain));
    }

    // The service restricts a user over his maximum on folders as administrators lay them out
    // and is stopped; the console's release then leaves every list as it was before.
    void releaseGivesBackExactlyWhatTheServiceTook() {
        if (geteuid() != 0) QSKIP("creating accounts needs root");
        const std::string user = "tvxrc" + std::to_string(getpid() % 100000);
        TestAccount account(user, 61000 + static_cast<std::uint32_t>(getpid() % 900));
        QVERIFY(account.ok());
        RealService service(FreePort(), "127.0.0.1");
        service.AddEnvironment("TARVIX_TEST_TICK_MS=100");
        TestDir dir;
        ::chmod(dir.Path().c_str(), 0755);
        TmpfsMount disk(dir.File("t"));
        if (!disk.ok()) QSKIP("cannot mount a tmpfs here");
        std::vector<std::string> folders;
        std::vector<std::string> before;
        tarvix::TMlb2 quota = tarvix::DefaultSettingsTable(tarvix::SettingsTable::User);
        quota.ClearRows();
        for (const AclLayout& layout : AclLayouts()) {
            const std::string folder = disk.path() + "/" + layout.name;
            QVERIFY(layout.make(folder, user));
            QCOMPARE(RunQuiet({"truncate", "-s", "3M", folder + "/data"}), 0);
            folders.push_back(folder);
            before.push_back(AclsOf(folder));
            quota.AppendRow();
            for (const auto& [k, v] : std::vector<std::pair<std::string, std::string>>{
                     {"user_name", user}, {"dir_name", folder}, {"dir_max", "1"},
                     {"dir_keikoku", "1"}, {"tani", "1"}, {"security_flg", "1"}, {"msg_no", "0"},
                     {"keikoku_flg", "0"}, {"over_flg", "0"}, {"owner_flg", "0"}})
                quota.SetFieldByName(k, v);
        }
        quota.SaveToFile(service.File("quota.csv"));
        tarvix::TMlb2 env = tarvix::DefaultSettingsTable(tarvix::SettingsTable::Environment);
        env.First();
        for (const auto& [k, v] : std::vector<std::pair<std::string, std::string>>{
                 {"check", "0"}, {"mail", "0"}, {"report", "0"}, {"smtp_svr", ""},
                 {"check_recursive", "0"}})
            env.SetFieldByName(k, v);
        env.SaveToFile(service.File("env.csv"));
        tarvix::DefaultSettingsTable(tarvix::SettingsTable::Message).SaveToFile(service.File("msg.csv"));

        QVERIFY(service.Start());
        // Two full checks of every folder over its maximum, as the log tells them.
        auto restricted = [&] {
            int n = 0;
            std::error_code ec;
            for (const auto& f : std::filesystem::directory_iterator(service.File("Log"), ec)) {
                const std::string text = TestDir::Read(f.path().string());
                for (auto p = text.find("現在容量　3\t"); p != std::string::npos;
                     p = text.find("現在容量　3\t", p + 1))
                    ++n;
            }
            return n >= 2 * static_cast<int>(folders.size());
        };
        QVERIFY(WaitUntil(restricted, 30));
        // While the service runs it is the record's one writer: the release is refused and
        // changes nothing.
        const std::string during = TestDir::Read(service.File("restrictions.dat"));
        for (std::size_t i = 0; i < folders.size(); ++i) {
            if (!AclLayouts()[i].user_may_write) continue;
            const std::string acls = AclsOf(folders[i]);
            const writeright::Status s = ReleaseWriteRestriction(service.root(), user, folders[i]);
            QCOMPARE(int(s.code()), int(writeright::Status::Code::Failed));
            QCOMPARE(s.error(), EWOULDBLOCK);
            QCOMPARE(AclsOf(folders[i]), acls);
        }
        QCOMPARE(TestDir::Read(service.File("restrictions.dat")), during);
        QVERIFY(service.Stop());
        for (std::size_t i = 0; i < folders.size(); ++i) {
            const AclLayout& layout = AclLayouts()[i];
            QVERIFY2(!Writable(user, folders[i]), layout.name);
            QCOMPARE(IsWriteRestricted(service.root(), user, folders[i]), layout.user_may_write);
            QCOMPARE(Released(service.root(), user, folders[i]), layout.user_may_write);
            QCOMPARE(AclsOf(folders[i]), before[i]);
            QCOMPARE(Writable(user, folders[i]), layout.user_may_write);
        }
        // The record the service wrote and the console's releases add up: it reads, and names
        // nobody now.
        writeright::RestrictionRecord record(service.root());
        QVERIFY(record.Lock(std::chrono::milliseconds(0)).ok());
        QVERIFY(record.Load().ok());
        QVERIFY(record.Kept().Empty());
        QVERIFY(record.Notes().empty());
    }

    // This computer's people's accounts through the accounts layer: an account nobody can log
    // in to (expired, or a nologin or false shell) is left out; a locked password (keys,
    // Samba) is not; a home folder that does not exist measures 0.
    void accountImportFromThisComputer() {
        if (geteuid() != 0) QSKIP("creating accounts needs root");
        struct Account {
            std::string name;
            const char* shell;
            std::vector<std::vector<std::string>> changes;  // usermod options, in turn
            bool imported;
        };
        const std::string id = std::to_string(getpid() % 100000);
        const std::vector<Account> table = {
            {"tvxra" + id, "/bin/bash", {{"-p", "*"}}, true},
            {"tvxrl" + id, "/bin/bash", {{"-p", "$6$x$y"}, {"-L"}}, true},
            {"tvxrk" + id, "/bin/sh", {}, true},  // as useradd leaves it: "!" in shadow
            {"tvxre" + id, "/bin/bash", {{"-p", "$6$x$y"}, {"-e", "1970-01-02"}}, false},
            {"tvxrn" + id, "/usr/sbin/nologin", {{"-p", "$6$x$y"}}, false},
            {"tvxrf" + id, "/bin/false", {{"-p", "$6$x$y"}}, false},
        };
        auto remove = [&] {
            for (const auto& a : table) RunQuiet({"userdel", a.name});
        };
        remove();
        auto cleanup = qScopeGuard(remove);
        for (const auto& a : table) {
            QCOMPARE(RunQuiet({"useradd", "-M", "-U", "-s", a.shell, "-c", "Name of " + a.name,
                               "-d", "/nonexistent/" + a.name, a.name}),
                     0);
            for (const auto& change : a.changes) {
                std::vector<std::string> usermod = {"usermod"};
                usermod.insert(usermod.end(), change.begin(), change.end());
                usermod.push_back(a.name);
                QCOMPARE(RunQuiet(usermod), 0);
            }
        }

        const auto accounts = ThisComputersAccounts();
        const auto chosen = AccountsToImport(accounts, 100000, AllUsersFolder());
        std::vector<LocalAccount> ours;
        for (const auto& a : table) {
            auto listed = std::find_if(accounts.begin(), accounts.end(),
                                       [&](const LocalAccount& l) { return l.name == a.name; });
            if (listed == accounts.end())
                QSKIP("useradd gave ids outside the people's range of login.defs");
            QCOMPARE(listed->disabled, !a.imported);
            QCOMPARE(listed->full_name, "Name of " + a.name);
            QCOMPARE(listed->home, "/nonexistent/" + a.name);
            auto taken = std::find_if(chosen.begin(), chosen.end(),
                                      [&](const LocalAccount& c) { return c.name == a.name; });
            QCOMPARE(taken != chosen.end(), a.imported);
            if (a.imported) ours.push_back(*taken);
        }
        QCOMPARE(ours.size(), std::size_t(3));
        QCOMPARE(*MeasureHere(AccountRequests(ours)), (std::vector<std::int64_t>{0, 0, 0}));
    }
};

QTEST_MAIN(WriteRestrictionITest)
#include "write_restriction_itest.moc"
