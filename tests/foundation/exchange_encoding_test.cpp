#include "foundation/exchange_encoding.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/sjis.h"

namespace {

using tarvix::GuessExchangeEncoding;
using tarvix::TextEncoding;

std::string Cp(const std::string& utf8) { return sjis::FromUtf8(utf8); }

TEST(ExchangeEncoding, WhatTheBytesCouldMean) {
    struct Case {
        const char* what;
        std::string bytes;
        bool marked;
        TextEncoding encoding;
        int line;  // the line shown both ways, 0 for none
        std::string asShiftJis;
    } cases[] = {
        {"ASCII", "\"a\",\"b\"\r\n", false, TextEncoding::ShiftJis, 0, ""},
        {"Shift_JIS that is no UTF-8", Cp("佐藤,総務部\r\n"), false, TextEncoding::ShiftJis, 0, ""},
        // This system's export: valid UTF-8 whose characters the tables do not have.
        {"Shift_JIS 熙子", "a\r\n" + Cp("熙子") + "\r\n", false, TextEncoding::ShiftJis, 0, ""},
        {"Shift_JIS 皓子", Cp("皓子"), false, TextEncoding::ShiftJis, 0, ""},
        {"half-width katakana pairs", Cp("ﾅｶ,ﾃｽ"), false, TextEncoding::ShiftJis, 0, ""},
        // UTF-8 that reads as Shift_JIS too: refused, the first line that differs shown.
        {"UTF-8 佐藤", "User\r\n\"a\"\r\n\"佐藤\"\r\n", false, TextEncoding::Utf8, 3, "\"菴占陸\""},
        {"UTF-8 小林, LF", "h\n小林\n", false, TextEncoding::Utf8, 2, "蟆乗棊"},
        // UTF-8 with no Shift_JIS reading at all.
        {"UTF-8 山田 太郎", "山田 太郎", false, TextEncoding::Utf8, 0, ""},
        {"UTF-8 with a character no table holds", "佐藤 😀", false, TextEncoding::Utf8, 0, ""},
        {"UTF-8 after a mark", "é 佐藤", true, TextEncoding::Utf8, 0, ""},
        {"Shift_JIS after a mark", Cp("佐藤"), true, TextEncoding::ShiftJis, 0, ""},
        {"two-byte UTF-8 alone", "Ωé", false, TextEncoding::ShiftJis, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const tarvix::EncodingGuess g = GuessExchangeEncoding(c.bytes, c.marked);
        EXPECT_EQ(g.encoding, c.encoding);
        EXPECT_EQ(g.line, c.line);
        EXPECT_EQ(g.as_shift_jis, c.asShiftJis);
        if (c.line > 0) {
            const std::string text = tarvix::BothWaysText(g);
            EXPECT_NE(text.find(std::to_string(c.line) + " 行目"), std::string::npos) << text;
            EXPECT_NE(text.find(c.asShiftJis), std::string::npos) << text;
            EXPECT_NE(text.find(g.as_utf8), std::string::npos) << text;
        }
    }
}

}  // namespace
