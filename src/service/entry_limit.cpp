/*
 * Enforces two caps. Take decides each entry, against a shared minute opened by the first Take
 * after the previous minute ended and against each address's own minute since its last entry.
 * Count tallies refusals, Forget trims remembered addresses, and TakeLeftOut hands the tallies
 * over and starts afresh. The counters stop at the int64 maximum.
 */
#include "service/entry_limit.h"

#include <algorithm>
#include <limits>
#include <tuple>

namespace service {

namespace {

constexpr auto kMinute = std::chrono::minutes(1);

void SaturatingIncrement(std::int64_t& n) {
    if (n < std::numeric_limits<std::int64_t>::max()) ++n;
}

}  // namespace

bool EntryLimit::Take(const std::string& address, Clock::time_point now) {
    if (!started_ || now - window_ >= kMinute) {
        started_ = true;
        window_ = now;
        written_ = 0;
    }
    auto at = addresses_.find(address);
    if (at == addresses_.end()) {
        // When the map is full, Forget makes room first. If every address is still pending or
        // inside its minute, the entry is counted without an address.
        if (addresses_.size() >= bounds_.addresses_kept) Forget(now);
        if (addresses_.size() >= bounds_.addresses_kept) {  // a flood of addresses
            Count(nullptr);
            return false;
        }
        at = addresses_.emplace(address, Address{}).first;
    }
    Address& a = at->second;
    // For example, with per_minute 10, the eleventh new address in one window is counted, not
    // written.
    if ((a.logged && now - *a.logged < kMinute) || written_ >= bounds_.per_minute) {
        Count(&a);
        return false;
    }
    ++written_;
    a.logged = now;
    a.named = true;
    return true;
}

void EntryLimit::Count(Address* address) {
    SaturatingIncrement(left_out_);
    if (!address) {
        SaturatingIncrement(unremembered_);
        return;
    }
    if (address->left_out == 0) address->first_left_out = ++order_;
    SaturatingIncrement(address->left_out);
}

void EntryLimit::Forget(Clock::time_point now) {
    // An address is kept while it has refusals to report or is inside its minute, since dropping
    // it would let it write again at once.
    std::erase_if(addresses_, [&](const auto& entry) {
        const Address& a = entry.second;
        return a.left_out == 0 && (!a.logged || now - *a.logged >= kMinute);
    });
}

std::optional<EntryLimit::LeftOut> EntryLimit::TakeLeftOut(Clock::time_point now) {
    std::optional<LeftOut> left;
    if (left_out_ > 0) {
        left.emplace();
        left->entries = left_out_;
        left->more_addresses = unremembered_ > 0;
        // Those that had no entry of their own since the last summary first, then in the order
        // their first entry was left out.
        std::vector<std::tuple<bool, std::uint64_t, const std::string*, std::int64_t>> order;
        // Sorting puts addresses with named false first, then by their unique first-refusal stamp.
        for (const auto& [name, a] : addresses_)
            if (a.left_out > 0) order.emplace_back(a.named, a.first_left_out, &name, a.left_out);
        left->addresses = static_cast<std::int64_t>(order.size());
        const std::size_t named = std::min(order.size(), bounds_.addresses_named);
        std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(named),
                          order.end());
        for (std::size_t i = 0; i < named; ++i)
            left->named.emplace_back(*std::get<2>(order[i]), std::get<3>(order[i]));
    }
    for (auto& [name, a] : addresses_) {
        a.left_out = 0;
        a.named = false;
    }
    left_out_ = 0;
    unremembered_ = 0;
    Forget(now);
    return left;
}

// An addresses count of 0 means every counted entry came from addresses that were not remembered.
// With more_addresses set, the text ends in " and others", since their number is unknown.
std::string LeftOutText(const EntryLimit::LeftOut& left, std::string_view one,
                        std::string_view many) {
    std::string text = std::to_string(left.entries) + " more " +
                       std::string(left.entries == 1 ? one : many) + ", from ";
    if (left.addresses == 0) {
        text += "too many addresses to remember";
    } else {
        if (left.more_addresses) text += "more than ";
        text += std::to_string(left.addresses) +
                (left.addresses == 1 && !left.more_addresses ? " address" : " addresses");
    }
    text += ", not logged one by one";
    for (std::size_t i = 0; i < left.named.size(); ++i)
        text += (i == 0 ? ": " : ", ") + left.named[i].first + " (" +
                std::to_string(left.named[i].second) + ")";
    const auto unnamed = left.addresses - static_cast<std::int64_t>(left.named.size());
    if (left.more_addresses && !left.named.empty())
        text += " and others";
    else if (unnamed > 0)
        text += " and " + std::to_string(unnamed) + " more";
    return text;
}

}  // namespace service
