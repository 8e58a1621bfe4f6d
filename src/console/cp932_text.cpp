/*
 * Converts text between the CP932 bytes the console keeps internally and the QStrings its widgets
 * hold, always passing through UTF-8 with the sjis routines. ToQ degrades character by character
 * instead of failing, and the memo pair maps line ends between CR LF in the stored cells and LF in
 * the widgets.
 */
#include "console/cp932_text.h"

#include "foundation/sjis.h"

namespace console {

std::string Cp(std::string_view utf8) { return sjis::FromUtf8(utf8); }

QString ToQ(std::string_view cp932) {
    std::string utf8;
    if (sjis::TryToUtf8(cp932, utf8)) return QString::fromStdString(utf8);
    // A hand-made cell with a byte sequence CP932 does not define: show what can be shown.
    QString shown;
    // Steps by sjis::CharLength, so a two-byte character converts or fails as one unit, and each
    // failing unit becomes a single U+FFFD.
    for (std::size_t i = 0; i < cp932.size();) {
        const std::size_t n = sjis::CharLength(cp932, i);
        std::string one;
        shown += sjis::TryToUtf8(cp932.substr(i, n), one) ? QString::fromStdString(one)
                                                          : QString(QChar(0xFFFD));
        i += n;
    }
    return shown;
}

bool FromQ(const QString& text, std::string& cp932) {
    return sjis::TryFromUtf8(text.toStdString(), cp932);
}

QString MemoToQ(std::string_view cp932) {
    QString text = ToQ(cp932);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return text;
}

bool MemoFromQ(const QString& text, std::string& cp932) {
    QString crlf = text;
    // Collapsing CR LF first keeps existing CR LF from turning into CR CR LF: "a\r\nb\nc" becomes
    // "a\nb\nc", then "a\r\nb\r\nc".
    crlf.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    crlf.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return FromQ(crlf, cp932);
}

}  // namespace console
