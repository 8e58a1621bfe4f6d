// The service object: the start, pause, continue and stop handlers, run on the event-loop
// thread, and what they create (the tables, the listeners, the worker).
#pragma once

#include <QTimer>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/machine_settings.h"
#include "service/listeners.h"
#include "service/log_kind.h"
#include "service/protocol_server.h"
#include "service/scheduler.h"
#include "service/service_log.h"
#include "service/service_state.h"
#include "service/worker.h"

namespace service {

// The log's words for a start that failed: before the reason under the failure's kind, and
// under the stop that ends such a start.
inline constexpr const char* kStartFailedText = "the start failed: ";
inline constexpr const char* kEndAfterFailedStartText =
    "the end of the failed start above; the service did not run";

class TarvixService {
  public:
    struct Options {
        std::chrono::milliseconds tick = Worker::DefaultPeriod();
        // How long the stop waits for the worker to reach a safe point.
        std::chrono::milliseconds stop_limit = std::chrono::seconds(20);
        Clock clock = &std::chrono::system_clock::now;
    };

    // `work` is what the schedules start; it must outlive the service. `confPath` is the conf
    // file (platform::MachineSettingsPath()): each start reads it once, checks that reading and
    // runs with it.
    TarvixService(QString confPath, ServiceLog& log, TickWork& work, Options options);
    TarvixService(QString confPath, ServiceLog& log, TickWork& work);
    ~TarvixService();

    // The four handlers. None throws; failures go to the log as the handlers describe.
    void TarvixServiceStart();
    void TarvixServicePause();
    void TarvixServiceContinue();
    void TarvixServiceStop();

    ServiceState& state() { return state_; }
    ServiceLog& log() { return log_; }
    Worker* worker() { return worker_.get(); }
    Listeners* listeners() { return listeners_.get(); }
    ProtocolServer* protocol() { return protocol_.get(); }

    // Why the last start failed (English, as logged), or "" after a start that succeeded.
    const std::string& StartFailure() const { return start_failure_; }
    // What the last start warned of (UTF-8, "conf: text", or "settings file: why it is kept"),
    // failed or not.
    const std::vector<std::string>& StartWarnings() const { return start_warnings_; }

    // True when the stop could not end the worker in time: the owner must then end the
    // process without destroying this object.
    bool WorkerAbandoned() const { return worker_abandoned_; }

  private:
    void StartFailed(LogKind kind, const std::string& reason);
    // A warning of the start (CP932): on standard error, and kept for -start.
    void TellStarter(const std::string& cp932);

    QString conf_path_;
    ServiceLog& log_;
    TickWork& work_;
    Options options_;
    ServiceState state_;
    std::unique_ptr<Listeners> listeners_;
    std::unique_ptr<ProtocolServer> protocol_;
    std::unique_ptr<Scheduler> scheduler_;
    std::unique_ptr<Worker> worker_;
    // Saves again, on the worker's rhythm, the tables whose last save failed.
    std::unique_ptr<QTimer> save_retry_;
    bool worker_abandoned_ = false;
    std::string start_failure_;
    std::vector<std::string> start_warnings_;
};

}  // namespace service
