// Running a notice's command: the command cell is split into arguments first, each argument is
// expanded on its own, and the program runs without a shell, so no placeholder value can add
// arguments or shell syntax.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "service/service_log.h"

namespace service {

// Splits a command line (CP932) as command lines of the original platform were written: blanks
// and tabs separate arguments, double quotes group (and are removed), a backslash before a double
// quote makes it literal. Lead bytes of Shift_JIS characters are kept whole.
std::vector<std::string> SplitCommandLine(const std::string& line);

struct CommandOptions {
    std::string own_folder;    // the service's own folder, searched before PATH
    std::string command_dir;   // CommandDir: when set, only programs inside it may run
    std::chrono::seconds timeout{3600};  // CommandTimeout; 0: no limit
    // Raw values handed to the program as environment variables (name, value in CP932).
    std::vector<std::pair<std::string, std::string>> environment;
};

// The program file that `program` names: a name with a slash as it stands, else the first
// executable file of that name in `ownFolder`, then on PATH. Empty when there is none.
std::string FindProgram(const std::string& program, const std::string& ownFolder);

// Runs one command and waits for it (kind 67 with the command line first; kind 75 "CmdExecute."
// when it cannot start or is not allowed; kind 99 "CmdExecute." when the time limit ends it).
// `arguments` are the expanded arguments (CP932), `line` the expanded line for the log.
void CmdExecute(ServiceLog& log, const std::string& line, const std::vector<std::string>& arguments,
                const CommandOptions& options);

// The folder of the running program (UTF-8), "" when it cannot be read.
std::string OwnFolder();

}  // namespace service
