// Every value of the machine settings file that a program of the system reads: its name, which
// programs read it, its type, range and default, what a bad value does and the words the start
// uses for it. The known names (and so the unknown-name warnings), the readers below, their
// defaults and their warnings come from here; the README's configuration reference lists the
// same settings (a test compares the two).
//
//   const int n = int(platform::ReadNumberSetting(conf, platform::conf::kMaxClients, &warnings));
//   if (auto a = platform::ReadIpv4Setting(conf, platform::conf::kListenAddress)) ...
//
// A bad value does what its row's `bad_value` says in the first program of `readers` (the
// service, for a setting that it reads): a SettingError for kStartFails, else a warning and the
// default. Other programs keep the default for every bad value.
//
// A new setting: a row here, its place in kSettings, a line in the README's reference, and the
// read (one of the readers below) in the program that uses it.
#pragma once

#include <QHostAddress>
#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/protocol_defaults.h"

namespace platform {

class MachineSettings;

// Which programs read a setting; kFirstReader: the first of a setting's `readers`.
enum SettingReader : unsigned {
    kFirstReader = 0,
    kReadByService = 1,
    kReadByConsole = 2,
    kReadByUtility = 4,
    kReadByUpdater = 8,
};

enum class SettingType {
    kFolder,
    kFile,         // ReadFileSetting
    kText,         // ReadTextSetting; empty is a bad value
    kPort,         // PortSettingValue
    kIpv4,         // ReadIpv4Setting: a dotted IPv4 address; blank is absent
    kNetworks,     // IPv4 networks and addresses
    kWholeNumber,  // ReadNumberSetting
    kOnOff,        // ReadOnOffSetting
    kUrl,
    kHostPort,
};

enum class BadValue {
    kStartFails,   // the program does not start
    kDefaultUsed,  // named in a warning; the default is used
    kWarned,       // named in a warning; the value is used all the same
    kUsedAsIs,     // not checked at the start; what uses it fails later
};

// One row. The steps after the name say only what a row has: `.Numbers(1, 65535, 4006)`.
struct Setting {
    std::string_view name;
    unsigned readers = 0;
    SettingType type = SettingType::kText;
    BadValue bad_value = BadValue::kUsedAsIs;
    // Whole numbers and ports: the range and the default.
    long long low = 0, high = 0, default_number = 0;
    // Other types: the default as the README gives it (empty: none or not a fixed value).
    std::string_view default_text;
    // What a warning says a bad value is, instead of the type's own words ("out of range (1 to
    // 100000)"); for a file, what is wrong with it, before its path.
    std::string_view bad_text;
    // What a warning or a failure says happens then; empty: whole numbers name the default used,
    // other types say nothing.
    std::string_view then_text;
    // A warning at every start, after the name, for a value that leaves the installation open:
    // a text that is absent, an on/off that is off.
    std::string_view unsafe_text;
    // Whole numbers: tabs trimmed too, a '+' allowed and an empty value taken as absent; without
    // it only spaces are trimmed and an empty value is not a number.
    bool lenient = false;

    constexpr Setting(std::string_view name_, unsigned readers_, SettingType type_,
                      BadValue bad_value_)
        : name(name_), readers(readers_), type(type_), bad_value(bad_value_) {}
    constexpr Setting Numbers(long long low_, long long high_, long long default_) const {
        Setting s = *this;
        s.low = low_;
        s.high = high_;
        s.default_number = default_;
        return s;
    }
    constexpr Setting Default(std::string_view text) const {
        return With(&Setting::default_text, text);
    }
    constexpr Setting BadText(std::string_view text) const {
        return With(&Setting::bad_text, text);
    }
    constexpr Setting ThenText(std::string_view text) const {
        return With(&Setting::then_text, text);
    }
    constexpr Setting UnsafeText(std::string_view text) const {
        return With(&Setting::unsafe_text, text);
    }
    constexpr Setting Lenient() const {
        Setting s = *this;
        s.lenient = true;
        return s;
    }

