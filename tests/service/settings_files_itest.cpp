// The real program on settings files that are not what they should be: what it serves, what it
// logs and what it leaves on disk.
#include <gtest/gtest.h>
#include <sys/file.h>

#include <QCoreApplication>
#include <QTcpSocket>

#include "foundation/protocol_line.h"
#include "foundation/settings_tables.h"
#include "installation.h"
#include "platform/protocol_client.h"

namespace {

// Creates the Qt application object at most once per process; argc and argv are static because
// QCoreApplication keeps using them after its constructor returns.
void EnsureApp() {
    static int argc = 1;
    static char name[] = "service_itests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

// The user table as the running service serves it; nullopt when it does not answer.
std::optional<tarvix::TMlb2> ServedUsers(const Installation& inst) {
    // The exchange below runs on Qt sockets, so an application object must exist first.
    EnsureApp();
    // The exchange fills this table, which starts with the user table's default columns, so the
    // rows read back line up with the user fields.
    tarvix::TMlb2 t = tarvix::DefaultSettingsTable(tarvix::SettingsTable::User);
    platform::ExchangeOptions o;
    o.host = "127.0.0.1";
    o.port = static_cast<std::uint16_t>(inst.port());
    o.timeout = std::chrono::milliseconds(5000);
    platform::ProtocolExchange x(o, platform::Request::ReadUser, &t);
    // A failed exchange yields nullopt rather than an empty table, so callers can tell "no answer"
    // apart from "zero rows".
    if (!x.Run()) return std::nullopt;
    return t;
}

// A user table with a single row, user_name taro and dir_name /srv/taro; it serves both as file
// content and as the rows a correct service must hand back.
tarvix::TMlb2 OneUser() {
    tarvix::TMlb2 t = tarvix::DefaultSettingsTable(tarvix::SettingsTable::User);
    t.AppendRow();
    t.SetFieldByName("user_name", "taro");
    t.SetFieldByName("dir_name", "/srv/taro");
    return t;
}

// The file's bytes; a folder reads as its name.
std::string Content(const std::string& path) {
    // A folder has no bytes to read, so a fixed marker stands in for it and the before/after
    // comparison still works.
    if (std::filesystem::is_directory(path)) return "(folder)";
    return TestDir::Read(path);
}

// Drops every copy of one character; with '\r' it turns each CR LF line end into a bare LF.
std::string Without(std::string text, char drop) {
    std::erase(text, drop);
    return text;
}

// Each case makes quota.csv; the service must serve no guessed rows, log the file and the
// reason, and leave the file exactly as it was after its stop.
TEST(SettingsFiles, AFileThatIsNotASettingsTableIsLoggedAndKept) {
    const std::string saved = OneUser().SaveToString();
    // The header is the first line together with its CR LF; the +2 keeps the two end-of-line
    // bytes.
    const std::string header = saved.substr(0, saved.find("\r\n") + 2);
    struct Case {
        const char* what;
        std::function<void(Installation&, const std::string& path)> make;
        const char* reason;
        bool nobody = false;  // run as an unprivileged user (root reads any mode)
        bool lock = false;    // another program holds the file locked through the start
    } cases[] = {
        {"plain text",
         [&](Installation&, const std::string& p) {
             // The real header is kept, but the row is written as plain quoted words, not the
             // cells SaveToString produces, so only the cells can fail.
             TestDir::Write(p, header + "\"taro\",\"taro\",\"/srv/taro\"\r\n");
         },
         "cells do not decipher"},
        {"LF-only",
         [&](Installation&, const std::string& p) { TestDir::Write(p, Without(saved, '\r')); },
         "lines do not end in CR LF"},
        {"binary garbage",
         [&](Installation&, const std::string& p) {
             std::string junk;
             // The multiplier is odd, so i times it masked to eight bits runs through all 256 byte
             // values once per 256 steps; 4096 bytes hold each value 16 times. Example: i = 1
             // gives 7919 & 0xff = 239.
             for (int i = 0; i < 4096; ++i) junk += static_cast<char>((i * 7919) & 0xff);
             TestDir::Write(p, junk);
         },
         "holds the byte"},
        {"byte-order mark",
         [&](Installation&, const std::string& p) { TestDir::Write(p, "\xEF\xBB\xBF" + saved); },
         "byte-order mark"},
        {"folder",
         [&](Installation&, const std::string& p) {
             // A non-empty folder stands where the file should be, with a child folder inside it.
             std::filesystem::create_directories(p + "/keep");
         },
         "is a folder, not a file"},
        {"mode 000",
         [&](Installation&, const std::string& p) {
             // The content is a valid table; only the mode below makes it fail, so the expected
             // reason is the open, not the parse.
             TestDir::Write(p, saved);
             ::chmod(p.c_str(), 0);
         },
         "cannot be opened: Permission denied", true},
        {"locked at start", [&](Installation&, const std::string& p) { TestDir::Write(p, saved); },
         "is locked by another program", false, true},
        {"dangling symlink",
         [&](Installation& inst, const std::string& p) {
             // The link target lies inside the installation's folder but is never created, so the
             // link exists while what it points to does not.
             std::filesystem::create_symlink(inst.dir().File("gone/quota.csv"), p);
         },
         "symbolic link to a file that does not exist"},
    };
    // Each case gets its own Installation, so no file, log line or syslog datagram carries over
    // from an earlier case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Installation inst;
        const std::string path = inst.root() + "quota.csv";
        c.make(inst, path);
        // Captured after the case has made the file and before the service runs; it is compared
        // with what is left after the stop.
        const std::string before = Content(path);
        // A link must still be a link after the stop, not be replaced by a regular file.
        const bool wasLink = std::filesystem::is_symlink(path);
        int holder = -1;
        if (c.lock) {
            // flock works on a read-only descriptor, so the holder does not need write access to
            // lock the file.
            holder = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_EQ(::flock(holder, LOCK_EX), 0);
        }
        // Set before the start so the whole run, including its first read of quota.csv, happens as
        // the unprivileged user.
        if (c.nobody) inst.RunAsNobody();
        inst.StartForeground();
        // The lock is released only after the start has returned, so the service meets it while it
        // reads the tables at start.
        if (holder >= 0) ::close(holder);

        const auto served = ServedUsers(inst);
        ASSERT_TRUE(served);
        // The service still answers, but with zero user rows: nothing is guessed from the bad
        // file.
        EXPECT_EQ(served->RowCount(), 0);
        // The entry must follow the start line directly and begin with the path and ": ", which
        // ties the complaint to this file during the start.
        EXPECT_NE(inst.Log().find(Installation::Kind(99) + "\nTarvixServiceStart.\n" + path + ": "),
                  std::string::npos)
            << inst.Log();
        EXPECT_NE(inst.Log().find(c.reason), std::string::npos) << inst.Log();
        bool syslogged = false;
        // Drain gathers datagrams until 300 ms pass without one; at least one must begin with <27>
        // and name the path.
        for (const auto& entry : inst.syslog().Drain(300))
            syslogged = syslogged || (entry.rfind("<27>", 0) == 0 &&
                                      entry.find(path + ": ") != std::string::npos);
        EXPECT_TRUE(syslogged);

        const int status = inst.StopForeground();
        // A refused file must not make the stop fail: the process has to exit normally with status
        // 0.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(std::filesystem::is_symlink(path), wasLink);
        // The stop saves the tables, yet the refused file keeps its exact bytes, or stays a
        // folder.
        EXPECT_EQ(Content(path), before);
        // The other files were written as usual.
        EXPECT_TRUE(std::filesystem::is_regular_file(inst.root() + "env.csv"));
    }
}

// A header that lost or gained a quote, was cut short, misspelt a name, named a column twice or
// left a name empty: the file is refused as a whole, never served as an empty table or with its
// cells shifted, nor saved over with fewer columns, and -start names the file and the fault.
TEST(SettingsFiles, AFileWhoseHeaderLacksColumnsIsKeptAndNamedAtStart) {
    using tarvix::SettingsTable;
    // Two users, taro and hanako, so an intact quota.csv is served with two rows and a refused one
    // with none.
    tarvix::TMlb2 users = OneUser();
    users.AppendRow();
    users.SetFieldByName("user_name", "hanako");
    struct Case {
        const char* what;
        SettingsTable table;
        std::function<void(std::string& header)> damage;
        // Text that must follow "<path>: " both on stderr and in the log; several cases check only
        // the prefix "its first line ".
        std::string says;  // after "<path>: "
    } cases[] = {
        {"quote lost", SettingsTable::User,
         [](std::string& h) { h.erase(h.find("\"dir_name"), 1); }, "its first line "},
        {"quote added", SettingsTable::User,
         [](std::string& h) { h.insert(h.find("dir_name") + 4, "\""); }, "its first line "},
        {"cut after 9 names", SettingsTable::User,
         [](std::string& h) { h = h.substr(0, h.find(",\"keikoku_flg\"")) + "\r\n"; },
         "its first line lacks the field names keikoku_flg, over_flg, owner_flg, msg_no of "
         "quota.csv"},
        {"name misspelt", SettingsTable::User,
         [](std::string& h) { h.replace(h.find("dir_max"), 7, "dir_mx"); },
         "its first line lacks the field names dir_max of quota.csv"},
        {"msg.csv quote lost", SettingsTable::Message,
         [](std::string& h) { h.erase(h.find("\"over_body"), 1); }, "its first line "},
        {"env.csv name misspelt", SettingsTable::Environment,
         [](std::string& h) { h.replace(h.find("smtp_port"), 9, "smtpport"); },
         "its first line lacks the field names smtp_port of env.csv"},
        // A name given twice or an empty one would put each later cell under the next name.
        {"quota.csv name twice", SettingsTable::User,
         [](std::string& h) { h.insert(h.find("\"dir_max"), "\"USER_NAME\","); },
         "its first line names the field USER_NAME twice (fields 1 and 4)"},
        {"quota.csv empty name", SettingsTable::User,
         [](std::string& h) { h.insert(h.find("\"dir_max"), "\"\","); },
         "its first line has an empty field name (field 4)"},
        {"msg.csv name twice in place of msg_no", SettingsTable::Message,
         [](std::string& h) { h.replace(h.find("msg_no"), 6, "Keikoku_Body"); },
         "its first line names the field keikoku_body twice (fields 1 and 3)"},
        {"msg.csv empty name in place of msg_no", SettingsTable::Message,
         [](std::string& h) { h.replace(h.find("\"msg_no\""), 8, ""); },
         "its first line has an empty field name (field 1)"},
        {"env.csv name twice", SettingsTable::Environment,
         [](std::string& h) { h.insert(h.find("\"ssl_flg"), "\"Smtp_Svr\","); },
         "its first line names the field Smtp_Svr twice (fields 1 and 3)"},
        {"env.csv empty name", SettingsTable::Environment,
         [](std::string& h) { h.insert(h.find("\"ssl_flg"), ","); },
         "its first line has an empty field name (field 3)"},
    };
    // Each case damages the header of exactly one of the three files and leaves the other two
    // intact.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Installation inst;
        // All three files are written in full first, so the damaged header is the only fault in
        // the installation.
        users.SaveToFile(inst.root() + "quota.csv");
        for (auto table : {SettingsTable::Message, SettingsTable::Environment})
            tarvix::DefaultSettingsTable(table).SaveToFile(inst.root() +
                                                           tarvix::SettingsFileName(table));
        const std::string path = inst.root() + tarvix::SettingsFileName(c.table);
        // The file is split at its first CR LF, the header alone is damaged, and the rest is
        // joined back unchanged.
        std::string bytes = TestDir::Read(path);
        std::string header = bytes.substr(0, bytes.find("\r\n") + 2);
        c.damage(header);
        bytes = header + bytes.substr(bytes.find("\r\n") + 2);
        TestDir::Write(path, bytes);

        // The program is installed and then started through its command line, so the message on
        // stderr can be checked.
        ASSERT_EQ(inst.Run({"-install", "-silent"}), 0);
        // A refused file does not fail -start: it still returns 0, and stderr carries the
        // explanation.
        ASSERT_EQ(inst.Run({"-start"}), 0) << inst.Stderr();
        EXPECT_NE(inst.Stderr().find("TarvoService: " + path + ": " + c.says), std::string::npos)
            << inst.Stderr();
        EXPECT_NE(inst.Log().find(Installation::Kind(99) + "\nTarvixServiceStart.\n" + path + ": " +
                                  c.says),
                  std::string::npos)
            << inst.Log();
        const auto served = ServedUsers(inst);
        ASSERT_TRUE(served);
        // Only the user table is read back: a refused quota.csv gives 0 rows, while damage to
        // msg.csv or env.csv leaves both users served.
        EXPECT_EQ(served->RowCount(), c.table == SettingsTable::User ? 0 : 2);
        EXPECT_EQ(inst.Run({"-stop"}), 0) << inst.Stderr();
        // After the stop the damaged bytes are still there: the file was neither rewritten nor
        // saved with fewer columns.
        EXPECT_EQ(TestDir::Read(path), bytes);
        // Undoes -install before the next case installs again.
        EXPECT_EQ(inst.Run({"-uninstall", "-silent"}), 0);
    }
}

