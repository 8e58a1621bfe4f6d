/*
 * Tests the jconvert conversions between Shift_JIS (CP932), EUC-JP and ISO-2022-JP, along with
 * code detection, Base64 and MIME header encoding and decoding. Expected bytes are written in a
 * compact hex notation read by B, and results are compared through Hex so that a failure prints
 * readable bytes. Two outside references back the hand-written vectors: glibc iconv, wrapped by
 * Iconv and used only for JIS X 0208 characters, and a Python oracle script fed by AskPython. Some
 * expected values are built with the functions under test themselves, so those tests check how the
 * functions combine rather than each conversion alone.
 */
#include "foundation/jconvert.h"

#include "foundation/sjis.h"

#include <gtest/gtest.h>
#include <iconv.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace jconvert;

namespace {

// "1B 24 42 25 22" -> bytes; text in single quotes is taken as it stands: "1B 28 4A 'abc'".
std::string B(std::string_view hex) {
    // Scans left to right with a manual index: spaces are skipped, quoted text is copied as it
    // stands, and anything else is read as one hex byte. For example, "1B 28 4A 'abc'" gives six
    // bytes: 0x1B, 0x28, 0x4A, 'a', 'b', 'c'.
    std::string out;
    for (std::size_t i = 0; i < hex.size();) {
        if (hex[i] == ' ') {
            ++i;
        } else if (hex[i] == '\'') {
            // end is the position of the closing quote; the text between the quotes is appended,
            // and i moves past the closing quote.
            const std::size_t end = hex.find('\'', i + 1);
            out += hex.substr(i + 1, end - i - 1);
            i = end + 1;
        } else {
            // Exactly two characters are parsed in base 16, so each byte must be written with two
            // digits.
            out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
            i += 2;
        }
    }
    return out;
}

// Writes upper-case digits separated by single spaces, the same notation B reads. For example, the
// bytes of kEscTwo print as "1B 24 42", so expected and actual values in a failure message can be
// compared by eye.
std::string Hex(std::string_view s) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        // A separator goes only between bytes, so an empty input gives an empty string and Hex("")
        // equals Hex("").
        if (!out.empty()) out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// CP932 bytes of a UTF-8 literal.
std::string Cp(std::string_view utf8) { return sjis::FromUtf8(utf8); }

// kEscTwo switches to two-byte mode. kEscOne is the ESC ( J sequence that, per the note above
// NormaliseIconvJis, the system uses to return to one-byte mode.
const std::string kEscTwo = B("1B 24 42");
const std::string kEscOne = B("1B 28 4A");

// glibc's converters, used as an outside opinion on the JIS X 0208 characters only.
class Iconv {
public:
    // iconv_open returns (iconv_t)-1 on failure. ok() and the destructor both test for that value,
    // so a failed open is never closed.
    Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Iconv() {
        if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
    }
    // Copying is deleted so that each descriptor is closed by exactly one object.
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // Returns nullopt whenever iconv reports an error. The tests rely on this to tell undefined
    // JIS positions from defined ones: iconv rejects the undefined ones.
    std::optional<std::string> operator()(std::string_view in) {
        // Resets the conversion state, so each call starts in the initial shift state whatever the
        // previous call left behind.
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        // The output buffer is four bytes per input byte plus 16 for escapes; unused space is
        // trimmed at the end.
        std::string out(in.size() * 4 + 16, '\0');
        char* src = const_cast<char*>(in.data());
        std::size_t srcLeft = in.size();
        char* dst = out.data();
        std::size_t dstLeft = out.size();
        if (iconv(cd_, &src, &srcLeft, &dst, &dstLeft) == static_cast<std::size_t>(-1))
            return std::nullopt;
        // The flush call, with no input, writes the closing shift sequence of a stateful target
        // such as ISO-2022-JP. That closing escape is what NormaliseIconvJis strips.
        if (iconv(cd_, nullptr, nullptr, &dst, &dstLeft) == static_cast<std::size_t>(-1))
            return std::nullopt;
        // dstLeft is the unused tail of the buffer, so out.size() - dstLeft is the number of bytes
        // written.
        out.resize(out.size() - dstLeft);
        return out;
    }

private:
    iconv_t cd_;
};

// iconv leaves two-byte mode with ESC ( B and closes it at the end of a text; the system leaves
// it with ESC ( J and does not close it.
std::string NormaliseIconvJis(std::string s) {
    // Every ESC ( B becomes ESC ( J first, then a single trailing ESC ( J is dropped. For example,
    // 1B 24 42 30 21 1B 28 42 becomes 1B 24 42 30 21. A text that ends in ASCII has no trailing
    // escape, so it keeps its inner ones.
    s = sjis::ReplaceAll(s, "\x1B(B", "\x1B(J");
    if (s.size() >= 3 && s.compare(s.size() - 3, 3, "\x1B(J") == 0) s.resize(s.size() - 3);
    return s;
}

// Every JIS X 0208 code position, defined or not.
std::vector<std::pair<int, int>> AllJisPositions() {
    // Row-major over 0x21..0x7E in both bytes: 94 × 94 = 8836 pairs, starting with (0x21, 0x21).
    std::vector<std::pair<int, int>> all;
    for (int j1 = 0x21; j1 <= 0x7E; ++j1)
        for (int j2 = 0x21; j2 <= 0x7E; ++j2) all.emplace_back(j1, j2);
    return all;
}

// Returns the two raw bytes without any escape; callers prepend kEscTwo when they need an
// ISO-2022-JP text.
std::string JisChar(int j1, int j2) {
    return {static_cast<char>(j1), static_cast<char>(j2)};
}

// Relies on JisToSjisChar, the function under test. EveryJisX0208Character therefore checks SjisOf
// against iconv before using its result.
std::string SjisOf(int j1, int j2) {
    const CharPair p = JisToSjisChar(static_cast<std::uint8_t>(j1), static_cast<std::uint8_t>(j2));
    return {static_cast<char>(p.first), static_cast<char>(p.second)};
}

// Runs the Python oracle over "MODE HEX" requests and returns one answer per request (hex, or
// "!" and an error).
std::vector<std::string> AskPython(const std::vector<std::pair<std::string, std::string>>& reqs) {
    // mkstemp replaces the XXXXXX and creates the file. The descriptor is closed at once because
    // the ofstream below reopens the file by name.
    char inPath[] = "/tmp/jconvert-oracle-XXXXXX";
    const int fd = mkstemp(inPath);
    // An empty answer list makes every caller's size assertion fail with "python3 oracle did not
    // run".
    if (fd < 0) return {};
    close(fd);
    {
        // Each request becomes one line: the mode, a space, then the data in lower-case hex. The
        // stream is scoped so that it is flushed and closed before python3 reads the file.
        std::ofstream in(inPath);
        for (auto& [mode, data] : reqs) {
            in << mode << ' ';
            static const char* digits = "0123456789abcdef";
            for (unsigned char c : data) in << digits[c >> 4] << digits[c & 15];
            in << '\n';
        }
    }
    // Both the script path, built from TEST_SOURCE_DIR, and the temporary file path are quoted for
    // the shell; the requests go to the script's standard input.
    const std::string cmd = std::string("python3 '") + TEST_SOURCE_DIR +
                            "/jconvert_oracle.py' < '" + inPath + "'";
    std::vector<std::string> answers;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        std::string line;
        // Reads one character at a time and splits at '\n', giving one answer per line in the
        // order the requests were written.
        for (int ch; (ch = fgetc(p)) != EOF;) {
            if (ch == '\n') {
                answers.push_back(line);
                line.clear();
            } else {
                line += static_cast<char>(ch);
            }
        }
        pclose(p);
    }
    // The temporary file is removed whether or not popen succeeded.
    std::remove(inPath);
    return answers;
}

