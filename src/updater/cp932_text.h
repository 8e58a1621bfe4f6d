// CP932 bytes (how the version files and the machine settings hold text) to and from the
// QStrings the windows show.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace updater {

// Bytes that have no counterpart become U+FFFD; this is for display only.
QString FromCp932(std::string_view cp932);
// False (and `out` untouched) when the text has a character CP932 lacks.
bool ToCp932(const QString& text, std::string& out);

}  // namespace updater
