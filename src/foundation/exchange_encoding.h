// Which encoding the bytes of an exchange file are in, when they carry no byte-order mark.
//
//   const tarvix::EncodingGuess g = tarvix::GuessExchangeEncoding(bytes, false);
//   if (g.encoding == tarvix::TextEncoding::Utf8) refuse(g.line ? BothWaysText(g) : "");
//
// The tables hold Shift_JIS, so UTF-8 is told apart by what it could mean: bytes that are valid
// UTF-8 (with at least one character of three or four bytes, as every Japanese one is) and whose
// every character has a Shift_JIS form are taken for UTF-8, which they almost always are. A
// UTF-8 reading holding a character without a Shift_JIS form cannot be what was meant: such
// bytes (this system's own Shift_JIS, "熙子" being EA A4 8E 71) read as Shift_JIS, as long as
// they are valid Shift_JIS of the standard rows; otherwise they are UTF-8 the tables cannot hold.
#pragma once

#include <string>
#include <string_view>

namespace tarvix {

enum class TextEncoding { ShiftJis, Utf8 };

struct EncodingGuess {
    TextEncoding encoding = TextEncoding::ShiftJis;
    // Utf8 only, when the bytes read as valid Shift_JIS too: the first line (from 1) that reads
    // differently, both ways (as UTF-8, without its line end); 0 otherwise.
    int line = 0;
    std::string as_utf8, as_shift_jis;
};

// `marked`: the bytes followed a UTF-8 byte-order mark (not included), which Shift_JIS never
// starts with but spreadsheets write before it: valid UTF-8 with a wide character is UTF-8 then,
// whatever its characters.
EncodingGuess GuessExchangeEncoding(std::string_view bytes, bool marked = false);

// Why such a file is refused although it reads as Shift_JIS too: the line both ways (UTF-8).
std::string BothWaysText(const EncodingGuess& guess);

}  // namespace tarvix