// Reads two digits at a time; a single trailing digit is ignored. For example, "82a0" gives 0x82,
// 0xA0. Callers check for a "!" answer before decoding.
std::string FromHex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// ---------------------------------------------------------------------------------------------
// Byte-pair arithmetic and Shift_JIS <-> EUC-JP

TEST(JConvertPairs, KnownPairs) {
    // Each case is checked in both directions, so every listed pair must be a fixed point of
    // SjisToJisChar and JisToSjisChar alike. The cases cover the row and trail-byte boundaries
    // named in their comments.
    struct Case { std::uint8_t s1, s2, j1, j2; } cases[] = {
        {0x82, 0xA0, 0x24, 0x22},  // あ
        {0x88, 0x9F, 0x30, 0x21},  // 亜
        {0x81, 0x9E, 0x21, 0x7E},  // trail 0x9E: odd row
        {0x81, 0x9F, 0x22, 0x21},  // trail 0x9F: even row
        {0x81, 0x40, 0x21, 0x21},  // first position
        {0x81, 0x7E, 0x21, 0x5F},  // trail below 0x80
        {0x81, 0x80, 0x21, 0x60},  // trail 0x80
        {0x9F, 0xFC, 0x5E, 0x7E},  // last row below 0xA0
        {0xE0, 0x40, 0x5F, 0x21},  // first row from 0xE0
        {0xEF, 0xFC, 0x7E, 0x7E},  // last position
        {0x87, 0x40, 0x2D, 0x21},  // ① (row 13, Windows only)
        {0x90, 0x5C, 0x3F, 0x3D},  // 申: trail byte 0x5C
    };
    for (auto& c : cases) {
        // On failure, the input bytes are printed in hex next to the mismatch.
        EXPECT_EQ(SjisToJisChar(c.s1, c.s2), (CharPair{c.j1, c.j2})) << std::hex << int(c.s1)
                                                                      << ' ' << int(c.s2);
        EXPECT_EQ(JisToSjisChar(c.j1, c.j2), (CharPair{c.s1, c.s2})) << std::hex << int(c.j1)
                                                                      << ' ' << int(c.j2);
    }
}

TEST(JConvertEuc, ByteVectors) {
    // Both directions are checked per case. ASCII, including '\', '|' and '~', passes through
    // unchanged, and the single-byte kana B1 gains the 8E single-shift prefix in EUC-JP.
    struct Case { std::string sjis, euc; } both[] = {
        {"", ""},
        {"plain ASCII\r\n|\\~", "plain ASCII\r\n|\\~"},
        {B("82 A0"), B("A4 A2")},
        {B("88 9F"), B("B0 A1")},
        {B("B1"), B("8E B1")},
        {B("81 9E"), B("A1 FE")},
        {B("81 9F"), B("A2 A1")},
        {B("'a' 82 A0 B1 DE 'b' 0A"), B("'a' A4 A2 8E B1 8E DE 'b' 0A")},
        {B("95 5C 83 7C"), B("C9 BD A5 DD")},  // 表ポ: second bytes '\' and '|'
        {B("81 60 87 40"), B("A1 C1 AD A1")},  // ～ and ①
    };
    for (auto& c : both) {
        EXPECT_EQ(Hex(SjisToEuc(c.sjis)), Hex(c.euc)) << Hex(c.sjis);
        EXPECT_EQ(Hex(EucToSjis(c.euc)), Hex(c.sjis)) << Hex(c.euc);
    }
}

