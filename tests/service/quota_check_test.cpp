// The quota check against recorded effects (mail, commands, pop-ups, access lists), real
// measurements of sparse files, and a fixed clock.
#include "service/quota_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>

#include "foundation/account_name.h"
#include "foundation/jconvert.h"
#include "foundation/owner_filter.h"
#include "foundation/settings_tables.h"
#include "foundation/sjis.h"
#include "log_kinds.h"
#include "odd_user_cells.h"
#include "foundation/write_restriction_rule.h"
#include "service/write_restriction.h"
#include "test_dir.h"

namespace service {
namespace {

using writerule::kReleaseMask;
using writerule::kRestrictionMask;

// Converts a UTF-8 literal to Shift JIS for cells the check reads in that encoding; the tests turn
// notices back with sjis::ToUtf8 to compare them.
std::string Sj(const char* utf8) { return sjis::FromUtf8(utf8); }

// One RunCommand call: the command line, its split arguments, and the environment turned into a
// map for lookup by name.
struct Command {
    std::string line;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
};

// Records every outside effect of QuotaCheck instead of performing it. Mails, commands and pop-ups
// are only collected. Write rights and kept restrictions live in two maps keyed "user|path", so a
// test can preset them and read back what the check did.
class RecordingEffects : public CheckEffects {
  public:
    explicit RecordingEffects(ServiceState& state) : state_(state) {}
    // The on_mail hook runs inside the send, before the reply text is set. That reply is what the
    // check copies into its mail log entry, and mail_ok decides whether the send counts as done.
    bool SendMail(const OutgoingMail& mail) override {
        mails.push_back(mail);
        if (on_mail) on_mail();
        state_.last_smtp_reply = "250 2.0.0 queued";
        return mail_ok;
    }
    void RunCommand(const std::string& line, const std::vector<std::string>& args,
                    const std::vector<std::pair<std::string, std::string>>& env) override {
        commands.push_back({line, args, {env.begin(), env.end()}});
    }
    void Popup(const std::string& to, const std::string& text) override {
        popups.emplace_back(to, text);
    }
    // A pair with no entry in `writable` reads as has_entry, so by default every user can write
    // until Restrict or Release records otherwise.
    bool CanWrite(const std::string& user, const std::string& path) override {
        auto it = writable.find(user + "|" + path);
        return it == writable.end() ? has_entry : it->second;
    }
    // A restriction is kept when it took something: the user had an entry that could write.
    // As the system's, it is logged when the pass's restrictions are taken, at its end.
    void Restrict(const std::string& user, const std::string& path) override {
        // Every call records a restriction mask, even when nothing is taken. kept and taken_now
        // change only if the user could still write. A second Restrict of the same pair therefore
        // takes and logs nothing, because the first call set writable to false.
        masks.push_back(kRestrictionMask);
        const std::string key = user + "|" + path;
        if (has_entry && CanWrite(user, path)) {
            kept[key] = false;
            taken_now.push_back(user + " " + path);
        }
        if (has_entry) writable[key] = false;
    }
    // Logs one kind 61 entry for each restriction taken since the last flush and then forgets
    // them, so each taken restriction is logged once.
    void FlushRestrictions() override {
        if (log)
            for (const std::string& who : taken_now) log->WriteLog(61, who);
        taken_now.clear();
    }
    // None when nothing is kept for the pair; a kept value of true, left by a failed Release,
    // reads as Releasing.
    Kept KeptRestriction(const std::string& user, const std::string& path) override {
        auto it = kept.find(user + "|" + path);
        if (it == kept.end()) return Kept::None;
        return it->second ? Kept::Releasing : Kept::Restricted;
    }
    // With release_fails set, the restriction stays kept and is marked as releasing, and the
    // NotFound status tells the check a path is left. Otherwise the pair is forgotten and can
    // write again.
    writeright::Status Release(const std::string& user, const std::string& path) override {
        masks.push_back(kReleaseMask);
        const std::string key = user + "|" + path;
        if (release_fails) {
            kept[key] = true;
            return writeright::Status::NotFound("a path is left");
        }
        kept.erase(key);
        writable[key] = true;
        return writeright::Status::Done();
    }
    // Splits each key at its first '|' back into user and path, in the map's sorted key order.
    std::vector<std::pair<std::string, std::string>> KeptRestrictions() override {
        std::vector<std::pair<std::string, std::string>> all;
        for (const auto& [key, releasing] : kept) {
            const auto bar = key.find('|');
            all.emplace_back(key.substr(0, bar), key.substr(bar + 1));
        }
        return all;
    }
    // Empties only the records of effects; writable, kept and taken_now carry over, so restriction
    // state survives between the steps of a test.
    void Clear() {
        mails.clear();
        commands.clear();
        popups.clear();
        masks.clear();
    }

    std::vector<OutgoingMail> mails;
    std::vector<Command> commands;
    std::vector<std::pair<std::string, std::string>> popups;
    std::vector<std::uint32_t> masks;
    std::map<std::string, bool> writable;
    std::map<std::string, bool> kept;  // "user|folder": releasing
    // Whether the user has an access-list entry that can write. When false, Restrict takes nothing
    // and CanWrite defaults to false.
    bool has_entry = true;
    bool release_fails = false;
    // Set by the fixture to its own log, so FlushRestrictions writes into the same folder the test
    // reads.
    ServiceLog* log = nullptr;
    std::vector<std::string> taken_now;
    bool mail_ok = true;
    // Called inside SendMail after the mail is recorded; a test uses it to act while a send is
    // under way.
    std::function<void()> on_mail;

  private:
    ServiceState& state_;
};

using Cells = std::map<std::string, std::string>;

// Each test gets an empty temporary root with a Log folder, empty user and message tables, message
// sets 0 to 3, and a mail setup with an administrator copy. The check works on this state through
// the recording effects.
class QuotaCheckTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ::mkdir(dir.File("Log").c_str(), 0700);
        state.root_dir = dir.Path().string() + "/";
        log.SetRootDir(state.root_dir);
        fx.log = &log;
        state.tables.user = tarvix::DefaultSettingsTable(tarvix::SettingsTable::User);
        state.tables.user.ClearRows();
        state.tables.msg = tarvix::DefaultSettingsTable(tarvix::SettingsTable::Message);
        state.tables.msg.ClearRows();
        // Sets 0 to 3 exist with every notice on, so a msg_no outside them names no set.
        for (int set = 0; set <= 3; ++set) AddSet(set, {});
        // A mail server and administrator address with the copy flag on, so notices are mailed
        // with the administrator in copy unless a test changes these.
        tarvix::Environment& env = state.env_copies.row;
        env.smtp_svr = "127.0.0.1";
        env.admin_mail_addr = "admin@example.com";
        env.admin_mail_flg.Set(true);
    }

    // A message set with every notice on: mails, pop-ups, release mail.
    void AddSet(int no, std::map<int, std::string> overrides) {
        // The tests use these columns: 1 is the set number; 2, 7 and 12 are the warning, over and
        // release subjects; 3, 8 and 13 are their bodies; 9 is a command line; 10 set to "1" sends
        // no mail; 11 set to "0" appends the usage breakdown; 17, 19 and 22 are the pop-up texts.
        std::map<int, std::string> cells = {
            {1, std::to_string(no)},
            {2, Sj("警告")},        {3, "W %UserName% %NowSize%%Unit%"}, {5, "0"}, {6, "1"},
            {7, Sj("超過")},        {8, "O %UserName% %NowSize%%Unit%"}, {10, "0"}, {11, "1"},
            {12, Sj("解除")},       {13, "R %UserName%"},                {15, "0"},
            {16, "1"}, {17, "pw %NowSize%"}, {18, "1"}, {19, "po %NowSize%"}, {20, "1"},
            {21, "1"}, {22, "pr"}, {23, "1"}};
        for (auto& [k, v] : overrides) cells[k] = v;
        tarvix::TMlb2& msg = state.tables.msg;
        // Rows are appended in set order 0 to 3, so set `no` is row `no`. An existing set keeps
        // its cells and takes only the overrides. RowObject is indexed from 0, so column k is
        // element k-1, while SetField below takes the column number itself.
        if (no < msg.RowCount()) {
            for (auto& [k, v] : overrides) (*msg.RowObject(no))[k - 1] = v;
            return;
        }
        msg.AppendRow();
        for (auto& [k, v] : cells) msg.SetField(k, v);
    }

