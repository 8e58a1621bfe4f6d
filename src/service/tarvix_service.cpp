#include "service/tarvix_service.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "foundation/sjis.h"
#include "platform/smtp_client.h"

namespace service {

namespace {

const std::string kCrLf = "\r\n";

}  // namespace

TarvixService::TarvixService(platform::MachineSettings settings, ServiceLog& log, TickWork& work,
                             Options options)
    : settings_(std::move(settings)), log_(log), work_(work), options_(std::move(options)) {}

TarvixService::TarvixService(platform::MachineSettings settings, ServiceLog& log, TickWork& work)
    : TarvixService(std::move(settings), log, work, Options{}) {}

TarvixService::~TarvixService() = default;

void TarvixService::TarvixServiceStart() {
    try {
        // Machine settings: RootDir is required, Port defaults to 4006.
        const platform::ServiceSettings settings = platform::ReadServiceSettings(settings_);
        state_.root_dir = settings.root_dir;
        state_.port = settings.port;
        log_.SetRootDir(state_.root_dir);

        LoadSettingsTables(state_, true);
        {
            std::lock_guard lock(state_.tables_mutex);
            state_.tables.loaded = true;
        }

        // The log folder, one level; a failure shows only as missing log entries.
        ::mkdir(state_.LogFolder().c_str(), 0700);

        const auto port = platform::ParsePort(state_.port);
        if (!port) throw std::runtime_error("'" + state_.port + "' is not a valid port number");
        std::vector<std::string> warnings;
        ProtocolSettings protocol = ReadProtocolSettings(settings_, &warnings);
        state_.mail_tls = platform::ReadTlsPolicy(settings_, &warnings);
        if (platform::EventLog* events = log_.events()) {
            for (const auto& w : warnings) events->Write(platform::EventType::Warning, w);
        }
        listeners_ = std::make_unique<Listeners>();
        listeners_->Open(protocol.listen_address, *port);
        protocol_ = std::make_unique<ProtocolServer>(state_, log_, std::move(protocol));
        protocol_->Attach(listeners_->udp(), listeners_->tcp(), *port);

        std::string cpu;
        {
            std::lock_guard lock(state_.tables_mutex);
            if (state_.tables.env.First()) cpu = state_.tables.env.GetFieldByName("cpu");
        }
        ApplyCpu(cpu);

        scheduler_ = std::make_unique<Scheduler>(state_, log_, work_, options_.clock);
        worker_ = std::make_unique<Worker>([this] { scheduler_->TimerCheck(); }, options_.tick);
        worker_->Start();

        log_.WriteLog(50, "TarvixServiceStart.");
    } catch (const std::exception& e) {
        log_.WriteLog(0, "TarvixServiceStart." + kCrLf + e.what());
    } catch (...) {
        log_.WriteLog(0, "TarvixServiceStart." + kCrLf + "unknown exception");
    }
}

void TarvixService::TarvixServicePause() {
    log_.WriteLog(51, "TarvixServicePause.");
    if (worker_) worker_->Pause();
}

void TarvixService::TarvixServiceContinue() {
    log_.WriteLog(51, "TarvixServiceContinue.");
    if (worker_) worker_->Continue();
}

void TarvixService::TarvixServiceStop() {
    try {
        // The worker first, so that no tick changes a table or saves env.csv during or after
        // the saves below.
        if (worker_ && !worker_->Stop(options_.stop_limit)) worker_abandoned_ = true;

        {
            std::lock_guard lock(state_.tables_mutex);
            if (state_.tables.loaded) {
                SaveSettingsTables(state_, [this](const std::exception& e) {
                    log_.WriteLog(99, "TarvixServiceStop." + kCrLf + e.what());
                });
            }
        }

        log_.WriteLog(51, "TarvixServiceStop.");
        if (protocol_) protocol_->Close();
        if (listeners_) listeners_->Close();
    } catch (...) {
    }
}

}  // namespace service
