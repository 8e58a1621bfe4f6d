// The worker thread: waits one tick length, runs one tick, and again, until it is stopped.
// Pause is cooperative: the worker halts at the next safe point (between ticks, or where a long
// step calls CheckPoint) and holds no lock while it waits.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace service {

class Worker {
  public:
    using Tick = std::function<void()>;

    Worker(Tick tick, std::chrono::milliseconds period);
    // Stops and joins without a limit. After a Stop that missed its limit the owner must not
    // destroy the worker but end the process (the thread may still be inside a long step).
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    void Start();
    void Pause();
    void Continue();
    // Asks the worker to end and waits at most `limit` for it. False when it did not end in
    // time; the thread is then left to end with the process.
    bool Stop(std::chrono::milliseconds limit);

    // For long steps inside a tick: waits while paused; false once a stop has been asked, and
    // the step should then give up without acting on what it has.
    bool CheckPoint();
    bool StopRequested() const;
    bool Paused() const;

    // The tick length: 60 s, or TARVIX_TEST_TICK_MS (test only: shortens the wait for tests).
    static std::chrono::milliseconds DefaultPeriod();

  private:
    void Run();

    Tick tick_;
    std::chrono::milliseconds period_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool stop_ = false;
    bool paused_ = false;
    bool finished_ = false;
    std::thread thread_;
};

}  // namespace service