    std::string Folder(const std::string& name) {
        const std::string path = dir.File(name);
        std::filesystem::create_directories(path);
        return path;
    }
    // Makes the folder's one file `mib` MiB (sparse).
    static void SetSize(const std::string& folder, std::uint64_t bytes) {
        // truncate gives the file its length without writing data, so hundreds of MiB cost no disk
        // space, and the check reports that length (105 MiB gives dir_now 105).
        const std::string f = folder + "/data";
        TestDir::Write(f, "");
        ASSERT_EQ(::truncate(f.c_str(), static_cast<off_t>(bytes)), 0);
    }
    static constexpr std::uint64_t kMiB = 1 << 20;

    // Appends a row with bob's defaults and the given cells on top: a 100 maximum, a warning at
    // 80, unit code 1 (which the notices show as MByte), set 1 and all flags 0. Returns the row's
    // 0-based index.
    int AddUser(const Cells& cells) {
        tarvix::TMlb2& user = state.tables.user;
        user.AppendRow();
        Cells all = {{"user_name", "DOM\\bob"}, {"user_alias", "Bob"},   {"dir_max", "100"},
                     {"dir_keikoku", "80"},     {"dir_now", "0"},        {"tani", "1"},
                     {"mail_addr", "bob@example.com"}, {"security_flg", "0"},
                     {"keikoku_flg", "0"},      {"over_flg", "0"},       {"owner_flg", "0"},
                     {"msg_no", "1"}};
        for (auto& [k, v] : cells) all[k] = v;
        for (auto& [k, v] : all) user.SetFieldByName(k, v);
        return user.RowCount() - 1;
    }
    // GetCell counts rows from 1, so the 0-based row is shifted by one. SetCell writes the row
    // object directly, 0-based, at the column number minus one.
    std::string Cell(int row, const char* name) {
        return state.tables.user.GetCell(state.tables.user.FieldNumber(name), row + 1);
    }
    void SetCell(int row, const char* name, const std::string& v) {
        (*state.tables.user.RowObject(row))[state.tables.user.FieldNumber(name) - 1] = v;
    }
    // Log kinds in the order the entries were written, read back from the Log folder.
    std::vector<int> Kinds() { return LoggedKinds(dir.File("Log")); }
    std::vector<LoggedEntry> Entries() { return LoggedEntries(dir.File("Log")); }
    // Removes the log files and the recorded effects, so each step's expectations see only what
    // that step did.
    void ClearLog() {
        for (const auto& e : std::filesystem::directory_iterator(dir.File("Log")))
            std::filesystem::remove(e.path());
        fx.Clear();
    }

    TestDir dir;
    // The log's clock always returns the same time point, so the entries a test reads do not
    // depend on the wall clock.
    ServiceLog log{nullptr, [] { return std::chrono::system_clock::time_point(std::chrono::hours(480000)); }};
    ServiceState state;
    RecordingEffects fx{state};
    // The check is built from state, log and fx, which are declared above it and so are
    // constructed before it.
    QuotaCheck check{state, log, fx};
};

TEST_F(QuotaCheckTest, FolderThroughWarningOverAndRelease) {
    const std::string folder = Folder("q");
    const int row = AddUser({{"dir_name", folder}, {"security_flg", "1"}});
    const std::uint32_t R = kRestrictionMask, F = kReleaseMask;
    // Walks one folder through a 100 maximum and an 80 warning size. 70 is below both; 85 is above
    // 80 and warns once; 105 is above 100 and restricts. 90 is under the maximum again, so it
    // releases, but the warning flag stays 1 because 90 is still above 80. 60 clears the warning
    // flag. A repeated size logs only the kind 98 line.
    struct Step {
        std::uint64_t mib;
        std::vector<int> kinds;
        const char *keikoku, *over;
        std::vector<std::string> subjects;
        std::vector<std::string> popups;
        std::vector<std::uint32_t> masks;
    } steps[] = {
        {70, {98}, "0", "0", {}, {}, {}},
        {85, {98, 62, 55}, "1", "0", {"警告"}, {"pw 85"}, {}},
        {85, {98}, "1", "0", {}, {}, {}},
        {105, {98, 60, 56, 61}, "1", "1", {"超過"}, {"po 105"}, {R}},
        {105, {98}, "1", "1", {}, {}, {R}},
        {90, {98, 63, 64, 57}, "1", "0", {"解除"}, {"pr"}, {F}},
        {60, {98}, "0", "0", {}, {}, {}},
    };
    // Each step clears the log and effect records but not the kept restrictions. At the second 105
    // step the restriction mask is recorded again, yet no kind 61 follows, because nothing new is
    // taken.
    for (const auto& s : steps) {
        SCOPED_TRACE(s.mib);
        ClearLog();
        SetSize(folder, s.mib * kMiB);
        check.EverySetupCheck();
        EXPECT_EQ(Kinds(), s.kinds);
        EXPECT_EQ(Cell(row, "dir_now"), std::to_string(s.mib));
        EXPECT_EQ(Cell(row, "keikoku_flg"), s.keikoku);
        EXPECT_EQ(Cell(row, "over_flg"), s.over);
        std::vector<std::string> subjects;
        const std::map<std::string, std::string> about = {
            {"警告", "warning notice"}, {"超過", "over-limit notice"}, {"解除", "release notice"}};
        for (const auto& m : fx.mails) {
            // The subject arrives MIME-encoded in JIS; it is decoded, turned into Shift JIS and
            // then UTF-8 to compare with the step's table.
            subjects.push_back(sjis::ToUtf8(jconvert::JisToSjis(jconvert::MimeDecodeHeader(m.subject))));
            EXPECT_EQ(m.about, about.at(subjects.back()));  // named when a send fails
            EXPECT_EQ(m.to, "bob@example.com");
            EXPECT_EQ(m.cc, "admin@example.com");
            EXPECT_EQ(m.from, "admin@example.com");
        }
        EXPECT_EQ(subjects, s.subjects);
        std::vector<std::string> popups;
        for (const auto& [to, text] : fx.popups) {
            // Pop-ups go to the short account name bob, not DOM\bob.
            EXPECT_EQ(to, "bob");
            popups.push_back(sjis::ToUtf8(text));
        }
        // Each pop-up text begins with a header line holding the short user name. It is checked
        // and cut off so the rest can be compared with the set's expanded pop-up text.
        for (auto& p : popups) {
            const std::string head = "ユーザ名\tbob\r\n";
            ASSERT_EQ(p.compare(0, head.size(), head), 0) << p;
            p = p.substr(head.size());
        }
        EXPECT_EQ(popups, s.popups);
        EXPECT_EQ(fx.masks, s.masks);
    }
}

// At 120 MiB, with no earlier warning, the over notice is the only mail; its body is the set's
// over body with name, size and unit expanded.
TEST_F(QuotaCheckTest, MailBodyLogAndKind98Texts) {
    const std::string folder = Folder("q");
    AddUser({{"dir_name", folder}});
    SetSize(folder, 120 * kMiB);
    check.EverySetupCheck();
    ASSERT_EQ(fx.mails.size(), 1u);
    EXPECT_EQ(jconvert::ConvertCode(fx.mails[0].body, jconvert::jcSjis), "O DOM\\bob 120MByte");
    const auto entries = Entries();
    // Three entries: the row's check line, then the mail entry whose detail holds the body
    // followed by the SMTP reply that RecordingEffects set, then one more.
    ASSERT_EQ(entries.size(), 3u);
    // The check line joins user, folder, size and maximum with tabs; the maximum carries the unit
    // name.
    EXPECT_EQ(entries[0].detail, "チェックユーザー\tDOM\\bob\t" + folder +
                                     "\t現在容量　120\t最大設定　100MByte\n\n\n");
    EXPECT_NE(entries[1].detail.find("O DOM\\bob 120MByte\n\nSMTPサーバの応答メッセージ\n250 2.0.0 queued"),
              std::string::npos)
        << entries[1].detail;
}

