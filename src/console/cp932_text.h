// Text at the console's widget boundary: every text inside is CP932; widgets hold QStrings.
//
//   label->setText(ToQ(cp932));            // CP932 -> widget
//   std::string cell;
//   if (!FromQ(edit->text(), cell)) ...    // widget -> CP932; false: a character without a
//                                          // CP932 form
//   std::string message = Cp("保存");      // a UTF-8 literal of the source as CP932
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace console {

// A UTF-8 literal of this program's source as CP932 (the literals always convert).
std::string Cp(std::string_view utf8);

// CP932 bytes shown in a widget; bytes without a Unicode form show as U+FFFD.
QString ToQ(std::string_view cp932);

// A widget's text as CP932; false (and `cp932` untouched) when a character has no CP932 form.
bool FromQ(const QString& text, std::string& cp932);

// Memo texts: cells keep CR LF line ends, the widgets show LF.
QString MemoToQ(std::string_view cp932);
bool MemoFromQ(const QString& text, std::string& cp932);

}  // namespace console
