// Runs a program in a folder with the test's environment and returns its exit status and what
// it wrote to standard output (and standard error too, with `withErrors`).
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

// Starts `program` with `args` and the test's environment, its files set up by `actions`; the
// child's pid, or -1 when it could not start.
inline pid_t Spawn(std::string program, std::vector<std::string> args,
                   const posix_spawn_file_actions_t* actions) {
    std::vector<char*> argv{program.data()};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    return ::posix_spawn(&pid, program.c_str(), actions, nullptr, argv.data(), environ) == 0 ? pid
                                                                                             : -1;
}

struct Outcome {
    int exit = -1;  // -1: it could not run or did not exit
    std::string out;
};

inline Outcome RunCaptured(std::string program, std::vector<std::string> args,
                           const std::string& cwd, bool withErrors = false) {
    int pipefd[2];
    if (::pipe(pipefd) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
    if (withErrors) posix_spawn_file_actions_adddup2(&actions, pipefd[1], 2);
    posix_spawn_file_actions_addclose(&actions, pipefd[0]);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    const pid_t pid = Spawn(std::move(program), std::move(args), &actions);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipefd[1]);
    Outcome o;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipefd[0], buffer, sizeof buffer)) > 0;) o.out.append(buffer, n);
    ::close(pipefd[0]);
    if (pid < 0) return o;
    int status = 0;
    ::waitpid(pid, &status, 0);
    o.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return o;
}
