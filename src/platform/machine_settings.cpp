/*
 * Reads the machine-wide conf file once into a shared Reading (not found, why it could not be
 * read, and its parsed lines), and answers every query from that one snapshot. Names and values
 * cross between the file's UTF-8 and the programs' CP932 through sjis at each boundary. Edit reads
 * the file afresh and refuses it if ProblemsOf finds a refusing line. Otherwise it rewrites only
 * the affected bytes with WithValue, replaces the file, and swaps reading_ for what it wrote.
 */
#include "platform/machine_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "foundation/atomic_file.h"
#include "foundation/mlb2.h"
#include "foundation/sjis.h"
#include "foundation/whole_number.h"
#include "platform/conf_reader.h"

namespace platform {

QString MachineSettingsPath() {
    const QByteArray env = qgetenv("TARVIX_CONF");
    if (!env.isEmpty()) return QString::fromLocal8Bit(env);
    return QString::fromLatin1(kDefaultConfPath);
}

// A file that is not found leaves problem empty; any read failure leaves lines empty, so Value
// then gives nullopt for every name.
struct MachineSettings::Reading {
    bool missing = false;
    std::optional<std::string> problem;  // why the file cannot be read
    std::vector<ConfLine> lines;
};

namespace {

// A path that does not convert to CP932 is returned as its UTF-8 bytes rather than lost.
std::string PathTextOf(const QString& path) {
    const std::string utf8 = path.toStdString();
    std::string out;
    return sjis::TryFromUtf8(utf8, out) ? out : utf8;
}

// The file's bytes; nullopt when it cannot be read whole (or does not exist), with `reading`
// saying which.
std::optional<std::string> ReadWhole(const QString& path, MachineSettings::Reading& reading) {
    // Not blocked by a FIFO that nobody writes to.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    // The message names the file and the errno text, such as "cannot read /etc/tarvix/tarvix.conf:
    // Permission denied".
    auto cannot = [&](int error) {
        reading.problem = "cannot read " + PathTextOf(path) + ": " + std::strerror(error);
    };
    if (fd < 0) {
        // Only ENOENT counts as a missing file; any other open failure is a read problem.
        if (errno == ENOENT) reading.missing = true;
        else cannot(errno);
        return std::nullopt;
    }
    std::string bytes;
    struct stat st {};
    // If fstat fails, the folder check is skipped and reading is tried anyway.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        reading.problem = PathTextOf(path) + " is a folder, not a file";
    } else {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) {
                bytes.append(buffer, std::size_t(n));
            } else if (n == 0) {
                break;
            } else if (errno != EINTR) {
                cannot(errno);
                break;
            }
        }
    }
    ::close(fd);
    // Bytes already read are dropped when a problem was recorded: nothing is parsed from a partial
    // file.
    if (reading.problem) return std::nullopt;
    return bytes;
}

std::shared_ptr<const MachineSettings::Reading> ReadingOf(const QString& path) {
    auto reading = std::make_shared<MachineSettings::Reading>();
    if (const auto bytes = ReadWhole(path, *reading)) reading->lines = ReadConfLines(*bytes);
    return reading;
}

}  // namespace

MachineSettings::MachineSettings() : MachineSettings(MachineSettingsPath()) {}
// The file is read here, once; copies of the object share reading_.
MachineSettings::MachineSettings(QString path)
    : path_(std::move(path)), reading_(ReadingOf(path_)) {}

std::string MachineSettings::PathText() const { return PathTextOf(path_); }

