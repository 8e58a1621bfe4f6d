/*
 * Splits a configuration file's text into ConfLine records, one per physical line, each with its
 * kind, the section in force, byte offsets of the line and its value, and any problem. A problem
 * with refuses set means the line's value is not taken. ConfValueText writes a value in the
 * quoting syntax ReadValue reads. Names compare ignoring ASCII case, and General maps to the empty
 * section.
 */
#include "platform/conf_reader.h"

#include <QStringDecoder>

namespace platform {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Only spaces and tabs are trimmed; no carriage return or newline can be in the text, since lines
// are cut at the first of either.
std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

std::string LeadingWord(std::string_view text) {
    // The name part up to the first blank, ':' or '='. For example, 'Path = x' gives 'Path'. When
    // none of these occurs, the whole text is returned.
    return std::string(text.substr(0, text.find_first_of(" \t:=")));
}

bool IsUtf8(std::string_view text) {
    // Decodes the whole line at once; only the error flag matters, and the decoded string is
    // discarded.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = decoder(QByteArrayView(text.data(), qsizetype(text.size())));
    return !decoder.hasError();
}

bool HasControl(std::string_view text) {
    for (const char c : text)
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F) return true;
    return false;
}

// A section line: the section it opens, or why it is not taken.
void ReadSection(std::string_view text, ConfLine& line) {
    // The first ']' ends the name, so '[a]b]' gives name 'a' and rest 'b]'. That line is refused,
    // since its rest starts with neither '#' nor ';'.
    const std::size_t close = text.find(']');
    const std::string_view rest = close == std::string_view::npos ? "" : Trimmed(text.substr(close + 1));
    const std::string_view name =
        close == std::string_view::npos ? "" : Trimmed(text.substr(1, close - 1));
    if (close == std::string_view::npos || name.empty() ||
        name.find('[') != std::string_view::npos ||
        !(rest.empty() || rest.front() == '#' || rest.front() == ';')) {
        line.problem = "the section line is not '[name]' (a comment may follow it), so the "
                       "lines after it would stand in no known section";
        line.refuses = true;
        return;
    }
    // '[general]' in any letter case is the unnamed section, stored as an empty string.
    line.section = SameConfName(name, "General") ? std::string() : std::string(name);
}

// A value as written: the value it gives, or why it is not taken.
void ReadValue(std::string_view written, ConfLine& line) {
    bool quoted = false;
    for (std::size_t i = 0; i < written.size(); ++i) {
        const char c = written[i];
        if (c == '\\') {
            if (i + 1 == written.size()) {
                line.problem = "the line ends in a backslash; write \\\\ for a backslash";
            } else if (written[i + 1] != '\\' && written[i + 1] != '"') {
                line.problem = "a backslash stands before another character than \\ or \"; write "
                               "\\\\ for a backslash";
            } else {
                line.value += written[++i];
                continue;
            }
        } else if (c == '"') {
            quoted = !quoted;
            continue;
        } else if (c == ';' && !quoted) {
            line.problem = "the value holds a ';' outside double quotes; write the value in "
                           "double quotes";
        } else {
            line.value += c;
            continue;
        }
        break;
    }
    // An unclosed quote is reported only when no earlier problem was found.
    if (line.problem.empty() && quoted)
        line.problem = "the line holds a double quote without its partner; write a double quote "
                       "inside a value as \\\"";
    if (!line.problem.empty()) {
        line.value.clear();
        line.refuses = true;
    }
}

}  // namespace

bool SameConfName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool ConfLine::gives(std::string_view wanted) const {
    return kind == Kind::kValue && !refuses && SameConfName(name, wanted);
}

std::vector<ConfLine> ReadConfLines(std::string_view file) {
    std::vector<ConfLine> lines;
    std::string section;
    // A UTF-8 byte-order mark at the start is skipped, while offsets still index the original
    // text.
    std::size_t at = file.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    while (at < file.size()) {
        ConfLine line;
        line.number = int(lines.size()) + 1;
        line.begin = at;
        line.end = file.find_first_of("\r\n", at);
        if (line.end == std::string_view::npos) line.end = file.size();
        line.next = line.end;
        if (line.next < file.size() && file[line.next] == '\r') ++line.next;
        // Each of \r\n, \r and \n ends one line. \r\n is taken as a pair, so \n\r ends two lines.
        if (line.next < file.size() && file[line.next] == '\n' &&
            (line.next == line.end || file[line.end] == '\r'))
            ++line.next;
        at = line.next;
        const std::string_view raw = file.substr(line.begin, line.end - line.begin);
        const std::string_view text = Trimmed(raw);
        line.section = section;
        if (text.empty()) {
            line.kind = ConfLine::Kind::kBlank;
        } else if (text.front() == '#' || text.front() == ';') {
            line.kind = ConfLine::Kind::kComment;
        } else if (text.front() == '[') {
            line.kind = ConfLine::Kind::kSection;
            ReadSection(text, line);
            // A broken section line leaves the lines after it where they were; the file is
            // refused all the same.
            if (!line.refuses) section = line.section;
        } else if (const std::size_t equals = text.find('='); equals != std::string_view::npos) {
            line.kind = ConfLine::Kind::kValue;
            line.lead = LeadingWord(text);
            // The name is everything before the first '=', so 'a=b=c' names a with value b=c.
            line.name = std::string(Trimmed(text.substr(0, equals)));
            const std::string_view written = Trimmed(text.substr(equals + 1));
            // An empty value is placed just after the '=': the line start plus leading blanks plus
            // equals+1. For example, '  k=' at offset 10 gives 14, with value_end equal to it.
            line.value_begin = written.empty() ? line.begin + std::size_t(text.data() - raw.data()) +
                                                     equals + 1
                                               : std::size_t(written.data() - file.data());
            line.value_end = line.value_begin + written.size();
            if (line.name.empty()) {
                line.problem = "the line has no name before its '='";
                line.refuses = true;
            } else {
                ReadValue(written, line);
            }
        } else {
            line.kind = ConfLine::Kind::kOther;
            line.lead = LeadingWord(text);
            line.problem = "the line is no section, comment or name=value; it is ignored";
        }
        // Only section and value lines are checked for control bytes and UTF-8. This overrides any
        // earlier problem and clears the value.
        if ((line.kind == ConfLine::Kind::kSection || line.kind == ConfLine::Kind::kValue) &&
            (HasControl(text) || !IsUtf8(text))) {
            line.problem = HasControl(text) ? "the line holds a control character"
                                            : "the line is not UTF-8 text";
            line.refuses = true;
            line.value.clear();
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

// Returns nullopt for text that ReadConfLines would refuse for control characters. Backslashes and
// double quotes are escaped, so ReadValue reads the value back unchanged.
std::optional<std::string> ConfValueText(std::string_view value) {
    if (HasControl(value)) return std::nullopt;
    std::string out;
    // Leading or trailing blanks need quotes, or the reader's trimming would drop them; ';' and
    // tab force quotes too.
    bool quotes = value != Trimmed(value);
    for (const char c : value) {
        if (c == '\\' || c == '"') out += '\\';
        if (c == ';' || c == '\t') quotes = true;
        out += c;
    }
    return quotes ? '"' + out + '"' : out;
}

}  // namespace platform