// 100 MiB against a maximum and warning size of 100 is neither over nor in warning, so both
// comparisons are strict.
TEST_F(QuotaCheckTest, EqualSizesAreNeitherOverNorWarning) {
    const std::string folder = Folder("q");
    const int row = AddUser({{"dir_name", folder}, {"dir_max", "100"}, {"dir_keikoku", "100"}});
    SetSize(folder, 100 * kMiB);
    check.EverySetupCheck();
    EXPECT_EQ(Kinds(), std::vector<int>{98});
    EXPECT_EQ(Cell(row, "keikoku_flg"), "0");
    EXPECT_EQ(Cell(row, "over_flg"), "0");
}

// An entry whose dir_name is a file. When it grows past its maximum, the over notice goes and both
// limits move up to the measured size, so over_flg stays 0. When it shrinks below them, a warning
// goes and both limits move down.
TEST_F(QuotaCheckTest, SingleFileEntryMovesItsLimits) {
    const std::string folder = Folder("f");
    const std::string file = folder + "/data";
    struct Case {
        std::string mail_addr;
        // After each size: kinds, limits, keikoku flag.
        std::vector<std::tuple<std::uint64_t, std::vector<int>, std::string, std::string>> steps;
    } cases[] = {
        {"bob@example.com",
         {{60, {98, 60, 56}, "60", "0"}, {40, {98, 62, 55}, "40", "1"}, {40, {98}, "40", "0"}}},
        // No own address: the warning goes to the administrator, and its flag stays "0", so
        // the warning comes again at the next smaller size.
        {"", {{60, {98, 60, 56}, "60", "0"}, {40, {98, 62, 55}, "40", "0"}, {30, {98, 62, 55}, "30", "0"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mail_addr);
        state.tables.user.ClearRows();
        const int row = AddUser({{"dir_name", file}, {"dir_max", "50"}, {"dir_keikoku", "50"},
                                 {"mail_addr", c.mail_addr}});
        // First case: 60 exceeds 50, so the over notice goes and the limits become 60. At 40 it is
        // under 60, so the warning goes, the limits become 40 and keikoku is 1. At 40 again the
        // size equals the limits, so nothing goes and keikoku drops to 0.
        for (const auto& [mib, kinds, limit, keikoku] : c.steps) {
            SCOPED_TRACE(mib);
            ClearLog();
            SetSize(folder, mib * kMiB);
            check.EverySetupCheck();
            EXPECT_EQ(Kinds(), kinds);
            EXPECT_EQ(Cell(row, "dir_max"), limit);
            EXPECT_EQ(Cell(row, "dir_keikoku"), limit);
            EXPECT_EQ(Cell(row, "keikoku_flg"), keikoku);
            EXPECT_EQ(Cell(row, "over_flg"), "0");
        }
    }
}

// Who gets the over notice at 105 MiB, depending on the user's address, the copy flag, the mail
// server and the set. Without an own address, the administrator becomes the recipient if the copy
// flag is on. With no mail server, no recipient, or column 10 set to "1", no mail goes. A set
// number naming no set gives not even the pop-up.
TEST_F(QuotaCheckTest, RecipientRules) {
    struct Case {
        const char* name;
        std::string mail_addr, smtp;
        int admin_copy;
        const char* msg_no;
        const char* mail_flag;
        std::string to, cc;
        int mails, commands, popups;
    } cases[] = {
        {"own address, copy", "bob@example.com", "127.0.0.1", 1, "3", "0", "bob@example.com", "admin@example.com", 1, 1, 1},
        {"own address, no copy", "bob@example.com", "127.0.0.1", 0, "3", "0", "bob@example.com", "", 1, 1, 1},
        {"administrator alone", "", "127.0.0.1", 1, "3", "0", "admin@example.com", "", 1, 1, 1},
        {"set 0: nothing but the pop-up", "", "127.0.0.1", 1, "0", "0", "", "", 0, 0, 1},
        {"no copy, no address", "", "127.0.0.1", 0, "3", "0", "", "", 0, 0, 1},
        {"no mail server", "bob@example.com", "", 1, "3", "0", "", "", 0, 0, 1},
        {"mail off, command on", "bob@example.com", "127.0.0.1", 1, "3", "1", "", "", 0, 1, 1},
        // Numbers of no set, at the ends of the whole numbers a cell may hold.
        {"set 2147483647", "bob@example.com", "127.0.0.1", 1, "2147483647", "0", "", "", 0, 0, 0},
        {"set 9223372036854775807", "bob@example.com", "127.0.0.1", 1, "9223372036854775807", "0",
         "", "", 0, 0, 0},
        {"set -9223372036854775808", "bob@example.com", "127.0.0.1", 1, "-9223372036854775808",
         "0", "", "", 0, 0, 0},
    };
    // One over-size folder serves every case; each case rebuilds the sets and the single user row,
    // so only the size carries over.
    const std::string folder = Folder("q");
    SetSize(folder, 105 * kMiB);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClearLog();
        state.env_copies.row.smtp_svr = c.smtp;
        state.env_copies.row.admin_mail_flg.Set(c.admin_copy == 1);
        // Column 9 adds a command whose arguments are its expanded line split on spaces; column 10
        // is the case's mail flag.
        for (int set = 0; set <= 3; ++set) AddSet(set, {{9, "notify %UserName%"}, {10, c.mail_flag}});
        state.tables.user.ClearRows();
        const int row = AddUser({{"dir_name", folder}, {"mail_addr", c.mail_addr}, {"msg_no", c.msg_no}});
        check.EverySetupCheck();
        ASSERT_EQ(static_cast<int>(fx.mails.size()), c.mails);
        if (c.mails) {
            EXPECT_EQ(fx.mails[0].to, c.to);
            EXPECT_EQ(fx.mails[0].cc, c.cc);
        }
        ASSERT_EQ(static_cast<int>(fx.commands.size()), c.commands);
        if (c.commands) {
            EXPECT_EQ(fx.commands[0].args, (std::vector<std::string>{"notify", "DOM\\bob"}));
        }
        EXPECT_EQ(static_cast<int>(fx.popups.size()), c.popups);
        // over_flg becomes 1 in every case, also when nothing could be sent.
        EXPECT_EQ(Cell(row, "over_flg"), "1");
    }
}

TEST(ExpandMessage, PlaceholdersInOrderEachOnTheResultOfTheOneBefore) {
    // The values in order are user name, alias, directory, size, warning size, maximum, file name
    // and unit, as the cases use them; the alias holds %Unit%.
    Placeholders v{"DOM\\bob", "Bob %Unit%", "/q", "120", "80", "100", "/q/new", "MByte"};
    struct Case {
        std::string in, out;
    } cases[] = {
        {"%UserName% %NowSize% %Unit%", "DOM\\bob 120 MByte"},
        {"%username% %NOWSIZE%", "%username% %NOWSIZE%"},
        {"%Directory%|%WarningSize%|%MaximumSize%|%FileName%", "/q|80|100|/q/new"},
        // An alias holding a later placeholder is expanded by the later step.
        {"%UserAlias%", "Bob MByte"},
        {"%Other% 100%", "%Other% 100%"},
    };
    // Placeholders match with case, and an unknown name or a lone percent sign is left as it
    // stands.
    for (const auto& c : cases) EXPECT_EQ(ExpandMessage(c.in, v), c.out) << c.in;
    EXPECT_EQ(UnitName("0"), "GByte");
    EXPECT_EQ(UnitName("3"), "Byte");
    EXPECT_EQ(UnitName("7"), "Byte");  // a code outside 0..3 is measured in bytes
    // ShortName drops everything up to the backslash; a name without one comes back unchanged.
    EXPECT_EQ(accountname::ShortName("DOM\\bob"), "bob");
    EXPECT_EQ(accountname::ShortName("bob"), "bob");
}

// A cell that is not a number in any of these four columns makes its row fail alone. That gives
// one kind 99 entry naming the pass and the user, and the row stays unmeasured. The next row is
// still measured at 10 MiB.
TEST_F(QuotaCheckTest, BadRowIsLoggedAndTheNextRowsAreStillChecked) {
    const std::string folder = Folder("q");
    SetSize(folder, 10 * kMiB);
    const char* bad[] = {"dir_max", "dir_keikoku", "tani", "msg_no"};
    for (const char* column : bad) {
        SCOPED_TRACE(column);
        ClearLog();
        state.tables.user.ClearRows();
        const int first = AddUser({{"user_name", "broken"}, {"dir_name", folder}, {column, "x1"}});
        const int second = AddUser({{"user_name", "fine"}, {"dir_name", folder}});
        check.EverySetupCheck();
        const auto entries = Entries();
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[0].kind, 99);
        EXPECT_EQ(entries[0].detail.find("EverySetupCheck.\nbroken\n"), 0u) << entries[0].detail;
        EXPECT_EQ(entries[1].kind, 98);
        EXPECT_EQ(Cell(first, "dir_now"), "0");
        EXPECT_EQ(Cell(second, "dir_now"), "10");
    }
}

