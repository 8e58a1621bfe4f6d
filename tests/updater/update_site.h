// The tests' update site (tests/tools/update_site.py) and a private installation folder with its
// own machine settings file.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/machine_settings.h"
#include "run_captured.h"
#include "test_dir.h"
#include "updater/updater.h"

// One version file: the first line the field names, then one row per entry of `rows`.
inline std::string VersionFile(const std::vector<std::string>& fields,
                               const std::vector<std::vector<std::string>>& rows) {
    auto line = [](const std::vector<std::string>& cells) {
        std::string out;
        for (std::size_t i = 0; i < cells.size(); ++i) out += (i ? ",\"" : "\"") + cells[i] + "\"";
        return out + "\r\n";
    };
    std::string out = line(fields);
    for (const auto& row : rows) out += line(row);
    return out;
}

inline std::string Versions(const std::string& console, const std::string& service,
                            const std::string& size1 = "", const std::string& size2 = "",
                            const std::string& info = "New programs") {
    return VersionFile({"Tarvix", "TarvoService", "size1", "size2", "Infomation"},
                       {{console, service, size1, size2, info}});
}

class UpdateSite {
  public:
    UpdateSite() { std::filesystem::create_directories(root_.Path() / "Tarvix"); }
    ~UpdateSite() { Stop(); }

    void Publish(const std::string& name, const std::string& bytes) {
        TestDir::Write(root_.File("Tarvix/" + name), bytes);
    }

    // Starts the server with the switches of update_site.py ("--slow", "/Tarvix/Tarvix.exe=50").
    void Start(const QStringList& switches = {}) {
        Stop();
        log_ = QString::fromStdString(root_.File("requests.log"));
        QStringList args{QStringLiteral(UPDATE_SITE_PY), "--root",
                         QString::fromStdString(root_.Path().string()), "--log", log_};
        args += switches;
        process_.start(QStringLiteral(UPDATE_SITE_PYTHON), args);
        QVERIFY(process_.waitForStarted(10000));
        QElapsedTimer timer;
        timer.start();
        while (!process_.canReadLine() && timer.elapsed() < 15000) process_.waitForReadyRead(200);
        const QByteArray line = process_.readLine().trimmed();
        QVERIFY2(line.startsWith("PORT "), line.constData());
        port_ = line.mid(5).toInt();
    }

    void Stop() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    int port() const { return port_; }
    QString Url() const { return QString("http://127.0.0.1:%1").arg(port_); }
    // Every request line received so far, in order.
    QStringList Requests() const {
        QFile f(log_);
        if (!f.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    }

  private:
    TestDir root_;
    QProcess process_;
    QString log_;
    int port_ = 0;
};

// An installation folder (the updater's own) with a machine settings file beside it.
class Installation {
  public:
    Installation() { std::filesystem::create_directories(dir_.Path() / "opt"); }

    QString ExeDir() const { return QString::fromStdString(dir_.File("opt")); }
    QString Conf() const { return QString::fromStdString(dir_.File("tarvix.conf")); }
    std::string File(const std::string& name) const { return dir_.File("opt/" + name); }
    std::string Read(const std::string& name) const { return TestDir::Read(File(name)); }
    void Write(const std::string& name, const std::string& bytes, mode_t mode = 0755) const {
        TestDir::Write(File(name), bytes);
        ::chmod(File(name).c_str(), mode);
    }
    bool Exists(const std::string& name) const { return std::filesystem::exists(File(name)); }
    mode_t Mode(const std::string& name) const {
        struct stat st {};
        ::stat(File(name).c_str(), &st);
        return st.st_mode & 07777;
    }
    ino_t Inode(const std::string& name) const {
        struct stat st {};
        ::stat(File(name).c_str(), &st);
        return st.st_ino;
    }
    // The names in the folder, sorted.
    QStringList Names() const {
        return QDir(ExeDir()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }

    void SetConf(const char* name, const std::string& value) const {
        platform::MachineSettings(Conf()).SetValue(name, value);
    }
    std::optional<std::string> Conf(const char* name) const {
        return platform::MachineSettings(Conf()).Value(name);
    }

  private:
    TestDir dir_;
};

// Runs the event loop until `done` holds or 20 seconds pass.
template <typename Predicate>
bool WaitFor(Predicate done, int milliseconds = 20000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > milliseconds) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qWait(5);
    }
    return true;
}

// One updater over an installation, with what its signals said.
struct Session {
    explicit Session(const Installation& inst) {
        core = std::make_unique<updater::Updater>(
            updater::ReadStartupConfig(inst.Conf(), inst.ExeDir()), inst.Conf());
        QObject::connect(core.get(), &updater::Updater::checkFinished,
                         [this](const updater::CheckResult& r) { check = r; });
        QObject::connect(core.get(), &updater::Updater::downloadFinished,
                         [this](const updater::DownloadResult& r) { download = r; });
        QObject::connect(core.get(), &updater::Updater::downloadStarted,
                         [this](updater::Program p) { started.push_back(p); });
        QObject::connect(core.get(), &updater::Updater::downloadProgress,
                         [this](qint64 r, qint64 t) {
                             progress.push_back({r, t});
                         });
    }

    updater::CheckResult Check(const updater::ProxyChoice& proxy = {}) {
        check.reset();
        core->StartCheck(proxy);
        if (!WaitFor([this] { return check.has_value(); })) return {};
        return *check;
    }
    updater::DownloadResult Download(bool console, bool service) {
        download.reset();
        if (!core->StartDownload(console, service)) return {};
        if (!WaitFor([this] { return download.has_value(); })) return {};
        return *download;
    }

    std::unique_ptr<updater::Updater> core;
    std::optional<updater::CheckResult> check;
    std::optional<updater::DownloadResult> download;
    std::vector<updater::Program> started;
    std::vector<std::pair<qint64, qint64>> progress;
};

// A program run as a process of its own and measured from outside.
struct MeasuredRun {
    int exit = -1;       // -1: it did not end by itself
    std::string out;     // its standard output
    long peakKb = 0;     // its peak resident memory (getrusage of the child)
    std::string killed;  // why the watchdog ended it, "" when it ended by itself
};

// The resident memory of process `pid` in KiB, 0 once it is gone.
inline long ResidentKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

// Runs `program` with `args`, its standard output into `outFile`. A watchdog kills it once it
// holds more than `killAboveKb` or runs longer than `seconds`, so a runaway never takes the
// machine down with it.
inline MeasuredRun RunMeasured(std::string program, std::vector<std::string> args,
                               const std::string& outFile, long killAboveKb, int seconds) {
    MeasuredRun run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    const pid_t pid = Spawn(std::move(program), std::move(args), &actions);
    posix_spawn_file_actions_destroy(&actions);
    if (pid < 0) return run;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, WNOHANG, &usage) == 0) {
        if (run.killed.empty()) {
            if (ResidentKb(pid) > killAboveKb)
                run.killed = "more than " + std::to_string(killAboveKb) + " KiB resident";
            else if (std::chrono::steady_clock::now() > deadline)
                run.killed = "still running after " + std::to_string(seconds) + " s";
            if (!run.killed.empty()) ::kill(pid, SIGKILL);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    run.peakKb = usage.ru_maxrss;
    if (run.killed.empty() && WIFEXITED(status)) run.exit = WEXITSTATUS(status);
    run.out = TestDir::Read(outFile);
    return run;
}

// The files this process holds open in `folder`, also those without a name there any more.
inline QStringList OpenFilesIn(const QString& folder) {
    QStringList open;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (!error && QString::fromStdString(target).startsWith(folder + "/"))
            open << QString::fromStdString(target);
    }
    return open;
}
