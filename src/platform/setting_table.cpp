#include "platform/setting_table.h"

#include <charconv>

#include "platform/machine_settings.h"

namespace platform {

std::optional<long long> ParseNumberSetting(const Setting& setting, std::string_view text) {
    auto blank = [&](char c) { return c == ' ' || (setting.lenient && c == '\t'); };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    if (setting.lenient && !text.empty() && text.front() == '+') text.remove_prefix(1);
    long long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (value < setting.low || value > setting.high) return std::nullopt;
    return value;
}

std::optional<long long> ReadNumberSetting(const MachineSettings& settings, const Setting& setting,
                                           std::vector<std::string>* warnings) {
    const auto v = settings.Value(setting.name);
    if (!v || (setting.lenient && v->empty())) return std::nullopt;
    if (const auto n = ParseNumberSetting(setting, *v)) return n;
    if (warnings) {
        std::string what(setting.bad_text);
        if (what.empty()) {
            Setting unbounded = setting;
            unbounded.low = LLONG_MIN;
            unbounded.high = LLONG_MAX;
            what =
                std::string(ParseNumberSetting(unbounded, *v) ? "out of range" : "not a number") +
                " (" + std::to_string(setting.low) + " to " + std::to_string(setting.high) + ")";
        }
        warnings->push_back(std::string(setting.name) + ": '" + *v + "' is " + what + "; " +
                            std::to_string(setting.default_number) + " is used");
    }
    return std::nullopt;
}

}  // namespace platform
