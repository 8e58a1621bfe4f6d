// Text at the widget boundary of the console's own windows: inside, every text is CP932; the
// widgets hold QStrings.
//
//   button->setText(QFromCp(text::Cp932("サービスの起動")));
//   std::string cp932 = CpFromQ(edit->text());   // characters without a CP932 form become "?"
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace console {

// A UTF-8 literal of this program's source as CP932 (the program's literals always convert).
std::string Cp932(std::string_view utf8);

// CP932 bytes as a widget shows them; bytes without a Unicode form show as U+FFFD.
QString QFromCp(std::string_view cp932);

// A widget's text as CP932; a character without a CP932 form becomes "?".
std::string CpFromQ(const QString& text);

// Operating-system text (paths, program output: UTF-8) as CP932 for a message, never failing.
std::string CpFromOs(std::string_view utf8);
// A CP932 path as the operating system spells it (UTF-8); "" when it does not convert.
std::string OsFromCp(std::string_view cp932);

}  // namespace console
