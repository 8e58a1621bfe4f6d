// Running test code in a child process, for tests that change what the process may do.
#pragma once

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <functional>

// Runs `fn` in a child process; returns its exit status (97: it threw, 98: it did not exit).
inline int InChild(const std::function<int()>& fn) {
    const pid_t pid = fork();
    if (pid == 0) {
        try {
            _exit(fn());
        } catch (...) {
            _exit(97);  // never back into the test runner in the child
        }
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 98;
}

// Runs `fn` in a child process under an unprivileged user id; returns its exit status.
inline int AsNobody(const std::function<int()>& fn) {
    return InChild([&] {
        if (setgid(65534) != 0 || setuid(65534) != 0) return 99;
        return fn();
    });
}

// From now on the system call `nr` fails with `err` in this thread and the threads it starts.
inline bool FailSyscall(long nr, int err) {
    struct sock_filter f[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(nr), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<std::uint32_t>(err)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog prog = {sizeof f / sizeof f[0], f};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}