TEST(JConvertEuc, TruncatedAndStrayBytes) {
    // A lead byte cut off at the end of the text produces nothing. Where bytes do not form a JIS X
    // 0208 character, the geta mark is written instead; in the last toEuc case, six bytes give
    // three marks, one per pair. In toSjis, 8F starts a three-byte JIS X 0212 character, which
    // becomes one geta mark in Shift_JIS.
    struct Case { std::string in, out; } toEuc[] = {
        {B("'a' 82"), "a"},                   // lead byte at the end: nothing
        {B("82 A0 E0"), B("A4 A2")},
        // Outside the JIS X 0208 rows: a geta mark, whole EUC-JP bytes.
        {B("F0 40 ',x'"), B("A2 AE ',x'")},   // user-defined character
        {B("FB FC ',x'"), B("A2 AE ',x'")},   // IBM-extension kanji 髙
        {B("80 41 A0 42 FF FF"), B("A2 AE A2 AE A2 AE")},
    }, toSjis[] = {
        {B("'a' A4"), "a"},                   // lead byte at the end: nothing
        {B("'a' 8E"), "a"},                   // single shift at the end: nothing
        {B("80 FF 'x'"), B("80 FF 'x'")},     // copied as they are
        // A JIS X 0212 character is one geta mark; the comma after it survives.
        {B("8F B0 A1 ',' A4 A2"), B("81 AC ',' 82 A0")},
        {B("'a' 8F B0"), "a"},                // cut short at the end: nothing
    };
    for (auto& c : toEuc) EXPECT_EQ(Hex(SjisToEuc(c.in)), Hex(c.out)) << Hex(c.in);
    for (auto& c : toSjis) EXPECT_EQ(Hex(EucToSjis(c.in)), Hex(c.out)) << Hex(c.in);
}

TEST(JConvertEuc, ACharacterNeverSwallowsTheCommaAfterIt) {
    // Any two bytes that SjisToEuc takes as one character, then ",x": the comma comes back, on
    // the way out and on the way in.
    for (int b1 = 0x80; b1 <= 0xFF; ++b1) {
        // Bytes 0xA1..0xDF are whole characters on their own in Shift_JIS, so with one of them as
        // b1 the byte b2 would be read as a separate character.
        if (b1 >= 0xA1 && b1 <= 0xDF) continue;  // half-width katakana: one byte
        for (int b2 = 0; b2 <= 0xFF; ++b2) {
            // 65 lead bytes (0x80..0xFF minus the 63 kana bytes) times 256 second bytes gives
            // 16640 texts, each followed by ",x".
            const std::string text = std::string{char(b1), char(b2)} + ",x";
            const std::string euc = SjisToEuc(text);
            // The check requires the pair's output to be exactly two bytes long, followed by ",x",
            // both after SjisToEuc and after the round trip back. ASSERT stops the test at the
            // first failing text.
            ASSERT_EQ(Hex(euc.substr(2)), Hex(",x")) << Hex(text);
            ASSERT_EQ(Hex(EucToSjis(euc).substr(2)), Hex(",x")) << Hex(text);
        }
    }
}

TEST(JConvertEuc, RoundTripOverWholeJisRange) {
    // Covers all 8836 positions, defined or not. Each must come back unchanged through
    // SjisToJisChar, and its EUC-JP form must be the JIS bytes with the high bit set (30 21
    // becomes B0 A1).
    for (auto [j1, j2] : AllJisPositions()) {
        const std::string s = SjisOf(j1, j2);
        const CharPair back = SjisToJisChar(s[0], s[1]);
        ASSERT_EQ(back, (CharPair{std::uint8_t(j1), std::uint8_t(j2)})) << Hex(s);
        const std::string euc = SjisToEuc(s);
        ASSERT_EQ(Hex(euc), Hex(JisChar(j1 | 0x80, j2 | 0x80)));
        ASSERT_EQ(Hex(EucToSjis(euc)), Hex(s));
    }
    // The half-width kana must survive SjisToEuc and EucToSjis, which add and remove the 8E
    // prefix.
    for (int k = 0xA1; k <= 0xDF; ++k) {
        const std::string s(1, static_cast<char>(k));
        ASSERT_EQ(Hex(EucToSjis(SjisToEuc(s))), Hex(s));
    }
}

// ---------------------------------------------------------------------------------------------
// Comparison with iconv over every JIS X 0208 character

TEST(JConvertIconv, EveryJisX0208Character) {
    // Four glibc converters. The assertion below stops the test if any of them could not be
    // opened.
    Iconv jisToSjis("SHIFT_JIS", "ISO-2022-JP"), sjisToJis("ISO-2022-JP", "SHIFT_JIS"),
        sjisToEuc("EUC-JP", "SHIFT_JIS"), eucToSjis("SHIFT_JIS", "EUC-JP");
    ASSERT_TRUE(jisToSjis.ok() && sjisToJis.ok() && sjisToEuc.ok() && eucToSjis.ok());
    int defined = 0;
    for (auto [j1, j2] : AllJisPositions()) {
        const std::string jis = kEscTwo + JisChar(j1, j2);
        const auto ref = jisToSjis(jis);
        // iconv rejects undefined positions, so only the characters it accepts are counted and
        // compared.
        if (!ref) continue;  // not a character of JIS X 0208
        ++defined;
        const std::string s = SjisOf(j1, j2);
        ASSERT_EQ(Hex(s), Hex(*ref)) << "JIS " << Hex(JisChar(j1, j2));
        EXPECT_EQ(Hex(JisToSjis(jis)), Hex(*ref));
        // SjisToJis is compared only after NormaliseIconvJis has rewritten iconv's escapes into
        // the system's form.
        EXPECT_EQ(Hex(SjisToJis(s)), Hex(NormaliseIconvJis(*sjisToJis(s))));
        EXPECT_EQ(Hex(SjisToEuc(s)), Hex(*sjisToEuc(s)));
        EXPECT_EQ(Hex(EucToSjis(*sjisToEuc(s))), Hex(s));
        EXPECT_EQ(Hex(JisToEuc(jis)), Hex(*sjisToEuc(s)));
    }
    // Checks that skipping by iconv's verdict kept exactly the characters of JIS X 0208, as the
    // comment states.
    EXPECT_EQ(defined, 6879);  // the characters of JIS X 0208
}