// Odd cells mean to the check what they mean to every program: the size it measures in the
// unit, the unit's name in log and mail, the set whose notice goes; a row without a meaning is
// logged, naming the cell, and left alone.
TEST_F(QuotaCheckTest, OddCellsMeanWhatEveryProgramReads) {
    // Each set's bodies name the set, so a mail body shows which set the check picked for a row.
    for (int set = 0; set <= 3; ++set)
        AddSet(set, {{3, "W set" + std::to_string(set) + " %Directory%"},
                     {8, "O set" + std::to_string(set) + " %Directory%"}});
    const auto& cases = oddcells::Cases();
    std::vector<std::string> folders;
    // One folder per case, all holding the same number of bytes, with the row built from the case.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        folders.push_back(Folder("odd" + std::to_string(i)));
        SetSize(folders.back(), oddcells::kFolderBytes);
        AddUser(oddcells::Row(cases[i], folders.back()));
    }
    check.EverySetupCheck();
    const auto entries = Entries();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const oddcells::Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const int row = static_cast<int>(i);
        // A case without a unit has no meaning for the check: dir_now stays 0 and some kind 99
        // entry names the bad column followed by ": '".
        if (!c.unit) {
            EXPECT_EQ(Cell(row, "dir_now"), "0");
            bool named = false;
            for (const auto& e : entries)
                named |= e.kind == 99 && e.detail.find(std::string(c.bad_column) + ": '") != std::string::npos;
            EXPECT_TRUE(named) << c.bad_column;
            continue;
        }
        EXPECT_EQ(Cell(row, "dir_now"), c.size);
        bool logged = false;
        for (const auto& e : entries)
            if (e.kind == 98 && e.detail.find("\t" + folders[i] + "\t") != std::string::npos) {
                logged = true;
                EXPECT_NE(e.detail.find(std::string("現在容量　") + c.size + "\t"), std::string::npos) << e.detail;
                const std::string max = oddcells::Row(c, folders[i]).at("dir_max");
                EXPECT_NE(e.detail.find("最大設定　" + max + c.unit + "\n"), std::string::npos) << e.detail;
            }
        EXPECT_TRUE(logged);
        int mails = 0;
        for (const auto& m : fx.mails) {
            const std::string body = jconvert::ConvertCode(m.body, jconvert::jcSjis);
            // Bodies end with a space and the folder, from %Directory%, which picks out this row's
            // mails.
            if (!body.ends_with(" " + folders[i])) continue;
            ++mails;
            // A body starts with "W " or "O ", so the five characters from position 2 are "set",
            // the one-digit set number and a space.
            EXPECT_EQ(body.substr(2, 5), "set" + std::to_string(c.set) + " ") << body;
        }
        // Every row over its warning size gets one notice; nobody owns nothing of the folder.
        EXPECT_EQ(mails, c.owner_only ? 0 : 1);
    }
}

// msg_no 9 names no set, so no mail, command or pop-up goes. over_flg still moves to 1, and only
// the check line is logged.
TEST_F(QuotaCheckTest, MissingMessageSetSendsNothingButFlagsMove) {
    const std::string folder = Folder("q");
    SetSize(folder, 105 * kMiB);
    const int row = AddUser({{"dir_name", folder}, {"msg_no", "9"}});
    check.EverySetupCheck();
    EXPECT_TRUE(fx.mails.empty());
    EXPECT_TRUE(fx.commands.empty());
    EXPECT_TRUE(fx.popups.empty());
    EXPECT_EQ(Cell(row, "over_flg"), "1");
    EXPECT_EQ(Kinds(), std::vector<int>{98});
}

// A write replaces the table while the pass runs: what the pass did goes to the entries the new
// table holds unchanged, wherever they stand, so that their notices are not given again; a
// changed entry starts afresh.
TEST_F(QuotaCheckTest, AWriteDuringThePassKeepsWhatThePassDid) {
    // Two users at 105 MiB, both over the 100 maximum.
    const std::string a = Folder("a"), b = Folder("b");
    SetSize(a, 105 * kMiB);
    SetSize(b, 105 * kMiB);
    AddUser({{"dir_name", a}});
    AddUser({{"dir_name", b}, {"user_name", "carol"}});
    // While the first notice goes out, a client writes the copy it read before the pass, in
    // another order and with carol's maximum raised.
    fx.on_mail = [this] {
        // Only the first send changes the table; the hook stays installed for the second send.
        if (fx.mails.size() != 1) return;
        // The write takes tables_mutex as a client would, and Replaced tells the check the user
        // table is new.
        std::lock_guard lock(state.tables_mutex);
        tarvix::TMlb2& user = state.tables.user;
        std::swap(*user.RowObject(0), *user.RowObject(1));
        (*user.RowObject(0))[user.FieldNumber("dir_max") - 1] = "200";
        state.tables.Replaced(TableId::User);
    };
    check.EverySetupCheck();
    // The second mail is carol's over notice, from the pass's own reading of her row. Her changed
    // row in the new table keeps over_flg 0 and dir_now 0. bob's unchanged row, now second, gets 1
    // and 105.
    EXPECT_EQ(fx.mails.size(), 2u);  // the pass went on
    EXPECT_EQ(Cell(1, "user_name") + Cell(1, "over_flg") + Cell(1, "dir_now"), "DOM\\bob1105");
    EXPECT_EQ(Cell(0, "user_name") + Cell(0, "over_flg") + Cell(0, "dir_now"), "carol00");

    fx.on_mail = nullptr;
    check.EverySetupCheck();
    // bob was already noticed. carol at 105 is under her new 200 maximum but above the 80 warning
    // size, so her warning is the one new mail.
    ASSERT_EQ(fx.mails.size(), 3u);  // carol's warning only
    EXPECT_EQ(Cell(0, "keikoku_flg") + Cell(0, "over_flg"), "10");
    EXPECT_EQ(Cell(1, "keikoku_flg") + Cell(1, "over_flg"), "11");
}

// over_flg reads one way in every step: only "1" says the over notice was given. A row over its
// maximum with any other text is not reminded, gets the over notice at the full check, and then
// holds "1".
TEST_F(QuotaCheckTest, OnlyOneSaysTheOverNoticeWasGiven) {
    const std::string folder = Folder("q");
    SetSize(folder, 105 * kMiB);
    // None of these texts is exactly "1": another digit, a leading space, empty, or a letter.
    for (const char* cell : {"2", " 1", "", "x"}) {
        SCOPED_TRACE(std::string("'") + cell + "'");
        ClearLog();
        state.tables.user.ClearRows();
        const int row = AddUser({{"dir_name", folder}, {"keikoku_flg", "1"}, {"over_flg", cell}});
        // The reminder pass sends only to rows whose over_flg is "1", so nothing goes here
        // although the folder is over.
        check.MailSend();
        EXPECT_TRUE(fx.mails.empty());
        // The full check takes the row as not yet noticed, sends the over notice and writes "1".
        check.EverySetupCheck();
        ASSERT_EQ(fx.mails.size(), 1u);
        EXPECT_EQ(fx.mails[0].about, "over-limit notice");
        EXPECT_EQ(Cell(row, "over_flg"), "1");
    }
}

