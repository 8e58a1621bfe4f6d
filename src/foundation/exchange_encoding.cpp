#include "foundation/exchange_encoding.h"

#include <unordered_map>

#include "foundation/sjis.h"

namespace tarvix {

namespace {

// The length of the UTF-8 character at bytes[i] (2 to 4), or 0 when none starts there. Plain
// ASCII is no multi-byte character and gives 0 as well.
std::size_t Utf8Length(std::string_view bytes, std::size_t i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    std::size_t extra = 0;
    if (c >= 0xC2 && c <= 0xDF) {
        extra = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        extra = 2;
    } else if (c >= 0xF0 && c <= 0xF4) {
        extra = 3;
    } else {
        return 0;
    }
    if (i + extra >= bytes.size()) return 0;
    for (std::size_t k = 1; k <= extra; ++k) {
        const auto t = static_cast<unsigned char>(bytes[i + k]);
        if (t < 0x80 || t > 0xBF) return 0;
    }
    return extra + 1;
}

// How bytes read as UTF-8: whether they are valid UTF-8 with at least one character of three or
// four bytes (two half-width katakana of Shift_JIS, "ﾅｶ" C5 B6, make a two-byte one), and
// whether every character has a Shift_JIS form.
struct Utf8Reading {
    bool valid = false;
    bool shift_jis_forms = true;
};
Utf8Reading ReadAsUtf8(std::string_view bytes) {
    Utf8Reading reading;
    std::unordered_map<std::string_view, bool> known;
    bool wide = false;
    std::string ignored;
    for (std::size_t i = 0; i < bytes.size();) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::size_t length = Utf8Length(bytes, i);
        if (length == 0) return reading;
        const std::string_view character = bytes.substr(i, length);
        auto [at, added] = known.try_emplace(character, false);
        if (added) at->second = sjis::TryFromUtf8(character, ignored);
        reading.shift_jis_forms = reading.shift_jis_forms && at->second;
        wide = wide || length >= 3;
        i += length;
    }
    reading.valid = wide;
    return reading;
}

// Whether the bytes read as Shift_JIS characters of the standard rows (no user-defined ones).
bool ValidShiftJis(std::string_view bytes, std::string& utf8) {
    if (!sjis::TryToUtf8(bytes, utf8)) return false;
    for (std::size_t i = 0; i + 2 < utf8.size(); ++i) {
        // U+E000-U+F8FF, the private use area: EE 80 80 to EF A3 BF.
        const auto c = static_cast<unsigned char>(utf8[i]);
        const auto t = static_cast<unsigned char>(utf8[i + 1]);
        if (c == 0xEE || (c == 0xEF && t <= 0xA3)) return false;
    }
    return true;
}

}  // namespace

EncodingGuess GuessExchangeEncoding(std::string_view bytes, bool marked) {
    EncodingGuess guess;
    const Utf8Reading utf8 = ReadAsUtf8(bytes);
    if (!utf8.valid) return guess;
    std::string whole;
    const bool shiftJis = !marked && ValidShiftJis(bytes, whole);
    // A character the tables cannot hold is not what was meant, unless no other reading is
    // left: then the refusal is the better answer.
    if (shiftJis && !utf8.shift_jis_forms) return guess;
    guess.encoding = TextEncoding::Utf8;
    if (!shiftJis) return guess;
    int line = 1;
    for (std::size_t start = 0; start < bytes.size(); ++line) {
        std::size_t end = bytes.find('\n', start);
        if (end == std::string_view::npos) end = bytes.size();
        std::string_view text = bytes.substr(start, end - start);
        if (text.ends_with('\r')) text.remove_suffix(1);
        std::string asShiftJis;
        if (!sjis::IsAscii(text) && sjis::TryToUtf8(text, asShiftJis)) {
            guess.line = line;
            guess.as_utf8 = std::string(text);
            guess.as_shift_jis = std::move(asShiftJis);
            break;
        }
        start = end + 1;
    }
    return guess;
}

std::string BothWaysText(const EncodingGuess& guess) {
    if (guess.line == 0) return "";
    return std::to_string(guess.line) + " 行目は UTF-8 として「" + guess.as_utf8 +
           "」、Shift_JIS として「" + guess.as_shift_jis +
           "」と読めます。UTF-8 と判断して読み込みを中止しました。";
}

}  // namespace tarvix
