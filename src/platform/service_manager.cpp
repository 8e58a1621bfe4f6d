/*
 * Maps a Windows-style service manager object onto a systemd unit file. Each service property is
 * read from, or written to, the unit named after the service in the unit folder, and CP932
 * property text is converted to the unit's UTF-8. Getters load lazily behind three loaded flags
 * (configuration, description and failure options), which ClearLoaded resets. Every accepted
 * change goes through EditUnit, which rewrites the whole file atomically and then runs systemctl
 * daemon-reload. OpenService needs the manager open and opens it itself. Settings a unit cannot
 * express raise an NT error with a Win32 code, mostly ERROR_NOT_SUPPORTED.
 */
#include "platform/service_manager.h"

#include <unistd.h>

#include <QProcess>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <system_error>

#include "foundation/atomic_file.h"
#include "foundation/mlb2.h"
#include "foundation/nt_exception.h"
#include "foundation/sjis.h"
#include "foundation/whole_number.h"
#include "platform/service_control.h"

namespace platform {

namespace {

// Win32 error codes carried by the raised NT errors; a failed service request reuses the
// general-failure code.
constexpr std::int32_t ERROR_INVALID_NAME = 123;
constexpr std::int32_t ERROR_SERVICE_DOES_NOT_EXIST = 1060;
constexpr std::int32_t ERROR_DATABASE_DOES_NOT_EXIST = 1065;
constexpr std::int32_t ERROR_SERVICE_REQUEST_FAILED = win32::ERROR_GEN_FAILURE;

// Refusal texts for setters that would change how the manager or the service is opened while it is
// open; they are raised with code -1.
const char* const kManagerActive =
    "Can not change parameter when CONTROL SERVICE MANAGER is active";
const char* const kServiceActive = "Can not change parameter when SERVICE is active";

// Raises an NT error carrying `code`. When SysErrorText has no text for the code, it returns only
// "<code>: ", and then `fallbackText` plus CRLF is appended, e.g. 1060 gives "1060: The specified
// service does not exist as an installed service.\r\n".
[[noreturn]] void Raise(std::int32_t code, const std::string& fallbackText = "") {
    std::string text = SysErrorText(code);
    if (text == std::to_string(code) + ": " && !fallbackText.empty()) text += fallbackText + "\r\n";
    RaiseNTError(text, code);
}

[[noreturn]] void Unsupported() {
    Raise(win32::ERROR_NOT_SUPPORTED, "The request is not supported.");
}

// Strips spaces, tabs and CR from both ends, so the CR of a CRLF line end goes too; LF is not
// stripped.
std::string Trim(std::string s) {
    const auto blank = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!s.empty() && blank(s.back())) s.pop_back();
    std::size_t i = 0;
    while (i < s.size() && blank(s[i])) ++i;
    return s.substr(i);
}

// CP932 property text to the unit file's UTF-8; a text with control characters (which would
// start a new directive) or without a UTF-8 form is refused.
std::string UnitValue(const std::string& cp932) {
    // Any byte below 0x20, LF included, or DEL is refused before the conversion is tried.
    for (unsigned char c : cp932) {
        if (c < 0x20 || c == 0x7F)
            Raise(win32::ERROR_INVALID_PARAMETER, "The parameter is incorrect.");
    }
    std::string utf8;
    if (!sjis::TryToUtf8(cp932, utf8))
        Raise(win32::ERROR_INVALID_PARAMETER, "The parameter is incorrect.");
    return utf8;
}

// Converts UTF-8 from the unit back to CP932; text without a CP932 form is returned as its UTF-8
// bytes instead of being refused.
std::string FromUnit(const std::string& utf8) {
    std::string cp932;
    return sjis::TryFromUtf8(utf8, cp932) ? cp932 : utf8;
}

// Specifiers: "%" is written doubled and read back single.
std::string EscapePercent(const std::string& s) {
    // For example "5%" becomes "5%%".
    std::string out;
    for (char c : s) {
        out += c;
        if (c == '%') out += '%';
    }
    return out;
}
// The inverse of EscapePercent: each "%%" becomes "%", a lone "%" is kept, and "%%%" gives "%%".
std::string UnescapePercent(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        out += s[i];
        if (s[i] == '%' && i + 1 < s.size() && s[i + 1] == '%') ++i;
    }
    return out;
}

