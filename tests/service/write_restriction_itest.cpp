// Write restriction and its release as an administrator meets them: the real TarvoService on
// loopback with a short tick, a real second account, folders on a tmpfs with POSIX access lists,
// compared with `getfacl -R` before and after; entries changed or removed by a network write and
// by Mardle; the service removed with -uninstall while a user is restricted.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "acl_layouts.h"
#include "foundation/posix_acl.h"
#include "foundation/settings_tables.h"
#include "foundation/sjis.h"
#include "installation.h"
#include "log_kinds.h"
#include "mail_test_servers.h"
#include "platform/protocol_client.h"
#include "run_captured.h"
#include "test_accounts.h"
#include "tmpfs_mount.h"

namespace {

using Cells = std::map<std::string, std::string>;

tarvix::TMlb2 UserTable(const std::vector<Cells>& users) {
    tarvix::TMlb2 quota = tarvix::DefaultSettingsTable(tarvix::SettingsTable::User);
    quota.ClearRows();
    for (const Cells& u : users) {
        quota.AppendRow();
        Cells all = {{"user_alias", "A"}, {"dir_max", "1"}, {"dir_keikoku", "1"}, {"tani", "1"},
                     {"security_flg", "1"}, {"keikoku_flg", "0"}, {"over_flg", "0"},
                     {"owner_flg", "0"}, {"msg_no", "0"}, {"dir_now", "0"}};
        for (const auto& [k, v] : u) all[k] = v;
        for (const auto& [k, v] : all) quota.SetFieldByName(k, v);
    }
    return quota;
}

// A check on every tick; `smtpPort` 0: no mail server. Set 1 has a notice of each kind by mail
// (subjects "warning", "over", "release").
void SaveTables(const Installation& inst, int smtpPort, const Cells& env,
                const std::vector<Cells>& users) {
    tarvix::TMlb2 e = tarvix::DefaultSettingsTable(tarvix::SettingsTable::Environment);
    e.First();
    Cells cells = {{"check", "0"}, {"mail", "0"}, {"report", "0"}, {"pop_flg", "0"},
                   {"ssl_flg", "0"}, {"smtp_svr", smtpPort ? "127.0.0.1" : ""},
                   {"smtp_port", std::to_string(smtpPort)}, {"from_mail_addr", "quota@example.com"}};
    for (const auto& [k, v] : env) cells[k] = v;
    for (const auto& [k, v] : cells) e.SetFieldByName(k, v);
    inst.Save("env.csv", e);
    tarvix::TMlb2 msg = tarvix::DefaultSettingsTable(tarvix::SettingsTable::Message);
    msg.GoToRow(2);
    for (const auto& [k, v] : Cells{{"keikoku_subject", "warning"}, {"keikoku_body", "W"},
                                    {"keikoku_cmd_flg", "0"}, {"over_subject", "over"},
                                    {"over_body", "O"}, {"over_cmd_flg", "0"},
                                    {"release_subject", "release"}, {"release_body", "R"},
                                    {"release_cmd_flg", "0"}, {"release", "1"}})
        msg.SetFieldByName(k, v);
    inst.Save("msg.csv", msg);
    inst.Save("quota.csv", UserTable(users));
}

// Full checks that measured `folder` at `size` MByte so far.
int Measured(const Installation& inst, const std::string& folder, int size) {
    int n = 0;
    for (const auto& e : LoggedEntries(inst.root() + "Log"))
        if (e.kind == 98 && e.detail.find("\t" + folder + "\t現在容量　" + std::to_string(size) + "\t") !=
                                std::string::npos)
            ++n;
    return n;
}

// Waits for two more full checks of each folder at `size` (the first may have begun before).
bool TwoMoreChecks(const Installation& inst, const std::vector<std::string>& folders, int size) {
    std::vector<int> target;
    for (const auto& f : folders) target.push_back(Measured(inst, f, size) + 2);
    return WaitUntil(
        [&] {
            for (std::size_t i = 0; i < folders.size(); ++i)
                if (Measured(inst, folders[i], size) < target[i]) return false;
            return true;
        },
        30);
}

void SetData(const std::string& folder, int mib) {
    ASSERT_EQ(RunQuiet({"truncate", "-s", std::to_string(mib) + "M", folder + "/data"}), 0);
}

int CountKind(const Installation& inst, int kind, const std::string& detail = "") {
    int n = 0;
    for (const auto& e : LoggedEntries(inst.root() + "Log"))
        if (e.kind == kind && e.detail.find(detail) != std::string::npos) ++n;
    return n;
}

// A second account and a tmpfs under the installation's folder for the quota folders.
class RestrictionRun : public ::testing::Test {
  public:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "accounts, a tmpfs and access lists need root";
        ASSERT_TRUE(account.ok());
        ::chmod(inst.dir().Path().c_str(), 0755);
        ASSERT_TRUE(disk.ok()) << "cannot mount a tmpfs here";
    }
    std::string Layout(const AclLayout& layout) {
        const std::string folder = disk.path() + "/" + layout.name;
        EXPECT_TRUE(layout.make(folder, user)) << layout.name;
        SetData(folder, 3);
        return folder;
    }

    Installation inst;
    const std::string user = "tvxw" + std::to_string(getpid() % 100000);
    TestAccount account{user, 62000 + static_cast<std::uint32_t>(getpid() % 900)};
    TmpfsMount disk{inst.dir().File("t")};
};

