// The utility's command line: an optional server name, one option and one file name.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace utility {

enum class Operation { Export, Import, Report };

struct CommandLine {
    bool local_mode = false;  // no server name: "localhost", measured here
    std::string server_host;
    std::string option;  // exactly as written
    std::string target;  // exactly as written (an operating-system path)
    Operation operation = Operation::Export;
};

// Two arguments: local mode on "localhost"; three: the first names the server. Options are
// compared exactly (letter case matters). nullopt: the usage text is due, and `wrong` (when
// given) says which argument is wrong, e.g. "unknown switch: -E".
std::optional<CommandLine> ParseCommandLine(const std::vector<std::string>& args,
                                            std::string* wrong = nullptr);

// The fifteen lines of the usage text, each ended by a line end (UTF-8).
std::string UsageText();

// Whether a file may be written under `name`: taken against the current folder, it must not
// be a folder, its folder must exist, and its last part must be non-empty and free of the
// characters " * < > ? | (which scripts on other systems cannot use either).
bool IsValidOutputName(const std::string& name);

}  // namespace utility