// A msg.csv without a msg_no column: its rows are the sets 0, 1, 2, ... in file order, served
// so and saved with the column; its other columns are found by their names.
TEST(SettingsFiles, AMessageFileWithoutSetNumbersIsTakenByPosition) {
    EnsureApp();
    Installation inst;
    // Reference contents for the message sets; the file below takes its cell values from these
    // rows.
    const tarvix::TMlb2 sets = tarvix::DefaultSettingsTable(tarvix::SettingsTable::Message);
    tarvix::TMlb2 file;
    // The table is given the message columns and then emptied, so the fields added below define
    // the file's column list.
    tarvix::SetFixedColumns(file, tarvix::SettingsTable::Message);
    file.Clear();
    // The columns without msg_no, the last first.
    const auto columns = tarvix::Columns(tarvix::SettingsTable::Message);
    // c-- > 1 counts from size-1 down to 1 and never reaches index 0, msg_no; with four columns it
    // adds columns 3, 2, 1 in that order.
    for (std::size_t c = columns.size(); c-- > 1;) file.AddField(std::string(columns[c].name));
    for (int r = 0; r < sets.RowCount(); ++r) {
        file.AppendRow();
        for (std::size_t c = 1; c < columns.size(); ++c)
            file.SetFieldByName(columns[c].name, sets.GetCell(static_cast<int>(c) + 1, r + 1));
        // Each row gets its own subject, so a served row can be traced back to its place in the
        // file.
        file.SetFieldByName("keikoku_subject", "row " + std::to_string(r + 1));
    }
    file.SaveToFile(inst.root() + "msg.csv");
    inst.StartForeground();

    tarvix::TMlb2 served;
    tarvix::SetFixedColumns(served, tarvix::SettingsTable::Message);
    platform::ExchangeOptions o;
    o.host = "127.0.0.1";
    o.port = static_cast<std::uint16_t>(inst.port());
    o.timeout = std::chrono::milliseconds(5000);
    platform::ProtocolExchange x(o, platform::Request::ReadMsg, &served);
    ASSERT_TRUE(x.Run());
    ASSERT_EQ(served.RowCount(), 10) << inst.Log();
    for (int r = 1; r <= 10; ++r) {
        SCOPED_TRACE(r);
        served.GoToRow(r);
        // With no msg_no column, the first file row becomes set 0, the tenth set 9.
        EXPECT_EQ(served.GetFieldByName("msg_no"), std::to_string(r - 1));
        EXPECT_EQ(served.GetFieldByName("keikoku_subject"), "row " + std::to_string(r));
        // release is read by its name, even though the file lists the columns in reverse.
        EXPECT_EQ(served.GetFieldByName("release"), sets.GetCell(23, r));
    }
    inst.StopForeground();
    tarvix::TMlb2 saved;
    tarvix::SetFixedColumns(saved, tarvix::SettingsTable::Message);
    ASSERT_TRUE(inst.Load("msg.csv", saved));
    // The stop saves the table with msg_no added back as the first column.
    EXPECT_EQ(saved.FieldNames().front(), "msg_no");
    // Column 1 of row 4 holds the set number of the fourth file row: 3.
    EXPECT_EQ(saved.GetCell(1, 4), "3");
}

