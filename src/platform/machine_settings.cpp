#include "platform/machine_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "foundation/atomic_file.h"
#include "foundation/mlb2.h"
#include "foundation/sjis.h"
#include "foundation/whole_number.h"

namespace platform {

QString MachineSettingsPath() {
    const QByteArray env = qgetenv("TARVIX_CONF");
    if (!env.isEmpty()) return QString::fromLocal8Bit(env);
    return QString::fromLatin1(kDefaultConfPath);
}

MachineSettings::MachineSettings() : path_(MachineSettingsPath()) {}
MachineSettings::MachineSettings(QString path) : path_(std::move(path)) {}

std::string MachineSettings::PathText() const {
    const std::string utf8 = path_.toStdString();
    std::string out;
    return sjis::TryFromUtf8(utf8, out) ? out : utf8;
}

namespace {

// The stored key that matches `name` ignoring letter case, preferring the exact spelling.
QString FindKey(const QSettings& s, const QString& name) {
    if (s.contains(name)) return name;
    const QStringList keys = s.allKeys();
    for (const QString& k : keys) {
        if (k.compare(name, Qt::CaseInsensitive) == 0) return k;
    }
    return {};
}

QString ToQString(std::string_view cp932, bool* ok) {
    std::string utf8;
    *ok = sjis::TryToUtf8(cp932, utf8);
    return QString::fromStdString(utf8);
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The end of a line's text: before its CR LF or LF.
std::size_t TextEnd(std::string_view line) {
    std::size_t end = line.size();
    if (end > 0 && line[end - 1] == '\n') --end;
    if (end > 0 && line[end - 1] == '\r') --end;
    return end;
}

// The section a header line opens ("General" for [General]); nullopt for other lines.
std::optional<std::string> SectionOf(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) ++i;
    if (i >= text.size() || text[i] != '[') return std::nullopt;
    const std::size_t close = text.find(']', i);
    if (close == std::string_view::npos) return std::nullopt;
    return std::string(text.substr(i + 1, close - i - 1));
}

// Where the value of a "key = value ; comment" line starts and ends, when its key is `key`
// (letter case ignored).
struct ValueSpan {
    std::size_t begin = 0, end = 0;
};
std::optional<ValueSpan> ValueOf(std::string_view text, const std::string& key) {
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    std::string_view k = text.substr(0, equals);
    while (!k.empty() && IsBlank(k.front())) k.remove_prefix(1);
    while (!k.empty() && IsBlank(k.back())) k.remove_suffix(1);
    if (k.empty() || k.front() == ';' || k.front() == '#' || !sjis::EqualsIgnoreCase(k, key))
        return std::nullopt;
    ValueSpan span;
    span.begin = equals + 1;
    while (span.begin < text.size() && IsBlank(text[span.begin])) ++span.begin;
    span.end = text.size();
    bool quoted = false;
    for (std::size_t i = span.begin; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++i;
        } else if (text[i] == '"') {
            quoted = !quoted;
        } else if (text[i] == ';' && !quoted) {
            span.end = i;
            break;
        }
    }
    while (span.end > span.begin && IsBlank(text[span.end - 1])) --span.end;
    return span;
}

std::string IniValueText(const QString& value) {
    // As the INI writer spells a text: special characters escaped, quotes where a ';', ',', '='
    // or an outer blank would otherwise be lost, a leading '@' doubled.
    const QString text = value.startsWith(QLatin1Char('@')) ? QLatin1Char('@') + value : value;
    std::string out;
    bool quotes = false;
    bool hexPending = false;  // a hex escape came last: a hex digit next must be escaped too
    for (const QChar qc : text) {
        const char16_t ch = qc.unicode();
        if (ch == ';' || ch == ',' || ch == '=') quotes = true;
        const bool hexDigit = (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') ||
                              (ch >= 'A' && ch <= 'F');
        if (hexPending && hexDigit) {
            out += "\\x" + QByteArray::number(ch, 16).toStdString();
            continue;
        }
        hexPending = false;
        switch (ch) {
            case '\0': out += "\\0"; hexPending = true; break;
            case '\a': out += "\\a"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\v': out += "\\v"; break;
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            default:
                if (ch <= 0x1F) {
                    out += "\\x" + QByteArray::number(ch, 16).toStdString();
                    hexPending = true;
                } else {
                    out += QString(qc).toStdString();
                }
        }
    }
    if (quotes || (!out.empty() && (out.front() == ' ' || out.back() == ' ')))
        out = '"' + out + '"';
    return out;
}

// QSettings keeps files it has read and reads one again only when its size or its time stamp (to
// the millisecond) changed: an edit of the same length within the same millisecond would be
// missed by every later read in this process. Such an edit moves the time stamp on by 1 ms.
void KeepReadersFresh(const std::string& path, const struct stat& old) {
    struct stat now {};
    if (::stat(path.c_str(), &now) != 0 || now.st_size != old.st_size) return;
    auto ms = [](const timespec& t) { return std::int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000; };
    if (ms(now.st_mtim) != ms(old.st_mtim)) return;
    const std::int64_t next = ms(old.st_mtim) + 1;
    const timespec times[2] = {{0, UTIME_OMIT}, {time_t(next / 1000), long(next % 1000) * 1000000}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

std::string WithIniValue(std::string_view file, const std::string& key,
                         const std::optional<std::string>& valueText) {
    std::vector<std::string_view> lines;
    for (std::size_t at = 0; at < file.size();) {
        const std::size_t nl = file.find('\n', at);
        const std::size_t end = nl == std::string_view::npos ? file.size() : nl + 1;
        lines.push_back(file.substr(at, end - at));
        at = end;
    }
    const std::string eol =
        !lines.empty() && TextEnd(lines[0]) + 2 == lines[0].size() ? "\r\n" : "\n";

    std::string out;
    bool general = true;        // keys before any header belong to [General]
    bool found = false;
    bool sawHeader = false;
    std::size_t insertAt = std::string::npos;  // after the last line of [General]'s text
    for (std::string_view line : lines) {
        const std::string_view text = line.substr(0, TextEnd(line));
        if (const auto section = SectionOf(text)) {
            if (general && insertAt == std::string::npos && !sawHeader) insertAt = out.size();
            sawHeader = true;
            general = sjis::EqualsIgnoreCase(*section, "General");
            out += line;
            if (general) insertAt = out.size();
            continue;
        }
        const auto span = general ? ValueOf(text, key) : std::nullopt;
        if (!span) {
            out += line;
            std::size_t first = 0;
            while (first < text.size() && IsBlank(text[first])) ++first;
            const bool keyLine =
                first < text.size() && text[first] != ';' && text[first] != '#';
            if (general && keyLine) insertAt = out.size();
            continue;
        }
        found = true;
        if (!valueText) continue;  // removed with its line
        out += std::string(line.substr(0, span->begin)) + *valueText +
               std::string(line.substr(span->end));
    }
    if (found || !valueText) return out;

    const std::string added = key + "=" + *valueText + eol;
    if (out.empty()) return "[General]" + eol + added;
    if (insertAt == std::string::npos) insertAt = sawHeader ? 0 : out.size();
    // A last line without its line end gets one before the new line.
    std::string prefix = out.substr(0, insertAt);
    if (!prefix.empty() && prefix.back() != '\n') prefix += eol;
    return prefix + added + out.substr(insertAt);
}

}  // namespace

std::optional<std::string> MachineSettings::Value(std::string_view name) const {
    if (!QFileInfo(path_).isReadable()) return std::nullopt;
    QSettings s(path_, QSettings::IniFormat);
    bool ok = false;
    const QString key = FindKey(s, ToQString(name, &ok));
    if (!ok || key.isEmpty()) return std::nullopt;
    const QVariant v = s.value(key);
    // An unquoted value with commas comes back as a list; put the commas back.
    const QString text =
        v.userType() == QMetaType::QStringList ? v.toStringList().join(',') : v.toString();
    std::string out;
    if (!sjis::TryFromUtf8(text.toStdString(), out)) return std::nullopt;
    return out;
}

bool MachineSettings::SetValue(std::string_view name, std::string_view cp932Value) {
    bool ok1 = false, ok2 = false;
    const QString qname = ToQString(name, &ok1);
    const QString qvalue = ToQString(cp932Value, &ok2);
    if (!ok1 || !ok2 || qname.isEmpty()) return false;
    return Edit(qname, qvalue);
}

bool MachineSettings::Remove(std::string_view name) {
    bool ok = false;
    const QString qname = ToQString(name, &ok);
    if (!ok) return false;
    return Edit(qname, std::nullopt);
}

bool MachineSettings::Edit(const QString& name, const std::optional<QString>& value) {
    try {
        const std::string path = tarvix::FollowFinalLinks(QFile::encodeName(path_).toStdString());
        std::string before;
        QFile file(QFile::decodeName(path.c_str()));
        if (file.exists()) {
            if (!file.open(QIODevice::ReadOnly)) return false;
            before = file.readAll().toStdString();
            file.close();
        }
        const std::string after =
            WithIniValue(before, name.toStdString(),
                         value ? std::optional<std::string>(IniValueText(*value)) : std::nullopt);
        if (after == before) {
            if (!file.exists()) return true;  // nothing to remove
            // Nothing to change: say whether a change could be written.
            const std::string folder = std::filesystem::path(path).parent_path().string();
            return ::access(folder.empty() ? "." : folder.c_str(), W_OK) == 0;
        }
        struct stat old {};
        const bool hadFile = ::stat(path.c_str(), &old) == 0;
        tarvix::ReplaceFileAtomically(path, after, 0600);
        if (hadFile) KeepReadersFresh(path, old);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::vector<std::string> MachineSettings::Keys() const {
    std::vector<std::string> keys;
    if (!QFileInfo(path_).isReadable()) return keys;
    QSettings s(path_, QSettings::IniFormat);
    for (const QString& k : s.allKeys()) keys.push_back(k.toStdString());
    return keys;
}

std::vector<std::string> MachineSettings::UnknownKeys() const {
    std::vector<std::string> unknown;
    for (const std::string& key : Keys()) {
        bool known = false;
        for (std::string_view name : kKnownSettings)
            known = known || QString::fromStdString(key).compare(
                                 QLatin1String(name.data(), static_cast<qsizetype>(name.size())),
                                 Qt::CaseInsensitive) == 0;
        if (!known) unknown.push_back(key);
    }
    return unknown;
}

bool MachineSettings::Missing() const {
    struct stat st {};
    return ::stat(QFile::encodeName(path_).constData(), &st) != 0 && errno == ENOENT;
}

std::optional<std::string> MachineSettings::ReadProblem() const {
    const int fd = ::open(QFile::encodeName(path_).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT) return std::nullopt;
        return "cannot read " + PathText() + ": " + std::strerror(error);
    }
    struct stat st {};
    const bool folder = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    ::close(fd);
    if (folder) return PathText() + " is a folder, not a file";
    return std::nullopt;
}

namespace {

// The file's lines as the INI reader meets them: line number, section ("" for [General] and
// before any header), and the text without its line end.
struct ConfLine {
    int number = 0;
    std::string section;
    std::string_view text;  // without leading blanks
};

std::vector<ConfLine> ConfLines(std::string_view file) {
    if (file.starts_with("\xEF\xBB\xBF")) file.remove_prefix(3);  // the reader skips it too
    std::vector<ConfLine> lines;
    std::string section;
    int number = 0;
    for (std::size_t at = 0; at < file.size();) {
        const std::size_t nl = file.find('\n', at);
        const std::size_t end = nl == std::string_view::npos ? file.size() : nl + 1;
        std::string_view text = file.substr(at, end - at);
        at = end;
        ++number;
        text = text.substr(0, TextEnd(text));
        while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
        if (const auto header = SectionOf(text)) {
            std::string name = tarvix::TrimSpaces(*header);
            section = sjis::EqualsIgnoreCase(name, "General") ? std::string() : std::move(name);
        }
        lines.push_back({number, section, text});
    }
    return lines;
}

// The escapes the INI reader knows after a backslash; any other drops the character after it.
bool KnownEscape(char c) {
    return std::string_view("abfnrtv\"?'\\x01234567").find(c) != std::string_view::npos;
}

std::string NameText(std::string_view name) {
    name = name.substr(0, std::min(name.size(), std::size_t{64}));
    while (!name.empty() && IsBlank(name.back())) name.remove_suffix(1);
    std::string out;
    if (!sjis::TryFromUtf8(std::string(name), out)) return {};
    return out;
}

std::string ReadWhole(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll().toStdString();
}

}  // namespace

std::vector<MachineSettings::LineProblem> MachineSettings::LinesNotTakenWhole() const {
    std::vector<LineProblem> problems;
    const std::string file = ReadWhole(path_);
    for (const ConfLine& l : ConfLines(file)) {
        const std::string_view text = l.text;
        if (text.empty() || text.front() == ';' || text.front() == '#') continue;
        if (text.front() == '[') {
            if (!SectionOf(text))
                problems.push_back({l.number, {}, "the section header has no closing ']'"});
            continue;
        }
        std::size_t equals = std::string_view::npos;
        bool quoted = false;
        std::optional<std::string> what;
        for (std::size_t i = 0; i < text.size() && !what; ++i) {
            const char c = text[i];
            if (c == '\\') {
                if (i + 1 == text.size()) {
                    what = "the line ends in a backslash, which joins the next line to it";
                } else if (!KnownEscape(text[i + 1])) {
                    what = "a backslash that starts no escape drops the character after it; "
                           "write \\\\ for a backslash";
                }
                ++i;
            } else if (c == '"') {
                quoted = !quoted;
            } else if (c == '=' && !quoted && equals == std::string_view::npos) {
                equals = i;
            } else if (c == ';' && !quoted) {
                what = equals == std::string_view::npos
                           ? std::string("a ';' outside double quotes starts a comment in it")
                           : std::string("the value holds a ';' outside double quotes, which "
                                         "would cut it short; write the value in double quotes");
            }
        }
        if (!what && quoted) {
            what = "the line holds a double quote without its partner, which takes the lines "
                   "after it into the value; write a double quote inside a value as \\\"";
        }
        if (!what && equals == std::string_view::npos)
            what = "the line is no section, comment or name=value; it would be skipped";
        if (!what && NameText(text.substr(0, equals)).empty())
            what = "the line has no name before its '='";
        if (what) {
            problems.push_back(
                {l.number,
                 equals == std::string_view::npos ? std::string() : NameText(text.substr(0, equals)),
                 *what});
        }
    }
    return problems;
}

std::string MachineSettings::LineProblemText(const LineProblem& problem) const {
    std::string text = PathText() + ", line " + std::to_string(problem.line);
    if (!problem.name.empty()) text += " (" + problem.name + ")";
    return text + ": " + problem.what;
}

std::vector<std::string> MachineSettings::RepeatedNames() const {
    std::vector<std::string> told;
    const std::string file = ReadWhole(path_);
    const std::vector<ConfLine> lines = ConfLines(file);
    for (std::string_view known : kKnownSettings) {
        // The reader keeps the last line of each spelling, and a program asks for the
        // setting's own spelling first, else the first spelling in the reader's order.
        std::vector<std::pair<int, std::string>> given;  // line, spelling
        for (const ConfLine& l : lines) {
            if (!l.section.empty() || l.text.empty() || l.text.front() == ';' ||
                l.text.front() == '[')
                continue;
            const std::size_t equals = l.text.find('=');
            if (equals == std::string_view::npos) continue;
            std::string_view key = l.text.substr(0, equals);
            while (!key.empty() && IsBlank(key.back())) key.remove_suffix(1);
            if (sjis::EqualsIgnoreCase(key, known)) given.emplace_back(l.number, std::string(key));
        }
        if (given.size() < 2) continue;
        std::string used = given.front().second;
        for (const auto& g : given) used = std::min(used, g.second);
        for (const auto& g : given)
            if (g.second == known) used = g.second;
        int usedLine = 0;
        std::string numbers;
        for (std::size_t i = 0; i < given.size(); ++i) {
            if (given[i].second == used) usedLine = given[i].first;
            numbers += (i == 0 ? "" : i + 1 == given.size() ? " and " : ", ") +
                       std::to_string(given[i].first);
        }
        told.push_back(std::string(known) + " is given on lines " + numbers +
                       "; the value of line " + std::to_string(usedLine) + " is used");
    }
    return told;
}

std::string MachineSettings::UnknownKeyText(const std::string& key) {
    std::string text;
    if (!sjis::TryFromUtf8(key, text)) text = "(a name that is not UTF-8)";
    text += " is not a known setting";
    const std::size_t slash = key.rfind('/');
    if (slash != std::string::npos) {
        std::string section;
        if (!sjis::TryFromUtf8(key.substr(0, slash), section)) section = "?";
        text += " (settings stand under [General], not [" + section + "])";
    }
    return text;
}

ServiceSettings ReadServiceSettings(const MachineSettings& settings) {
    ServiceSettings out;
    auto root = settings.Value(conf::kRootDir.name);
    if (!root) {
        if (!QFileInfo::exists(settings.path()))
            throw RootDirMissing(settings.PathText() + " does not exist; it must set RootDir");
        // A misspelt name or section is most likely where the administrator meant RootDir.
        std::string text = "RootDir is not set in " + settings.PathText();
        for (const std::string& key : settings.UnknownKeys())
            text += "; " + MachineSettings::UnknownKeyText(key);
        throw RootDirMissing(text);
    }
    out.root_dir = *root;
    auto port = settings.Value(conf::kPort.name);
    out.port = port ? *port : std::string(tarvix::kDefaultPortText);
    return out;
}

}  // namespace platform
