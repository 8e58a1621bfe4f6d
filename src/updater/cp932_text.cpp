/*
 * Converts between CP932 bytes and QString through Qt's windows-31j codec. Decoding always yields
 * text, while encoding refuses any text that has an unconvertible character.
 */
#include "updater/cp932_text.h"

#include <QByteArray>
#include <QStringDecoder>
#include <QStringEncoder>

namespace updater {

namespace {
constexpr const char* kCodec = "windows-31j";
}

QString FromCp932(std::string_view cp932) {
    QStringDecoder decoder(kCodec);
    return decoder(QByteArrayView(cp932.data(), static_cast<qsizetype>(cp932.size())));
}

bool ToCp932(const QString& text, std::string& out) {
    QStringEncoder encoder(kCodec);
    const QByteArray bytes = encoder(text);
    if (encoder.hasError()) return false;
    out.assign(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    return true;
}

}  // namespace updater