// Temporary files of saves that were killed are removed at start; a service killed while it
// saves leaves none.
TEST(SettingsFiles, NoTemporaryFileOutlivesAKilledSave) {
    Installation inst;
    std::filesystem::create_directories(inst.dir().File("shared"));
    // env.csv is a link into the shared folder; the save below writes through the link into
    // shared.
    std::filesystem::create_symlink(inst.dir().File("shared/env.csv"), inst.root() + "env.csv");
    tarvix::DefaultSettingsTable(tarvix::SettingsTable::Environment)
        .SaveToFile(inst.root() + "env.csv");
    // Temporary names are the file name behind a dot, then a dot and six characters; the last one
    // lies next to the link target, so the cleanup has to follow the link to find it.
    const std::vector<std::string> stale = {inst.root() + ".quota.csv.Ab12Cd",
                                            inst.root() + ".msg.csv.x1Y2z3",
                                            inst.dir().File("shared/.env.csv.QQQQQQ")};
    for (const auto& f : stale) TestDir::Write(f, "half a table");
    // The suffix is not six characters long, so this file does not match the pattern and must
    // survive the start.
    TestDir::Write(inst.root() + ".quota.csv.keep-me", "not ours");

    tarvix::TMlb2 users = tarvix::DefaultSettingsTable(tarvix::SettingsTable::User);
    // 20000 rows make the save at stop take long enough for a kill to land while it is writing.
    for (int i = 0; i < 20000; ++i) {
        users.AppendRow();
        users.SetFieldByName("user_name", "user" + std::to_string(i));
        users.SetFieldByName("dir_name", "/srv/home/user" + std::to_string(i));
    }
    users.SaveToFile(inst.root() + "quota.csv");
    auto temporaries = [&] {
        int n = 0;
        for (const auto& e : std::filesystem::directory_iterator(inst.root())) {
            const std::string name = e.path().filename().string();
            // Counts names exactly as long as the temporary pattern that begin with ".quota.csv.";
            // ".quota.csv.keep-me" is longer and is not counted.
            n += name.size() == std::string(".quota.csv.XXXXXX").size() &&
                 name.rfind(".quota.csv.", 0) == 0;
        }
        return n;
    };
    // SIGTERM starts the stop and its save; SIGKILL follows after 0 to 150 ms, so the kill lands
    // at different points of the save.
    for (int delayMs : {0, 20, 60, 150}) {
        SCOPED_TRACE(delayMs);
        inst.StartForeground();
        for (const auto& f : stale) EXPECT_FALSE(std::filesystem::exists(f)) << f;
        EXPECT_TRUE(std::filesystem::exists(inst.root() + ".quota.csv.keep-me"));
        inst.Kill(SIGTERM);
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        inst.Kill(SIGKILL);
        inst.StopForeground();
        EXPECT_EQ(temporaries(), 0);
        tarvix::TMlb2 back = Installation::NewTable();
        ASSERT_TRUE(inst.Load("quota.csv", back));
        // Whether the kill hit before or after the rename, quota.csv holds a whole table of 20000
        // rows, never a partial one.
        EXPECT_EQ(back.RowCount(), 20000);
    }
}

