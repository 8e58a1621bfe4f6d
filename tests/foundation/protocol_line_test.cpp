/*
 * Tests the line protocol: CutField and SplitLine split a plain line at bars that fall on CP932
 * character boundaries, EncodeLine and DecodeLine encipher a line and strip it again, and
 * FitsOneLine and EncipheredLength judge the wire size without enciphering. LineFramer cuts a byte
 * stream at the 0x11 0x12 line end, can edit backspace and tab, and refuses a line over its limit.
 * FeedAll drives one framer over a list of chunks.
 */
#include "foundation/protocol_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/cipher.h"

namespace {

using tarvix::LineFramer;

// "レポート" in CP932: its second character is 83 7C, whose second byte is "|".
const std::string kReport = "\x83\x8C\x83\x7C\x81\x5B\x83\x67";

// A leading bar gives an empty head, and no bar moves the whole text into the head. The 7C byte
// inside kReport is the second half of a character, not a separator.
TEST(CutField, TakesThePartBeforeTheFirstBarOnCharacterBoundaries) {
    struct Case {
        std::string text, head, rest;
    } cases[] = {
        {"a|b|c", "a", "b|c"},  {"|x", "", "x"}, {"a|", "a", ""},
        {"abc", "abc", ""},     {"", "", ""},    {kReport + "|x", kReport, "x"},
        {kReport, kReport, ""},
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        EXPECT_EQ(tarvix::CutField(text), c.head) << c.text;
        EXPECT_EQ(text, c.rest) << c.text;
    }
}

// With no bar there is no name. The payload repeats the command when there is no third field;
// otherwise it is everything after the second bar, with later bars kept.
TEST(SplitLine, NameCommandAndPayload) {
    struct Case {
        std::string text, name, command, payload;
    } cases[] = {
        {"PC|read user", "PC", "read user", "read user"},
        {"read ver", "", "read ver", "read ver"},
        {"PC|write user|write user start", "PC", "write user", "write user start"},
        {"SRV|read user|read user start|12", "SRV", "read user", "read user start|12"},
        {"PC|write user|a,b|c", "PC", "write user", "a,b|c"},
        {"", "", "", ""},
        // A row whose cell holds "レポート" stays one payload with no bar in it.
        {"SRV|read user|" + kReport + ",x", "SRV", "read user", kReport + ",x"},
        {"SRV|" + kReport, "SRV", kReport, kReport},
    };
    for (const auto& c : cases) {
        const auto line = tarvix::SplitLine(c.text);
        EXPECT_EQ(line.name, c.name) << c.text;
        EXPECT_EQ(line.command, c.command) << c.text;
        EXPECT_EQ(line.payload, c.payload) << c.text;
    }
}

// The wire form is the enciphered text plus 0x11 0x12. Decoding also strips a stray 0x12 before
// that end. Non-base64 or empty input decodes to an empty string.
TEST(EncodeLine, RoundTripsThroughTheCipherWithThePassPhraseGiven) {
    const std::string plain = "PC|write user|" + kReport + ",\"a b\"";
    const std::string wire = tarvix::EncodeLine(plain, "secret");
    ASSERT_GE(wire.size(), 2u);
    EXPECT_EQ(wire.substr(wire.size() - 2), "\x11\x12");
    EXPECT_EQ(wire.substr(0, wire.size() - 2), tarvix::EncryptText(plain, "secret"));
    EXPECT_EQ(tarvix::DecodeLine(wire, "secret"), plain);
    EXPECT_EQ(tarvix::DecodeLine(wire.substr(0, wire.size() - 2) + "\x12\x11\x12", "secret"),
              plain);
    EXPECT_NE(tarvix::DecodeLine(wire, "HMwT"), plain);
    EXPECT_EQ(tarvix::DecodeLine("not base64 at all!", "HMwT"), "");
    EXPECT_EQ(tarvix::DecodeLine("", "HMwT"), "");
}

// *ok, when asked for, is true only if every Feed returned true.
std::vector<std::string> FeedAll(LineFramer& framer, const std::vector<std::string>& chunks,
                                 bool* ok = nullptr) {
    std::vector<std::string> lines;
    bool all = true;
    for (const auto& chunk : chunks) {
        // Feed runs before all is read, so later chunks are still fed after a failure.
        all = framer.Feed(chunk, [&](std::string l) { lines.push_back(std::move(l)); }) && all;
    }
    if (ok) *ok = all;
    return lines;
}

// What a writer may accept is judged without enciphering: the judgement must match the wire,
// up to the last byte a reader takes.
TEST(FitsOneLine, MatchesTheEncipheredLineAtEveryLength) {
    // The upper range spans the limit, where one more plain byte can push the enciphered line past
    // kMaxLineBytes.
    std::vector<std::size_t> lengths;
    for (std::size_t n = 1; n <= 40; ++n) lengths.push_back(n);
    for (std::size_t n = 36800; n <= 36900; ++n) lengths.push_back(n);
    for (std::size_t n : lengths) {
        const std::string line = tarvix::EncodeLine(std::string(n, 'x'), "HMwT");
        const std::size_t wire = tarvix::StripLineEnd(line).size();
        EXPECT_EQ(tarvix::EncipheredLength(n), wire) << n;
        EXPECT_EQ(tarvix::FitsOneLine(n), wire <= tarvix::kMaxLineBytes) << n;
    }
    EXPECT_TRUE(tarvix::FitsOneLine(36864));
    EXPECT_FALSE(tarvix::FitsOneLine(36865));
}

// A line ends only at 0x11 directly followed by 0x12, even across chunks. A lone 0x11, or 0x12
// before 0x11, stays as data. Bytes after the last end stay buffered, such as the 1 byte "c" in
// the split-end case.
TEST(LineFramer, CutsLinesAtTheLineEndWhateverTheChunks) {
    struct Case {
        const char* what;
        std::vector<std::string> chunks;
        std::vector<std::string> lines;
        std::size_t left;
    } cases[] = {
        {"two in one",
         {"ab\x11\x12"
          "cd\x11\x12"},
         {"ab", "cd"},
         0},
        {"split end",
         {"ab\x11",
          "\x12"
          "c"},
         {"ab"},
         1},
        {"byte by byte",
         {"a", "\x11", "b", "\x11", "\x12"},
         {"a\x11"
          "b"},
         0},
        {"empty line", {"\x11\x12"}, {""}, 0},
        {"reversed end is data", {"a\x12\x11"}, {}, 3},
        {"0x11 0x11 0x12", {"a\x11\x11\x12"}, {"a\x11"}, 0},
    };
    for (const auto& c : cases) {
        LineFramer framer;
        EXPECT_EQ(FeedAll(framer, c.chunks), c.lines) << c.what;
        EXPECT_EQ(framer.Buffered(), c.left) << c.what;
    }
}

// With editing on, a backspace drops the byte before it and does nothing at line start. A tab pads
// with spaces to the next multiple of 8, so "ab" gets 6 and "12345678" gets 8.
TEST(LineFramer, EditsBackspaceAndTabOnlyWhenAsked) {
    struct Case {
        LineFramer::Editing editing;
        std::string in, out;
    } cases[] = {
        {LineFramer::Editing::On,
         "abc\x08"
         "d",
         "abd"},
        {LineFramer::Editing::On,
         "\x08\x08"
         "a",
         "a"},
        {LineFramer::Editing::On,
         "ab\x09"
         "c",
         "ab      c"},
        {LineFramer::Editing::On,
         "12345678\x09"
         "c",
         "12345678        c"},
        {LineFramer::Editing::Off, "ab\x08\x09", "ab\x08\x09"},
    };
    for (const auto& c : cases) {
        LineFramer framer(c.editing);
        EXPECT_EQ(FeedAll(framer, {c.in + "\x11\x12"}), std::vector<std::string>{c.out}) << c.in;
    }
}

// 65536 bytes and then a split line end still make one line. 65537 bytes with no end make Feed
// fail, mark the framer overflowed and empty its buffer, while the earlier "ok" line stays
// delivered.
TEST(LineFramer, ClosesOnMoreThanTheLimitWithoutALineEnd) {
    {
        LineFramer framer;
        bool ok = false;
        const auto lines = FeedAll(framer, {std::string(65536, 'x'), "\x11", "\x12"}, &ok);
        EXPECT_TRUE(ok);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].size(), 65536u);
    }
    {
        LineFramer framer;
        bool ok = true;
        const auto lines =
            FeedAll(framer, {"ok\x11\x12", std::string(65537, 'x'), "\x11\x12"}, &ok);
        EXPECT_FALSE(ok);
        EXPECT_EQ(lines, std::vector<std::string>{"ok"});
        EXPECT_TRUE(framer.Overflowed());
        EXPECT_EQ(framer.Buffered(), 0u);
    }
    {
        // Tabs cannot push a line past the limit unnoticed.
        LineFramer framer(LineFramer::Editing::On, 16);
        bool ok = true;
        // The three tabs expand to 24 spaces against a limit of 16, so Feed fails on 3 input
        // bytes.
        FeedAll(framer, {"\x09\x09\x09"}, &ok);
        EXPECT_FALSE(ok);
    }
}

}  // namespace
