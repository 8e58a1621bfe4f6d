// Commands: split first, expanded per argument, run without a shell, with a clean start.
#include "service/command_execute.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "foundation/settings_tables.h"
#include "foundation/sjis.h"
#include "log_kinds.h"
#include "platform/machine_settings.h"
#include "service/quota_check.h"
#include "test_dir.h"

namespace service {
namespace {

// Blanks and tabs separate arguments, and runs of them make no empty argument. A quoted part joins
// the text around it into one argument, so a"b c"d gives "ab cd". Inside quotes, a doubled quote
// yields one quote. Two backslashes before a closing quote give one backslash, while a backslash
// before a blank stays as it is. A line of blanks alone gives no arguments at all.
TEST(SplitCommandLine, BlanksSeparateQuotesGroup) {
    struct Case {
        std::string line;
        std::vector<std::string> args;
    } cases[] = {
        {"prog a  b\tc", {"prog", "a", "b", "c"}},
        {"prog \"a b\" c", {"prog", "a b", "c"}},
        {"prog a\"b c\"d", {"prog", "ab cd"}},
        {"prog \"\"", {"prog", ""}},
        {"prog \\\"x\\\"", {"prog", "\"x\""}},
        {"prog \"say \"\"hi\"\"\"", {"prog", "say \"hi\""}},
        {"prog C:\\dir\\ \"a\\\\\"", {"prog", "C:\\dir\\", "a\\"}},
        {"  ", {}},
        // A Shift_JIS character whose second byte is a backslash stays whole.
        {"prog " + sjis::FromUtf8("表") + "\"x y\"", {"prog", sjis::FromUtf8("表") + "x y"}},
    };
    // The streamed line names the failing input, since the case table itself carries no labels.
    for (const auto& c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.args) << c.line;
}

// Each test gets a fresh folder holding Log, where the service log writes, and bin, where the
// test's scripts live and where commands are looked up through own_folder.
class CommandTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ::mkdir(dir.File("Log").c_str(), 0700);
        log.SetRootDir(dir.Path().string() + "/");
        ::mkdir(bin().c_str(), 0755);
    }
    std::string bin() const { return dir.File("bin"); }
    // Every script runs under /bin/sh and is made executable, so a command naming it by a bare
    // name can start it.
    void Script(const std::string& name, const std::string& body) {
        const std::string path = bin() + "/" + name;
        TestDir::Write(path, "#!/bin/sh\n" + body);
        ::chmod(path.c_str(), 0755);
    }
    // Returns the kinds of the entries logged so far; the tests compare whole sequences, such as
    // {67} or {67, 75}.
    std::vector<int> Kinds() { return LoggedKinds(dir.File("Log")); }
    std::string Out(const std::string& name) { return TestDir::Read(bin() + "/" + name); }

    TestDir dir;
    ServiceLog log{nullptr};
};

