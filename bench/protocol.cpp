// "read user" and "write user" of 10,000 rows (or as many as the first argument says) over
// loopback against the service's protocol server, next to enciphering and deciphering the same
// lines in one process: rows per second and the ratio (what the protocol costs beyond its
// cipher). The write's figure includes the save of the settings files that follows every
// completed write.
#include <QCoreApplication>
#include <QEventLoop>
#include <QSemaphore>
#include <QThread>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/cipher.h"
#include "foundation/comma_text.h"
#include "foundation/protocol_line.h"
#include "foundation/settings_tables.h"
#include "foundation/sjis.h"
#include "platform/protocol_client.h"
#include "service/listeners.h"
#include "service/protocol_server.h"
#include "service/service_log.h"
#include "service/service_state.h"

namespace {

using Clock = std::chrono::steady_clock;
// Set from the first argument, clamped to at least 1, so the rate divisions never divide by zero
// rows.
int rowCount = 10000;  // bench_protocol [rows]

std::vector<std::string> Row(int i) {
    const std::string n = std::to_string(i);
    return {"EXAMPLE\\user" + n,
            sjis::FromUtf8("田中 太郎") + n,
            "/srv/share/users/user" + n,
            "500",
            "400",
            "123",
            "1",
            "user" + n + "@example.com, admin@example.com",
            "1",
            "0",
            "0",
            "0",
            "3"};
}

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The server on a thread of its own, as in the service: its own event loop.
class ServerThread {
  public:
    ServerThread(service::ServiceState& state, service::ServiceLog& log, std::uint16_t port) {
        // The listeners, server and event loop all live on the new thread's stack, so they are
        // built and torn down on that thread. Close runs after the loop exits.
        thread_ = QThread::create([this, &state, &log, port] {
            service::Listeners listeners;
            service::ProtocolSettings settings;
            settings.allowed_clients = {{QHostAddress("127.0.0.0"), 8}};
            listeners.Open(QHostAddress("127.0.0.1"), port);
            service::ProtocolServer server(state, log, settings);
            server.Attach(listeners.udp(), listeners.tcp(), port);
            QEventLoop loop;
            loop_ = &loop;
            // The constructor blocks on this semaphore until loop_ points at a running-ready loop,
            // so the destructor never posts quit to a null or not-yet-built loop.
            ready_.release();
            loop.exec();
            server.Close();
        });
        thread_->start();
        ready_.acquire();
    }
    ~ServerThread() {
        // The queued call delivers quit to the loop on its own thread. wait then returns once
        // Close has run and the thread has finished.
        QMetaObject::invokeMethod(loop_, "quit", Qt::QueuedConnection);
        thread_->wait();
        delete thread_;
    }

  private:
    QThread* thread_ = nullptr;
    QEventLoop* loop_ = nullptr;
    QSemaphore ready_;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc > 1) rowCount = std::max(1, std::atoi(argv[1]));
    const std::string phrase(tarvix::kDefaultProtocolPassPhrase);

    tarvix::TMlb2 users = tarvix::DefaultSettingsTable(tarvix::SettingsTable::User);
    for (int i = 0; i < rowCount; ++i) {
        users.AppendRow();
        const auto row = Row(i);
        for (std::size_t c = 0; c < row.size(); ++c)
            users.SetField(static_cast<int>(c) + 1, row[c]);
    }

    // The cipher alone: every row line enciphered, and enciphered then deciphered.
    std::vector<std::string> lines;
    for (const auto& row : users.Rows())
        lines.push_back("FILESERVER01|read user|" + tarvix::JoinCommaText(row));
    double encipherOnly = 0, roundTrip = 0;
    for (int run = 0; run < 3; ++run) {
        std::size_t sink = 0;
        auto start = Clock::now();
        for (const auto& l : lines) sink += tarvix::EncodeLine(l, phrase).size();
        encipherOnly = std::max(encipherOnly, rowCount / Seconds(start));
        start = Clock::now();
        for (const auto& l : lines)
            sink += tarvix::DecodeLine(tarvix::EncodeLine(l, phrase), phrase).size();
        roundTrip = std::max(roundTrip, rowCount / Seconds(start));
        if (sink == 0) return 1;
    }

