/*
 * Splits CP932 mail address lists into parts, finds the address a mail server is given for each
 * part, and checks a whole list before it is stored. CheckMailAddresses drives the check. It cuts
 * the text into lines when line ends separate addresses, scans every byte of every line for
 * control characters, and only then splits each line with SplitMailAddresses, testing each part
 * against the limit and with EnvelopeAddress and IsSendableAddress. It stops at the first fault
 * and records the line and the offending byte or part. MailAddressFaultText turns that record into
 * a CP932 message, and JoinMailAddresses rebuilds the stored form.
 */
#include "foundation/mail_addresses.h"

#include <cstdio>

#include "foundation/sjis.h"
#include "foundation/text_blanks.h"

namespace tarvix {

namespace {

// Covers bytes 0x00 to 0x1F and 0x7F, so CR and LF count too.
bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

}  // namespace

std::vector<std::string> SplitMailAddresses(std::string_view list) {
    std::vector<std::string> parts;
    std::string current;
    // Toggled by each single-byte quote, so the comma in "\"B, b\" <b@x>" does not split; an
    // unclosed quote keeps the rest of the list in one part.
    bool quoted = false;
    // Parts that are empty after trimming are dropped, so "a@x,,b@x;" gives two parts.
    auto flush = [&] {
        std::string t = textblanks::TrimBlanks(current, true);
        if (!t.empty()) parts.push_back(std::move(t));
        current.clear();
    };
    for (std::size_t i = 0; i < list.size();) {
        const char c = list[i];
        // A two-byte character is never a separator or a quote, whatever its second byte.
        const std::size_t n = sjis::CharLength(list, i);
        if (n == 1 && c == '"') quoted = !quoted;
        if (n == 1 && !quoted && (c == ',' || c == ';')) {
            flush();
        } else {
            current.append(list.substr(i, n));
        }
        i += n;
    }
    // Collects the part after the last separator, or the whole list when it has none.
    flush();
    return parts;
}

std::string EnvelopeAddress(std::string_view part) {
    // Only the first "<" and the first ">" after it count: "B <b@x>" gives "b@x". Without a
    // closing ">" the whole trimmed part is used.
    const std::size_t open = sjis::Find(part, '<');
    if (open != sjis::npos) {
        const std::size_t close = sjis::Find(part, '>', open + 1);
        if (close != sjis::npos)
            return textblanks::TrimBlanks(part.substr(open + 1, close - open - 1), true);
    }
    return textblanks::TrimBlanks(part, true);
}

bool IsSendableAddress(std::string_view envelope) {
    if (envelope.empty()) return false;
    // The bytes are read unsigned, so a space, DEL and any CP932 byte (0x80 and above) all make
    // the address unsendable.
    for (const unsigned char c : envelope)
        if (c <= 0x20 || c >= 0x7F) return false;
    return true;
}

MailAddressCheck CheckMailAddresses(std::string_view text, bool linesSeparate) {
    MailAddressCheck check;
    check.by_line = linesSeparate;
    std::vector<std::string_view> lines;
    if (linesSeparate) {
        for (std::size_t start = 0;;) {
            const std::size_t end = text.find('\n', start);
            std::string_view line = text.substr(start, end == text.npos ? text.npos : end - start);
            // A CR is removed only before an LF. A lone CR, or one on the last line, stays and is
            // later reported as a control character.
            if (end != text.npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
            lines.push_back(line);
            if (end == text.npos) break;
            start = end + 1;
        }
    } else {
        lines.push_back(text);
    }
    // Control characters first, on every line: the service refuses the whole list for one.
    // No trail byte of a two-byte character is below 0x40, so the bytes can be looked at alone.
    for (std::size_t l = 0; l < lines.size(); ++l) {
        for (const unsigned char c : lines[l]) {
            if (!IsControl(c)) continue;
            check.fault = MailAddressFault::ControlCharacter;
            // When line ends do not separate, there is one line, so this is always 1.
            check.line = static_cast<int>(l) + 1;
            check.control = c;
            return check;
        }
    }
    for (std::size_t l = 0; l < lines.size(); ++l) {
        for (const std::string& part : SplitMailAddresses(lines[l])) {
            std::string address = part;
            // Tested before sendability: with a limit of 3, the fourth part is reported as TooMany
            // even when it could not be sent either.
            if (static_cast<int>(check.addresses.size()) == kMailAddressLimit) {
                check.fault = MailAddressFault::TooMany;
                check.line = static_cast<int>(l) + 1;
                check.extra = std::move(address);
                return check;
            }
            if (!IsSendableAddress(EnvelopeAddress(address))) {
                check.fault = MailAddressFault::Unsendable;
                check.line = static_cast<int>(l) + 1;
                check.extra = std::move(address);
                return check;
            }
            check.addresses.push_back(std::move(address));
        }
    }
    return check;
}

std::string JoinMailAddresses(const std::vector<std::string>& addresses) {
    std::string joined;
    for (const std::string& address : addresses) {
        if (!joined.empty()) joined += ", ";
        joined += address;
    }
    return joined;
}

std::string MailAddressFaultText(const MailAddressCheck& check) {
    // Empty for a stored list, so the message then names no line.
    const std::string where =
        check.by_line ? std::to_string(check.line) + sjis::FromUtf8("行目の") : std::string();
    switch (check.fault) {
        case MailAddressFault::None:
            return "";
        case MailAddressFault::ControlCharacter:
            return where + sjis::FromUtf8("メールアドレスに制御文字（") +
                   textblanks::ControlName(check.control) +
                   sjis::FromUtf8("）が含まれています。\r\n制御文字を取り除いてください。");
        case MailAddressFault::TooMany:
            return sjis::FromUtf8("メールアドレスは") + std::to_string(kMailAddressLimit) +
                   sjis::FromUtf8("件までです。\r\n") + where + sjis::FromUtf8("「") + check.extra +
                   sjis::FromUtf8("」は設定できません。");
        case MailAddressFault::Unsendable:
            return where + sjis::FromUtf8("メールアドレス「") + check.extra +
                   sjis::FromUtf8("」にはメールサーバへ送信できない文字があります。\r\n"
                                  "アドレスは半角の英数字と記号で、空白を含めずに入力してください。");
    }
    // Reached only for a value outside the enumerators.
    return "";
}

}  // namespace tarvix
