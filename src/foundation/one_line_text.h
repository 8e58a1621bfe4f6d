// The one rule for each one-line text of the settings tables, which every way in keeps (the
// console's fields, dialogs, import and save; the utility's import; the service as it takes a
// write):
//
//   const tarvix::OneLineCheck c = tarvix::CheckOneLine(tarvix::OneLineKind::Addresses, text);
//   if (c.fault) show(tarvix::OneLineFaultText(c)); else store(c.text);
//
// A subject goes into a mail header and an account name into a mail server's command line: no
// control character in either. An address list holds only what the mail path can send
// (mail_addresses.h), stored as its addresses joined by ", ". A server name is a host name:
// no control character, blanks of any width around it trimmed. Texts are CP932.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "foundation/mail_addresses.h"
#include "foundation/mlb2.h"
#include "foundation/settings_tables.h"

namespace tarvix {

enum class OneLineKind { Subject, Addresses, ServerName, AccountName };

// The kind of a settings column that holds a one-line text; nullopt for any other column.
std::optional<OneLineKind> OneLineKindOf(SettingsTable table, std::string_view column);

struct OneLineCheck {
    OneLineKind kind = OneLineKind::Subject;
    std::string text;  // as it is stored, when there is no fault
    bool fault = false;
    unsigned char control = 0;  // not an address list: the control character refused
    MailAddressCheck addresses;  // an address list: what its check found
};

OneLineCheck CheckOneLine(OneLineKind kind, std::string_view cp932);

// Why the text is refused, for a message (Japanese, CP932, one or two lines); "" when it is not.
std::string OneLineFaultText(const OneLineCheck& check);
// The same in English, for a detail line of the service's log.
std::string OneLineFaultDetail(const OneLineCheck& check);

// A one-line cell of a table that breaks its rule: its row (from 1) and column.
struct OneLineCellFault {
    int row = 0;
    std::string column;
    OneLineCheck check;
};

// Every one-line cell of `t` (a table of `table`'s kind, its columns found by name) put in its
// stored form; the first cell that breaks its rule, when one does (cells after it are left as
// they were).
std::optional<OneLineCellFault> StoreOneLineCells(SettingsTable table, TMlb2& t);

}  // namespace tarvix