// Splits on runs of whitespace; empty or blank text gives no words.
std::vector<std::string> SplitWords(const std::string& s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// Unit lists: every assignment adds its words; an empty assignment empties the list.
std::vector<std::string> ListValue(const std::vector<std::string>& assignments) {
    // For example, the assignments "a b", "", "c" give just "c", because the empty one drops a and
    // b.
    std::vector<std::string> out;
    for (const auto& a : assignments) {
        if (Trim(a).empty()) {
            out.clear();
            continue;
        }
        for (auto& w : SplitWords(a)) out.push_back(std::move(w));
    }
    return out;
}

// A unit name systemd accepts, so that no name leads outside the unit folder.
bool ValidUnitWord(const std::string& name) {
    if (name.empty() || name.size() > 255) return false;
    for (unsigned char c : name) {
        if (!(std::isalnum(c) || c == ':' || c == '_' || c == '.' || c == '-' || c == '@' ||
              c == '\\')) {
            return false;
        }
    }
    return name != "." && name != "..";
}

// "network" becomes "network.service"; "network.target", or any name containing a dot, is kept as
// it is.
std::string WithServiceSuffix(const std::string& name) {
    return name.find('.') == std::string::npos ? name + ".service" : name;
}

// "db.service" becomes "db"; ".service" alone is kept, because the name must be longer than the
// suffix.
std::string WithoutServiceSuffix(const std::string& name) {
    const std::string suffix = ".service";
    return name.size() > suffix.size() && name.ends_with(suffix)
               ? name.substr(0, name.size() - suffix.size())
               : name;
}

// FailureAction values that ReadFailureOptions reports as a reboot action.
bool IsRebootAction(const std::string& value) {
    const std::string v = Trim(value);
    return v == "reboot" || v == "reboot-force" || v == "reboot-immediate";
}

}  // namespace

// Parses a systemd-style time span into milliseconds. "infinity" gives UINT64_MAX; otherwise the
// text is a run of number-and-unit pairs whose values add up, and a bare number counts as seconds.
// For example "1min 30s" gives 60000 + 30000 = 90000, and "2h30" gives 7200000 + 30000. `ms` is
// written only on success, so a default the caller preset survives empty or bad text. Only spaces
// may separate pairs inside the text.
bool ParseTimeSpanMs(const std::string& text, std::uint64_t& ms) {
    const std::string t = Trim(text);
    if (t.empty()) return false;
    if (t == "infinity") {
        ms = UINT64_MAX;
        return true;
    }
    std::uint64_t total = 0;
    std::size_t i = 0;
    bool any = false;
    while (i < t.size()) {
        while (i < t.size() && t[i] == ' ') ++i;
        if (i >= t.size()) break;
        std::size_t start = i;
        while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i;
        // A unit with no number before it, such as "s" on its own, fails here.
        if (start == i) return false;
        // A number too large to hold is as bad as no number.
        const auto parsed = tarvix::ParseWholeNumber(std::string_view(t).substr(start, i - start),
                                                     {.low = 0});
        if (!parsed) return false;
        const auto number = static_cast<std::uint64_t>(*parsed);
        while (i < t.size() && t[i] == ' ') ++i;
        start = i;
        while (i < t.size() && std::isalpha(static_cast<unsigned char>(t[i]))) ++i;
        const std::string unit = t.substr(start, i - start);
        std::uint64_t factor = 0;
        // An unknown unit, e.g. "us", makes the whole text fail.
        if (unit.empty() || unit == "s" || unit == "sec" || unit == "second" || unit == "seconds")
            factor = 1000;
        else if (unit == "ms" || unit == "msec")
            factor = 1;
        else if (unit == "m" || unit == "min" || unit == "minute" || unit == "minutes")
            factor = 60000;
        else if (unit == "h" || unit == "hr" || unit == "hour" || unit == "hours")
            factor = 3600000;
        else if (unit == "d" || unit == "day" || unit == "days")
            factor = 86400000;
        else
            return false;
        total += number * factor;
        any = true;
    }
    if (!any) return false;
    ms = total;
    return true;
}

// ---------------------------------------------------------------- unit file text

UnitFileText::UnitFileText(std::string text) {
    // Splits at LF only; a final LF adds no empty line, and CRs stay in the lines until Trim
    // removes them. Text() ends every line with LF, so "a\nb" comes back as "a\nb\n".
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t lf = text.find('\n', start);
        if (lf == std::string::npos) {
            lines_.push_back(text.substr(start));
            break;
        }
        lines_.push_back(text.substr(start, lf - start));
        start = lf + 1;
    }
}

// Lists every key=value assignment with its section and the first and last line it spans. Blank
// lines, '#' and ';' comments, and lines without '=' are skipped; keys that come before any header
// get an empty section.
std::vector<UnitFileText::Entry> UnitFileText::Parse() const {
    std::vector<Entry> entries;
    std::string section;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        const std::string line = Trim(lines_[i]);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line.front() == '[' && line.back() == ']') {
            section = line.substr(1, line.size() - 2);
            continue;
        }
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        Entry e;
        e.section = section;
        e.key = Trim(line.substr(0, eq));
        e.value = Trim(line.substr(eq + 1));
        e.first = e.last = i;
        // A value ending in a backslash continues on the next line: "ExecStart=/p \" followed by
        // "-v" gives "/p -v". `last` advances, so the outer loop resumes after the joined lines.
        while (!e.value.empty() && e.value.back() == '\\' && e.last + 1 < lines_.size()) {
            e.value.pop_back();
            e.value = Trim(e.value) + " " + Trim(lines_[++e.last]);
        }
        i = e.last;
        entries.push_back(std::move(e));
    }
    return entries;
}