// The script writes each argument followed by a NUL, and writes the file name from the
// environment. It also records where standard input points, whether descriptor 57 is open, the
// blocked-signal mask, and its process group next to its pid.
TEST_F(CommandTest, HostileFileNameReachesTheProgramAsOneArgument) {
    Script("rec",
           "d=$(dirname \"$0\")\n"
           "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$d/args\"\n"
           "printf '%s' \"$TARVIX_FILENAME\" > \"$d/envname\"\n"
           "readlink /proc/$$/fd/0 > \"$d/stdin\"\n"
           "if [ -e /proc/$$/fd/57 ]; then echo leaked > \"$d/leak\"; fi\n"
           // Builtins only: a shell blocks signals for a moment around each fork.
           "while read -r k v; do if [ \"$k\" = SigBlk: ]; then echo \"$v\" > \"$d/sigblk\"; fi; "
           "done < /proc/$$/status\n"
           "cut -d' ' -f5 /proc/$$/stat > \"$d/pgid\"; echo $$ > \"$d/pid\"\n");
    const std::string folder = dir.File("q");
    std::filesystem::create_directories(folder);
    TestDir::Write(dir.File("victim"), "keep");
    // Relative names: the command runs in the service's current folder, here the test's.
    const std::string hostile = "$(touch x); rm -rf victim\n;`id` > y";
    // The file holds 2 << 20 = 2,097,152 bytes, in a folder whose user row sets dir_max and
    // dir_keikoku to 1.
    TestDir::Write(folder + "/" + hostile, std::string(2 << 20, 'x'));

    ServiceState state;
    state.env_copies.row.smtp_svr = "127.0.0.1";
    state.tables.user = tarvix::DefaultSettingsTable(tarvix::SettingsTable::User);
    state.tables.user.ClearRows();
    state.tables.user.AppendRow();
    for (auto [k, v] : std::map<std::string, std::string>{
             {"user_name", "DOM\\bob"}, {"dir_name", folder}, {"dir_max", "1"}, {"dir_keikoku", "1"},
             {"tani", "1"}, {"mail_addr", "bob@example.com"}, {"keikoku_flg", "0"},
             {"over_flg", "0"}, {"owner_flg", "0"}, {"msg_no", "0"}, {"security_flg", "0"}})
        state.tables.user.SetFieldByName(k, v);
    state.tables.msg = tarvix::DefaultSettingsTable(tarvix::SettingsTable::Message);
    state.tables.msg.ClearRows();
    state.tables.msg.AppendRow();
    state.tables.msg.SetField(1, "0");
    state.tables.msg.SetField(8, "%FileName%");
    // The line is split before expansion, so the quotes around %FileName% and the lack of them
    // around %UserName% make no difference: each placeholder fills exactly one argument, even with
    // blanks or quotes in the value.
    state.tables.msg.SetField(9, "rec \"%FileName%\" %UserName% %UserAlias%");
    state.tables.msg.SetField(10, "1");  // no mail; the command still runs

    CheckOptions options;
    options.own_folder = bin();
    SystemEffects effects(state, log, options);
    QuotaCheck check(state, log, effects);

    // A descriptor the child must not get, and a blocked signal it must not inherit.
    const int leak = ::open("/dev/null", O_RDONLY);
    // A descriptor from dup2 does not carry close-on-exec, so the child sees 57 open unless the
    // launcher closes it.
    ASSERT_EQ(::dup2(leak, 57), 57);
    sigset_t usr1, old;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &usr1, &old);
    char cwd[4096];
    ASSERT_TRUE(::getcwd(cwd, sizeof cwd));
    // The hostile name uses relative paths (x, y, victim), so the current folder is switched to
    // the test folder for the run and restored afterwards.
    ASSERT_EQ(::chdir(dir.Path().c_str()), 0);
    check.EverySetupCheck();
    ASSERT_EQ(::chdir(cwd), 0);
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ::close(57);
    ::close(leak);

    const std::string args = Out("args");
    std::vector<std::string> got;
    // Every argument ends in a NUL, so the last find lands on the final byte and the loop stops
    // exactly at the end.
    for (std::size_t p = 0; p < args.size();) {
        const std::size_t z = args.find('\0', p);
        got.push_back(args.substr(p, z - p));
        p = z + 1;
    }
    std::string safe = hostile;
    safe[safe.find('\n')] = '?';
    // In the argument the newline becomes '?', and %UserAlias% expands to an empty string that is
    // still passed as its own argument.
    EXPECT_EQ(got, (std::vector<std::string>{folder + "/" + safe, "DOM\\bob", ""}));
    // The environment copy keeps the name byte for byte, newline included.
    EXPECT_EQ(Out("envname"), folder + "/" + hostile);
    EXPECT_FALSE(std::filesystem::exists(dir.File("x")));
    EXPECT_FALSE(std::filesystem::exists(dir.File("y")));
    EXPECT_TRUE(std::filesystem::exists(dir.File("victim")));
    EXPECT_EQ(Out("stdin"), "/dev/null\n");
    EXPECT_FALSE(std::filesystem::exists(bin() + "/leak"));
    // Sixteen hex zeros in SigBlk mean that no signal is blocked.
    EXPECT_EQ(Out("sigblk"), "0000000000000000\n");
    // The child leads its own process group; the time-limit test depends on this to end the whole
    // group.
    EXPECT_EQ(Out("pgid"), Out("pid"));
    const auto entries = LoggedEntries(dir.File("Log"));
    ASSERT_GE(entries.size(), 2u);
    EXPECT_EQ(entries[1].kind, 67);
    // The logged line is made safe too.
    EXPECT_EQ(entries[1].detail.find('\x1b'), std::string::npos);
}

