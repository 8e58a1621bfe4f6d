/*
 * Runs the version check and the program downloads over one QNetworkAccessManager, one request at
 * a time. StartCheck and StartDownload fill a list of Fetch records, and BeginFetch starts the
 * current one. The reply's signals feed TakeData and OnFinished, which end in FinishCheck or
 * FinishProgram; FinishProgram moves to the next fetch or, after the last one, calls SwapAll.
 * reply_ marks the live reply, and each handler ignores signals from any other reply. Every
 * program is staged beside its target and only swapped in after all requested programs arrived and
 * verified; now.txt then records what was replaced.
 */
#include "updater/updater.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QFile>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>

#include "foundation/atomic_file.h"
#include "foundation/whole_number.h"
#include "platform/machine_settings.h"
#include "updater/cp932_text.h"
#include "updater/texts.h"

namespace updater {

namespace {

// What a program's download is called, beside the program it stands for, until it is swapped in:
// ".selvend-Tarvix.XXXXXX".
constexpr char kTempPrefix[] = ".selvend-";

QString Utf8(const char* text) { return QString::fromUtf8(text); }

QString ErrnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// QFile::encodeName gives the bytes the file system uses for a path, so the POSIX calls open the
// same name Qt would.
std::string OsPath(const QString& path) { return QFile::encodeName(path).toStdString(); }

// A raised error, as the window shows it: the prefix, two spaces and the message.
QString RaisedStatus(const QString& message) {
    return Utf8(text::kErrorPrefix) + QStringLiteral("  ") + message;
}

// How much of a download is held in memory before the network is read on.
constexpr qint64 kReadBufferSize = 256 * 1024;

}  // namespace

// The folder loses trailing slashes but never its last character, so "/opt/app//" becomes
// "/opt/app" and "/" stays "/". The site must parse strictly and be http or https with a host;
// otherwise StartupError names the setting and quotes the value. A saved proxy setting turns the
// proxy on.
StartupConfig ReadStartupConfig(const QString& confPath, const QString& exeDir) {
    const platform::MachineSettings settings(confPath);
    StartupConfig config;
    config.exeDir = exeDir;
    while (config.exeDir.size() > 1 && config.exeDir.endsWith('/')) config.exeDir.chop(1);

    const auto site = settings.Value(kSiteSetting);
    if (!site) throw StartupError(std::string(kSiteSetting) + " is not set in " + OsPath(confPath));
    // The value is converted from CP932 and trimmed before it is parsed, so surrounding blanks in
    // the settings file do not make it invalid.
    config.site = QUrl(FromCp932(*site).trimmed(), QUrl::StrictMode);
    const QString scheme = config.site.scheme().toLower();
    if (!config.site.isValid() || (scheme != "http" && scheme != "https") ||
        config.site.host().isEmpty())
        throw StartupError(std::string(kSiteSetting) +
                           " is not an http or https URL: " + FromCp932(*site).toStdString());

    if (const auto proxy = settings.Value(kProxySetting)) {
        config.proxyOn = true;
        config.proxy = SplitProxyValue(*proxy);
    }
    return config;
}

// One download: where it goes, what it must turn out to be, and how it went.
struct Updater::Fetch {
    explicit Fetch(QString path) : urlPath(std::move(path)) {}
    Fetch(const Fetch&) = delete;
    Fetch& operator=(const Fetch&) = delete;

    // Only the first failure's text is kept, as "kind (path: detail)", so a later symptom such as
    // an abort's error or a size mismatch does not replace its cause; failed stays set.
    void Fail(const char* kind, const QString& detail) {
        if (!failed) failure = Utf8(kind) + " (" + urlPath + ": " + detail + ")";
        failed = true;
    }
    // Keeps the message without a kind or path; FailureStatus shows it after two spaces.
    void FailRaised(const QString& message) {
        if (!failed) failure = message;
        failed = raised = true;
    }

    QString urlPath;
    bool isProgram = false;
    Program program = Program::Console;
    long long expectedSize = -1;  // from the published size cell, when it is a number
    std::string expectedSha;      // lower-case hex, "" when none is published

