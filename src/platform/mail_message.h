// Composition of one outgoing mail, without any socket: the address lists, the envelope, the
// header and body bytes of the two forms the mail sender writes, and the dot-stuffed DATA text.
//
// Texts are bytes as the service holds them: addresses and the sender in CP932, the subject
// already made of "=?ISO-2022-JP?B?...?=" words, the body already ISO-2022-JP.
#pragma once

#include <ctime>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// One prepared mail: what the notices and the usage report hand to the sender.
struct MailMessage {
    std::string from;     // HdrFrom: the sender; several addresses may stand here
    std::string to;       // HdrTo: one or more addresses, separated by "," or ";"
    std::string cc;       // HdrCc: zero or more addresses
    std::string subject;  // HdrSubject: already encoded (MimeEncodeHeader)
    // MailMessage: the body, ISO-2022-JP. Lines end in CR LF; a bare CR or LF also ends a line,
    // and a line end at the very end adds no empty line.
    std::string body;
    // What the mail is, for the log of a send that failed ("over-limit notice"); not sent.
    std::string about;
};

// The longest line a mail may carry, without its CR LF (RFC 5321 and 5322).
inline constexpr std::size_t kMailLineLimit = 998;

// A mail that must not go out as it stands: a header text holding a control character (a CR or
// LF would start a header or an SMTP command of its own) or no usable sender.
class MailContentError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The address of one part for the SMTP envelope (tarvix::EnvelopeAddress): what stands between
// "<" and ">" when the part has them, else the part itself, trimmed of blanks of any width.
std::string EnvelopeAddress(std::string_view part);

// The envelope: MAIL FROM is the first address of `from`, RCPT TO one per address of `to` and
// `cc`, in that order. Throws MailContentError when a header text holds a control character
// (tab included) or when `from` names no address.
struct Envelope {
    std::string sender;
    std::vector<std::string> recipients;
};
Envelope MakeEnvelope(const MailMessage& mail);

// The body's lines, split as MailMessage::body says. A body holding bytes from 0x80 up is taken
// as Shift_JIS and converted to JIS first. A line that ends inside a two-byte JIS run (ESC $ B
// not closed) gets ESC ( J, so that no reader carries two-byte mode into the next line.
std::vector<std::string> BodyLines(std::string_view body);

// What the mail carries beside the caller's texts.
struct MailExtras {
    std::tm local_time{};  // for Date
    long utc_offset_seconds = 0;
    std::string message_id;  // without angle brackets
};
// `now` as a local time and its offset from UTC, with a fresh message identifier on `host`.
MailExtras ExtrasNow(std::string_view host);

// RFC 5322 date text ("Sat, 12 Dec 2026 17:01:00 +0900"), English names whatever the locale.
std::string MailDate(const std::tm& localTime, long utcOffsetSeconds);

// The message of the plain ways: From, To, Cc (only when not empty) and Subject as written
// (a header holding Shift_JIS gets its Japanese runs as encoded words), ISO-2022-JP text in
// 7 bits, the body lines. CR LF throughout; no dot-stuffing. A body with a line longer than
// kMailLineLimit (a dot-stuffed one counted with its extra dot) goes as Base64 instead, in
// lines of 76, as the TLS way sends every body.
std::string ComposePlainMessage(const MailMessage& mail, const MailExtras& extras);

// The message of the TLS way: the same headers, but the subject is the JIS text of the encoded
// words encoded again as one "B" word, and the body goes as Base64 of its ISO-2022-JP bytes.
std::string ComposeTlsMessage(const MailMessage& mail, const MailExtras& extras);

// The DATA text of a message: every line that starts with "." gets another "." in front, line
// ends become CR LF, and the closing line "." follows.
std::string DotStuff(std::string_view message);

// True when `text` holds a byte below 0x20 or the byte 0x7F.
bool HasControlCharacter(std::string_view text);

}  // namespace platform
