/*
 * Checks how Shift JIS setting values meant for a single line are judged per kind of setting: the
 * stored form on success, or a fault with a Japanese message and an English detail. It also covers
 * which columns of each settings table get which check, and StoreOneLineCells, which checks a
 * whole table and rewrites its cells.
 */
#include "foundation/one_line_text.h"

#include <gtest/gtest.h>

#include "foundation/sjis.h"

namespace tarvix {
namespace {

// Literals are written in UTF-8, but the checks work on Shift JIS.
std::string J(const char* utf8) { return sjis::FromUtf8(utf8); }

using K = OneLineKind;

// Subjects and account names keep their blanks. Address lists lose ASCII and ideographic blanks
// and get ", " for ';', and server names are trimmed. Any control character is refused, as are
// full-width letters in addresses.
TEST(OneLineText, EachKindKeepsItsRule) {
    struct Case {
        K kind;
        std::string text;
        std::optional<std::string> stored;  // nullopt: refused
    } cases[] = {
        {K::Subject, J("ディスク管理者からのお知らせ"), J("ディスク管理者からのお知らせ")},
        {K::Subject, J("\u3000お知らせ "), J("\u3000お知らせ ")},  // a subject is as written
        {K::Subject, "Over\r\nBcc: x@y\r\nX-Inj: 1", std::nullopt},
        {K::Subject, "a\tb", std::nullopt},
        {K::Subject, "a\x7F", std::nullopt},
        {K::Addresses, J("\u3000a@x\u3000;b@x "), "a@x, b@x"},
        {K::Addresses, J("ａ@x"), std::nullopt},
        {K::Addresses, "a@x\nBcc: b@x", std::nullopt},
        {K::ServerName, J(" mail.example.test\u3000"), "mail.example.test"},
        {K::ServerName, "mail.example.test\r\n", std::nullopt},
        {K::AccountName, J(" 利用者 "), J(" 利用者 ")},
        {K::AccountName, "pu\nx", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(sjis::ToUtf8(c.text));
        const OneLineCheck check = CheckOneLine(c.kind, c.text);
        // A fault always comes with a non-empty text and detail, and a pass with empty ones.
        EXPECT_EQ(check.fault, !c.stored);
        EXPECT_EQ(OneLineFaultText(check).empty(), !check.fault);
        EXPECT_EQ(OneLineFaultDetail(check).empty(), !check.fault);
        if (c.stored) EXPECT_EQ(check.text, *c.stored);
    }
    EXPECT_EQ(sjis::ToUtf8(OneLineFaultText(CheckOneLine(K::Subject, "a\r\nb"))),
              "制御文字（CR）が含まれています。\r\n1行の文字列で、制御文字は使えません。");
    EXPECT_EQ(OneLineFaultDetail(CheckOneLine(K::Subject, "a\r\nb")),
              "the subject holds a control character (CR)");
    EXPECT_EQ(OneLineFaultDetail(CheckOneLine(K::Addresses, J("ａ@x"))),
              "the address list holds an address a mail server does not take (not plain ASCII, "
              "or a blank inside)");
}

// Lookup is per table, so over_subject is checked only in the message table, and columns such as
// over_body or ssl_passwd get no check.
TEST(OneLineText, ColumnsOfEachTable) {
    EXPECT_EQ(OneLineKindOf(SettingsTable::Message, "over_subject"), K::Subject);
    EXPECT_EQ(OneLineKindOf(SettingsTable::Message, "over_body"), std::nullopt);
    EXPECT_EQ(OneLineKindOf(SettingsTable::User, "MAIL_ADDR"), K::Addresses);
    EXPECT_EQ(OneLineKindOf(SettingsTable::Environment, "admin_mail_addr"), K::Addresses);
    EXPECT_EQ(OneLineKindOf(SettingsTable::Environment, "pop_server"), K::ServerName);
    EXPECT_EQ(OneLineKindOf(SettingsTable::Environment, "ssl_user"), K::AccountName);
    EXPECT_EQ(OneLineKindOf(SettingsTable::Environment, "ssl_passwd"), std::nullopt);
    EXPECT_EQ(OneLineKindOf(SettingsTable::User, "over_subject"), std::nullopt);
}

// A table's cells in their stored form, found by column name; the first fault named.
TEST(OneLineText, CellsOfATable) {
    TMlb2 env = DefaultSettingsTable(SettingsTable::Environment);
    env.First();
    env.SetFieldByName("smtp_svr", J("mail.example.test\u3000"));
    env.SetFieldByName("admin_mail_addr", J("a@x\u3000; b@x"));
    // No fault: the cells are rewritten in place in their stored form.
    EXPECT_FALSE(StoreOneLineCells(SettingsTable::Environment, env));
    EXPECT_EQ(env.GetFieldByName("smtp_svr"), "mail.example.test");
    EXPECT_EQ(env.GetFieldByName("admin_mail_addr"), "a@x, b@x");

    TMlb2 msg = DefaultSettingsTable(SettingsTable::Message);
    msg.GoToRow(4);
    msg.SetFieldByName("release_subject", "Over\r\nBcc: x@y");
    const auto fault = StoreOneLineCells(SettingsTable::Message, msg);
    ASSERT_TRUE(fault);
    // The fault names the row, the column and the first control character, the CR of the CRLF.
    EXPECT_EQ(fault->row, 4);
    EXPECT_EQ(fault->column, "release_subject");
    EXPECT_EQ(fault->check.control, '\r');
}

}  // namespace
}  // namespace tarvix