TEST(JConvertIconv, WholeRowsAsTexts) {
    // One text per row: its characters, broken by CR LF in the middle, then ASCII.
    Iconv jisToSjis("SHIFT_JIS", "ISO-2022-JP"), sjisToJis("ISO-2022-JP", "SHIFT_JIS");
    ASSERT_TRUE(jisToSjis.ok() && sjisToJis.ok());
    // One text per row built from the row's defined characters. A CR LF after position 0x50 forces
    // a return to one-byte mode and a fresh entry into two-byte mode in the middle of the row.
    for (int j1 = 0x21; j1 <= 0x7E; ++j1) {
        std::string text;
        for (int j2 = 0x21; j2 <= 0x7E; ++j2) {
            if (!jisToSjis(kEscTwo + JisChar(j1, j2))) continue;
            text += SjisOf(j1, j2);
            if (j2 == 0x50) text += "\r\n";
        }
        if (text.empty()) continue;
        // Ending in ASCII makes both converters write the escape back to one-byte mode before "
        // row end", so NormaliseIconvJis finds no trailing escape to strip.
        text += " row end";
        const auto ref = sjisToJis(text);
        ASSERT_TRUE(ref) << "row " << std::hex << j1;
        const std::string jis = SjisToJis(text);
        EXPECT_EQ(Hex(jis), Hex(NormaliseIconvJis(*ref))) << "row " << std::hex << j1;
        // Reading back the system's JIS output must give exactly the Shift_JIS text.
        EXPECT_EQ(Hex(JisToSjis(jis)), Hex(text));
    }
}

// ---------------------------------------------------------------------------------------------
// To ISO-2022-JP

TEST(JConvertJis, SjisToJisByteVectors) {
    // The expected bytes show that SjisToJis writes kEscOne only before an ASCII byte and never at
    // the end of the text. Half-width kana are widened and joined with a following DE or DF mark
    // where one composes; otherwise the mark becomes a character of its own.
    struct Case { const char* what; std::string in, out; } cases[] = {
        {"empty", "", ""},
        {"ASCII", "Quota 100%\r\n", "Quota 100%\r\n"},
        {"アイウ, left in two-byte mode", B("83 41 83 43 83 45"), B("1B 24 42 25 22 25 24 25 26")},
        {"アイウabc", B("83 41 83 43 83 45 'abc'"),
         B("1B 24 42 25 22 25 24 25 26 1B 28 4A 'abc'")},
        {"CR LF inside a run", B("83 41 0D 0A 83 43"),
         B("1B 24 42 25 22 1B 28 4A 0D 0A 1B 24 42 25 24")},
        {"voiced and semi-voiced kana", B("B6 DE CA DF B3 DE DE"),
         B("1B 24 42 25 2C 25 51 25 74 21 2B")},
        {"lone marks", B("DE DF"), B("1B 24 42 21 2B 21 2C")},
        {"a mark that composes with nothing", B("B1 DE DC DE"), B("1B 24 42 25 22 21 2B 25 6F 21 2B")},
        {"ﾋﾟ ﾌﾞ ﾎﾟ ﾄﾞ", B("CB DF CC DE CE DF C4 DE"), B("1B 24 42 25 54 25 56 25 5D 25 49")},
        {"kana symbols", B("A1 A2 A3 A4 A5 B0"), B("1B 24 42 21 23 21 56 21 57 21 22 21 26 21 3C")},
        {"ｦ ｧ ｯ ﾝ", B("A6 A7 AF DD"), B("1B 24 42 25 72 25 21 25 43 25 73")},
        {"kana and kanji in one run", B("B6 88 9F"), B("1B 24 42 25 2B 30 21")},
        {"～ and ①, rejected by iconv", B("81 60 87 40"), B("1B 24 42 21 41 2D 21")},
        {"second bytes that look like ASCII", B("95 5C 83 7C 'x'"),
         B("1B 24 42 49 3D 25 5D 1B 28 4A 'x'")},
        {"lead byte at the end", B("83 41 83"), B("1B 24 42 25 22")},
        {"only a lead byte after ASCII", B("'a' 83"), "a"},
        // No 7-bit JIS form: the geta mark, never an 8-bit byte.
        {"IBM extension kanji 髙", B("FB FC 8B B4"), B("1B 24 42 22 2E 36 36")},
        {"user-defined character", B("F0 40 'a'"), B("1B 24 42 22 2E 1B 28 4A 'a'")},
        {"bytes that start no character", B("80 40 A0 41 FD FE"), B("1B 24 42 22 2E 22 2E 22 2E")},
        // A lead byte cut short by a line end: the geta mark, and the line end stays one.
        {"trail byte below 0x40", B("83 0A 'a'"), B("1B 24 42 22 2E 1B 28 4A 0A 'a'")},
    };
    // what names the failing case in the message.
    for (auto& c : cases) EXPECT_EQ(Hex(SjisToJis(c.in)), Hex(c.out)) << c.what;
}

TEST(JConvertJis, MailTextStaysSevenBitWhateverTheBytes) {
    // Every two-byte sequence, alone and followed by ASCII, as a body and as a subject.
    for (int b1 = 0; b1 < 256; ++b1) {
        for (int b2 = 0; b2 < 256; ++b2) {
            const std::string in = {static_cast<char>(b1), static_cast<char>(b2)};
            for (const std::string& text : {in, in + "x"}) {
                for (const std::string& out : {SjisToJis(text), MimeEncodeHeader(text)}) {
                    for (unsigned char ch : out)
                        ASSERT_LT(ch, 0x80) << Hex(text) << " -> " << Hex(out);
                }
            }
        }
    }
}