std::vector<std::string> UnitFileText::Values(const std::string& section,
                                              const std::string& key) const {
    std::vector<std::string> out;
    for (const auto& e : Parse()) {
        if (e.section == section && e.key == key) out.push_back(e.value);
    }
    return out;
}

// Returns the key's last assignment, the one that counts for a single-value setting, or "" when
// the key is absent.
std::string UnitFileText::Value(const std::string& section, const std::string& key) const {
    const auto all = Values(section, key);
    return all.empty() ? std::string() : all.back();
}

// Replaces all assignments of `key` in `section` with one line per value. The old lines,
// continuations included, are dropped, and the new lines take the place of the first of them, so
// an empty `values` removes the key.
void UnitFileText::Set(const std::string& section, const std::string& key,
                       const std::vector<std::string>& values) {
    std::vector<std::string> fresh;
    for (const auto& v : values) fresh.push_back(key + "=" + v);

    const auto entries = Parse();
    std::optional<std::size_t> insertAt;
    std::vector<bool> drop(lines_.size(), false);
    for (const auto& e : entries) {
        if (e.section != section || e.key != key) continue;
        if (!insertAt) insertAt = e.first;
        for (std::size_t l = e.first; l <= e.last; ++l) drop[l] = true;
    }
    // Example: Set("Service","Restart",{"no"}) on the lines "[Unit]", "Description=x", "",
    // "[Service]", "ExecStart=/p" puts the new line after "ExecStart=/p", which is index 4.
    if (!insertAt) {
        // After the section's last assignment, or a new section at the end.
        std::optional<std::size_t> header;
        std::size_t lastInSection = 0;
        std::string current;
        for (std::size_t i = 0; i < lines_.size(); ++i) {
            const std::string line = Trim(lines_[i]);
            if (!line.empty() && line.front() == '[' && line.back() == ']') {
                current = line.substr(1, line.size() - 2);
                if (current == section && !header) {
                    header = i;
                    lastInSection = i;
                }
                continue;
            }
            // Every nonblank line in every block of the section moves this point, comments
            // included, so the new lines follow the section's last written line.
            if (current == section && header && !line.empty()) lastInSection = i;
        }
        // Removing a key that was never present changes nothing.
        if (fresh.empty()) return;
        if (!header) {
            // A blank line separates the new section from the text before it.
            if (!lines_.empty() && !Trim(lines_.back()).empty()) lines_.push_back("");
            lines_.push_back("[" + section + "]");
            lines_.insert(lines_.end(), fresh.begin(), fresh.end());
            return;
        }
        lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(lastInSection + 1),
                      fresh.begin(), fresh.end());
        return;
    }
    std::vector<std::string> out;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (i == *insertAt) out.insert(out.end(), fresh.begin(), fresh.end());
        if (!drop[i]) out.push_back(lines_[i]);
    }
    lines_ = std::move(out);
}

std::string UnitFileText::Text() const {
    std::string text;
    for (const auto& l : lines_) text += l + "\n";
    return text;
}

// ---------------------------------------------------------------- failure actions

TNTFailureActionItem::TNTFailureActionItem(TNTFailureActionList* list, std::uint32_t actionType,
                                           std::uint32_t delay)
    : TDesignItem(list), actionType_(actionType), delay_(delay) {}

// The item setters report to the options only on a real change; Changed then rewrites the unit's
// failure settings unless the options are being read.
void TNTFailureActionItem::SetActionType(std::uint32_t value) {
    if (value == actionType_) return;
    actionType_ = value;
    static_cast<TNTFailureActionList*>(OwnerList())->Options()->Changed();
}

void TNTFailureActionItem::SetDelay(std::uint32_t value) {
    if (value == delay_) return;
    delay_ = value;
    static_cast<TNTFailureActionList*>(OwnerList())->Options()->Changed();
}

TNTFailureActionList::TNTFailureActionList(TFailureOptions* options)
    : TDesignList(options), options_(options) {}

// Unlike Reset, the calls Add, Clear and Delete all call Changed, so each one rewrites the unit.
TNTFailureActionItem* TNTFailureActionList::Add(std::uint32_t actionType, std::uint32_t delay) {
    auto* item = new TNTFailureActionItem(this, actionType, delay);
    AddItem(item);
    options_->Changed();
    return item;
}

TNTFailureActionItem* TNTFailureActionList::Items(int index) const {
    return static_cast<TNTFailureActionItem*>(TDesignList::Items(index));
}

void TNTFailureActionList::Clear() {
    TDesignList::Clear();
    options_->Changed();
}

void TNTFailureActionList::Delete(int index) {
    TDesignList::Delete(index);
    options_->Changed();
}

// Empties the list without calling Changed; ReadFailureOptions uses this while it refills the list
// from the unit.
void TNTFailureActionList::Reset() { TDesignList::Clear(); }

// Refilling comes from the owner's unit, so any unsaved edits in the list are replaced.
TDesignList* TNTFailureActionList::Refresh() {
    if (options_->Owner()) options_->Owner()->ReadFailureOptions();
    return this;
}

