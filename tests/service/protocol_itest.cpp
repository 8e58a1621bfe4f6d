// The protocol against the real TarvoService program on a private loopback address.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTcpSocket>
#include <QThread>
#include <QUdpSocket>
#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "foundation/cipher.h"
#include "foundation/comma_text.h"
#include "foundation/mlb2.h"
#include "foundation/nt_common.h"
#include "foundation/protocol_line.h"
#include "foundation/settings_tables.h"
#include "foundation/sjis.h"
#include "free_port.h"
#include "platform/machine_settings.h"
#include "platform/protocol_client.h"
#include "syslog_sink.h"
#include "test_dir.h"

namespace {

using platform::Request;

// "レポート": the second byte of its second character is "|".
const std::string kReport = "\x83\x8C\x83\x7C\x81\x5B\x83\x67";

std::mt19937& Random() {
    static std::mt19937 random(std::random_device{}());
    return random;
}

// A line-level client: raw bytes out, decoded lines back (the banner as it stands).
class Raw {
  public:
    Raw(const QHostAddress& host, quint16 port, std::string phrase = "HMwT",
        const QHostAddress& local = {})
        : phrase_(std::move(phrase)) {
        if (!local.isNull()) socket_.bind(local, 0);
        socket_.connectToHost(host, port);
        connected_ = socket_.waitForConnected(3000);
    }
    bool connected() const { return connected_; }
    void Send(const std::string& plain) { SendBytes(tarvix::EncodeLine(plain, phrase_)); }
    void SendBytes(const std::string& bytes) {
        socket_.write(bytes.data(), static_cast<qint64>(bytes.size()));
        socket_.waitForBytesWritten(2000);
    }
    // Lines until one whose payload (text after the last "|") equals `until`, or `ms` pass.
    // Lines until `times` of them end in `until` (replies may come in several packets).
    std::vector<std::string> Lines(int ms, const std::string& until = "\x01", int times = 1) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            int seen = 0;
            for (const auto& l : lines_) {
                if (l.size() >= until.size() &&
                    l.compare(l.size() - until.size(), until.size(), until) == 0 &&
                    ++seen == times) {
                    return Take();
                }
            }
            if (socket_.state() != QAbstractSocket::ConnectedState && socket_.bytesAvailable() == 0)
                break;
            if (socket_.waitForReadyRead(std::max<int>(1, std::min<int>(50, ms - t.elapsed()))))
                ReadIn();
        }
        ReadIn();
        return Take();
    }
    // True when the service closes the connection within `ms`.
    bool ClosedWithin(int ms) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            if (socket_.state() == QAbstractSocket::UnconnectedState) return true;
            socket_.waitForReadyRead(50);
            ReadIn();
        }
        return socket_.state() == QAbstractSocket::UnconnectedState;
    }
    QTcpSocket& socket() { return socket_; }

  private:
    void ReadIn() {
        const QByteArray b = socket_.readAll();
        framer_.Feed(std::string_view(b.constData(), b.size()), [this](std::string line) {
            if (line == tarvix::kServerBanner || line == "Sorry, too many clients") {
                lines_.push_back(line);
            } else {
                lines_.push_back(tarvix::DecodeLine(line, phrase_));
            }
        });
    }
    std::vector<std::string> Take() {
        std::vector<std::string> out;
        out.swap(lines_);
        return out;
    }
    std::string phrase_;
    QTcpSocket socket_;
    tarvix::LineFramer framer_;
    std::vector<std::string> lines_;
    bool connected_ = false;
};

tarvix::TMlb2 UserTable(const std::vector<std::vector<std::string>>& rows) {
    tarvix::TMlb2 t = tarvix::DefaultSettingsTable(tarvix::SettingsTable::User);
    for (const auto& row : rows) {
        t.AppendRow();
        for (std::size_t i = 0; i < row.size(); ++i) t.SetField(static_cast<int>(i) + 1, row[i]);
    }
    return t;
}

std::vector<std::string> UserRow(const std::string& name, const std::string& dir) {
    return {name, name, dir, "500", "400", "0", "1", "a@example.com", "0", "0", "0", "0", "1"};
}

class ProtocolTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "service_itests";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    }

    void SetUp() override {
        std::uniform_int_distribution<int> octet(1, 254);
        address_ = QHostAddress(
            QString("127.%1.%2.%3").arg(octet(Random())).arg(octet(Random())).arg(octet(Random())));
        port_ = FreePort();
        own_ = LocalComputerName();
        users_ = UserTable({UserRow("taro", "/srv/taro"), UserRow(kReport, "/srv/" + kReport)});
        env_ = tarvix::DefaultSettingsTable(tarvix::SettingsTable::Environment);
        msg_ = tarvix::DefaultSettingsTable(tarvix::SettingsTable::Message);
        Set("ListenAddress", address_.toString().toStdString());
        Set("Port", std::to_string(port_));
        Set("RootDir", dir_.Path().string());
    }

    void TearDown() override { Stop(); }

    void Set(const std::string& name, const std::string& value) {
        ASSERT_TRUE(platform::MachineSettings(QString::fromStdString(dir_.File("tarvix.conf")))
                        .SetValue(name, value));
    }

    void Start() {
        users_.SaveToFile(dir_.File("quota.csv"));
        env_.SaveToFile(dir_.File("env.csv"));
        msg_.SaveToFile(dir_.File("msg.csv"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TARVIX_CONF", QString::fromStdString(dir_.File("tarvix.conf")));
        env.insert("TARVIX_SYSLOG_SOCKET", QString::fromStdString(syslog_.path()));
        // A service of its own: its pid and state files beside its settings.
        for (const char* name : {"PID_FILE", "STATE_FILE", "REGISTRATION", "UNIT_FILE"}) {
            env.insert(QString("TARVIX_SERVICE_") + name,
                       QString::fromStdString(dir_.File(std::string("service.") + name)));
        }
        process_.setProcessEnvironment(env);
        process_.setProgram(TARVO_SERVICE);
        process_.setProcessChannelMode(QProcess::ForwardedChannels);
        process_.start();
        ASSERT_TRUE(process_.waitForStarted(5000));
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 10000) {
            QTcpSocket probe;
            probe.connectToHost(address_, port_);
            if (probe.waitForConnected(200)) {
                probe.close();
                // Let the service see the probe go before the test counts connections.
                QThread::msleep(300);
                return;
            }
            QThread::msleep(50);
        }
        FAIL() << "the service did not open its port";
    }

    void Stop() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.terminate();
        if (!process_.waitForFinished(10000)) process_.kill();
        process_.waitForFinished(2000);
    }

    platform::ExchangeOptions Client(const std::string& phrase = "HMwT") {
        platform::ExchangeOptions o;
        o.host = address_.toString();
        o.port = port_;
        o.local_name = "PC";
        o.pass_phrase = phrase;
        o.timeout = std::chrono::milliseconds(5000);
        return o;
    }

    tarvix::TMlb2 ReadUsers(const std::string& phrase = "HMwT") {
        tarvix::TMlb2 t = tarvix::DefaultSettingsTable(tarvix::SettingsTable::User);
        platform::ProtocolExchange x(Client(phrase), Request::ReadUser, &t);
        EXPECT_TRUE(x.Run());
        EXPECT_EQ(x.reply().expected_count, t.RowCount());
        return t;
    }

    bool Answers() {
        Raw r(address_, port_);
        r.Send("PC|read ver");
        const auto lines = r.Lines(5000, "read ver end");
        return !lines.empty() && lines.back() == own_ + "|read ver|read ver end";
    }

    // Answers() tried until it succeeds or `ms` pass (a client limit may turn a try away).
    bool AnswersWithin(int ms) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            if (Answers()) return true;
            QThread::msleep(100);
        }
        return false;
    }

    std::string L(const std::string& rest) const { return own_ + "|" + rest; }

    TestDir dir_;
    SyslogSink syslog_{dir_.File("syslog.sock")};
    QHostAddress address_;
    quint16 port_ = 0;
    std::string own_;
    tarvix::TMlb2 users_, env_, msg_;
    QProcess process_;
};

