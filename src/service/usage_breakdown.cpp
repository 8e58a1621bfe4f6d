/*
 * Measures folders for the usage breakdown. UsageBreakdown first walks the folder with TSearchDir
 * to collect the folder itself and the subfolders it reaches, then runs one totals-only scan and
 * looks each folder up in the scan's branch sizes by its path relative to the walked folder. The
 * lines are built, sorted with BreakdownLineLess and then prefixed by IndentBreakdown against the
 * depth of the first folder found. MeasureBytes shares ScanFolder but reports only the grand
 * total. The caller's keep_going is polled during both the walk and the scan, and a stop ends in a
 * BreakdownError whose stopped() is true.
 */
#include "service/usage_breakdown.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "foundation/dir_reader.h"
#include "foundation/files_scanner.h"
#include "foundation/search_file.h"
#include "foundation/sjis.h"
#include "foundation/whole_number.h"
#include "platform/os_text.h"

namespace service {

namespace {

// The ideographic space in CP932.
const std::string kIdeographicSpace = "\x81\x40";

// A scanner that only totals.
class TotalsScan : public TFilesScan {
  public:
    // Each file is dropped here; only the totals the scanner keeps are read, through FilesSize and
    // BranchSizes.
    void AddFile(const std::string&, const std::string&, std::uint64_t, TFileAttributes,
                 std::uint32_t) override {}
};

// `rel` is the key into BranchSizes and stays empty for the walked folder itself.
struct Folder {
    std::string name;  // as the line shows it
    std::string rel;   // below the walked folder, as the file system names it
};

// The comparison key of one byte: ASCII letters folded, the separator right after TAB.
unsigned char SortKey(unsigned char c) {
    // Mapping '/' to 0x0A, just above TAB (0x09), puts "/data\t..." before "/data/sub..." and
    // "/data/sub" before "/data-x" (0x0A < '-').
    if (c == '/') return 0x0A;
    if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c - 'A' + 'a');
    return c;
}

// One scan of a folder; `levels` > 0 also totals the folders down to that depth.
void ScanFolder(const BreakdownRequest& request, unsigned levels, TotalsScan& scan) {
    SetUpFolderTotal(scan, request.folder, request.owner_only, request.user_name);
    scan.SetBranchLevels(levels);
    if (request.accounts) scan.SetAccountSource(request.accounts);
    // Messages are processed only when a keep_going callback was given; the pump then stops the
    // scan as soon as it returns false.
    scan.SetProcessMsg(static_cast<bool>(request.keep_going));
    scan.SetMessagePump([&scan, &request] {
        if (!request.keep_going()) scan.Stop();
    });
    // A failed Execute with no error code is taken as a stop.
    if (!scan.Execute()) {
        if (scan.ErrorCode() != 0)
            throw BreakdownError(
                std::string("the folder could not be read: ") + std::strerror(scan.ErrorCode()),
                false);
        throw BreakdownError("the measurement was stopped", true);
    }
}

}  // namespace

std::uint64_t MeasureBytes(const BreakdownRequest& request) {
    std::string os;
    struct stat st {};
    // A name that does not convert, an empty name or a path that stat cannot reach all give 0
    // rather than an exception.
    if (!sjis::TryToUtf8(request.folder, os) || os.empty() || ::stat(os.c_str(), &st) != 0)
        return 0;
    // A regular file gives its own size; any other kind of entry that is not a folder gives 0.
    if (!S_ISDIR(st.st_mode))
        return S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
    TotalsScan scan;
    ScanFolder(request, 0, scan);
    return scan.FilesSize();
}

// sjis::Find skips the trail byte of a double-byte character, so only real separators count:
// "/data/sub" gives 2.
int PathDepth(std::string_view text) {
    int depth = 0;
    for (std::size_t i = sjis::Find(text, '/'); i != sjis::npos; i = sjis::Find(text, '/', i + 1))
        ++depth;
    return depth;
}

void IndentBreakdown(std::vector<std::string>& lines, int baseDepth) {
    for (std::string& line : lines) {
        // With baseDepth 1, "/data\t\t\t5 MByte" (depth 1) gets the ideographic space and
        // "/data/a\t..." (depth 2) gets one TAB.
        switch (PathDepth(line) - baseDepth) {
            case 0:
                line.insert(0, kIdeographicSpace);
                break;
            case 1:
                line.insert(0, "\t");
                break;
            case 2:
                line.insert(0, "\t\t");
                break;
            default:
                break;
        }
    }
}