TFailureOptions::TFailureOptions(TNTServiceManager* owner) : owner_(owner), actions_(this) {}

void TFailureOptions::SetResetPeriod(std::uint32_t value) {
    if (value == resetPeriod_) return;
    resetPeriod_ = value;
    Changed();
}

void TFailureOptions::SetRebootMessage(const std::vector<std::string>& lines) {
    if (lines == rebootMessage_) return;
    rebootMessage_ = lines;
    Changed();
}

void TFailureOptions::SetCommandLine(const std::string& value) {
    if (value == commandLine_) return;
    commandLine_ = value;
    Changed();
}

// Every accepted change is written at once. updating_ is held during ReadFailureOptions so that
// its own resets do not write back; with no owner, nothing is written.
void TFailureOptions::Changed() {
    if (!updating_ && owner_) owner_->WriteFailureOptions();
}

// ---------------------------------------------------------------- the manager

TNTServiceManager::TNTServiceManager() : failureOptions_(this) {
    // The unit folder is the folder of the configured unit file path; the service's unit is looked
    // for there under its own name.
    const ServicePaths paths = ServicePaths::FromEnvironment();
    unitFolder_ = std::filesystem::path(paths.unit_file).parent_path().string();
    systemctl_ = paths.systemctl;
    serviceName_ = kServiceName;
    objectName_ = serviceName_;
}

// Touches no file; it only drops the open flags.
TNTServiceManager::~TNTServiceManager() {
    activeService_ = false;
    activeManager_ = false;
}

std::string TNTServiceManager::UnitName() const { return serviceName_ + ".service"; }
std::string TNTServiceManager::UnitPath() const { return unitFolder_ + "/" + UnitName(); }

// Domain "HOST2" with local name "HOST1" gives "HOST2\TarvixService"; an empty domain, or one
// equal to the local name (compared case-sensitively), gives the bare name. If LocalComputerName
// throws, `local` stays empty and any nonempty domain is qualified.
std::string TNTServiceManager::QualifiedName(const std::string& domain,
                                             const std::string& name) const {
    if (!domain.empty()) {
        std::string local;
        try {
            local = LocalComputerName();
        } catch (const ENTException&) {
        }
        if (domain != local) return domain + "\\" + name;
    }
    return name;
}

// Forces the next getter to read again from the unit.
void TNTServiceManager::ClearLoaded() {
    configLoaded_ = false;
    descriptionLoaded_ = false;
    failureLoaded_ = false;
}

// These setters are refused while the manager is open only when CanRaise() is true; otherwise the
// value is stored without any check.
void TNTServiceManager::SetMachineName(const std::string& value) {
    if (CanRaise() && activeManager_) RaiseNTError(kManagerActive, -1);
    TNTPersistent::SetMachineName(value);
    objectName_ = QualifiedName(MachineName(), serviceName_);
}

void TNTServiceManager::SetDatabaseName(const std::string& value) {
    if (CanRaise() && activeManager_) RaiseNTError(kManagerActive, -1);
    databaseName_ = value;
}

void TNTServiceManager::SetManagerAccess(std::uint32_t value) {
    if (CanRaise() && activeManager_) RaiseNTError(kManagerActive, -1);
    managerAccess_ = value;
}

void TNTServiceManager::SetServiceAccess(std::uint32_t value) {
    if (CanRaise() && activeService_) RaiseNTError(kServiceActive, -1);
    serviceAccess_ = value;
}

// Not checked against the open state. The cached values are dropped, so the next getter reads the
// unit under the new name.
void TNTServiceManager::SetServiceName(const std::string& value) {
    serviceName_ = value;
    objectName_ = QualifiedName(MachineName(), serviceName_);
    ClearLoaded();
}

// When CanRaise() is false only the flag is recorded, and nothing is opened or checked; Loaded()
// later opens for real.
void TNTServiceManager::SetActiveManager(bool value) {
    if (!CanRaise()) {
        activeManager_ = value;
        return;
    }
    if (value == activeManager_) return;
    if (value)
        OpenManager();
    else
        CloseManager();
}

void TNTServiceManager::SetActiveService(bool value) {
    if (!CanRaise()) {
        activeService_ = value;
        return;
    }
    if (value == activeService_) return;
    if (value)
        OpenService();
    else
        CloseService();
    // After opening or closing, the cached properties are dropped, because they now belong to
    // another state of the file.
    ClearLoaded();
}

// Accepts only the local machine, a database name that is empty or "ServicesActive" in any case,
// and a unit folder that exists as a directory. Nothing is held open; activeManager_ is only a
// flag.
void TNTServiceManager::OpenManager() {
    if (!IsLocalMachine(MachineName()))
        Raise(win32::ERROR_BAD_NETPATH, "The network path was not found.");
    if (!databaseName_.empty() && !sjis::EqualsIgnoreCase(databaseName_, "ServicesActive"))
        Raise(ERROR_DATABASE_DOES_NOT_EXIST, "The database specified does not exist.");
    std::error_code ec;
    if (!std::filesystem::is_directory(unitFolder_, ec))
        Raise(win32::ERROR_PATH_NOT_FOUND, "The system cannot find the path specified.");
    activeManager_ = true;
}