TEST_F(ProtocolTest, CommandsAndTheirExactReplies) {
    users_ = UserTable({});
    env_.ClearRows();
    Start();
    const std::string emptyEnv(tarvix::Columns(tarvix::SettingsTable::Environment).size() - 1, ',');
    struct Case {
        const char* what;
        std::vector<std::string> send;
        std::vector<std::string> expect;  // after the banner
    } cases[] = {
        {"empty user table",
         {"PC|read user"},
         {L("read user|read user start|0"), L("read user|read user end")}},
        {"version", {"PC|read ver"}, {L("read ver|\"Tarvomax 3.51\""), L("read ver|read ver end")}},
        {"no sender name",
         {"read ver"},
         {L("read ver|\"Tarvomax 3.51\""), L("read ver|read ver end")}},
        {"env without rows",
         {"PC|read env"},
         {L("read env|" + emptyEnv), L("read env|read env end")}},
        {"letter case", {"PC|Read User", "PC|READ VER"}, {}},
        {"unknown command", {"PC|read all", "PC|Tarvix Server Call"}, {}},
        {"empty line", {""}, {}},
        {"write env keeps the second row",
         {"PC|write env|write env start", "PC|write env|a,b,c", "PC|write env|x,y",
          "PC|write env|write env end", "PC|read env"},
         {L("write env|write env end"), L("read env|x,y,c" + std::string(emptyEnv.size() - 2, ',')),
          L("read env|read env end")}},
        // A new entry: the service gives it no notice yet.
        {"a row line without a second bar is a row",
         {"PC|write user|write user start", "PC|write user", "PC|write user|write user end",
          "PC|read user"},
         {L("write user|write user end|1"), L("read user|read user start|1"),
          L("read user|write,user,,,,,,,,0,0,,"), L("read user|read user end")}},
    };
    for (const auto& c : cases) {
        Raw r(address_, port_);
        ASSERT_TRUE(r.connected()) << c.what;
        for (const auto& line : c.send) r.Send(line);
        // Lines of a connection are answered in order: the version reply closes every case, so a
        // late reply to a line that should have none shows up before it.
        r.Send("PC|read ver");
        std::vector<std::string> expect = {std::string(tarvix::kServerBanner)};
        expect.insert(expect.end(), c.expect.begin(), c.expect.end());
        expect.push_back(L("read ver|\"Tarvomax 3.51\""));
        expect.push_back(L("read ver|read ver end"));
        const int ends =
            static_cast<int>(std::count_if(expect.begin(), expect.end(), [](const auto& l) {
                return l.ends_with("read ver end");
            }));
        EXPECT_EQ(r.Lines(5000, "read ver end", ends), expect) << c.what;
        EXPECT_EQ(r.socket().state(), QAbstractSocket::ConnectedState) << c.what;
    }
}

TEST_F(ProtocolTest, BadInputGetsNoReplyAndLeavesTheServiceAnswering) {
    Start();
    struct Case {
        const char* what;
        std::string bytes;
        bool closed;
    } cases[] = {
        {"does not decipher", "!!not a cipher text!!\x11\x12", false},
        {"binary garbage", std::string("\x00\xff\x13\x7f\x11\x11\x12", 7), false},
        {"backspaces and tabs", "\x08\x08\x09\x09\x11\x12", false},
        {"65537 bytes without a line end", std::string(65537, 'A'), true},
    };
    for (const auto& c : cases) {
        Raw r(address_, port_);
        r.SendBytes(c.bytes);
        if (c.closed) {
            EXPECT_TRUE(r.ClosedWithin(5000)) << c.what;
            // No reply; a closed connection may be reset before even the banner is read.
            for (const auto& line : r.Lines(10)) EXPECT_EQ(line, tarvix::kServerBanner) << c.what;
        } else {
            // No reply, and the connection still serves the next line.
            r.Send("PC|read ver");
            EXPECT_EQ(r.Lines(5000, "read ver end"),
                      (std::vector<std::string>{std::string(tarvix::kServerBanner),
                                                L("read ver|\"Tarvomax 3.51\""),
                                                L("read ver|read ver end")}))
                << c.what;
        }
    }
    // A line at the limit itself is read (it just does not decipher).
    {
        Raw r(address_, port_);
        r.SendBytes(std::string(65536, 'A') + "\x11\x12");
        r.Send("PC|read ver");
        EXPECT_EQ(r.Lines(5000, "read ver end").size(), 3u);
    }
    EXPECT_TRUE(Answers());
}

