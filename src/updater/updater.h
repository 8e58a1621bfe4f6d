// The updater's work without any window: the version check against the update site, the
// download of the chosen programs, their verification, the swap into the installation folder,
// now.txt and the restart of the console. The main window drives it, and so do the tests.
//
//   updater::Updater core(updater::ReadStartupConfig(settings, exeDir), settings.path());
//   connect(&core, &updater::Updater::checkFinished, ...);
//   core.StartCheck({true, "proxy.example", "8080"});
//   ... core.StartDownload(true, false);   // after an offer
//
// latest.txt is read into memory (at most kLatestLimit bytes). Each program streams into a
// temporary file of its own in the installation folder, one without a name while it is written
// where the file system allows, and is verified (status 200, Content-Length, the published size
// and SHA-256) before anything is replaced. A program without a published size may be at most
// kUnsizedProgramLimit bytes, and no download leaves less than kFreeSpaceReserve free. Only when
// every chosen program verified is each old file kept as <name>.bak (a hard link) and the new one
// renamed over it; now.txt is rewritten last.
#pragma once

#include <sys/types.h>

#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/mlb2.h"
#include "updater/proxy_setting.h"
#include "updater/version_table.h"

class QNetworkReply;

namespace updater {

inline constexpr const char* kSiteSetting = platform::conf::kSelvendSite.name.data();

// What an update site may send: latest.txt is a few lines; a program whose size latest.txt does
// not publish is cut off at this length; and the installation's file system keeps this much free
// for the service's settings files and logs.
inline constexpr qint64 kLatestLimit = qint64(1) << 20;
inline constexpr qint64 kUnsizedProgramLimit = qint64(256) << 20;
inline constexpr qint64 kFreeSpaceReserve = qint64(16) << 20;

// What the main window starts from.
struct StartupConfig {
    QString exeDir;  // the installation folder, absolute, without a trailing "/"
    QUrl site;       // base URL of the update site (http or https)
    bool proxyOn = false;
    ProxyValue proxy{"", kDefaultProxyPort};
};

class StartupError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Reads `SelvendSite` (required: an http or https URL with a host) and `SelvendProxy` from the
// machine settings file `confPath`. Throws StartupError with the reason.
StartupConfig ReadStartupConfig(const QString& confPath, const QString& exeDir);

// The proxy as the window holds it.
struct ProxyChoice {
    bool use = false;
    QString host;
    QString port;
};

// UpdateMode of the window: 1 version check, 2 console, 3 service, 4 both, 99 cancelled.
enum class Mode { Idle = 0, Check = 1, Console = 2, Service = 3, Both = 4, Cancelled = 99 };

struct CheckResult {
    enum class Kind { UpToDate, Offer, Failed };
    Kind kind = Kind::Failed;
    QString status;  // the status line
    bool offerConsole = false;
    bool offerService = false;
    QString consoleCaption;  // "Tarvix <version> (<size1> Byte) Update."
    QString serviceCaption;
};

struct DownloadResult {
    enum class Kind { Completed, Cancelled, Failed };
    Kind kind = Kind::Failed;
    QString status;
    bool consoleReplaced = false;
    bool serviceReplaced = false;
};

class Updater : public QObject {
    Q_OBJECT
  public:
    // Removes what killed runs left in the installation folder first.
    explicit Updater(const StartupConfig& config, QString confPath, QObject* parent = nullptr);
    ~Updater() override;

    const StartupConfig& config() const { return config_; }
    QString siteHost() const { return config_.site.host(); }
    QUrl UrlOf(const char* path) const;
    // Where the console is installed and started from again.
    QString ConsolePath() const;

    Mode mode() const { return mode_; }
    bool downloadEnded() const { return downloadEnded_; }
    bool firstDownloadDone() const { return firstDownloadDone_; }
    bool busy() const { return reply_ != nullptr; }
    const tarvix::TMlb2& nowTable() const { return now_; }
    const tarvix::TMlb2& latestTable() const { return latest_; }

    // A download that receives nothing for this long fails (default 30 s).
    void SetTransferTimeout(int milliseconds) { transferTimeoutMs_ = milliseconds; }

    // Fetches latest.txt and compares it with now.txt; checkFinished follows, at once when the
    // proxy port is not a number or the proxy setting cannot be saved. The proxy is saved to
    // (or removed from) the machine settings and used for this and the later downloads; no
    // proxy is ever taken from the environment.
    void StartCheck(const ProxyChoice& proxy);

    // Downloads the chosen programs (the service first) after a check that offered them. False
    // when neither is chosen or something runs already. downloadFinished follows.
    bool StartDownload(bool console, bool service);

    // Ends a running download: the temporary files go, nothing is replaced.
    void Cancel();

  signals:
    void checkFinished(const updater::CheckResult& result);
    void downloadStarted(updater::Program program);
    void downloadProgress(qint64 received, qint64 total);
    void downloadFinished(const updater::DownloadResult& result);

  private:
    struct Fetch;

    void BeginFetch();
    // Takes what arrived (into memory or the temporary file); false once the fetch has failed.
    bool TakeData();
    // Fails the fetch when `size` bytes are more than it may receive or than fit on the disk.
    bool Admit(qint64 size);
    void OnFinished();
    void FinishCheck(bool ok);
    void FinishProgram(bool ok);
    void EndDownload(DownloadResult::Kind kind, const QString& status);
    void SwapAll();
    void DropFetches();
    QString FailureStatus() const;

    StartupConfig config_;
    QString confPath_;
    QNetworkAccessManager* nam_;
    tarvix::TMlb2 now_;
    tarvix::TMlb2 latest_;
    Mode mode_ = Mode::Idle;
    bool downloadEnded_ = false;
    bool firstDownloadDone_ = false;
    int transferTimeoutMs_ = 30000;

    std::vector<std::unique_ptr<Fetch>> fetches_;  // the check's one, or the programs in order
    std::size_t current_ = 0;
    QNetworkReply* reply_ = nullptr;
};

// Whether a process runs the program file (device, inode) given; reads /proc.
bool ProgramFileRuns(dev_t device, ino_t inode);

}  // namespace updater