// Closing the manager closes the service first, so an open service always has an open manager.
void TNTServiceManager::CloseManager() {
    if (activeService_) CloseService();
    activeManager_ = false;
}

// The name is validated before UnitPath is built from it, so no name can lead outside the unit
// folder; the unit must then exist as a regular file. An empty name raises code 0.
void TNTServiceManager::OpenService() {
    if (serviceName_.empty()) RaiseNTError("Service name is empty.", 0);
    if (!activeManager_) OpenManager();
    if (!ValidUnitWord(serviceName_))
        Raise(ERROR_INVALID_NAME,
              "The filename, directory name, or volume label syntax is incorrect.");
    std::error_code ec;
    if (!std::filesystem::is_regular_file(UnitPath(), ec))
        Raise(ERROR_SERVICE_DOES_NOT_EXIST,
              "The specified service does not exist as an installed service.");
    activeService_ = true;
}

void TNTServiceManager::CloseService() { activeService_ = false; }

// Open flags that were recorded while CanRaise() was false are cleared and then reached again
// through real opens. A recorded open service also opens the manager, and a failing check raises
// from here.
void TNTServiceManager::Loaded() {
    TNTAbstractSecurity::Loaded();
    const bool manager = activeManager_;
    const bool service = activeService_;
    activeManager_ = activeService_ = false;
    if (manager || service) OpenManager();
    if (service) OpenService();
}

// Runs systemctl with stdout and stderr merged into the returned text. Stdin is closed at once, so
// a prompt reads end of file. Starting may take up to 30 s, while the wait for the end has no
// limit. Success means a normal exit with code 0. Otherwise, with mustSucceed it raises the
// request-failed code with text such as "systemctl is-enabled TarvixService.service: <output>";
// without it, the output is returned anyway.
std::string TNTServiceManager::RunSystemctl(const std::vector<std::string>& args,
                                            bool mustSucceed) const {
    QStringList list;
    for (const auto& a : args) list << QString::fromStdString(a);
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QString::fromStdString(systemctl_), list);
    std::string joined;
    for (const auto& a : args) joined += " " + a;
    if (!p.waitForStarted(30000))
        Raise(win32::ERROR_FILE_NOT_FOUND, "The system cannot find the file specified.");
    p.closeWriteChannel();
    p.waitForFinished(-1);
    const std::string output = p.readAll().toStdString();
    const bool ok = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (!ok && mustSucceed) {
        RaiseNTError(
            SysErrorText(ERROR_SERVICE_REQUEST_FAILED) + "systemctl" + joined + ": " + Trim(output),
            ERROR_SERVICE_REQUEST_FAILED);
    }
    return output;
}

// Reads the whole unit, lets `change` edit it, writes it back atomically with mode 0644, then runs
// daemon-reload so systemd sees the new text. A write error becomes an errno-coded NT error. If
// the reload fails, the file is already changed.
template <class F>
void TNTServiceManager::EditUnit(F change) {
    std::ifstream in(UnitPath(), std::ios::binary);
    if (!in)
        Raise(ERROR_SERVICE_DOES_NOT_EXIST,
              "The specified service does not exist as an installed service.");
    UnitFileText unit{std::string(std::istreambuf_iterator<char>(in), {})};
    in.close();
    change(unit);
    try {
        tarvix::WriteFileAtomically(UnitPath(), unit.Text(), 0644);
    } catch (const std::system_error& e) {
        RaiseErrno(e.code().value());
        throw;
    }
    RunSystemctl({"daemon-reload"});
}

// ------------------------------------------------ configuration

void TNTServiceManager::EnsureConfig() {
    if (!configLoaded_) ReadConfig();
}

