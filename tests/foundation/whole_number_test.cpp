/*
 * Checks ParseWholeNumber against policies that set which blanks and signs may surround the
 * digits, a value range, a digit limit and whether trailing text is allowed, and checks ReadPort
 * and the SizeUnit table. The tests are mostly table-driven: each case pairs an input with the
 * optional value it should give, and an empty optional means the text is refused. kInt64Text and
 * kInt32Text are named policies whose limits are pinned to the type edges. kLeadingInt32 is
 * compared with std::atoi on inputs where atoi is defined.
 */
#include "foundation/whole_number.h"

#include <gtest/gtest.h>
#include <cstdlib>

#include "foundation/files_scanner.h"

namespace tarvix {
namespace {

using B = WholeNumberPolicy::Blanks;
using S = WholeNumberPolicy::Sign;

// A default-built policy takes digits only: no sign, no blank, and an empty text is refused.
// Leading zeros are read as decimal, so "007" gives 7, while "0x1" fails at the x. LeadingSpaces
// allows spaces before the digits but not after them, and no tab. Spaces allows spaces on both
// sides but only a minus sign, and that sign must touch the digits, so "- 3" fails.
TEST(ParseWholeNumber, EachPolicyTakesOnlyItsBlanksAndSigns) {
    const WholeNumberPolicy strict{};
    const WholeNumberPolicy leading{.blanks = B::LeadingSpaces, .sign = S::PlusOrMinus};
    const WholeNumberPolicy spaces{.blanks = B::Spaces, .sign = S::Minus};
    const WholeNumberPolicy tabs{.blanks = B::SpacesAndTabs, .sign = S::PlusOrMinus};
    struct Case {
        const WholeNumberPolicy* policy;
        const char* text;
        std::optional<std::int64_t> value;
    } cases[] = {
        {&strict, "42", 42},       {&strict, "007", 7},       {&strict, "-1", {}},
        {&strict, "+1", {}},       {&strict, " 1", {}},       {&strict, "", {}},
        {&leading, "  -3", -3},    {&leading, "+3", 3},       {&leading, "3 ", {}},
        {&leading, "\t3", {}},     {&spaces, " -3 ", -3},     {&spaces, "+3", {}},
        {&spaces, "\t3", {}},      {&spaces, "   ", {}},      {&spaces, "- 3", {}},
        {&tabs, "\t 0 \t", 0},     {&tabs, " +7", 7},         {&tabs, "-", {}},
        {&tabs, "1 2", {}},        {&tabs, "0x1", {}},        {&tabs, "１", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseWholeNumber(c.text, *c.policy), c.value) << '"' << c.text << '"';
}

// Overflow is refused rather than wrapped: one past INT64_MAX and one below INT64_MIN both give no
// value. max_digits counts leading zeros too. With max_digits 2, "03" gives 3, but "003" is
// refused although its value is in range. "4" has one digit but lies above high 3.
TEST(ParseWholeNumber, RangeDigitsAndTheEdgesOfTheType) {
    EXPECT_EQ(ParseWholeNumber("-9223372036854775808", kInt64Text), INT64_MIN);
    EXPECT_EQ(ParseWholeNumber("9223372036854775807", kInt64Text), INT64_MAX);
    EXPECT_EQ(ParseWholeNumber("9223372036854775808", kInt64Text), std::nullopt);
    EXPECT_EQ(ParseWholeNumber("-9223372036854775809", kInt64Text), std::nullopt);
    EXPECT_EQ(ParseWholeNumber("99999999999999999999", kInt64Text), std::nullopt);
    EXPECT_EQ(ParseWholeNumber("-2147483648", kInt32Text), INT32_MIN);
    EXPECT_EQ(ParseWholeNumber("2147483648", kInt32Text), std::nullopt);
    const WholeNumberPolicy unit{.low = 0, .high = 3, .max_digits = 2};
    EXPECT_EQ(ParseWholeNumber("03", unit), 3);
    EXPECT_EQ(ParseWholeNumber("003", unit), std::nullopt);
    EXPECT_EQ(ParseWholeNumber("4", unit), std::nullopt);
}

// A no-break space after the digits is refused like any other trailing character unless rest is
// Ignored. With Rest::Ignored and max_digits 1, "2 weeks" stops at the space and gives 2. "23" is
// still refused, because its second digit counts against the limit instead of ending the number.
TEST(ParseWholeNumber, WhiteSpaceAndDigitsFollowedByAnything) {
    const WholeNumberPolicy white{.blanks = B::WhiteSpace, .sign = S::PlusOrMinus};
    EXPECT_EQ(ParseWholeNumber(" \t\n\v\f\r5\r\n", white), 5);
    EXPECT_EQ(ParseWholeNumber("5\u00a0", white), std::nullopt);
    EXPECT_EQ(ParseWholeNumber("5x", white), std::nullopt);
    // kLeadingInt32 reads as atoi does wherever atoi's result is defined; a text without digits
    // is no number where atoi gives 0.
    for (const char* text : {"42", " \t-7", "+8 apples", "12|3", "\n\v\f\r9", "007", "-0",
                             "2147483647", "-2147483648x"})
        EXPECT_EQ(ParseWholeNumber(text, kLeadingInt32), std::atoi(text)) << '"' << text << '"';
    for (const char* text : {"", "x1", "- 1", "+", "2147483648", "\xef\xbc\x91"})
        EXPECT_EQ(ParseWholeNumber(text, kLeadingInt32), std::nullopt) << '"' << text << '"';
    const WholeNumberPolicy unitDigit{.low = 0, .high = 3, .max_digits = 1,
                                      .rest = WholeNumberPolicy::Rest::Ignored};
    EXPECT_EQ(ParseWholeNumber("2 weeks", unitDigit), 2);
    EXPECT_EQ(ParseWholeNumber("23", unitDigit), std::nullopt);
}

// One reader for every port: the conf's Port, the mail cells, typed fields; leading zeros are
// taken, as a decimal number has them. Service names, which
// only the plain mail way used to take, are no port.
TEST(ReadPort, DecimalOneTo65535WithBlanksAround) {
    struct Case {
        const char* text;
        std::optional<std::uint16_t> port;
    } cases[] = {
        {"4006", 4006}, {" 80 ", 80},   {"\t587\t", 587},  {"65535", 65535}, {"00025", 25},
        {"0", {}},      {"65536", {}},  {"-1", {}},         {"+25", {}},      {"abc", {}},
        {"", {}},       {"40 06", {}},  {"4006x", {}},      {"0x10", {}},     {"999999", {}},
        {"000025", 25}, {"smtp", {}},   {"pop3", {}},       {"25\n", {}},
        {"0047465", 47465}, {"00000000000000000000000443", 443}, {"0065536", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(ReadPort(c.text), c.port) << '"' << c.text << '"';
}

// Codes 0 to 3 run from the largest unit down, and Of expresses a byte count in the unit. For
// example, 3 << 30 bytes is 3 in code 0, 3 << 10 in code 1 and unchanged in code 3. FromCode gives
// no unit for a code outside 0..3. FromLetter falls back to Byte for an unknown letter.
TEST(SizeUnit, CodesNamesLettersAndFactors) {
    struct Case {
        int code;
        const char *name, *label, *letter;
        std::uint64_t of3GiB;
    } cases[] = {
        {0, "GByte", "GB", "G", 3},
        {1, "MByte", "MB", "M", 3 << 10},
        {2, "KByte", "KB", "K", 3 << 20},
        {3, "Byte", "B", "B", 3ull << 30},
    };
    for (const auto& c : cases) {
        const SizeUnit u = *SizeUnit::FromCode(c.code);
        EXPECT_STREQ(u.Name(), c.name);
        EXPECT_STREQ(u.Label(), c.label);
        EXPECT_STREQ(u.Letter(), c.letter);
        EXPECT_EQ(u.CodeText(), std::to_string(c.code));
        EXPECT_EQ(u.Of(3ull << 30), c.of3GiB);
        EXPECT_EQ(SizeUnit::FromLetter(c.letter), u);
        EXPECT_EQ(BytesInUnit(3ull << 30, c.code), c.of3GiB);
    }
    EXPECT_EQ(SizeUnit::FromCode(4), std::nullopt);
    EXPECT_EQ(SizeUnit::FromCode(-1), std::nullopt);
    EXPECT_EQ(SizeUnit::FromLetter("X"), SizeUnit(SizeUnit::Byte));
    EXPECT_EQ(BytesInUnit(5000, 7), 5000u);  // a code outside 0..3 counts bytes
}

}  // namespace
}  // namespace tarvix
