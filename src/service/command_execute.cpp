/*
 * Runs a notice's command as a child process without a shell. SplitCommandLine cuts the CP932 line
 * into arguments, and FindProgram resolves the first one, searching the service's own folder
 * before PATH. CmdExecute converts every argument, can confine the program to CommandDir, builds
 * the environment, and spawns the child in its own process group. It then polls the child until it
 * ends or its time limit runs out. The calling thread stays blocked for the whole run, and the
 * start and every failure are logged.
 */
#include "service/command_execute.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "foundation/sjis.h"
#include "platform/setting_table.h"

extern char** environ;

namespace service {

namespace {

// Checks at compile time that the longest CommandTimeout fits steady_clock's range in whole
// seconds, so the limit can be reached.
static_assert(std::chrono::floor<std::chrono::seconds>(std::chrono::steady_clock::duration::max())
                  .count() >= platform::conf::kLongestCommandSeconds,
              "the longest CommandTimeout must fit the clock that times a command");

bool IsExecutableFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string RealPath(const std::string& path) {
    char buf[PATH_MAX];
    if (!::realpath(path.c_str(), buf)) return {};
    return buf;
}

// When the text is not valid CP932 its bytes pass on unchanged, so the argument is kept.
std::string ToSystem(const std::string& cp932) {
    std::string out;
    if (sjis::TryToUtf8(cp932, out)) return out;
    return cp932;
}

}  // namespace

// One pass with two flags: inArg makes a pair of quotes give an empty argument, and quoted stops
// blanks from splitting. For example, a "b c" "" d\"e gives a, b c, an empty argument and d"e.
std::vector<std::string> SplitCommandLine(const std::string& line) {
    std::vector<std::string> args;
    std::string cur;
    bool inArg = false, quoted = false;
    for (std::size_t i = 0; i < line.size();) {
        const char c = line[i];
        // A trail byte is taken without being looked at, since it can equal a backslash or quote;
        // a lead byte that is the last byte falls through to the checks below.
        if (sjis::IsLeadByte(c) && i + 1 < line.size()) {
            cur.append(line, i, 2);
            inArg = true;
            i += 2;
            continue;
        }
        if ((c == ' ' || c == '\t') && !quoted) {
            if (inArg) args.push_back(std::move(cur));
            cur.clear();
            inArg = false;
            ++i;
            continue;
        }
        // Backslashes matter only before a quote. Each pair becomes one backslash, and an odd one
        // makes the quote literal: three then a quote give \" as text, while two give one
        // backslash and the quote toggles quoting.
        if (c == '\\') {
            std::size_t n = 0;
            while (i < line.size() && line[i] == '\\') ++n, ++i;
            if (i < line.size() && line[i] == '"') {
                cur.append(n / 2, '\\');
                if (n % 2 == 1) {
                    cur += '"';
                    ++i;
                }
            } else {
                cur.append(n, '\\');
            }
            inArg = true;
            continue;
        }
        if (c == '"') {
            // Inside quotes, a doubled quote is one literal quote.
            if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                cur += '"';
                i += 2;
            } else {
                quoted = !quoted;
                ++i;
            }
            inArg = true;
            continue;
        }
        cur += c;
        inArg = true;
        ++i;
    }
    if (inArg) args.push_back(std::move(cur));
    return args;
}

// Reads /proc/self/exe and keeps the text before its last slash; it returns empty when the link
// cannot be read.
std::string OwnFolder() {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    std::string path(buf, static_cast<std::size_t>(n));
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The loop runs while start <= size so that the element after the last colon is also checked. For
// example, "/usr/bin:" checks /usr/bin and then skips the empty element.
std::string FindProgram(const std::string& program, const std::string& ownFolder) {
    if (program.empty()) return {};
    if (program.find('/') != std::string::npos) return IsExecutableFile(program) ? program : "";
    if (!ownFolder.empty() && IsExecutableFile(ownFolder + "/" + program)) return ownFolder + "/" + program;
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const std::string dir = dirs.substr(start, end - start);
        // An empty or relative PATH element would search the service's current folder.
        if (!dir.empty() && dir[0] == '/' && IsExecutableFile(dir + "/" + program)) return dir + "/" + program;
        start = end + 1;
    }
    return {};
}

