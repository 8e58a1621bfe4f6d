// The console's release of write restriction on a real folder tree with POSIX access lists and
// real accounts of this machine: every folder of the tree gets the right back, only the user's
// own entries change (not a group whose name merely contains the user's), files are left alone,
// and the user can write again. Needs root (accounts, setpriv).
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
#include "foundation/posix_acl.h"
#include "test_accounts.h"
#include "test_dir.h"

using namespace console;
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

// What the service leaves on a folder of a user who is over the maximum: read and traverse only,
// for the user and for the group.
void Restrict(const std::string& path, uid_t uid, gid_t gid, bool folder) {
    posixacl::Node node;
    QCOMPARE(node.Open(path), 0);
    const std::uint8_t rx = folder ? 5 : 4;
    QCOMPARE(node.Write({{Tag::UserObj, 0, 7},
                         {Tag::User, uid, rx},
                         {Tag::GroupObj, 0, 5},
                         {Tag::Group, gid, rx},
                         {Tag::Mask, 0, 7},
                         {Tag::Other, 0, 5}},
                        std::nullopt),
             0);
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
        for (const auto& f : {top, mid, low}) Restrict(f, uid, gid, true);
        Restrict(file, uid, gid, false);
        QVERIFY(!CanCreate(uid, gid, low + "/before"));

        QVERIFY(IsWriteRestricted(kUser, top));
        QVERIFY(IsWriteRestricted("SOMEDOMAIN\\" + kUser, top));
        QVERIFY(!IsWriteRestricted(kUser.substr(0, kUser.size() - 1), top));  // a shorter name
        QVERIFY(!IsWriteRestricted(kUser, top + "/missing"));

        // A name that differs only in letter case is another account.
        std::string upper = kUser;
        upper[0] = 'T';
        QVERIFY(!ReleaseWriteRestriction(upper, top));
        QCOMPARE(PermsOf(top, Tag::User, uid), std::uint8_t(5));

        QVERIFY(ReleaseWriteRestriction("Unix User\\" + kUser, top));
        for (const auto& f : {top, mid, low}) {
            QCOMPARE(PermsOf(f, Tag::User, uid), std::uint8_t(7));
            QCOMPARE(PermsOf(f, Tag::Group, gid), std::uint8_t(5));  // "...s" is not the user
        }
        QCOMPARE(PermsOf(file, Tag::User, uid), std::uint8_t(4));  // files are left alone
        QVERIFY(!IsWriteRestricted(kUser, top));
        QVERIFY(CanCreate(uid, gid, low + "/after"));

        // Nothing of the user on the folder: nothing to release.
        const std::string other = dir.File("other");
        std::filesystem::create_directories(other);
        QVERIFY(!ReleaseWriteRestriction(kUser, other));
        QVERIFY(!IsWriteRestricted(kUser, other));

        // A file system without access lists: never a button, never a release.
        const std::string plain = dir.File("plain");
        std::filesystem::create_directories(plain);
        if (::mount("tvxr", plain.c_str(), "ramfs", 0, "") != 0) QSKIP("cannot mount a ramfs here");
        auto unmount = qScopeGuard([&plain] { ::umount2(plain.c_str(), MNT_DETACH); });
        ::chmod(plain.c_str(), 0755);
        QVERIFY(!IsWriteRestricted(kUser, plain));
        QVERIFY(!ReleaseWriteRestriction(kUser, plain));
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