TEST_F(RestrictionRun, AReleaseGivesBackExactlyWhatTheRestrictionTook) {
    for (const char* recursive : {"0", "1"}) {
        SCOPED_TRACE(std::string("check_recursive ") + recursive);
        std::vector<std::string> folders;
        std::map<std::string, std::string> before;
        std::vector<Cells> rows;
        for (const AclLayout& layout : AclLayouts()) {
            const std::string folder = Layout(layout);
            folders.push_back(folder);
            before[folder] = AclsOf(folder);
            rows.push_back({{"user_name", user}, {"dir_name", folder}});
        }
        SaveTables(inst, 0, {{"check_recursive", recursive}}, rows);
        inst.StartForeground();
        ASSERT_TRUE(TwoMoreChecks(inst, folders, 3)) << inst.Log();
        for (std::size_t i = 0; i < folders.size(); ++i)
            EXPECT_FALSE(CanCreate(user, folders[i] + "/while-over")) << folders[i];
        for (const auto& f : folders) SetData(f, 0);
        ASSERT_TRUE(TwoMoreChecks(inst, folders, 0)) << inst.Log();
        inst.StopForeground();
        for (std::size_t i = 0; i < folders.size(); ++i) {
            SCOPED_TRACE(AclLayouts()[i].name);
            EXPECT_EQ(AclsOf(folders[i]), before[folders[i]]);
            EXPECT_EQ(CanCreate(user, folders[i] + "/after"), AclLayouts()[i].user_may_write);
        }
        // Released where something was taken, and nowhere else.
        EXPECT_EQ(CountKind(inst, 63), 3) << inst.Log();
        for (const auto& f : folders) std::filesystem::remove_all(f);
        std::filesystem::remove_all(inst.root() + "Log");
    }
}

// Mardle from a copy in the installation (its log lies beside it): output and exit status.
std::string Mardle(Installation& inst, const std::vector<std::string>& args) {
    const std::string bin = inst.dir().File("bin");
    std::filesystem::create_directories(bin);
    if (!std::filesystem::exists(bin + "/Mardle")) std::filesystem::copy_file(MARDLE, bin + "/Mardle");
    const Outcome o = RunCaptured(bin + "/Mardle", args, inst.dir().Path().string(), true);
    return o.out + "exit " + std::to_string(o.exit);
}

// An exchange file of ten quoted cells per row.
void WriteImport(const std::string& path, const std::vector<std::vector<std::string>>& rows) {
    std::string text =
        "\"User_Name\",\"User_Alias\",\"Dir_Name\",\"Dir_Max\",\"Dir_Keikoku\",\"Tani\","
        "\"Mail_Address\",\"Flg_Security\",\"Flg_User\",\"Msg_No\"\r\n";
    for (const auto& row : rows) {
        for (std::size_t i = 0; i < row.size(); ++i) text += (i ? ",\"" : "\"") + row[i] + "\"";
        text += "\r\n";
    }
    TestDir::Write(path, text);
}

void WriteUsers(const Installation& inst, const std::vector<Cells>& users) {
    tarvix::TMlb2 table = UserTable(users);
    platform::ProtocolExchange write(inst.Client(), platform::Request::WriteUser, &table);
    ASSERT_TRUE(write.Run()) << write.error_text();
}

// A restricted user whose entry leaves the table gets his right back within a few checks, with
// the release logged and no notice (there is no entry to send it for).
TEST_F(RestrictionRun, ARestrictionEndsWithItsEntry) {
    struct Case {
        const char* how;
        void (*remove)(RestrictionRun&, const Cells& other);
    } cases[] = {
        {"a network write without his row",
         [](RestrictionRun& t, const Cells& other) { WriteUsers(t.inst, {other}); }},
        {"a Mardle import whose row for him is rejected",
         [](RestrictionRun& t, const Cells& other) {
             const std::string file = t.inst.dir().File("in.csv");
             WriteImport(file, {{other.at("user_name"), "O", other.at("dir_name"), "100", "90", "1",
                                 "", "0", "0", "0"},
                                {t.user, "A", t.disk.path() + "/root-owned", "1", "1", "9", "", "1",
                                 "0", "1"}});
             EXPECT_NE(Mardle(t.inst, {"127.0.0.1", "-i", file}).find("-6"), std::string::npos);
         }},
    };
    RealSmtpServer smtp(RealSmtpServer::Options{});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        const std::string folder = Layout(AclLayouts()[0]);
        const std::string acls = AclsOf(folder);
        const std::string elsewhere = disk.path() + "/elsewhere";
        std::filesystem::create_directories(elsewhere);
        const Cells other = {{"user_name", "nobody"}, {"dir_name", elsewhere}, {"dir_max", "100"},
                             {"security_flg", "0"}};
        SaveTables(inst, smtp.port(), {},
                   {{{"user_name", user}, {"dir_name", folder}, {"msg_no", "1"},
                     {"mail_addr", user + "@example.com"}},
                    other});
        const int mailsBefore = smtp.Count();
        inst.StartForeground();
        ASSERT_TRUE(WaitUntil([&] { return !Writable(user, folder); }, 30));
        c.remove(*this, other);
        EXPECT_TRUE(WaitUntil([&] { return Writable(user, folder); }, 30)) << inst.Log();
        inst.StopForeground();
        EXPECT_EQ(AclsOf(folder), acls);
        EXPECT_EQ(CountKind(inst, 63, user + " " + folder), 1) << inst.Log();
        ASSERT_EQ(smtp.Count(), mailsBefore + 1);  // the over-limit notice only
        EXPECT_EQ(smtp.Mail(smtp.Count())->subject, "over");
        std::filesystem::remove_all(folder);
        std::filesystem::remove_all(elsewhere);
        std::filesystem::remove_all(inst.root() + "Log");
    }
}

