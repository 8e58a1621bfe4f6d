// The program around the service: the command-line switches and the foreground run.
#pragma once

namespace service {

// Runs the program: with no argument the service in the foreground until SIGTERM or SIGINT;
// with switches ("-" or "/", any letter case) install, uninstall, start, stop, pause or continue
// the service ("silent" keeps the success messages quiet). Returns the exit code.
int RunProgram(int argc, char** argv);

class ServiceLog;

// Ends the process at once with `status`, running no destructor: a worker abandoned at the stop
// still uses the objects. What the log holds for a pass and the C streams are written first.
[[noreturn]] void ExitAbandoningWorker(ServiceLog& log, int status);

}  // namespace service