TEST(JConvertJis, EucToJisByteVectors) {
    // Parallel to the Shift_JIS cases, but EUC-JP kana carry the 8E prefix. A DE byte that does
    // not follow 8E is the lead of a two-byte character (DE A1 becomes 5E 21), not a sound mark.
    struct Case { const char* what; std::string in, out; } cases[] = {
        {"ASCII", "abc\n", "abc\n"},
        {"アイウabc", B("A5 A2 A5 A4 A5 A6 'abc'"),
         B("1B 24 42 25 22 25 24 25 26 1B 28 4A 'abc'")},
        {"LF inside a run", B("A5 A2 0A A5 A4"), B("1B 24 42 25 22 1B 28 4A 0A 1B 24 42 25 24")},
        {"voiced and semi-voiced kana", B("8E B6 8E DE 8E CA 8E DF 8E B3 8E DE 8E DE"),
         B("1B 24 42 25 2C 25 51 25 74 21 2B")},
        {"a mark not behind a single shift", B("8E B6 DE A1"), B("1B 24 42 25 2B 5E 21")},
        {"single shift before a non-kana byte", B("8E 41 'x'"), B("1B 24 42 22 2E 1B 28 4A 'x'")},
        {"single shift at the end", B("'a' 8E"), "a"},
        {"lead byte at the end", B("A5 A2 A5"), B("1B 24 42 25 22")},
        {"JIS X 0212 character", B("8F B0 A1 'x'"), B("1B 24 42 22 2E 1B 28 4A 'x'")},
        {"JIS X 0212 character cut short", B("A5 A2 8F B0"), B("1B 24 42 25 22")},
    };
    for (auto& c : cases) EXPECT_EQ(Hex(EucToJis(c.in)), Hex(c.out)) << c.what;
}

TEST(JConvertJis, KanaFunctionsMovePosition) {
    // Each case gives the text, a start position, the expected JIS pair and the position after the
    // call. SjisKanaToJis consumes one byte, or two when a composing mark follows; B1 DE stops at
    // 1 because B1 takes no mark. EUC kana take two bytes each, so a composed pair takes four, and
    // a lone trailing 8E is not consumed. Non-kana input still advances, giving the geta mark.
    struct Case { std::string text; std::size_t pos; CharPair pair; std::size_t end; } sjisCases[] = {
        {B("'x' B6 DE 'y'"), 1, {0x25, 0x2C}, 3},
        {B("B6"), 0, {0x25, 0x2B}, 1},
        {B("B1 DE"), 0, {0x25, 0x22}, 1},
        {B("CE DF"), 0, {0x25, 0x5D}, 2},
        {B("'a'"), 0, {0x22, 0x2E}, 1},  // not a katakana: geta mark
    }, eucCases[] = {
        {B("'x' 8E B6 8E DE 'y'"), 1, {0x25, 0x2C}, 5},
        {B("8E B6 8E"), 0, {0x25, 0x2B}, 2},
        {B("8E CE 8E DF"), 0, {0x25, 0x5D}, 4},
        {B("8E B1 8E DE"), 0, {0x25, 0x22}, 2},
        {B("8E 41"), 0, {0x22, 0x2E}, 2},
    };
    for (auto& c : sjisCases) {
        std::size_t p = c.pos;
        EXPECT_EQ(SjisKanaToJis(c.text, p), c.pair) << Hex(c.text);
        EXPECT_EQ(p, c.end) << Hex(c.text);
    }
    for (auto& c : eucCases) {
        std::size_t p = c.pos;
        EXPECT_EQ(EucKanaToJis(c.text, p), c.pair) << Hex(c.text);
        EXPECT_EQ(p, c.end) << Hex(c.text);
    }
}

TEST(JConvertJis, KanaWideningAgreesWithUnicodeCompatibilityForms) {
    // NFKC widens half-width katakana and composes them with their marks exactly where the
    // system does; a lone mark is a combining character there, so the marks are not asked.
    std::vector<std::pair<std::string, std::string>> reqs;
    // Single kana 0xA1..0xDD only; the marks DE and DF are left out, as the comment above
    // explains.
    for (int k = 0xA1; k <= 0xDD; ++k) reqs.push_back({"widen", std::string(1, char(k))});
    reqs.push_back({"widen", B("B3 DE")});
    // Every kana from B6 to C4 followed by DE; the loop after it pairs CA..CE with both DE and DF.
    for (int k = 0xB6; k <= 0xC4; ++k) reqs.push_back({"widen", std::string(1, char(k)) + B("DE")});
    for (int k = 0xCA; k <= 0xCE; ++k) {
        reqs.push_back({"widen", std::string(1, char(k)) + B("DE")});
        reqs.push_back({"widen", std::string(1, char(k)) + B("DF")});
    }
    // In "widen" mode, the oracle answers with the hex of the ISO-2022-JP bytes it expects for
    // each request.
    const auto answers = AskPython(reqs);
    ASSERT_EQ(answers.size(), reqs.size()) << "python3 oracle did not run";
    for (std::size_t i = 0; i < reqs.size(); ++i) {
        ASSERT_NE(answers[i].substr(0, 1), "!") << answers[i];
        EXPECT_EQ(Hex(SjisToJis(reqs[i].second)), Hex(FromHex(answers[i]))) << Hex(reqs[i].second);
        // The same request goes through SjisToEuc and then EucToJis, so the EUC path must widen
        // and compose exactly as the Shift_JIS path does.
        EXPECT_EQ(Hex(EucToJis(SjisToEuc(reqs[i].second))), Hex(FromHex(answers[i])));
    }
}

// ---------------------------------------------------------------------------------------------
// From ISO-2022-JP