// A subject with a line break (msg.csv edited by hand) cannot be sent: the failure the log
// shows names the set and the column to mend, not only that the mail failed.
TEST_F(QuotaCheckTest, AnUnsendableSubjectIsNamedWithItsSet) {
    const std::string folder = Folder("q");
    SetSize(folder, 105 * kMiB);
    // Set 1's over subject holds CR LF pairs followed by header-like text.
    AddSet(1, {{7, "Over\r\nBcc: x@y\r\nX-Inj: 1"}});
    AddUser({{"dir_name", folder}, {"keikoku_flg", "1"}, {"msg_no", "1"}});
    check.EverySetupCheck();
    // SendMail still receives one mail, and its `about` names the set, the column over_subject and
    // the CR it found.
    ASSERT_EQ(fx.mails.size(), 1u);
    EXPECT_EQ(fx.mails[0].about,
              "over-limit notice (message set 1, over_subject: the subject holds a control "
              "character (CR))");
}

TEST_F(QuotaCheckTest, TimeCheckReleasesAndReminderRepeatsWithoutMovingFlags) {
    const std::string folder = Folder("q");
    // The row starts warned, over and restricted. The flags say so, and the preset maps make bob
    // unable to write with a restriction kept on the folder.
    const int row = AddUser({{"dir_name", folder}, {"security_flg", "1"}, {"keikoku_flg", "1"},
                             {"over_flg", "1"}, {"dir_now", "105"}});
    fx.writable["bob|" + folder] = false;
    fx.kept["bob|" + folder] = false;

    // Still over: the reminder mail and its pop-up, nothing else.
    SetSize(folder, 110 * kMiB);
    // MailSend reminds with a mail and pop-up for a row still over; it neither writes dir_now nor
    // touches restrictions.
    check.MailSend();
    ASSERT_EQ(fx.mails.size(), 1u);
    EXPECT_EQ(fx.mails[0].about, "over-limit reminder");
    EXPECT_EQ(fx.popups.size(), 1u);
    EXPECT_TRUE(fx.masks.empty());
    EXPECT_EQ(Cell(row, "dir_now"), "105");
    EXPECT_EQ(Kinds(), (std::vector<int>{60, 56}));

    // Still over at a minute's check: restriction re-applied, dir_now moves, no notice.
    ClearLog();
    check.EveryTimeCheck();
    EXPECT_TRUE(fx.mails.empty());
    EXPECT_EQ(fx.masks, std::vector<std::uint32_t>{kRestrictionMask});
    EXPECT_EQ(Cell(row, "dir_now"), "110");
    EXPECT_EQ(Cell(row, "over_flg"), "1");

    // Back under: the reminder sends nothing; the minute's check releases.
    ClearLog();
    SetSize(folder, 90 * kMiB);
    // Under the maximum, MailSend sends nothing and leaves over_flg alone; only EveryTimeCheck
    // releases and clears it.
    check.MailSend();
    EXPECT_TRUE(fx.mails.empty());
    EXPECT_EQ(Cell(row, "over_flg"), "1");
    check.EveryTimeCheck();
    EXPECT_EQ(Kinds(), (std::vector<int>{63, 64, 57}));
    EXPECT_EQ(Cell(row, "over_flg"), "0");
    // keikoku_flg stays 1 because 90 MiB is still above the 80 MiB warning size.
    EXPECT_EQ(Cell(row, "keikoku_flg"), "1");
    EXPECT_EQ(Cell(row, "dir_now"), "90");
}

TEST_F(QuotaCheckTest, AUserTheServiceDidNotRestrictHasNothingToRelease) {
    // No access-list entry lets the user write: over his maximum nothing is taken, so under it
    // nothing is given back and no release notice goes out.
    const std::string folder = Folder("q");
    AddUser({{"dir_name", folder}, {"security_flg", "1"}});
    // With has_entry false, Restrict keeps nothing, so the later under-size checks find no
    // restriction to release.
    fx.has_entry = false;
    SetSize(folder, 110 * kMiB);
    check.EverySetupCheck();
    // Clearing after the over check leaves only the two under-size checks to compare: one check
    // line each and no notice.
    ClearLog();
    SetSize(folder, 10 * kMiB);
    check.EverySetupCheck();
    check.EverySetupCheck();
    EXPECT_EQ(Kinds(), (std::vector<int>{98, 98}));
    EXPECT_TRUE(fx.popups.empty());
    EXPECT_TRUE(fx.mails.empty());
}

// The release goes by what the service keeps of its restriction, whatever the flags say, and
// only once; a kept restriction whose entry is gone is released without a notice.
TEST_F(QuotaCheckTest, AReleaseFollowsTheKeptRestriction) {
    // Each case starts with bob's restriction on the folder kept and the folder at 90 MiB, under
    // the 100 maximum; only the row that goes with it differs.
    struct Case {
        const char* what;
        Cells cells;            // the row of bob's folder ("" in dir_name: no such row)
        bool release_fails;              // at the first check
        std::vector<int> first, second;  // kinds of two full checks at 90 MByte
        const char* keikoku;
    } cases[] = {
        {"flags reset by an import", {{"security_flg", "1"}}, false,
         {98, 63, 64, 57}, {98}, "1"},
        {"the entry is gone", {{"dir_name", ""}}, false, {63, 98}, {98}, "0"},
        {"write restriction turned off", {{"security_flg", "0"}}, false, {63, 98, 62, 55}, {98}, "1"},
        // Nothing is said of a release until the last path is back, and then once.
        {"a path cannot be given back at the first check", {{"security_flg", "1"}}, true,
         {98}, {98, 63, 64, 57}, "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        state.tables.user.ClearRows();
        fx.kept.clear();
        ClearLog();
        const std::string folder = Folder("q");
        SetSize(folder, 90 * kMiB);
        Cells cells = {{"dir_name", folder}, {"keikoku_flg", "0"}, {"over_flg", "0"}};
        for (const auto& [k, v] : c.cells) cells[k] = v;
        // In the gone-entry case only ann's row exists, on another folder, so no row matches bob's
        // kept restriction.
        if (cells["dir_name"].empty())
            AddUser({{"user_name", "ann"}, {"dir_name", Folder("other")}, {"dir_max", "1000"}});
        else
            AddUser(cells);
        fx.kept["bob|" + folder] = false;
        // A failed release at the first check keeps the restriction as releasing. The second check
        // succeeds and only then logs the release.
        fx.release_fails = c.release_fails;
        check.EverySetupCheck();
        EXPECT_EQ(Kinds(), c.first);
        const auto entries = Entries();
        for (const auto& e : entries) {
            if (e.kind == 63) {
                // The release entry starts with the short user name and the folder.
                EXPECT_EQ(e.detail.substr(0, 4 + folder.size()), "bob " + folder);
            }
        }
        ClearLog();
        fx.release_fails = false;
        check.EverySetupCheck();
        EXPECT_EQ(Kinds(), c.second);
        // In the gone case row 0 is ann's, whose flags stay 0; in the other cases the row's
        // keikoku_flg ends as 1.
        EXPECT_EQ(Cell(0, "keikoku_flg"), c.keikoku);
        EXPECT_EQ(Cell(0, "over_flg"), "0");
    }
}

// Two entries of one user on one folder, one over its maximum and one under: he stays restricted
// while either is over, with one restriction, no release and no release notice in between; once
// both are under, one release and one release notice, from the entry that was over. An entry
// that cannot be read leaves it open whether it is over, so the restriction holds.
TEST_F(QuotaCheckTest, TwoEntriesOfOneUserAndFolderRestrictWhileEitherIsOver) {
    struct Case {
        const char* what;
        bool over_first;        // the row over its maximum comes before the other
        const char* other_max;  // the other row's dir_max
        bool released;          // at 0 MiB
    } cases[] = {
        {"the row over its maximum first", true, "100", true},
        {"the row over its maximum second", false, "100", true},
        {"the other row cannot be read", true, "x", false},
    };
    const std::string folder = Folder("q");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        state.tables.user.ClearRows();
        fx.kept.clear();
        fx.writable.clear();
        // small is DOM\bob with a 1 maximum and mail to small@; large is bob, filtered by owner,
        // with the case's maximum. Both short names are bob, so both share the key bob|folder.
        const Cells small = {{"dir_name", folder}, {"security_flg", "1"}, {"dir_max", "1"},
                             {"dir_keikoku", "1"}, {"mail_addr", "small@example.com"}};
        const Cells large = {{"dir_name", folder}, {"security_flg", "1"}, {"dir_max", c.other_max},
                             {"dir_keikoku", "80"}, {"user_name", "bob"}, {"owner_flg", "1"},
                             {"mail_addr", "large@example.com"}};
        // The same two rows in either order show the result does not depend on which comes first.
        for (const Cells* row : c.over_first ? std::vector{&small, &large} : std::vector{&large, &small})
            AddUser(*row);
        const int over = c.over_first ? 0 : 1, under = 1 - over;

        ClearLog();
        // At 2 MiB only small is over its maximum.
        SetSize(folder, 2 * kMiB);
        // Three rounds of both checks keep the restriction kept throughout. Only one kind 61 is
        // logged, because later Restrict calls find bob already unable to write.
        for (int pass = 0; pass < 3; ++pass) {
            check.EverySetupCheck();
            EXPECT_EQ(fx.KeptRestriction("bob", folder), CheckEffects::Kept::Restricted) << pass;
            check.EveryTimeCheck();
            EXPECT_EQ(fx.KeptRestriction("bob", folder), CheckEffects::Kept::Restricted) << pass;
        }
        // Counts one kind among the entries written since the last ClearLog.
        auto count = [&](int kind) {
            const auto kinds = Kinds();
            return std::count(kinds.begin(), kinds.end(), kind);
        };
        EXPECT_EQ(count(61), 1);
        for (int kind : {63, 64, 57}) EXPECT_EQ(count(kind), 0) << kind;
        EXPECT_EQ(std::count(fx.masks.begin(), fx.masks.end(), kReleaseMask), 0);
        ASSERT_EQ(fx.mails.size(), 1u);
        EXPECT_EQ(fx.mails[0].about, "over-limit notice");
        EXPECT_EQ(fx.mails[0].to, "small@example.com");
        EXPECT_EQ(Cell(over, "over_flg"), "1");
        EXPECT_EQ(Cell(under, "over_flg"), "0");

        ClearLog();
        // At 0 both rows are under. With a readable other row the pair is released once, with one
        // release mail to the row that was over. With "x" as the other row's maximum, the
        // restriction holds.
        SetSize(folder, 0);
        check.EverySetupCheck();
        check.EveryTimeCheck();
        check.EverySetupCheck();
        EXPECT_EQ(count(63), c.released ? 1 : 0);
        EXPECT_EQ(count(64), c.released ? 1 : 0);
        EXPECT_EQ(count(57), c.released ? 1 : 0);
        EXPECT_EQ(std::count(fx.masks.begin(), fx.masks.end(), kReleaseMask), c.released ? 1 : 0);
        EXPECT_EQ(fx.KeptRestriction("bob", folder),
                  c.released ? CheckEffects::Kept::None : CheckEffects::Kept::Restricted);
        std::vector<std::string> to;
        for (const auto& m : fx.mails) to.push_back(m.about + " " + m.to);
        EXPECT_EQ(to, c.released ? std::vector<std::string>{"release notice small@example.com"}
                                 : std::vector<std::string>{});
        // over_flg of the row that was over drops to 0 in every case, also when the restriction is
        // held.
        EXPECT_EQ(Cell(over, "over_flg"), "0");
    }
}

