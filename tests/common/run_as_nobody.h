// Hands a test's installation folder to the unprivileged `nobody`, for a service that must meet
// the modes of its files (root reads and writes whatever they say).
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

inline constexpr uid_t kNobody = 65534;

// A copy of `program` in `folder` for `nobody` to run: the build's own may lie where that account
// cannot reach it (a checkout under /root, or below any folder of mode 0700).
inline std::string ProgramForNobody(const std::string& program, const std::string& folder) {
    std::filesystem::create_directories(folder);
    const std::string copy = folder + "/" + std::filesystem::path(program).filename().string();
    std::filesystem::copy_file(program, copy, std::filesystem::copy_options::overwrite_existing);
    ::chmod(copy.c_str(), 0755);
    return copy;
}

// `nobody` owns `folder` and all below it; the syslog sink at `sinkPath` takes its entries.
inline void GiveToNobody(const std::string& folder, const std::string& sinkPath) {
    std::error_code ec;
    ::chown(folder.c_str(), kNobody, kNobody);
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder, ec))
        ::lchown(e.path().c_str(), kNobody, kNobody);
    ::chmod(sinkPath.c_str(), 0666);
}
