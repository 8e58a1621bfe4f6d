#include "foundation/cipher.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "foundation/base64.h"

namespace {

using tarvix::DecryptText;
using tarvix::EncryptText;

constexpr std::string_view kPass = "HMwT";

// Known cipher texts. One byte cannot tell CFB-8 from CFB-64; the longer ones also pin the
// 20-byte key and the enciphered initial vector.
TEST(TextCipher, KnownCipherTexts) {
    struct Case {
        std::string plain, cipher;
    } cases[] = {
        {"a", "eFE9PQ=="},
        {"abc", "eFo4cA=="},
        {"Tarvomax 3.51", "OEhBdUU0UjVzQ0grbk5lM2ZBPT0="},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EncryptText(c.plain, kPass), c.cipher) << c.plain;
        EXPECT_EQ(DecryptText(c.cipher, kPass), c.plain) << c.plain;
        tarvix::TextCipher own(kPass);
        EXPECT_EQ(own.Encrypt(c.plain), c.cipher);
        EXPECT_EQ(own.Decrypt(c.cipher), c.plain);
    }
}

TEST(TextCipher, RoundTripsAnyBytes) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    const std::string cases[] = {
        std::string("\0", 1),
        "\r\n",
        "\"",
        "a\"\"b,c|d",
        "\x83\x8C\x83\x7C\x81\x5B\x83\x67",  // Shift_JIS with a '|' second byte
        all,
        std::string(1000, 'x'),
    };
    for (const auto& plain : cases) {
        std::string cipher = EncryptText(plain, kPass);
        ASSERT_FALSE(cipher.empty());
        EXPECT_EQ(cipher.find_first_not_of(
                      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
                  std::string::npos);
        std::size_t m = 4 * ((plain.size() + 2) / 3);
        EXPECT_EQ(cipher.size(), 4 * ((m + 2) / 3));
        EXPECT_EQ(EncryptText(plain, kPass), cipher) << "not deterministic";
        EXPECT_EQ(DecryptText(cipher, kPass), plain);
    }
}

TEST(TextCipher, EmptyAndMalformedGiveEmpty) {
    EXPECT_EQ(EncryptText("", kPass), "");
    EXPECT_EQ(DecryptText("", kPass), "");
    for (std::string bad : {"e", "eFE", "eFE9PQ=", "eFE9PQ==x"})
        EXPECT_EQ(DecryptText(bad, kPass), "");
    // Input of the right length that was never enciphered deciphers to bytes, without failing.
    EXPECT_FALSE(DecryptText("QUJDREVGR0g=", kPass).empty());
}

// Whether a cell is exactly what the writer makes, told without enciphering again, must agree
// with enciphering again: on hand-made damage and on many near-cells.
TEST(TextCipher, ExactDecryptAgreesWithEncipheringAgain) {
    tarvix::TextCipher cipher(kPass);
    const std::string cell = cipher.Encrypt("Tarvomax 3.51");  // "OEhBdUU0UjVzQ0grbk5lM2ZBPT0="
    const std::string a = cipher.Encrypt("a");                 // "eFE9PQ=="
    auto agree = [&](const std::string& text) {
        bool exact = false;
        const std::string plain = cipher.Decrypt(text, exact);
        const bool again = !plain.empty() && cipher.Encrypt(plain) == text;
        EXPECT_EQ(exact, again) << '"' << text << '"';
        EXPECT_EQ(plain, cipher.Decrypt(text)) << '"' << text << '"';
        return exact;
    };
    EXPECT_TRUE(agree(cell));
    EXPECT_TRUE(agree(a));
    for (const std::string& damaged : {
             std::string(""), std::string("eFE9PQ="), std::string("eFE9PR=="),  // outer bits
             std::string("eFE9P==="), std::string("eFE9.Q=="), std::string("eFE9PQ==eFE9"),
             std::string("eFE=PQ=="), std::string("eFF9PQ=="),  // inner padding bits
             std::string("PT09"), std::string("QUFB"), std::string("plain text"),
             tarvix::Base64Encode("eFE"), tarvix::Base64Encode("eFE9P.=="),
         }) {
        agree(damaged);
    }
    // Every one-character change of two real cells, over the alphabet and a few others.
    const std::string chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=.- ";
    int exact = 0;
    for (const std::string& base : {cell, a})
        for (std::size_t i = 0; i < base.size(); ++i)
            for (char c : chars) {
                std::string t = base;
                t[i] = c;
                exact += agree(t);
            }
    EXPECT_GT(exact, 2);  // the unchanged ones at least, and some that are other real cells
}

TEST(TextCipher, PassPhraseMatters) {
    std::string cipher = EncryptText("Tarvomax 3.51", "other");
    EXPECT_NE(cipher, EncryptText("Tarvomax 3.51", kPass));
    EXPECT_EQ(DecryptText(cipher, "other"), "Tarvomax 3.51");
    EXPECT_NE(DecryptText(cipher, kPass), "Tarvomax 3.51");
    // The kept schedules of several phrases do not disturb each other.
    for (int i = 0; i < 20; ++i) {
        std::string phrase = "p" + std::to_string(i);
        EXPECT_EQ(DecryptText(EncryptText("abc", phrase), phrase), "abc");
        EXPECT_EQ(EncryptText("abc", kPass), "eFo4cA==");
    }
}

TEST(TextCipher, ThreadsGetTheSameBytes) {
    std::vector<std::thread> threads;
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 500; ++i) {
                if (EncryptText("Tarvomax 3.51", kPass) != "OEhBdUU0UjVzQ0grbk5lM2ZBPT0=" ||
                    DecryptText("eFo4cA==", kPass) != "abc")
                    ++failures[t];
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int f : failures) EXPECT_EQ(f, 0);
}

}  // namespace
