// The benchmarks' accounts tqb0000.. (each with a group of its own, as useradd makes them), made
// when missing and removed at the end; and running a program without a shell.
#pragma once

#include <pwd.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

namespace bench {

inline int RunProgram(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string AccountName(unsigned i) {
    char name[16];
    std::snprintf(name, sizeof name, "tqb%04u", i);
    return name;
}

// The first `count` accounts' uids, in order; false when one could not be made.
inline bool MakeAccounts(unsigned count, std::vector<uid_t>& uids) {
    uids.clear();
    for (unsigned i = 0; i < count; ++i) {
        const std::string name = AccountName(i);
        const passwd* pw = ::getpwnam(name.c_str());
        if (!pw) {
            if (RunProgram({"useradd", "-M", "-s", "/usr/sbin/nologin", name}) != 0) return false;
            pw = ::getpwnam(name.c_str());
            if (!pw) return false;
        }
        uids.push_back(pw->pw_uid);
    }
    return true;
}

inline void RemoveAccounts(unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
        const std::string name = AccountName(i);
        if (::getpwnam(name.c_str())) RunProgram({"userdel", name});
    }
}

}  // namespace bench