TEST_F(QuotaCheckTest, LargeFolderInByteUnitsIsMeasured) {
    const std::string folder = Folder("q");
    // 3 GiB is 3221225472 bytes: above the 3000000000 warning size and below the 4000000000
    // maximum, so only the warning flag is set. With unit code 3, dir_now holds the exact byte
    // count.
    SetSize(folder, 3ull << 30);
    const int row = AddUser({{"dir_name", folder}, {"tani", "3"}, {"dir_max", "4000000000"},
                             {"dir_keikoku", "3000000000"}});
    check.EverySetupCheck();
    EXPECT_EQ(Cell(row, "dir_now"), "3221225472");
    EXPECT_EQ(Cell(row, "keikoku_flg"), "1");
}

// A tani that names no unit measures in bytes, however large the number.
TEST_F(QuotaCheckTest, ATaniThatIsNoUnitMeasuresInBytes) {
    const std::string folder = Folder("q");
    SetSize(folder, 3ull << 30);
    // 7 is outside the unit codes, and the other two do not fit in 32 bits, one positive and one
    // negative; each still measures 3221225472 bytes.
    for (const char* tani : {"7", "4294967296", "-4294967296"}) {
        SCOPED_TRACE(tani);
        state.tables.user.ClearRows();
        const int row = AddUser({{"dir_name", folder}, {"tani", tani}, {"dir_max", "4000000000"},
                                 {"dir_keikoku", "3500000000"}});
        check.EverySetupCheck();
        EXPECT_EQ(Cell(row, "dir_now"), "3221225472");
    }
}

// The unit's name comes from the same reading of the cell as the unit the size is measured in.
TEST_F(QuotaCheckTest, UnitNameFollowsTheUnitTheSizeIsMeasuredIn) {
    const std::string folder = Folder("q");
    SetSize(folder, 3ull << 30);
    // Each text reads as unit code 0, which measures in GiB. 3 GiB gives dir_now 3, which is over
    // the maximum of 2, and both the mail and the log say GByte.
    for (const char* tani : {"0", " 0", "0\t", "+0", "00"}) {
        SCOPED_TRACE(std::string("'") + tani + "'");
        ClearLog();
        state.tables.user.ClearRows();
        const int row = AddUser({{"dir_name", folder}, {"tani", tani}, {"dir_max", "2"},
                                 {"dir_keikoku", "1"}});
        check.EverySetupCheck();
        EXPECT_EQ(Cell(row, "dir_now"), "3");
        ASSERT_EQ(fx.mails.size(), 1u);
        EXPECT_EQ(jconvert::ConvertCode(fx.mails[0].body, jconvert::jcSjis), "O DOM\\bob 3GByte");
        const auto entries = Entries();
        ASSERT_FALSE(entries.empty());
        EXPECT_EQ(entries[0].detail, "チェックユーザー\tDOM\\bob\t" + folder +
                                         "\t現在容量　3\t最大設定　2GByte\n\n\n");
    }
}

TEST_F(QuotaCheckTest, MissingFolderIsSkippedAndStopActsOnNothing) {
    const std::string folder = Folder("q");
    SetSize(folder, 105 * kMiB);
    const int gone = AddUser({{"dir_name", dir.File("gone")}, {"dir_now", "7"}});
    const int row = AddUser({{"dir_name", folder}});
    // With a stop requested before the pass, no row is acted on: nothing is logged, the present
    // folder stays at 0, and the missing folder's row keeps its 7.
    check.RequestStop();
    check.EverySetupCheck();
    EXPECT_TRUE(Kinds().empty());
    EXPECT_EQ(Cell(row, "dir_now"), "0");
    EXPECT_EQ(Cell(gone, "dir_now"), "7");
}

TEST_F(QuotaCheckTest, FileNameIsTheNewestEntryMadeSafe) {
    const std::string folder = Folder("q");
    SetSize(folder, 1 * kMiB);
    // A second file whose name holds a newline and an escape character.
    TestDir::Write(folder + "/a\nb\x1b", "x");
    ::utimensat(AT_FDCWD, (folder + "/data").c_str(), nullptr, 0);
    // Its modification time is set 100 seconds past data's, so it is the newest entry.
    struct timespec later[2] = {{0, UTIME_OMIT}, {::time(nullptr) + 100, 0}};
    ::utimensat(AT_FDCWD, (folder + "/a\nb\x1b").c_str(), later, 0);
    // Maximum and warning size 0 make 1 MiB over, so both the over body and the command expand
    // %FileName%.
    AddUser({{"dir_name", folder}, {"dir_max", "0"}, {"dir_keikoku", "0"}});
    AddSet(1, {{8, "new: %FileName%"}, {9, "cmd %FileName%"}});
    check.EverySetupCheck();
    ASSERT_EQ(fx.mails.size(), 1u);
    // In the mail body and the command arguments each control character becomes '?'; the
    // environment variable carries the name unchanged.
    EXPECT_EQ(jconvert::ConvertCode(fx.mails[0].body, jconvert::jcSjis), "new: " + folder + "/a?b?");
    ASSERT_EQ(fx.commands.size(), 1u);
    EXPECT_EQ(fx.commands[0].args, (std::vector<std::string>{"cmd", folder + "/a?b?"}));
    EXPECT_EQ(fx.commands[0].env["TARVIX_FILENAME"], folder + "/a\nb\x1b");
}

