#include "foundation/exchange_encoding.h"

#include <cstdio>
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

// Whether the bytes are valid UTF-8 holding at least one multi-byte character.
bool MultiByteUtf8(std::string_view bytes) {
    bool multiByte = false;
    for (std::size_t i = 0; i < bytes.size();) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::size_t length = Utf8Length(bytes, i);
        if (length == 0) return false;
        multiByte = true;
        i += length;
    }
    return multiByte;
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

// The code point of one valid UTF-8 character, as "U+00E9".
std::string CodePoint(std::string_view character) {
    static constexpr unsigned char kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    unsigned value = static_cast<unsigned char>(character[0]) & kLeadMask[character.size()];
    for (std::size_t k = 1; k < character.size(); ++k)
        value = (value << 6) | (static_cast<unsigned char>(character[k]) & 0x3F);
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", value);
    return text;
}

// The lines of a file one by one, without their line ends (LF or CR LF), numbered from 1.
class Lines {
  public:
    explicit Lines(std::string_view bytes) : bytes_(bytes) {}
    bool Next(std::string_view& text) {
        if (start_ >= bytes_.size()) return false;
        std::size_t end = bytes_.find('\n', start_);
        if (end == std::string_view::npos) end = bytes_.size();
        text = bytes_.substr(start_, end - start_);
        if (text.ends_with('\r')) text.remove_suffix(1);
        start_ = end + 1;
        ++number_;
        return true;
    }
    int Number() const { return number_; }

  private:
    std::string_view bytes_;
    std::size_t start_ = 0;
    int number_ = 0;
};

}  // namespace

EncodingGuess GuessExchangeEncoding(std::string_view bytes, bool marked) {
    EncodingGuess guess;
    if (!MultiByteUtf8(bytes)) {
        if (!marked) return guess;
        // After a mark, Shift_JIS text is read as such; but a line of UTF-8 among it (rows
        // pasted together from two files) would be stored as garbage: it is named instead.
        std::string_view text;
        for (Lines lines(bytes); lines.Next(text);) {
            const int line = lines.Number();
            if (!MultiByteUtf8(text)) continue;
            guess.encoding = TextEncoding::Utf8;
            guess.reason = EncodingGuess::Reason::Mixed;
            guess.line = line;
            guess.as_utf8 = std::string(text);
            break;
        }
        return guess;
    }
    guess.encoding = TextEncoding::Utf8;
    std::string whole;
    const bool shiftJis = !marked && ValidShiftJis(bytes, whole);

    // The first character without a Shift_JIS form wins over any line found before it: the
    // conversion the refusal advises would stop there.
    std::unordered_map<std::string_view, bool> hasForm;
    std::string ignored;
    EncodingGuess firstOther;
    std::string_view text;
    for (Lines lines(bytes); lines.Next(text);) {
        const int line = lines.Number();
        if (sjis::IsAscii(text)) continue;
        std::string_view first;
        for (std::size_t i = 0; i < text.size();) {
            const std::size_t length =
                static_cast<unsigned char>(text[i]) < 0x80 ? 1 : Utf8Length(text, i);
            const std::string_view character = text.substr(i, length);
            i += length;
            if (length == 1) continue;
            if (first.empty()) first = character;
            auto [at, added] = hasForm.try_emplace(character, false);
            if (added) at->second = sjis::TryFromUtf8(character, ignored);
            if (at->second) continue;
            guess.reason = EncodingGuess::Reason::NoShiftJisForm;
            guess.line = line;
            guess.as_utf8 = std::string(text);
            guess.character = std::string(character);
            if (shiftJis) sjis::TryToUtf8(text, guess.as_shift_jis);
            return guess;
        }
        if (firstOther.line != 0) continue;
        std::string asShiftJis;
        if (shiftJis) {
            if (!sjis::TryToUtf8(text, asShiftJis)) continue;
            firstOther.reason = EncodingGuess::Reason::BothWays;
            firstOther.as_shift_jis = std::move(asShiftJis);
        } else if (marked || !ValidShiftJis(text, asShiftJis)) {
            firstOther.reason = EncodingGuess::Reason::NotShiftJis;
            firstOther.character = std::string(first);
        } else {
            continue;
        }
        firstOther.line = line;
        firstOther.as_utf8 = std::string(text);
    }
    firstOther.encoding = TextEncoding::Utf8;
    return firstOther;
}

std::string Utf8RefusalDetail(const EncodingGuess& guess) {
    const std::string line = std::to_string(guess.line) + " 行目「" + guess.as_utf8 + "」";
    switch (guess.reason) {
        case EncodingGuess::Reason::None:
            return "";
        case EncodingGuess::Reason::NoShiftJisForm:
            return line + "の「" + guess.character + "」（" + CodePoint(guess.character) +
                   "）は Shift_JIS（CP932）にない文字で、保存できません。Shift_JIS にある文字に"
                   "置き換えてから変換してください。" +
                   (guess.as_shift_jis.empty()
                        ? ""
                        : "この行は Shift_JIS としては「" + guess.as_shift_jis +
                              "」と読めますが、UTF-8 と判断して読み込みを中止しました。");
        case EncodingGuess::Reason::NotShiftJis:
            return line + "に UTF-8 の文字「" + guess.character + "」があります。";
        case EncodingGuess::Reason::Mixed:
            return line + "は UTF-8 ですが、ほかに UTF-8 ではない行があります。";
        case EncodingGuess::Reason::BothWays:
            return std::to_string(guess.line) + " 行目は UTF-8 として「" + guess.as_utf8 +
                   "」、Shift_JIS として「" + guess.as_shift_jis +
                   "」と読めます。UTF-8 と判断して読み込みを中止しました。";
    }
    return "";
}

}  // namespace tarvix
