// Lists of mail addresses as the service reads them, and the one rule every way into a stored
// list obeys (the environment page's field, the user dialog, the address dialog, an import):
//
//   auto parts = tarvix::SplitMailAddresses("a@x, \"B, b\" <b@x>");  // {"a@x", "\"B, b\" <b@x>"}
//   const tarvix::MailAddressCheck c = tarvix::CheckMailAddresses(text, false);
//   if (c.fault != tarvix::MailAddressFault::None) show(tarvix::MailAddressFaultText(c));
//
// Texts are CP932. The service refuses to send a mail whose address list holds a control
// character, a mail server refuses an address that is not plain ASCII, and the dialog holds
// three addresses: a list that breaks any of these is never stored. Blanks of any width (spaces
// and ideographic spaces) around an address are no part of it, wherever it came from.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarvix {

// The parts of an address list: split at "," and ";" outside double quotes, each part trimmed
// of blanks (spaces, tabs, ideographic spaces), empty parts dropped. Parts are returned as written ("Name <a@x>"
// stays whole).
std::vector<std::string> SplitMailAddresses(std::string_view list);

// The address a mail server is given for a part: what its "<...>" holds, or the whole part,
// trimmed of blanks.
std::string EnvelopeAddress(std::string_view part);

// Whether a mail server takes the envelope address: printable ASCII without blanks, not empty.
bool IsSendableAddress(std::string_view envelope);

inline constexpr int kMailAddressLimit = 3;

enum class MailAddressFault {
    None,
    ControlCharacter,  // a byte below 0x20 or 0x7F (line ends too, unless they separate)
    TooMany,           // more addresses than kMailAddressLimit
    Unsendable,        // an address a mail server does not take (IsSendableAddress)
};

struct MailAddressCheck {
    // The addresses, trimmed also of ideographic spaces, in order (up to the fault).
    std::vector<std::string> addresses;
    MailAddressFault fault = MailAddressFault::None;
    bool by_line = false;     // line ends separated addresses
    int line = 1;             // the line of the fault, from 1
    unsigned char control = 0;  // ControlCharacter: the byte
    std::string extra;          // TooMany: the first address beyond the limit; Unsendable: it
};

// Checks a stored list (`linesSeparate` false: a line end is a control character like any
// other) or the text of a memo holding one or more addresses per line (`linesSeparate` true:
// CR LF and LF separate addresses as "," does).
MailAddressCheck CheckMailAddresses(std::string_view cp932, bool linesSeparate);

// The addresses joined as every way in stores them: ", " between them.
std::string JoinMailAddresses(const std::vector<std::string>& addresses);

// Why the list is refused, for a message box (CP932); "" when it is not.
std::string MailAddressFaultText(const MailAddressCheck& check);

}  // namespace tarvix
