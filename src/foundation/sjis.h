// Helpers for text held as Shift_JIS (code page 932) bytes.
//
// Every text inside the programs is CP932. Its second bytes include '|', '\\' and ASCII letters,
// so nothing may search, split or fold such text byte by byte: use these helpers, which step over
// whole characters.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sjis {

constexpr std::size_t npos = std::string_view::npos;

// A first byte of a two-byte CP932 character.
constexpr bool IsLeadByte(unsigned char c) {
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}
constexpr bool IsLeadByte(char c) { return IsLeadByte(static_cast<unsigned char>(c)); }

// Length in bytes of the character starting at s[i] (1 or 2; a lead byte at the end counts 1).
std::size_t CharLength(std::string_view s, std::size_t i);

// True when byte i is the first byte of a character (not a second byte).
bool IsCharStart(std::string_view s, std::size_t i);

// Position of the first single-byte character c at or after `from`, or npos.
std::size_t Find(std::string_view s, char c, std::size_t from = 0);

// Position of the first occurrence of `needle` starting on a character boundary, or npos.
std::size_t Find(std::string_view s, std::string_view needle, std::size_t from = 0);

// Position of the last single-byte character that is one of `delimiters`, or npos.
std::size_t LastDelimiter(std::string_view delimiters, std::string_view s);

// Splits at every single-byte `delimiter`; n delimiters give n + 1 parts.
std::vector<std::string> Split(std::string_view s, char delimiter);

// Replaces every occurrence of `from` that starts on a character boundary.
std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to);

// Case folding of single-byte ASCII letters only; second bytes are left alone.
std::string UpperAscii(std::string_view s);
std::string LowerAscii(std::string_view s);
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
// Substring test ignoring ASCII case, matching on character boundaries only.
bool ContainsIgnoreCase(std::string_view haystack, std::string_view needle);

// True when every byte is below 0x80: the text reads the same in CP932, UTF-8 and ASCII.
bool IsAscii(std::string_view s);

// A text that cannot cross the CP932 / UTF-8 boundary unchanged.
class ConversionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Conversions at the boundary with the operating system. Both throw ConversionError on a byte
// sequence that has no counterpart: text is never silently mangled.
std::string ToUtf8(std::string_view cp932);
std::string FromUtf8(std::string_view utf8);

// Non-throwing forms: false (and `out` untouched) when the text does not convert.
bool TryToUtf8(std::string_view cp932, std::string& out);
bool TryFromUtf8(std::string_view utf8, std::string& out);

}  // namespace sjis
