/*
 * Tests the client side of the line protocol. ReplyHandler turns the server's enciphered reply
 * lines into state and table rows, and RequestLines builds the plain request lines. The tests also
 * cover the conversions for the sibling server's EUC-JP rows, the fixed failure messages, and
 * ProtocolExchange, which runs a whole request over TCP. The handler tests feed Wire-wrapped lines
 * one at a time and inspect state() and the TMlb2 table. The exchange tests start a ScriptedServer
 * on the Qt event loop and check both the reply and the lines the server received. Plain lines
 * read "sender|command|payload", and cells are read as GetCell(column, row), counting from 1.
 */
#include "platform/protocol_client.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>
#include <memory>
#include <string>
#include <vector>

#include "foundation/cipher.h"
#include "foundation/comma_text.h"
#include "foundation/jconvert.h"
#include "foundation/protocol_line.h"
#include "foundation/sjis.h"

namespace {

using platform::ReplyHandler;
using platform::Request;

// The phrase both sides use to encipher and decipher each line.
const std::string kPhrase = "HMwT";
// "レポート": its second character's second byte is "|".
const std::string kReport = "\x83\x8C\x83\x7C\x81\x5B\x83\x67";

// Enciphers a plain line the way the server sends it.
std::string Wire(const std::string& plain) { return tarvix::EncodeLine(plain, kPhrase); }

// An empty table with the given column names, in order.
tarvix::TMlb2 Table(std::vector<std::string> fields) {
    tarvix::TMlb2 t;
    for (const auto& f : fields) t.AddField(f);
    return t;
}

TEST(ReplyHandler, ReadsRowsBetweenStartAndEndLines) {
    tarvix::TMlb2 users = Table({"user_name", "user_alias", "dir_name"});
    ReplyHandler h(Request::ReadUser, &users, false, kPhrase);
    // The greeting comes unenciphered and ends in "\x11\x12". Only the text before that ending is
    // kept as send_command.
    h.HandleLine("Welcome to Tarvix Server\x11\x12");
    EXPECT_EQ(h.state().send_command, "Welcome to Tarvix Server");
    // The last field of the start line announces the row count, here 3.
    h.HandleLine(Wire("SRV|read user|read user start|3"));
    EXPECT_EQ(h.state().expected_count, 3);
    h.HandleLine(Wire("SRV|read user|taro,\"Taro Y\",/srv/taro"));
    // A byte of kReport is "|", so the row must not be split there. It is stored as an ordinary
    // row and not taken for a start line.
    h.HandleLine(Wire("SRV|read user|" + kReport + ",x,/srv/" + kReport));  // not a start line
    // Cells beyond the table's three columns are dropped, so this row keeps a, b, c.
    h.HandleLine(Wire("SRV|read user|a,b,c,d,e"));                          // extra cells dropped
    h.HandleLine(Wire("SRV|read msg|ignored,row"));                         // another command
    // Rows for another command and lines that do not decipher are skipped without ending the
    // reply, and rows_received stays at 3.
    h.HandleLine("garbage that does not decipher\x11\x12");
    EXPECT_FALSE(h.state().done);
    h.HandleLine(Wire("SRV|read user|read user end"));
    EXPECT_TRUE(h.state().done);
    EXPECT_EQ(h.state().reply_server_name, "SRV");
    EXPECT_EQ(h.state().rows_received, 3);
    ASSERT_EQ(users.RowCount(), 3);
    // The comma-text quotes are removed from "Taro Y". Cells are read column first: column 2, row
    // 1.
    EXPECT_EQ(users.GetCell(2, 1), "Taro Y");
    EXPECT_EQ(users.GetCell(1, 2), kReport);
    EXPECT_EQ(users.GetCell(3, 2), "/srv/" + kReport);
    EXPECT_EQ(users.GetCell(3, 3), "c");
    EXPECT_EQ(users.FieldCount(), 3);
}

// A server that sends more rows than it announced cannot make the table grow past that count.
TEST(ReplyHandler, RowsPastTheAnnouncedCountAreCountedNotKept) {
    tarvix::TMlb2 users = Table({"user_name"});
    ReplyHandler h(Request::ReadUser, &users, false, kPhrase);
    h.HandleLine(Wire("SRV|read user|read user start|2"));
    // Five rows arrive against an announced 2. Every one is counted in rows_received, but only u0
    // and u1 are stored.
    for (int i = 0; i < 5; ++i) h.HandleLine(Wire("SRV|read user|u" + std::to_string(i)));
    h.HandleLine(Wire("SRV|read user|read user end"));
    EXPECT_TRUE(h.state().done);
    EXPECT_EQ(h.state().rows_received, 5);
    ASSERT_EQ(users.RowCount(), 2);
    EXPECT_EQ(users.GetCell(1, 2), "u1");
}

TEST(ReplyHandler, StartLineWithoutANumberLosesTheLineButNotTheExchange) {
    tarvix::TMlb2 users = Table({"user_name", "user_alias"});
    ReplyHandler h(Request::ReadUser, &users, false, kPhrase);
    h.HandleLine(Wire("SRV|read user|read user start|1"));
    // The extra bar makes the line look like a start line. Its count "b,c" is no number, so
    // unreadable_counts rises, expected_count keeps 1, and the row is lost.
    h.HandleLine(Wire("SRV|read user|a|b,c"));  // an ASCII bar in a cell: taken for a start line
    h.HandleLine(Wire("SRV|read user|read user end"));
    EXPECT_TRUE(h.state().done);
    EXPECT_EQ(h.state().unreadable_counts, 1);
    EXPECT_EQ(h.state().expected_count, 1);
    EXPECT_EQ(users.RowCount(), 0);
}

TEST(ReplyHandler, EnvVersionAndWriteReplies) {
    {
        tarvix::TMlb2 env = Table({"smtp_svr", "smtp_port"});
        ReplyHandler h(Request::ReadEnv, &env, false, kPhrase);
        // A read env reply needs no start line, and the third cell is dropped because the table
        // has only two columns.
        h.HandleLine(Wire("SRV|read env|mail.example,25,extra"));
        h.HandleLine(Wire("SRV|read env|read env end"));
        EXPECT_TRUE(h.state().done);
        ASSERT_EQ(env.RowCount(), 1);
        EXPECT_EQ(env.GetCell(1, 1), "mail.example");
        EXPECT_EQ(env.GetCell(2, 1), "25");
    }
    {
        ReplyHandler h(Request::ReadVer, nullptr, false, kPhrase);
        // version_reply keeps the quotes and version_text drops them. IsSiblingVersion judges by
        // that text.
        h.HandleLine(Wire("SRV|read ver|\"Corvix 2.0\""));
        h.HandleLine(Wire("SRV|read ver|read ver end"));
        EXPECT_TRUE(h.state().done);
        EXPECT_EQ(h.state().version_reply, "\"Corvix 2.0\"");
        EXPECT_EQ(h.state().version_text, "Corvix 2.0");
        EXPECT_TRUE(platform::IsSiblingVersion(h.state().version_text));
        EXPECT_FALSE(platform::IsSiblingVersion("Tarvomax 3.51"));
    }
    struct Case {
        Request request;
        std::string line;
        bool done;
        std::optional<int> count;
    } cases[] = {
        {Request::WriteUser, "SRV|write user|write user end|12", true, 12},
        {Request::WriteUser, "SRV|write user|write user end", false, std::nullopt},
        {Request::WriteMsg, "SRV|write msg|write msg end|0", true, 0},
        {Request::WriteMsg, "SRV|write user|write user end|3", false, std::nullopt},
        {Request::WriteEnv, "SRV|write env|write env end", true, std::nullopt},
        {Request::WriteEnv, "SRV|write env|something", false, std::nullopt},
        // The row was taken but not stored in env.csv.
        {Request::WriteEnv, "SRV|write env|write env end|-1", true, -1},
        {Request::WriteEnv, "SRV|write env|write env endless|-1", false, std::nullopt},
    };
    for (const auto& c : cases) {
        ReplyHandler h(c.request, nullptr, false, kPhrase);
        h.HandleLine(Wire(c.line));
        EXPECT_EQ(h.state().done, c.done) << c.line;
        EXPECT_EQ(h.state().ack_count, c.count) << c.line;
    }
}

TEST(ReplyHandler, MessageTableIsSortedOnItsNumberAtTheEnd) {
    tarvix::TMlb2 msg = Table({"msg_no", "keikoku_subject"});
    ReplyHandler h(Request::ReadMsg, &msg, false, kPhrase);
    // The rows arrive as 3, 1, 2, and the table is sorted on msg_no when the end line comes.
    for (const char* row : {"3,c", "1,a", "2,b"})
        h.HandleLine(Wire(std::string("S|read msg|") + row));
    h.HandleLine(Wire("S|read msg|read msg end"));
    ASSERT_EQ(msg.RowCount(), 3);
    EXPECT_EQ(msg.GetCell(1, 1), "1");
    EXPECT_EQ(msg.GetCell(1, 3), "3");
}

TEST(RequestLines, ReadsAndWrites) {
    tarvix::TMlb2 users = Table({"user_name", "user_alias"});
    users.AppendRow();
    users.SetField(1, "taro");
    users.SetField(2, "a b");
    users.AppendRow();
    users.SetField(1, kReport);
    // A read of the version is one line and takes no table. Writes wrap the rows in start and end
    // lines. "a b" is quoted because of its space, and an empty last cell leaves a trailing comma.
    EXPECT_EQ(platform::RequestLines(Request::ReadVer, "PC", nullptr, false),
              std::vector<std::string>{"PC|read ver"});
    EXPECT_EQ(platform::RequestLines(Request::WriteUser, "PC", &users, false),
              (std::vector<std::string>{
                  "PC|write user|write user start", "PC|write user|taro,\"a b\"",
                  "PC|write user|" + kReport + ",", "PC|write user|write user end"}));
    tarvix::TMlb2 env = Table({"smtp_svr", "smtp_port", "ssl_flg"});
    // The env table has no rows, yet write env still sends one row of three empty cells, ",,".
    EXPECT_EQ(platform::RequestLines(Request::WriteEnv, "PC", &env, false),
              (std::vector<std::string>{"PC|write env|write env start", "PC|write env|,,",
                                        "PC|write env|write env end"}));
}

TEST(SiblingRows, TravelAsEucJpWithLfLineEnds) {
    // The same text in both forms: Shift_JIS with CR LF for the console, EUC-JP with LF for the
    // sibling.
    const std::string sjisBody = sjis::FromUtf8("一行目\r\n二行目");
    const std::string eucBody = jconvert::SjisToEuc(sjis::FromUtf8("一行目\n二行目"));
    // A message row: each cell on its own.
    EXPECT_EQ(platform::MsgCellsToSibling({"1", sjisBody}),
              (std::vector<std::string>{"1", eucBody}));
    // A user row: the cells as one text of lines; an empty last cell stays a cell.
    EXPECT_EQ(platform::UserCellsToSibling({kReport, "", "x"}),
              (std::vector<std::string>{jconvert::SjisToEuc(kReport), "", "x"}));
    // An empty last cell survives, so {"a", ""} does not shrink to one cell.
    EXPECT_EQ(platform::UserCellsToSibling({"a", ""}), (std::vector<std::string>{"a", ""}));
    // And back: the row text gets CR LF and Shift_JIS before it is read as comma text.
    const std::string rowText = tarvix::JoinCommaText({"1", eucBody});
    // RowTextFromSibling converts the whole row text back, and only then is it split as comma
    // text.
    EXPECT_EQ(tarvix::SplitCommaText(platform::RowTextFromSibling(rowText)),
              (std::vector<std::string>{"1", sjisBody}));

    tarvix::TMlb2 msg = Table({"msg_no", "keikoku_body"});
    // With the sibling flag, the handler applies the same back-conversion to each received row.
    ReplyHandler h(Request::ReadMsg, &msg, true, kPhrase);
    h.HandleLine(Wire("S|read msg|" + rowText));
    ASSERT_EQ(msg.RowCount(), 1);
    EXPECT_EQ(msg.GetCell(2, 1), sjisBody);
}

// One conversion for the console's and the utility's rows: what has no place in the sibling's
// EUC-JP, and the sibling's user-defined codes, become the geta mark on the way.
TEST(SiblingRows, CharactersWithoutAPlaceBecomeTheGetaMark) {
    const std::string kanji = sjis::FromUtf8("高");
    for (const std::string& lost : {std::string("\xFB\xFC"), std::string("\xEE\xE0"),
                                    std::string("\xED\x40"), std::string("\xF0\x40"),
                                    std::string("\xEB\x40")}) {
        // Each lost code pair turns into the geta mark. The kanji after it still converts
        // normally, both inside a message cell and as a whole user cell.
        EXPECT_EQ(platform::MsgCellsToSibling({lost + kanji}),
                  (std::vector<std::string>{"\xA2\xAE" + jconvert::SjisToEuc(kanji)}));
        EXPECT_EQ(platform::UserCellsToSibling({lost, "x"}),
                  (std::vector<std::string>{"\xA2\xAE", "x"}));
    }
    // NEC special characters such as ① keep their place.
    EXPECT_EQ(platform::MsgCellsToSibling({"\x87\x40"}), (std::vector<std::string>{"\xAD\xA1"}));
    for (const std::string& theirs : {std::string("\xFC\xE2"), std::string("\xF5\xA1"),
                                      std::string("\xFE\xFE")}) {
        // Going back, the sibling's own codes turn into one fixed Shift_JIS mark, and the row's LF
        // becomes CR LF.
        EXPECT_EQ(platform::RowTextFromSibling("\"" + theirs + "\"\n"), "\"\x81\xAC\"\r\n");
    }
    // A two-byte character and a half-width kana from the sibling both keep their place in
    // Shift_JIS.
    EXPECT_EQ(platform::RowTextFromSibling("\xAD\xA1\x8E\xB1"), "\x87\x40\xB1");
}

TEST(CountMessages, AreTheFixedTexts) {
    // The messages are fixed Shift_JIS texts. The read failure message includes the received count
    // and the expected count.
    EXPECT_EQ(
        sjis::ToUtf8(platform::ReadCountMessage(Request::ReadUser, 1, 2)),
        "リモートデータ（ユーザ情報）の受信に失敗しました。\r\n受信件数 = 1　要受信件数 = 2\r\n"
        "設定フォームが開いた場合はデータを保存せずにフォームを閉じ再度やり直してください。");
    EXPECT_EQ(sjis::ToUtf8(platform::WriteCountMessage(Request::WriteMsg)),
              "リモートデータ（メッセージ情報）の保存に失敗しました。\r\nしばらく時間をおいて、再度"
              "保存し直してください。");
}

// A scripted server: greets, then answers each complete request line with `reply(plain)`.
class ScriptedServer {
  public:
    // On each connection the server sends the plain greeting and gives the socket its own
    // LineFramer, owned through the lambda's shared_ptr. Each complete line is deciphered,
    // recorded in received, and answered with reply(plain), enciphered; an empty reply string
    // writes nothing.
    explicit ScriptedServer(std::function<std::vector<std::string>(const std::string&)> reply)
        : reply_(std::move(reply)) {
        // Port 0 lets the system pick a free port, which port() reads back.
        EXPECT_TRUE(server_.listen(QHostAddress("127.0.0.1"), 0));
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection()) {
                auto framer = std::make_shared<tarvix::LineFramer>();
                s->write("Welcome to Tarvix Server\x11\x12");
                QObject::connect(s, &QTcpSocket::readyRead, [this, s, framer] {
                    const QByteArray b = s->readAll();
                    framer->Feed(std::string_view(b.constData(), b.size()), [&](std::string line) {
                        const std::string plain = tarvix::DecodeLine(line, kPhrase);
                        received.push_back(plain);
                        for (const auto& r : reply_(plain)) {
                            const std::string w = r.empty() ? std::string() : Wire(r);
                            s->write(w.data(), w.size());
                        }
                    });
                });
            }
        });
    }
    std::uint16_t port() const { return server_.serverPort(); }
    std::vector<std::string> received;

  private:
    QTcpServer server_;
    std::function<std::vector<std::string>(const std::string&)> reply_;
};

