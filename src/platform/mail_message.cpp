#include "platform/mail_message.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>

#include "foundation/jconvert.h"
#include "foundation/mail_addresses.h"
#include "foundation/sjis.h"

namespace platform {

namespace {

const std::string kCrLf = "\r\n";
const std::string kEscRoman = "\x1b(J";

void CheckHeader(const char* what, std::string_view text) {
    if (HasControlCharacter(text)) {
        throw MailContentError(std::string("The ") + what +
                               " holds a control character; the mail is not sent.");
    }
}

// True when a JIS text is left in two-byte mode at its end.
bool EndsInTwoByteMode(std::string_view line) {
    bool twoByte = false;
    for (std::size_t i = 0; i + 1 < line.size(); ++i) {
        if (line[i] != '\x1b') continue;
        if (line[i + 1] == '$') twoByte = true;
        if (line[i + 1] == '(') twoByte = false;
    }
    return twoByte;
}

// A header text with Shift_JIS in it (a display name, a subject that was not encoded) gets its
// Japanese runs as encoded words: a header carries 7-bit text only.
std::string SevenBitHeader(std::string_view text) {
    return sjis::IsAscii(text) ? std::string(text) : jconvert::MimeEncodeHeader(text);
}

// An address header: the parts of the list separated by ", ", and folded at those commas so
// that no line passes 78 octets where a part allows it (a line over 998 is refused: a cell of
// 70 addresses would make one).
std::string AddressHeader(std::string_view name, std::string_view list) {
    constexpr std::size_t kLineLength = 78;
    std::string h = std::string(name) + ":";
    std::size_t lineStart = 0;
    bool first = true;
    for (const std::string& part : tarvix::SplitMailAddresses(list)) {
        const std::string text = SevenBitHeader(part);
        if (!first) h += ",";
        if (!first && h.size() - lineStart + 1 + text.size() > kLineLength) {
            h += kCrLf;
            lineStart = h.size();
        }
        h += " " + text;
        first = false;
    }
    return h + kCrLf;
}

// An encoded word of RFC 2047 holds at most 75 characters, and a line that holds one at most 76.
constexpr std::size_t kEncodedWordLimit = 75;
constexpr std::size_t kEncodedLineLimit = 76;
constexpr std::string_view kWordPrefix = "=?ISO-2022-JP?B?";

// True when every encoded word of a header text is within the limit.
bool EncodedWordsFit(std::string_view header) {
    for (std::size_t at = header.find(kWordPrefix); at != std::string_view::npos;
         at = header.find(kWordPrefix, at + 1)) {
        const std::size_t end = header.find("?=", at + kWordPrefix.size());
        const std::size_t size = end == std::string_view::npos ? header.size() - at : end + 2 - at;
        if (size > kEncodedWordLimit) return false;
    }
    return true;
}

// One Shift_JIS piece as an encoded word, two-byte mode closed inside it.
std::string EncodedWord(std::string_view sjis) {
    std::string jis = jconvert::SjisToJis(sjis);
    if (EndsInTwoByteMode(jis)) jis += kEscRoman;
    return std::string(kWordPrefix) + jconvert::MimeBase64Encode(jis) + "?=";
}

// The bytes of the character at `i`; a half-width katakana keeps its voicing mark with it, as
// the conversion joins the two into one character.
std::size_t UnitLength(std::string_view sjis, std::size_t i) {
    std::size_t n = sjis::CharLength(sjis, i);
    const auto c = static_cast<unsigned char>(sjis[i]);
    if (n == 1 && c >= 0xA1 && c <= 0xDF && i + 1 < sjis.size()) {
        const auto mark = static_cast<unsigned char>(sjis[i + 1]);
        if (mark == 0xDE || mark == 0xDF) n = 2;
    }
    return std::min(n, sjis.size() - i);
}

// The Subject header. One whose line would pass the limit, or whose encoded words would pass
// theirs (a long Japanese run is one word), is folded: its text again as encoded words that
// each fill a line of at most 76 characters; the space between two encoded words is not part of
// the text, so it reads the same.
std::string SubjectHeader(std::string_view subject) {
    const std::string text = SevenBitHeader(subject);
    std::string line = "Subject: " + text;
    if (line.size() <= kMailLineLimit && EncodedWordsFit(text)) return line + kCrLf;
    const std::string sjis = jconvert::JisToSjis(jconvert::MimeDecodeHeader(text));
    line = "Subject:";
    std::size_t room = kEncodedLineLimit - line.size() - 1;
    for (std::size_t i = 0; i < sjis.size();) {
        std::size_t end = i + UnitLength(sjis, i);
        std::string word = EncodedWord(std::string_view(sjis).substr(i, end - i));
        while (end < sjis.size()) {
            const std::size_t next = end + UnitLength(sjis, end);
            std::string longer = EncodedWord(std::string_view(sjis).substr(i, next - i));
            if (longer.size() > room) break;
            word = std::move(longer);
            end = next;
        }
        line += (i == 0 ? " " : kCrLf + " ") + word;
        room = kEncodedWordLimit;
        i = end;
    }
    return line + kCrLf;
}

std::string Headers(const MailMessage& mail, const MailExtras& extras, std::string_view subject,
                    std::string_view transferEncoding) {
    std::string h;
    h += AddressHeader("From", mail.from);
    h += AddressHeader("To", mail.to);
    if (!mail.cc.empty()) h += AddressHeader("Cc", mail.cc);
    h += SubjectHeader(subject);
    h += "Date: " + MailDate(extras.local_time, extras.utc_offset_seconds) + kCrLf;
    h += "Message-ID: <" + extras.message_id + ">" + kCrLf;
    h += "MIME-Version: 1.0" + kCrLf;
    h += "Content-Type: text/plain; charset=\"ISO-2022-JP\"" + kCrLf;
    h += "Content-Transfer-Encoding: " + std::string(transferEncoding) + kCrLf;
    h += kCrLf;
    return h;
}

std::string JoinLines(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + kCrLf;
    return out;
}

// A body as Base64 in lines of 76 characters.
std::string Base64Lines(const std::string& text) {
    const std::string encoded = jconvert::MimeBase64Encode(text);
    std::string body;
    for (std::size_t i = 0; i < encoded.size(); i += 76) body += encoded.substr(i, 76) + kCrLf;
    return body;
}

}  // namespace

bool HasControlCharacter(std::string_view text) {
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) return true;
    }
    return false;
}

