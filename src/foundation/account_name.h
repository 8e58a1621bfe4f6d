// Account names as access entries and settings write them: "DOMAIN\name", or "name" alone.
// Names are CP932.
#pragma once

#include <string>
#include <string_view>

namespace accountname {

// The part after the last backslash (the whole name without one). The backslash is found as a
// whole character: a Shift_JIS second byte may be 0x5C.
std::string ShortName(std::string_view name);

// Whether an access entry's account belongs to the user: its short name equals `shortUserName`
// exactly ("Users" is not "User", "alice" not "Alice"). An empty user name matches nothing.
bool Matches(std::string_view accountName, std::string_view shortUserName);

}  // namespace accountname
