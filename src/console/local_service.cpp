/*
 * Maps the service's state code to the environment page's display and starts or stops the service
 * through the platform control layer with a time limit. Wait hands the control call to a detached
 * thread and blocks on a condition variable until the thread reports or limit_ passes; error_ is
 * updated only when the report arrives in time.
 */
#include "console/local_service.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "console/console_texts.h"
#include "console/ui_text.h"

namespace console {

// Not installed offers only create; running offers stop and remove; stopped offers start and
// remove, in ServiceDisplay's field order.
std::optional<ServiceDisplay> DisplayForState(int code) {
    switch (code) {
        case 0:
            return ServiceDisplay{
                Cp932(text::kServiceNotInstalled), QColor(255, 255, 0), false, false, true, false};
        case 1:
            return ServiceDisplay{
                Cp932(text::kServiceRunning), QColor(0, 255, 255), false, true, false, true};
        case 2:
            return ServiceDisplay{
                Cp932(text::kServiceStopped), QColor(255, 0, 0), true, false, false, true};
        default:
            return std::nullopt;
    }
}

PlatformLocalService::PlatformLocalService(std::chrono::milliseconds limit) : limit_(limit) {}

// Any exception while reading the status counts as 0, not installed.
int PlatformLocalService::State() {
    try {
        return static_cast<int>(platform::ServiceControl::Create()->Status());
    } catch (const std::exception&) {
        return 0;
    }
}

WaitOutcome PlatformLocalService::Start() { return Wait(true); }
WaitOutcome PlatformLocalService::Stop() { return Wait(false); }

WaitOutcome PlatformLocalService::Wait(bool start) {
    struct Shared {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        std::string error;
    };
    // Both sides own the shared state, so a thread that finishes after a timeout still writes into
    // live memory.
    auto shared = std::make_shared<Shared>();
    std::thread([shared, start] {
        std::string error;
        try {
            auto control = platform::ServiceControl::Create();
            if (start) {
                control->Start();
            } else {
                control->Stop();
            }
        } catch (const std::exception& e) {
            error = e.what();
            // An exception with empty text still counts as a failure, because an empty error means
            // Done.
            if (error.empty()) error = "failed";
        }
        std::lock_guard lock(shared->m);
        shared->done = true;
        shared->error = std::move(error);
        shared->cv.notify_all();
    }).detach();
    std::unique_lock lock(shared->m);
    if (!shared->cv.wait_for(lock, limit_, [&] { return shared->done; })) {
        return WaitOutcome::TimedOut;
    }
    error_ = shared->error;
    return error_.empty() ? WaitOutcome::Done : WaitOutcome::Failed;
}

}  // namespace console
