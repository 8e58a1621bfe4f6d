// Texts of the LAN Manager network error codes, as data.
#include <algorithm>
#include <cstdint>
#include <iterator>

#include "foundation/nt_exception.h"

namespace {

struct LanManText {
    std::int32_t code;
    const char* text;
};

// Sorted by code. Texts of 2102-2550 keep their leading space, so messages carry two spaces
// after the colon; an empty text reads as "Unknown error".
constexpr LanManText kLanManTexts[] = {
    {2102, " The workstation driver is not installed."},
    {2104, " An internal error occurred.  The network cannot access a shared memory segment."},
    {2105, " A network resource shortage occurred ."},
    {2137, ""},
    {2204, " @W The logon processor did not add the message alias."},
    {2220, " The group name could not be found."},
    {2221, " The user name could not be found."},
    {2377, " Log file %1 is full."},
    {2434, " A user' session with this server has been deleted  because the user' logon hours are no longer valid."},
    {2457, " This server' clock is not synchronized with the primary domain controller' clock."},
    {2470, " Try down-level (remote admin protocol);version of API instead."},
    {2515, " Connecting to the Remoteboot server..."},
    {2516, " Connecting to the Remoteboot server..."},
    {2626, "An internal service error has occured."},
    {2640, "(boot name, vendor id);is in use by some other boot block record."},
    {2690, "Dfs internal error"},
};

}  // namespace

const char* LanManErrorText(std::int32_t code) {
    auto it = std::lower_bound(std::begin(kLanManTexts), std::end(kLanManTexts), code,
                               [](const LanManText& t, std::int32_t c) { return t.code < c; });
    if (it == std::end(kLanManTexts) || it->code != code) return nullptr;
    return it->text;
}

std::size_t LanManErrorCount() { return std::size(kLanManTexts); }
