// Mardle against a scripted service: replies whose counts disagree with what was sent, and a
// service of the sibling kind whose user rows travel as EUC-JP.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/comma_text.h"
#include "foundation/jconvert.h"
#include "foundation/protocol_line.h"
#include "foundation/sjis.h"
#include "free_port.h"
#include "run_captured.h"
#include "test_dir.h"

namespace {

// Answers "read ver", "read user" and "write user" on one loopback port, one connection at a
// time, as the script says.
class ScriptedService {
  public:
    struct Script {
        std::string version = "Tarvomax 3.51";
        std::vector<std::vector<std::string>> rows;  // CP932 cells of the "read user" reply
        int announced = 0;                           // count on the start line
        int ack_extra = 0;                           // added to the count of "write user end"
    };

    ScriptedService(int port, Script script) : script_(std::move(script)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 4) != 0)
            std::abort();
        thread_ = std::thread([this] { Serve(); });
    }
    ~ScriptedService() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }

    bool sibling() const { return script_.version.starts_with("Cor"); }
    // Payloads of the rows a "write user" brought, as they came.
    std::vector<std::string> Written() {
        std::lock_guard lock(mutex_);
        return written_;
    }

  private:
    void Serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            Send(c, std::string(tarvix::kServerBanner) + std::string(tarvix::kLineEnd));
            tarvix::LineFramer framer;
            char buffer[4096];
            bool open = true;
            while (open && !stop_) {
                pollfd q{c, POLLIN, 0};
                if (::poll(&q, 1, 50) <= 0) continue;
                const ssize_t n = ::read(c, buffer, sizeof buffer);
                if (n <= 0) break;
                framer.Feed(std::string_view(buffer, n), [&](std::string line) {
                    Handle(c, tarvix::SplitLine(tarvix::DecodeLine(line, "HMwT")));
                });
            }
            ::close(c);
        }
    }

    void Handle(int c, const tarvix::ProtocolLine& line) {
        if (line.command == "read ver") {
            Reply(c, "read ver", tarvix::JoinCommaText({script_.version}));
            Reply(c, "read ver", "read ver end");
        } else if (line.command == "read user") {
            Reply(c, "read user", "read user start|" + std::to_string(script_.announced));
            for (const auto& row : script_.rows) {
                std::string text = tarvix::JoinCommaText(row);
                if (sibling()) text = jconvert::SjisToEuc(text);
                Reply(c, "read user", text);
            }
            Reply(c, "read user", "read user end");
        } else if (line.command == "write user") {
            if (line.payload == "write user start") {
                std::lock_guard lock(mutex_);
                written_.clear();
            } else if (line.payload == "write user end") {
                std::lock_guard lock(mutex_);
                Reply(c, "write user",
                      "write user end|" + std::to_string(written_.size() + script_.ack_extra));
            } else {
                std::lock_guard lock(mutex_);
                written_.push_back(line.payload);
            }
        }
    }

    void Reply(int c, const std::string& command, const std::string& payload) {
        Send(c, tarvix::EncodeLine(tarvix::JoinFields({"FAKE", command, payload}), "HMwT"));
    }
    static void Send(int c, const std::string& bytes) {
        (void)!::write(c, bytes.data(), bytes.size());
    }

    Script script_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> written_;
};

class ScriptedTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(dir.File("bin"));
        std::filesystem::copy_file(MARDLE, dir.File("bin/Mardle"));
        TestDir::Write(dir.File("tarvix.conf"), "[General]\nPort=" + std::to_string(port) + "\n");
        ::setenv("TARVIX_CONF", dir.File("tarvix.conf").c_str(), 1);
        ::unsetenv("TARVIX_TEST_WAIT_MS");
    }

    Outcome Run(std::vector<std::string> args) {
        return RunCaptured(dir.File("bin/Mardle"), std::move(args), dir.Path().string(), true);
    }

    // Imports `file` and returns the cells of the one row the service got ({} when it got other).
    std::vector<std::string> ImportOneRow(ScriptedService& service, const std::string& file) {
        TestDir::Write(dir.File("in.csv"), file);
        const Outcome o = Run({"127.0.0.1", "-i", "in.csv"});
        EXPECT_EQ(o.exit, 0) << o.out;
        const auto written = service.Written();
        if (written.size() != 1) return {};
        return tarvix::SplitCommaText(written[0]);
    }

    static std::string Masked(const std::string& out) {
        static const std::regex stamp(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2})");
        return std::regex_replace(out, stamp, "<time>");
    }

    TestDir dir;
    int port = FreePort();
};