// The administrator raises the maximum of a restricted user (the import resets his notice
// flags): at the next check he gets his right back and the release notice, not the warning.
TEST_F(RestrictionRun, ARaisedMaximumSendsTheReleaseNotice) {
    RealSmtpServer smtp(RealSmtpServer::Options{});
    const std::string folder = Layout(AclLayouts()[0]);
    SaveTables(inst, smtp.port(), {},
               {{{"user_name", user}, {"dir_name", folder}, {"msg_no", "1"},
                 {"mail_addr", user + "@example.com"}}});
    inst.StartForeground();
    ASSERT_TRUE(WaitUntil([&] { return !Writable(user, folder); }, 30));
    const std::string file = inst.dir().File("in.csv");
    WriteImport(file, {{user, "A", folder, "10", "2", "1", user + "@example.com", "1", "0", "1"}});
    EXPECT_NE(Mardle(inst, {"127.0.0.1", "-i", file}).find("exit 0"), std::string::npos);
    EXPECT_TRUE(WaitUntil([&] { return Writable(user, folder); }, 30)) << inst.Log();
    ASSERT_TRUE(TwoMoreChecks(inst, {folder}, 3));
    inst.StopForeground();
    std::vector<std::string> subjects;
    for (int i = 1; i <= smtp.Count(); ++i) subjects.push_back(smtp.Mail(i)->subject);
    EXPECT_EQ(subjects, (std::vector<std::string>{"over", "release"})) << inst.Log();
}

// Two entries of one user on one folder: one over its maximum, one far under it (counting his
// own files only). He stays restricted check after check, with no release and no release mail;
// once he is under both, one release and one release mail, and the folder is as before.
TEST_F(RestrictionRun, TwoEntriesOfOneUserAndFolderHoldOneRestriction) {
    RealSmtpServer smtp(RealSmtpServer::Options{});
    const std::string folder = Layout(AclLayouts()[0]);
    ASSERT_EQ(RunQuiet({"chown", user, folder + "/data"}), 0);
    const std::string acls = AclsOf(folder);
    const Cells small = {{"user_name", user}, {"dir_name", folder}, {"msg_no", "1"},
                         {"mail_addr", user + "@example.com"}};
    Cells large = small;
    large["dir_max"] = "100";
    large["dir_keikoku"] = "90";
    large["owner_flg"] = "1";
    SaveTables(inst, smtp.port(), {}, {small, large});
    inst.StartForeground();
    // Ten full checks, each measuring both entries at 3 MByte.
    EXPECT_TRUE(WaitUntil([&] { return Measured(inst, folder, 3) >= 20; }, 60)) << inst.Log();
    EXPECT_FALSE(Writable(user, folder));
    EXPECT_EQ(CountKind(inst, 61, user + " " + folder), 1) << inst.Log();
    EXPECT_EQ(CountKind(inst, 63), 0) << inst.Log();
    auto subjects = [&] {
        std::vector<std::string> out;
        for (int i = 1; i <= smtp.Count(); ++i) out.push_back(smtp.Mail(i)->subject);
        return out;
    };
    EXPECT_EQ(subjects(), std::vector<std::string>{"over"});

    SetData(folder, 0);
    EXPECT_TRUE(WaitUntil([&] { return Writable(user, folder); }, 30)) << inst.Log();
    const int target = Measured(inst, folder, 0) + 4;
    EXPECT_TRUE(WaitUntil([&] { return Measured(inst, folder, 0) >= target; }, 30));
    inst.StopForeground();
    EXPECT_EQ(AclsOf(folder), acls);
    EXPECT_EQ(CountKind(inst, 63, user + " " + folder), 1) << inst.Log();
    EXPECT_EQ(subjects(), (std::vector<std::string>{"over", "release"}));
}

// Fills the file system of `folder` with one file: later writes there fail for want of space.
void Fill(const std::string& folder) {
    const int fd = ::open((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'x');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);
}

// RootDir full when a pass records what it would take: nothing is taken, the log's detail says
// why; once there is space again the next pass restricts, and after a restart going under
// gives everything back.
TEST_F(RestrictionRun, AFullRootDirTakesNothingUntilTheRecordIsWritten) {
    std::string root = inst.root();
    root.pop_back();
    TmpfsMount rootDisk(root, "size=1m,mode=0755");
    ASSERT_TRUE(rootDisk.ok());
    TmpfsMount logDisk(inst.root() + "Log", "size=16m,mode=0700");  // the log has room
    ASSERT_TRUE(logDisk.ok());
    const std::string folder = Layout(AclLayouts()[0]);
    const std::string acls = AclsOf(folder);
    SaveTables(inst, 0, {}, {{{"user_name", user}, {"dir_name", folder}}});
    Fill(root);
    inst.StartForeground();
    ASSERT_TRUE(TwoMoreChecks(inst, {folder}, 3)) << inst.Log();
    EXPECT_TRUE(Writable(user, folder));
    EXPECT_EQ(AclsOf(folder), acls);
    EXPECT_GE(CountKind(inst, 22, "nothing was taken"), 1) << inst.Log();
    EXPECT_GE(CountKind(inst, 22, "No space left on device"), 1) << inst.Log();
    EXPECT_EQ(CountKind(inst, 61), 0);

    std::filesystem::remove(root + "/filler");
    EXPECT_TRUE(WaitUntil([&] { return !Writable(user, folder); }, 30)) << inst.Log();
    inst.StopForeground();
    EXPECT_EQ(CountKind(inst, 61, user + " " + folder), 1) << inst.Log();
    inst.StartForeground();
    SetData(folder, 0);
    EXPECT_TRUE(WaitUntil([&] { return Writable(user, folder); }, 30)) << inst.Log();
    inst.StopForeground();
    EXPECT_EQ(AclsOf(folder), acls);
    EXPECT_EQ(CountKind(inst, 63, user + " " + folder), 1) << inst.Log();
}

