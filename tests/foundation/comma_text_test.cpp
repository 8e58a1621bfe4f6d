/*
 * Checks the comma-separated cell format three ways. JoinCommaText must give exact expected text,
 * and CommaTextSize must give that text's length. SplitCommaText must give the expected cells.
 * Split(Join(row)) must return the row unchanged. The cases show that Join quotes a cell holding
 * spaces, commas, quotes or control bytes, and doubles quotes inside it; an empty cell is quoted
 * only when it is the only cell.
 */
#include "foundation/comma_text.h"

#include <gtest/gtest.h>

namespace {

using Cells = std::vector<std::string>;

// A lone empty cell becomes "" because unquoted empty text splits to no cells; two empty cells
// need only the comma between them.
TEST(CommaText, Join) {
    struct Case {
        Cells cells;
        std::string text;
    } cases[] = {
        {{}, ""},
        {{""}, "\"\""},
        {{"", ""}, ","},
        {{"a", "b c", "d,e", "say \"hi\""}, "a,\"b c\",\"d,e\",\"say \"\"hi\"\"\""},
        {{"tab\there", "x\r\ny", std::string("n\0l", 3)},
         "\"tab\there\",\"x\r\ny\",\"" + std::string("n\0l", 3) + "\""},
        // Shift_JIS second bytes ('|', '\\') need no quotes.
        {{"\x83\x7C\x95\x5C", "a|b"}, "\x83\x7C\x95\x5C,a|b"},
        {{"a", ""}, "a,"},
    };
    // CommaTextSize must match the joined length for every case, including the one with an
    // embedded NUL, which is why that cell is built with an explicit length of 3.
    for (const auto& c : cases) {
        EXPECT_EQ(tarvix::JoinCommaText(c.cells), c.text);
        EXPECT_EQ(tarvix::CommaTextSize(c.cells), c.text.size());
    }
}

// Whitespace-only text yields no cells, a space after a comma is skipped, and an unclosed quote
// keeps what follows it as the cell.
TEST(CommaText, Split) {
    struct Case {
        std::string text;
        Cells cells;
    } cases[] = {
        {"", {}},
        {"   ", {}},
        {"\"\"", {""}},
        {",", {"", ""}},
        {"a,", {"a", ""}},
        {"a,,b", {"a", "", "b"}},
        {"a, b", {"a", "b"}},
        // An unquoted cell ends at a space: the rest is the next cell.
        {"a b,c", {"a", "b", "c"}},
        {"\"a b\",\"say \"\"hi\"\"\"", {"a b", "say \"hi\""}},
        {"\"x\r\ny\",z", {"x\r\ny", "z"}},
        {"\"open", {"open"}},
        {"\x83\x7C,\x95\x5C", {"\x83\x7C", "\x95\x5C"}},
    };
    // Streaming c.text names the input of a failing case.
    for (const auto& c : cases) EXPECT_EQ(tarvix::SplitCommaText(c.text), c.cells) << c.text;
}

TEST(CommaText, RoundTrip) {
    const Cells rows[] = {
        {"user", "alias", "/srv/a b", "10", "8", "0", "1", "a@x, b@y", "1", "0", "0", "0", "3"},
        {"", "", ""},
        {"\"", "\"\"", ",", " "},
        // Lone lead bytes (UTF-8 text, a cut-off name) keep the quote or comma after them.
        {"\xE3\x81\x82", "b"},
        {"a \x81", "b"},
        {"\x81\"", "c d"},
        {"\x81", ""},
        {"\x83\x7C \x81\"", "\x81,"},
    };
    // A cell that is a single space must come back, so Join has to quote it; unquoted spaces are
    // dropped by Split, as the "   " case shows.
    for (const auto& row : rows) EXPECT_EQ(tarvix::SplitCommaText(tarvix::JoinCommaText(row)), row);
}

}  // namespace
