/*
 * Checks GuessExchangeEncoding, which decides whether exchange-file bytes are read as Shift_JIS or
 * refused as UTF-8. It also checks Utf8RefusalDetail, which turns a refusal into a message. Each
 * case gives the bytes, whether a mark was seen, and the expected reason, line, named character
 * and the line as Shift_JIS would render it. Reason::None means Shift_JIS is chosen and the
 * message is empty; every other reason means UTF-8 and a message that must carry those details.
 */
#include "foundation/exchange_encoding.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/sjis.h"

namespace {

using tarvix::GuessExchangeEncoding;
using tarvix::TextEncoding;
using Reason = tarvix::EncodingGuess::Reason;

// Wraps sjis::FromUtf8 so the Shift_JIS inputs can be written as readable source literals.
std::string Cp(const std::string& utf8) { return sjis::FromUtf8(utf8); }

TEST(ExchangeEncoding, WhatTheBytesCouldMeanAndWhyUtf8IsRefused) {
    struct Case {
        const char* what;
        std::string bytes;
        // Passed as the second argument of GuessExchangeEncoding; several reasons appear both with
        // and without it.
        bool marked;
        Reason reason;  // None: read as Shift_JIS
        // Zero when nothing is refused; otherwise counted from 1, so in "h\r\n", Cp("佐藤"),
        // "\r\n田中\r\n" the UTF-8 line is 3.
        int line;
        std::string character;   // named in the refusal
        std::string asShiftJis;  // the line read as Shift_JIS, shown in the refusal
    } cases[] = {
        {"ASCII", "\"a\",\"b\"\r\n", false, Reason::None, 0, "", ""},
        {"Shift_JIS that is no UTF-8", Cp("佐藤,総務部\r\n"), false, Reason::None, 0, "", ""},
        {"Shift_JIS after a mark", Cp("佐藤"), true, Reason::None, 0, "", ""},
        // Rows pasted together: the UTF-8 line among Shift_JIS ones is named.
        {"Shift_JIS, then UTF-8, after a mark", "h\r\n" + Cp("佐藤") + "\r\n田中\r\n", true,
         Reason::Mixed, 3, "", ""},
        // Valid UTF-8 with a multi-byte character is never read as Shift_JIS.
        {"UTF-8 José among Japanese names", "h\r\n田中\r\nJosé\r\n", false,
         Reason::NoShiftJisForm, 3, "é", "Josﾃｩ"},
        {"UTF-8 Latin names only", "h\nMüller\nJosé\n", false, Reason::NoShiftJisForm, 2, "ü",
         "Mﾃｼller"},
        {"UTF-8 Latin names after a mark", "h\nJosé\n", true, Reason::NoShiftJisForm, 2, "é", ""},
        {"two-byte UTF-8 alone", "Ωé", false, Reason::NoShiftJisForm, 1, "é", "ﾎｩﾃｩ"},
        {"UTF-8 with an emoji", "佐藤 😀", false, Reason::NoShiftJisForm, 1, "😀", ""},
        {"a character without a form wins over an earlier line", "山田 太郎\nJosé", false,
         Reason::NoShiftJisForm, 2, "é", ""},
        // This system's own Shift_JIS that is valid UTF-8 byte for byte: shown both ways.
        {"Shift_JIS 熙子", "a\r\n" + Cp("熙子") + "\r\n", false, Reason::NoShiftJisForm, 2,
         "\xEA\xA4\x8E", "熙子"},
        {"half-width katakana pairs", Cp("ﾅｶ,ﾃｽ"), false, Reason::NoShiftJisForm, 1, "Ŷ",
         "ﾅｶ,ﾃｽ"},
        {"UTF-8 with no Shift_JIS reading", "山田 太郎", false, Reason::NotShiftJis, 1, "山", ""},
        {"UTF-8 after a mark that reads as Shift_JIS too", "h\nΩα", true, Reason::NotShiftJis, 2,
         "Ω", ""},
        {"UTF-8 that reads as Shift_JIS too", "User\r\n\"a\"\r\n\"佐藤\"\r\n", false,
         Reason::BothWays, 3, "", "\"菴占陸\""},
        {"UTF-8 小林, LF", "h\n小林\n", false, Reason::BothWays, 2, "", "蟆乗棊"},
    };
    // SCOPED_TRACE attaches the case's description to every failure inside the loop.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const tarvix::EncodingGuess g = GuessExchangeEncoding(c.bytes, c.marked);
        // The encoding follows from the reason alone: None gives ShiftJis, every other reason
        // gives Utf8.
        EXPECT_EQ(g.encoding, c.reason == Reason::None ? TextEncoding::ShiftJis : TextEncoding::Utf8);
        EXPECT_EQ(g.reason, c.reason);
        EXPECT_EQ(g.line, c.line);
        EXPECT_EQ(g.character, c.character);
        EXPECT_EQ(g.as_shift_jis, c.asShiftJis);
        const std::string text = tarvix::Utf8RefusalDetail(g);
        if (c.reason == Reason::None) {
            EXPECT_EQ(text, "");
            continue;
        }
        // rfind with start 0 only matches at the front, so the message must begin with the line
        // number followed by " 行目".
        EXPECT_EQ(text.rfind(std::to_string(c.line) + " 行目", 0), 0u) << text;
        EXPECT_NE(text.find(g.as_utf8), std::string::npos) << text;
        // Mixed and BothWays cases name no character, so the bracketed form is checked only when
        // one is expected.
        if (!c.character.empty()) {
            EXPECT_NE(text.find("「" + c.character + "」"), std::string::npos) << text;
        }
        // An empty asShiftJis is found at any position, so cases without one pass this check.
        EXPECT_NE(text.find(c.asShiftJis), std::string::npos) << text;
    }
}

}  // namespace