TEST_F(ProtocolTest, ClientCoreReadsAndWritesEveryTable) {
    Start();
    EXPECT_EQ(ReadUsers().Rows(), users_.Rows());

    tarvix::TMlb2 users =
        UserTable({UserRow("hanako", "/srv/" + kReport + "/h"), UserRow("jiro", "/srv/j")});
    platform::ProtocolExchange write(Client(), Request::WriteUser, &users);
    ASSERT_TRUE(write.Run());
    EXPECT_EQ(write.reply().ack_count, 2);
    EXPECT_EQ(ReadUsers().Rows(), users.Rows());

    tarvix::TMlb2 msg = msg_;
    msg.GoToRow(2);
    msg.SetFieldByName("keikoku_body", sjis::FromUtf8("一行目\r\n" + sjis::ToUtf8(kReport)));
    platform::ProtocolExchange writeMsg(Client(), Request::WriteMsg, &msg);
    ASSERT_TRUE(writeMsg.Run());
    EXPECT_EQ(writeMsg.reply().ack_count, msg.RowCount());
    tarvix::TMlb2 back = tarvix::DefaultSettingsTable(tarvix::SettingsTable::Message);
    back.ClearRows();
    platform::ProtocolExchange readMsg(Client(), Request::ReadMsg, &back);
    ASSERT_TRUE(readMsg.Run());
    EXPECT_EQ(back.Rows(), msg.Rows());

    tarvix::TMlb2 env = env_;
    env.First();
    env.SetFieldByName("smtp_svr", "mail.example");
    platform::ProtocolExchange writeEnv(Client(), Request::WriteEnv, &env);
    ASSERT_TRUE(writeEnv.Run());
    tarvix::TMlb2 envBack = tarvix::DefaultSettingsTable(tarvix::SettingsTable::Environment);
    platform::ProtocolExchange readEnv(Client(), Request::ReadEnv, &envBack);
    ASSERT_TRUE(readEnv.Run());
    EXPECT_EQ(envBack.Rows(), env.Rows());
}

TEST_F(ProtocolTest, AWriteIsStagedAndSavedOnceComplete) {
    Start();
    const auto before = users_.Rows();
    {
        Raw writer(address_, port_);
        writer.Send("PC|write user|write user start");
        writer.Send("PC|write user|new1,a");
        // Lines of a connection are handled in order: once this is answered, so are they.
        writer.Send("PC|read ver");
        ASSERT_EQ(writer.Lines(5000, "read ver end").back(), L("read ver|read ver end"));
        // A read meanwhile sees the whole old table, never a partial one.
        EXPECT_EQ(ReadUsers().Rows(), before);
        // The writer drops the connection: the old table stays.
    }
    QThread::msleep(200);
    EXPECT_EQ(ReadUsers().Rows(), before);

    Raw writer(address_, port_);
    writer.Send("PC|write user|write user start");
    writer.Send("PC|write user|new1,a");
    writer.Send("PC|write user|new2,b");
    writer.Send("PC|write user|write user end");
    EXPECT_EQ(writer.Lines(5000, "write user end|2").back(), L("write user|write user end|2"));
    // Saved at once, enciphered with the settings files' own pass phrase.
    tarvix::TMlb2 saved;
    saved.Separator = ',';
    saved.Encrypted = true;
    ASSERT_TRUE(saved.LoadFromFile(dir_.File("quota.csv")));
    ASSERT_EQ(saved.RowCount(), 2);
    EXPECT_EQ(saved.GetCell(1, 2), "new2");
    EXPECT_EQ(saved.FieldCount(), 13);
}

