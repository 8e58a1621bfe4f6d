// Reading back a service log folder: the kinds of its entries, in order, and their details.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/sjis.h"
#include "service/service_log.h"
#include "test_dir.h"

// One entry read back by LoggedEntries: kind is the number whose KindText began the text after the
// stamp, and detail is the rest of that line followed by every later unstamped line, each with
// "\n" appended.
struct LoggedEntry {
    int kind;
    std::string detail;  // UTF-8, LF line ends
};

// Entries of every daily file in `logFolder`, oldest file first.
inline std::vector<LoggedEntry> LoggedEntries(const std::string& logFolder) {
    // Files are sorted by full path, which puts daily files oldest first; a folder that cannot be
    // opened sets ec and yields no entries rather than throwing.
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(logFolder, ec))
        files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    std::vector<std::pair<int, std::string>> texts;
    // Only kinds 0 to 99 are probed, and kinds with an empty text are left out, so an entry of any
    // other kind is never recognised.
    for (int k = 0; k < 100; ++k) {
        const std::string& t = service::KindText(k);
        if (!t.empty()) texts.emplace_back(k, sjis::ToUtf8(t));
    }
    // Longer texts first: one kind's text may begin another's.
    std::sort(texts.begin(), texts.end(),
              [](const auto& a, const auto& b) { return a.second.size() > b.second.size(); });
    std::vector<LoggedEntry> out;
    for (const auto& f : files) {
        const std::string all = TestDir::Read(f);
        std::size_t pos = 0;
        while (pos < all.size()) {
            std::size_t end = all.find('\n', pos);
            if (end == std::string::npos) end = all.size();
            const std::string line = all.substr(pos, end - pos);
            pos = end + 1;
            // A stamped line has the shape "YYYY/MM/DD hh:mm:ss " (slashes at 4 and 7, a colon at
            // 13, a blank at 19) and at least one character after it.
            if (line.size() > 20 && line[4] == '/' && line[7] == '/' && line[13] == ':' &&
                line[19] == ' ') {
                const std::string rest = line.substr(20);
                // Because texts are sorted longest first, the first prefix that matches is the
                // most specific kind; a stamped line matching no kind adds no entry.
                for (const auto& [k, t] : texts) {
                    if (rest.compare(0, t.size(), t) == 0) {
                        out.push_back({k, rest.substr(t.size())});
                        break;
                    }
                }
            } else if (!out.empty()) {
                out.back().detail += line + "\n";
            }
        }
    }
    return out;
}

// Just the kinds of LoggedEntries, in the same order.
inline std::vector<int> LoggedKinds(const std::string& logFolder) {
    std::vector<int> kinds;
    for (const auto& e : LoggedEntries(logFolder)) kinds.push_back(e.kind);
    return kinds;
}