class ExchangeTest : public ::testing::Test {
  protected:
    // Qt sockets need a QCoreApplication. It is created once with static arguments and never
    // deleted, so the suites that follow reuse it.
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "platform_tests";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    }
    platform::ExchangeOptions Options(std::uint16_t port) {
        platform::ExchangeOptions o;
        o.host = "127.0.0.1";
        o.port = port;
        o.local_name = "PC";
        o.timeout = std::chrono::milliseconds(3000);
        return o;
    }
};

TEST_F(ExchangeTest, ReadsAWholeTableAndCloses) {
    ScriptedServer server([](const std::string& plain) -> std::vector<std::string> {
        // Any other request gets no answer.
        if (plain != "PC|read user") return {};
        return {"SRV|read user|read user start|2", "SRV|read user|" + kReport + ",a",
                "SRV|read user|b,c", "SRV|read user|read user end"};
    });
    tarvix::TMlb2 users = Table({"user_name", "user_alias"});
    platform::ProtocolExchange x(Options(server.port()), Request::ReadUser, &users);
    // Run succeeds because the end line arrived. peer() gives the address the exchange connected
    // to.
    EXPECT_TRUE(x.Run());
    EXPECT_EQ(x.reply().expected_count, 2);
    EXPECT_EQ(x.peer(), QHostAddress("127.0.0.1"));
    ASSERT_EQ(users.RowCount(), 2);
    EXPECT_EQ(users.GetCell(1, 1), kReport);
}

