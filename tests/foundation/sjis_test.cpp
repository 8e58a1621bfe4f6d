#include "foundation/sjis.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <thread>

#include "in_child.h"

namespace {

// "レポート" holds 0x7C as the second byte of ポ; "表" is 95 5C; "ア" is 83 41 ('A' second byte).
const std::string kRepoto = "\x83\x8C\x83\x7C\x81\x5B\x83\x67";
const std::string kHyo = "\x95\x5C";
const std::string kA = "\x83\x41";

TEST(Sjis, LeadBytes) {
    struct Case { unsigned char c; bool lead; } cases[] = {
        {0x80, false}, {0x81, true}, {0x9F, true}, {0xA0, false}, {0xB1, false},
        {0xDF, false}, {0xE0, true}, {0xFC, true}, {0xFD, false}, {'A', false},
    };
    for (auto& c : cases) EXPECT_EQ(sjis::IsLeadByte(c.c), c.lead) << int(c.c);
}

TEST(Sjis, CharStart) {
    struct Case { std::string s; std::size_t i; bool start; } cases[] = {
        {kA + "a", 0, true}, {kA + "a", 1, false}, {kA + "a", 2, true},
        {kA + "a", 3, true},    // the end is a boundary
        {kA + "a", 4, false},   // past the end: no character there
        {kA, 100, false},
    };
    for (auto& c : cases) EXPECT_EQ(sjis::IsCharStart(c.s, c.i), c.start) << c.i;
}

TEST(Sjis, FindSkipsSecondBytes) {
    struct Case { std::string s; char c; std::size_t from; std::size_t want; } cases[] = {
        {kRepoto, '|', 0, sjis::npos},
        {kRepoto + "|1", '|', 0, 8},
        {"a|" + kRepoto + "|b", '|', 2, 10},
        {kHyo + "\\x", '\\', 0, 2},
        {kA + "A", 'A', 0, 2},
        {"abc", 'c', 1, 2},
        {"", '|', 0, sjis::npos},
        // A lead byte at the end stands alone.
        {"a\x83", '\x83', 0, 1},
    };
    for (auto& c : cases) EXPECT_EQ(sjis::Find(c.s, c.c, c.from), c.want) << c.s;
}

TEST(Sjis, FindTextOnBoundaries) {
    // "\x41\x83" would match across the boundary in "ア" + "ア"; it must not.
    std::string s = kA + kA;
    EXPECT_EQ(sjis::Find(s, std::string("\x41\x83")), sjis::npos);
    EXPECT_EQ(sjis::Find(s, kA, 1), 2u);
    EXPECT_EQ(sjis::Find("abcabc", "bc", 2), 4u);
}

TEST(Sjis, LastDelimiter) {
    EXPECT_EQ(sjis::LastDelimiter("\\", "DOM\\" + kHyo), 3u);
    EXPECT_EQ(sjis::LastDelimiter("\\", kHyo), sjis::npos);
    EXPECT_EQ(sjis::LastDelimiter("\\:", "C:\\a\\b"), 4u);
    EXPECT_EQ(sjis::LastDelimiter("/", ""), sjis::npos);
}

TEST(Sjis, Split) {
    using V = std::vector<std::string>;
    EXPECT_EQ(sjis::Split("PC|read user|", '|'), (V{"PC", "read user", ""}));
    EXPECT_EQ(sjis::Split(kRepoto + "|x", '|'), (V{kRepoto, "x"}));
    EXPECT_EQ(sjis::Split("", '|'), (V{""}));
}

TEST(Sjis, CaseFoldingTouchesAsciiOnly) {
    // ア's second byte 0x41 is 'A' and must survive lower-casing.
    EXPECT_EQ(sjis::LowerAscii("AbC" + kA), "abc" + kA);
    EXPECT_EQ(sjis::UpperAscii("x" + std::string("\x82\x81")), "X" + std::string("\x82\x81"));
    EXPECT_TRUE(sjis::EqualsIgnoreCase("Tarvix", "TARVIX"));
    EXPECT_FALSE(sjis::EqualsIgnoreCase(kA, "\x83\x61"));
    EXPECT_TRUE(sjis::ContainsIgnoreCase("DOMAIN\\Taro", "taro"));
    EXPECT_FALSE(sjis::ContainsIgnoreCase(kA, "a"));
}

TEST(Sjis, ReplaceAll) {
    EXPECT_EQ(sjis::ReplaceAll("%A% and %A%", "%A%", "x"), "x and x");
    EXPECT_EQ(sjis::ReplaceAll(kA + "A", "A", "b"), kA + "b");
}

TEST(Sjis, Utf8RoundTrip) {
    struct Case { std::string cp932; std::string utf8; } cases[] = {
        {"abc", "abc"},
        {kRepoto, "\xE3\x83\xAC\xE3\x83\x9D\xE3\x83\xBC\xE3\x83\x88"},
        {kHyo, "\xE8\xA1\xA8"},
        {"\xB1", "\xEF\xBD\xB1"},          // half-width katakana
        {"\x87\x40", "\xE2\x91\xA0"},      // circled digit one
        {"", ""},
    };
    for (auto& c : cases) {
        EXPECT_EQ(sjis::ToUtf8(c.cp932), c.utf8);
        EXPECT_EQ(sjis::FromUtf8(c.utf8), c.cp932);
    }
}

// Every byte below 0x80, control characters included, is the same character in both
// encodings: alone, and between two-byte characters.
TEST(Sjis, AsciiBytesConvertToThemselves) {
    std::string all;
    for (int b = 0; b < 0x80; ++b) all += static_cast<char>(b);
    EXPECT_EQ(sjis::ToUtf8(all), all);
    EXPECT_EQ(sjis::FromUtf8(all), all);
    const std::string a = "\xE3\x82\xA2";  // "ア" in UTF-8
    for (int b = 0; b < 0x80; ++b) {
        SCOPED_TRACE(b);
        const std::string c(1, static_cast<char>(b));
        EXPECT_EQ(sjis::ToUtf8(c), c);
        EXPECT_EQ(sjis::ToUtf8(kA + c + kA), a + c + a);
        EXPECT_EQ(sjis::FromUtf8(a + c + a), kA + c + kA);
    }
}

TEST(Sjis, UnconvertibleTextIsAnError) {
    std::string out = "kept";
    EXPECT_THROW(sjis::ToUtf8("a\xFF"), sjis::ConversionError);
    EXPECT_THROW(sjis::ToUtf8("a\x83"), sjis::ConversionError);     // truncated character
    EXPECT_THROW(sjis::FromUtf8("\xC3\x28"), sjis::ConversionError);  // invalid UTF-8
    EXPECT_THROW(sjis::FromUtf8("\xF0\x9F\x98\x80"), sjis::ConversionError);  // no CP932 form
    EXPECT_FALSE(sjis::TryToUtf8("\xFF", out));
    EXPECT_EQ(out, "kept");
}

}  // namespace

