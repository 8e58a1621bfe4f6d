// Text at the widget boundary of the console's own windows: inside, every text is CP932; the
// widgets hold QStrings. The conversion is the one of cp932_text.h (the service's and the
// utility's), under the names the windows use.
//
//   button->setText(QFromCp(text::Cp932("サービスの起動")));
//   std::string message = CpFromOs(error.what());   // never fails: "?" for what has no form
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace console {

// A UTF-8 literal of this program's source as CP932 (the program's literals always convert).
std::string Cp932(std::string_view utf8);

// CP932 bytes as a widget shows them; bytes without a Unicode form show as U+FFFD.
QString QFromCp(std::string_view cp932);

// Operating-system text (program output, error texts: UTF-8) as CP932 for a message, never
// failing: a character without a CP932 form becomes "?".
std::string CpFromOs(std::string_view utf8);
// A CP932 path as the operating system spells it (UTF-8); "" when it does not convert.
std::string OsFromCp(std::string_view cp932);

}  // namespace console
