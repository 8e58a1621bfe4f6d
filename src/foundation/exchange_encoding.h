// Which encoding the bytes of an exchange file are in, and why a UTF-8 one is refused.
//
//   const tarvix::EncodingGuess g = tarvix::GuessExchangeEncoding(bytes, false);
//   if (g.encoding == tarvix::TextEncoding::Utf8) refuse(Utf8RefusalDetail(g));
//
// The tables hold Shift_JIS, and UTF-8 is refused with the advice to convert it. Bytes that are
// valid UTF-8 holding a multi-byte character are taken for UTF-8: Shift_JIS text of everyday
// names is almost never valid UTF-8, while UTF-8 text often reads as valid Shift_JIS (田中 as
// 逕ｰ荳ｭ, José as Josﾃｩ), so reading such bytes as Shift_JIS would store garbage without a word.
// The rare Shift_JIS file that is valid UTF-8 byte for byte ("熙子" is EA A4 8E 71) is refused
// too, with its line shown as Shift_JIS, so that the administrator sees what happened.
#pragma once

#include <string>
#include <string_view>

namespace tarvix {

enum class TextEncoding { ShiftJis, Utf8 };

struct EncodingGuess {
    TextEncoding encoding = TextEncoding::ShiftJis;
    // Why Utf8, on the line that shows it (in this order of precedence):
    enum class Reason {
        None,
        NoShiftJisForm,  // a character that Shift_JIS (CP932) does not have: the first of the file
        NotShiftJis,     // the first line with a multi-byte character that is no Shift_JIS
        BothWays,        // every line reads as Shift_JIS too: the first that reads differently
        Mixed,           // after a byte-order mark, in bytes that are no UTF-8 as a whole:
                         // the first line that is UTF-8 with a multi-byte character
    };
    Reason reason = Reason::None;
    int line = 0;             // from 1
    std::string as_utf8;      // the line without its line end
    std::string as_shift_jis; // the line read as Shift_JIS (as UTF-8), when the file reads so
    std::string character;    // NoShiftJisForm: that character; NotShiftJis: the line's first
                              // multi-byte one (UTF-8)
};

// `marked`: the bytes followed a UTF-8 byte-order mark (not included), which Shift_JIS never
// starts with but spreadsheets write before it: valid UTF-8 with a multi-byte character is
// UTF-8 then, never read as Shift_JIS; so is a line of it among Shift_JIS lines.
EncodingGuess GuessExchangeEncoding(std::string_view bytes, bool marked = false);

// Why a UTF-8 guess was refused, naming its line and character (Japanese, UTF-8); "" for none.
std::string Utf8RefusalDetail(const EncodingGuess& guess);

}  // namespace tarvix