TEST(JConvertJis, FromJisByteVectors) {
    // Each case gives the JIS input and the expected Shift_JIS and EUC-JP outputs. ESC ( J and ESC
    // ( B both return to one-byte mode, and an unknown three-byte escape is dropped without
    // changing the mode. A lone byte left in two-byte mode is dropped on the Shift_JIS side but
    // kept as B0 on the EUC side.
    struct Case { const char* what; std::string jis, sjis, euc; } cases[] = {
        {"ASCII", "abc\r\n", "abc\r\n", "abc\r\n"},
        {"closed with ESC ( J", B("1B 24 42 25 22 1B 28 4A 'a'"), B("83 41 'a'"), B("A5 A2 'a'")},
        {"closed with ESC ( B", B("1B 24 42 25 22 1B 28 42 'a'"), B("83 41 'a'"), B("A5 A2 'a'")},
        {"left open", B("1B 24 42 30 21"), B("88 9F"), B("B0 A1")},
        {"old designation", B("1B 24 40 30 21 1B 28 4A"), B("88 9F"), B("B0 A1")},
        {"escape at the end", B("1B 24 42 30 21 1B 28 4A"), B("88 9F"), B("B0 A1")},
        {"escapes back to back", B("'a' 1B 24 42 1B 28 4A 'b' 1B 28 4A 1B 24 42 30 21"),
         B("'ab' 88 9F"), B("'ab' B0 A1")},
        {"unknown escape changes nothing", B("1B 24 42 30 21 1B 2E 41 30 21"), B("88 9F 88 9F"),
         B("B0 A1 B0 A1")},
        {"cut escape", B("'a' 1B 24"), "a", "a"},
        {"odd byte at the end", B("1B 24 42 30 21 30"), B("88 9F"), B("B0 A1 B0")},
    };
    for (auto& c : cases) {
        EXPECT_EQ(Hex(JisToSjis(c.jis)), Hex(c.sjis)) << c.what;
        EXPECT_EQ(Hex(JisToEuc(c.jis)), Hex(c.euc)) << c.what;
    }
}

// ---------------------------------------------------------------------------------------------
// Detection and ConvertCode

TEST(JConvertDetect, Codes) {
    // The EUC-JP text comes from SjisToEuc, so detection is tested on the code's own output.
    const std::string sjisText = Cp("容量の警告です");
    const std::string eucText = SjisToEuc(sjisText);
    // jcEucOrSjis is expected when every non-ASCII byte is valid in both codes. Several cases show
    // that the last byte of the text is not examined, and that an undecided run can be settled by
    // a later byte.
    struct Case { const char* what; std::string text; JCode code; } cases[] = {
        {"empty", "", jcAscii},
        {"ASCII", "Disk usage report\r\n", jcAscii},
        {"JIS", SjisToJis(sjisText), jcJis},
        {"old JIS", B("1B 24 40 30 21 1B 28 4A 'a'"), jcJisOld},
        {"ESC ( J alone", B("'a' 1B 28 4A 'b'"), jcAscii},
        {"control byte", B("'ab' 01 'cd'"), jcBinary},
        {"0xFF", B("'ab' FF 'cd'"), jcBinary},
        {"binary byte last is not looked at", B("'abc' 01"), jcAscii},
        {"only non-ASCII byte is the last", B("'abc' 88"), jcAscii},
        {"Shift_JIS kanji", sjisText, jcSjis},
        {"EUC-JP kanji", eucText, jcEuc},
        {"Shift_JIS half-width kana only", B("B6 DE B2 C4"), jcEucOrSjis},
        {"odd count of kana, nothing after", B("B6 DE B2"), jcEucOrSjis},
        {"odd count of kana, then ASCII", B("B6 DE B2 C4 DE 'x'"), jcSjis},
        {"EUC-JP half-width kana", B("8E B1 8E B2 'x'"), jcEucOrSjis},
        {"0x8E then a Shift_JIS trail byte", B("8E 40 'x'"), jcSjis},
        {"kana then ASCII", B("B1 'a' 'x'"), jcSjis},
        {"EUC pair with a trail byte from 0xF0", B("B0 F0 'x'"), jcEuc},
        {"undecided, then settled by a later Shift_JIS lead", B("B0 E0 B1 88 'x'"), jcSjis},
        {"undecided, then settled by a later 0xFD", B("B0 E0 B1 FD 'x'"), jcEuc},
        {"undecided E0..EF run ended by ASCII", B("B0 E0 'a' 88 'x'"), jcSjis},
        {"lead 0xE0 with a low trail byte", B("E0 40 'x'"), jcSjis},
        {"lead 0xE0 with 0xFE", B("E0 FE 'x'"), jcEuc},
        {"lead 0xE0 with 0xA1", B("E0 A1 'x'"), jcEucOrSjis},
        {"0x80 and 0xA0 mark nothing", B("80 A0 'x'"), jcAscii},
        {"0xF0 lead", B("F0 A1 'x'"), jcEuc},
    };
    // Prints the case name and its bytes on failure.
    for (auto& c : cases) EXPECT_EQ(DetectCode(c.text), c.code) << c.what << ": " << Hex(c.text);
}

TEST(JConvertDetect, ConvertCodeFollowsTheDetectedCode) {
    // The EUC-JP and JIS texts are made by the functions under test, so this test checks which
    // conversion ConvertCode chooses, not the conversions themselves.
    const std::string sjisText = Cp("使用量が警告値を超えました。\r\nフォルダ: ") + "/srv/share";
    const std::string eucText = SjisToEuc(sjisText);
    const std::string jisText = SjisToJis(sjisText);
    const std::string kanaOnly = B("B6 DE B2 C4");
    // Texts detected as ASCII, binary or undecided are returned unchanged, as is any text when the
    // target is jcBinary.
    struct Case { const char* what; std::string in; JCode target; std::string out; } cases[] = {
        {"Shift_JIS to JIS", sjisText, jcJis, jisText},
        {"Shift_JIS to EUC", sjisText, jcEuc, eucText},
        {"Shift_JIS to Shift_JIS", sjisText, jcSjis, sjisText},
        {"EUC to JIS", eucText, jcJis, jisText},
        {"EUC to Shift_JIS", eucText, jcSjis, sjisText},
        {"JIS to Shift_JIS", jisText, jcSjis, sjisText},
        {"JIS to EUC", jisText, jcEuc, eucText},
        {"JIS to JIS", jisText, jcJis, jisText},
        {"ASCII stays", "plain", jcJis, "plain"},
        {"binary stays", B("'a' 00 83 41 'b'"), jcJis, B("'a' 00 83 41 'b'")},
        {"undecided stays", kanaOnly, jcJis, kanaOnly},
        {"other target", sjisText, jcBinary, sjisText},
    };
    for (auto& c : cases) EXPECT_EQ(Hex(ConvertCode(c.in, c.target)), Hex(c.out)) << c.what;
}

