// The tests' update site (tests/tools/update_site.py) and a private installation folder with its
// own machine settings file.
#pragma once

#include <sys/stat.h>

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
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/machine_settings.h"
#include "test_dir.h"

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