    QByteArray body;       // latest.txt
    std::optional<tarvix::StagedFile> file;  // a program's new file
    // The running total of bytes taken so far, which Admit checks against every limit.
    qint64 received = 0;
    // Fed only with a program's bytes after they were written, and compared with expectedSha in
    // OnFinished.
    QCryptographicHash hash{QCryptographicHash::Sha256};
    bool failed = false;
    QString failure;      // the status text after the prefix
    bool raised = false;  // the failure is a raised error (shown after two spaces)
};

// The manager starts without a proxy, and StartCheck sets the chosen one before each check.
// Leftover temporaries are removed before now.txt is read, and latest_ stays an empty table until
// a check succeeds.
Updater::Updater(const StartupConfig& config, QString confPath, QObject* parent)
    : QObject(parent),
      config_(config),
      confPath_(std::move(confPath)),
      nam_(new QNetworkAccessManager(this)) {
    nam_->setObjectName(QStringLiteral("nmh_Ormlet"));
    nam_->setProxy(QNetworkProxy::NoProxy);
    // What killed runs left: downloads named for their swap (or made where files without a
    // name are impossible), as earlier versions also made for latest.txt, and the version
    // files' own temporary files.
    const std::string folder = OsPath(config_.exeDir);
    for (const char* name :
         {Info(Program::Console).name, Info(Program::Service).name, "latest.txt"})
        tarvix::RemoveStaleTemporaries(folder + "/" + name, kTempPrefix);
    for (const char* name : {"latest.txt", "now.txt"})
        tarvix::RemoveStaleTemporaries(folder + "/" + name);

    now_ = LoadVersionTable(folder + "/now.txt");
    latest_ = NewVersionTable();
}

// The reply is disconnected and then deleted at once rather than later. abort emits finished
// immediately, and that signal must not reach an updater that is being destroyed.
Updater::~Updater() {
    if (reply_) {
        QNetworkReply* reply = reply_;
        reply_ = nullptr;
        reply->disconnect(this);
        reply->abort();
        delete reply;
    }
}

QUrl Updater::UrlOf(const char* path) const {
    QUrl url = config_.site;
    QString base = url.path();
    while (base.endsWith('/')) base.chop(1);
    url.setPath(base + QString::fromLatin1(path));
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

QString Updater::ConsolePath() const {
    return config_.exeDir + "/" + QString::fromLatin1(Info(Program::Console).name);
}

// Ignored while busy. A bad port or host, or a settings file that cannot be written, ends the
// check at once through fail: checkFinished is emitted with a raised status and the network is
// never touched. The proxy is saved as CP932 host, a colon and the trimmed port, so the next start
// restores it; with the box unticked the saved value is removed.
void Updater::StartCheck(const ProxyChoice& proxy) {
    if (busy()) return;
    auto fail = [this](const QString& message) {
        downloadEnded_ = true;
        CheckResult result;
        result.status = RaisedStatus(message);
        emit checkFinished(result);
    };

    QNetworkProxy networkProxy(QNetworkProxy::NoProxy);
    platform::MachineSettings settings(confPath_);
    if (proxy.use) {
        const auto port = tarvix::ReadPort(proxy.port.toStdString());
        if (!port) return fail("'" + proxy.port + "' is not a valid port number");
        std::string host;
        if (!ToCp932(proxy.host, host)) return fail("'" + proxy.host + "' is not a valid host");
        networkProxy = QNetworkProxy(QNetworkProxy::HttpProxy, proxy.host, *port);
        std::string value = host + ":" + proxy.port.trimmed().toStdString();
        if (!settings.SetValue(kProxySetting, value)) return fail("cannot write " + confPath_);
    } else if (!settings.Remove(kProxySetting)) {
        return fail("cannot write " + confPath_);
    }
    nam_->setProxy(networkProxy);

    mode_ = Mode::Check;
    fetches_.clear();
    fetches_.push_back(std::make_unique<Fetch>(QString::fromLatin1(kLatestPath)));
    current_ = 0;
    BeginFetch();
}

// Returns false when there is nothing to fetch or while busy. Fetches are queued service first,
// each carrying the size and SHA-256 that latest_ publishes for it. With both programs ticked the
// mode is Both and current_ runs 0, then 1.
bool Updater::StartDownload(bool console, bool service) {
    if ((!console && !service) || busy()) return false;
    downloadEnded_ = false;
    firstDownloadDone_ = false;
    mode_ = console && service ? Mode::Both : console ? Mode::Console : Mode::Service;

    fetches_.clear();
    // The service first, as it always was.
    for (Program p : {Program::Service, Program::Console}) {
        if ((p == Program::Service && !service) || (p == Program::Console && !console)) continue;
        auto f = std::make_unique<Fetch>(QString::fromLatin1(Info(p).urlPath));
        f->isProgram = true;
        f->program = p;
        f->expectedSize = PublishedSize(latest_, p);
        f->expectedSha = PublishedSha256(latest_, p);
        fetches_.push_back(std::move(f));
    }
    current_ = 0;
    BeginFetch();
    return true;
}

// Acts only in a download mode and before that download has ended, so a cancel during a check or
// after the swap is ignored. The reply is disconnected before abort because abort emits finished
// at once and OnFinished must not run. deleteLater frees the reply only after any signal it is
// emitting has returned.
void Updater::Cancel() {
    if (mode_ != Mode::Console && mode_ != Mode::Service && mode_ != Mode::Both) return;
    if (downloadEnded_) return;
    mode_ = Mode::Cancelled;
    if (reply_) {
        QNetworkReply* reply = reply_;
        reply_ = nullptr;
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    DropFetches();
    EndDownload(DownloadResult::Kind::Cancelled, Utf8(text::kCancelled));
}

// For a program, downloadStarted tells the window which program is coming, and then the staged
// file is created beside the target. If that file cannot be created, or a published size does not
// fit, the download ends without sending a request.
void Updater::BeginFetch() {
    Fetch& f = *fetches_[current_];
    if (f.isProgram) {
        emit downloadStarted(f.program);
        try {
            f.file.emplace(OsPath(config_.exeDir) + "/" + Info(f.program).name, kTempPrefix);
        } catch (const std::system_error& e) {
            f.FailRaised(config_.exeDir + ": " + ErrnoText(e.code().value()));
            return FinishProgram(false);
        }
        if (f.expectedSize >= 0 && !Admit(f.expectedSize)) return FinishProgram(false);
    }

    QNetworkRequest request(UrlOf(f.urlPath.toLatin1().constData()));
    // A redirect is a failure, not a second request somewhere else.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    // The body as published, so that its length and checksum are those of the file.
    request.setRawHeader("Accept-Encoding", "identity");
    request.setTransferTimeout(transferTimeoutMs_);
    QNetworkReply* reply = nam_->get(request);
    // The network is read no faster than the data is written away.
    reply->setReadBufferSize(kReadBufferSize);
    reply_ = reply;
    // The announced Content-Length is checked as soon as the headers arrive, so an oversized body
    // is refused before any of it is read.
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] {
        if (reply != reply_) return;
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && !Admit(length.toLongLong())) reply->abort();
    });
    // On a refusal the reply is aborted; abort leads to finished, and the failure recorded first
    // is the one reported.
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] {
        if (reply == reply_ && !TakeData()) reply->abort();
    });
    // Progress is passed on only for programs, never for latest.txt.
    connect(reply, &QNetworkReply::downloadProgress, this,
            [this, reply](qint64 received, qint64 total) {
                if (reply == reply_ && fetches_[current_]->isProgram)
                    emit downloadProgress(received, total);
            });
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        if (reply != reply_) return;
        OnFinished();
    });
}