// configLoaded_ is set first and cleared again if the file is missing, so a later getter retries.
// The password is cleared on every read, because a unit never holds one.
void TNTServiceManager::ReadConfig() {
    configLoaded_ = true;
    password_.clear();
    // Without an open service, every field gets an empty default.
    if (!activeService_) {
        displayName_.clear();
        binaryPathName_.clear();
        loadOrder_.clear();
        serviceStartName_.clear();
        dependencies_.clear();
        tagId_ = 0;
        serviceType_ = 0;
        startType_ = TStartType::BOOT_START;
        errorControl_ = TErrorType::ERROR_IGNORE;
        return;
    }
    std::ifstream in(UnitPath(), std::ios::binary);
    if (!in) {
        configLoaded_ = false;
        Raise(ERROR_SERVICE_DOES_NOT_EXIST,
              "The specified service does not exist as an installed service.");
    }
    const UnitFileText unit{std::string(std::istreambuf_iterator<char>(in), {})};
    // A unit has no separate display name, so the service name stands in for it.
    displayName_ = serviceName_;
    // Takes the last ExecStart, undoes its %-doubling and converts it to CP932.
    binaryPathName_ = FromUnit(UnescapePercent(unit.Value("Service", "ExecStart")));
    loadOrder_.clear();
    tagId_ = 0;
    serviceType_ = SERVICE_WIN32_OWN_PROCESS;
    errorControl_ = TErrorType::ERROR_NORMAL;
    const std::string user = unit.Value("Service", "User");
    // With no User= the service is reported as LocalSystem.
    serviceStartName_ = user.empty() ? "LocalSystem" : FromUnit(user);
    dependencies_.clear();
    for (const auto& name : ListValue(unit.Values("Unit", "Requires")))
        dependencies_.push_back(FromUnit(WithoutServiceSuffix(name)));

    // is-enabled can exit nonzero, e.g. for a disabled unit, so its output is read without
    // mustSucceed, and only its first line counts. enabled, enabled-runtime and alias map to auto
    // start; masked maps to disabled; anything else, including disabled, static or an error text,
    // maps to demand start.
    const std::string state = Trim(RunSystemctl({"is-enabled", UnitName()}, false));
    const std::string first = state.substr(0, state.find('\n'));
    if (first == "enabled" || first == "enabled-runtime" || first == "alias")
        startType_ = TStartType::AUTO_START;
    else if (first == "masked" || first == "masked-runtime")
        startType_ = TStartType::DISABLED;
    else
        startType_ = TStartType::DEMAND_START;
}

std::string TNTServiceManager::DisplayName() {
    EnsureConfig();
    return displayName_;
}

// When CanRaise() is true, any new value is refused, because a unit is known only by its file
// name.
void TNTServiceManager::SetDisplayName(const std::string& value) {
    if (!CanRaise()) {
        displayName_ = value;
        return;
    }
    EnsureConfig();
    if (value == displayName_) return;
    // A unit is known by its file name alone.
    Unsupported();
}

std::string TNTServiceManager::BinaryPathName() {
    EnsureConfig();
    return binaryPathName_;
}

void TNTServiceManager::SetBinaryPathName(const std::string& value) {
    if (!CanRaise()) {
        binaryPathName_ = value;
        return;
    }
    EnsureConfig();
    if (value == binaryPathName_) return;
    // The value is validated and %-escaped before any file is touched: "/opt/t -p 5%" is written
    // as "ExecStart=/opt/t -p 5%%". Without an open service the value is only stored.
    const std::string text = EscapePercent(UnitValue(value));
    if (activeService_) EditUnit([&](UnitFileText& u) { u.Set("Service", "ExecStart", {text}); });
    binaryPathName_ = value;
}

TStartType TNTServiceManager::StartType() {
    EnsureConfig();
    return startType_;
}

void TNTServiceManager::SetStartType(TStartType value) {
    if (!CanRaise()) {
        startType_ = value;
        return;
    }
    EnsureConfig();
    if (value == startType_) return;
    if (value == TStartType::BOOT_START || value == TStartType::SYSTEM_START) Unsupported();
    if (activeService_) {
        const std::string unit = UnitName();
        switch (value) {
            // Unmask comes before enable so that a masked unit can be enabled; DISABLED runs
            // disable and then mask.
            case TStartType::AUTO_START:
                RunSystemctl({"unmask", unit});
                RunSystemctl({"enable", unit});
                break;
            case TStartType::DEMAND_START:
                RunSystemctl({"unmask", unit});
                RunSystemctl({"disable", unit});
                break;
            default:
                RunSystemctl({"disable", unit});
                RunSystemctl({"mask", unit});
                break;
        }
        RunSystemctl({"daemon-reload"});
    }
    // The value is cached only after every command succeeds; a failure raised partway can leave
    // the earlier commands in effect.
    startType_ = value;
}

TErrorType TNTServiceManager::ErrorControl() {
    EnsureConfig();
    return errorControl_;
}

// ReadConfig fixes these values, so only the current value is accepted; any other raises
// unsupported.
void TNTServiceManager::SetErrorControl(TErrorType value) {
    if (!CanRaise()) {
        errorControl_ = value;
        return;
    }
    EnsureConfig();
    if (value != errorControl_) Unsupported();
}

TServiceTypes TNTServiceManager::ServiceType() {
    EnsureConfig();
    return serviceType_;
}

void TNTServiceManager::SetServiceType(TServiceTypes value) {
    if (!CanRaise()) {
        serviceType_ = value;
        return;
    }
    EnsureConfig();
    if (value != serviceType_) Unsupported();
}

std::string TNTServiceManager::LoadOrder() {
    EnsureConfig();
    return loadOrder_;
}

void TNTServiceManager::SetLoadOrder(const std::string& value) {
    if (!CanRaise()) {
        loadOrder_ = value;
        return;
    }
    EnsureConfig();
    if (value != loadOrder_) Unsupported();
}

std::uint32_t TNTServiceManager::TagId() {
    EnsureConfig();
    return tagId_;
}

