/*
 * Sorts settings-table columns into one-line text kinds and checks a CP932 text against the rule
 * of its kind. The check gives either the stored form or a fault, which the two fault-text
 * functions turn into a Japanese message or an English log detail. An address list goes through
 * the mail-address check and is stored joined; the other kinds refuse any control byte, and a
 * server name also has its blanks trimmed. StoreOneLineCells runs this over a whole table: it
 * finds the one-line columns once by name, then checks and rewrites cells row by row until the
 * first fault.
 */
#include "foundation/one_line_text.h"

#include <cstdio>

#include "foundation/sjis.h"
#include "foundation/text_blanks.h"

namespace tarvix {

namespace {

// One row of the lookup: a column of one table and the kind of one-line text it holds.
struct OneLineColumn {
    SettingsTable table;
    std::string_view name;
    OneLineKind kind;
};

// Column names are compared ignoring case, so a table's own spelling of a name need not match the
// case written here.
constexpr OneLineColumn kOneLineColumns[] = {
    {SettingsTable::User, "mail_addr", OneLineKind::Addresses},
    {SettingsTable::Message, "keikoku_subject", OneLineKind::Subject},
    {SettingsTable::Message, "over_subject", OneLineKind::Subject},
    {SettingsTable::Message, "release_subject", OneLineKind::Subject},
    {SettingsTable::Environment, "smtp_svr", OneLineKind::ServerName},
    {SettingsTable::Environment, "pop_server", OneLineKind::ServerName},
    {SettingsTable::Environment, "ssl_user", OneLineKind::AccountName},
    {SettingsTable::Environment, "pop_user", OneLineKind::AccountName},
    {SettingsTable::Environment, "admin_mail_addr", OneLineKind::Addresses},
    {SettingsTable::Environment, "from_mail_addr", OneLineKind::Addresses},
};

// The C0 range and DEL: tab 0x09 and CR 0x0D are refused, while a space 0x20 passes.
bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// English noun for the log detail; "text" is returned only for a value outside the four
// enumerators.
std::string_view KindName(OneLineKind kind) {
    switch (kind) {
        case OneLineKind::Subject: return "subject";
        case OneLineKind::Addresses: return "address list";
        case OneLineKind::ServerName: return "server name";
        case OneLineKind::AccountName: return "account name";
    }
    return "text";
}

}  // namespace

// Linear scan where the first row matching both the table and the name wins; the same name in
// another table gives nullopt.
std::optional<OneLineKind> OneLineKindOf(SettingsTable table, std::string_view column) {
    for (const OneLineColumn& c : kOneLineColumns)
        if (c.table == table && sjis::EqualsIgnoreCase(c.name, column)) return c.kind;
    return std::nullopt;
}

OneLineCheck CheckOneLine(OneLineKind kind, std::string_view cp932) {
    OneLineCheck check;
    check.kind = kind;
    // An address list is judged wholly by the mail-address check, and `text` is filled only when
    // there is no fault.
    if (kind == OneLineKind::Addresses) {
        check.addresses = CheckMailAddresses(cp932, false);
        check.fault = check.addresses.fault != MailAddressFault::None;
        if (!check.fault) check.text = JoinMailAddresses(check.addresses.addresses);
        return check;
    }
    // No trail byte of a two-byte character is below 0x40: the bytes can be looked at alone.
    for (const unsigned char c : cp932) {
        if (!IsControl(c)) continue;
        check.fault = true;
        check.control = c;
        return check;
    }
    // Only a server name is trimmed; subjects and account names are stored byte for byte, outer
    // blanks included.
    check.text = kind == OneLineKind::ServerName ? textblanks::TrimBlanks(cp932, false)
                                                 : std::string(cp932);
    return check;
}

std::string OneLineFaultText(const OneLineCheck& check) {
    if (!check.fault) return "";
    if (check.kind == OneLineKind::Addresses) return MailAddressFaultText(check.addresses);
    return sjis::FromUtf8("制御文字（") + textblanks::ControlName(check.control) +
           sjis::FromUtf8("）が含まれています。\r\n1行の文字列で、制御文字は使えません。");
}

std::string OneLineFaultDetail(const OneLineCheck& check) {
    if (!check.fault) return "";
    const std::string what(KindName(check.kind));
    // A control character gets the same sentence for every kind; for an address list its byte
    // comes from the address check.
    if (check.kind != OneLineKind::Addresses || check.addresses.fault == MailAddressFault::ControlCharacter) {
        const unsigned char c =
            check.kind == OneLineKind::Addresses ? check.addresses.control : check.control;
        return "the " + what + " holds a control character (" + textblanks::ControlName(c) + ")";
    }
    if (check.addresses.fault == MailAddressFault::TooMany)
        return "the " + what + " holds more than " + std::to_string(kMailAddressLimit) +
               " addresses";
    // Every other address fault falls here.
    return "the " + what + " holds an address a mail server does not take (not plain ASCII, or a "
           "blank inside)";
}

std::optional<OneLineCellFault> StoreOneLineCells(SettingsTable table, TMlb2& t) {
    const std::vector<std::string>& names = t.FieldNames();
    std::vector<std::pair<std::size_t, OneLineKind>> columns;
    // Column indexes are found once from the field names, not per row.
    for (std::size_t c = 0; c < names.size(); ++c)
        if (const auto kind = OneLineKindOf(table, names[c])) columns.emplace_back(c, *kind);
    for (int r = 0; r < t.RowCount(); ++r) {
        TMlb2::Row& row = *t.RowObject(r);
        for (const auto& [c, kind] : columns) {
            // A row shorter than the header has no such cell and is skipped.
            if (c >= row.size()) continue;
            OneLineCheck check = CheckOneLine(kind, row[c]);
            // Rows are reported from 1, so row index 0 is reported as 1; cells rewritten before
            // the fault stay rewritten.
            if (check.fault) return OneLineCellFault{r + 1, names[c], std::move(check)};
            // Only a cell whose stored form differs is assigned.
            if (check.text != row[c]) row[c] = std::move(check.text);
        }
    }
    return std::nullopt;
}

}  // namespace tarvix
