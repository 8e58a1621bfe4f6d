/*
 * Forwards the names the windows use to the CP932 conversions, and converts between
 * operating-system UTF-8 and CP932, leniently one way and strictly the other.
 */
#include "console/ui_text.h"

#include <QList>

#include "console/cp932_text.h"
#include "foundation/sjis.h"

namespace console {

std::string Cp932(std::string_view utf8) { return Cp(utf8); }

QString QFromCp(std::string_view cp932) { return ToQ(cp932); }

std::string CpFromOs(std::string_view utf8) {
    std::string out;
    // When the whole text does not convert, each code point is tried alone, so only the characters
    // without a CP932 form become "?".
    if (sjis::TryFromUtf8(utf8, out)) return out;
    out.clear();
    const QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    for (const char32_t c : text.toUcs4()) {
        std::string one;
        out += FromQ(QString::fromUcs4(&c, 1), one) ? one : std::string("?");
    }
    return out;
}

std::string OsFromCp(std::string_view cp932) {
    std::string out;
    return sjis::TryToUtf8(cp932, out) ? out : std::string();
}

}  // namespace console