TEST_F(QuotaCheckTest, DetailFlagAppendsTheUsageBreakdownWithItsTabs) {
    const std::string folder = Folder("q");
    SetSize(folder, 120 * kMiB);
    // A subfolder whose name holds a newline, with a 3 MiB file in it, makes the total 123 MiB.
    std::filesystem::create_directories(folder + "/s\nx");
    TestDir::Write(folder + "/s\nx/f", std::string(3 * kMiB, 'x'));
    AddUser({{"dir_name", folder}});
    // Column 11 set to "0" appends the breakdown to the over body. The folder's line comes first,
    // then each subfolder's line starting with a tab. Sizes follow three tabs, control characters
    // show as '?', and lines are joined by CR LF.
    AddSet(1, {{11, "0"}});
    check.EverySetupCheck();
    ASSERT_EQ(fx.mails.size(), 1u);
    EXPECT_EQ(jconvert::ConvertCode(fx.mails[0].body, jconvert::jcSjis),
              "O DOM\\bob 123MByte\r\n\r\n" + Sj("　使用状況の内訳") + "\r\n" + Sj("　") + folder +
                  "\t\t\t123" + Sj("　MByte") + "\r\n\t" + folder + "/s?x\t\t\t3" + Sj("　MByte"));
}

// Texts edited in the console end in a line end; that ends the last line, it adds no empty one.
TEST_F(QuotaCheckTest, AFinalLineEndOfABodyOrPopupTextAddsNoEmptyLine) {
    const std::string folder = Folder("q");
    SetSize(folder, 120 * kMiB);
    AddUser({{"dir_name", folder}});
    struct Case {
        const char* name;
        std::string body;
        std::string mail;     // the mail body, in CP932
        std::string logged;   // the start of the kind 60 detail, in UTF-8
    } cases[] = {
        {"final CR LF", "O %NowSize%\r\n", "O 120", "O 120\n\nSMTP"},
        {"final LF", "O %NowSize%\n", "O 120", "O 120\n\nSMTP"},
        {"empty line kept", "O %NowSize%\r\n\r\n", "O 120\r\n", "O 120\n\n\nSMTP"},
        {"no line end", "O %NowSize%", "O 120", "O 120\n\nSMTP"},
        {"breakdown after", "O\r\n", "O\r\n\r\n" + Sj("　使用状況の内訳") + "\r\n" + Sj("　") + folder +
                                          "\t\t\t120" + Sj("　MByte"), "O\n\n　使用状況の内訳\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearLog();
        // over_flg is reset so each case gets the over notice again.
        SetCell(0, "over_flg", "0");
        // Only the breakdown case sets column 11 to "0". The pop-up text also ends in CR LF, which
        // must not leave an empty line.
        AddSet(1, {{8, c.body}, {11, std::string(c.name) == "breakdown after" ? "0" : "1"},
                   {19, "po\r\n"}});
        check.EverySetupCheck();
        ASSERT_EQ(fx.mails.size(), 1u);
        EXPECT_EQ(jconvert::ConvertCode(fx.mails[0].body, jconvert::jcSjis), c.mail);
        const auto entries = Entries();
        ASSERT_EQ(entries.size(), 3u);
        // The kind 60 detail shows the body with LF line ends, then a blank line and the SMTP
        // reply; an empty line that is kept shows as one more LF.
        EXPECT_EQ(entries[1].detail.rfind(c.logged, 0), 0u) << entries[1].detail;
        ASSERT_EQ(fx.popups.size(), 1u);
        EXPECT_EQ(fx.popups[0].second, Sj("ユーザ名") + "\tbob\r\npo");
        EXPECT_EQ(entries[2].detail, "ユーザ名\tbob\npo\n\n\n");
    }
}

// Accounts that the test renames and removes between checks, counting what each check asks.
class ChangingAccounts : public ownerfilter::AccountSource {
  public:
    // Lookups lock the mutex, so calls from several threads of one check are counted correctly. A
    // uid missing from `users` has no name.
    bool UserName(uid_t uid, std::string& name) override {
        std::lock_guard lock(m);
        ++user_calls[uid];
        auto it = users.find(uid);
        if (it == users.end()) return false;
        name = it->second;
        return true;
    }
    // Counts group lookups the same way; a group missing from `groups` is unknown.
    bool GroupUsers(const std::string& name, std::vector<std::string>& members) override {
        std::lock_guard lock(m);
        ++group_calls[name];
        auto it = groups.find(name);
        if (it == groups.end()) return false;
        members = it->second;
        return true;
    }
    std::mutex m;
    std::map<uid_t, std::string> users;
    std::map<std::string, std::vector<std::string>> groups;
    std::map<uid_t, int> user_calls;
    std::map<std::string, int> group_calls;
};

TEST_F(QuotaCheckTest, OwnersAndNamesAreAskedOncePerCheckAndAfreshAtTheNext) {
    // The test's files are its own: one owner, named as the test says.
    const std::string a = Folder("a"), b = Folder("b");
    SetSize(a, 3 * kMiB);
    SetSize(b, 5 * kMiB);
    auto accounts = std::make_shared<ChangingAccounts>();
    // The check gets its account source through a maker; here every pass receives the same object,
    // so its maps can be changed between checks.
    check.SetAccountSource([accounts] { return accounts; });
    const uid_t me = ::geteuid();
    accounts->users = {{me, "alice"}};
    accounts->groups = {{"staff", {"Alice"}}};
    struct Row {
        const char* user;
        std::string dir;
        const char* owner;
    } rows[] = {
        {"alice", a, "1"}, {"DOM\\alice", a, "1"}, {"bob", a, "1"}, {"staff", a, "1"},
        {"alice", b, "1"}, {"bob", b, "1"},          {"bob", b, "0"},
    };
    // All files belong to the test's user. Rows with owner_flg 1 count a folder only when their
    // name, short name or group matches that user's name. Rows with owner_flg 0 count the whole
    // folder.
    for (const Row& r : rows) AddUser({{"user_name", r.user}, {"dir_name", r.dir}, {"owner_flg", r.owner}});
    auto sizes = [&] {
        std::vector<std::string> out;
        for (int i = 0; i < static_cast<int>(std::size(rows)); ++i) out.push_back(Cell(i, "dir_now"));
        return out;
    };
    // Each uid and group that was asked was asked exactly once in the check, however many rows
    // needed it; the counters then reset for the next check.
    auto askedOnce = [&] {
        for (const auto& [uid, n] : accounts->user_calls) EXPECT_EQ(n, 1) << uid;
        for (const auto& [name, n] : accounts->group_calls) EXPECT_EQ(n, 1) << name;
        accounts->user_calls.clear();
        accounts->group_calls.clear();
    };

    check.EverySetupCheck();
    // The owner is named alice, so alice and DOM\alice match and bob does not. staff matches
    // through its member "Alice", so that comparison ignores case. bob's owner_flg 0 row counts b
    // whole.
    EXPECT_EQ(sizes(), (std::vector<std::string>{"3", "3", "0", "3", "5", "0", "5"}));
    askedOnce();

    // Renamed: the next check asks again.
    accounts->users = {{me, "bob"}};
    accounts->groups = {{"staff", {"bob"}}};
    check.EverySetupCheck();
    // After the rename the owner is bob and staff holds bob, so alice's rows drop to 0; the
    // lookups are made again, not reused from the last check.
    EXPECT_EQ(sizes(), (std::vector<std::string>{"0", "0", "3", "3", "0", "5", "5"}));
    askedOnce();

    // Removed: nobody's.
    accounts->users.clear();
    check.EverySetupCheck();
    // With the uid unknown, no owner-filtered row counts anything; only the whole-folder row keeps
    // 5.
    EXPECT_EQ(sizes(), (std::vector<std::string>{"0", "0", "0", "0", "0", "0", "5"}));
    askedOnce();
}

// A name service that fails with something that is no std::exception.
class ThrowingAccounts : public ownerfilter::AccountSource {
  public:
    // Throws an int, which is no std::exception, from every lookup.
    bool UserName(uid_t, std::string&) override { throw 42; }
    bool GroupUsers(const std::string&, std::vector<std::string>&) override { throw 42; }
};

// An exception on a measuring thread fails the entries it was measuring, each logged like any
// other measuring failure, and the pass goes on with the rest.
TEST_F(QuotaCheckTest, AnExceptionWhileMeasuringFailsItsEntriesAndThePassGoesOn) {
    const std::string a = Folder("a"), b = Folder("b");
    SetSize(a, 3 * kMiB);
    SetSize(b, 5 * kMiB);
    // When the lookups throw, only alice's owner-filtered entry fails and bob's whole folder is
    // still measured. When the maker itself throws, both entries fail, the unfiltered one too.
    struct Case {
        const char* name;
        Measurer::AccountSourceMaker accounts;
        std::vector<int> kinds;
        const char* b_size;
    } cases[] = {
        {"the owner filter's name service throws",
         [] { return std::make_shared<ThrowingAccounts>(); }, {99, 98}, "5"},
        {"no memory for the check's accounts",
         []() -> std::shared_ptr<ownerfilter::AccountSource> { throw std::bad_alloc(); },
         {99, 99}, "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClearLog();
        state.tables.user.ClearRows();
        const int owned = AddUser({{"user_name", "alice"}, {"dir_name", a}, {"owner_flg", "1"}});
        const int whole = AddUser({{"user_name", "bob"}, {"dir_name", b}});
        check.SetAccountSource(c.accounts);
        check.EverySetupCheck();
        const auto entries = Entries();
        ASSERT_EQ(Kinds(), c.kinds);
        // The first entry is always alice's failure, naming the pass and the user.
        EXPECT_EQ(entries[0].detail.rfind("EverySetupCheck.\nalice\n", 0), 0u) << entries[0].detail;
        EXPECT_EQ(Cell(owned, "dir_now"), "0");
        EXPECT_EQ(Cell(whole, "dir_now"), c.b_size);
    }
}

// Every entry's size through the real check against the sum of the files it counts: owner-filtered
// and not, on one shared folder and alone, a subfolder, a file, the newest entry asked for.
TEST_F(QuotaCheckTest, SizesEqualTheSumsOfTheFilesEachEntryCounts) {
    if (geteuid() != 0) GTEST_SKIP() << "giving files to other owners needs root";
    const std::string shared = Folder("shared");
    std::filesystem::create_directories(shared + "/sub/deep");
    struct File {
        const char* name;
        uid_t uid;
        std::uint64_t size;
    } files[] = {{"/r1", 0, 1000},         {"/sub/r2", 0, 2000},  {"/n1", 65534, 4000},
                 {"/sub/deep/n2", 65534, 8000}, {"/d1", 1, 16000}, {"/sub/d2", 1, 32000},
                 {"/orphan", 4242424, 64000}};
    // Files for root, nobody, daemon and a uid with no account, spread over the folder and two
    // levels below. The sizes are 1000 times distinct powers of two, so each sum shows which files
    // were counted.
    for (const File& f : files) {
        TestDir::Write(shared + f.name, std::string(f.size, 'x'));
        ASSERT_EQ(::chown((shared + f.name).c_str(), f.uid, 0), 0);
    }
    // The folders are root's and count 0.
    auto sum = [&](const std::string& under, std::set<uid_t> owners) {
        std::uint64_t total = 0;
        for (const File& f : files)
            if ((shared + f.name).rfind(under + "/", 0) == 0 && (owners.empty() || owners.count(f.uid)))
                total += f.size;
        return std::to_string(total);
    };
    AddSet(1, {{8, "%FileName%"}});
    // For example, root filtered on the whole folder counts r1 and r2, 3000, and root unfiltered
    // counts all seven, 127000. nobody under sub counts only n2, 8000, and a name with no account
    // counts 0.
    struct Case {
        std::string user, dir, owner, msg;
        std::string expected;
    } cases[] = {
        {"root", shared, "1", "0", sum(shared, {0})},
        {"DOM\\nobody", shared, "1", "0", sum(shared, {65534})},
        {"daemon", shared, "1", "0", sum(shared, {1})},
        {"nosuchuser9", shared, "1", "0", "0"},
        {"root", shared, "0", "0", sum(shared, {})},
        {"nobody", shared + "/sub", "1", "0", sum(shared + "/sub", {65534})},
        {"daemon", shared + "/sub", "1", "1", sum(shared + "/sub", {1})},  // the newest asked for
        {"root", shared + "/sub", "0", "0", sum(shared + "/sub", {})},
        {"nobody", shared + "/n1", "1", "0", "4000"},                       // a file: its size
    };
    // Unit code 3 keeps sizes in bytes, and limits of 1000000 are above every sum. The row with
    // msg_no 1 uses set 1, whose body holds %FileName%, and its measurement also asks for the
    // newest file.
    for (const Case& c : cases)
        AddUser({{"user_name", c.user}, {"dir_name", c.dir}, {"owner_flg", c.owner}, {"msg_no", c.msg},
                 {"tani", "3"}, {"dir_max", "1000000"}, {"dir_keikoku", "1000000"}});
    check.EverySetupCheck();
    // A separate Measurer measures each entry alone; its byte count must equal what the shared
    // pass wrote to dir_now.
    Measurer alone;
    for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.user + " " + c.dir + " " + c.owner);
        EXPECT_EQ(Cell(i, "dir_now"), c.expected);
        EXPECT_EQ(std::to_string(alone.Measure({c.dir, c.owner == "1", c.user, c.msg == "1"}).bytes), c.expected);
    }
}

