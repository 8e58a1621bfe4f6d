#include "foundation/text_blanks.h"

#include <cstdio>
#include <vector>

#include "foundation/sjis.h"

namespace textblanks {

std::string TrimBlanks(std::string_view s, bool tabs) {
    const std::string ideographic = sjis::FromUtf8("\u3000");
    auto blank = [&](std::string_view c) {
        return (c.size() == 1 && (c[0] == ' ' || (tabs && c[0] == '\t'))) || c == ideographic;
    };
    for (;;) {
        if (!s.empty() && blank(s.substr(0, 1))) {
            s.remove_prefix(1);
        } else if (blank(s.substr(0, 2))) {
            s.remove_prefix(2);
        } else {
            break;
        }
    }
    // The characters' starts, found once from the front (a trail byte can look like a lead
    // byte); then blanks are cut from the end, one character at a time: a text full of them
    // costs one walk, not one per blank.
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < s.size(); i += sjis::CharLength(s, i)) starts.push_back(i);
    std::size_t end = s.size();
    while (!starts.empty() && blank(s.substr(starts.back(), end - starts.back()))) {
        end = starts.back();
        starts.pop_back();
    }
    return std::string(s.substr(0, end));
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