std::string EnvelopeAddress(std::string_view part) { return tarvix::EnvelopeAddress(part); }

Envelope MakeEnvelope(const MailMessage& mail) {
    CheckHeader("sender", mail.from);
    CheckHeader("recipient list", mail.to);
    CheckHeader("copy list", mail.cc);
    CheckHeader("subject", mail.subject);
    Envelope e;
    const auto senders = tarvix::SplitMailAddresses(mail.from);
    if (!senders.empty()) e.sender = EnvelopeAddress(senders.front());
    if (e.sender.empty()) throw MailContentError("The mail has no sender address; it is not sent.");
    for (const std::string* list : {&mail.to, &mail.cc}) {
        for (const auto& part : tarvix::SplitMailAddresses(*list)) {
            std::string address = EnvelopeAddress(part);
            if (!address.empty()) e.recipients.push_back(std::move(address));
        }
    }
    return e;
}

std::vector<std::string> BodyLines(std::string_view jisOrSjis) {
    // Bytes from 0x80 up are Shift_JIS that the caller's conversion left alone (a text of
    // half-width katakana only, which the detection cannot tell from EUC-JP).
    // (A text that converts to nothing, a lone lead byte, is still converted: never sent raw.)
    const bool ascii = sjis::IsAscii(jisOrSjis);
    const std::string converted = ascii ? std::string() : jconvert::SjisToJis(jisOrSjis);
    const std::string_view body = ascii ? jisOrSjis : std::string_view(converted);
    std::vector<std::string> lines;
    std::string current;
    bool pending = false;  // `current` holds a line not yet ended
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(std::move(current));
            current.clear();
            pending = false;
            if (c == '\r' && i + 1 < body.size() && body[i + 1] == '\n') ++i;
        } else {
            current += c;
            pending = true;
        }
    }
    if (pending) lines.push_back(std::move(current));
    for (auto& line : lines) {
        if (EndsInTwoByteMode(line)) line += kEscRoman;
    }
    return lines;
}

std::string MailDate(const std::tm& t, long offset) {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const char sign = offset < 0 ? '-' : '+';
    const long a = offset < 0 ? -offset : offset;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld",
                  kDays[(t.tm_wday % 7 + 7) % 7], t.tm_mday, kMonths[(t.tm_mon % 12 + 12) % 12],
                  t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec, sign, a / 3600, (a / 60) % 60);
    return buffer;
}

MailExtras ExtrasNow(std::string_view host) {
    MailExtras x;
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    localtime_r(&t, &x.local_time);
    x.utc_offset_seconds = x.local_time.tm_gmtoff;

    static std::atomic<unsigned> counter{0};
    static const unsigned long long salt = std::random_device{}();
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
    char id[96];
    std::snprintf(id, sizeof id, "%llx.%llx.%x", static_cast<unsigned long long>(micros), salt,
                  counter++);
    x.message_id = std::string(id) + "@" + std::string(host.empty() ? "localhost" : host);
    return x;
}

std::string ComposePlainMessage(const MailMessage& mail, const MailExtras& extras) {
    const std::vector<std::string> lines = BodyLines(mail.body);
    const bool fits = std::all_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.size() + (l.starts_with('.') ? 1 : 0) <= kMailLineLimit;
    });
    if (fits) return Headers(mail, extras, mail.subject, "7bit") + JoinLines(lines);
    // A server that keeps to the limit refuses the whole mail: Base64 folds the long lines.
    return Headers(mail, extras, mail.subject, "base64") + Base64Lines(JoinLines(lines));
}

std::string ComposeTlsMessage(const MailMessage& mail, const MailExtras& extras) {
    const std::string jis = jconvert::MimeDecodeHeader(SevenBitHeader(mail.subject));
    bool plain = true;
    for (unsigned char c : jis) plain = plain && c >= 0x20 && c < 0x7F;
    const std::string subject =
        plain ? jis : "=?ISO-2022-JP?B?" + jconvert::MimeBase64Encode(jis) + "?=";

    return Headers(mail, extras, subject, "base64") + Base64Lines(JoinLines(BodyLines(mail.body)));
}

std::string DotStuff(std::string_view message) {
    std::string out;
    out.reserve(message.size() + message.size() / 32 + 8);
    bool lineStart = true;
    for (std::size_t i = 0; i < message.size(); ++i) {
        const char c = message[i];
        if (c == '\r' || c == '\n') {
            out += kCrLf;
            if (c == '\r' && i + 1 < message.size() && message[i + 1] == '\n') ++i;
            lineStart = true;
            continue;
        }
        if (lineStart && c == '.') out += '.';
        out += c;
        lineStart = false;
    }
    if (!lineStart) out += kCrLf;
    out += "." + kCrLf;
    return out;
}

}  // namespace platform
