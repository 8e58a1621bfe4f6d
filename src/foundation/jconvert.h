// Japanese text conversions: Shift_JIS <-> EUC-JP for the sibling servers' rows, and for mail
// Shift_JIS -> ISO-2022-JP ("JIS"), code detection and RFC 2047 "B" encoded words.
//
// Pure byte arithmetic: no locale, no iconv, no state. The output bytes are the system's own
// and differ from iconv on purpose: two-byte mode is left with ESC ( J and is not closed at the
// end of a text, half-width katakana are widened, and the Windows-only characters inside the
// JIS X 0208 rows (such as ①) convert by the same arithmetic as the rest. What has no place in
// those rows (user-defined and IBM-extension characters, bytes that start no character) becomes
// the geta mark 〓 in JIS and EUC-JP, so mail stays 7-bit and a reader stays in step.
//
// A text that ends in the middle of a two-byte character (a lead byte as its last byte) yields
// nothing for that byte, so no stray 8-bit byte reaches 7-bit output. On the way to JIS, a lead
// byte followed by a byte that can follow none (a line end, a blank) becomes the geta mark and
// the byte after it stays itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace jconvert {

// Result of DetectCode and target of ConvertCode; the values are stable.
enum JCode : int {
    jcAscii = 0,      // nothing marks an encoding
    jcBinary = 1,     // a byte below 0x08 or 0xFF
    jcJis = 2,        // ESC $ B seen
    jcJisOld = 3,     // ESC $ @ seen
    jcEuc = 4,
    jcSjis = 5,
    jcEucOrSjis = 6,  // undecided
};

// Two bytes of one double-byte character.
struct CharPair {
    std::uint8_t first = 0;
    std::uint8_t second = 0;
    bool operator==(const CharPair&) const = default;
};

// JIS X 0208 row byte j1 and cell byte j2 (0x21..0x7E each) to Shift_JIS.
CharPair JisToSjisChar(std::uint8_t j1, std::uint8_t j2);
// Shift_JIS lead byte s1 and trail byte s2 to JIS X 0208 (byte arithmetic modulo 256).
CharPair SjisToJisChar(std::uint8_t s1, std::uint8_t s2);

// Whole texts. Line ends are left as they are. A JIS X 0212 character (0x8F and two bytes) has
// no Shift_JIS form and becomes the geta mark 〓.
std::string EucToSjis(std::string_view euc);
std::string SjisToEuc(std::string_view sjis);

JCode DetectCode(std::string_view text);
// Converts to jcJis, jcEuc or jcSjis from the detected code; any other target, and a text whose
// code is ASCII, binary, undecided or already the target, comes back unchanged.
std::string ConvertCode(std::string_view text, JCode target);

std::string SjisToJis(std::string_view sjis);
std::string EucToJis(std::string_view euc);
std::string JisToEuc(std::string_view jis);
std::string JisToSjis(std::string_view jis);

// The full-width JIS X 0208 pair for the half-width katakana at text[pos], composing a following
// voiced or semi-voiced mark where one exists. `pos` moves past everything consumed.
CharPair SjisKanaToJis(std::string_view text, std::size_t& pos);
// The same for EUC-JP: text[pos] is 0x8E, marks follow as 0x8E 0xDE / 0x8E 0xDF.
CharPair EucKanaToJis(std::string_view text, std::size_t& pos);

std::string MimeBase64Encode(std::string_view bytes);
// Lenient: CR, LF and every other character outside the alphabet are skipped; "=" or the end of
// the text closes a short group (two characters give one byte, three give two).
std::string MimeBase64Decode(std::string_view text);

// A Shift_JIS subject to a header with one "=?ISO-2022-JP?B?...?=" word per run of Japanese
// characters; ASCII between the runs stays as it is, but blanks alone between two runs join the
// first run's word (readers would not show them between two words).
std::string MimeEncodeHeader(std::string_view sjis);
// Replaces every encoded word (prefix in any letter case) by its JIS bytes followed by ESC ( J.
std::string MimeDecodeHeader(std::string_view header);

}  // namespace jconvert