// A write is staged apart from the live tables: a stop while one is open saves the live tables,
// never the partly received one.
TEST_F(ProtocolTest, AStopDuringAWriteSavesTheLiveTablesNotThePartialOne) {
    struct Case {
        const char* what;
        std::vector<std::string> send;
        int rows;  // msg.csv's rows after the stop
    } cases[] = {
        {"no write", {}, 10},
        {"write started", {"PC|write msg|write msg start", "PC|write msg|1,a"}, 10},
        {"write ended",
         {"PC|write msg|write msg start", "PC|write msg|1,a", "PC|write msg|write msg end"},
         1},
    };
    for (const auto& c : cases) {
        Start();
        Raw r(address_, port_);
        for (const auto& line : c.send) r.Send(line);
        // Lines of a connection are handled in order: once this is answered, so are they.
        r.Send("PC|read ver");
        ASSERT_EQ(r.Lines(5000, "read ver end").back(), L("read ver|read ver end")) << c.what;
        std::filesystem::remove(dir_.File("quota.csv"));
        std::filesystem::remove(dir_.File("msg.csv"));
        Stop();
        EXPECT_TRUE(std::filesystem::exists(dir_.File("quota.csv"))) << c.what;
        tarvix::TMlb2 saved;
        saved.Separator = ',';
        saved.Encrypted = true;
        ASSERT_TRUE(saved.LoadFromFile(dir_.File("msg.csv"))) << c.what;
        EXPECT_EQ(saved.RowCount(), c.rows) << c.what;
    }
}

TEST_F(ProtocolTest, AFailedSaveIsLoggedAndTheWriteStillLands) {
    Start();
    // env.csv turns into a folder: its save fails, the other files are still written.
    std::filesystem::remove(dir_.File("env.csv"));
    std::filesystem::create_directory(dir_.File("env.csv"));
    tarvix::TMlb2 users = UserTable({UserRow("saved", "/srv/s")});
    platform::ProtocolExchange write(Client(), Request::WriteUser, &users);
    ASSERT_TRUE(write.Run());
    EXPECT_EQ(write.reply().ack_count, 1);
    EXPECT_EQ(ReadUsers().Rows(), users.Rows());
    tarvix::TMlb2 saved;
    saved.Separator = ',';
    saved.Encrypted = true;
    ASSERT_TRUE(saved.LoadFromFile(dir_.File("quota.csv")));
    EXPECT_EQ(saved.GetCell(1, 1), "saved");
    std::string log;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path() / "Log")) {
        log += TestDir::Read(entry.path().string());
    }
    EXPECT_NE(log.find("リモートコントロール接続に失敗しました。"), std::string::npos) << log;
    EXPECT_NE(log.find("ClientDataAvailable(write user)"), std::string::npos) << log;
}

TEST_F(ProtocolTest, PassPhraseSettingShutsOutOtherPhrases) {
    Set("PassPhrase", "K3y-of-this-site");
    Start();
    {
        tarvix::TMlb2 t = tarvix::DefaultSettingsTable(tarvix::SettingsTable::User);
        auto o = Client("HMwT");
        o.timeout = std::chrono::milliseconds(500);
        platform::ProtocolExchange x(o, Request::ReadUser, &t);
        EXPECT_FALSE(x.Run());
        EXPECT_EQ(t.RowCount(), 0);
    }
    tarvix::TMlb2 users = UserTable({UserRow("only", "/srv/o")});
    platform::ProtocolExchange write(Client("K3y-of-this-site"), Request::WriteUser, &users);
    ASSERT_TRUE(write.Run());
    EXPECT_EQ(ReadUsers("K3y-of-this-site").Rows(), users.Rows());
    tarvix::TMlb2 saved;
    saved.Separator = ',';
    saved.Encrypted = true;  // "HMwT"
    ASSERT_TRUE(saved.LoadFromFile(dir_.File("quota.csv")));
    EXPECT_EQ(saved.GetCell(1, 1), "only");
}