std::vector<std::string> TNTServiceManager::Dependencies() {
    EnsureConfig();
    return dependencies_;
}

// Every name is checked and converted before the unit is edited, so one bad name leaves the file
// unchanged. "db" becomes "db.service", and "+group" is refused as unsupported.
void TNTServiceManager::SetDependencies(const std::vector<std::string>& value) {
    if (!CanRaise()) {
        dependencies_ = value;
        return;
    }
    EnsureConfig();
    std::vector<std::string> units;
    for (const auto& name : value) {
        // "+name" is a load order group.
        if (!name.empty() && name.front() == '+') Unsupported();
        const std::string utf8 = UnitValue(name);
        if (!ValidUnitWord(utf8))
            Raise(ERROR_INVALID_NAME,
                  "The filename, directory name, or volume label syntax is incorrect.");
        units.push_back(WithServiceSuffix(utf8));
    }
    if (activeService_) {
        EditUnit([&](UnitFileText& u) {
            // After keeps those of its entries that did not come from the old Requires, and gains
            // the new required units. For example, Requires=a.service and After=net.target
            // a.service with the new list {"b"} become Requires=b.service and After=net.target
            // b.service.
            const auto oldRequires = ListValue(u.Values("Unit", "Requires"));
            std::vector<std::string> after;
            for (const auto& a : ListValue(u.Values("Unit", "After"))) {
                if (std::find(oldRequires.begin(), oldRequires.end(), a) == oldRequires.end())
                    after.push_back(a);
            }
            for (const auto& r : units) {
                if (std::find(after.begin(), after.end(), r) == after.end()) after.push_back(r);
            }
            // Each list is written as a single assignment; an empty list removes the key.
            auto joined = [](const std::vector<std::string>& list) {
                std::vector<std::string> line;
                if (list.empty()) return line;
                std::string text;
                for (const auto& w : list) text += (text.empty() ? "" : " ") + w;
                line.push_back(text);
                return line;
            };
            u.Set("Unit", "Requires", joined(units));
            u.Set("Unit", "After", joined(after));
        });
    }
    // The value is stored as given, in CP932 and without the suffix.
    dependencies_ = value;
}

std::string TNTServiceManager::ServiceStartName() {
    EnsureConfig();
    return serviceStartName_;
}

void TNTServiceManager::SetServiceStartName(const std::string& value) {
    if (!CanRaise()) {
        serviceStartName_ = value;
        return;
    }
    EnsureConfig();
    if (value == serviceStartName_) return;
    // Sent together with the password, which a unit cannot hold.
    if (!password_.empty()) Unsupported();
    // The domain prefix is dropped, so "DOMAIN\svc" writes "User=svc". An empty account, or
    // LocalSystem in any case, removes User=.
    const std::size_t backslash = sjis::LastDelimiter("\\", value);
    const std::string account = backslash == sjis::npos ? value : value.substr(backslash + 1);
    std::vector<std::string> user;
    if (!account.empty() && !sjis::EqualsIgnoreCase(account, "LocalSystem")) {
        const std::string utf8 = UnitValue(account);
        // Spaces, quotes, backslashes, % and $ are refused in the account name.
        if (utf8.find_first_of(" \"'\\%$") != std::string::npos)
            Raise(win32::ERROR_INVALID_PARAMETER, "The parameter is incorrect.");
        user.push_back(utf8);
    }
    if (activeService_) EditUnit([&](UnitFileText& u) { u.Set("Service", "User", user); });
    serviceStartName_ = value;
}

// When CanRaise() is true, only an empty password is accepted.
void TNTServiceManager::SetPassword(const std::string& value) {
    if (!CanRaise()) {
        password_ = value;
        return;
    }
    if (!value.empty()) Unsupported();
    password_.clear();
}

// ------------------------------------------------ description

void TNTServiceManager::EnsureDescription() {
    // Unlike ReadConfig, a missing unit file gives an empty description and raises no error.
    if (descriptionLoaded_) return;
    descriptionLoaded_ = true;
    description_.clear();
    if (!activeService_) return;
    std::ifstream in(UnitPath(), std::ios::binary);
    if (!in) return;
    const UnitFileText unit{std::string(std::istreambuf_iterator<char>(in), {})};
    description_ = FromUnit(UnescapePercent(unit.Value("Unit", "Description")));
}

std::string TNTServiceManager::Description() {
    EnsureDescription();
    return description_;
}

void TNTServiceManager::SetDescription(const std::string& value) {
    if (!CanRaise()) {
        description_ = value;
        return;
    }
    EnsureDescription();
    // An empty description removes the Description= line.
    if (value == description_) return;
    const std::string text = EscapePercent(UnitValue(value));
    if (activeService_) {
        EditUnit([&](UnitFileText& u) {
            u.Set("Unit", "Description",
                  text.empty() ? std::vector<std::string>{} : std::vector<std::string>{text});
        });
    }
    description_ = value;
}

// ------------------------------------------------ failure options