// A record cut inside a line: the start says what becomes of it, nobody new is restricted while
// it cannot be read (the log says why), and once it is mended and the service restarted, the
// restrictions it names and the new ones are set and given back as ever.
TEST_F(RestrictionRun, ADamagedRecordSetsNoNewRestriction) {
    const std::string first = Layout(AclLayouts()[0]);
    const std::string second = disk.path() + "/second";
    ASSERT_TRUE(AclLayouts()[0].make(second, user));
    SetData(second, 3);
    const std::string firstAcls = AclsOf(first), secondAcls = AclsOf(second);
    SaveTables(inst, 0, {}, {{{"user_name", user}, {"dir_name", first}}});
    inst.StartForeground();
    ASSERT_TRUE(WaitUntil([&] { return !Writable(user, first); }, 30));
    inst.StopForeground();

    const std::string file = inst.root() + "restrictions.dat";
    const std::string whole = TestDir::Read(file);
    // Cut five bytes into its last line.
    const std::size_t last = whole.rfind('\n', whole.size() - 2);
    ASSERT_NE(last, std::string::npos) << whole;
    const std::string cut = whole.substr(0, last + 6);
    TestDir::Write(file, cut);
    SaveTables(inst, 0, {},
               {{{"user_name", user}, {"dir_name", first}}, {{"user_name", user}, {"dir_name", second}}});
    inst.ClearOutput();
    inst.StartForeground();
    ASSERT_TRUE(TwoMoreChecks(inst, {first, second}, 3)) << inst.Log();
    EXPECT_TRUE(Writable(user, second)) << inst.Log();
    EXPECT_EQ(AclsOf(second), secondAcls);
    EXPECT_GE(CountKind(inst, 22, "nothing was taken"), 1) << inst.Log();
    EXPECT_GE(CountKind(inst, 22, "restrictions.dat"), 2) << inst.Log();  // the start and the pass
    inst.StopForeground();
    EXPECT_EQ(TestDir::Read(file), cut);  // kept as it stands
    for (const char* said : {"restrictions.dat", "stay restricted until the file is mended",
                             "no new write restriction is set while the file cannot be read"})
        EXPECT_NE(inst.Stderr().find(said), std::string::npos) << said << "\n" << inst.Stderr();

    TestDir::Write(file, whole);  // mended
    inst.StartForeground();
    EXPECT_TRUE(WaitUntil([&] { return !Writable(user, second); }, 30)) << inst.Log();
    SetData(first, 0);
    SetData(second, 0);
    EXPECT_TRUE(WaitUntil([&] { return Writable(user, first) && Writable(user, second); }, 30))
        << inst.Log();
    inst.StopForeground();
    EXPECT_EQ(AclsOf(first), firstAcls);
    EXPECT_EQ(AclsOf(second), secondAcls);
}

// Whether the user's named entry on the path still grants w.
bool EntryWrites(const std::string& path, uid_t uid) {
    posixacl::Node node;
    posixacl::EntryList access;
    if (node.Open(path) != 0 || node.ReadAccess(access) != 0) return false;
    for (const auto& e : access)
        if (e.tag == posixacl::Tag::User && e.id == uid) return e.perms & posixacl::PERM_WRITE;
    return false;
}

// The service killed while a pass takes the right to write on a folder with thousands of
// subfolders: after a restart, going under gives back every path it took.
TEST_F(RestrictionRun, AKillWhileTakingLosesNothing) {
    TmpfsMount big(inst.dir().File("big"), "size=64m,mode=0755");
    ASSERT_TRUE(big.ok());
    const std::string folder = big.path() + "/q";
    constexpr int kSubfolders = 6000;
    ASSERT_TRUE(acllayouts::Sh("mkdir " + acllayouts::Q(folder) + " && setfacl -m u:" + user +
                               ":rwx,d:u:" + user + ":rwx " + acllayouts::Q(folder)));
    std::vector<std::string> subs;
    for (int i = 0; i < kSubfolders; ++i) {
        subs.push_back(folder + "/s" + std::to_string(i));
        ASSERT_EQ(::mkdir(subs.back().c_str(), 0775), 0);  // inherits the default list
    }
    SetData(folder, 3);
    const std::string acls = AclsOf(folder);
    SaveTables(inst, 0, {{"check_recursive", "1"}}, {{{"user_name", user}, {"dir_name", folder}}});
    inst.StartForeground();
    // Killed as soon as any subfolder has lost w.
    const uid_t uid = account.uid();
    auto anyTaken = [&] {
        for (int i = 0; i < kSubfolders; i += 97)
            if (!EntryWrites(subs[i], uid)) return true;
        return false;
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!anyTaken() && std::chrono::steady_clock::now() < until) {
    }
    inst.Kill(SIGKILL);
    inst.WaitForeground();
    int taken = 0;
    for (const auto& s : subs) taken += !EntryWrites(s, uid);
    std::printf("killed with %d of %d subfolders restricted\n", taken, kSubfolders);

    inst.StartForeground();
    SetData(folder, 0);
    EXPECT_TRUE(WaitUntil([&] { return CountKind(inst, 63, user + " " + folder) == 1; }, 60))
        << inst.Log();
    inst.StopForeground();
    EXPECT_EQ(AclsOf(folder), acls);
}

