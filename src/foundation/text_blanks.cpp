#include "foundation/text_blanks.h"

#include <cstdio>

#include "foundation/sjis.h"

namespace textblanks {

std::string TrimBlanks(std::string_view s, bool tabs) {
    const std::string ideographic = sjis::FromUtf8("\u3000");
    auto blank = [tabs](char c) { return c == ' ' || (tabs && c == '\t'); };
    for (bool again = true; again;) {
        again = false;
        while (!s.empty() && blank(s.front())) s.remove_prefix(1);
        while (!s.empty() && blank(s.back())) s.remove_suffix(1);
        if (s.substr(0, 2) == ideographic) {
            s.remove_prefix(2);
            again = true;
        }
        // The last character, stepped to from the front: a trail byte can look like a lead byte.
        std::size_t last = 0;
        for (std::size_t i = 0; i < s.size(); i += sjis::CharLength(s, i)) last = i;
        if (s.size() >= 2 && last == s.size() - 2 && s.substr(last) == ideographic) {
            s.remove_suffix(2);
            again = true;
        }
    }
    return std::string(s);
}

std::string ControlName(unsigned char c) {
    if (c == '\t') return "TAB";
    if (c == '\r') return "CR";
    if (c == '\n') return "LF";
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", c);
    return hex;
}

}  // namespace textblanks