namespace {

// Callers must check *ok: the returned text is not meant to be used when the conversion fails.
QString ToQString(std::string_view cp932, bool* ok) {
    std::string utf8;
    *ok = sjis::TryToUtf8(cp932, utf8);
    return QString::fromStdString(utf8);
}

bool IsKnown(std::string_view name) {
    for (std::string_view known : kKnownSettings)
        if (SameConfName(name, known)) return true;
    return false;
}

// The name is shortened to 64 bytes before conversion; when the conversion fails it is empty, and
// LineProblemText then leaves out the parenthesized name.
std::string NameText(std::string_view name) {
    name = name.substr(0, std::min(name.size(), std::size_t{64}));
    std::string out;
    if (!sjis::TryFromUtf8(std::string(name), out)) return {};
    return out;
}

// What LinesNotTakenWhole says of these lines.
std::vector<MachineSettings::LineProblem> ProblemsOf(const std::vector<ConfLine>& lines) {
    std::vector<MachineSettings::LineProblem> problems;
    for (const ConfLine& l : lines) {
        std::string what = l.problem;
        bool refuses = l.refuses;
        std::string name = l.name;
        // Only lines the reader did not already refuse are checked. "Port 4006" (kOther, lead
        // "Port") and "Port: x=1" (a value named "Port: x", lead "Port") are both refused here.
        // This replaces any warning text the reader gave the line.
        if (!refuses && IsKnown(l.lead) &&
            (l.kind == ConfLine::Kind::kOther ||
             (l.kind == ConfLine::Kind::kValue && !IsKnown(l.name)))) {
            // Ignored, or read as an unknown name, it would have the programs run on the
            // setting's default: the built-in pass phrase, every local subnet, another port.
            name = l.lead;
            what = "the line gives " + name + " without '=' after the name; write it as " + name +
                   "=value";
            refuses = true;
        } else if (what.empty() && l.kind == ConfLine::Kind::kValue && IsKnown(l.name)) {
            std::string cp932;
            if (!l.general()) {
                what = l.name + " stands under [" + l.section + "]; settings stand under [General]";
                refuses = true;
            } else if (!sjis::TryFromUtf8(l.value, cp932)) {
                what = "the value holds characters that the programs cannot hold";
                refuses = true;
            }
        }
        if (what.empty()) continue;
        std::string whatText;
        // The problem text can quote bytes from the file; if they do not convert, a generic text
        // stands in.
        if (!sjis::TryFromUtf8(what, whatText)) whatText = "the line is not taken as written";
        problems.push_back({l.number, NameText(name), std::move(whatText), refuses});
    }
    return problems;
}

// The file with every [General] line of `name` set to `valueText` (or taken out, with
// nullopt); a new line goes after the last line of [General]. Every other byte stays.
std::string WithValue(std::string_view file, const std::vector<ConfLine>& lines,
                      const std::string& name, const std::optional<std::string>& valueText) {
    // New lines end the way the first line does, such as "\r\n"; "\n" is used when the first line
    // has no line end or there are no lines.
    std::string eol = "\n";
    if (!lines.empty() && lines[0].next > lines[0].end)
        eol = std::string(file.substr(lines[0].end, lines[0].next - lines[0].end));
    std::string out;
    // Invariant: out holds file[0, copied) with the edits applied so far. A file offset p at or
    // after copied therefore lands at out.size() + (p - copied). For example, with 10 bytes in
    // out, copied 12 and l.next 20, insertAt is 18.
    std::size_t copied = 0;  // of `file`
    bool found = false, sawHeader = false;
    std::size_t insertAt = std::string::npos;  // in `out`
    for (const ConfLine& l : lines) {
        if (l.kind == ConfLine::Kind::kSection) {
            // Lines before the first section belong to [General], so when no [General] line was
            // seen yet, a new value goes just before the first header.
            if (!sawHeader && insertAt == std::string::npos)
                insertAt = out.size() + (l.begin - copied);
            sawHeader = true;
            if (l.general()) insertAt = out.size() + (l.next - copied);
            continue;
        }
        // Blanks and comments do not move insertAt: a new value follows the last value or stray
        // line of [General], or its header, not trailing comments.
        if (!l.general() || (l.kind != ConfLine::Kind::kValue && l.kind != ConfLine::Kind::kOther))
            continue;
        // Every matching line of [General] is edited, not just the last. Only the value's bytes
        // are replaced; trailing blanks and the line end after value_end are copied later.
        if (l.kind == ConfLine::Kind::kValue && SameConfName(l.name, name)) {
            found = true;
            if (valueText) {
                out.append(file.substr(copied, l.value_begin - copied)).append(*valueText);
                copied = l.value_end;
            } else {
                // A removed line is skipped from its begin through its line end; insertAt is not
                // needed, because removal never inserts.
                out.append(file.substr(copied, l.begin - copied));
                copied = l.next;
                continue;
            }
        }
        insertAt = out.size() + (l.next - copied);
    }
    out.append(file.substr(copied));
    // Removing a name that is absent returns the file unchanged.
    if (found || !valueText) return out;

    const std::string added = name + "=" + *valueText + eol;
    // An empty or missing file gets a [General] header ahead of the new line.
    if (lines.empty() && out.empty()) return "[General]" + eol + added;
    // With no section and no [General] line to follow, such as a file of comments only, the new
    // line is appended.
    if (insertAt == std::string::npos) insertAt = out.size();
    // A last line without its line end gets one before the new line.
    std::string prefix = out.substr(0, insertAt);
    if (!prefix.empty() && prefix.back() != '\n' && prefix.back() != '\r') prefix += eol;
    return prefix + added + out.substr(insertAt);
}

}  // namespace

