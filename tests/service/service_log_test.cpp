#include "service/service_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "foundation/sjis.h"
#include "service/service_host.h"
#include "syslog_sink.h"
#include "test_dir.h"
#include "wait_until.h"

namespace service {
namespace {

std::tm At(int y, int mo, int d, int h, int mi, int s) {
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    t.tm_isdst = -1;
    return t;
}

std::string Sj(const char* utf8) { return sjis::FromUtf8(utf8); }

TEST(ServiceLogLayout, EntriesAreStampTextDetailAndTwoEmptyLines) {
    const std::tm t = At(2024, 5, 3, 9, 5, 7);
    struct Case {
        int kind;
        std::string detail;
        std::string expected;
    } cases[] = {
        {50, "TarvixServiceStart.",
         "2024/05/03 09:05:07 サービスを開始しました。\nTarvixServiceStart.\n\n\n"},
        {50, "", "2024/05/03 09:05:07 サービスを開始しました。\n\n\n\n"},
        {0, "TarvixServiceStart.\r\nNot Found RootDir Registry",
         "2024/05/03 09:05:07 レジストリにRootDirが存在しません。\nTarvixServiceStart.\n"
         "Not Found RootDir Registry\n\n\n"},
        {68, Sj("次回チェック時間は 2024/05/03 10:00:00 です。"),
         "2024/05/03 09:05:07 ディスク容量のチェック処理を終了しました。\n"
         "次回チェック時間は 2024/05/03 10:00:00 です。\n\n\n"},
        // Kind 70 ends its detail with one more line end.
        {70, "x", "2024/05/03 09:05:07 リモート監視コマンドを受け付けました。\nx\n\n\n\n"},
        // A kind outside the table writes only the two empty lines.
        {42, "ignored", "\n\n"},
        // Control characters other than line breaks and tabs are removed; a lone CR breaks.
        {98, "a\x1b[31m\tb\rc", "2024/05/03 09:05:07 インフォメーション\na[31m\tb\nc\n\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        EXPECT_EQ(FileEntry(c.kind, c.detail, t), c.expected);
    }
}

// The bytes of an entry for plain, Japanese, control-character and unconvertible details, and
// stamps at the edges of a day and a year.
TEST(ServiceLogLayout, EntryBytesForEveryKindOfDetail) {
    std::string controls;
    for (int b = 0; b < 0x20; ++b) controls += static_cast<char>(b);
    controls += '\x7f';
    struct Case {
        std::tm at;
        std::string detail;
        std::string expected;
    } cases[] = {
        {At(2024, 5, 3, 9, 5, 7), "C:/home/user01 12345 KB",
         "2024/05/03 09:05:07 インフォメーション\nC:/home/user01 12345 KB\n\n\n"},
        {At(2024, 12, 31, 23, 59, 59), Sj("ユーザ表 ~\\ｱ①"),
         "2024/12/31 23:59:59 インフォメーション\nユーザ表 ~\\ｱ①\n\n\n"},
        {At(2025, 1, 1, 0, 0, 0), "a" + controls + "b",
         "2025/01/01 00:00:00 インフォメーション\na\t\n\nb\n\n\n"},
        {At(1999, 10, 10, 10, 10, 10), Sj("表") + "\r\n" + controls,
         "1999/10/10 10:10:10 インフォメーション\n表\n\t\n\n\n\n\n"},
        // A byte that is no CP932 character shows as "?", and the rest converts as it stands.
        {At(2024, 5, 3, 9, 5, 7), "a\xFF" + Sj("表") + "b\x83",
         "2024/05/03 09:05:07 インフォメーション\na?表b?\n\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(FileEntry(98, c.detail, c.at), c.expected);
    }
}

TEST(ServiceLogLayout, StampsAreZeroPaddedWhateverTheYear) {
    const std::pair<std::tm, const char*> cases[] = {
        {At(2024, 5, 3, 9, 5, 7), "2024/05/03 09:05:07"},
        {At(999, 1, 1, 0, 0, 0), "0999/01/01 00:00:00"},
        {At(9999, 12, 31, 23, 59, 60), "9999/12/31 23:59:60"},  // a leap second
        {At(10000, 1, 1, 0, 0, 0), "10000/01/01 00:00:00"},
        {At(-1, 1, 1, 0, 0, 0), "-001/01/01 00:00:00"},
    };
    for (const auto& [t, stamp] : cases) EXPECT_EQ(StampText(t), stamp);
}

TEST(ServiceLogLayout, EveryKindHasItsFixedText) {
    const std::pair<int, const char*> texts[] = {
        {0, "レジストリにRootDirが存在しません。"},
        {20, "保存情報とのやりとりに失敗しました。リトライします。"},
        {22,
         "アクセス権限の設定に失敗しました。指定フォルダがローカルディスク上かどうか確認してくださ"
         "い。"},
        {24, "暗号化のEnCrypt/DeCryptに失敗しました。"},
        {30, "リモートコントロール接続に失敗しました。"},
        {50, "サービスを開始しました。"},
        {51, "サービスを停止しました。"},
        {55, "次のユーザが警告容量を超えたので、次のPopUpメッセージを送信しました。"},
        {56, "次のユーザが最大割当容量を超えたので、次のPopUpメッセージを送信しました。"},
        {57, "次のユーザに書込制限の解除PopUpメッセージを送信しました。"},
        {60, "次のユーザが最大割当容量を超えたので、次のメッセージを送信しました。"},
        {61, "次のユーザに書込制限をかけました。"},
        {62, "次のユーザが、警告容量を超えたので、次のメッセージを送信しました。"},
        {63, "次のユーザの書込制限を解除しました。"},
        {64, "次のユーザに書込制限の解除メッセージを送信しました。"},
        {65, "ディスクの使用状況を送信しました。"},
        {66, "ディスク容量のチェック処理を開始しました。"},
        {67, "次の実行コマンドを実行しました。"},
        {68, "ディスク容量のチェック処理を終了しました。"},
        {70, "リモート監視コマンドを受け付けました。"},
        {75, "実行コマンドの実行に失敗しました。"},
        {98, "インフォメーション"},
        {99, "システムエラーが発生しました。"},
    };
    for (const auto& [kind, text] : texts) {
        SCOPED_TRACE(kind);
        EXPECT_EQ(KindText(kind), Sj(text));
    }
    EXPECT_EQ(KindText(1), "");
}

TEST(ServiceLogLayout, EventTextsAndTypesFollowTheKind) {
    using platform::EventType;
    const std::string crlf = "\r\n";
    struct Case {
        int kind;
        bool has;
        EventType type;
        std::string text;
    } cases[] = {
        {0, true, EventType::Error, KindText(0) + crlf + "D"},
        {22, true, EventType::Warning, KindText(22) + crlf + "D"},
        {30, true, EventType::Error, KindText(30) + crlf + "D"},
        {50, true, EventType::Information, KindText(50)},
        {51, true, EventType::Information, KindText(51)},
        {61, true, EventType::Information, KindText(61) + crlf + crlf + "D"},
        {65, true, EventType::Information, KindText(65)},
        {99, true, EventType::Error, KindText(99) + crlf + "D"},
        {66, false, EventType::Information, ""},
        {67, false, EventType::Information, ""},
        {68, false, EventType::Information, ""},
        {70, false, EventType::Information, ""},
        {75, false, EventType::Information, ""},
        {98, false, EventType::Information, ""},
        {7, false, EventType::Information, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        const auto ev = EventFor(c.kind, "D");
        ASSERT_EQ(ev.has_value(), c.has);
        if (!ev) continue;
        EXPECT_EQ(ev->type, c.type);
        EXPECT_EQ(ev->text, c.text);
    }
}

class ServiceLogFile : public ::testing::Test {
  protected:
    void SetUp() override {
        ::mkdir(dir.File("Log").c_str(), 0700);
        clock_value = std::chrono::system_clock::from_time_t(std::mktime(&day1));
    }
    std::string LogFile(const char* name) {
        return TestDir::Read(dir.File(std::string("Log/") + name));
    }

    TestDir dir;
    SyslogSink sink{dir.File("syslog")};
    platform::EventLog events{"TarvixService"};
    std::tm day1 = At(2024, 5, 3, 23, 59, 58);
    std::chrono::system_clock::time_point clock_value;
    ServiceLog log{&events, [this] { return clock_value; }};
};

TEST_F(ServiceLogFile, OneFilePerDayAppended) {
    log.SetRootDir(dir.Path().string());  // no trailing slash: joined with one
    log.WriteLog(50, "TarvixServiceStart.");
    log.WriteLog(66, "TimerCheck.");
    std::tm day2 = At(2024, 5, 4, 0, 0, 1);
    clock_value = std::chrono::system_clock::from_time_t(std::mktime(&day2));
    log.WriteLog(51, "TarvixServiceStop.");

    EXPECT_EQ(LogFile("20240503.log"),
              "2024/05/03 23:59:58 サービスを開始しました。\nTarvixServiceStart.\n\n\n"
              "2024/05/03 23:59:58 ディスク容量のチェック処理を開始しました。\nTimerCheck.\n\n\n");
    EXPECT_EQ(LogFile("20240504.log"),
              "2024/05/04 00:00:01 サービスを停止しました。\nTarvixServiceStop.\n\n\n");
    struct stat st {};
    ASSERT_EQ(::stat(dir.File("Log/20240503.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Kind 66 goes to the file only; 50 and 51 to syslog as information, facility daemon.
    const auto sent = sink.Drain();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].rfind("<30>", 0), 0u) << sent[0];
    EXPECT_NE(sent[0].find(" TarvixService["), std::string::npos) << sent[0];
    EXPECT_NE(sent[0].find("]: サービスを開始しました。"), std::string::npos) << sent[0];
}

TEST_F(ServiceLogFile, SyslogGetsOneLineWithTheSeverityOfTheKind) {
    log.SetRootDir(dir.Path().string() + "/");
    log.WriteLog(0, {"TarvixServiceStart.", "Not Found RootDir Registry"});
    log.WriteLog(22, "x");
    const auto sent = sink.Drain();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].rfind("<27>", 0), 0u);  // daemon.err
    EXPECT_NE(sent[0].find("]: レジストリにRootDirが存在しません。 TarvixServiceStart. Not Found "
                           "RootDir Registry"),
              std::string::npos)
        << sent[0];
    EXPECT_EQ(sent[1].rfind("<28>", 0), 0u);  // daemon.warning
}

// Values (names, aliases, command lines, server replies) come from users and peers: whatever
// they hold, each stays on the line it was given for, in the file and in syslog.
TEST_F(ServiceLogFile, EveryControlCharacterOfALineIsShownAsAQuestionMark) {
    log.SetRootDir(dir.Path().string());
    const std::string forged = Sj("1999/01/01 00:00:00 サービスを停止しました。");
    log.WriteLog(99, {"SmtpSend.", "550 refused\r\n" + forged, "a\rb\nc\x1b[31m\x7f\td" + Sj("表")});
    log.WriteLog(98, "one line\r\n" + forged);
    log.WriteLog(61, std::vector<std::string>{"user\n" + forged + " /home"});
    const std::string f = sjis::ToUtf8(forged);
    EXPECT_EQ(LogFile("20240503.log"),
              "2024/05/03 23:59:58 システムエラーが発生しました。\nSmtpSend.\n550 refused??" + f +
                  "\na?b?c?[31m?\td表\n\n\n"
                  "2024/05/03 23:59:58 インフォメーション\none line??" + f + "\n\n\n"
                  "2024/05/03 23:59:58 次のユーザに書込制限をかけました。\nuser?" + f + " /home\n\n\n");
    const auto sent = sink.Drain();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NE(sent[0].find("]: システムエラーが発生しました。 SmtpSend. 550 refused??" + f +
                           " a?b?c?[31m?d表"),
              std::string::npos)
        << sent[0];
    EXPECT_NE(sent[1].find("user?" + f + " /home"), std::string::npos) << sent[1];
}

// A value at the start of a message line (an alias) that begins with a stamp: the line is set
// in, so that only the service's own entries begin with one. A lead byte at the value's end
// takes the next byte with it, as it does in the mail.
TEST_F(ServiceLogFile, NoDetailLineBeginsAsAnEntryDoes) {
    log.SetRootDir(dir.Path().string());
    const std::string stamp = "2026/01/01 00:00:00";
    const struct Case {
        std::vector<std::string> lines;  // Shift_JIS
        std::string detail;              // as the file holds it
    } cases[] = {
        {{stamp + " FAKE"}, " " + stamp + " FAKE"},
        {{"W", stamp + " FAKE\x81" + Sj("　様")}, "W\n " + stamp + " FAKE＝@様"},
        {{stamp}, " " + stamp},
        {{"x", "user\n" + stamp}, "x\nuser?" + stamp},
        {{"2026/01/01 00:00", "x " + stamp}, "2026/01/01 00:00\nx " + stamp},
        {{Sj("２０２６/01/01 00:00:00")}, "２０２６/01/01 00:00:00"},
    };
    std::string expected;
    for (const Case& c : cases) {
        log.WriteLog(61, c.lines);
        expected += "2024/05/03 23:59:58 次のユーザに書込制限をかけました。\n" + c.detail + "\n\n\n";
    }
    EXPECT_EQ(LogFile("20240503.log"), expected);
}

// The file of an entry follows the day of its stamp and the root folder set last.
TEST_F(ServiceLogFile, FilePathFollowsTheDayAndTheRootDir) {
    EXPECT_EQ(log.FilePath(At(2024, 5, 3, 23, 59, 59)), "Log/20240503.log");
    log.SetRootDir("/srv/q/");
    EXPECT_EQ(log.FilePath(At(2024, 5, 3, 23, 59, 59)), "/srv/q/Log/20240503.log");
    EXPECT_EQ(log.FilePath(At(2024, 5, 4, 0, 0, 0)), "/srv/q/Log/20240504.log");
    EXPECT_EQ(log.FilePath(At(2024, 5, 3, 0, 0, 0)), "/srv/q/Log/20240503.log");
    log.SetRootDir(Sj("/srv/容量"));
    EXPECT_EQ(log.FilePath(At(2024, 5, 3, 1, 0, 0)), "/srv/容量/Log/20240503.log");
    log.SetRootDir("/srv/\xFF");  // does not convert: the file half is lost
    EXPECT_EQ(log.FilePath(At(2024, 5, 3, 1, 0, 0)), "");
    log.SetRootDir("");
    EXPECT_EQ(log.FilePath(At(2024, 5, 3, 1, 0, 0)), "Log/20240503.log");
}

TEST_F(ServiceLogFile, MissingLogFolderLosesOnlyTheFileHalf) {
    log.SetRootDir(dir.File("nowhere/"));
    EXPECT_NO_THROW(log.WriteLog(99, {"TimerCheck.", "boom"}));
    EXPECT_EQ(sink.Drain().size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(dir.File("nowhere")));
}

// A syslog daemon that reads nothing fills its socket after a few datagrams; the writer must
// go on (losing the event-log half) instead of holding the thread that logs.
TEST_F(ServiceLogFile, ASyslogThatDoesNotReadHoldsNobody) {
    log.SetRootDir(dir.Path().string());
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 200; ++i) log.WriteLog(99, {"TimerCheck.", "entry " + std::to_string(i)});
        done = true;
    });
    for (int i = 0; i < 1000 && !done; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!done) {
        ADD_FAILURE() << "the writer waits for the syslog socket";
        while (!done) sink.Drain(10);  // let it finish
    }
    writer.join();
    EXPECT_NE(LogFile("20240503.log").find("entry 199\n"), std::string::npos);
}

TEST_F(ServiceLogFile, EntriesFromManyThreadsStayWhole) {
    log.SetRootDir(dir.Path().string());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                log.WriteLog(98, "thread " + std::to_string(t) + " entry " + std::to_string(i));
            }
        });
    }
    for (auto& th : threads) th.join();
    const std::string text = LogFile("20240503.log");
    const std::string head = "2024/05/03 23:59:58 インフォメーション\nthread ";
    std::size_t pos = 0, count = 0;
    while (pos < text.size()) {
        ASSERT_EQ(text.compare(pos, head.size(), head), 0) << "at " << pos;
        const std::size_t end = text.find("\n\n\n", pos);
        ASSERT_NE(end, std::string::npos);
        pos = end + 3;
        ++count;
    }
    EXPECT_EQ(count, 200u);
}

}  // namespace
TEST_F(ServiceLogFile, APassWritesItsEntriesInOrderAcrossThreadsAndDays) {
    log.SetRootDir(dir.Path().string());
    const std::string file = dir.File("Log/20240503.log");
    auto entry = [](const char* stamp, const char* detail) {
        return std::string(stamp) + " インフォメーション\n" + detail + "\n\n\n";
    };
    {
        const ServiceLog::Pass pass(log);
        log.WriteLog(98, "row 1");
        log.WriteLog(98, "row 2");
        // Another thread's entry goes out at once, after what the pass holds.
        std::thread([&] { log.WriteLog(98, "other"); }).join();
        EXPECT_EQ(TestDir::Read(file), entry("2024/05/03 23:59:58", "row 1") +
                                           entry("2024/05/03 23:59:58", "row 2") +
                                           entry("2024/05/03 23:59:58", "other"));
        log.WriteLog(98, "row 3");
        std::tm day2 = At(2024, 5, 4, 0, 0, 1);
        clock_value = std::chrono::system_clock::from_time_t(std::mktime(&day2));
        log.WriteLog(98, "row 4");
    }
    EXPECT_EQ(TestDir::Read(file), entry("2024/05/03 23:59:58", "row 1") +
                                       entry("2024/05/03 23:59:58", "row 2") +
                                       entry("2024/05/03 23:59:58", "other") +
                                       entry("2024/05/03 23:59:58", "row 3"));
    EXPECT_EQ(LogFile("20240504.log"), entry("2024/05/04 00:00:01", "row 4"));
    // After the pass, every entry goes out at once again.
    log.WriteLog(98, "row 5");
    EXPECT_EQ(LogFile("20240504.log"), entry("2024/05/04 00:00:01", "row 4") + entry("2024/05/04 00:00:01", "row 5"));
}

// What a pass holds goes out half a second after it was held, with no further entry to push it.
TEST_F(ServiceLogFile, APassWritesWhatItHoldsWithinHalfASecond) {
    log.SetRootDir(dir.Path().string());
    const std::string file = dir.File("Log/20240503.log");
    const ServiceLog::Pass pass(log);
    log.WriteLog(98, "held");
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitUntil([&] { return TestDir::Read(file).find("\nheld\n") != std::string::npos; }, 10));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

// A worker abandoned at the stop keeps its pass open; the process then ends without destructors,
// and what the pass holds is written first.
TEST_F(ServiceLogFile, EndingWithAnAbandonedWorkerWritesWhatItsPassHolds) {
    log.SetRootDir(dir.Path().string());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::atomic<bool> held{false};
        std::thread([&] {
            const ServiceLog::Pass pass(log);
            log.WriteLog(98, "held by the worker");
            held = true;
            for (;;) ::pause();  // a step that does not end
        }).detach();
        while (!held) std::this_thread::yield();
        ExitAbandoningWorker(log, 3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_NE(LogFile("20240503.log").find("\nheld by the worker\n"), std::string::npos);
}

}  // namespace service