bool BreakdownLineLess(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    // The two strings are equal up to i, so one trail flag describes both.
    bool trail = false;  // the same in both while they are equal
    for (std::size_t i = 0; i < n; ++i) {
        const auto ca = static_cast<unsigned char>(a[i]);
        const auto cb = static_cast<unsigned char>(b[i]);
        // A trail byte is compared raw, so a second byte in the 'A'–'Z' range or equal to '/' is
        // not folded or remapped.
        const unsigned char ka = trail ? ca : SortKey(ca);
        const unsigned char kb = trail ? cb : SortKey(cb);
        if (ka != kb) return ka < kb;
        trail = !trail && sjis::IsLeadByte(ca);
    }
    // When one line is a prefix of the other, the shorter one sorts first.
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;  // equal but for letter case: a fixed order all the same
}

const std::string& BreakdownTitle() {
    // Converted once, on the first call.
    static const std::string title = sjis::FromUtf8("　使用状況の内訳");
    return title;
}

std::string TextFromOsName(std::string_view osName) {
    return platform::WithoutControls(dirio::ToCp932Lossy(osName));
}

std::string UnitNameOf(int unit) {
    // An unknown code falls back to MByte.
    return tarvix::SizeUnit::FromCode(unit).value_or(tarvix::SizeUnit(tarvix::SizeUnit::MByte)).Name();
}

Breakdown UsageBreakdown(const BreakdownRequest& request) {
    // Without a keep_going callback the walk never stops on its own.
    const auto goOn = [&request] { return !request.keep_going || request.keep_going(); };

    // The folders to list: the walked folder, and below it every folder the walk reaches until
    // one level below the folder's own depth.
    std::vector<Folder> folders;
    int baseDepth = 0;
    std::string baseSys;
    bool isFolder = false;
    std::uint64_t fileBytes = 0;
    bool stopped = false;
    TSearchDir walker;
    walker.SetBaseDir(request.folder);
    walker.SetOnFind([&](TSearchDir&, const std::string& name, TSearchFileData& data,
                         bool& ignoreSubDir, bool& cont) {
        if (!goOn()) {
            stopped = true;
            cont = false;
            return;
        }
        Folder f;
        f.name = platform::WithoutControls(name);
        // The first find is taken as the walked folder; its depth, system path, kind and size are
        // kept for all later lines.
        if (folders.empty()) {
            // The folder as the walk names it: "/data/" and "/data" are one folder.
            baseDepth = PathDepth(name);
            baseSys = data.SysPath;
            isFolder = data.IsDirectory;
            fileBytes = data.Size;
        } else {
            // With baseSys "/data" and SysPath "/data/a/b", the result is "/a/b", which the next
            // line trims to "a/b"; std::min guards against a shorter path.
            f.rel = data.SysPath.substr(std::min(baseSys.size(), data.SysPath.size()));
            while (!f.rel.empty() && f.rel.front() == '/') f.rel.erase(0, 1);
        }
        // A folder one level below the base is listed, but its subfolders are not entered.
        ignoreSubDir = PathDepth(name) - baseDepth == 1;
        folders.push_back(std::move(f));
    });
    // A failure with neither a stop nor an error code falls through and keeps what was found.
    if (!walker.Execute()) {
        if (stopped) throw BreakdownError("the breakdown was stopped", true);
        if (walker.ErrorCode() != 0)
            throw BreakdownError(
                std::string("the folder could not be read: ") + std::strerror(walker.ErrorCode()),
                false);
    }

    Breakdown result;
    // Nothing found gives no lines and folder_bytes 0.
    if (folders.empty()) return result;

    std::vector<std::uint64_t> bytes(folders.size(), 0);
    if (!isFolder) {
        bytes[0] = fileBytes;
    } else {
        // Branch depth needed is the deepest rel's separator count plus one: "a/b" asks for 2
        // levels.
        unsigned levels = 0;
        for (const Folder& f : folders) {
            if (f.rel.empty()) continue;
            levels = std::max<unsigned>(
                levels, 1 + static_cast<unsigned>(std::count(f.rel.begin(), f.rel.end(), '/')));
        }
        TotalsScan scan;
        ScanFolder(request, levels, scan);
        bytes[0] = scan.FilesSize();
        const auto& branches = scan.BranchSizes();
        for (std::size_t i = 1; i < folders.size(); ++i) {
            const auto it = branches.find(folders[i].rel);
            // A folder missing from the scan's branches keeps 0 bytes.
            if (it != branches.end()) bytes[i] = it->second;
        }
    }

    const std::string unit = kIdeographicSpace + UnitNameOf(request.unit);
    result.folder_bytes = bytes[0];
    result.lines.reserve(folders.size());
    for (std::size_t i = 0; i < folders.size(); ++i) {
        result.lines.push_back(folders[i].name + "\t\t\t" +
                               std::to_string(SizeInUnit(bytes[i], request.unit)) + unit);
    }
    // Sorting comes before indenting, because the prefixes would otherwise change the order.
    std::sort(result.lines.begin(), result.lines.end(),
              [](const std::string& a, const std::string& b) { return BreakdownLineLess(a, b); });
    IndentBreakdown(result.lines, baseDepth);
    return result;
}

}  // namespace service
