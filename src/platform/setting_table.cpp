/*
 * Turns raw machine settings into typed values (numbers, on/off switches, IPv4 addresses, text,
 * file paths, ports) as one Setting row describes them, using the row's default when a value is
 * missing or bad. Each reader takes the raw value from MachineSettings, parses it and, on a bad
 * value, builds a message with BadValueText and passes it to Refuse. Refuse either throws
 * SettingError or adds a warning, following the row's rule for the reading program. The warnings
 * vector is optional: when it is null, warnings are dropped. The readers share no state other than
 * the on/off word table.
 */
#include "platform/setting_table.h"

#include "foundation/mlb2.h"
#include "foundation/sjis.h"
#include "foundation/whole_number.h"
#include "platform/machine_settings.h"

namespace platform {

namespace {

// Accepted on/off words, matched after trimming and lowercasing; their order is also the order
// listed in the message for a bad value.
constexpr struct {
    std::string_view word;
    bool on;
} kOnOffWords[] = {{"1", true},  {"yes", true}, {"on", true},   {"true", true},
                   {"0", false}, {"no", false}, {"off", false}, {"false", false}};

// What a bad value does in `program`: the row's rule in its first reader, the default elsewhere.
BadValue EffectIn(const Setting& setting, SettingReader program) {
    // x & (~x + 1) keeps only the lowest set bit of readers, the first reader of the row; e.g.
    // readers 0b0110 gives 0b0010.
    const unsigned first = setting.readers & (~setting.readers + 1);
    // Only in that first reader, or when the caller passes kFirstReader, does the row's own rule
    // apply; every other program just falls back to the default.
    return program == kFirstReader || program == first ? setting.bad_value : BadValue::kDefaultUsed;
}

void Warn(std::vector<std::string>* warnings, std::string text) {
    if (warnings) warnings->push_back(std::move(text));
}

// Adds "; then" only when then is not empty: "Port is empty" and "80 is used" become "Port is
// empty; 80 is used".
std::string Joined(std::string_view first, std::string_view then) {
    return then.empty() ? std::string(first) : std::string(first) + "; " + std::string(then);
}

// A bad value told by `text`, as the row says for `program`: a SettingError, or a warning (the
// caller then uses the default).
void Refuse(const Setting& setting, SettingReader program, std::string text,
            std::vector<std::string>* warnings) {
    // When the start fails, the throw ends the read; otherwise the warning is kept and the caller
    // goes on with the default.
    if (EffectIn(setting, program) == BadValue::kStartFails) throw SettingError(text);
    Warn(warnings, std::move(text));
}

void Bad(const Setting& setting, SettingReader program, std::string_view value,
         std::string_view what, std::string_view then, std::vector<std::string>* warnings) {
    Refuse(setting, program,
           BadValueText(setting, EffectIn(setting, program), value, what, then), warnings);
}

std::optional<bool> ParseOnOff(std::string_view text) {
    const std::string word = sjis::LowerAscii(tarvix::TrimSpaces(text));
    for (const auto& w : kOnOffWords)
        if (word == w.word) return w.on;
    return std::nullopt;
}

std::optional<QHostAddress> ParseIpv4(std::string_view text) {
    const QHostAddress address(QString::fromLatin1(tarvix::TrimSpaces(text).c_str()));
    if (address.protocol() != QAbstractSocket::IPv4Protocol) return std::nullopt;
    return address;
}

}  // namespace

std::string BadValueText(const Setting& setting, BadValue effect, std::string_view value,
                         std::string_view what, std::string_view then) {
    // The quoting differs by effect: "Port 'abc' ..." when the start fails, "Port: 'abc' ..." when
    // the default is used instead.
    const std::string named =
        std::string(setting.name) + (effect == BadValue::kStartFails ? " '" : ": '");
    return Joined(named + std::string(value) + "' " + std::string(what), then);
}

std::optional<long long> ParseNumberSetting(const Setting& setting, std::string_view text) {
    // A lenient setting also takes tabs around the digits and a '+'.
    using P = tarvix::WholeNumberPolicy;
    const P policy{.blanks = setting.lenient ? P::Blanks::SpacesAndTabs : P::Blanks::Spaces,
                   .sign = setting.lenient ? P::Sign::PlusOrMinus : P::Sign::Minus,
                   .low = setting.low,
                   .high = setting.high};
    return tarvix::ParseWholeNumber(text, policy);
}

long long ReadNumberSetting(const MachineSettings& settings, const Setting& setting,
                            std::vector<std::string>* warnings, SettingReader program) {
    const auto v = settings.Value(setting.name);
    // A missing value gives the default; a lenient row treats an empty value as missing too, while
    // a strict row sends it to the parser and its error path.
    if (!v || (setting.lenient && v->empty())) return setting.default_number;
    if (const auto n = ParseNumberSetting(setting, *v)) return *n;
    std::string what = "is " + std::string(setting.bad_text);
    // Without its own bad text, the value is parsed again with no limits, to tell a range error
    // from a non-number: with limits 1 to 10, "20" reads "is out of range (1 to 10)".
    if (setting.bad_text.empty()) {
        Setting unbounded = setting;
        unbounded.low = LLONG_MIN;
        unbounded.high = LLONG_MAX;
        what =
            std::string(ParseNumberSetting(unbounded, *v) ? "is out of range" : "is not a number") +
            " (" + std::to_string(setting.low) + " to " + std::to_string(setting.high) + ")";
    }
    Bad(setting, program, *v, what, std::to_string(setting.default_number) + " is used", warnings);
    return setting.default_number;
}

std::optional<QHostAddress> ReadIpv4Setting(const MachineSettings& settings, const Setting& setting,
                                            std::vector<std::string>* warnings,
                                            SettingReader program) {
    const auto v = settings.Value(setting.name);
    // A value of only spaces counts as unset; a bad value is refused, then the default below is
    // used, and an empty default gives nullopt.
    if (v && !tarvix::TrimSpaces(*v).empty()) {
        if (const auto address = ParseIpv4(*v)) return address;
        Bad(setting, program, *v, "is not an IPv4 address", setting.then_text, warnings);
    }
    if (setting.default_text.empty()) return std::nullopt;
    return ParseIpv4(setting.default_text);
}

bool ReadOnOffSetting(const MachineSettings& settings, const Setting& setting,
                      std::vector<std::string>* warnings, SettingReader program) {
    // The default text is read with the same words; a default that does not read counts as off.
    const bool byDefault = ParseOnOff(setting.default_text).value_or(false);
    const auto v = settings.Value(setting.name);
    if (!v) return byDefault;
    const auto on = ParseOnOff(*v);
    if (!on) {
        std::string words;
        for (const auto& w : kOnOffWords)
            words += (words.empty() ? "" : ", ") + std::string(w.word);
        Bad(setting, program, *v, "is not one of " + words, setting.then_text, warnings);
        return byDefault;
    }
    // A switch with unsafe text is accepted when off, but a warning is still added.
    if (!*on && !setting.unsafe_text.empty())
        Warn(warnings, std::string(setting.name) + " " + std::string(setting.unsafe_text));
    return *on;
}

std::string ReadTextSetting(const MachineSettings& settings, const Setting& setting,
                            std::vector<std::string>* warnings, SettingReader program) {
    const auto v = settings.Value(setting.name);
    // A missing value warns with the unsafe text and gives the default, while a value that is
    // present but empty is refused below.
    if (!v) {
        if (!setting.unsafe_text.empty())
            Warn(warnings, std::string(setting.name) + " " + std::string(setting.unsafe_text));
        return std::string(setting.default_text);
    }
    if (!v->empty()) return *v;
    // Nothing to quote: "Name is empty".
    Refuse(setting, program, Joined(std::string(setting.name) + " is empty", setting.then_text),
           warnings);
    return std::string(setting.default_text);
}

std::optional<std::string> ReadFileSetting(const MachineSettings& settings, const Setting& setting,
                                           std::vector<std::string>* warnings,
                                           const std::function<bool(const std::string&)>& usable) {
    const auto v = settings.Value(setting.name);
    if (!v || v->empty()) return std::nullopt;
    std::string path;
    // When the value does not convert from Shift_JIS to UTF-8, its bytes are kept as they are.
    if (!sjis::TryToUtf8(*v, path)) path = *v;
    // Checked only where a warning can be told: the check may read the file.
    if (warnings && usable && !usable(path)) {
        Warn(warnings,
             Joined(std::string(setting.name) + ": " + std::string(setting.bad_text) + " " + path,
                    setting.then_text));
    }
    return path;
}

std::uint16_t PortSettingValue(const Setting& setting, std::string_view stored,
                               std::vector<std::string>* warnings, SettingReader program) {
    if (const auto port = tarvix::ReadPort(stored)) return *port;
    // When the start fails, Bad throws, so no "is used" text is added for a default that is never
    // reached.
    const bool fails = EffectIn(setting, program) == BadValue::kStartFails;
    Bad(setting, program, stored,
        "is not a valid port number (" + std::to_string(setting.low) + " to " +
            std::to_string(setting.high) + ")",
        fails ? "" : std::to_string(setting.default_number) + " is used", warnings);
    return static_cast<std::uint16_t>(setting.default_number);
}

}  // namespace platform
