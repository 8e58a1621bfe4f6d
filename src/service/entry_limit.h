// A cap on log entries of one kind over all clients: at most `per_minute` in a minute, the minute
// starting with its first entry. Those over it are counted and named by the next entry written,
// so that many clients (or many addresses of one) cannot fill the log, and nothing goes unsaid.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace service {

class EntryLimit {
  public:
    using Clock = std::chrono::steady_clock;
    explicit EntryLimit(int per_minute) : per_minute_(per_minute) {}

    // Whether an entry may be written at `now`: then how many were left out since the last one
    // written (the count starts again), else nullopt (it is counted).
    std::optional<std::int64_t> Take(Clock::time_point now);
    // An entry left out for another reason, named with the next one all the same.
    void LeaveOut();

  private:
    int per_minute_;
    Clock::time_point window_{};
    bool started_ = false;
    int written_ = 0;
    std::int64_t left_out_ = 0;
};

}  // namespace service
