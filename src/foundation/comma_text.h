// Comma text: how a table row travels in a protocol line.
//
//   std::string line = tarvix::JoinCommaText(row);          // a,"b c","say ""hi""",
//   std::vector<std::string> cells = tarvix::SplitCommaText(line);
//
// Writing: cells joined by ","; a cell holding a space, a control character (bytes 0x00-0x20),
// a double quote or a comma is written in double quotes with inner quotes doubled. A list of one
// empty cell is written as "" so that it is not mistaken for no cell at all.
// Reading: spaces and control characters between cells are skipped; an unquoted cell ends at a
// space, a control character or a comma; empty cells are kept, a trailing one included; an
// empty text gives no cells. Shift_JIS second bytes are never taken for a quote or a comma.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarvix {

std::string JoinCommaText(const std::vector<std::string>& cells);
// The length of JoinCommaText(cells), and what one cell of several adds to it (without its
// separator), counted without building the text.
std::size_t CommaTextSize(const std::vector<std::string>& cells);
std::size_t CommaCellSize(std::string_view cell);
std::vector<std::string> SplitCommaText(std::string_view text);

}  // namespace tarvix
