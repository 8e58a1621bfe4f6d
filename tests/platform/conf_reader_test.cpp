#include "platform/conf_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

using Kind = ConfLine::Kind;
using namespace std::string_literals;

// One line after "[General]": what the reader makes of it.
struct LineCase {
    std::string line;
    Kind kind;
    std::string name;
    std::string value;
    const char* problem;  // the start of the problem text; "" when the line is taken whole
    // refuses marks a problem that rejects the file; a line the reader only calls other text has a
    // problem but does not refuse.
    bool refuses = false;
};

// Double quotes may enclose any part of a value and are dropped, so ab"c d"e gives abc de. Only a
// backslash before a quote or a backslash is an escape. A ';' or lone quote outside quotes, a
// trailing backslash, another escape, a control character or non-UTF-8 bytes empty the value and
// refuse the file. '#', '=' and '@' inside a value are plain characters.
TEST(ConfReader, EachLineIsTakenWholeOrNamed) {
    const LineCase cases[] = {
        {"", Kind::kBlank, "", "", ""},
        {" \t ", Kind::kBlank, "", "", ""},
        // Comments hold anything: quotes, a backslash at the end, a control character.
        {"# the 3.5\" disk array", Kind::kComment, "", "", ""},
        {"; old install: C:\\Tarvix\\", Kind::kComment, "", "", ""},
        {"  #PassPhrase=x", Kind::kComment, "", "", ""},
        {"# a\x01z", Kind::kComment, "", "", ""},
        // Values.
        {"Port=4006", Kind::kValue, "Port", "4006", ""},
        {" \tPort \t= \t4006 \t", Kind::kValue, "Port", "4006", ""},
        {"DiscoveryTarget=", Kind::kValue, "DiscoveryTarget", "", ""},
        {"PassPhrase=a=b#c", Kind::kValue, "PassPhrase", "a=b#c", ""},
        {"PassPhrase=@@x", Kind::kValue, "PassPhrase", "@@x", ""},
        {"PassPhrase=@String(abc)", Kind::kValue, "PassPhrase", "@String(abc)", ""},
        {"AllowedClients=ab, cd", Kind::kValue, "AllowedClients", "ab, cd", ""},
        {"Allowed%43lients=x", Kind::kValue, "Allowed%43lients", "x", ""},
        {"RootDir=/srv/容量/", Kind::kValue, "RootDir", "/srv/容量/", ""},
        {"PassPhrase=\" a;b \"", Kind::kValue, "PassPhrase", " a;b ", ""},
        {"PassPhrase=ab\"c d\"e", Kind::kValue, "PassPhrase", "abc de", ""},
        {"PassPhrase=\"a\\\"b\\\\c\"", Kind::kValue, "PassPhrase", "a\"b\\c", ""},
        {"PassPhrase=a\\\\b", Kind::kValue, "PassPhrase", "a\\b", ""},
        {"PassPhrase=\"tab\there\"", Kind::kValue, "PassPhrase", "tab\there", ""},
        {"PassPhrase==", Kind::kValue, "PassPhrase", "=", ""},
        // Values not taken whole.
        {"PassPhrase=abc;def", Kind::kValue, "PassPhrase", "", "the value holds a ';' outside",
         true},
        {"PassPhrase=\"abc\" ; comment", Kind::kValue, "PassPhrase", "",
         "the value holds a ';' outside", true},
        {"PassPhrase=ab\"cd", Kind::kValue, "PassPhrase", "", "the line holds a double quote",
         true},
        {"PassPhrase=ab\\", Kind::kValue, "PassPhrase", "", "the line ends in a backslash", true},
        {"PassPhrase=a\\tb", Kind::kValue, "PassPhrase", "", "a backslash stands before", true},
        {"PassPhrase=a\\x41", Kind::kValue, "PassPhrase", "", "a backslash stands before", true},
        {"Port=50\0"s "00", Kind::kValue, "Port", "", "the line holds a control character",
         true},
        {"PassPhrase=caf\xE9", Kind::kValue, "PassPhrase", "", "the line is not UTF-8", true},
        {"=nameless", Kind::kValue, "", "", "the line has no name", true},
        // Sections.
        {"[General]", Kind::kSection, "", "", ""},
        {"[general] ; the only section", Kind::kSection, "", "", ""},
        {"[General]\"", Kind::kSection, "", "", "the section line is not", true},
        {"[General", Kind::kSection, "", "", "the section line is not", true},
        {"[]", Kind::kSection, "", "", "the section line is not", true},
        {"[Gen[eral]", Kind::kSection, "", "", "the section line is not", true},
        // Anything else is a harmless line to the reader (MachineSettings refuses one that
        // begins with a setting's name).
        {"Tarvix on this server", Kind::kOther, "", "", "the line is no section", false},
        {"PassPhrase \"x\"", Kind::kOther, "", "", "the line is no section", false},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.line);
        const auto lines = ReadConfLines("[General]\n" + c.line + "\n");
        ASSERT_EQ(lines.size(), 2u);
        const ConfLine& l = lines[1];
        EXPECT_EQ(l.number, 2);
        EXPECT_EQ(l.kind, c.kind);
        EXPECT_EQ(l.name, c.name);
        EXPECT_EQ(l.value, c.value);
        // Only the start of the problem text is compared, so the wording after it can change. The
        // next check ties an empty problem to a case that expects none.
        EXPECT_EQ(l.problem.substr(0, std::string(c.problem).size()), c.problem) << l.problem;
        EXPECT_EQ(l.problem.empty(), std::string(c.problem).empty()) << l.problem;
        EXPECT_EQ(l.refuses, c.refuses);
    }
}

