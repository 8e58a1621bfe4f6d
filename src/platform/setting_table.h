// Every value of the machine settings file that a program of the system reads: its name, which
// programs read it, its type, range and default, and what a bad value does. The known names (and
// so the unknown-name warnings), the whole numbers' parsing and their warnings come from here;
// the README's configuration reference lists the same settings (a test compares the two).
//
//   const auto n = platform::ReadNumberSetting(conf, platform::conf::kMaxClients, &warnings);
//   if (n) maxClients = static_cast<int>(*n);   // nullopt: absent or bad, the default stays
//
// A new setting: a row here, its place in kSettings, a line in the README's reference, and the
// read in the program that uses it.
#pragma once

#include <array>
#include <climits>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/protocol_defaults.h"

namespace platform {

class MachineSettings;

// Which programs read a setting.
enum SettingReader : unsigned {
    kReadByService = 1,
    kReadByConsole = 2,
    kReadByUtility = 4,
    kReadByUpdater = 8,
};

enum class SettingType {
    kFolder,
    kFile,
    kText,
    kPort,
    kIpv4,         // a dotted IPv4 address
    kNetworks,     // IPv4 networks and addresses
    kWholeNumber,  // read by ReadNumberSetting
    kOnOff,
    kUrl,
    kHostPort,
};

enum class BadValue {
    kStartFails,   // the program does not start
    kDefaultUsed,  // named in a warning; the default is used
    kWarned,       // named in a warning
    kUsedAsIs,     // not checked at the start; what uses it fails later
};

struct Setting {
    std::string_view name;
    unsigned readers;
    SettingType type;
    // In the first program of `readers`; a console keeps its default for every bad value.
    BadValue bad_value;
    // Whole numbers: the range and the default.
    long long low = 0, high = 0, default_number = 0;
    // Other types: the default as the README gives it (empty: none or not a fixed value).
    std::string_view default_text = {};
    // Whole numbers: what the warning says a bad value is; empty: "out of range" or "not a
    // number" with the range.
    std::string_view bad_text = {};
    // Whole numbers: tabs trimmed too, a '+' allowed and an empty value taken as absent; without
    // it only spaces are trimmed and an empty value is not a number.
    bool lenient = false;
};

namespace conf {

inline constexpr Setting kRootDir{.name = "RootDir",
                                  .readers = kReadByService | kReadByConsole,
                                  .type = SettingType::kFolder,
                                  .bad_value = BadValue::kStartFails};
inline constexpr Setting kPort{.name = "Port",
                               .readers = kReadByService | kReadByConsole | kReadByUtility,
                               .type = SettingType::kPort,
                               .bad_value = BadValue::kStartFails,
                               .low = 1,
                               .high = 65535,
                               .default_number = tarvix::kDefaultPort};
inline constexpr Setting kListenAddress{.name = "ListenAddress",
                                        .readers = kReadByService,
                                        .type = SettingType::kIpv4,
                                        .bad_value = BadValue::kStartFails,
                                        .default_text = "0.0.0.0"};
inline constexpr Setting kPassPhrase{.name = "PassPhrase",
                                     .readers = kReadByService | kReadByConsole | kReadByUtility,
                                     .type = SettingType::kText,
                                     .bad_value = BadValue::kStartFails,
                                     .default_text = tarvix::kDefaultProtocolPassPhrase};
inline constexpr Setting kAllowedClients{.name = "AllowedClients",
                                         .readers = kReadByService,
                                         .type = SettingType::kNetworks,
                                         .bad_value = BadValue::kStartFails};
inline constexpr Setting kMaxClients{.name = "MaxClients",
                                     .readers = kReadByService,
                                     .type = SettingType::kWholeNumber,
                                     .bad_value = BadValue::kDefaultUsed,
                                     .low = 1,
                                     .high = 100000,
                                     .default_number = 32};
inline constexpr Setting kMaxClientsPerHost{.name = "MaxClientsPerHost",
                                            .readers = kReadByService,
                                            .type = SettingType::kWholeNumber,
                                            .bad_value = BadValue::kDefaultUsed,
                                            .low = 1,
                                            .high = 100000,
                                            .default_number = 8};
inline constexpr Setting kIdleTimeout{.name = "IdleTimeout",
                                      .readers = kReadByService,
                                      .type = SettingType::kWholeNumber,
                                      .bad_value = BadValue::kDefaultUsed,
                                      .low = 1,
                                      .high = 86400 * 7,
                                      .default_number = 300};
inline constexpr Setting kMaxWriteRows{.name = "MaxWriteRows",
                                       .readers = kReadByService,
                                       .type = SettingType::kWholeNumber,
                                       .bad_value = BadValue::kDefaultUsed,
                                       .low = 1,
                                       .high = 100000000,
                                       .default_number = 100000};
inline constexpr Setting kMaxWriteBytes{.name = "MaxWriteBytes",
                                        .readers = kReadByService,
                                        .type = SettingType::kWholeNumber,
                                        .bad_value = BadValue::kDefaultUsed,
                                        .low = 65536,
                                        .high = 1LL << 34,
                                        .default_number = 64LL << 20};
inline constexpr Setting kMaxQueuedBytes{.name = "MaxQueuedBytes",
                                         .readers = kReadByService,
                                         .type = SettingType::kWholeNumber,
                                         .bad_value = BadValue::kDefaultUsed,
                                         .low = 4096,
                                         .high = 1LL << 32,
                                         .default_number = 1LL << 20};
inline constexpr Setting kSmtpTlsCaFile{.name = "SmtpTlsCaFile",
                                        .readers = kReadByService,
                                        .type = SettingType::kFile,
                                        .bad_value = BadValue::kWarned};
inline constexpr Setting kSmtpTlsVerify{.name = "SmtpTlsVerify",
                                        .readers = kReadByService,
                                        .type = SettingType::kOnOff,
                                        .bad_value = BadValue::kWarned,
                                        .default_text = "on"};
inline constexpr Setting kCommandDir{.name = "CommandDir",
                                     .readers = kReadByService,
                                     .type = SettingType::kFolder,
                                     .bad_value = BadValue::kUsedAsIs};
inline constexpr Setting kCommandTimeout{.name = "CommandTimeout",
                                         .readers = kReadByService,
                                         .type = SettingType::kWholeNumber,
                                         .bad_value = BadValue::kDefaultUsed,
                                         .low = 0,
                                         .high = LLONG_MAX,
                                         .default_number = 3600,
                                         .bad_text = "not a whole number of seconds (0: no limit)",
                                         .lenient = true};
inline constexpr Setting kUtmpFile{.name = "UtmpFile",
                                   .readers = kReadByService,
                                   .type = SettingType::kFile,
                                   .bad_value = BadValue::kUsedAsIs};
inline constexpr Setting kDiscoveryTarget{.name = "DiscoveryTarget",
                                          .readers = kReadByConsole,
                                          .type = SettingType::kIpv4,
                                          .bad_value = BadValue::kDefaultUsed,
                                          .default_text = "255.255.255.255"};
inline constexpr Setting kConsoleListenAddress{.name = "ConsoleListenAddress",
                                               .readers = kReadByConsole,
                                               .type = SettingType::kIpv4,
                                               .bad_value = BadValue::kDefaultUsed,
                                               .default_text = "0.0.0.0"};
inline constexpr Setting kFirstLocalAddress{.name = "FirstLocalAddress",
                                            .readers = kReadByConsole,
                                            .type = SettingType::kIpv4,
                                            .bad_value = BadValue::kDefaultUsed};
inline constexpr Setting kSelvendSite{.name = "SelvendSite",
                                      .readers = kReadByUpdater,
                                      .type = SettingType::kUrl,
                                      .bad_value = BadValue::kStartFails};
inline constexpr Setting kSelvendProxy{.name = "SelvendProxy",
                                       .readers = kReadByUpdater,
                                       .type = SettingType::kHostPort,
                                       .bad_value = BadValue::kUsedAsIs};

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

// Every value name that a program of the system reads (letter case ignored).
inline constexpr auto kKnownSettings = [] {
    std::array<std::string_view, std::size(kSettings)> names{};
    for (std::size_t i = 0; i < names.size(); ++i) names[i] = kSettings[i]->name;
    return names;
}();

// A whole-number setting's text as a number inside its range (the setting's `lenient` rule);
// nullopt otherwise.
std::optional<long long> ParseNumberSetting(const Setting& setting, std::string_view text);

// A whole-number setting from the file: nullopt when it is absent or bad; a bad value is named
// in `warnings` with the default that stays in use.
std::optional<long long> ReadNumberSetting(const MachineSettings& settings, const Setting& setting,
                                           std::vector<std::string>* warnings);

}  // namespace platform