std::vector<std::string> Row(const std::string& name) {
    return {name, "alias", "/d", "10", "5", "3", "1", "", "0", "0", "0", "0", "1"};
}

const std::string kHeader =
    "\"User_Name\",\"User_Alias\",\"Dir_Name\",\"Dir_Max\",\"Dir_Keikoku\",\"Tani\","
    "\"Mail_Address\",\"Flg_Security\",\"Flg_User\",\"Msg_No\"\r\n";

// The run goes on with what arrived, but rows were lost on the way: the exit status says so.
TEST_F(ScriptedTest, CountsThatDisagreeArePrintedAndTheRunGoesOnButFails) {
    ScriptedService::Script script;
    script.rows = {Row("only")};
    script.announced = 2;
    script.ack_extra = 1;
    ScriptedService service(port, script);

    Outcome o = Run({"127.0.0.1", "-e", "out.csv"});
    EXPECT_EQ(o.exit, 1);
    EXPECT_EQ(Masked(o.out),
              "リモートデータ（ユーザ情報）の受信に失敗しました。\n受信件数 = 1　要受信件数 = 2\n"
              "設定フォームが開いた場合はデータを保存せずにフォームを閉じ再度やり直してください。\n"
              "処理中.\n\n<time>\nExport処理が、終了しました。\n全レコード件数\t\t1\n\n");

}

