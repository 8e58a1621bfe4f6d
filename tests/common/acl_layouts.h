// Quota folders as administrators lay them out, for one user, with what `getfacl -R` says of
// them (root only: it sets access lists and acts as the user).
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "run_captured.h"
#include "test_accounts.h"

struct AclLayout {
    const char* name;
    bool user_may_write;  // before any restriction
    // Makes the folder `path` (which does not exist yet) for `user`; false when a step failed.
    bool (*make)(const std::string& path, const std::string& user);
};

namespace acllayouts {

inline bool Sh(const std::string& command) { return RunQuiet({"sh", "-c", command}) == 0; }
inline bool ShAs(const std::string& user, const std::string& command) {
    return RunAs(user, {"sh", "-c", command}) == 0;
}
inline std::string Q(const std::string& path) { return "'" + path + "'"; }

// Owned by root, the user writes through a named entry; a subfolder and a file alike.
inline bool RootOwned(const std::string& p, const std::string& u) {
    return Sh("mkdir -p " + Q(p + "/sub") + " && touch " + Q(p + "/sub/f") + " && setfacl -R -m u:" +
              u + ":rwx " + Q(p));
}

// Owned by root with a default list; the user makes a subfolder and a file of his own there.
inline bool UnderDefaultList(const std::string& p, const std::string& u) {
    return Sh("mkdir " + Q(p) + " && setfacl -m u:" + u + ":rwx,d:u:" + u + ":rwx,d:g::r-x " + Q(p)) &&
           ShAs(u, "umask 027; mkdir " + Q(p + "/own") + " && echo x > " + Q(p + "/own/f"));
}

// The mask keeps the user and a named group read-only: he cannot write, before or after.
inline bool MaskReadOnly(const std::string& p, const std::string& u) {
    return Sh("mkdir -p " + Q(p + "/sub") + " && touch " + Q(p + "/f") + " && setfacl -R -m u:" + u +
              ":rwx,g:daemon:rwx,m::r-x " + Q(p));
}

// The user's own folder with mode bits only, as a home folder is.
inline bool OwnModeBits(const std::string& p, const std::string& u) {
    return Sh("mkdir " + Q(p) + " && chown " + u + ":" + u + " " + Q(p) + " && chmod 0750 " + Q(p)) &&
           ShAs(u, "umask 027; mkdir " + Q(p + "/sub") + " && echo x > " + Q(p + "/sub/f"));
}

}  // namespace acllayouts

inline const std::vector<AclLayout>& AclLayouts() {
    static const std::vector<AclLayout> layouts = {
        {"root-owned", true, acllayouts::RootOwned},
        {"default-list", true, acllayouts::UnderDefaultList},
        {"mask-read-only", false, acllayouts::MaskReadOnly},
        {"own-mode-bits", true, acllayouts::OwnModeBits},
    };
    return layouts;
}

// Whether the user may write in the folder now (the access check itself, nothing is made).
inline bool Writable(const std::string& user, const std::string& path) {
    return RunAs(user, {"test", "-w", path}) == 0;
}

// The access lists of a tree as getfacl prints them, names sorted.
inline std::string AclsOf(const std::string& path) {
    return RunCaptured("/usr/bin/getfacl", {"-R", "-p", "-n", path}, "/", true).out;
}
