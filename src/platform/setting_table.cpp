#include "platform/setting_table.h"

#include "foundation/whole_number.h"
#include "platform/machine_settings.h"

namespace platform {

std::optional<long long> ParseNumberSetting(const Setting& setting, std::string_view text) {
    // A lenient setting also takes tabs around the digits and a '+'.
    using P = tarvix::WholeNumberPolicy;
    const P policy{.blanks = setting.lenient ? P::Blanks::SpacesAndTabs : P::Blanks::Spaces,
                   .sign = setting.lenient ? P::Sign::PlusOrMinus : P::Sign::Minus,
                   .low = setting.low,
                   .high = setting.high};
    return tarvix::ParseWholeNumber(text, policy);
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
