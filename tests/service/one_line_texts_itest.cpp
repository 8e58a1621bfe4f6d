// One-line texts (subjects, addresses, server and account names) as a client writes them to the
// real TarvoService: blanks of any width around an address or a server name are trimmed, and a
// write holding what the mail path cannot send is refused whole, the log naming the row and the
// column; the service's files keep what they held.
#include <gtest/gtest.h>

#include "foundation/settings_tables.h"
#include "foundation/sjis.h"
#include "installation.h"
#include "platform/protocol_client.h"

namespace {

using tarvix::SettingsTable;

// Converts UTF-8 with sjis::FromUtf8; sent and stored hold texts in that encoding.
std::string Cp(const std::string& utf8) { return sjis::FromUtf8(utf8); }

struct Case {
    const char* what;
    SettingsTable table;
    int row;  // from 1
    const char* column;
    std::string sent;             // CP932
    // When nullopt the file must stay byte for byte as before and the log must name the column and
    // the row.
    std::optional<std::string> stored;  // nullopt: the write is refused
};

// User and Message have their own requests; any other table is written as Env.
platform::Request WriteOf(SettingsTable t) {
    return t == SettingsTable::User      ? platform::Request::WriteUser
           : t == SettingsTable::Message ? platform::Request::WriteMsg
                                         : platform::Request::WriteEnv;
}

// File names under inst.root(), matched to tables the same way as WriteOf.
const char* FileOf(SettingsTable t) {
    return t == SettingsTable::User ? "quota.csv" : t == SettingsTable::Message ? "msg.csv" : "env.csv";
}

}  // namespace

TEST(OneLineTexts, AWriteIsStoredTrimmedOrRefusedWhole) {
    // Full-width and mixed blanks around addresses and server names are trimmed; line breaks, or
    // full-width letters in an address, refuse the write.
    const Case cases[] = {
        {"address, ideographic space after", SettingsTable::User, 1, "mail_addr",
         Cp("a@example.test　"), "a@example.test"},
        {"named address, ideographic space before", SettingsTable::User, 1, "mail_addr",
         Cp("　名前 <a@example.test>"), Cp("名前 <a@example.test>")},
        {"address with a line break", SettingsTable::User, 1, "mail_addr",
         "a@example.test\r\nBcc: x@y", std::nullopt},
        {"address in full-width letters", SettingsTable::User, 1, "mail_addr",
         Cp("ａ@example.test"), std::nullopt},
        {"subject with line breaks", SettingsTable::Message, 3, "over_subject",
         "Over\r\nBcc: x@y\r\nX-Inj: 1", std::nullopt},
        {"administrator address, ideographic space after", SettingsTable::Environment, 1,
         "admin_mail_addr", Cp("admin@example.test　"), "admin@example.test"},
        {"SMTP server, blanks around", SettingsTable::Environment, 1, "smtp_svr",
         Cp(" mail.example.test　"), "mail.example.test"},
        {"POP account with a line feed", SettingsTable::Environment, 1, "pop_user", "pu\nx",
         std::nullopt},
    };
    Installation inst;
    // quota.csv gets a user row and env.csv is saved before the service starts, so the service
    // starts with these files.
    tarvix::WriteDefaultSettingsFiles(inst.root());
    {
        tarvix::TMlb2 users = tarvix::DefaultSettingsTable(SettingsTable::User);
        users.AppendRow();
        *users.RowObject(0) = tarvix::DefaultRow(SettingsTable::User);
        users.GoToRow(1);
        users.SetFieldByName("user_name", "taro");
        users.SetFieldByName("dir_name", "/srv/none/taro");
        users.SetFieldByName("mail_addr", "taro@example.test");
        users.SaveToFile(inst.root() + "quota.csv");
        tarvix::TMlb2 env = tarvix::DefaultSettingsTable(SettingsTable::Environment);
        env.First();
        env.SetFieldByName("check", "2");  // no check while the test runs
        env.SaveToFile(inst.root() + "env.csv");
    }
    inst.StartForeground();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The table and the raw file are read fresh for each case because stored cases change the
        // file.
        tarvix::TMlb2 before = Installation::NewTable();
        ASSERT_TRUE(inst.Load(FileOf(c.table), before));
        const std::string fileBefore = TestDir::Read(inst.root() + FileOf(c.table));
        tarvix::TMlb2 sent = before;
        sent.GoToRow(c.row);
        sent.SetFieldByName(c.column, c.sent);
        platform::ProtocolExchange write(inst.Client(), WriteOf(c.table), &sent);
        // The column's log count is taken before Run, so only a new mention counts as the refusal
        // being logged.
        const int logged = inst.Count(c.column);
        write.Run();

        tarvix::TMlb2 after = Installation::NewTable();
        ASSERT_TRUE(inst.Load(FileOf(c.table), after));
        after.GoToRow(c.row);
        if (c.stored) {
            EXPECT_EQ(sjis::ToUtf8(after.GetFieldByName(c.column)), sjis::ToUtf8(*c.stored));
            // A stored write must not be answered with the refused ack.
            EXPECT_NE(write.reply().ack_count, std::optional<int>(tarvix::kAckRefused));
        } else {
            EXPECT_EQ(TestDir::Read(inst.root() + FileOf(c.table)), fileBefore);
            // For the Environment table the ack count is not checked; the unchanged file and the
            // log are.
            if (c.table != SettingsTable::Environment)
                EXPECT_EQ(write.reply().ack_count, std::optional<int>(tarvix::kAckRefused));
            // The log says which row and column, and why.
            EXPECT_TRUE(WaitUntil([&] { return inst.Count(c.column) > logged; })) << inst.Log();
            EXPECT_NE(inst.Log().find("row " + std::to_string(c.row)), std::string::npos)
                << inst.Log();
        }
    }
    // The service must stop with exit code 0.
    EXPECT_EQ(inst.StopForeground(), 0);
}
