// Blanks around a one-line CP932 text and the names of control characters, as the address rule
// and the one-line text rule both trim and name them.
#pragma once

#include <string>
#include <string_view>

namespace textblanks {

// Without the spaces and ideographic spaces (and, when `tabs`, the tabs) at both ends.
std::string TrimBlanks(std::string_view cp932, bool tabs);

// "TAB", "CR", "LF" or the byte in hex ("0x1B").
std::string ControlName(unsigned char c);

}  // namespace textblanks
