#include "service/tarvix_service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "foundation/atomic_file.h"
#include "foundation/settings_rows.h"
#include "foundation/sjis.h"
#include "platform/smtp_client.h"
#include "service/quota_check.h"

namespace service {

TarvixService::TarvixService(platform::MachineSettings settings, ServiceLog& log, TickWork& work,
                             Options options)
    : settings_(std::move(settings)), log_(log), work_(work), options_(std::move(options)) {}

TarvixService::TarvixService(platform::MachineSettings settings, ServiceLog& log, TickWork& work)
    : TarvixService(std::move(settings), log, work, Options{}) {}

TarvixService::~TarvixService() = default;

void TarvixService::TarvixServiceStart() {
    start_failure_.clear();
    start_warnings_.clear();
    try {
        // A conf file that exists but cannot be read would otherwise look like one without
        // RootDir.
        const std::string conf = settings_.path().toStdString();
        if (const int fd = ::open(conf.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); fd >= 0) {
            struct stat st {};
            const bool folder = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
            ::close(fd);
            if (folder) throw std::runtime_error(settings_.PathText() + " is a folder, not a file");
        } else if (errno != ENOENT) {
            const int error = errno;
            throw std::runtime_error("cannot read " + settings_.PathText() + ": " +
                                     std::strerror(error));
        }
        // Machine settings: RootDir is required, Port defaults to 4006.
        const platform::ServiceSettings settings = platform::ReadServiceSettings(settings_);
        state_.root_dir = settings.root_dir;
        state_.port = settings.port;
        log_.SetRootDir(state_.root_dir);
        {
            // Without its folder the service would acknowledge writes that it can never save.
            const std::string root = state_.FilePath("");
            struct stat st {};
            if (::stat(root.c_str(), &st) != 0) {
                const int error = errno;
                throw std::runtime_error("RootDir '" + state_.root_dir +
                                         "' cannot be used: " + std::strerror(error));
            }
            if (!S_ISDIR(st.st_mode))
                throw std::runtime_error("RootDir '" + state_.root_dir + "' is not a folder");
        }
        // The log folder, one level, first: a start that fails below is logged there.
        ::mkdir(state_.LogFolder().c_str(), 0700);

        // A value the INI reader would cut short runs with a different pass phrase or
        // allow-list than the administrator wrote: refuse it.
        if (const auto cut = settings_.CutValues(); !cut.empty()) {
            throw std::runtime_error(settings_.PathText() + ": the value of " + cut.front() +
                                     " holds a ';' outside double quotes, which would cut it "
                                     "short; write the value in double quotes");
        }

        // Saves that were killed may have left their finished temporary files.
        for (TableId id : kAllTables) {
            const std::string path = state_.TableFile(id);
            tarvix::RemoveStaleTemporaries(path);
            try {
                if (const std::string target = tarvix::FollowFinalLinks(path); target != path)
                    tarvix::RemoveStaleTemporaries(target);
            } catch (const std::system_error&) {
            }
        }
        for (const std::string& refused : LoadSettingsTables(state_, true))
            log_.WriteLog(kLogSystemError, {"TarvixServiceStart.", refused});
        {
            std::lock_guard lock(state_.tables_mutex);
            state_.tables.loaded = true;
        }

        const std::uint16_t port = platform::PortSettingValue(platform::conf::kPort, state_.port);
        std::vector<std::string> warnings;
        for (const std::string& key : settings_.UnknownKeys()) {
            std::string name;
            if (!sjis::TryFromUtf8(key, name)) name = "(a name that is not UTF-8)";
            warnings.push_back(name + " is not a known setting; it is ignored");
        }
        ProtocolSettings protocol = ReadProtocolSettings(settings_, &warnings);
        state_.mail_tls = platform::ReadTlsPolicy(settings_, &warnings);
        work_.ReadSettings(settings_, &warnings);
        // Where the administrator looks: the daily log, syslog and standard error (the journal
        // under systemd).
        for (const auto& w : warnings) {
            const std::string text = settings_.PathText() + ": " + w;
            log_.WriteLog(kLogInformation, {"TarvixServiceStart.", text});
            if (platform::EventLog* events = log_.events())
                events->Write(platform::EventType::Warning, text);
            std::string utf8;
            if (!sjis::TryToUtf8(text, utf8)) utf8 = text;
            std::fprintf(stderr, "TarvoService: %s\n", utf8.c_str());
            start_warnings_.push_back(std::move(utf8));
        }
        listeners_ = std::make_unique<Listeners>();
        listeners_->Open(protocol.listen_address, port);
        protocol_ = std::make_unique<ProtocolServer>(state_, log_, std::move(protocol));
        protocol_->Attach(listeners_->udp(), listeners_->tcp(), port);

        CpuPriority cpu = CpuPriority::Normal;
        {
            std::lock_guard lock(state_.tables_mutex);
            cpu = ReadCpuPriority(tarvix::ReadEnvironment(state_.tables.env).cpu);
        }
        ApplyCpu(cpu);

        scheduler_ = std::make_unique<Scheduler>(state_, log_, work_, options_.clock);
        worker_ = std::make_unique<Worker>([this] { scheduler_->TimerCheck(); }, options_.tick);
        work_.Prepare(state_, log_, settings_, *worker_);
        worker_->Start();

        save_retry_ = std::make_unique<QTimer>();
        QObject::connect(save_retry_.get(), &QTimer::timeout, [this] {
            std::lock_guard lock(state_.tables_mutex);
            // The failure was logged when it happened; a retry only tries.
            if (state_.tables.SavePending())
                SaveSettingsTables(
                    state_, [](const std::exception&) {}, true);
        });
        save_retry_->start(options_.tick);

        log_.WriteLog(kLogServiceStarted, "TarvixServiceStart.");
    } catch (const platform::RootDirMissing& e) {
        // The one failure that the kind's text names.
        start_failure_ = e.what();
        log_.WriteLog(kLogNoRootDir, {"TarvixServiceStart.", e.what()});
    } catch (const std::exception& e) {
        start_failure_ = e.what();
        log_.WriteLog(kLogSystemError, {"TarvixServiceStart.", e.what()});
    } catch (...) {
        start_failure_ = "unknown exception";
        log_.WriteLog(kLogSystemError, {"TarvixServiceStart.", "unknown exception"});
    }
}

void TarvixService::TarvixServicePause() {
    log_.WriteLog(kLogServiceStopped, "TarvixServicePause.");
    if (worker_) worker_->Pause();
}

void TarvixService::TarvixServiceContinue() {
    log_.WriteLog(kLogServiceStopped, "TarvixServiceContinue.");
    if (worker_) worker_->Continue();
}

void TarvixService::TarvixServiceStop() {
    try {
        // The worker first, so that no tick changes a table or saves env.csv during or after
        // the saves below.
        if (worker_) work_.RequestStop();
        if (worker_ && !worker_->Stop(options_.stop_limit)) worker_abandoned_ = true;
        save_retry_.reset();

        {
            std::lock_guard lock(state_.tables_mutex);
            if (state_.tables.loaded) {
                SaveSettingsTables(state_, [this](const std::exception& e) {
                    log_.WriteLog(kLogSystemError, {"TarvixServiceStop.", e.what()});
                });
            }
        }

        log_.WriteLog(kLogServiceStopped, "TarvixServiceStop.");
        if (protocol_) protocol_->Close();
        if (listeners_) listeners_->Close();
    } catch (...) {
    }
}

}  // namespace service
