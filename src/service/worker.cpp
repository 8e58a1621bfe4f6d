/*
 * Runs tick_ on its own thread once per period_. stop_, paused_ and finished_ are guarded by
 * mutex_, and one condition variable serves every wait: Run's, Stop's wait for finished_, and
 * CheckPoint's. A Stop without a Start returns true at once.
 */
#include "service/worker.h"

#include <cstdlib>

#include "foundation/whole_number.h"

namespace service {

Worker::Worker(Tick tick, std::chrono::milliseconds period)
    : tick_(std::move(tick)), period_(period) {}

// Waits for the thread without a limit, including a tick that is still running.
Worker::~Worker() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

std::chrono::milliseconds Worker::DefaultPeriod() {
    if (const char* env = std::getenv("TARVIX_TEST_TICK_MS")) {
        // The variable is used only when it parses as a whole number of at least 1; otherwise the
        // period is 60 s.
        if (const auto ms = tarvix::ParseWholeNumber(env, {.low = 1}))
            return std::chrono::milliseconds(*ms);
    }
    return std::chrono::seconds(60);
}

void Worker::Start() {
    // A second Start does nothing while the thread object is still joinable.
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
}

void Worker::Pause() {
    std::lock_guard lock(mutex_);
    paused_ = true;
}

void Worker::Continue() {
    {
        std::lock_guard lock(mutex_);
        paused_ = false;
    }
    cv_.notify_all();
}

bool Worker::Stop(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    stop_ = true;
    cv_.notify_all();
    if (!thread_.joinable()) return true;
    // finished_ is set only after Run leaves its loop, so a long tick makes this time out, and the
    // thread is then left unjoined.
    const bool done = cv_.wait_for(lock, limit, [this] { return finished_; });
    lock.unlock();
    if (done) thread_.join();
    return done;
}

bool Worker::CheckPoint() {
    std::unique_lock lock(mutex_);
    // Pause needs no notify here, since paused_ is read again on each wake.
    cv_.wait(lock, [this] { return stop_ || !paused_; });
    return !stop_;
}

bool Worker::StopRequested() const {
    std::lock_guard lock(mutex_);
    return stop_;
}

bool Worker::Paused() const {
    std::lock_guard lock(mutex_);
    return paused_;
}

void Worker::Run() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
        // The period runs from the end of one tick to the start of the next.
        cv_.wait_for(lock, period_, [this] { return stop_; });
        cv_.wait(lock, [this] { return stop_ || !paused_; });
        if (stop_) break;
        // The lock is released during the tick so that Pause, Stop and CheckPoint can take it.
        lock.unlock();
        tick_();
        lock.lock();
    }
    // Set under the lock before notifying, so Stop's predicate sees it.
    finished_ = true;
    cv_.notify_all();
}

}  // namespace service