// Removed while a user is restricted, the service gives his right back and names the folder.
TEST_F(RestrictionRun, UninstallGivesBackWhatTheServiceTook) {
    const std::string folder = Layout(AclLayouts()[3]);
    const std::string acls = AclsOf(folder);
    SaveTables(inst, 0, {}, {{{"user_name", user}, {"dir_name", folder}}});
    ASSERT_EQ(inst.Run({"-install"}), 0);
    inst.StartForeground();
    ASSERT_TRUE(WaitUntil([&] { return !Writable(user, folder); }, 30));
    inst.ClearOutput();
    EXPECT_EQ(inst.Run({"-uninstall"}), 0) << inst.Stderr();
    inst.WaitForeground();
    EXPECT_NE(inst.Stdout().find("Service uninstalled successfully"), std::string::npos);
    EXPECT_NE(inst.Stdout().find(folder), std::string::npos) << inst.Stdout();
    // And in the daily log, where the administrator reads what the service did.
    EXPECT_EQ(CountKind(inst, 63, "Write restriction given back: " + user + " on " + folder), 1)
        << inst.Log();
    EXPECT_EQ(AclsOf(folder), acls);
    EXPECT_TRUE(CanCreate(user, folder + "/after"));
}

// A quota.csv that cannot be read: the start says what becomes of the restrictions in force, and
// it comes to pass.
TEST_F(RestrictionRun, AnUnreadableTableSaysWhatBecomesOfTheRestrictions) {
    const std::string folder = Layout(AclLayouts()[0]);
    const std::string acls = AclsOf(folder);
    SaveTables(inst, 0, {}, {{{"user_name", user}, {"dir_name", folder}}});
    inst.StartForeground();
    ASSERT_TRUE(WaitUntil([&] { return !Writable(user, folder); }, 30));
    inst.StopForeground();
    TestDir::Write(inst.root() + "quota.csv", "\"damaged\r\n");
    inst.ClearOutput();
    inst.StartForeground();
    EXPECT_TRUE(WaitUntil([&] { return Writable(user, folder); }, 30)) << inst.Log();
    inst.StopForeground();
    const std::string said = "the write restrictions the service had set are given back";
    EXPECT_NE(inst.Stderr().find(said), std::string::npos) << inst.Stderr();
    EXPECT_NE(inst.Log().find(said), std::string::npos);
    EXPECT_EQ(CountKind(inst, 63, user + " " + folder), 1) << inst.Log();
    EXPECT_EQ(AclsOf(folder), acls);
}

// ---------------------------------------------------------------------------------------------
// What sites do to restricted folders meanwhile: a release gives back onto the very objects the
// restriction took from, wherever they are now, and tells of a release only when it is complete.

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

// getfacl -R's blocks in name order: it lists a folder in the order the file system keeps it.
std::string Sorted(const std::string& acls) {
    std::vector<std::string> blocks;
    for (std::size_t at = 0; at < acls.size();) {
        std::size_t end = acls.find("\n\n", at);
        end = end == std::string::npos ? acls.size() : end + 2;
        blocks.push_back(acls.substr(at, end - at));
        at = end;
    }
    std::sort(blocks.begin(), blocks.end());
    std::string out;
    for (const auto& b : blocks) out += b;
    return out;
}

bool Sh(const std::string& command) { return RunQuiet({"sh", "-c", command}) == 0; }
std::string Q(const std::string& path) { return "'" + path + "'"; }

std::string Out(const std::vector<std::string>& argv) {
    std::vector<std::string> args(argv.begin() + 1, argv.end());
    std::string out = RunCaptured("/usr/sbin/" + argv[0], args, "/").out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

dev_t DevOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_dev : 0;
}
ino_t InoOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// An ext4 image on a loop device, mounted on a folder; attached again on another loop device on
// request (the same disk under another device number, as after a reboot).
class LoopDisk {
  public:
    explicit LoopDisk(const std::string& dir) : image_(dir + "/disk.img"), mount_(dir + "/m") {
        std::filesystem::create_directories(mount_);
        made_ = RunQuiet({"truncate", "-s", "32M", image_}) == 0 &&
                RunQuiet({"mkfs.ext4", "-q", "-F", "-b", "4096", image_}) == 0 && Attach();
    }
    ~LoopDisk() {
        Detach();
        for (const std::string& d : holders_) RunQuiet({"losetup", "-d", d});
    }
    bool ok() const { return made_; }
    const std::string& path() const { return mount_; }
    bool Attach() {
        device_ = Out({"losetup", "-f", "--show", image_});
        if (device_.empty()) return false;
        if (RunQuiet({"mount", "-t", "ext4", device_, mount_}) == 0) return true;
        RunQuiet({"losetup", "-d", device_});
        device_.clear();
        return false;
    }
    void Detach() {
        if (device_.empty()) return;
        ::umount2(mount_.c_str(), 0);
        RunQuiet({"losetup", "-d", device_});
        device_.clear();
    }
    // Unmounted and attached again, with the device it had held by another image meanwhile.
    bool Reattach() {
        Detach();
        const std::string hold = image_ + ".hold";
        RunQuiet({"truncate", "-s", "1M", hold});
        const std::string holder = Out({"losetup", "-f", "--show", hold});
        if (!holder.empty()) holders_.push_back(holder);
        return Attach();
    }

  private:
    std::string image_, mount_, device_;
    std::vector<std::string> holders_;
    bool made_ = false;
};

