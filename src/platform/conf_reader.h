// The reader of the conf file's text. It both gives the values and says which lines it does not
// take whole, so that what the programs use and what the start warns about can never disagree;
// the editor that changes a value works on the same lines.
//
// The format:
// - UTF-8; a byte-order mark at the start is skipped; lines end in LF, CR LF or CR.
// - Blanks (spaces and tabs) at both ends of a line are ignored; empty lines too.
// - A line whose first character is '#' or ';' is a comment, whatever follows.
// - "[name]" opens a section (letter case ignored for [General]); a '#' or ';' comment may
//   follow it. Lines before the first section belong to [General].
// - "name = value" sets a value: the name is what stands before the first '=', the value what
//   follows it, both without their outer blanks. Inside the value, double quotes enclose text
//   that keeps its blanks and may hold ';' (the quotes themselves are not part of the value),
//   "\\" is a backslash and "\"" a double quote. Nothing else is special: '=', '#', ',', '@'
//   and '%' are plain characters.
//
// Not taken whole, and refused (the line would otherwise be read as something else than what
// it says, or change what the lines after it mean): a section line with more than "[name]" and
// a comment, a value with a ';' outside double quotes, a double quote without its partner, a
// backslash before anything but '\' or '"' (or at the end), a line with no name before its '=',
// and a section or value line with a control character or bytes that are not UTF-8. Not taken
// but harmless (a warning): any other line, such as a title without a comment mark. Which words
// are settings is not the reader's business: MachineSettings refuses a line that begins with a
// setting's name but lacks its '='.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct ConfLine {
    enum class Kind { kBlank, kComment, kSection, kValue, kOther };
    int number = 0;  // from 1
    Kind kind = Kind::kBlank;
    // Where the line stands in the file: its text, and the byte after its line end.
    std::size_t begin = 0, end = 0, next = 0;
    // The section the line stands in (a section line: the one it opens), as written; "" for
    // [General].
    std::string section;
    // kValue: the name as written and the value, quotes and escapes undone (UTF-8); where the
    // value stands in the file as written.
    std::string name, value;
    std::size_t value_begin = 0, value_end = 0;
    // kValue and kOther: the line's first word, up to a blank, a tab, ':' or '=' (a setting's
    // name written without its '=' is that word).
    std::string lead;
    // Why the line is not taken whole ("" when it is), and whether that refuses the file.
    std::string problem;
    bool refuses = false;

    bool general() const { return section.empty(); }
    // A value line that gives its value.
    bool gives(std::string_view wanted) const;
};

std::vector<ConfLine> ReadConfLines(std::string_view file);

// Names compared as the programs compare them: ASCII letter case ignored.
bool SameConfName(std::string_view a, std::string_view b);

// How `value` (UTF-8) is written after "name=" so that the reader gives it back; nullopt for a
// value the format cannot hold (a control character other than a tab).
std::optional<std::string> ConfValueText(std::string_view value);

}  // namespace platform