// An import is never stopped because the notices cannot be carried over: this system's service
// keeps them itself and is not asked; of a sibling's reply that lost rows, the entries that
// arrived keep their flags and the others start from "0".
TEST_F(ScriptedTest, AnImportGoesOnWhenTheHeldFlagsCannotAllBeRead) {
    struct Case {
        const char* version;
        bool note;
        const char* flags;  // keikoku_flg and over_flg of the two written rows
    } cases[] = {{"Tarvomax 3.51", false, "00 00"}, {"Corvomax 3.51", true, "11 00"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        ScriptedService::Script script;
        script.version = c.version;
        std::vector<std::string> held = Row("a");
        held[9] = held[10] = "1";
        script.rows = {held};
        script.announced = 2;
        ScriptedService service(port, script);
        TestDir::Write(dir.File("in.csv"),
                       kHeader + "\"a\",\"alias\",\"/d\",\"10\",\"5\",\"1\",\"\",\"0\",\"0\",\"1\"\r\n"
                                 "\"b\",\"alias\",\"/d\",\"10\",\"5\",\"1\",\"\",\"0\",\"0\",\"1\"\r\n");
        const Outcome o = Run({"127.0.0.1", "-i", "in.csv"});
        EXPECT_EQ(o.exit, 0) << o.out;
        EXPECT_EQ(o.out.find("通知済みの印") != std::string::npos, c.note) << o.out;
        std::string flags;
        for (const std::string& row : service.Written()) {
            const auto cells = tarvix::SplitCommaText(row);
            ASSERT_EQ(cells.size(), 13u);
            flags += (flags.empty() ? "" : " ") + cells[9] + cells[10];
        }
        EXPECT_EQ(flags, c.flags);
    }
}

TEST_F(ScriptedTest, AWriteWhoseCountDisagreesIsPrintedAndTheImportFails) {
    ScriptedService::Script script;
    script.rows = {Row("only")};
    script.announced = 1;
    script.ack_extra = 1;
    ScriptedService service(port, script);
    TestDir::Write(dir.File("in.csv"),
                   kHeader + "\"a\",\"\",\"/x\",\"1\",\"1\",\"1\",\"\",\"0\",\"0\",\"0\"\r\n");
    const Outcome o = Run({"127.0.0.1", "-i", "in.csv"});
    EXPECT_EQ(o.exit, 1);
    EXPECT_EQ(Masked(o.out),
              "処理中.リモートデータ（ユーザ情報）の保存に失敗しました。\n"
              "しばらく時間をおいて、再度保存し直してください。\n\n\n<time>\n"
              "インポート処理が、終了しました。\n全レコード件数\t\t1\nインポート件数\t\t1\n"
              "エラー件数\t\t0\nエラーレコードNo\t0\nエラーコード\t\t0\n\n");
}

// Rows past the announced count are not kept (a server streaming rows without end cannot fill
// the memory), and the count that disagrees is told.
TEST_F(ScriptedTest, RowsPastTheAnnouncedCountAreToldAndNotKept) {
    ScriptedService::Script script;
    script.rows = {Row("first"), Row("second"), Row("third")};
    script.announced = 1;
    ScriptedService service(port, script);

    const Outcome o = Run({"127.0.0.1", "-e", "out.csv"});
    EXPECT_EQ(o.exit, 1);
    EXPECT_EQ(Masked(o.out),
              "リモートデータ（ユーザ情報）の受信に失敗しました。\n受信件数 = 3　要受信件数 = 1\n"
              "設定フォームが開いた場合はデータを保存せずにフォームを閉じ再度やり直してください。\n"
              "処理中.\n\n<time>\nExport処理が、終了しました。\n全レコード件数\t\t1\n\n");
    EXPECT_EQ(TestDir::Read(dir.File("out.csv")),
              kHeader + "\"first\",\"alias\",\"/d\",\"10\",\"5\",\"1\",\"\",\"0\",\"0\",\"1\"\r\n");
}

TEST_F(ScriptedTest, ASiblingServiceExchangesEucJpRows) {
    const std::string name = sjis::FromUtf8("山田ポ");
    ScriptedService::Script script;
    script.version = "Corvomax 3.51";
    script.rows = {Row(name)};
    script.announced = 1;
    ScriptedService service(port, script);

    const Outcome o = Run({"127.0.0.1", "-e", "out.csv"});
    ASSERT_EQ(o.exit, 0) << o.out;
    const std::string exported = TestDir::Read(dir.File("out.csv"));
    EXPECT_EQ(exported, kHeader + "\"" + name +
                            "\",\"alias\",\"/d\",\"10\",\"5\",\"1\",\"\","
                            "\"0\",\"0\",\"1\"\r\n");

    const auto cells = ImportOneRow(service, exported);
    ASSERT_EQ(cells.size(), 13u);
    EXPECT_EQ(cells[0], jconvert::SjisToEuc(name));
    EXPECT_EQ(cells[5], "3");  // dir_now: the sibling's, for an entry the import left as it was
}

// Characters that have no place in the sibling's EUC-JP (IBM extensions in both of their Shift_JIS
// forms, user-defined characters) go out as the geta mark, as the console sends them; codes of
// the sibling's user-defined rows come in as the geta mark, never as some Shift_JIS character
// that happens to share their arithmetic.
TEST_F(ScriptedTest, CharactersWithoutAPlaceOnTheOtherSideBecomeTheGetaMark) {
    const std::string ibm = "\xFB\xFC";          // 髙, IBM extension
    const std::string necSelected = "\xEE\xE0";  // 髙, NEC-selected IBM extension
    const std::string userDefined = "\xF0\x40";
    const std::string kanji = sjis::FromUtf8("高");
    ScriptedService::Script script;
    script.version = "Corvomax 3.51";
    // As the sibling holds them (the service fake converts its rows with SjisToEuc, so the
    // sibling's own codes are written in the Shift_JIS that the plain arithmetic maps to them).
    script.rows = {Row(kanji + "\xEE\xE0"), Row("\xEB\x40" + kanji)};
    script.announced = 2;
    ScriptedService service(port, script);

    const Outcome o = Run({"127.0.0.1", "-e", "out.csv"});
    ASSERT_EQ(o.exit, 0) << o.out;
    const std::string geta = "\x81\xAC";
    EXPECT_EQ(TestDir::Read(dir.File("out.csv")),
              kHeader + "\"" + kanji + geta +
                  "\",\"alias\",\"/d\",\"10\",\"5\",\"1\",\"\",\"0\",\"0\",\"1\"\r\n\"" + geta +
                  kanji + "\",\"alias\",\"/d\",\"10\",\"5\",\"1\",\"\",\"0\",\"0\",\"1\"\r\n");

    const auto cells =
        ImportOneRow(service, kHeader + "\"" + ibm + necSelected + userDefined + kanji +
                                  "\",\"\",\"/x\",\"1\",\"1\",\"1\",\"\",\"0\",\"0\",\"0\"\r\n");
    ASSERT_EQ(cells.size(), 13u);
    EXPECT_EQ(cells[0], "\xA2\xAE\xA2\xAE\xA2\xAE" + jconvert::SjisToEuc(kanji));
}

}  // namespace