// A folder the user writes in through u:U:rwx,d:u:U:rwx; a colleague (here root, as a restore
// would) makes a folder, a file in it and a file while the user is restricted. Afterwards the
// tree is as the same steps leave it where nobody was restricted.
TEST_F(RestrictionRun, WhatOthersMakeDuringTheRestrictionIsAsWithoutIt) {
    for (const char* recursive : {"0", "1"}) {
        SCOPED_TRACE(std::string("check_recursive ") + recursive);
        const std::string q = disk.path() + "/q", ref = disk.path() + "/ref";
        for (const std::string& f : {q, ref})
            ASSERT_TRUE(Sh("mkdir " + Q(f) + " && setfacl -m u:" + user + ":rwx,d:u:" + user + ":rwx " + Q(f)));
        SetData(q, 3);
        SetData(ref, 3);
        SaveTables(inst, 0, {{"check_recursive", recursive}}, {{{"user_name", user}, {"dir_name", q}}});
        inst.StartForeground();
        ASSERT_TRUE(WaitUntil([&] { return !Writable(user, q); }, 30)) << inst.Log();
        for (const std::string& f : {q, ref})
            ASSERT_TRUE(Sh("umask 022; mkdir " + Q(f + "/shared") + " && echo n > " + Q(f + "/shared/notes.txt") +
                           " && echo r > " + Q(f + "/report.txt")));
        ASSERT_TRUE(TwoMoreChecks(inst, {q}, 3)) << inst.Log();
        SetData(q, 0);
        SetData(ref, 0);
        ASSERT_TRUE(TwoMoreChecks(inst, {q}, 0)) << inst.Log();
        inst.StopForeground();
        EXPECT_EQ(Sorted(AclsOf(q)), Sorted(Replaced(AclsOf(ref), ref, q)));
        EXPECT_TRUE(CanCreate(user, q + "/shared/after"));
        EXPECT_EQ(RunAs(user, {"sh", "-c", "echo more >> " + q + "/report.txt"}), 0);
        EXPECT_EQ(CountKind(inst, 63, user + " " + q), 1) << inst.Log();
        std::filesystem::remove_all(q);
        std::filesystem::remove_all(ref);
        std::filesystem::remove_all(inst.root() + "Log");
    }
}

// The disk is attached again on another loop device between the restriction and the release.
TEST_F(RestrictionRun, TheSameDiskUnderAnotherDeviceNumberIsReleased) {
    LoopDisk loop(inst.dir().File("loop"));
    if (!loop.ok()) GTEST_SKIP() << "the kernel refuses a loop device or an ext4 mount here";
    const std::string q = loop.path() + "/q";
    ASSERT_TRUE(acllayouts::RootOwned(q, user));
    SetData(q, 3);
    const std::string acls = AclsOf(q);
    SaveTables(inst, 0, {}, {{{"user_name", user}, {"dir_name", q}}});
    inst.StartForeground();
    ASSERT_TRUE(WaitUntil([&] { return !Writable(user, q + "/sub"); }, 30)) << inst.Log();
    inst.StopForeground();
    const dev_t before = DevOf(q);
    ASSERT_TRUE(loop.Reattach());
    ASSERT_NE(DevOf(q), before) << "the disk came back under the same device number";
    SetData(q, 0);
    inst.StartForeground();
    EXPECT_TRUE(WaitUntil([&] { return Writable(user, q + "/sub"); }, 30)) << inst.Log();
    ASSERT_TRUE(TwoMoreChecks(inst, {q}, 0)) << inst.Log();
    inst.StopForeground();
    EXPECT_EQ(AclsOf(q), acls);
    EXPECT_EQ(CountKind(inst, 63, user + " " + q), 1) << inst.Log();
}

// The administrator moves the folder (mv q q2) and points the entry at q2, under its maximum.
TEST_F(RestrictionRun, AMovedFolderWithItsEntryRePointedIsReleased) {
    const std::string q = disk.path() + "/q", q2 = disk.path() + "/q2";
    ASSERT_TRUE(acllayouts::RootOwned(q, user));
    SetData(q, 3);
    const std::string acls = AclsOf(q);
    SaveTables(inst, 0, {}, {{{"user_name", user}, {"dir_name", q}}});
    inst.StartForeground();
    ASSERT_TRUE(WaitUntil([&] { return !Writable(user, q + "/sub"); }, 30)) << inst.Log();
    ASSERT_EQ(::rename(q.c_str(), q2.c_str()), 0);
    WriteUsers(inst, {{{"user_name", user}, {"dir_name", q2}, {"dir_max", "100"}}});
    EXPECT_TRUE(WaitUntil([&] { return Writable(user, q2) && Writable(user, q2 + "/sub"); }, 30)) << inst.Log();
    ASSERT_TRUE(TwoMoreChecks(inst, {q2}, 3)) << inst.Log();
    inst.StopForeground();
    EXPECT_EQ(Sorted(AclsOf(q2)), Sorted(Replaced(acls, q, q2)));
    EXPECT_EQ(CountKind(inst, 63, user + " " + q), 1) << inst.Log();
}

