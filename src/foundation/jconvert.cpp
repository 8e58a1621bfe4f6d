#include "foundation/jconvert.h"

#include <array>

#include "foundation/base64.h"

namespace jconvert {
namespace {

constexpr std::uint8_t kEsc = 0x1B;
constexpr std::uint8_t kSingleShift2 = 0x8E;  // EUC-JP prefix of a half-width katakana
constexpr std::uint8_t kSingleShift3 = 0x8F;  // EUC-JP prefix of a JIS X 0212 character
constexpr std::uint8_t kVoiced = 0xDE;        // ﾞ
constexpr std::uint8_t kSemiVoiced = 0xDF;    // ﾟ
constexpr std::string_view kToTwoByte = "\x1B$B";
constexpr std::string_view kToOneByte = "\x1B(J";
constexpr std::string_view kWordPrefix = "=?ISO-2022-JP?B?";
constexpr std::string_view kWordSuffix = "?=";

// The byte at i, or 0 past the end.
std::uint8_t At(std::string_view s, std::size_t i) {
    return i < s.size() ? static_cast<std::uint8_t>(s[i]) : 0;
}

bool In(std::uint8_t c, std::uint8_t lo, std::uint8_t hi) { return c >= lo && c <= hi; }

bool IsKana(std::uint8_t c) { return In(c, 0xA1, 0xDF); }

void Append(std::string& out, CharPair p) {
    out += static_cast<char>(p.first);
    out += static_cast<char>(p.second);
}

// Full-width JIS X 0208 forms of the half-width katakana 0xA1..0xDF, in byte order.
constexpr std::array<CharPair, 63> kKanaTable = {{
    {0x21, 0x23}, {0x21, 0x56}, {0x21, 0x57}, {0x21, 0x22}, {0x21, 0x26},  // ｡｢｣､･
    {0x25, 0x72},                                                          // ｦ
    {0x25, 0x21}, {0x25, 0x23}, {0x25, 0x25}, {0x25, 0x27}, {0x25, 0x29},  // ｧｨｩｪｫ
    {0x25, 0x63}, {0x25, 0x65}, {0x25, 0x67}, {0x25, 0x43},                // ｬｭｮｯ
    {0x21, 0x3C},                                                          // ｰ
    {0x25, 0x22}, {0x25, 0x24}, {0x25, 0x26}, {0x25, 0x28}, {0x25, 0x2A},  // ｱｲｳｴｵ
    {0x25, 0x2B}, {0x25, 0x2D}, {0x25, 0x2F}, {0x25, 0x31}, {0x25, 0x33},  // ｶｷｸｹｺ
    {0x25, 0x35}, {0x25, 0x37}, {0x25, 0x39}, {0x25, 0x3B}, {0x25, 0x3D},  // ｻｼｽｾｿ
    {0x25, 0x3F}, {0x25, 0x41}, {0x25, 0x44}, {0x25, 0x46}, {0x25, 0x48},  // ﾀﾁﾂﾃﾄ
    {0x25, 0x4A}, {0x25, 0x4B}, {0x25, 0x4C}, {0x25, 0x4D}, {0x25, 0x4E},  // ﾅﾆﾇﾈﾉ
    {0x25, 0x4F}, {0x25, 0x52}, {0x25, 0x55}, {0x25, 0x58}, {0x25, 0x5B},  // ﾊﾋﾌﾍﾎ
    {0x25, 0x5E}, {0x25, 0x5F}, {0x25, 0x60}, {0x25, 0x61}, {0x25, 0x62},  // ﾏﾐﾑﾒﾓ
    {0x25, 0x64}, {0x25, 0x66}, {0x25, 0x68},                              // ﾔﾕﾖ
    {0x25, 0x69}, {0x25, 0x6A}, {0x25, 0x6B}, {0x25, 0x6C}, {0x25, 0x6D},  // ﾗﾘﾙﾚﾛ
    {0x25, 0x6F}, {0x25, 0x73},                                            // ﾜﾝ
    {0x21, 0x2B}, {0x21, 0x2C},                                            // ﾞﾟ
}};

// Geta mark 〓, for a byte where a half-width katakana should be and is not.
constexpr CharPair kGeta = {0x22, 0x2E};

// Both bytes in 0x21..0x7E: a character that 7-bit JIS text can carry.
bool IsJisPair(CharPair p) { return In(p.first, 0x21, 0x7E) && In(p.second, 0x21, 0x7E); }

// A byte that may follow a Shift_JIS lead byte.
bool IsTrailByte(std::uint8_t c) { return In(c, 0x40, 0x7E) || In(c, 0x80, 0xFC); }

// Widens katakana k and composes it with the mark that follows, if any; `mark` is 0 when none.
// Returns whether the mark was used.
bool WidenKana(std::uint8_t k, std::uint8_t mark, CharPair& out) {
    out = kKanaTable[k - 0xA1];
    const std::uint8_t k7 = k & 0x7F;
    if (k7 == 0x33 && mark == kVoiced) {  // ｳﾞ
        out = {0x25, 0x74};
        return true;
    }
    if (In(k7, 0x36, 0x44) && mark == kVoiced) {  // ｶ..ﾄ
        out.second += 1;
        return true;
    }
    if (In(k7, 0x4A, 0x4E) && (mark == kVoiced || mark == kSemiVoiced)) {  // ﾊ..ﾎ
        out.second += mark == kVoiced ? 1 : 2;
        return true;
    }
    return false;
}

// Skips the designation ESC x y at s[i] and returns the new two-byte state.
bool Designate(std::string_view s, std::size_t& i, bool twoByte) {
    const std::uint8_t x = At(s, i + 1);
    if (x == '$') twoByte = true;
    else if (x == '(') twoByte = false;
    i += 3;
    return twoByte;
}

// Shared walk of SjisToJis and EucToJis; `highChar` converts the character at a byte >= 0x80,
// moving i, and returns false when the text ends inside it.
template <typename HighChar>
std::string ToJis(std::string_view s, HighChar highChar) {
    std::string out;
    out.reserve(s.size() + s.size() / 2);
    bool twoByte = false;
    std::size_t i = 0;
    while (i < s.size()) {
        const std::uint8_t c = At(s, i);
        if (c >= 0x80) {
            CharPair p;
            if (!highChar(i, p)) break;
            if (!twoByte) {
                out += kToTwoByte;
                twoByte = true;
            }
            Append(out, p);
        } else {
            if (twoByte) {
                out += kToOneByte;
                twoByte = false;
            }
            out += static_cast<char>(c);
            ++i;
        }
    }
    return out;
}

// Shared walk of JisToEuc and JisToSjis; `twoByteChar` appends what stands at i in two-byte
// mode and moves i. Each escape sequence is handled in its own step, so designations may follow
// one another and a text may end with one.
template <typename TwoByteChar>
std::string FromJis(std::string_view jis, TwoByteChar twoByteChar) {
    std::string out;
    out.reserve(jis.size());
    bool twoByte = false;
    for (std::size_t i = 0; i < jis.size();) {
        const std::uint8_t c = At(jis, i);
        if (c == kEsc) {
            twoByte = Designate(jis, i, twoByte);
        } else if (twoByte) {
            twoByteChar(out, i);
        } else {
            out += static_cast<char>(c);
            ++i;
        }
    }
    return out;
}

int Base64Value(std::uint8_t c) {
    if (In(c, 'A', 'Z')) return c - 'A';
    if (In(c, 'a', 'z')) return c - 'a' + 26;
    if (In(c, '0', '9')) return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// ASCII case-insensitive search. A mail header is 7-bit text, so a byte-wise search is sound.
std::size_t FindNoCase(std::string_view s, std::string_view upperNeedle, std::size_t from) {
    for (std::size_t p = from; p + upperNeedle.size() <= s.size(); ++p) {
        std::size_t k = 0;
        while (k < upperNeedle.size()) {
            std::uint8_t c = At(s, p + k);
            if (In(c, 'a', 'z')) c -= 0x20;
            if (c != static_cast<std::uint8_t>(upperNeedle[k])) break;
            ++k;
        }
        if (k == upperNeedle.size()) return p;
    }
    return std::string_view::npos;
}

}  // namespace

CharPair JisToSjisChar(std::uint8_t j1, std::uint8_t j2) {
    CharPair r;
    r.first = static_cast<std::uint8_t>(((j1 + 1) >> 1) + (j1 <= 0x5E ? 0x70 : 0xB0));
    if (j1 & 1) r.second = static_cast<std::uint8_t>(j2 + (j2 < 0x60 ? 0x1F : 0x20));
    else r.second = static_cast<std::uint8_t>(j2 + 0x7E);
    return r;
}

CharPair SjisToJisChar(std::uint8_t s1, std::uint8_t s2) {
    CharPair r;
    r.first = static_cast<std::uint8_t>(2 * (s1 - (s1 < 0xA0 ? 0x70 : 0xB0)));
    if (s2 <= 0x9E) {
        r.first = static_cast<std::uint8_t>(r.first - 1);
        r.second = static_cast<std::uint8_t>(s2 - (s2 < 0x80 ? 0x1F : 0x20));
    } else {
        r.second = static_cast<std::uint8_t>(s2 - 0x7E);
    }
    return r;
}

std::string EucToSjis(std::string_view euc) {
    std::string out;
    out.reserve(euc.size());
    for (std::size_t i = 0; i < euc.size();) {
        const std::uint8_t c = At(euc, i);
        if (c <= 0x80 || c == 0xFF) {
            out += static_cast<char>(c);
            i += 1;
        } else if (c == kSingleShift2) {
            if (i + 1 < euc.size()) out += euc[i + 1];
            i += 2;
        } else if (c == kSingleShift3) {
            // JIS X 0212 has no Shift_JIS form. Its three bytes are one geta mark, so the bytes
            // after it stay in step: taken as pairs, they would swallow a row's next comma.
            if (i + 2 < euc.size()) Append(out, JisToSjisChar(kGeta.first, kGeta.second));
            i += 3;
        } else {
            if (i + 1 < euc.size()) Append(out, JisToSjisChar(c & 0x7F, At(euc, i + 1) & 0x7F));
            i += 2;
        }
    }
    return out;
}

std::string SjisToEuc(std::string_view sjis) {
    std::string out;
    out.reserve(sjis.size() + sjis.size() / 2);
    for (std::size_t i = 0; i < sjis.size();) {
        const std::uint8_t c = At(sjis, i);
        if (c < 0x80) {
            out += static_cast<char>(c);
            i += 1;
        } else if (IsKana(c)) {
            out += static_cast<char>(kSingleShift2);
            out += static_cast<char>(c);
            i += 1;
        } else {
            if (i + 1 < sjis.size()) {
                CharPair j = SjisToJisChar(c, At(sjis, i + 1));
                // User-defined and IBM-extension characters, and bytes that start no character,
                // have no EUC-JP form; their arithmetic gives bytes such as 0xFF that put the
                // reader out of step with the bytes after them.
                if (!IsJisPair(j)) j = kGeta;
                Append(out, {static_cast<std::uint8_t>(j.first | 0x80),
                             static_cast<std::uint8_t>(j.second | 0x80)});
            }
            i += 2;
        }
    }
    return out;
}

JCode DetectCode(std::string_view text) {
    const std::size_t len = text.size();
    // Positions below count from 1, as the byte at p is At(text, p - 1); the last byte is never
    // taken as the first byte of a character.
    auto at = [&](std::size_t p) { return p >= 1 ? At(text, p - 1) : std::uint8_t{0}; };

    for (std::size_t p = 1; p <= 512 && p < len; ++p) {
        const std::uint8_t c = at(p);
        if (c < 0x08 || c == 0xFF) return jcBinary;
    }

    JCode code = jcAscii;
    std::size_t p = 1;
    while ((code == jcAscii || code == jcEucOrSjis) && p < len) {
        const std::uint8_t c = at(p);
        if (c == kEsc) {
            ++p;
            if (at(p) == '$') {
                ++p;
                if (at(p) == 'B') code = jcJis;
                else if (at(p) == '@') code = jcJisOld;
            }
        } else if (c < 0x08 || c == 0xFF) {
            code = jcBinary;
        } else if (c <= 0x7F) {
            // plain ASCII
        } else if (In(c, 0x81, 0x8D) || In(c, 0x8F, 0x9F)) {
            code = jcSjis;
        } else if (c == kSingleShift2) {
            const std::uint8_t d = at(++p);
            if (In(d, 0x40, 0x7E) || In(d, 0x80, 0xA0) || In(d, 0xE0, 0xFC)) code = jcSjis;
            else if (In(d, 0xA1, 0xDF)) code = jcEucOrSjis;
        } else if (In(c, 0xA1, 0xDF)) {
            std::uint8_t d = at(++p);
            if (In(d, 0xF0, 0xFE)) {
                code = jcEuc;
            } else if (In(d, 0xA1, 0xDF)) {
                code = jcEucOrSjis;
            } else if (In(d, 0xE0, 0xEF)) {
                code = jcEucOrSjis;
                while (d >= 0x40 && p <= len && code == jcEucOrSjis) {
                    if (In(d, 0x81, 0x8D) || In(d, 0x8F, 0x9C)) code = jcSjis;
                    else if (d == 0xFD || d == 0xFE) code = jcEuc;
                    d = at(++p);
                }
            } else if (d <= 0x9F) {
                code = jcSjis;
            }
        } else if (In(c, 0xF0, 0xFE)) {
            code = jcEuc;
        } else if (In(c, 0xE0, 0xEF)) {
            const std::uint8_t d = at(++p);
            if (In(d, 0x40, 0x7E) || In(d, 0x80, 0xA0)) code = jcSjis;
            else if (d == 0xFD || d == 0xFE) code = jcEuc;
            else if (In(d, 0xA1, 0xFC)) code = jcEucOrSjis;
        }
        // 0x80 and 0xA0 mark nothing.
        ++p;
    }
    return code;
}

std::string ConvertCode(std::string_view text, JCode target) {
    const JCode d = DetectCode(text);
    if (d == jcAscii || d == jcBinary || d == jcEucOrSjis || d == target) return std::string(text);
    const bool jis = d == jcJis || d == jcJisOld;
    switch (target) {
        case jcJis:
            if (d == jcEuc) return EucToJis(text);
            if (d == jcSjis) return SjisToJis(text);
            break;
        case jcEuc:
            if (jis) return JisToEuc(text);
            if (d == jcSjis) return SjisToEuc(text);
            break;
        case jcSjis:
            if (jis) return JisToSjis(text);
            if (d == jcEuc) return EucToSjis(text);
            break;
        default:
            break;
    }
    return std::string(text);
}

CharPair SjisKanaToJis(std::string_view text, std::size_t& pos) {
    if (!IsKana(At(text, pos))) {
        pos += 1;
        return kGeta;
    }
    CharPair r;
    const bool marked = WidenKana(At(text, pos), At(text, pos + 1), r);
    pos += marked ? 2 : 1;
    return r;
}

CharPair EucKanaToJis(std::string_view text, std::size_t& pos) {
    const std::uint8_t k = At(text, pos + 1);
    if (!IsKana(k)) {
        pos += 2;
        return kGeta;
    }
    const std::uint8_t mark = At(text, pos + 2) == kSingleShift2 ? At(text, pos + 3) : 0;
    CharPair r;
    const bool marked = WidenKana(k, mark, r);
    pos += marked ? 4 : 2;
    return r;
}

std::string SjisToJis(std::string_view sjis) {
    return ToJis(sjis, [&](std::size_t& i, CharPair& p) {
        const std::uint8_t c = At(sjis, i);
        if (IsKana(c)) {
            p = SjisKanaToJis(sjis, i);
            return true;
        }
        if (i + 1 >= sjis.size()) return false;
        // A lead byte cut short (before a line end, a blank, a comma): the next byte is read on
        // its own, so a line end stays one.
        if (!IsTrailByte(At(sjis, i + 1))) {
            p = kGeta;
            i += 1;
            return true;
        }
        p = SjisToJisChar(c, At(sjis, i + 1));
        // User-defined and IBM-extension characters, and bytes that start no character, fall
        // outside JIS X 0208's rows and would put 8-bit bytes into 7-bit mail.
        if (!IsJisPair(p)) p = kGeta;
        i += 2;
        return true;
    });
}

std::string EucToJis(std::string_view euc) {
    return ToJis(euc, [&](std::size_t& i, CharPair& p) {
        const std::uint8_t c = At(euc, i);
        if (i + 1 >= euc.size()) return false;
        if (c == kSingleShift2) {
            p = EucKanaToJis(euc, i);
            return true;
        }
        if (c == kSingleShift3) {  // JIS X 0212: no JIS X 0208 form, three bytes
            if (i + 2 >= euc.size()) return false;
            p = kGeta;
            i += 3;
            return true;
        }
        p = {static_cast<std::uint8_t>(c & 0x7F), static_cast<std::uint8_t>(At(euc, i + 1) & 0x7F)};
        i += 2;
        return true;
    });
}

std::string JisToEuc(std::string_view jis) {
    return FromJis(jis, [&](std::string& out, std::size_t& i) {
        const std::uint8_t c = At(jis, i);
        out += static_cast<char>(c > 0x20 && c <= 0x7E ? c | 0x80 : c);
        ++i;
    });
}

std::string JisToSjis(std::string_view jis) {
    return FromJis(jis, [&](std::string& out, std::size_t& i) {
        if (i + 1 < jis.size()) Append(out, JisToSjisChar(At(jis, i), At(jis, i + 1)));
        i += 2;
    });
}

std::string MimeBase64Encode(std::string_view bytes) { return tarvix::Base64Encode(bytes); }

std::string MimeBase64Decode(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 4 * 3 + 2);
    unsigned group = 0;
    int count = 0;
    auto flush = [&] {
        // Two characters carry one byte, three carry two; a single one carries none.
        if (count == 2) {
            out += static_cast<char>(group >> 4 & 0xFF);
        } else if (count == 3) {
            out += static_cast<char>(group >> 10 & 0xFF);
            out += static_cast<char>(group >> 2 & 0xFF);
        }
        group = 0;
        count = 0;
    };
    for (const char ch : text) {
        if (ch == '=') {
            flush();
            continue;
        }
        const int v = Base64Value(static_cast<std::uint8_t>(ch));
        if (v < 0) continue;
        group = group << 6 | static_cast<unsigned>(v);
        if (++count == 4) {
            out += static_cast<char>(group >> 16 & 0xFF);
            out += static_cast<char>(group >> 8 & 0xFF);
            out += static_cast<char>(group & 0xFF);
            group = 0;
            count = 0;
        }
    }
    flush();
    return out;
}

std::string MimeEncodeHeader(std::string_view sjis) {
    // Every byte from 0x80 up joins the Japanese runs, half-width katakana included: outside an
    // encoded word it would be a raw 8-bit byte in a header; inside one it is converted like the
    // rest of the mail. A byte that is no katakana takes the next byte with it, as in SjisToJis.
    std::string out;
    std::string pending;
    std::string run;
    auto flushRun = [&] {
        if (run.empty()) return;
        out += kWordPrefix;
        out += MimeBase64Encode(SjisToJis(run));
        out += kWordSuffix;
        run.clear();
    };
    for (std::size_t i = 0; i < sjis.size();) {
        const std::uint8_t c = At(sjis, i);
        if (c >= 0x80) {
            // Readers drop the blanks between two encoded words (RFC 2047): blanks between two
            // runs go inside the word before them, where they show.
            if (pending.find_first_not_of(' ') == std::string::npos) {
                run += pending;
            } else {
                flushRun();
                out += pending;
            }
            pending.clear();
            if (IsKana(c)) {
                run += static_cast<char>(c);
                i += 1;
            } else {
                if (i + 1 < sjis.size()) run += sjis.substr(i, 2);
                i += 2;
            }
        } else {
            pending += static_cast<char>(c);
            i += 1;
        }
    }
    flushRun();
    out += pending;
    return out;
}

std::string MimeDecodeHeader(std::string_view header) {
    std::string out(header);
    std::size_t from = 0;
    for (;;) {
        const std::size_t a = FindNoCase(out, kWordPrefix, from);
        if (a == std::string::npos) break;
        out.erase(a, kWordPrefix.size());
        // The end mark is looked for after the prefix only: a "?=" earlier in the header, or
        // inside an already decoded word, belongs to no word.
        const std::size_t e = out.find(kWordSuffix, a);
        if (e == std::string::npos) {
            from = a;
            continue;
        }
        std::string decoded = MimeBase64Decode(std::string_view(out).substr(a, e - a));
        decoded += kToOneByte;
        out.replace(a, e - a + kWordSuffix.size(), decoded);
        from = a + decoded.size();
    }
    return out;
}

}  // namespace jconvert
