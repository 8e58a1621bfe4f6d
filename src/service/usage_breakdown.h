// The usage breakdown of a folder: its size and the size of each immediate subfolder, one line
// each, sorted and indented by depth. The warning and over-limit mails append it when their
// detail flag is "0"; the detailed usage report follows every entry with it.
//
// Use (worker thread):
//
//   service::BreakdownRequest request;
//   request.folder = entry.dir_name;  request.owner_only = entry.owner_flg.IsOn();
//   request.user_name = entry.user_name;  request.unit = TaniCode(entry.tani);
//   const service::Breakdown b = service::UsageBreakdown(request);
//   lines.push_back("");  lines.push_back(service::BreakdownTitle());
//   lines.insert(lines.end(), b.lines.begin(), b.lines.end());
//
// Texts are CP932. Folder names that have no CP932 form show '?' for each such character, and
// control characters (a Linux name may hold CR or LF) show as '?', so a name can never add a
// line to a mail body or a log entry.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/owner_filter.h"

namespace service {

// Number of path separators ('/') in a CP932 text; the second byte of a double-byte character
// is never one.
int PathDepth(std::string_view textCp932);

// Prefixes each line by its depth below `baseDepth`: the folder itself an ideographic space, an
// immediate subfolder one TAB, two levels down two TABs; other lines stay as they are.
void IndentBreakdown(std::vector<std::string>& lines, int baseDepth);

// Orders breakdown lines: ASCII letters without regard to case, and a folder's line before the
// lines of what it holds (the separator sorts before every other character but TAB).
bool BreakdownLineLess(std::string_view a, std::string_view b);

// The line that introduces a breakdown in a mail or report: "　使用状況の内訳".
const std::string& BreakdownTitle();

// A file name made fit for a mail body or the log: the file system's name in CP932, '?' for a
// character without a CP932 form and for each control character.
std::string TextFromOsName(std::string_view osName);

// "GByte" for 0, "MByte" for 1, "KByte" for 2, "Byte" for 3, "MByte" for any other unit.
std::string UnitNameOf(int unit);

struct BreakdownRequest {
    std::string folder;       // dir_name
    bool owner_only = false;  // count only the entries owned by user_name (or its group's users)
    std::string user_name;    // as the entry writes it; a domain prefix is dropped for the filter
    int unit = 1;             // TaniCode of the entry's tani
    // The accounts the owner filter asks; this machine's name service when null.
    std::shared_ptr<ownerfilter::AccountSource> accounts;
    // Asked now and then while the folder is measured; false stops the measurement.
    std::function<bool()> keep_going;
};

struct Breakdown {
    std::vector<std::string> lines;  // sorted and indented
    // The size of the folder itself in bytes, measured as the entry's own measurement would.
    std::uint64_t folder_bytes = 0;
};

// A breakdown that could not be completed: the folder could not be read whole, or the
// measurement was stopped. Nothing measured must be acted on.
class BreakdownError : public std::runtime_error {
  public:
    BreakdownError(const std::string& what, bool stopped)
        : std::runtime_error(what), stopped_(stopped) {}
    bool stopped() const { return stopped_; }

  private:
    bool stopped_;
};

// The size in bytes of everything below a folder (the owner filter as in the request), or of a
// file; 0 for a path that does not exist. `unit` is not used. Throws BreakdownError.
std::uint64_t MeasureBytes(const BreakdownRequest& request);

// Walks the folder once: the folder itself, then its folders breadth first, not below the
// immediate subfolders (a root folder's top-level folders stand at the root's own depth, so
// their subfolders are listed too). Each line is the folder's path, three TABs, the size of
// everything below it in the request's unit, an ideographic space and the unit's name. A file
// gives its own line. A folder that does not exist gives no lines. Throws BreakdownError;
// a failing name service of the owner filter throws as the scanner does.
Breakdown UsageBreakdown(const BreakdownRequest& request);

}  // namespace service
