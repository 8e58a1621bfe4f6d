// This computer's quota service as the console sees it: its state code, how the environment
// page shows that code, and start and stop waited for with a limit.
#pragma once

#include <QColor>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/service_control.h"

namespace console {

// The limit of every wait for the service (start, stop, the install and remove runs).
inline constexpr std::chrono::seconds kServiceWaitLimit{120};

// The state display of one state code: EdtServiceStatus's text (CP932) and colour, and the
// enabled states of the four service buttons.
struct ServiceDisplay {
    std::string text;
    QColor colour;
    bool start = false;   // BtnServiceStart
    bool stop = false;    // BtnServiceStop (never visible)
    bool create = false;  // BtnServiceCre
    bool remove = false;  // BtnServiceDel
};

// Codes 0, 1, 2; any other code leaves the display unchanged (nullopt).
std::optional<ServiceDisplay> DisplayForState(int code);

enum class WaitOutcome {
    Done,      // the service reports the state asked for
    Failed,    // the control layer refused (not installed, did not start, ...)
    TimedOut,  // the limit passed
};

class LocalService {
  public:
    virtual ~LocalService() = default;
    // 0 not installed (or unreadable), 1 running, 2 installed and not running.
    virtual int State() = 0;
    virtual WaitOutcome Start() = 0;
    virtual WaitOutcome Stop() = 0;
    // The text of the last Failed outcome (operating-system text).
    virtual std::string LastError() const = 0;
};

// On the service-control layer. The control call runs on a thread of its own so that the
// limit holds whatever the backend does; a call that outlives the limit finishes unobserved.
class PlatformLocalService final : public LocalService {
  public:
    explicit PlatformLocalService(std::chrono::milliseconds limit = kServiceWaitLimit);
    int State() override;
    WaitOutcome Start() override;
    WaitOutcome Stop() override;
    std::string LastError() const override { return error_; }

  private:
    WaitOutcome Wait(bool start);

    std::chrono::milliseconds limit_;
    std::string error_;
};

}  // namespace console
