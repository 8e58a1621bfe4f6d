/*
 * Tests the mail helpers: building the SMTP envelope from the header fields, refusing header texts
 * with control bytes, splitting and dot-stuffing the body, the Date header and the plain and
 * base64 message layouts. Each test builds a MailMessage or a raw text, calls one helper and
 * compares the result with a literal expectation. The compose tests share FixedExtras, which keeps
 * the Date and Message-ID headers the same on every run. Japanese texts are written in UTF-8,
 * turned into Shift_JIS by Sj and then converted by jconvert, so the expectations follow the
 * converter's output.
 */
#include "platform/mail_message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/jconvert.h"
#include "foundation/sjis.h"

namespace platform {
namespace {

using Lines = std::vector<std::string>;

// Turns a UTF-8 literal into Shift_JIS, so Japanese test data can be written readably.
std::string Sj(const char* utf8) { return sjis::FromUtf8(utf8); }

TEST(MailAddresses, EnvelopeTakesTheAngleAddressOrThePart) {
    EXPECT_EQ(EnvelopeAddress("Taro <taro@x>"), "taro@x");
    EXPECT_EQ(EnvelopeAddress("< taro@x >"), "taro@x");
    EXPECT_EQ(EnvelopeAddress("taro@x"), "taro@x");

    MailMessage m;
    // Only the first From address becomes the sender, and the angle form gives just the address.
    // To and Cc are split into one recipient each, and the trailing ";" in Cc adds no empty
    // recipient.
    m.from = "Admin <admin@x>, second@x";
    m.to = "a@x, b@x";
    m.cc = "c@x;";
    const Envelope e = MakeEnvelope(m);
    EXPECT_EQ(e.sender, "admin@x");
    EXPECT_EQ(e.recipients, (Lines{"a@x", "b@x", "c@x"}));
}

TEST(MailAddresses, HeaderTextsWithControlCharactersOrNoSenderAreRefused) {
    // The NUL case is built with an explicit length of 3, so the string keeps the byte after the
    // NUL.
    const std::string bad[] = {"x\r\ny", "x\ny",   "x\ry", "x\ty", std::string("x\0y", 3),
                               "x\x7fy", "x\x1b$B"};
    for (const auto& b : bad) {
        for (int field = 0; field < 4; ++field) {
            // Each bad text goes into one field at a time, with index 0 to 3 picking from, to, cc
            // or subject. The other fields stay valid, so any throw comes from that field.
            MailMessage m{"from@x", "to@x", "", "s", "body", ""};
            std::string* target[] = {&m.from, &m.to, &m.cc, &m.subject};
            *target[field] = b;
            EXPECT_THROW(MakeEnvelope(m), MailContentError) << field;
        }
    }
    // A From that holds only a separator and spaces yields no sender address, and it is refused as
    // well.
    EXPECT_THROW(MakeEnvelope(MailMessage{" , ", "to@x", "", "s", "", ""}), MailContentError);
    // The body is not a header: its line ends are the mail's own.
    EXPECT_NO_THROW(MakeEnvelope(MailMessage{"f@x", "t@x", "", "s", "a\r\nb\x1b$B", ""}));
}

// The cases show four rules. A line that ends with two-byte mode open gets ESC ( J appended, while
// a line that already closes it is left as it is. A trailing line end adds no empty line, but an
// empty line between two ends is kept.
TEST(MailBody, LinesEndAtEveryKindOfLineEndAndCloseTwoByteMode) {
    const std::string open = "\x1b$B%]";  // ポ, two-byte mode left open
    struct Case {
        std::string body;
        Lines lines;
    } cases[] = {
        {"a\r\nb", {"a", "b"}},
        {"a\nb\rc", {"a", "b", "c"}},
        {"a\r\n", {"a"}},
        {"a\r\n\r\nb", {"a", "", "b"}},
        {"", {}},
        {open + "\r\nx", {open + "\x1b(J", "x"}},
        {open + "\x1b(Jx", {open + "\x1b(Jx"}},
        // Shift_JIS that the caller did not convert (half-width katakana only).
        {Sj("ｱｲｳ\r\nx"), {jconvert::SjisToJis(Sj("ｱｲｳ")) + "\x1b(J", "x"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(BodyLines(c.body), c.lines);
    }
}

// Worked case: ".a" becomes "..a" and "..c" becomes "...c". Bare LF and CR become CR LF, and the
// wire text always ends in ".\r\n", even for an empty message.
TEST(MailBody, DotStuffingDoublesLeadingDotsAndEndsWithTheDotLine) {
    struct Case {
        std::string message, wire;
    } cases[] = {
        {".a\r\nb\r\n..c\r\n", "..a\r\nb\r\n...c\r\n.\r\n"},
        {"a\nb\r.c", "a\r\nb\r\n..c\r\n.\r\n"},
        {"a.b\r\n.\r\n", "a.b\r\n..\r\n.\r\n"},
        {"", ".\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(DotStuff(c.message), c.wire);
    }
}

// tm_mon counts from 0, so 11 is December, and the year is stored as years since 1900. tm_wday 6
// is set by hand to match the expected "Sat".
MailExtras FixedExtras() {
    MailExtras x;
    x.local_time.tm_year = 2026 - 1900;
    x.local_time.tm_mon = 11;
    x.local_time.tm_mday = 5;
    x.local_time.tm_wday = 6;
    x.local_time.tm_hour = 7;
    x.local_time.tm_min = 8;
    x.local_time.tm_sec = 9;
    x.utc_offset_seconds = 9 * 3600;
    x.message_id = "1.2@host";
    return x;
}

TEST(MailCompose, DateIsInEnglishWithTheOffset) {
    MailExtras x = FixedExtras();
    EXPECT_EQ(MailDate(x.local_time, x.utc_offset_seconds), "Sat, 05 Dec 2026 07:08:09 +0900");
    // An offset of -(3*3600+30*60) = -12600 seconds prints as sign, hours and minutes: -0330.
    EXPECT_EQ(MailDate(x.local_time, -(3 * 3600 + 30 * 60)), "Sat, 05 Dec 2026 07:08:09 -0330");
}

TEST(MailCompose, PlainMessageCarriesTheHeadersAsWrittenAnd7BitText) {
    MailMessage m;
    m.from = "quota@x";
    m.to = "a@x, b@x";
    m.subject = jconvert::MimeEncodeHeader(Sj("容量 warning"));
    // The expected text adds ESC ( J at the end of the first line and CR LF after the last. The
    // leading dot of ".x" is not doubled here.
    m.body = jconvert::ConvertCode(Sj("山田様\r\n.x"), jconvert::jcJis);
    const std::string head =
        "From: quota@x\r\nTo: a@x, b@x\r\nSubject: " + m.subject +
        "\r\nDate: Sat, 05 Dec 2026 07:08:09 +0900\r\nMessage-ID: <1.2@host>\r\n"
        "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=\"ISO-2022-JP\"\r\n"
        "Content-Transfer-Encoding: 7bit\r\n\r\n";
    EXPECT_EQ(ComposePlainMessage(m, FixedExtras()),
              head + jconvert::SjisToJis(Sj("山田様")) + "\x1b(J\r\n.x\r\n");

    m.cc = "admin@x";
    // The Cc header is looked for only once cc is set.
    EXPECT_NE(ComposePlainMessage(m, FixedExtras()).find("\r\nCc: admin@x\r\n"), std::string::npos);
}

TEST(MailCompose, TlsMessageEncodesTheSubjectAgainAndTheBodyInBase64) {
    MailMessage m;
    m.from = "quota@x";
    m.to = "a@x";
    m.subject = jconvert::MimeEncodeHeader(Sj("容量 warning"));
    m.body = jconvert::ConvertCode(Sj("山田様\r\n.x"), jconvert::jcJis);
    const std::string text = ComposeTlsMessage(m, FixedExtras());
    // The expected Subject is the MIME-decoded subject written again as one base64 encoded word in
    // ISO-2022-JP.
    const std::string jis = jconvert::MimeDecodeHeader(m.subject);
    EXPECT_NE(
        text.find("\r\nSubject: =?ISO-2022-JP?B?" + jconvert::MimeBase64Encode(jis) + "?=\r\n"),
        std::string::npos);
    EXPECT_NE(text.find("\r\nContent-Transfer-Encoding: base64\r\n\r\n"), std::string::npos);
    // Everything after the first blank line is the base64 body. Decoding it gives the same bytes
    // as the plain layout's body.
    const std::string body = text.substr(text.find("\r\n\r\n") + 4);
    EXPECT_EQ(jconvert::MimeBase64Decode(body),
              jconvert::SjisToJis(Sj("山田様")) + "\x1b(J\r\n.x\r\n");

    // A plain ASCII subject is written as it is.
    m.subject = "plain subject";
    EXPECT_NE(ComposeTlsMessage(m, FixedExtras()).find("\r\nSubject: plain subject\r\n"),
              std::string::npos);
}

}  // namespace
}  // namespace platform
