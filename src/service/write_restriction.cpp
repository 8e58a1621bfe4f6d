#include "service/write_restriction.h"

#include <sys/stat.h>

#include <cstring>
#include <exception>
#include <memory>

#include "foundation/file_security.h"
#include "foundation/posix_acl.h"
#include "foundation/search_file.h"
#include "foundation/sjis.h"

namespace service {

namespace {

const std::string kCrLf = "\r\n";

std::string Detail(const std::string& folder, const std::string& path, const std::string& message) {
    static const std::string folderLabel = sjis::FromUtf8("設定フォルダ : ");
    static const std::string fileLabel = sjis::FromUtf8("設定ファイル : ");
    return folderLabel + SafeText(folder) + kCrLf + fileLabel + SafeText(path) + kCrLf +
           "SetSecurityControl." + kCrLf + message;
}

// Whether an entry already grants what `mask` grants. Lists hold read, write and execute only;
// a regular file keeps its execute bits whatever the mask says, so they are not compared there.
bool AlreadyHolds(std::uint32_t current, std::uint32_t mask, bool regularFile) {
    std::uint8_t have = posixacl::PermsFromMask(current);
    std::uint8_t want = posixacl::PermsFromMask(mask);
    if (regularFile) {
        have &= static_cast<std::uint8_t>(~posixacl::PERM_EXECUTE);
        want &= static_cast<std::uint8_t>(~posixacl::PERM_EXECUTE);
    }
    return have == want;
}

struct Target {
    std::string path;     // CP932, as the walk reports it
    std::string sysPath;  // as the file system names it
};

}  // namespace

bool AccountMatches(const std::string& accountName, const std::string& shortUserName) {
    if (shortUserName.empty()) return false;
    // The backslash is searched as a whole character: a Shift_JIS second byte may be 0x5C.
    std::size_t start = 0;
    for (std::size_t i = 0; i < accountName.size(); ++i) {
        const auto c = static_cast<unsigned char>(accountName[i]);
        if (sjis::IsLeadByte(c) && i + 1 < accountName.size()) {
            ++i;
            continue;
        }
        if (c == '\\') start = i + 1;
    }
    return accountName.compare(start, std::string::npos, shortUserName) == 0;
}

std::string SafeText(const std::string& cp932) {
    std::string out = cp932;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const auto c = static_cast<unsigned char>(out[i]);
        if (sjis::IsLeadByte(c) && i + 1 < out.size()) {
            ++i;
            continue;
        }
        if (c < 0x20 || c == 0x7F) out[i] = '?';
    }
    return out;
}

bool GetSecurityStatus(ServiceLog& log, const std::string& shortUserName,
                       const std::string& folder) {
    bool result = false;
    try {
        TNTFileSecurity security;
        security.SetFileName(folder);
        if (!security.IsNTFS()) return false;
        TAccessControlList* list = security.AccessList();
        if (!list) return false;
        for (int i = 0; i < list->Count(); ++i) {
            const TAccessItem* item = list->Items(i);
            if (AccountMatches(item->UserName(), shortUserName) && (item->Mask() & 0x2)) {
                result = true;
            }
        }
    } catch (const std::exception& e) {
        log.WriteLog(22, "GetSecurityStatus." + kCrLf + e.what());
        return false;
    }
    return result;
}

bool SetSecurityControl(ServiceLog& log, std::vector<std::string>& pathList, bool foldersOnly,
                        const std::string& shortUserName, const std::string& folder,
                        std::uint32_t mask) {
    bool result = false;
    std::string current = folder;
    try {
        TNTFileSecurity security;
        security.SetFileName(folder);
        if (!security.IsNTFS()) return false;
        if (!security.AccessList()) return false;

        pathList.clear();
        std::vector<Target> targets;
        const std::string sysFolder = sjis::ToUtf8(folder);
        struct stat st {};
        if (::lstat(sysFolder.c_str(), &st) != 0) return false;
        if (S_ISLNK(st.st_mode)) return false;
        if (!S_ISDIR(st.st_mode)) {
            targets.push_back({folder, sysFolder});
        } else {
            TSearchFile search;
            search.SetDirectory(folder);
            search.SetRecursive(true);
            search.SetSearchName("*.*");
            search.SetOnFindDir([&](TSearchFile&, const std::string& name, TSearchFileData& data,
                                    bool&, bool&) { targets.push_back({name, data.SysPath}); });
            std::vector<Target> entries;
            search.SetOnFind([&](TSearchFile&, const std::string& name, TSearchFileData& data,
                                 bool&) {
                if (!foldersOnly) entries.push_back({name, data.SysPath});
            });
            const bool complete = search.Execute();
            // The folders first, then the entries folder by folder, as the lister reports them.
            targets.insert(targets.end(), entries.begin(), entries.end());
            if (!complete && search.ErrorCode() != 0) {
                // What was listed is still rewritten; the rest waits for the next pass.
                log.WriteLog(22, Detail(folder, folder,
                                        std::string("incomplete listing: ") +
                                            std::strerror(search.ErrorCode())));
            }
        }
        for (const Target& t : targets) pathList.push_back(t.path);

        for (const Target& t : targets) {
            current = t.path;
            struct stat es {};
            // Links are never rewritten nor passed through; a link is no reason to stop.
            if (::lstat(t.sysPath.c_str(), &es) != 0 || S_ISLNK(es.st_mode)) continue;
            std::string back;
            if (!sjis::TryToUtf8(t.path, back) || back != t.sysPath) {
                log.WriteLog(22, Detail(folder, t.path, "the name has no Shift_JIS form"));
                continue;
            }
            security.SetFileName(t.path);
            TAccessControlList* list = security.AccessList();
            if (!list) continue;
            const bool regular = S_ISREG(es.st_mode);
            for (int i = 0; i < list->Count(); ++i) {
                TAccessItem* item = list->Items(i);
                if (!AccountMatches(item->UserName(), shortUserName)) continue;
                try {
                    if (!AlreadyHolds(item->Mask(), mask, regular)) item->SetMask(mask);
                    result = true;
                } catch (const std::exception& e) {
                    log.WriteLog(22, Detail(folder, t.path, e.what()));
                }
            }
        }
        pathList.clear();
    } catch (const std::exception& e) {
        log.WriteLog(22, Detail(folder, current, e.what()));
    }
    return result;
}

}  // namespace service