// Logs are cleared before each case, so Kinds shows only that run's entries. A bare name is found
// in own_folder. With command_dir set, a path outside it, including one that climbs out through
// "..", logs 75 after 67 and does not run. A missing program and an empty argument list log the
// same pair.
TEST_F(CommandTest, ProgramsOutsideCommandDirAndMissingOnesDoNotRun) {
    Script("ok", "touch \"$(dirname \"$0\")/ran\"\n");
    std::filesystem::create_directories(dir.File("other"));
    TestDir::Write(dir.File("other/evil"), "#!/bin/sh\ntouch " + dir.File("evil-ran") + "\n");
    ::chmod(dir.File("other/evil").c_str(), 0755);
    struct Case {
        std::vector<std::string> args;
        std::string command_dir;
        std::vector<int> kinds;
        std::string marker;
    } cases[] = {
        {{"ok"}, "", {67}, bin() + "/ran"},
        {{"ok"}, bin(), {67}, bin() + "/ran"},
        {{dir.File("other/evil")}, bin(), {67, 75}, ""},
        {{bin() + "/../other/evil"}, bin(), {67, 75}, ""},
        {{"no-such-program-tvx"}, "", {67, 75}, ""},
        {{}, "", {67, 75}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "" : c.args[0]);
        for (const auto& e : std::filesystem::directory_iterator(dir.File("Log")))
            std::filesystem::remove(e.path());
        std::filesystem::remove(bin() + "/ran");
        CommandOptions o;
        o.own_folder = bin();
        o.command_dir = c.command_dir;
        CmdExecute(log, "line", c.args, o);
        EXPECT_EQ(Kinds(), c.kinds);
        if (!c.marker.empty()) {
            EXPECT_TRUE(std::filesystem::exists(c.marker));
        }
        // Checked after every case, so no run may ever have started the script outside the command
        // folder.
        EXPECT_FALSE(std::filesystem::exists(dir.File("evil-ran")));
    }
}

// The script puts sleep 30 in the background and waits for it. A one-second limit must end both
// the script and that grandchild, well before ten seconds pass.
TEST_F(CommandTest, TimeLimitEndsTheWholeGroup) {
    Script("slow", "sleep 30 & echo $! > \"$(dirname \"$0\")/child\"\nwait\n");
    CommandOptions o;
    o.own_folder = bin();
    o.timeout = std::chrono::seconds(1);
    const auto start = std::chrono::steady_clock::now();
    CmdExecute(log, "slow", {"slow"}, o);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    const auto entries = LoggedEntries(dir.File("Log"));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].kind, 99);
    EXPECT_EQ(entries[1].detail.find("CmdExecute.\n"), 0u);
    const pid_t child = std::atoi(Out("child").c_str());
    ASSERT_GT(child, 0);
    bool gone = false;
    // Polls for up to 100 × 20 ms = 2 s. The grandchild counts as gone once its stat can't be read
    // or shows state Z.
    for (int i = 0; i < 100 && !gone; ++i) {
        const std::string stat = TestDir::Read("/proc/" + std::to_string(child) + "/stat");
        gone = stat.empty() || stat.find(") Z") != std::string::npos;
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(gone);
}

// A time limit at the top of CommandTimeout's range (or beyond it, when a caller sets one) lets the
// command run to its end; a conf value beyond the range is not taken.
TEST_F(CommandTest, TheLongestTimeLimitLetsTheCommandRun) {
    Script("brief", "sleep 0.3\necho done > \"$(dirname \"$0\")/ran\"\n");
    // 9223372036 is the largest whole number of seconds whose count in nanoseconds fits an int64
    // (INT64_MAX is 9223372036854775807). One more second, or INT64_MAX itself, falls back to
    // 3600.
    struct Case {
        const char* conf;
        std::int64_t seconds;
    } cases[] = {
        {"9223372036", 9223372036},
        {"9223372037", 3600},
        {"9223372036854775807", 3600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.conf);
        std::filesystem::remove(bin() + "/ran");
        std::filesystem::remove_all(dir.File("Log"));
        ::mkdir(dir.File("Log").c_str(), 0700);
        TestDir::Write(dir.File("tarvix.conf"), std::string("[General]\nCommandTimeout=") + c.conf + "\n");
        CheckOptions options =
            ReadCheckOptions(platform::MachineSettings(QString::fromStdString(dir.File("tarvix.conf"))), nullptr);
        EXPECT_EQ(options.command_timeout.count(), c.seconds);
        options.own_folder = bin();
        ServiceState state;
        // The 0.3-second script must finish and log only 67, which shows that the largest accepted
        // limit does not end it at once.
        SystemEffects(state, log, options).RunCommand("brief", {"brief"}, {});
        EXPECT_EQ(Out("ran"), "done\n");
        EXPECT_EQ(Kinds(), std::vector<int>{67});
    }
    CommandOptions o;
    o.own_folder = bin();
    // A caller's limit of INT64_MAX seconds, far beyond the conf range, must still let the command
    // run to its end.
    o.timeout = std::chrono::seconds(INT64_MAX);
    std::filesystem::remove(bin() + "/ran");
    CmdExecute(log, "brief", {"brief"}, o);
    EXPECT_EQ(Out("ran"), "done\n");
}

}  // namespace
}  // namespace service