TEST_F(ProtocolTest, DiscoveryAnswersAtTheServicePortOfTheSender) {
    Start();
    // The call goes out from a port of its own; the answer must come to the service's port
    // number on the sender's address, not back to the port it came from.
    QUdpSocket sender, client;
    ASSERT_TRUE(sender.bind(QHostAddress("127.0.0.1"), 0));
    ASSERT_TRUE(client.bind(QHostAddress("127.0.0.1"), port_));
    ASSERT_NE(sender.localPort(), port_);
    const std::string call = tarvix::EncryptText("PC|Tarvix Server Call", "HMwT");
    // A valid call padded after a zero byte to `size` bytes.
    auto padded = [&](std::size_t size) {
        std::string d = call + std::string(1, '\0');
        d.resize(size, 'x');
        return d;
    };
    struct Case {
        const char* what;
        std::string datagram;
        bool answered;
    } cases[] = {
        {"call", call, true},
        {"sibling call", tarvix::EncryptText("PC|Corvix Server Call", "HMwT"), true},
        {"no sender", tarvix::EncryptText("Tarvix Server Call", "HMwT"), true},
        {"zero byte ends it", call + std::string(1, '\0') + "junk", true},
        {"letter case", tarvix::EncryptText("PC|tarvix server call", "HMwT"), false},
        {"8193 bytes", padded(8193), true},
        {"8194 bytes", padded(8194), false},
        {"8300 bytes", padded(8300), false},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(sender.writeDatagram(c.datagram.data(), static_cast<qint64>(c.datagram.size()),
                                       address_, port_),
                  static_cast<qint64>(c.datagram.size()))
            << c.what;
        std::vector<std::string> answers;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < (c.answered ? 3000 : 400) && answers.empty()) {
            if (!client.waitForReadyRead(50)) continue;
            while (client.hasPendingDatagrams()) {
                QByteArray b(static_cast<int>(client.pendingDatagramSize()), '\0');
                QHostAddress from;
                client.readDatagram(b.data(), b.size(), &from);
                EXPECT_EQ(from, address_);
                answers.push_back(tarvix::DecryptText(b.toStdString(), "HMwT"));
            }
        }
        if (c.answered) {
            EXPECT_EQ(answers, std::vector<std::string>{L("Yes Here!|\"Tarvomax 3.51\"")})
                << c.what;
        } else {
            EXPECT_TRUE(answers.empty()) << c.what;
        }
        EXPECT_FALSE(sender.hasPendingDatagrams()) << c.what;
    }
}

TEST_F(ProtocolTest, ClientsOutsideTheAllowListAreTurnedAway) {
    Set("AllowedClients", "127.0.0.1/32");
    Start();
    const QHostAddress outsider("127.0.0.3");
    Raw denied(address_, port_, "HMwT", outsider);
    EXPECT_TRUE(denied.ClosedWithin(3000));
    EXPECT_TRUE(denied.Lines(10).empty());

    QUdpSocket udp;
    ASSERT_TRUE(udp.bind(outsider, port_));
    const std::string call = tarvix::EncryptText("PC|Tarvix Server Call", "HMwT");
    udp.writeDatagram(call.data(), static_cast<qint64>(call.size()), address_, port_);
    EXPECT_FALSE(udp.waitForReadyRead(500));

    Raw allowed(address_, port_, "HMwT", QHostAddress("127.0.0.1"));
    allowed.Send("PC|read ver");
    EXPECT_EQ(allowed.Lines(5000, "read ver end").size(), 3u);

    bool logged = false;
    for (const auto& entry : syslog_.Drain(300))
        logged = logged || entry.find("127.0.0.3") != std::string::npos;
    EXPECT_TRUE(logged);
}

// A user table of `n` rows, long enough to fill a slow reader's queue.
tarvix::TMlb2 ManyUsers(int n) {
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < n; ++i)
        rows.push_back(UserRow("user" + std::to_string(i), "/srv/" + std::to_string(i)));
    return UserTable(rows);
}

