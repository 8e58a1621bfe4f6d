#include "console/ui_text.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include "foundation/sjis.h"

namespace console {

std::string Cp932(std::string_view utf8) {
    std::string out;
    if (sjis::TryFromUtf8(utf8, out)) return out;
    return CpFromQ(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())));
}

QString QFromCp(std::string_view cp932) {
    QStringDecoder decoder("windows-31j");
    if (decoder.isValid()) {
        return decoder(QByteArrayView(cp932.data(), static_cast<qsizetype>(cp932.size())));
    }
    std::string utf8;
    if (sjis::TryToUtf8(cp932, utf8)) return QString::fromStdString(utf8);
    return QString::fromLatin1(cp932.data(), static_cast<qsizetype>(cp932.size()));
}

std::string CpFromQ(const QString& text) {
    QStringEncoder encoder("windows-31j");
    if (encoder.isValid()) {
        // Characters without a CP932 form come out as "?" (the encoder's substitute).
        const QByteArray bytes = encoder(text);
        return bytes.toStdString();
    }
    std::string out;
    if (sjis::TryFromUtf8(text.toStdString(), out)) return out;
    return text.toLatin1().toStdString();
}

std::string CpFromOs(std::string_view utf8) {
    return CpFromQ(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())));
}

std::string OsFromCp(std::string_view cp932) {
    std::string out;
    return sjis::TryToUtf8(cp932, out) ? out : std::string();
}

}  // namespace console