  private:
    constexpr Setting With(std::string_view Setting::*text, std::string_view value) const {
        Setting s = *this;
        s.*text = value;
        return s;
    }
};

namespace conf {

inline constexpr Setting kRootDir("RootDir", kReadByService | kReadByConsole, SettingType::kFolder,
                                  BadValue::kStartFails);
inline constexpr Setting kPort = Setting("Port", kReadByService | kReadByConsole | kReadByUtility,
                                         SettingType::kPort, BadValue::kStartFails)
                                     .Numbers(1, 65535, tarvix::kDefaultPort);
inline constexpr Setting kListenAddress =
    Setting("ListenAddress", kReadByService | kReadByUtility, SettingType::kIpv4,
            BadValue::kStartFails)
        .Default("0.0.0.0");
inline constexpr Setting kPassPhrase =
    Setting("PassPhrase", kReadByService | kReadByConsole | kReadByUtility, SettingType::kText,
            BadValue::kStartFails)
        .Default(tarvix::kDefaultProtocolPassPhrase)
        .ThenText("write the pass phrase, or remove the line for the default")
        .UnsafeText(
            "is not set; the built-in pass phrase is in use, which anyone can look up: "
            "set one here and the same in the conf of the consoles and utilities");
inline constexpr Setting kAllowedClients("AllowedClients", kReadByService, SettingType::kNetworks,
                                         BadValue::kStartFails);
inline constexpr Setting kMaxClients =
    Setting("MaxClients", kReadByService, SettingType::kWholeNumber, BadValue::kDefaultUsed)
        .Numbers(1, 100000, 32);
inline constexpr Setting kMaxClientsPerHost =
    Setting("MaxClientsPerHost", kReadByService, SettingType::kWholeNumber, BadValue::kDefaultUsed)
        .Numbers(1, 100000, 8);
inline constexpr Setting kIdleTimeout =
    Setting("IdleTimeout", kReadByService, SettingType::kWholeNumber, BadValue::kDefaultUsed)
        .Numbers(1, 86400 * 7, 300);
inline constexpr Setting kMaxWriteRows =
    Setting("MaxWriteRows", kReadByService, SettingType::kWholeNumber, BadValue::kDefaultUsed)
        .Numbers(1, 100000000, 100000);
inline constexpr Setting kMaxWriteBytes =
    Setting("MaxWriteBytes", kReadByService, SettingType::kWholeNumber, BadValue::kDefaultUsed)
        .Numbers(65536, 1LL << 34, 64LL << 20);
inline constexpr Setting kMaxQueuedBytes =
    Setting("MaxQueuedBytes", kReadByService, SettingType::kWholeNumber, BadValue::kDefaultUsed)
        .Numbers(4096, 1LL << 32, 1LL << 20);
inline constexpr Setting kSmtpTlsCaFile =
    Setting("SmtpTlsCaFile", kReadByService | kReadByConsole, SettingType::kFile, BadValue::kWarned)
        .BadText("no certificate could be read from")
        .ThenText("mail over TLS will fail");
inline constexpr Setting kSmtpTlsVerify =
    Setting("SmtpTlsVerify", kReadByService | kReadByConsole, SettingType::kOnOff,
            BadValue::kDefaultUsed)
        .Default("on")
        .ThenText("the certificate is checked")
        .UnsafeText("is off: the mail server's certificate is not checked");
inline constexpr Setting kCommandDir("CommandDir", kReadByService, SettingType::kFolder,
                                     BadValue::kUsedAsIs);
// The longest time a command may run is what the steady clock can count (about 292 years).
inline constexpr long long kLongestCommandSeconds = 9223372036;  // INT64_MAX nanoseconds
inline constexpr Setting kCommandTimeout =
    Setting("CommandTimeout", kReadByService, SettingType::kWholeNumber, BadValue::kDefaultUsed)
        .Numbers(0, kLongestCommandSeconds, 3600)
        .BadText("not a whole number of seconds from 0 (no limit) to 9223372036")
        .Lenient();
inline constexpr Setting kUtmpFile("UtmpFile", kReadByService, SettingType::kFile,
                                   BadValue::kUsedAsIs);
inline constexpr Setting kDiscoveryTarget =
    Setting("DiscoveryTarget", kReadByConsole, SettingType::kIpv4, BadValue::kDefaultUsed)
        .Default("255.255.255.255");
inline constexpr Setting kConsoleListenAddress =
    Setting("ConsoleListenAddress", kReadByConsole, SettingType::kIpv4, BadValue::kDefaultUsed)
        .Default("0.0.0.0");
inline constexpr Setting kFirstLocalAddress("FirstLocalAddress", kReadByConsole, SettingType::kIpv4,
                                            BadValue::kDefaultUsed);
inline constexpr Setting kSelvendSite("SelvendSite", kReadByUpdater, SettingType::kUrl,
                                      BadValue::kStartFails);
inline constexpr Setting kSelvendProxy("SelvendProxy", kReadByUpdater, SettingType::kHostPort,
                                       BadValue::kUsedAsIs);

}  // namespace conf

// Every setting, in the README's order.
inline constexpr const Setting* kSettings[] = {
    &conf::kRootDir,           &conf::kPort,
    &conf::kListenAddress,     &conf::kPassPhrase,
    &conf::kAllowedClients,    &conf::kMaxClients,
    &conf::kMaxClientsPerHost, &conf::kIdleTimeout,
    &conf::kMaxWriteRows,      &conf::kMaxWriteBytes,
    &conf::kMaxQueuedBytes,    &conf::kSmtpTlsCaFile,
    &conf::kSmtpTlsVerify,     &conf::kCommandDir,
    &conf::kCommandTimeout,    &conf::kUtmpFile,
    &conf::kDiscoveryTarget,   &conf::kConsoleListenAddress,
    &conf::kFirstLocalAddress, &conf::kSelvendSite,
    &conf::kSelvendProxy,
};

constexpr std::array<std::string_view, std::size(kSettings)> SettingNames() {
    std::array<std::string_view, std::size(kSettings)> names{};
    for (std::size_t i = 0; i < names.size(); ++i) names[i] = kSettings[i]->name;
    return names;
}

// Every value name that a program of the system reads (letter case ignored).
inline constexpr auto kKnownSettings = SettingNames();

// A bad value that stops the start; what() names the setting, the value and why.
class SettingError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The words for a bad value: "Name 'value' what" when it stops the start (`effect`
// kStartFails), else "Name: 'value' what"; then "; `then`" unless it is empty.
std::string BadValueText(const Setting& setting, BadValue effect, std::string_view value,
                         std::string_view what, std::string_view then = {});

// A whole-number setting's text as a number inside its range (the setting's `lenient` rule);
// nullopt otherwise.
std::optional<long long> ParseNumberSetting(const Setting& setting, std::string_view text);

// The readers: the setting's value from the file, or its default when it is absent. A bad value
// throws SettingError, or is named in `warnings` (when given) and the default used, as the row
// says for `program`.

// A whole number; a bad value's warning names the range and the default.
long long ReadNumberSetting(const MachineSettings& settings, const Setting& setting,
                            std::vector<std::string>* warnings = nullptr,
                            SettingReader program = kFirstReader);

// A dotted IPv4 address, blanks around it allowed; nullopt when absent (or bad) and the row has
// no default.
std::optional<QHostAddress> ReadIpv4Setting(const MachineSettings& settings, const Setting& setting,
                                            std::vector<std::string>* warnings = nullptr,
                                            SettingReader program = kFirstReader);

// 1, yes, on, true or 0, no, off, false, letter case and spaces around ignored. Off is named
// in `warnings` when the row has an unsafe text.
bool ReadOnOffSetting(const MachineSettings& settings, const Setting& setting,
                      std::vector<std::string>* warnings = nullptr,
                      SettingReader program = kFirstReader);

// Any text but an empty one (CP932). Absent is named in `warnings` when the row has an unsafe
// text.
std::string ReadTextSetting(const MachineSettings& settings, const Setting& setting,
                            std::vector<std::string>* warnings = nullptr,
                            SettingReader program = kFirstReader);

// A file's path in UTF-8; nullopt when absent or empty. A path that `usable` refuses is named in
// `warnings` with the row's bad and then texts, and returned all the same.
std::optional<std::string> ReadFileSetting(
    const MachineSettings& settings, const Setting& setting,
    std::vector<std::string>* warnings = nullptr,
    const std::function<bool(const std::string&)>& usable = {});

// The port that `stored`, the setting's text as read, gives. The service reads it with RootDir
// before it loads the tables, and fails on it only after them.
std::uint16_t PortSettingValue(const Setting& setting, std::string_view stored,
                               std::vector<std::string>* warnings = nullptr,
                               SettingReader program = kFirstReader);

}  // namespace platform
