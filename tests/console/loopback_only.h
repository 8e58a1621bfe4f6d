// Included by a test program that runs real services or windows: before main() the program
// starts itself again inside a network namespace of its own where only loopback is up, so
// nothing it does can leave the machine. Where the machine does not allow that (no unshare, no
// rights), the program runs as it is; it sends to loopback addresses only in either case.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace loopback_only {

inline int RunQuietly(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", 1, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", 1, 0);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline bool Enter() {
    if (std::getenv("TARVIX_LOOPBACK_ONLY")) return false;
    ::setenv("TARVIX_LOOPBACK_ONLY", "1", 1);
    const std::string unshareFlags = ::geteuid() == 0 ? "-n" : "-rn";
    const std::string upLo = "ip link set lo up";
    if (RunQuietly({"unshare", unshareFlags, "sh", "-c", upLo}) != 0) return false;
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return false;
    self[n] = '\0';
    std::vector<std::string> args = {
        "unshare", unshareFlags, "sh", "-c", upLo + " && exec \"$0\" \"$@\"", self};
    // The test's own arguments follow.
    std::string cmdline;
    {
        FILE* f = std::fopen("/proc/self/cmdline", "rb");
        if (f) {
            char buf[65536];
            const size_t len = std::fread(buf, 1, sizeof buf, f);
            std::fclose(f);
            cmdline.assign(buf, len);
        }
    }
    std::size_t pos = cmdline.find('\0');  // skip argv[0]
    while (pos != std::string::npos && pos + 1 < cmdline.size()) {
        const std::size_t end = cmdline.find('\0', pos + 1);
        args.push_back(cmdline.substr(pos + 1, end - pos - 1));
        pos = end;
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execvp("unshare", argv.data());
    return false;  // exec failed: run here
}

inline const bool entered = Enter();

}  // namespace loopback_only
