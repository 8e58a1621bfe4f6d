/*
 * Splits the remembered proxy value into host and port at its first colon, located with sjis::Find
 * rather than a plain byte search.
 */
#include "updater/proxy_setting.h"

#include "foundation/sjis.h"

namespace updater {

ProxyValue SplitProxyValue(std::string_view value) {
    const std::size_t colon = sjis::Find(value, ':');
    if (colon == sjis::npos) return {"", std::string(value)};
    return {std::string(value.substr(0, colon)), std::string(value.substr(colon + 1))};
}

}  // namespace updater