void CmdExecute(ServiceLog& log, const std::string& line, const std::vector<std::string>& arguments,
                const CommandOptions& options) {
    log.WriteLog(kLogCommandRun, line);
    const std::string failed = "CmdExecute.";
    if (arguments.empty()) {
        log.WriteLog(kLogCommandFailed, failed);
        return;
    }
    std::string program = FindProgram(ToSystem(arguments[0]), options.own_folder);
    if (program.empty()) {
        log.WriteLog(kLogCommandFailed, failed);
        return;
    }
    // Both paths are made canonical so that links and .. cannot leave the folder, and the program
    // must lie under dir plus a slash: /opt/cmd does not admit /opt/cmdx/tool. The resolved path
    // is what runs.
    if (!options.command_dir.empty()) {
        const std::string dir = RealPath(ToSystem(options.command_dir));
        const std::string real = RealPath(program);
        if (dir.empty() || real.empty() || real.compare(0, dir.size() + 1, dir + "/") != 0) {
            log.WriteLog(kLogCommandFailed, failed);
            return;
        }
        program = real;
    }

    std::vector<std::string> argv;
    for (const auto& a : arguments) argv.push_back(ToSystem(a));
    std::vector<std::string> env;
    // Variables that the options set are matched by name plus '=', so FOO does not drop FOOBAR,
    // and the options' values are added after the copy.
    for (char** e = environ; e && *e; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const auto& [name, value] : options.environment) {
            if (entry.compare(0, name.size() + 1, name + "=") == 0) replaced = true;
        }
        if (!replaced) env.push_back(entry);
    }
    for (const auto& [name, value] : options.environment) env.push_back(name + "=" + ToSystem(value));

    // These pointers point into argv and env, which must stay unchanged until posix_spawn returns.
    std::vector<char*> argp, envp;
    for (auto& a : argv) argp.push_back(a.data());
    argp.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    // The child gets /dev/null as standard input and inherits standard output and error.
    // Descriptors from 3 up are closed in the child. Its signal mask is emptied and every signal
    // is reset to default. It leads a new process group, so kill(-pid) reaches the processes it
    // starts.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        log.WriteLog(kLogCommandFailed, failed);
        return;
    }

    using Clock = std::chrono::steady_clock;
    // Polling keeps the time limit checked: the pause doubles from 1 ms up to 100 ms, so a short
    // command is noticed at once.
    const auto start = Clock::now();
    auto pause = std::chrono::milliseconds(1);
    bool ended = false;
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        // A result of 0 means the child is still running; the function returns once the child is
        // reaped or waitpid fails for a reason other than EINTR.
        if (r == pid || (r < 0 && errno != EINTR)) return;
        // Compared in whole seconds, so that no time limit is converted into the clock's finer
        // unit (where a large one would overflow).
        if (options.timeout.count() > 0 &&
            std::chrono::floor<std::chrono::seconds>(Clock::now() - start) >= options.timeout)
            break;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(100));
    }
    // Over its time: the whole group, politely first.
    ::kill(-pid, SIGTERM);
    // The group gets up to five seconds after SIGTERM, checked every 20 ms. SIGKILL then goes to
    // the group anyway, for children the leader left behind, and a leader still running is reaped
    // with a blocking wait.
    const auto termAt = Clock::now();
    while (Clock::now() - termAt < std::chrono::seconds(5)) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            ended = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(-pid, SIGKILL);
    if (!ended) ::waitpid(pid, nullptr, 0);
    log.WriteLog(kLogSystemError,
                 {failed, "the command did not end within " +
                              std::to_string(options.timeout.count()) + " seconds and was ended"});
}

}  // namespace service