// Root renames a restricted subfolder while the user is restricted; then the service releases
// him, or -uninstall gives everything back. Either says so only because it is so.
TEST_F(RestrictionRun, ASubfolderRenamedByRootIsGivenBack) {
    for (const bool byService : {true, false}) {
        SCOPED_TRACE(byService ? "released by the service" : "given back by -uninstall");
        const std::string c = disk.path() + "/c";
        ASSERT_TRUE(acllayouts::UnderDefaultList(c, user));
        SetData(c, 3);
        const std::string acls = AclsOf(c);
        SaveTables(inst, 0, {}, {{{"user_name", user}, {"dir_name", c}}});
        ASSERT_EQ(inst.Run({"-install"}), 0);
        inst.StartForeground();
        ASSERT_TRUE(WaitUntil([&] { return !Writable(user, c + "/own"); }, 30)) << inst.Log();
        ASSERT_EQ(::rename((c + "/own").c_str(), (c + "/own-moved").c_str()), 0);
        if (byService) {
            SetData(c, 0);
            EXPECT_TRUE(WaitUntil([&] { return Writable(user, c + "/own-moved"); }, 30)) << inst.Log();
            EXPECT_TRUE(WaitUntil([&] { return CountKind(inst, 63, user + " " + c) == 1; }, 30));
        }
        inst.ClearOutput();
        EXPECT_EQ(inst.Run({"-uninstall"}), 0) << inst.Stderr();
        inst.WaitForeground();
        EXPECT_EQ(inst.Stdout().find("Write restriction given back") != std::string::npos, !byService)
            << inst.Stdout();
        if (byService) SetData(c, 3);
        EXPECT_EQ(Sorted(AclsOf(c)), Sorted(Replaced(acls, c + "/own", c + "/own-moved")));
        EXPECT_TRUE(CanCreate(user, c + "/own-moved/after"));
        std::filesystem::remove_all(c);
        std::filesystem::remove_all(inst.root() + "Log");
        std::filesystem::remove(inst.root() + "restrictions.dat");
    }
}

// Root moves a restricted subfolder aside and a colleague makes a new one under the old name
// (as a restore or an editor's backup does): the next pass restricts the new one, and the record
// of the moved one must stay beside it, so that the release gives both back.
TEST_F(RestrictionRun, ANewObjectUnderARestrictedNameKeepsTheMovedOneRecorded) {
    const std::string c = disk.path() + "/c";
    ASSERT_TRUE(acllayouts::UnderDefaultList(c, user));
    SetData(c, 3);
    auto OneAcl = [](const std::string& p) {
        return RunCaptured("/usr/bin/getfacl", {"-p", "-n", p}, "/", true).out;
    };
    const std::string ownAcl = OneAcl(c + "/own");
    SaveTables(inst, 0, {}, {{{"user_name", user}, {"dir_name", c}}});
    inst.StartForeground();
    ASSERT_TRUE(WaitUntil([&] { return !Writable(user, c + "/own"); }, 30)) << inst.Log();
    ASSERT_EQ(::rename((c + "/own").c_str(), (c + "/own-moved").c_str()), 0);
    ASSERT_TRUE(Sh("umask 022; mkdir " + Q(c + "/own")));
    ASSERT_TRUE(WaitUntil([&] { return !Writable(user, c + "/own"); }, 30)) << inst.Log();
    ASSERT_TRUE(TwoMoreChecks(inst, {c}, 3)) << inst.Log();
    SetData(c, 0);
    EXPECT_TRUE(WaitUntil([&] { return CountKind(inst, 63, user + " " + c) == 1; }, 30)) << inst.Log();
    inst.StopForeground();
    EXPECT_TRUE(Writable(user, c + "/own-moved"));
    EXPECT_TRUE(Writable(user, c + "/own"));
    EXPECT_TRUE(CanCreate(user, c + "/own-moved/after"));
    EXPECT_EQ(OneAcl(c + "/own-moved"), Replaced(ownAcl, c + "/own", c + "/own-moved"));
}

// A restricted subfolder swapped for a symbolic link while its own disk is mounted elsewhere:
// the link's target is not touched, nothing is called released until the subfolder is back in
// reach, and then the release and its notice come once.
TEST_F(RestrictionRun, ASubfolderSwappedForALinkIsNotCalledReleased) {
    TmpfsMount other(inst.dir().File("t2"));
    ASSERT_TRUE(other.ok());
    RealSmtpServer smtp(RealSmtpServer::Options{});
    const std::string q = disk.path() + "/q", sub = q + "/sub", area = other.path() + "/area";
    const std::string target = disk.path() + "/target";
    ASSERT_TRUE(Sh("mkdir -p " + Q(sub) + " " + Q(area) + " " + Q(target) + " && setfacl -R -m u:" + user +
                   ":rwx " + Q(q) + " " + Q(area) + " " + Q(target)));
    ASSERT_EQ(::mount(area.c_str(), sub.c_str(), nullptr, MS_BIND, nullptr), 0);
    SetData(q, 3);
    const std::string acls = AclsOf(q), targetAcls = AclsOf(target);
    SaveTables(inst, smtp.port(), {},
               {{{"user_name", user}, {"dir_name", q}, {"msg_no", "1"}, {"mail_addr", user + "@example.com"}}});
    inst.StartForeground();
    ASSERT_TRUE(WaitUntil([&] { return !Writable(user, sub); }, 30)) << inst.Log();
    ASSERT_EQ(::umount2(sub.c_str(), 0), 0);
    ASSERT_EQ(::rmdir(sub.c_str()), 0);
    ASSERT_EQ(::symlink(target.c_str(), sub.c_str()), 0);
    SetData(q, 0);
    ASSERT_TRUE(TwoMoreChecks(inst, {q}, 0)) << inst.Log();
    ASSERT_TRUE(TwoMoreChecks(inst, {q}, 0)) << inst.Log();
    EXPECT_EQ(AclsOf(target), targetAcls);
    EXPECT_EQ(CountKind(inst, 63), 0) << inst.Log();
    // Named once, with what to do by hand.
    EXPECT_EQ(CountKind(inst, 22, sub), 1) << inst.Log();
    EXPECT_EQ(CountKind(inst, 22, "add w to user:" + user), 1) << inst.Log();
    EXPECT_TRUE(Writable(user, q));
    // The disk is back where it was: the release completes, and says so once.
    ASSERT_EQ(::unlink(sub.c_str()), 0);
    ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
    ASSERT_EQ(::mount(area.c_str(), sub.c_str(), nullptr, MS_BIND, nullptr), 0);
    EXPECT_TRUE(WaitUntil([&] { return Writable(user, sub); }, 30)) << inst.Log();
    ASSERT_TRUE(TwoMoreChecks(inst, {q}, 0)) << inst.Log();
    inst.StopForeground();
    EXPECT_EQ(CountKind(inst, 63, user + " " + q), 1) << inst.Log();
    std::vector<std::string> subjects;
    for (int i = 1; i <= smtp.Count(); ++i) subjects.push_back(smtp.Mail(i)->subject);
    EXPECT_EQ(subjects, (std::vector<std::string>{"over", "release"}));
    EXPECT_EQ(Sorted(AclsOf(q)), Sorted(acls));
    ::umount2(sub.c_str(), MNT_DETACH);
}

