#include "service/entry_limit.h"

#include <limits>

namespace service {

std::optional<std::int64_t> EntryLimit::Take(Clock::time_point now) {
    if (!started_ || now - window_ >= std::chrono::minutes(1)) {
        started_ = true;
        window_ = now;
        written_ = 0;
    }
    if (written_ >= per_minute_) {
        LeaveOut();
        return std::nullopt;
    }
    ++written_;
    const std::int64_t left_out = left_out_;
    left_out_ = 0;
    return left_out;
}

void EntryLimit::LeaveOut() {
    if (left_out_ < std::numeric_limits<std::int64_t>::max()) ++left_out_;
}

}  // namespace service
