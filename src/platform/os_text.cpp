/*
 * Prepares CP932 text for output that a person reads. DisplayUtf8 first converts the whole text in
 * one call; if that fails, it converts one character at a time and puts "?" for each character
 * that fails. WithoutControls replaces control bytes in a copy, so the length stays the same.
 */
#include "platform/os_text.h"

#include "foundation/sjis.h"

namespace platform {

std::string DisplayUtf8(std::string_view cp932) {
    std::string out;
    if (sjis::TryToUtf8(cp932, out)) return out;
    out.clear();
    for (std::size_t i = 0; i < cp932.size();) {
        const std::size_t n = sjis::CharLength(cp932, i);
        std::string piece;
        out += sjis::TryToUtf8(cp932.substr(i, n), piece) ? piece : std::string("?");
        i += n;
    }
    return out;
}

std::string WithoutControls(std::string_view cp932, bool keepTab) {
    std::string out(cp932);
    for (char& c : out) {
        const auto b = static_cast<unsigned char>(c);
        if ((b < 0x20 && !(keepTab && b == '\t')) || b == 0x7F) c = '?';
    }
    return out;
}

}  // namespace platform
