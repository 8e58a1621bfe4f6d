// Machine-wide settings of the installation: one file, /etc/tarvix/tarvix.conf, or the file that
// TARVIX_CONF names, in the format of conf_reader.h. Every program reads its `RootDir`, `Port`
// and the other values here.
#pragma once

#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/setting_table.h"

namespace platform {

inline constexpr const char* kDefaultConfPath = "/etc/tarvix/tarvix.conf";

// TARVIX_CONF when it is set and not empty, else /etc/tarvix/tarvix.conf.
QString MachineSettingsPath();

// Values are held as CP932 text inside the programs; the file itself is UTF-8.
//
// The file is read once, when the object is made (a start, or a program's fresh look at the
// settings): every question below is answered from that one reading, so what a start checks
// and the values it runs with are one version of the file. Copies share the reading. The
// editor (SetValue, Remove) reads the file afresh; its reading is then what it found or wrote.
class MachineSettings {
  public:
    MachineSettings();  // the file of MachineSettingsPath()
    explicit MachineSettings(QString path);

    const QString& path() const { return path_; }
    // The path as message text (CP932).
    std::string PathText() const;

    // The value of `name` under [General] (letter case ignored, as registry value names are; the
    // last line of a name counts), converted to CP932; nullopt when the file or the value is
    // missing, its line is not taken whole or the value does not convert.
    std::optional<std::string> Value(std::string_view name) const;

    // Writes one value (CP932 in). False when the file cannot be read or written, when a line
    // of it is refused (LinesNotTakenWhole), or when the text does not convert or holds a
    // control character. Only the value's own text changes: comments, lines the reader does not
    // take, the order of the keys and every other byte stay. The file is replaced atomically
    // with its mode, owner and group (a new one gets mode 0600); an unchanged value writes
    // nothing.
    bool SetValue(std::string_view name, std::string_view cp932Value);
    // Takes the value's line out, the same way.
    bool Remove(std::string_view name);

    // The names of every value in the file, as written ("Section/Name" outside [General]).
    std::vector<std::string> Keys() const;

    // Names in the file that are none of kSettings (a misspelling such as `MaxClient`), as
    // written.
    std::vector<std::string> UnknownKeys() const;

    // Why the file cannot be read: nullopt when it can (or when it does not exist: `Missing`
    // says that). The text names the file: "cannot read /etc/tarvix/tarvix.conf: Permission
    // denied", "/etc/tarvix/tarvix.conf is a folder, not a file".
    bool Missing() const;
    std::optional<std::string> ReadProblem() const;

    // Lines that the conf reader (conf_reader.h) does not take whole, and known settings it
    // does not use: one outside [General], one whose value the programs cannot hold, or one
    // whose name is followed by a blank, a tab, ':' or the line's end instead of its '='
    // (`PassPhrase s3cret`; a title naming no setting is harmless). CP932 texts, line numbers
    // from 1. A problem that `refuses` would have the programs run with
    // another value than the file says: callers refuse such a file; the others are warnings
    // (a title line without a comment mark).
    struct LineProblem {
        int line = 0;
        std::string name;  // the value's name; empty for a line without one
        std::string what;  // "the value holds a ';' outside double quotes; ..."
        bool refuses = true;
    };
    std::vector<LineProblem> LinesNotTakenWhole() const;
    // "/etc/tarvix/tarvix.conf, line 3 (PassPhrase): " and the problem's text.
    std::string LineProblemText(const LineProblem& problem) const;

    // A name given on more than one line of [General]: which line's value the programs use.
    // "Port is given on lines 3 and 5; the value of line 5 is used".
    std::vector<std::string> RepeatedNames() const;

    // What an unknown name (as UnknownKeys gives it) is: "MaxClient is not a known setting";
    // a name under another section says that settings stand under [General].
    static std::string UnknownKeyText(const std::string& key);

    // The file as read once.
    struct Reading;

  private:
    // Sets (or, with nullopt, removes) one value of [General] in place.
    bool Edit(const QString& name, const std::optional<QString>& value);
    QString path_;
    std::shared_ptr<const Reading> reading_;
};

// What the service reads at start.
struct ServiceSettings {
    std::string root_dir;  // CP932
    std::string port;      // decimal text as stored
};

// No RootDir to start with: the conf file is missing or does not set it. The text names the
// conf file and the key.
class RootDirMissing : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Reads `RootDir` (required: throws RootDirMissing) and `Port` ("4006" when absent).
ServiceSettings ReadServiceSettings(const MachineSettings& settings);

}  // namespace platform