// A settings file that is a symbolic link is read through it and saved through it.
TEST(SettingsFiles, ASymbolicLinkIsServedAndSavedThrough) {
    Installation inst;
    std::filesystem::create_directories(inst.dir().File("shared"));
    const std::string target = inst.dir().File("shared/quota.csv");
    // The real file lives in the shared folder; quota.csv in the root is only a link to it.
    OneUser().SaveToFile(target);
    const std::string before = TestDir::Read(target);
    std::filesystem::create_symlink(target, inst.root() + "quota.csv");
    inst.StartForeground();
    const auto served = ServedUsers(inst);
    ASSERT_TRUE(served);
    // The rows are read through the link, exactly as written.
    EXPECT_EQ(served->Rows(), OneUser().Rows());
    inst.StopForeground();
    // The save at stop writes through the link instead of replacing it with a regular file.
    EXPECT_TRUE(std::filesystem::is_symlink(inst.root() + "quota.csv"));
    EXPECT_EQ(TestDir::Read(target), before);
    // Reading through a link raises no entry of the kind the bad-file test expects.
    EXPECT_EQ(inst.Count(Installation::Kind(99)), 0) << inst.Log();
}

// A write whose save failed is acknowledged as not saved, and saved once the folder is writable
// again: on a later tick, and at the latest at stop, even when another client left a write open
// meanwhile.
TEST(SettingsFiles, AWriteNotSavedIsSavedOnceTheFolderIsWritable) {
    for (const bool waitForTick : {false, true}) {
        // One pass saves through a short tick period; the other uses a tick too long to come
        // during the test, so only the stop can save.
        SCOPED_TRACE(waitForTick ? "saved on a tick" : "saved at stop");
        Installation inst;
        ::setenv("TARVIX_TEST_TICK_MS", waitForTick ? "100" : "600000", 1);
        // Made before root becomes read-only; only root's mode changes below, so the log folder
        // stays writable.
        std::filesystem::create_directories(inst.root() + "Log");
        // As root the service would write into a read-only folder anyway, so it runs unprivileged.
        inst.RunAsNobody();
        inst.StartForeground();
        ::setenv("TARVIX_TEST_TICK_MS", "100", 1);
        // Root is made read-only only after the start, so the start's own writes succeed and the
        // later save fails.
        ASSERT_EQ(::chmod(inst.root().c_str(), 0555), 0);

        EnsureApp();
        platform::ExchangeOptions o;
        o.host = "127.0.0.1";
        o.port = static_cast<std::uint16_t>(inst.port());
        o.timeout = std::chrono::milliseconds(5000);
        tarvix::TMlb2 users = OneUser();
        platform::ProtocolExchange write(o, platform::Request::WriteUser, &users);
        ASSERT_TRUE(write.Run());
        // The write is acknowledged, but with the not-saved count, since the file could not be
        // written.
        EXPECT_EQ(write.reply().ack_count, tarvix::kAckNotSaved);
        EXPECT_FALSE(std::filesystem::exists(inst.root() + "quota.csv"));
        EXPECT_NE(inst.Log().find("ClientDataAvailable(write user)"), std::string::npos)
            << inst.Log();
        {
            // Another client opens a write of the message table and goes away.
            QTcpSocket s;
            s.connectToHost(QHostAddress("127.0.0.1"), static_cast<quint16>(inst.port()));
            ASSERT_TRUE(s.waitForConnected(3000));
            // Only the start line of a message-table write is sent; the socket is closed when the
            // block ends, before any end line.
            const std::string start = tarvix::EncodeLine("PC|write msg|write msg start", "HMwT");
            s.write(start.data(), static_cast<qint64>(start.size()));
            s.waitForBytesWritten(2000);
            ASSERT_TRUE(ServedUsers(inst));  // the line above has been handled
        }

        // Root becomes writable again, so the pending user table can now be saved.
        ASSERT_EQ(::chmod(inst.root().c_str(), 0755), 0);
        const std::string path = inst.root() + "quota.csv";
        if (waitForTick) {
            // With the short tick the file has to appear before the stop, without the stop's help.
            EXPECT_TRUE(WaitUntil([&] { return std::filesystem::exists(path); }));
        }
        inst.StopForeground();
        tarvix::TMlb2 saved = Installation::NewTable();
        ASSERT_TRUE(inst.Load("quota.csv", saved));
        // The pending write is saved even though the other client's message-table write was left
        // open: one row, taro.
        ASSERT_EQ(saved.RowCount(), 1);
        EXPECT_EQ(saved.GetCell(1, 1), "taro");
    }
}

}  // namespace
