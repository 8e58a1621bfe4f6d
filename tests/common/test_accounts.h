// Real accounts for tests that run as root: created with run-unique names and removed at the end,
// and programs run under their uids.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

extern char** environ;

// Runs a program quietly and returns its exit status (-1 when it could not run).
inline int RunQuiet(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Runs a program under the user's uid and gid and its groups.
inline int RunAs(const std::string& user, std::vector<std::string> argv) {
    const passwd* pw = getpwnam(user.c_str());
    if (!pw) return -1;
    std::vector<std::string> full = {"setpriv", "--reuid=" + std::to_string(pw->pw_uid),
                                     "--regid=" + std::to_string(pw->pw_gid), "--init-groups"};
    full.insert(full.end(), argv.begin(), argv.end());
    return RunQuiet(full);
}

inline bool CanCreate(const std::string& user, const std::string& path) {
    return RunAs(user, {"touch", path}) == 0;
}

// Creates `group` and `user` with it as primary group at the first id from `id` on where both
// the user's id and the group's (`id` + `groupOffset`) are free in both tables (above the range
// useradd hands out, so names cached under ids by earlier tests do not get in the way). On
// success `id` is the user's id.
inline bool AddUserAndGroup(const std::string& user, const std::string& group, std::uint32_t& id,
                            std::uint32_t groupOffset = 0) {
    auto freeId = [](std::uint32_t i) { return !getpwuid(i) && !getgrgid(i); };
    for (int attempt = 0; attempt < 200; ++attempt) {
        if (!freeId(id) || !freeId(id + groupOffset)) {
            ++id;
            continue;
        }
        // A failure is mostly another test holding the account files' lock: wait a little and
        // try again (with the next id, should this one be taken meanwhile).
        if (RunQuiet({"groupadd", "-g", std::to_string(id + groupOffset), group}) == 0) {
            if (RunQuiet({"useradd", "-M", "-N", "-u", std::to_string(id), "-g", group, "-s",
                          "/usr/sbin/nologin", user}) == 0)
                return true;
            RunQuiet({"groupdel", group});
        }
        usleep(20000);
    }
    return false;
}

// A user with a private group of the same name, at the first id from `id` on that both tables
// leave free. Removed when the object goes.
class TestAccount {
  public:
    TestAccount(std::string name, std::uint32_t id) : name_(std::move(name)) {
        RunQuiet({"userdel", name_});
        RunQuiet({"groupdel", name_});
        if (AddUserAndGroup(name_, name_, id)) uid_ = id;
    }
    ~TestAccount() {
        if (uid_) {
            RunQuiet({"userdel", name_});
            RunQuiet({"groupdel", name_});
        }
    }
    bool ok() const { return uid_ != 0; }
    uid_t uid() const { return uid_; }
    const std::string& name() const { return name_; }

  private:
    std::string name_;
    uid_t uid_ = 0;
};
