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
#include "service/write_restriction.h"

namespace service {

TarvixService::TarvixService(QString confPath, ServiceLog& log, TickWork& work, Options options)
    : conf_path_(std::move(confPath)), log_(log), work_(work), options_(std::move(options)) {}

TarvixService::TarvixService(QString confPath, ServiceLog& log, TickWork& work)
    : TarvixService(std::move(confPath), log, work, Options{}) {}

TarvixService::~TarvixService() = default;

void TarvixService::TarvixServiceStart() {
    start_failure_.clear();
    start_warnings_.clear();
    // One reading of the conf file for the whole start: what it checks is what it runs with.
    const platform::MachineSettings conf(conf_path_);
    try {
        // A conf file that exists but cannot be read would otherwise look like one without
        // RootDir.
        if (const auto problem = conf.ReadProblem()) throw std::runtime_error(*problem);
        // A line the reader does not take as written would run with another pass phrase,
        // allow-list or port than the administrator wrote: refuse it (after RootDir, so that
        // the log can tell, unless the line is what hid RootDir). Harmless ones are warnings.
        std::vector<platform::MachineSettings::LineProblem> lines, harmless;
        for (auto& problem : conf.LinesNotTakenWhole())
            (problem.refuses ? lines : harmless).push_back(std::move(problem));
        auto refuseLines = [&] {
            std::string text = conf.LineProblemText(lines.front());
            if (lines.size() > 1)
                text += " (and " + std::to_string(lines.size() - 1) + " more such lines)";
            throw std::runtime_error(text);
        };
        // Machine settings: RootDir is required, Port defaults to 4006.
        platform::ServiceSettings settings;
        try {
            settings = platform::ReadServiceSettings(conf);
        } catch (const platform::RootDirMissing&) {
            if (!lines.empty()) refuseLines();
            throw;
        }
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

        if (!lines.empty()) refuseLines();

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
        // Logged as errors, and named at once to whoever started the service: a refused quota.csv
        // means no quota is enforced.
        for (const std::string& refused : LoadSettingsTables(state_, true)) {
            log_.WriteLog(kLogSystemError, {"TarvixServiceStart.", refused});
            TellStarter(refused);
        }
        {
            std::lock_guard lock(state_.tables_mutex);
            state_.tables.loaded = true;
        }
        for (const std::string& warning : OpenRestrictionRecord(state_)) {
            log_.WriteLog(kLogAccessRightsFailed, {"TarvixServiceStart.", warning});
            TellStarter(warning);
        }

        const std::uint16_t port = platform::PortSettingValue(platform::conf::kPort, state_.port);
        std::vector<std::string> warnings;
        for (const auto& line : harmless)
            warnings.push_back("line " + std::to_string(line.line) + ": " + line.what);
        for (const std::string& key : conf.UnknownKeys())
            warnings.push_back(platform::MachineSettings::UnknownKeyText(key) + "; it is ignored");
        for (std::string& repeated : conf.RepeatedNames())
            warnings.push_back(std::move(repeated));
        ProtocolSettings protocol = ReadProtocolSettings(conf, &warnings);
        state_.mail_tls = platform::ReadTlsPolicy(conf, &warnings);
        work_.ReadSettings(conf, &warnings);
        // Where the administrator looks: the daily log, syslog and standard error (the journal
        // under systemd).
        for (const auto& w : warnings) {
            const std::string text = conf.PathText() + ": " + w;
            log_.WriteLog(kLogInformation, {"TarvixServiceStart.", text});
            if (platform::EventLog* events = log_.events())
                events->Write(platform::EventType::Warning, text);
            TellStarter(text);
        }
        listeners_ = std::make_unique<Listeners>();
        try {
            listeners_->Open(protocol.listen_address, port);
        } catch (const std::exception& e) {
            throw std::runtime_error(conf.PathText() + ": Port " + std::to_string(port) +
                                     " on ListenAddress " +
                                     protocol.listen_address.toString().toStdString() +
                                     " cannot be used: " + e.what());
        }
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
        work_.Prepare(state_, log_, conf, *worker_);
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
        StartFailed(kLogNoRootDir, e.what());
    } catch (const platform::SettingError& e) {
        // A value of the conf file: named with the file, as its warnings are.
        StartFailed(kLogSystemError, conf.PathText() + ": " + e.what());
    } catch (const std::exception& e) {
        StartFailed(kLogSystemError, e.what());
    } catch (...) {
        StartFailed(kLogSystemError, "unknown exception");
    }
}

void TarvixService::TellStarter(const std::string& cp932) {
    std::string utf8;
    if (!sjis::TryToUtf8(cp932, utf8)) utf8 = cp932;
    std::fprintf(stderr, "TarvoService: %s\n", utf8.c_str());
    start_warnings_.push_back(std::move(utf8));
}

void TarvixService::StartFailed(LogKind kind, const std::string& reason) {
    start_failure_ = reason;
    // The kind's text alone reads like any other error (or, for RootDir, like one reason).
    log_.WriteLog(kind, {"TarvixServiceStart.", kStartFailedText + reason});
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

        // The record of the restrictions, rewritten with what is in force, unless an abandoned
        // worker may still append to it.
        if (!worker_abandoned_) CloseRestrictionRecord(state_, log_);

        // What the log caps left out goes before the stop's entry.
        if (protocol_) protocol_->WriteLeftOut();
        // After a failed start the stop is the end of that start, not of a service that ran.
        if (start_failure_.empty())
            log_.WriteLog(kLogServiceStopped, "TarvixServiceStop.");
        else
            log_.WriteLog(kLogServiceStopped, {"TarvixServiceStop.", kEndAfterFailedStartText});
        if (protocol_) protocol_->Close();
        if (listeners_) listeners_->Close();
    } catch (...) {
    }
}

}  // namespace service