std::optional<std::string> MachineSettings::Value(std::string_view name) const {
    const std::vector<ConfLine>& lines = reading_->lines;
    std::string utf8;
    // The name is compared in UTF-8, since the file's lines are stored that way.
    if (!sjis::TryToUtf8(name, utf8)) return std::nullopt;
    // The last line of a name is the one used.
    for (auto l = lines.rbegin(); l != lines.rend(); ++l) {
        // Reading from the end makes the last giving line win. If its value does not convert, the
        // answer is nullopt; an earlier line is not used.
        if (!l->general() || !l->gives(utf8)) continue;
        std::string out;
        if (!sjis::TryFromUtf8(l->value, out)) return std::nullopt;
        return out;
    }
    return std::nullopt;
}

bool MachineSettings::SetValue(std::string_view name, std::string_view cp932Value) {
    bool ok1 = false, ok2 = false;
    const QString qname = ToQString(name, &ok1);
    const QString qvalue = ToQString(cp932Value, &ok2);
    // An empty name is refused before anything is read.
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
        std::optional<std::string> valueText;
        if (value) {
            valueText = ConfValueText(value->toStdString());
            if (!valueText) return false;
        }
        // The same resolved path is both read and replaced, so the check and the write concern one
        // file.
        const std::string path = tarvix::FollowFinalLinks(QFile::encodeName(path_).toStdString());
        const QString qpath = QFile::decodeName(path.c_str());
        // The file as it is now, not as this object read it: a change made since stays.
        Reading found;
        const auto read = ReadWhole(qpath, found);
        // A missing file is edited as empty text; any other read failure refuses the edit.
        if (!read && !found.missing) return false;
        const bool exists = read.has_value();
        const std::string before = read.value_or("");
        const std::vector<ConfLine> lines = ReadConfLines(before);
        // A file that is not read whole is not saved over: what it means is not known.
        for (const auto& problem : ProblemsOf(lines))
            if (problem.refuses) return false;
        const std::string after = WithValue(before, lines, name.toStdString(), valueText);
        // Even with nothing to write, reading_ takes the fresh lines. Removing from a missing file
        // is true at once. Otherwise the folder's write access decides the result, with "." for a
        // path without a folder part.
        if (after == before) {
            found.lines = lines;
            reading_ = std::make_shared<const Reading>(std::move(found));
            if (!exists) return true;  // nothing to remove
            // Nothing to change: say whether a change could be written.
            const std::string folder = std::filesystem::path(path).parent_path().string();
            return ::access(folder.empty() ? "." : folder.c_str(), W_OK) == 0;
        }
        // A new file gets mode 0600; a failure here throws and ends in false, with reading_
        // unchanged.
        tarvix::ReplaceFileAtomically(path, after, 0600);
        found.lines = ReadConfLines(after);
        reading_ = std::make_shared<const Reading>(std::move(found));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Keys keep the order in which they first appear. Duplicates collapse by exact text, so "Port" and
// "port" are both listed.
std::vector<std::string> MachineSettings::Keys() const {
    std::vector<std::string> keys;
    for (const ConfLine& l : reading_->lines) {
        if (l.kind != ConfLine::Kind::kValue || l.name.empty()) continue;
        std::string key = l.general() ? l.name : l.section + "/" + l.name;
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(std::move(key));
    }
    return keys;
}

std::vector<std::string> MachineSettings::UnknownKeys() const {
    std::vector<std::string> unknown;
    for (const std::string& key : Keys()) {
        // Only the part after the last '/' is checked against the known names, so "Net/Port"
        // counts as known here.
        const std::size_t slash = key.rfind('/');
        if (!IsKnown(slash == std::string::npos ? key : key.substr(slash + 1)))
            unknown.push_back(key);
    }
    return unknown;
}

bool MachineSettings::Missing() const { return reading_->missing; }

std::optional<std::string> MachineSettings::ReadProblem() const { return reading_->problem; }

std::vector<MachineSettings::LineProblem> MachineSettings::LinesNotTakenWhole() const {
    return ProblemsOf(reading_->lines);
}

std::string MachineSettings::LineProblemText(const LineProblem& problem) const {
    std::string text = PathText() + ", line " + std::to_string(problem.line);
    if (!problem.name.empty()) text += " (" + problem.name + ")";
    return text + ": " + problem.what;
}

std::vector<std::string> MachineSettings::RepeatedNames() const {
    std::vector<std::string> told;
    const std::vector<ConfLine>& lines = reading_->lines;
    for (std::string_view known : kKnownSettings) {
        std::vector<int> given;
        for (const ConfLine& l : lines)
            if (l.general() && l.kind == ConfLine::Kind::kValue && SameConfName(l.name, known))
                given.push_back(l.number);
        if (given.size() < 2) continue;
        std::string numbers;
        for (std::size_t i = 0; i < given.size(); ++i)
            numbers += (i == 0 ? "" : i + 1 == given.size() ? " and " : ", ") +
                       std::to_string(given[i]);
        told.push_back(std::string(known) + " is given on lines " + numbers +
                       "; the value of line " + std::to_string(given.back()) + " is used");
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
        // A section name that does not convert is shown as "?", not dropped.
        if (!sjis::TryFromUtf8(key.substr(0, slash), section)) section = "?";
        text += " (settings stand under [General], not [" + section + "])";
    }
    return text;
}

ServiceSettings ReadServiceSettings(const MachineSettings& settings) {
    ServiceSettings out;
    auto root = settings.Value(conf::kRootDir.name);
    if (!root) {
        // An unreadable file also reaches the second message: its reading has no lines, so RootDir
        // is unset.
        if (settings.Missing())
            throw RootDirMissing(settings.PathText() + " does not exist; it must set RootDir");
        // A misspelt name or section is most likely where the administrator meant RootDir.
        std::string text = "RootDir is not set in " + settings.PathText();
        for (const std::string& key : settings.UnknownKeys())
            text += "; " + MachineSettings::UnknownKeyText(key);
        throw RootDirMissing(text);
    }
    out.root_dir = *root;
    auto port = settings.Value(conf::kPort.name);
    // A missing or unconvertible Port falls back to tarvix::kDefaultPortText.
    out.port = port ? *port : std::string(tarvix::kDefaultPortText);
    return out;
}

}  // namespace platform