    char folder[] = "/tmp/tarvix-bench-XXXXXX";
    if (!mkdtemp(folder)) return 1;
    service::ServiceState state;
    // Settings files saved after a write, and the save timed below, go to this temporary folder.
    state.root_dir = folder;
    {
        // The tables are filled under tables_mutex, the same lock the timed save holds.
        std::lock_guard lock(state.tables_mutex);
        state.tables.user = users;
        state.tables.env = tarvix::DefaultSettingsTable(tarvix::SettingsTable::Environment);
        state.tables.msg = tarvix::DefaultSettingsTable(tarvix::SettingsTable::Message);
        state.tables.loaded = true;
    }
    service::ServiceLog log(nullptr);
    log.SetRootDir(folder);
    // The port falls in 40000..59999 from the pid and is not probed beforehand.
    const std::uint16_t port = static_cast<std::uint16_t>(40000 + getpid() % 20000);
    double readRate = 0, writeRate = 0;
    {
        ServerThread server(state, log, port);
        platform::ExchangeOptions options;
        options.host = "127.0.0.1";
        options.port = port;
        options.local_name = "BENCH";
        options.timeout = std::chrono::seconds(60);
        for (int run = 0; run < 3; ++run) {
            tarvix::TMlb2 back = tarvix::DefaultSettingsTable(tarvix::SettingsTable::User);
            auto start = Clock::now();
            platform::ProtocolExchange read(options, platform::Request::ReadUser, &back);
            // The read must return exactly rowCount rows, and the write must acknowledge every
            // row. Otherwise the benchmark stops with status 1.
            if (!read.Run() || back.RowCount() != rowCount) {
                std::fprintf(stderr, "read user failed (%d rows)\n", back.RowCount());
                return 1;
            }
            readRate = std::max(readRate, rowCount / Seconds(start));

            start = Clock::now();
            platform::ProtocolExchange write(options, platform::Request::WriteUser, &users);
            if (!write.Run() || write.reply().ack_count != rowCount) {
                std::fprintf(stderr, "write user failed\n");
                return 1;
            }
            writeRate = std::max(writeRate, rowCount / Seconds(start));
        }
    }
    // What the save after the write costs on its own: the three settings files, every cell
    // enciphered.
    double saveSeconds = 1e9;
    for (int run = 0; run < 3; ++run) {
        const auto start = Clock::now();
        // The lock is taken inside the timed region, so the time includes acquiring it. It is
        // released at the end of each run.
        std::lock_guard lock(state.tables_mutex);
        bool saved = true;
        service::SaveSettingsTables(state, [&](const std::exception& e) {
            std::fprintf(stderr, "save failed: %s\n", e.what());
            saved = false;
        });
        if (!saved) return 1;
        saveSeconds = std::min(saveSeconds, Seconds(start));
    }
    std::filesystem::remove_all(folder);

    std::printf("%d user rows, %zu bytes per row line\n", rowCount, lines.front().size());
    std::printf("encipher only:            %10.0f rows/s\n", encipherOnly);
    std::printf("encipher + decipher:      %10.0f rows/s\n", roundTrip);
    std::printf("read user over loopback:  %10.0f rows/s  (ratio to encipher + decipher %.2f)\n",
                readRate, roundTrip / readRate);
    std::printf(
        "write user over loopback: %10.0f rows/s  (ratio to encipher + decipher %.2f; includes the "
        "save)\n",
        writeRate, roundTrip / writeRate);
    std::printf("of which the save:        %10.3f s per write (%.0f rows/s without it)\n",
                saveSeconds, rowCount / (rowCount / writeRate - saveSeconds));
    return 0;
}