// The checks that need a slot held for a while run with the default idle time-out: a short one
// would let a busy machine close the clients before the test gets to look at them.
TEST_F(ProtocolTest, LimitsOnClientsRowsAndSlowReaders) {
    Set("MaxClients", "3");
    Set("MaxWriteRows", "2");
    Set("MaxQueuedBytes", "4096");
    users_ = ManyUsers(3000);
    Start();
    const std::vector<std::string> banner = {std::string(tarvix::kServerBanner)};
    {
        // A client that asks for a long table and never reads holds its slot.
        Raw slow(address_, port_);
        slow.socket().setReadBufferSize(1);
        slow.Send("PC|read user");
        Raw a(address_, port_), b(address_, port_);
        ASSERT_EQ(a.Lines(3000, banner[0]), banner);
        ASSERT_EQ(b.Lines(3000, banner[0]), banner);
        Raw over(address_, port_);
        EXPECT_EQ(over.Lines(3000, "Sorry, too many clients"),
                  std::vector<std::string>{"Sorry, too many clients"});
        EXPECT_TRUE(over.ClosedWithin(3000));
    }
    // Hundreds at once: the extra ones are turned away, the service keeps answering once they
    // are gone.
    {
        std::vector<std::unique_ptr<QTcpSocket>> crowd;
        for (int i = 0; i < 300; ++i) {
            crowd.push_back(std::make_unique<QTcpSocket>());
            crowd.back()->connectToHost(address_, port_);
        }
        for (auto& s : crowd) s->waitForConnected(2000);
        crowd.clear();
    }
    EXPECT_TRUE(AnswersWithin(10000));
    // More rows than a write may carry: the write is dropped and the table stays.
    {
        Raw w(address_, port_);
        w.Send("PC|write user|write user start");
        for (int i = 0; i < 3; ++i) w.Send("PC|write user|x" + std::to_string(i));
        w.Send("PC|write user|write user end");
        EXPECT_TRUE(w.ClosedWithin(3000));
        // (The closing may reset the connection before the banner is read.)
        for (const auto& line : w.Lines(10))
            EXPECT_EQ(line.find("write user end"), std::string::npos);
    }
    // The long table still goes out whole through the small queue.
    EXPECT_EQ(ReadUsers().RowCount(), 3000);
}

// A client whose write carries more rows than MaxWriteRows learns it at once: the connection is
// closed, instead of the client waiting out its time-out for an acknowledgement.
TEST_F(ProtocolTest, AnOverlongWriteIsClosedAtOnce) {
    Set("MaxWriteRows", "2");
    Start();
    tarvix::TMlb2 three = ManyUsers(3);
    platform::ExchangeOptions o = Client();
    o.timeout = std::chrono::milliseconds(30000);
    platform::ProtocolExchange write(o, Request::WriteUser, &three);
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(write.Run());
    EXPECT_LT(t.elapsed(), 10000);
    EXPECT_EQ(ReadUsers().RowCount(), 2);  // the table as it was
}

// The bytes a write may stage are capped: beyond them the write is dropped and its connection
// closed, while the service goes on serving the old table.
TEST_F(ProtocolTest, AWriteBeyondItsByteCapIsDroppedAndTheServiceGoesOn) {
    Set("MaxWriteBytes", "100000");
    Start();
    const auto before = ReadUsers().Rows();
    Raw w(address_, port_);
    w.Send("PC|write user|write user start");
    const std::string big(30000, 'x');
    for (int i = 0; i < 4; ++i) w.Send("PC|write user|" + big + std::to_string(i));
    EXPECT_TRUE(w.ClosedWithin(3000));
    EXPECT_TRUE(Answers());
    EXPECT_EQ(ReadUsers().Rows(), before);
    std::string log;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path() / "Log"))
        log += TestDir::Read(entry.path().string());
    EXPECT_NE(log.find("more than 100000 bytes; the write is dropped"), std::string::npos) << log;
}

