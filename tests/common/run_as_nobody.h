// Hands a test's installation folder to the unprivileged `nobody`, for a service that must meet
// the modes of its files (root reads and writes whatever they say).
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

inline constexpr uid_t kNobody = 65534;

// `nobody` owns `folder` and all below it; the syslog sink at `sinkPath` takes its entries.
inline void GiveToNobody(const std::string& folder, const std::string& sinkPath) {
    std::error_code ec;
    ::chown(folder.c_str(), kNobody, kNobody);
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder, ec))
        ::lchown(e.path().c_str(), kNobody, kNobody);
    ::chmod(sinkPath.c_str(), 0666);
}
