#include "foundation/mail_addresses.h"

#include <gtest/gtest.h>

#include "foundation/sjis.h"

namespace tarvix {
namespace {

using F = MailAddressFault;
using V = std::vector<std::string>;

std::string J(const char* utf8) { return sjis::FromUtf8(utf8); }

TEST(SplitMailAddresses, ListsSplitAtCommasAndSemicolonsOutsideQuotes) {
    struct Case {
        std::string list;
        V parts;
    } cases[] = {
        {"a@x, b@y", {"a@x", "b@y"}},
        {"a@x;b@y", {"a@x", "b@y"}},
        {"\"Yamada, Taro; HQ\" <t@x>, h@y", {"\"Yamada, Taro; HQ\" <t@x>", "h@y"}},
        {",, a@x ,; ", {"a@x"}},
        {"", {}},
        // "表" ends in 0x5C and "ポ" in 0x7C: neither splits nor quotes anything.
        {J("表ポ <a@x>;b@y"), {J("表ポ <a@x>"), "b@y"}},
        // Blanks of any width around a part: the mail path trims as every way in does.
        {J("　a@x　;　 b@y"), {"a@x", "b@y"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        EXPECT_EQ(SplitMailAddresses(c.list), c.parts);
    }
}

TEST(CheckMailAddresses, OneRuleForFieldsAndMemos) {
    struct Case {
        std::string text;
        bool lines;
        F fault;
        V addresses;
        int line;
        unsigned char control;
        std::string extra;
    } cases[] = {
        {"", false, F::None, {}, 1, 0, ""},
        {"a@x, b@x, c@x", false, F::None, {"a@x", "b@x", "c@x"}, 1, 0, ""},
        {"a@x;b@x ,, c@x ", false, F::None, {"a@x", "b@x", "c@x"}, 1, 0, ""},
        {"\"Yamada, T\" <t@x>, b@x", false, F::None, {"\"Yamada, T\" <t@x>", "b@x"}, 1, 0, ""},
        {J("\u3000a@x\u3000, b@x"), false, F::None, {"a@x", "b@x"}, 1, 0, ""},
        {J("a@x　"), false, F::None, {"a@x"}, 1, 0, ""},
        // "メ" ends in the ideographic space's first byte: "メ@" is no ideographic space.
        {J("<a@x> メ@"), false, F::None, {J("<a@x> メ@")}, 1, 0, ""},
        // What a mail server takes: printable ASCII without blanks, a name beside it aside.
        {J("名前 <a@x>　"), false, F::None, {J("名前 <a@x>")}, 1, 0, ""},
        {J("ａ@x"), false, F::Unsendable, {}, 1, 0, J("ａ@x")},
        {J("名前 <ａ@x>"), false, F::Unsendable, {}, 1, 0, J("名前 <ａ@x>")},
        {"b@x, a @x", false, F::Unsendable, {"b@x"}, 1, 0, "a @x"},
        {"Name <>", false, F::Unsendable, {}, 1, 0, "Name <>"},
        {"a@x\nb @x", true, F::Unsendable, {"a@x"}, 2, 0, "b @x"},
        // A pasted TAB, wherever it stands and whatever the rest holds.
        {"p@example.test\tq@example.test", false, F::ControlCharacter, {}, 1, '\t', ""},
        {J("表@x, a@x\t"), false, F::ControlCharacter, {}, 1, '\t', ""},
        {"a@x, b@x, c@x, d@x\x01", false, F::ControlCharacter, {}, 1, 0x01, ""},
        {"a@x\x7F", false, F::ControlCharacter, {}, 1, 0x7F, ""},
        // In a field a line end is a control character; in a memo it separates.
        {"a@x\r\nb@x", false, F::ControlCharacter, {}, 1, '\r', ""},
        {"a@x\r\nb@x\n\nc@x", true, F::None, {"a@x", "b@x", "c@x"}, 1, 0, ""},
        {"a@x\nb@y\t", true, F::ControlCharacter, {}, 2, '\t', ""},
        {"a@x\nb@x\rc@x", true, F::ControlCharacter, {}, 2, '\r', ""},
        // The fourth address, however the three before it are spread.
        {"a@x, b@x, c@x, d@x", false, F::TooMany, {"a@x", "b@x", "c@x"}, 1, 0, "d@x"},
        {"a@x\nb@x\n\nc@x\nd@x", true, F::TooMany, {"a@x", "b@x", "c@x"}, 5, 0, "d@x"},
        {"a@x, b@x\nc@x, d@x", true, F::TooMany, {"a@x", "b@x", "c@x"}, 2, 0, "d@x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(sjis::ToUtf8(c.text));
        const MailAddressCheck check = CheckMailAddresses(c.text, c.lines);
        EXPECT_EQ(check.fault, c.fault);
        if (c.fault != F::ControlCharacter) EXPECT_EQ(check.addresses, c.addresses);
        EXPECT_EQ(check.line, c.line);
        EXPECT_EQ(check.control, c.control);
        EXPECT_EQ(check.extra, c.extra);
        EXPECT_EQ(MailAddressFaultText(check).empty(), c.fault == F::None);
    }
}

TEST(CheckMailAddresses, TextsNameTheCharacterAndTheAddress) {
    EXPECT_EQ(sjis::ToUtf8(MailAddressFaultText(CheckMailAddresses("a@x\nb\t@x", true))),
              "2行目のメールアドレスに制御文字（TAB）が含まれています。\r\n"
              "制御文字を取り除いてください。");
    EXPECT_EQ(sjis::ToUtf8(MailAddressFaultText(CheckMailAddresses("a\x1b@x", false))),
              "メールアドレスに制御文字（0x1B）が含まれています。\r\n"
              "制御文字を取り除いてください。");
    EXPECT_EQ(sjis::ToUtf8(MailAddressFaultText(CheckMailAddresses("a,b,c,d", false))),
              "メールアドレスは3件までです。\r\n「d」は設定できません。");
    EXPECT_EQ(sjis::ToUtf8(MailAddressFaultText(CheckMailAddresses(J("a@x\nｂ@x"), true))),
              "2行目のメールアドレス「ｂ@x」にはメールサーバへ送信できない文字があります。\r\n"
              "アドレスは半角の英数字と記号で、空白を含めずに入力してください。");
    EXPECT_EQ(EnvelopeAddress(J("名前 <　a@x >")), "a@x");
    EXPECT_EQ(EnvelopeAddress(J("　a@x")), "a@x");
    EXPECT_EQ(JoinMailAddresses({"a@x", "b@x"}), "a@x, b@x");
    EXPECT_EQ(JoinMailAddresses({}), "");
}

}  // namespace
}  // namespace tarvix
