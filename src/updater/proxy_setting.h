// The proxy the updater remembers between runs: the machine setting `SelvendProxy`, holding
// host ":" port, written at every version check while the proxy box is ticked and deleted while
// it is not.
#pragma once

#include <string>
#include <string_view>
#include "platform/setting_table.h"

namespace updater {

inline constexpr const char* kProxySetting = platform::conf::kSelvendProxy.name.data();
inline constexpr const char* kDefaultProxyPort = "8080";

struct ProxyValue {
    std::string host;
    std::string port;
};

// Split at the first ":"; a value without one is all port and no host.
ProxyValue SplitProxyValue(std::string_view value);

}  // namespace updater