// Decides whether a body of size bytes in all may still be taken. The checks, in order: no more
// than the published size; for latest.txt, no more than kLatestLimit; without a published size, no
// more than kUnsizedProgramLimit; for a program, enough disk space. Returns false when this check
// or an earlier one recorded a failure.
bool Updater::Admit(qint64 size) {
    Fetch& f = *fetches_[current_];
    if (f.failed) return false;
    if (f.expectedSize >= 0 && size > f.expectedSize) {
        f.Fail(text::kVerifyFailed,
               QString("more than the published %1 bytes").arg(f.expectedSize));
    } else if (!f.isProgram && size > kLatestLimit) {
        f.Fail(text::kGetFailed, QString("more than %1 bytes").arg(kLatestLimit));
    } else if (f.expectedSize < 0 && size > kUnsizedProgramLimit) {
        f.Fail(text::kGetFailed,
               QString("more than %1 bytes without a published size").arg(kUnsizedProgramLimit));
    } else if (f.isProgram) {
        // What is written already takes its room; only the rest must still fit.
        struct statvfs disk;
        // Only the part not yet written must still fit. With 100 MiB free, 30 MiB written and 50
        // MiB announced, 100 − 20 = 80 MiB would stay free, and that is compared with
        // kFreeSpaceReserve. If fstatvfs fails, the space check is skipped.
        if (fstatvfs(f.file->fd(), &disk) == 0) {
            const qint64 free = qint64(disk.f_bavail) * qint64(disk.f_frsize);
            if (free - (size - f.received) < kFreeSpaceReserve)
                f.FailRaised(QString("%1: %2 (%3 MiB are kept free)")
                                 .arg(config_.exeDir, ErrnoText(ENOSPC))
                                 .arg(kFreeSpaceReserve >> 20));
        }
    }
    return !f.failed;
}

