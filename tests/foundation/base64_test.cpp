/*
 * Checks the Base64 codec. The encoder uses the standard alphabet with '=' padding, so "abcd" is
 * one full group plus "ZA==". The strict decoder throws Base64Error on a length that is not a
 * multiple of four. The lenient rules below fix how odd characters and early '=' are read.
 */
#include "foundation/base64.h"

#include <gtest/gtest.h>

namespace {

using tarvix::Base64Decode;
using tarvix::Base64Encode;

TEST(Base64, EncodesAndDecodesStandardGroups) {
    struct Case {
        std::string bytes, text;
    } cases[] = {
        {"", ""},
        {"a", "YQ=="},
        {"ab", "YWI="},
        {"abc", "YWJj"},
        {"abcd", "YWJjZA=="},
        {std::string("\x00\xFF\xFE", 3), "AP/+"},
        {"\xFB\xEF", "++8="},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Base64Encode(c.bytes), c.text);
        EXPECT_EQ(Base64Decode(c.text), c.bytes) << c.text;
    }
}

TEST(Base64, DecoderIsLenient) {
    struct Case {
        std::string text, bytes;
    } cases[] = {
        // Anything outside the alphabet counts as "/" (63).
        {"////", "\xFF\xFF\xFF"},
        {"  \r\n", "\xFF\xFF\xFF"},
        {"*a==", Base64Decode("/a==")},
        // "=" before the last group is a character like any other.
        {"YQ==YQ==", std::string("a\x0F\xFF", 3) + "a"},
        // Only the last group's third and fourth characters count as padding.
        {"Y=Q=", Base64Decode("Y/Q=")},
        {"YW=j", std::string("a")},
    };
    for (const auto& c : cases) EXPECT_EQ(Base64Decode(c.text), c.bytes) << c.text;
}

TEST(Base64, RejectsLengthNotMultipleOfFour) {
    for (std::string text : {"Y", "YQ", "YQ=", "YWJjZ"}) {
        try {
            Base64Decode(text);
            ADD_FAILURE() << text;
        } catch (const tarvix::Base64Error& e) {
            EXPECT_STREQ(e.what(), "Base64: Incorrect string format");
        }
    }
    // Base64DecodeGroups drops a trailing incomplete group instead of throwing: YWJjZ decodes YWJj
    // to abc and ignores Z.
    EXPECT_EQ(tarvix::Base64DecodeGroups("YWJjZ"), "abc");
}

}  // namespace