// ---------------------------------------------------------------------------------------------
// Base64

TEST(JConvertBase64, Encode) {
    // Standard alphabet with '=' padding. The last case produces '+' and '/'.
    struct Case { std::string in, out; } cases[] = {
        {"", ""},
        {"M", "TQ=="},
        {"Ma", "TWE="},
        {"Man", "TWFu"},
        {B("1B 24 42 4D 46 4E 4C"), "GyRCTUZOTA=="},
        {B("FB FF BF"), "+/+/"},
    };
    // No line breaks, however long.
    const std::string longText = MimeBase64Encode(std::string(90, 'x'));
    // 90 bytes make 30 groups of 3, so 30 × 4 = 120 characters, with no line break added anywhere.
    EXPECT_EQ(longText.size(), 120u);
    EXPECT_EQ(longText.find_first_of("\r\n"), std::string::npos);
    for (auto& c : cases) EXPECT_EQ(MimeBase64Encode(c.in), c.out) << Hex(c.in);
}

TEST(JConvertBase64, DecodeIsLenient) {
    // Decoding skips every character outside the alphabet, including CR LF, and accepts missing
    // padding and padding in mid-stream. One dangling character is dropped because its 6 bits
    // cannot make a byte.
    struct Case { const char* what; std::string in, out; } cases[] = {
        {"empty", "", ""},
        {"padded one byte", "TQ==", "M"},
        {"padded two bytes", "TWE=", "Ma"},
        {"whole group", "TWFu", "Man"},
        {"CR LF between groups", "TWFu\r\nTWFu", "ManMan"},
        {"CR LF inside a group", "TW\r\nFu", "Man"},
        {"characters outside the alphabet", "T W*F-u", "Man"},
        {"missing padding", "TWFuTQ", "ManM"},
        {"missing padding, two bytes", "TWE", "Ma"},
        {"one dangling character", "TWFuT", "Man"},
        {"words back to back", "TQ==TWE=", "MMa"},
        {"symbols", "+/+/", B("FB FF BF")},
    };
    for (auto& c : cases) EXPECT_EQ(Hex(MimeBase64Decode(c.in)), Hex(c.out)) << c.what;
}

TEST(JConvertBase64, RoundTripEveryLengthAndByte) {
    std::string data;
    // Because 7 is odd, i*7+3 taken modulo 256 hits every byte value within the first 256 entries.
    for (int i = 0; i < 300; ++i) data += static_cast<char>(i * 7 + 3);
    for (std::size_t n = 0; n <= data.size(); ++n) {
        const std::string part = data.substr(0, n);
        const std::string enc = MimeBase64Encode(part);
        // Padded output length: n = 4 gives 8 and n = 0 gives 0.
        ASSERT_EQ(enc.size(), (n + 2) / 3 * 4);
        ASSERT_EQ(Hex(MimeBase64Decode(enc)), Hex(part)) << n;
    }
}

// ---------------------------------------------------------------------------------------------
// Mail headers

TEST(JConvertHeader, Encode) {
    // ASCII runs stay as they are, and each non-ASCII run becomes one =?ISO-2022-JP?B?...?= word
    // holding Base64 of its SjisToJis bytes. Blanks between two runs are moved inside the first
    // word, while other ASCII between runs stays outside. A trailing lone lead byte is dropped.
    struct Case { const char* what; std::string in, out; } cases[] = {
        {"ASCII unchanged", "Quota warning: 90% used", "Quota warning: 90% used"},
        // Blanks between two encoded words would not show: they go inside the first.
        {"blanks between two runs", Cp("容量  警告"),
         "=?ISO-2022-JP?B?" + MimeBase64Encode(SjisToJis(Cp("容量  警告"))) + "?="},
        {"other ASCII between two runs", Cp("容量 / 警告"),
         "=?ISO-2022-JP?B?GyRCTUZOTA==?= / =?ISO-2022-JP?B?GyRCN1k5cA==?="},
        {"ASCII around a word", Cp("[") + Cp("容量") + "] 90%",
         "[=?ISO-2022-JP?B?GyRCTUZOTA==?=] 90%"},
        {"one word however long", Cp("ディスク容量の上限を超えました"),
         "=?ISO-2022-JP?B?" + MimeBase64Encode(SjisToJis(Cp("ディスク容量の上限を超えました"))) +
             "?="},
        // Half-width katakana go inside the word, widened, never as raw 8-bit bytes.
        {"half-width kana", B("B6 DE B2 C4 DE 'x'"),
         "=?ISO-2022-JP?B?" + MimeBase64Encode(B("1B 24 42 25 2C 25 24 25 49")) + "?=x"},
        {"half-width kana next to kanji", B("B6 DE 97 65 97 CA"),
         "=?ISO-2022-JP?B?" + MimeBase64Encode(B("1B 24 42 25 2C 4D 46 4E 4C")) + "?="},
        {"lead byte at the end", Cp("容量") + "\x83",
         "=?ISO-2022-JP?B?GyRCTUZOTA==?="},
        {"lead byte alone at the end", "a\x83", "a"},
        // Bytes that start no CP932 character are taken as SjisToJis takes them, inside the word.
        {"bytes that start no character", B("'a' 80 'b' FD 'c' 'd'"),
         "a=?ISO-2022-JP?B?" + MimeBase64Encode(B("1B 24 42 22 2E 22 2E")) + "?=d"},
        {"empty", "", ""},
    };
    for (auto& c : cases) {
        const std::string enc = MimeEncodeHeader(c.in);
        EXPECT_EQ(enc, c.out) << c.what;
        // Besides the exact string, every byte of the encoded header must be 7-bit.
        for (unsigned char ch : enc) ASSERT_LT(ch, 0x80) << c.what;
    }
}