TEST_F(ExchangeTest, WriteSendsEveryLineOnOneConnection) {
    ScriptedServer server([](const std::string& plain) -> std::vector<std::string> {
        // The server answers only the end line. The exchange must therefore send all four lines on
        // one connection before it gets a reply.
        if (plain == "PC|write msg|write msg end") return {"SRV|write msg|write msg end|2"};
        return {};
    });
    tarvix::TMlb2 msg = Table({"msg_no", "keikoku_body"});
    msg.AppendRow();
    msg.SetField(1, "1");
    msg.SetField(2, sjis::FromUtf8("本文\r\n二行目"));
    msg.AppendRow();
    msg.SetField(1, "2");
    auto o = Options(server.port());
    o.sibling = true;
    platform::ProtocolExchange x(o, Request::WriteMsg, &msg);
    EXPECT_TRUE(x.Run());
    EXPECT_EQ(x.reply().ack_count, 2);
    EXPECT_EQ(x.rows_sent(), 2);
    // With the sibling option the body travels as EUC-JP with LF, in a comma-text cell. The second
    // row's empty body leaves a trailing comma.
    const std::string euc = jconvert::SjisToEuc(sjis::FromUtf8("本文\n二行目"));
    EXPECT_EQ(server.received,
              (std::vector<std::string>{"PC|write msg|write msg start",
                                        "PC|write msg|1," + tarvix::JoinCommaText({euc}),
                                        "PC|write msg|2,", "PC|write msg|write msg end"}));
}

TEST_F(ExchangeTest, GivesUpWithoutTheEndLine) {
    ScriptedServer silent([](const std::string&) {
        // The server never sends an end line, so Run fails at the 300 ms limit. The version row
        // that came first is still kept in the reply.
        return std::vector<std::string>{"SRV|read ver|\"Tarvomax 3.51\""};
    });
    auto o = Options(silent.port());
    o.timeout = std::chrono::milliseconds(300);
    platform::ProtocolExchange x(o, Request::ReadVer);
    EXPECT_FALSE(x.Run());
    EXPECT_EQ(x.reply().version_text, "Tarvomax 3.51");

    // Nobody listens on a closed port: the exchange fails without waiting for the time-out.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress("127.0.0.1"), 0));
    // Listening and then closing gives a port number that nobody listens on. The one-minute limit
    // makes any wait for the time-out show up as a slow test.
    const auto closedPort = probe.serverPort();
    probe.close();
    o = Options(closedPort);
    o.timeout = std::chrono::milliseconds(60000);
    platform::ProtocolExchange refused(o, Request::ReadVer);
    EXPECT_FALSE(refused.Run());
}

}  // namespace