// Line ends, the byte-order mark and sections across lines.
TEST(ConfReader, LinesAndSections) {
    // CR, LF and CR LF each end a line, a last line needs no ending, and a leading byte-order mark
    // is skipped. [General] in any letter case gives an empty section, as does text before any
    // section line. A name is trimmed of spaces. For example, "\r\r" yields an empty line between
    // its neighbours.
    struct Case {
        std::string file;
        // Per line: its section and, for a value line, "name=value".
        std::vector<std::string> seen;
    } cases[] = {
        {"\xEF\xBB\xBFPort=1\r\nA=2\r\n", {"/Port=1", "/A=2"}},
        {"Port=1\rA=2\r", {"/Port=1", "/A=2"}},
        {"Port=1\nA=2", {"/Port=1", "/A=2"}},
        {"Port=1\r\rA=2\n\r\n", {"/Port=1", "/", "/A=2", "/"}},
        {"[Other]\nA=1\n[GENERAL]\nB=2\n", {"Other/", "Other/A=1", "/", "/B=2"}},
        {"[ Other ]\nA=1\n", {"Other/", "Other/A=1"}},
        // A broken section line leaves the section as it was.
        {"[Other]\"\nA=1\n", {"/", "/A=1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::vector<std::string> seen;
        for (const ConfLine& l : ReadConfLines(c.file))
            seen.push_back(l.section + "/" +
                           (l.kind == Kind::kValue ? l.name + "=" + l.value : std::string()));
        EXPECT_EQ(seen, c.seen);
    }
}

// What the editor writes after "name=", the reader gives back.
TEST(ConfReader, ValueTextsReadBack) {
    // Values with lone quotes or backslashes, ';', outer spaces or a tab must come back without a
    // problem once ConfValueText writes them after a name.
    for (const std::string& value :
         {"plain"s, ""s, " lead and tail "s, "a;b"s, "a\"b"s, "a\\b"s, "\\"s, "\""s, "x=y#z"s,
          "@at"s, "a,b, c"s, "tab\there"s, "容量"s, "%41"s}) {
        SCOPED_TRACE(value);
        const auto text = ConfValueText(value);
        ASSERT_TRUE(text.has_value());
        const auto lines = ReadConfLines("Name=" + *text + "\n");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].problem, "");
        EXPECT_EQ(lines[0].value, value);
    }
    // Values holding CR, LF or NUL get no text, because the reader ends a line at CR or LF and
    // refuses a control character.
    for (const std::string& value : {"a\nb"s, "a\rb"s, "a\0b"s})
        EXPECT_FALSE(ConfValueText(value).has_value());
}

}  // namespace
}  // namespace platform
