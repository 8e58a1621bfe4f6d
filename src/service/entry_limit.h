// A cap on the log entries of one kind that name a client address (a line that is no command, a
// denied connection), so that neither one client nor many addresses can fill the log: at most
// one entry an address a minute, and at most `per_minute` entries a minute over all addresses,
// the minute starting with its first entry. Nothing goes unsaid: what the cap leaves out is
// counted per address and told by one summary that the owner writes within a minute of the first
// entry left out, and at the stop. The summary names the addresses, those that had no entry of
// their own first (an attempt that came after a flood of others), up to a bound; the addresses
// remembered are bounded too, and the entries of those beyond are still counted.
//
//   if (limit.Take(address, now)) WriteEntry(address);   // else counted for the summary
//   ...within a minute, and at the stop:
//   if (const auto left = limit.TakeLeftOut(now)) WriteEntry(LeftOutText(*left, "line", "lines"));
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace service {

class EntryLimit {
  public:
    using Clock = std::chrono::steady_clock;
    struct Bounds {
        int per_minute = 10;                // entries a minute over all addresses
        std::size_t addresses_kept = 4096;  // addresses remembered at a time
        std::size_t addresses_named = 10;   // addresses a summary names
    };
    explicit EntryLimit(Bounds bounds) : bounds_(bounds) {}

    // Whether an entry for `address` may be written at `now`; else it is counted.
    bool Take(const std::string& address, Clock::time_point now);
    // Whether anything was left out since the last summary.
    bool HasLeftOut() const { return left_out_ > 0; }

    struct LeftOut {
        std::int64_t entries = 0;     // left out in all
        std::int64_t addresses = 0;   // the remembered addresses they came from
        bool more_addresses = false;  // some came from addresses not remembered
        // Up to `addresses_named` addresses and the entries each had left out.
        std::vector<std::pair<std::string, std::int64_t>> named;
    };
    // What was left out since the last summary, counted afresh from now on; nullopt when nothing.
    // `now` lets the addresses whose minute is over be forgotten.
    std::optional<LeftOut> TakeLeftOut(Clock::time_point now);

  private:
    struct Address {
        std::optional<Clock::time_point> logged;  // its last entry
        std::int64_t left_out = 0;                // since the last summary
        std::uint64_t first_left_out = 0;         // order of its first one since then
        bool named = false;                       // it had an entry since the last summary
    };
    void Forget(Clock::time_point now);
    void Count(Address* address);

    Bounds bounds_;
    Clock::time_point window_{};
    bool started_ = false;
    int written_ = 0;
    std::unordered_map<std::string, Address> addresses_;
    std::int64_t left_out_ = 0;
    std::int64_t unremembered_ = 0;  // of them, from addresses that could not be remembered
    std::uint64_t order_ = 0;
};

// "30 more lines that are no command, from 2 addresses, not logged one by one: 10.0.0.9 (1),
// 10.0.0.2 (29)", `what` being "lines that are no command"; "... and 5 more" beyond the named,
// "from more than 4096 addresses" when some were not remembered.
std::string LeftOutText(const EntryLimit::LeftOut& left, std::string_view one,
                        std::string_view many);

}  // namespace service