TEST(Measurer, SharedOwnerWalkGivesThePerEntrySizes) {
    if (geteuid() != 0) GTEST_SKIP() << "giving files to other owners needs root";
    TestDir dir;
    const std::string folder = dir.File("shared");
    std::filesystem::create_directories(folder + "/sub");
    const std::pair<const char*, uid_t> files[] = {
        {"/r1", 0}, {"/sub/r2", 0}, {"/n1", 65534}, {"/sub/n2", 65534}, {"/d1", 1}};
    // Sizes run from 1000 to 5000 in steps of 1000, in file order: r1 and r2 are root's, n1 and n2
    // are nobody's, and d1 is daemon's.
    std::uint64_t size = 1000;
    for (const auto& [name, uid] : files) {
        TestDir::Write(folder + name, std::string(size, 'x'));
        size += 1000;
        ASSERT_EQ(::chown((folder + name).c_str(), uid, 0), 0);
    }
    std::vector<MeasureRequest> requests;
    for (const char* user : {"root", "DOM\\nobody", "daemon", "nosuchuser9"})
        requests.push_back({folder, true, user, false});
    requests.push_back({folder, false, "root", false});
    Measurer measurer;
    // MeasureAll returns one result per request, in request order, and each must equal a Measure
    // of that request alone.
    const auto all = measurer.MeasureAll(requests);
    ASSERT_EQ(all.size(), requests.size());
    for (std::size_t i = 0; i < requests.size(); ++i) {
        SCOPED_TRACE(requests[i].user_name);
        const Measurement one = measurer.Measure(requests[i]);
        EXPECT_EQ(all[i].status, Measurement::Status::Ok);
        EXPECT_EQ(all[i].bytes, one.bytes);
    }
    // root counts 1000 + 2000, nobody through DOM\nobody counts 3000 + 4000, and the unknown user
    // counts 0. Unfiltered root counts all five files, 15000.
    EXPECT_EQ(all[0].bytes, 1000u + 2000u);
    EXPECT_EQ(all[1].bytes, 3000u + 4000u);
    EXPECT_EQ(all[3].bytes, 0u);
    EXPECT_EQ(all[4].bytes, 15000u);
}

}  // namespace
}  // namespace service