TEST(JConvertHeader, Decode) {
    // These are the decoded bytes of the two words from the "other ASCII between two runs" case in
    // the Encode test, each closed with ESC ( J.
    const std::string youryou = B("1B 24 42 4D 46 4E 4C 1B 28 4A");
    const std::string keikoku = B("1B 24 42 37 59 39 70 1B 28 4A");
    // The charset and encoding markers are matched without regard to case, and only ISO-2022-JP
    // words are decoded. A word with no end mark loses its prefix, and the rest is kept as it
    // stands.
    struct Case { const char* what; std::string in, out; } cases[] = {
        {"ASCII", "Quota warning", "Quota warning"},
        {"two words", "=?ISO-2022-JP?B?GyRCTUZOTA==?= =?ISO-2022-JP?B?GyRCN1k5cA==?=",
         youryou + " " + keikoku},
        {"prefix in lower case", "x =?iso-2022-jp?b?GyRCTUZOTA==?=!", "x " + youryou + "!"},
        {"words back to back", "=?ISO-2022-JP?B?GyRCTUZOTA==?==?ISO-2022-JP?B?GyRCN1k5cA==?=",
         youryou + keikoku},
        {"an end mark before the first word", "?= =?ISO-2022-JP?B?GyRCTUZOTA==?=",
         "?= " + youryou},
        // 申 is JIS 3F 3D, "?=": the next word's end is not looked for inside it.
        {"decoded bytes holding an end mark", MimeEncodeHeader(Cp("申 a 容量")),
         B("1B 24 42 3F 3D 1B 28 4A ' a '") + youryou},
        {"word without end mark", "a =?ISO-2022-JP?B?GyRC", "a GyRC"},
        {"other charsets stay", "=?UTF-8?B?5a65?=", "=?UTF-8?B?5a65?="},
    };
    for (auto& c : cases) EXPECT_EQ(Hex(MimeDecodeHeader(c.in)), Hex(c.out)) << c.what;
}

TEST(JConvertHeader, DecodeOfEncodeGivesTheJisOfTheSubject) {
    const std::string subjects[] = {
        Cp("容量警告"), Cp("【警告】容量 (90%) を超えました"), "ASCII only", Cp("申請 と 表示"),
    };
    for (auto& s : subjects) {
        // Each former word ends with ESC ( J, where SjisToJis leaves two-byte mode before the
        // next ASCII byte anyway; so the subject with one more ASCII byte, less that byte.
        std::string want = SjisToJis(s + "x");
        // Removes the 'x' added above, leaving the ESC ( J that precedes it.
        want.pop_back();
        // The subject is printed as UTF-8 so that a failure is readable.
        EXPECT_EQ(Hex(MimeDecodeHeader(MimeEncodeHeader(s))), Hex(want)) << sjis::ToUtf8(s);
    }
}

TEST(JConvertHeader, MailReaderShowsTheSubject) {
    // Python's email package reads our headers as a mail reader does: white space between two
    // encoded words is not shown (RFC 2047), so it must not stand there.
    struct Case { std::string subject, shown; } cases[] = {
        {Cp("容量 警告"), "容量 警告"},
        {Cp("容量警告 ポ表") + B("B6 C5"), "容量警告 ポ表カナ"},
        {Cp("[Tarvix] ") + Cp("容量の警告: ") + "/srv/share/user1", "[Tarvix] 容量の警告: /srv/share/user1"},
        {Cp("使用量が上限を超えました (100 MByte)"), "使用量が上限を超えました (100 MByte)"},
        {B("B6 DE B2 C4 DE 20") + Cp("申請"), "ガイド 申請"},
        {B("B6 DE B2 C4 DE 20 'x'"), "ガイド x"},
        // CP932's ～ is JIS X 0208's wave dash. (Row 13, such as ①, is a Windows extension
        // that a strict reader rejects, so it is not asked here.)
        {Cp("～"), "〜"},
        {"Plain ASCII subject", "Plain ASCII subject"},
    };
    std::vector<std::pair<std::string, std::string>> reqs;
    // The hand-written cases are requested first, so their answers come first.
    for (auto& c : cases) reqs.push_back({"header", MimeEncodeHeader(c.subject)});

    // And every JIS X 0208 character, one row per subject.
    Iconv jisToSjis("SHIFT_JIS", "ISO-2022-JP"), sjisToUtf8("UTF-8", "SHIFT_JIS");
    ASSERT_TRUE(jisToSjis.ok() && sjisToUtf8.ok());
    std::vector<std::string> rowShown;
    // One subject per row with a "row N: " prefix. Its expected text is iconv's UTF-8 form of the
    // same Shift_JIS bytes.
    for (int j1 = 0x21; j1 <= 0x7E; ++j1) {
        std::string text;
        for (int j2 = 0x21; j2 <= 0x7E; ++j2)
            if (jisToSjis(kEscTwo + JisChar(j1, j2))) text += SjisOf(j1, j2);
        if (text.empty()) continue;
        text = "row " + std::to_string(j1) + ": " + text;
        rowShown.push_back(*sjisToUtf8(text));
        reqs.push_back({"header", MimeEncodeHeader(text)});
    }

    const auto answers = AskPython(reqs);
    ASSERT_EQ(answers.size(), reqs.size()) << "python3 oracle did not run";
    for (std::size_t i = 0; i < reqs.size(); ++i) {
        // Answers are in request order: the first std::size(cases) belong to the cases, and the
        // rest belong to rowShown in row order.
        const std::string want = i < std::size(cases) ? cases[i].shown : rowShown[i - std::size(cases)];
        ASSERT_NE(answers[i].substr(0, 1), "!") << reqs[i].second << ": " << answers[i];
        // The oracle's hex answer, decoded, must equal the expected UTF-8 bytes exactly.
        EXPECT_EQ(FromHex(answers[i]), want) << reqs[i].second;
    }
}

}  // namespace