// Clients without the pass phrase cannot hold the slots: lines that are no command neither keep
// a connection alive nor are tolerated for long, and one host gets only its share of the slots.
TEST_F(ProtocolTest, SlotHoldersWithoutThePassPhraseLoseTheirSlots) {
    Set("MaxClients", "4");
    Set("IdleTimeout", "2");
    Start();
    const QHostAddress holderHost("127.0.0.2");
    std::vector<std::unique_ptr<Raw>> holders;
    for (int i = 0; i < 4; ++i) {
        holders.push_back(
            std::make_unique<Raw>(address_, port_, i % 2 ? "other" : "HMwT", holderHost));
    }
    const std::vector<std::string> banner = {std::string(tarvix::kServerBanner)};
    for (auto& h : holders) ASSERT_EQ(h->Lines(3000, banner[0]), banner);
    // Empty lines every 300 ms, and lines in another pass phrase: each holder is dropped.
    QElapsedTimer t;
    t.start();
    bool served = false;
    while (!served && t.elapsed() < 8000) {
        for (std::size_t i = 0; i < holders.size(); ++i) {
            if (i % 2 == 0)
                holders[i]->SendBytes("\x11\x12");
            else
                holders[i]->Send("PC|read ver");  // in another pass phrase
        }
        QThread::msleep(300);
        Raw client(address_, port_, "HMwT", QHostAddress("127.0.0.1"));
        client.Send("PC|read ver");
        served = client.Lines(1000, "read ver end").size() == 3;
    }
    EXPECT_TRUE(served);
    for (auto& h : holders) EXPECT_TRUE(h->ClosedWithin(3000));

    // One host holds at most MaxClientsPerHost (8) of the 32 slots.
    Set("MaxClients", "32");
    Set("IdleTimeout", "300");
    Stop();
    Start();
    holders.clear();
    for (int i = 0; i < 8; ++i) {
        holders.push_back(std::make_unique<Raw>(address_, port_, "HMwT", holderHost));
        ASSERT_EQ(holders.back()->Lines(3000, banner[0]), banner);
    }
    Raw ninth(address_, port_, "HMwT", holderHost);
    EXPECT_EQ(ninth.Lines(3000, "Sorry, too many clients"),
              std::vector<std::string>{"Sorry, too many clients"});
    EXPECT_TRUE(Answers());
}

TEST_F(ProtocolTest, IdleConnectionsAndReadersThatNeverReadAreClosed) {
    Set("MaxClients", "1");
    Set("IdleTimeout", "1");
    Set("MaxQueuedBytes", "4096");
    users_ = ManyUsers(3000);
    Start();
    {
        Raw idle(address_, port_);
        EXPECT_TRUE(idle.ClosedWithin(5000));
    }
    // The reader that never reads (reading it here would make it a reader) holds the only slot
    // until it is dropped; then a new client gets in.
    Raw slow(address_, port_);
    slow.socket().setReadBufferSize(1);
    slow.Send("PC|read user");
    const std::vector<std::string> banner = {std::string(tarvix::kServerBanner)};
    bool room = false;
    QElapsedTimer t;
    t.start();
    while (!room && t.elapsed() < 10000) {
        Raw n(address_, port_);
        room = n.Lines(2000, banner[0]) == banner;
        if (!room) QThread::msleep(200);
    }
    EXPECT_TRUE(room);
}

TEST_F(ProtocolTest, FuzzedLinesLeaveTheServiceAnswering) {
    Start();
    const std::vector<std::string> seeds = {"PC|read user",     "PC|write user|write user start",
                                            "PC|write env|a,b", "PC|write msg|write msg end",
                                            "read ver",         "PC|write user|" + kReport};
    std::uniform_int_distribution<int> byte(0, 255), pick(0, static_cast<int>(seeds.size()) - 1),
        small(0, 40);
    QElapsedTimer t;
    t.start();
    int rounds = 0;
    while (t.elapsed() < 3000) {
        Raw r(address_, port_);
        for (int i = 0; i < 20; ++i) {
            std::string line = tarvix::EncodeLine(seeds[pick(Random())], "HMwT");
            const int mode = small(Random()) % 4;
            if (mode == 0) {
                for (int k = small(Random()); k > 0; --k)
                    line[byte(Random()) % line.size()] = static_cast<char>(byte(Random()));
            } else if (mode == 1) {
                line.clear();
                for (int k = small(Random()) * 20; k > 0; --k)
                    line += static_cast<char>(byte(Random()));
                line += "\x11\x12";
            } else if (mode == 2) {
                line.resize(static_cast<std::size_t>(small(Random())) % line.size());
            }
            r.SendBytes(line);
        }
        r.Lines(20);
        ++rounds;
    }
    EXPECT_GT(rounds, 0);
    EXPECT_TRUE(Answers());
    // Any table a fuzzed write left in place is whole: every row has the 13 user fields.
    const tarvix::TMlb2 users = ReadUsers();
    for (const auto& row : users.Rows()) EXPECT_EQ(row.size(), 13u);
}

}  // namespace