// Reads everything buffered. With no new data or an earlier failure, it only reports the state.
// Each chunk is admitted against the running total before it is stored, so the limits hold however
// the body is split. latest.txt collects in memory; a program's bytes go to the staged file, and
// into the hash only after the write succeeded.
bool Updater::TakeData() {
    Fetch& f = *fetches_[current_];
    const QByteArray data = reply_->readAll();
    if (f.failed || data.isEmpty()) return !f.failed;
    if (!Admit(f.received + data.size())) return false;

    if (!f.isProgram) {
        f.body += data;
    } else {
        try {
            f.file->Write(std::string_view(data.constData(), static_cast<std::size_t>(data.size())));
        } catch (const std::system_error& e) {
            f.Fail(text::kGetFailed, "write: " + ErrnoText(e.code().value()));
            return false;
        }
        f.hash.addData(data);
    }
    f.received += data.size();

    // Stop at once when the body outgrows what it was announced to be.
    const QVariant length = reply_->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && f.received > length.toLongLong())
        f.Fail(text::kGetFailed, QString("more than Content-Length %1").arg(length.toLongLong()));
    return !f.failed;
}

// Takes any data still buffered first, because finished can arrive with unread bytes. reply_ is
// cleared so that the next BeginFetch can set its own reply; this one stays readable until
// deleteLater runs back in the event loop.
void Updater::OnFinished() {
    QNetworkReply* reply = reply_;
    Fetch& f = *fetches_[current_];
    if (reply->bytesAvailable() > 0) TakeData();
    reply_ = nullptr;
    reply->deleteLater();

    // The first check that applies gives the reason, in this order: a status other than 200 (a
    // redirect included), a network error, no status at all, a body shorter than Content-Length,
    // an empty program, a size unlike the published one, and then the checksum.
    if (!f.failed) {
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (status.isValid() && status.toInt() != 200) {
            const QString reason =
                reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
            f.Fail(text::kGetFailed,
                   QString("HTTP %1 %2").arg(status.toInt()).arg(reason).trimmed());
        } else if (reply->error() != QNetworkReply::NoError) {
            f.Fail(text::kGetFailed, reply->errorString());
        } else if (!status.isValid()) {
            f.Fail(text::kGetFailed, QStringLiteral("no HTTP status"));
        } else if (length.isValid() && f.received != length.toLongLong()) {
            f.Fail(text::kGetFailed,
                   QString("received %1 of %2 bytes").arg(f.received).arg(length.toLongLong()));
        } else if (f.isProgram && f.received == 0) {
            f.Fail(text::kVerifyFailed, QStringLiteral("empty file"));
        } else if (f.expectedSize >= 0 && f.received != f.expectedSize) {
            f.Fail(text::kVerifyFailed,
                   QString("%1 bytes, published size %2").arg(f.received).arg(f.expectedSize));
        } else if (!f.expectedSha.empty() &&
                   f.hash.result().toHex().toStdString() != f.expectedSha) {
            f.Fail(text::kVerifyFailed, QStringLiteral("SHA-256 differs from the published one"));
        }
    }
    if (!f.failed && f.isProgram) {
        // The mode of the file it replaces, 0755 for a new program. The file stays open (and
        // without a name, where it has none) until it is swapped in.
        struct stat old;
        const std::string target =
            OsPath(config_.exeDir + "/" + QString::fromLatin1(Info(f.program).name));
        // Only the permission, setuid, setgid and sticky bits are copied, so an old file with mode
        // 100755 gives 0755.
        const mode_t mode = stat(target.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0755;
        // fsync puts the bytes on disk before SwapAll makes them the program.
        if (fchmod(f.file->fd(), mode) != 0 || fsync(f.file->fd()) != 0) f.Fail(text::kGetFailed, ErrnoText(errno));
    }
    if (mode_ == Mode::Check)
        FinishCheck(!f.failed);
    else
        FinishProgram(!f.failed);
}

// Reads the current fetch, so it must be called before DropFetches. A kind-and-detail failure
// follows the prefix directly; a raised message follows the prefix and two spaces.
QString Updater::FailureStatus() const {
    const Fetch& f = *fetches_[current_];
    if (f.raised) return RaisedStatus(f.failure);
    return Utf8(text::kErrorPrefix) + f.failure;
}

// The body must parse as a version table before it is written. It is saved atomically as
// latest.txt, and latest_ is replaced only after that write succeeded, so memory and file agree.
// On an offer, the status comes from the table's last "Infomation" value, and both captions are
// filled even for a program that is not offered.
void Updater::FinishCheck(bool ok) {
    CheckResult result;
    Fetch& f = *fetches_[current_];
    if (ok) {
        tarvix::TMlb2 table = NewVersionTable();
        table.LoadFromBytes(std::string_view(f.body.constData(), f.body.size()));
        if (!IsVersionTable(table)) {
            f.Fail(text::kVerifyFailed, QStringLiteral("not a version table"));
            ok = false;
        } else {
            try {
                tarvix::WriteFileAtomically(OsPath(config_.exeDir + "/latest.txt"),
                                            std::string_view(f.body.constData(), f.body.size()),
                                            0644);
                latest_ = std::move(table);
            } catch (const std::system_error& e) {
                f.FailRaised(QString::fromLocal8Bit(e.what()));
                ok = false;
            }
        }
    }
    if (!ok) {
        result.kind = CheckResult::Kind::Failed;
        result.status = FailureStatus();
        DropFetches();
        emit checkFinished(result);
        return;
    }
    DropFetches();
    const Offer offer = CompareVersions(now_, latest_);
    if (offer.upToDate) {
        result.kind = CheckResult::Kind::UpToDate;
        result.status = Utf8(text::kUpToDate);
    } else {
        result.kind = CheckResult::Kind::Offer;
        result.status = FromCp932(LastRowValue(latest_, "Infomation"));
        result.offerConsole = offer.console;
        result.offerService = offer.service;
        result.consoleCaption = FromCp932(OfferCaption(Program::Console, latest_));
        result.serviceCaption = FromCp932(OfferCaption(Program::Service, latest_));
    }
    emit checkFinished(result);
}

// Any failure drops every fetch, so a program that already arrived is not swapped in either; the
// status is read before the drop. firstDownloadDone_ is set when moving on to the second program.
void Updater::FinishProgram(bool ok) {
    if (!ok) {
        const QString status = FailureStatus();
        DropFetches();
        return EndDownload(DownloadResult::Kind::Failed, status);
    }
    if (current_ + 1 < fetches_.size()) {
        firstDownloadDone_ = true;
        ++current_;
        return BeginFetch();
    }
    SwapAll();
}

// Swaps the staged files in, in list order, and stops at the first failure; programs swapped
// before that failure stay swapped and are reported as replaced. For each program, the staged file
// is given its name, the old target is hard-linked to <name>.bak after any older .bak is removed,
// and then Commit puts the new file in place.
void Updater::SwapAll() {
    DownloadResult result;
    QString error;
    bool serviceStillRuns = false;
    const std::string folder = OsPath(config_.exeDir);

    for (auto& f : fetches_) {
        const ProgramInfo& info = Info(f->program);
        const std::string target = folder + "/" + info.name;
        const std::string backup = target + ".bak";
        // errno is read when failed is called, right after the failing call, unless the caller
        // passes a code from a caught exception.
        auto failed = [&](const char* step, int errorNumber = errno) {
            error = Utf8(text::kErrorPrefix) + Utf8(text::kSwapFailed) + " (" +
                    QString::fromLatin1(info.name) + ": " + QString::fromLatin1(step) + ": " +
                    ErrnoText(errorNumber) + ")";
        };
        try {
            f->file->Name();
        } catch (const std::system_error& e) {
            failed("name", e.code().value());
            break;
        }
        struct stat old;
        // lstat records the old program's device and inode before Commit replaces it; they are
        // what ProgramFileRuns looks for.
        const bool hadOld = lstat(target.c_str(), &old) == 0;
        if (hadOld) {
            // The old program stays reachable as <name>.bak until the next update.
            if (unlink(backup.c_str()) != 0 && errno != ENOENT) {
                failed("remove .bak");
                break;
            }
            if (link(target.c_str(), backup.c_str()) != 0) {
                failed("keep .bak");
                break;
            }
        }
        try {
            f->file->Commit();
        } catch (const std::system_error& e) {
            failed("rename", e.code().value());
            break;
        }
        (f->program == Program::Console ? result.consoleReplaced : result.serviceReplaced) = true;
        // A running process still executing the old inode keeps the old code, so the status adds a
        // note saying the service still runs the old program.
        if (f->program == Program::Service && hadOld && ProgramFileRuns(old.st_dev, old.st_ino))
            serviceStillRuns = true;
    }
    // A failing now.txt write is reported only when no swap error came first, so the first cause
    // is the one shown.
    if (result.consoleReplaced || result.serviceReplaced) {
        // Last, and only for what was really replaced.
        tarvix::TMlb2 now =
            ComposeNowTable(now_, latest_, result.consoleReplaced, result.serviceReplaced);
        try {
            tarvix::WriteFileAtomically(folder + "/now.txt", now.SaveToString(), 0644);
            now_ = std::move(now);
        } catch (const std::system_error& e) {
            if (error.isEmpty())
                error = Utf8(text::kErrorPrefix) + Utf8(text::kSwapFailed) +
                        " (now.txt: " + QString::fromLocal8Bit(e.what()) + ")";
        }
    }
    DropFetches();
    if (!error.isEmpty()) {
        result.kind = DownloadResult::Kind::Failed;
        result.status = error;
    } else {
        result.kind = DownloadResult::Kind::Completed;
        result.status = Utf8(text::kCompleted);
        if (serviceStillRuns) result.status += Utf8(text::kServiceStillRuns);
    }
    // The end is marked before the signal, so handlers reacting to it already see the download as
    // over.
    downloadEnded_ = true;
    emit downloadFinished(result);
}

void Updater::EndDownload(DownloadResult::Kind kind, const QString& status) {
    DownloadResult result;
    result.kind = kind;
    result.status = status;
    downloadEnded_ = true;
    emit downloadFinished(result);
}

void Updater::DropFetches() {
    fetches_.clear();
    current_ = 0;
}

// Scans /proc for entries starting with a digit and stats each one's exe link, which follows to
// the executable, comparing device and inode. Processes that cannot be stat'ed are skipped, and
// without /proc the answer is false.
bool ProgramFileRuns(dev_t device, ino_t inode) {
    DIR* proc = opendir("/proc");
    if (!proc) return false;
    bool found = false;
    while (dirent* entry = readdir(proc)) {
        const char* name = entry->d_name;
        if (name[0] < '0' || name[0] > '9') continue;
        struct stat st;
        const std::string exe = std::string("/proc/") + name + "/exe";
        if (stat(exe.c_str(), &st) == 0 && st.st_dev == device && st.st_ino == inode) {
            found = true;
            break;
        }
    }
    closedir(proc);
    return found;
}

}  // namespace updater