TFailureOptions& TNTServiceManager::FailureOptions() {
    EnsureFailureOptions();
    return failureOptions_;
}

void TNTServiceManager::EnsureFailureOptions() {
    if (!failureLoaded_) ReadFailureOptions();
}

// updating_ is set so that Reset and the field resets do not call WriteFailureOptions; items are
// added with AddItem instead of Add for the same reason. Without an open service or a readable
// unit, the options stay empty.
void TNTServiceManager::ReadFailureOptions() {
    failureLoaded_ = true;
    TFailureOptions& f = failureOptions_;
    f.updating_ = true;
    f.resetPeriod_ = 0;
    f.rebootMessage_.clear();
    f.commandLine_.clear();
    f.actions_.Reset();
    if (activeService_) {
        std::ifstream in(UnitPath(), std::ios::binary);
        if (in) {
            const UnitFileText unit{std::string(std::istreambuf_iterator<char>(in), {})};
            std::uint64_t ms = 0;
            // For example "10min" gives 600000 ms, which becomes a reset period of 600 s;
            // "infinity" or unparsable text leaves 0, and larger values are clamped to UINT32_MAX.
            if (ParseTimeSpanMs(unit.Value("Unit", "StartLimitIntervalSec"), ms) &&
                ms != UINT64_MAX) {
                f.resetPeriod_ =
                    static_cast<std::uint32_t>(std::min<std::uint64_t>(ms / 1000, UINT32_MAX));
            }
            const std::string restart = Trim(unit.Value("Service", "Restart"));
            // Any Restart value other than "no" counts as one restart action. Its delay is
            // RestartSec in milliseconds, or 100 when that key is absent or unparsable; e.g.
            // RestartSec=5 gives 5000.
            if (!restart.empty() && restart != "no") {
                std::uint64_t delay = 100;  // systemd's default RestartSec
                ParseTimeSpanMs(unit.Value("Service", "RestartSec"), delay);
                f.actions_.AddItem(new TNTFailureActionItem(
                    &f.actions_, SC_ACTION_RESTART,
                    static_cast<std::uint32_t>(std::min<std::uint64_t>(delay, UINT32_MAX))));
            }
            if (IsRebootAction(unit.Value("Unit", "FailureAction"))) {
                f.actions_.AddItem(new TNTFailureActionItem(&f.actions_, SC_ACTION_REBOOT, 0));
            }
        }
    }
    f.updating_ = false;
}

// Rewrites the whole failure configuration from the options; it does nothing while CanRaise() is
// false or no service is open.
void TNTServiceManager::WriteFailureOptions() {
    if (!CanRaise() || !activeService_) return;
    const TFailureOptions& f = failureOptions_;
    // A unit can hold neither a command line nor a nonblank reboot message.
    if (!f.commandLine_.empty()) Unsupported();
    for (const auto& line : f.rebootMessage_) {
        if (!line.empty()) Unsupported();
    }
    std::optional<std::uint32_t> restartDelay;
    bool reboot = false;
    // Only the first restart action's delay is kept, any reboot action sets FailureAction=reboot,
    // and NONE is ignored. For example, restarts of 60000 and 120000 with a reset period of 86400
    // write Restart=on-failure, RestartSec=60000ms and StartLimitIntervalSec=86400s;
    // ReadFailureOptions then reads back one restart of 60000 and a reset period of 86400.
    for (int i = 0; i < f.actions_.Count(); ++i) {
        const auto* item = f.actions_.Items(i);
        switch (item->ActionType()) {
            case SC_ACTION_NONE:
                break;
            case SC_ACTION_RESTART:
                if (!restartDelay) restartDelay = item->Delay();
                break;
            case SC_ACTION_REBOOT:
                reboot = true;
                break;
            case SC_ACTION_RUN_COMMAND:
                Unsupported();
            default:
                Raise(win32::ERROR_INVALID_PARAMETER, "The parameter is incorrect.");
        }
    }
    EditUnit([&](UnitFileText& u) {
        using V = std::vector<std::string>;
        u.Set("Service", "Restart", V{restartDelay ? "on-failure" : "no"});
        u.Set("Service", "RestartSec",
              restartDelay ? V{std::to_string(*restartDelay) + "ms"} : V{});
        u.Set("Unit", "FailureAction", reboot ? V{"reboot"} : V{});
        // A reset period of 0 removes the key.
        u.Set("Unit", "StartLimitIntervalSec",
              f.resetPeriod_ ? V{std::to_string(f.resetPeriod_) + "s"} : V{});
    });
}

// ------------------------------------------------ security descriptor

void TNTServiceManager::Read(std::uint32_t) {
    // The descriptor is freed first; a blank service name leaves none, and any other name raises
    // unsupported.
    FreeDescriptor();
    if (tarvix::TrimSpaces(serviceName_).empty()) return;
    // A unit carries no security descriptor; who may control it is systemd's policy.
    Unsupported();
}

// Writing a descriptor always raises unsupported.
void TNTServiceManager::Write(std::uint32_t) { Unsupported(); }

}  // namespace platform