namespace {

// A match that ends on a lead byte resumes after the whole character, as a fresh search would.
TEST(Sjis, ResumingAfterAMatchStaysOnBoundaries) {
    using V = std::vector<std::string>;
    const std::string lead = "\x83";
    // "ア" (83 41) then "A": splitting at 0x83 must not cut the character in half.
    EXPECT_EQ(sjis::Split(kA + "xA", '\x83'), (V{"", "xA"}));
    EXPECT_EQ(sjis::ReplaceAll(kA + "A" + kA, lead, "-"), "-A-");
}

}  // namespace

namespace {

// A thread's first conversion needs no new descriptor, so it works even when none is free.
TEST(Sjis, ConvertsWithoutAFreeDescriptor) {
    const int status = InChild([] {
        int code = 1;
        std::thread([&] {
            rlimit old{};
            getrlimit(RLIMIT_NOFILE, &old);
            rlimit none = old;
            none.rlim_cur = 0;
            setrlimit(RLIMIT_NOFILE, &none);
            std::string out;
            const bool converted = sjis::TryToUtf8("\x83\x41", out) && out == "\xE3\x82\xA2";
            setrlimit(RLIMIT_NOFILE, &old);
            code = converted ? 0 : 1;
        }).join();
        return code;
    });
    EXPECT_EQ(status, 0);
}

}  // namespace
