// Runs a program in a folder with the test's environment and returns its exit status and what
// it wrote to standard output (and standard error too, with `withErrors`).
#pragma once

#include <poll.h>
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
    std::string err;  // RunSeparated only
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

// The same with standard output and standard error kept apart.
inline Outcome RunSeparated(std::string program, std::vector<std::string> args,
                            const std::string& cwd) {
    int out[2], err[2];
    if (::pipe(out) != 0) return {};
    if (::pipe(err) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    for (int fd : {out[0], err[0]}) posix_spawn_file_actions_addclose(&actions, fd);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    const pid_t pid = Spawn(std::move(program), std::move(args), &actions);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    Outcome o;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* into[2] = {&o.out, &o.err};
    for (int open = 2; open > 0;) {
        if (::poll(fds, 2, -1) < 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                into[i]->append(buffer, static_cast<std::size_t>(n));
            } else {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (const pollfd& f : fds)
        if (f.fd >= 0) ::close(f.fd);
    if (pid < 0) return o;
    int status = 0;
    ::waitpid(pid, &status, 0);
    o.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return o;
}