// ext4 reuses inode numbers: U owns P, and a colleague's file P/doc that U could write was
// restricted too. U removes doc; the colleague saves S/secret, which gets the freed number; U
// moves it to P/doc. The release gives the colleague's file nothing.
TEST_F(RestrictionRun, AReusedInodeNumberGainsNothing) {
    LoopDisk loop(inst.dir().File("loop"));
    if (!loop.ok()) GTEST_SKIP() << "the kernel refuses a loop device or an ext4 mount here";
    TestAccount colleague{user + "c", 61000 + static_cast<std::uint32_t>(getpid() % 900)};
    ASSERT_TRUE(colleague.ok());
    const std::string c = colleague.name();
    const std::string p = loop.path() + "/P", s = loop.path() + "/S";
    ASSERT_TRUE(Sh("mkdir " + Q(p) + " " + Q(s) + " && chown " + user + ":" + user + " " + Q(p) +
                   " && chmod 0755 " + Q(p) + " && setfacl -m u:" + c + ":rwx " + Q(p) +
                   " && chmod 0700 " + Q(s) + " && setfacl -m u:" + c + ":rwx,u:" + user + ":rwx " + Q(s)));
    ASSERT_TRUE(acllayouts::ShAs(c, "echo doc > " + Q(p + "/doc") + " && setfacl -m u:" + user + ":rw- " + Q(p + "/doc")));
    SetData(p, 3);
    SaveTables(inst, 0, {{"check_recursive", "0"}}, {{{"user_name", user}, {"dir_name", p}}});
    inst.StartForeground();
    ASSERT_TRUE(WaitUntil([&] { return RunAs(user, {"test", "-w", p + "/doc"}) != 0; }, 30)) << inst.Log();
    ASSERT_TRUE(TwoMoreChecks(inst, {p}, 3));
    inst.StopForeground();
    const ino_t doc = InoOf(p + "/doc");
    // His own folder: he gives himself w back, as its owner may.
    ASSERT_TRUE(acllayouts::ShAs(user, "chmod u+w " + Q(p) + " && rm -f " + Q(p + "/doc")));
    ASSERT_TRUE(acllayouts::ShAs(c, "echo secret > " + Q(s + "/secret") + " && setfacl -m u:" + user + ":r-- " +
                                        Q(s + "/secret")));
    if (InoOf(s + "/secret") != doc) GTEST_SKIP() << "the file system did not reuse the inode number";
    ASSERT_TRUE(acllayouts::ShAs(user, "mv " + Q(s + "/secret") + " " + Q(p + "/doc")));
    const std::string secretAcl = RunCaptured("/usr/bin/getfacl", {"-p", "-n", p + "/doc"}, "/").out;
    SetData(p, 0);
    inst.StartForeground();
    ASSERT_TRUE(TwoMoreChecks(inst, {p}, 0)) << inst.Log();
    inst.StopForeground();
    EXPECT_EQ(RunCaptured("/usr/bin/getfacl", {"-p", "-n", p + "/doc"}, "/").out, secretAcl);
    EXPECT_NE(RunAs(user, {"sh", "-c", "echo x >> " + p + "/doc"}), 0);
    EXPECT_EQ(CountKind(inst, 63, user + " " + p), 1) << inst.Log();
}

// Root removes another entry (setfacl -x), and setfacl recomputes the mask from the entries as
// the restriction left them: the release gives A his write back through the mask as well.
TEST_F(RestrictionRun, ASetfaclOfAnotherEntryKeepsNobodyOut) {
    const std::string a = disk.path() + "/a";
    ASSERT_TRUE(Sh("mkdir " + Q(a) + " && setfacl -m u:" + user + ":rwx,u:daemon:r-x " + Q(a)));
    SetData(a, 3);
    SaveTables(inst, 0, {}, {{{"user_name", user}, {"dir_name", a}}});
    inst.StartForeground();
    ASSERT_TRUE(WaitUntil([&] { return !Writable(user, a); }, 30)) << inst.Log();
    ASSERT_TRUE(Sh("setfacl -x u:daemon " + Q(a)));
    SetData(a, 0);
    EXPECT_TRUE(WaitUntil([&] { return CountKind(inst, 63, user + " " + a) == 1; }, 30)) << inst.Log();
    inst.StopForeground();
    EXPECT_TRUE(CanCreate(user, a + "/after")) << AclsOf(a);
}

}  // namespace
