/*
 * Encodes bytes as standard Base64 with "=" padding and decodes it leniently through a 256-entry
 * table built at compile time. Base64Decode checks only the length and then hands the text to
 * Base64DecodeGroups. That function turns each four-character group into three bytes, and only the
 * last group's padding trims it to one or two. IsCanonicalBase64 uses the same table to check that
 * a text would come back unchanged after a decode and re-encode, since the decoder itself accepts
 * anything.
 */
#include "foundation/base64.h"

#include <array>
#include <cstdint>

namespace tarvix {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Every byte outside the alphabet, "=" included, decodes as 63 (the value of "/").
constexpr std::array<std::uint8_t, 256> MakeDecodeTable() {
    std::array<std::uint8_t, 256> t{};
    for (auto& v : t) v = 63;
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = i;
    return t;
}
constexpr auto kDecode = MakeDecodeTable();

std::uint32_t Value(char c) { return kDecode[static_cast<unsigned char>(c)]; }

}  // namespace

std::string Base64Encode(std::string_view data) {
    std::string out;
    // Room for the padded output, 4 characters for each started group of 3 bytes: for example, 5
    // bytes give (5+2)/3*4 = 8.
    out.reserve((data.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Each pass packs three bytes into 24 bits, first byte highest, and emits four 6-bit indices
    // from the top down.
    for (; i + 3 <= data.size(); i += 3) {
        std::uint32_t v = static_cast<unsigned char>(data[i]) << 16 |
                          static_cast<unsigned char>(data[i + 1]) << 8 |
                          static_cast<unsigned char>(data[i + 2]);
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += kAlphabet[v >> 6 & 63];
        out += kAlphabet[v & 63];
    }
    // rest is 0, 1 or 2. One byte fills 12 bits, so it gives two characters and "==". Two bytes
    // fill 18 bits, so they give three characters and "=".
    std::size_t rest = data.size() - i;
    if (rest == 1) {
        std::uint32_t v = static_cast<unsigned char>(data[i]) << 16;
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += "==";
    } else if (rest == 2) {
        std::uint32_t v = static_cast<unsigned char>(data[i]) << 16 |
                          static_cast<unsigned char>(data[i + 1]) << 8;
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += kAlphabet[v >> 6 & 63];
        out += '=';
    }
    return out;
}

std::string Base64DecodeGroups(std::string_view text) {
    // A tail shorter than four characters is dropped by the integer division.
    std::size_t groups = text.size() / 4;
    std::string out;
    out.reserve(groups * 3);
    for (std::size_t g = 0; g < groups; ++g) {
        const char* p = text.data() + g * 4;
        std::uint32_t v = Value(p[0]) << 18 | Value(p[1]) << 12 | Value(p[2]) << 6 | Value(p[3]);
        std::size_t bytes = 3;
        // Padding counts only in the last group; an "=" in an earlier group decodes as 63 and
        // still yields three bytes. Since p[2] is tested first, "xx=y" also gives one byte.
        if (g + 1 == groups) {
            if (p[2] == '=')
                bytes = 1;
            else if (p[3] == '=')
                bytes = 2;
        }
        out += static_cast<char>(v >> 16 & 0xFF);
        if (bytes > 1) out += static_cast<char>(v >> 8 & 0xFF);
        if (bytes > 2) out += static_cast<char>(v & 0xFF);
    }
    return out;
}

bool IsCanonicalBase64(std::string_view text) {
    if (text.size() % 4 != 0) return false;
    std::size_t end = text.size();
    // Strips at most two trailing "="; a third is left in the body, where the loop below rejects
    // it.
    for (int pad = 0; pad < 2 && end > 0 && text[end - 1] == '='; ++pad) --end;
    // A character outside the alphabet ("=" too) decodes as "/" and encodes back as "/".
    for (std::size_t i = 0; i < end; ++i)
        if (kAlphabet[kDecode[static_cast<unsigned char>(text[i])]] != text[i]) return false;
    switch (text.size() - end) {
        case 1:  // "xxx=": two bytes, the last character's low two bits unused
            return (Value(text[end - 1]) & 3) == 0;
        case 2:  // "xx==": one byte, the last character's low four bits unused
            return (Value(text[end - 1]) & 15) == 0;
    }
    return true;
}

std::string Base64Decode(std::string_view text) {
    if (text.size() % 4 != 0) throw Base64Error();
    return Base64DecodeGroups(text);
}

}  // namespace tarvix
