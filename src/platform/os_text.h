// Text on its way out to the operating system (log files, syslog, terminals).
#pragma once

#include <string>
#include <string_view>

namespace platform {

// CP932 to UTF-8 for display: a character that has no counterpart becomes "?" instead of
// failing the whole text. Only for output that a person reads; never for paths or names.
std::string DisplayUtf8(std::string_view cp932);

// A CP932 text with every control character (a byte below 0x20 or 0x7F; a tab too unless
// `keepTab`) shown as "?". No second byte of a CP932 character is one of them.
std::string WithoutControls(std::string_view cp932, bool keepTab = false);

}  // namespace platform
