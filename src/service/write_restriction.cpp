#include "service/write_restriction.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <system_error>
#include <thread>
#include <exception>
#include <memory>

#include "foundation/file_security.h"
#include "foundation/posix_acl.h"
#include "foundation/search_file.h"
#include "foundation/sjis.h"

namespace service {

namespace {

std::vector<std::string> Detail(const std::string& folder, const std::string& path,
                                const std::string& message) {
    static const std::string folderLabel = sjis::FromUtf8("設定フォルダ : ");
    static const std::string fileLabel = sjis::FromUtf8("設定ファイル : ");
    return {folderLabel + folder, fileLabel + path, "SetSecurityControl.", message};
}

// Names without a Shift_JIS form keep their lists. Anyone who may write in the folder can make
// any number of them, so a pass reports them in one entry: the count and the first few.
constexpr std::size_t kUnconvertibleShown = 5;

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

// The ids that access-list entries carry for a user name: the account, the group of the same name,
// and Everyone for "Everyone".
struct Identity {
    bool has_uid = false, has_gid = false, everyone = false;
    uid_t uid = 0;
    gid_t gid = 0;
};

Identity Resolve(const std::string& shortUserName) {
    Identity id;
    std::string name;
    if (!sjis::TryToUtf8(shortUserName, name)) return id;
    std::vector<char> buf(16384);
    passwd pw {}, *pwr = nullptr;
    if (::getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &pwr) == 0 && pwr) {
        id.has_uid = true;
        id.uid = pw.pw_uid;
    }
    group gr {}, *grr = nullptr;
    if (::getgrnam_r(name.c_str(), &gr, buf.data(), buf.size(), &grr) == 0 && grr) {
        id.has_gid = true;
        id.gid = gr.gr_gid;
    }
    id.everyone = name == "Everyone";
    return id;
}

enum class Quick { Holds, NoEntry, Unknown };

// Reads the path's lists directly: whether every entry of the user already grants what `mask`
// grants, so that the path needs no rewrite. Unknown sends the path the full way.
Quick QuickLook(const Identity& id, const std::string& sysPath, std::uint32_t mask) {
    using posixacl::Tag;
    struct stat st {};
    posixacl::EntryList access, defaults;
    if (posixacl::LookWithoutFollowing(sysPath, st, access, defaults) != 0) return Quick::Unknown;
    const bool regular = S_ISREG(st.st_mode);
    bool any = false;
    auto check = [&](const posixacl::EntryList& list, bool isDefault) {
        for (const auto& e : list) {
            bool match = false;
            switch (e.tag) {
                case Tag::User: match = id.has_uid && e.id == id.uid; break;
                case Tag::Group: match = id.has_gid && e.id == id.gid; break;
                case Tag::UserObj: match = !isDefault && id.has_uid && st.st_uid == id.uid; break;
                case Tag::GroupObj: match = !isDefault && id.has_gid && st.st_gid == id.gid; break;
                case Tag::Other: match = id.everyone; break;
                case Tag::Mask: break;
            }
            if (!match) continue;
            any = true;
            if (!AlreadyHolds(posixacl::MaskFromPerms(posixacl::EffectivePerms(list, e)), mask, regular))
                return false;
        }
        return true;
    };
    if (!check(access, false) || !check(defaults, true)) return Quick::Unknown;
    return any ? Quick::Holds : Quick::NoEntry;
}

struct Target {
    std::string path;     // CP932, as the walk reports it
    std::string sysPath;  // as the file system names it
};

}  // namespace

bool GetSecurityStatus(ServiceLog& log, const std::string& shortUserName,
                       const std::string& folder) {
    bool result = false;
    try {
        TNTFileSecurity security;
        security.SetFileName(folder);
        if (!security.IsNTFS()) return false;
        TAccessControlList* list = security.AccessList();
        if (!list) return false;
        result = !writerule::IsRestricted(writerule::kServicePolicy, writerule::View(*list),
                                          shortUserName);
    } catch (const std::exception& e) {
        log.WriteLog(kLogAccessRightsFailed, {"GetSecurityStatus.", e.what()});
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
                log.WriteLog(kLogAccessRightsFailed, Detail(folder, folder,
                                                            std::string("incomplete listing: ") +
                                                                std::strerror(search.ErrorCode())));
            }
        }
        for (const Target& t : targets) pathList.push_back(t.path);
        const Identity identity = Resolve(shortUserName);
        // Most passes find the tree as the last pass left it. The lists are read side by side
        // first; only the paths that need a change (or a closer look) go the full way, in order.
        std::vector<Quick> quick(targets.size(), Quick::Unknown);
        {
            const unsigned n = static_cast<unsigned>(std::min<std::size_t>(
                std::max(1u, std::thread::hardware_concurrency()), (targets.size() + 255) / 256));
            std::atomic<std::size_t> next{0};
            auto run = [&] {
                for (std::size_t i; (i = next.fetch_add(64)) < targets.size();) {
                    for (std::size_t k = i; k < std::min(i + 64, targets.size()); ++k)
                        quick[k] = QuickLook(identity, targets[k].sysPath, mask);
                }
            };
            std::vector<std::thread> threads;
            try {
                for (unsigned t = 1; t < n; ++t) threads.emplace_back(run);
            } catch (const std::system_error&) {
            }
            run();
            for (auto& t : threads) t.join();
        }

        std::size_t unconvertible = 0;
        std::vector<std::string> shown;
        for (std::size_t k = 0; k < targets.size(); ++k) {
            const Target& t = targets[k];
            current = t.path;
            switch (quick[k]) {
                case Quick::Holds: result = true; continue;
                case Quick::NoEntry: continue;
                case Quick::Unknown: break;
            }
            struct stat es {};
            // Links are never rewritten nor passed through; a link is no reason to stop.
            if (::lstat(t.sysPath.c_str(), &es) != 0 || S_ISLNK(es.st_mode)) continue;
            std::string back;
            if (!sjis::TryToUtf8(t.path, back) || back != t.sysPath) {
                if (unconvertible++ < kUnconvertibleShown) shown.push_back(t.path);
                continue;
            }
            security.SetFileName(t.path);
            TAccessControlList* list = security.AccessList();
            if (!list) continue;
            const bool regular = S_ISREG(es.st_mode);
            for (int i = 0; i < list->Count(); ++i) {
                TAccessItem* item = list->Items(i);
                if (!writerule::IsUsersEntry(writerule::kServicePolicy, writerule::View(*item),
                                             shortUserName))
                    continue;
                try {
                    const std::uint32_t target =
                        writerule::MaskAfter(writerule::kServicePolicy, item->Mask(), mask);
                    if (!AlreadyHolds(item->Mask(), target, regular)) item->SetMask(target);
                    result = true;
                } catch (const std::exception& e) {
                    log.WriteLog(kLogAccessRightsFailed, Detail(folder, t.path, e.what()));
                }
            }
        }
        if (unconvertible > 0) {
            std::vector<std::string> detail = Detail(
                folder, shown.front(),
                std::to_string(unconvertible) +
                    (unconvertible == 1 ? " name has" : " names have") +
                    " no Shift_JIS form; their access lists are left as they are" +
                    (unconvertible > shown.size() ? "; the first " + std::to_string(shown.size()) + ":"
                                                  : ":"));
            detail.insert(detail.end(), shown.begin(), shown.end());
            log.WriteLog(kLogAccessRightsFailed, detail);
        }
        pathList.clear();
    } catch (const std::exception& e) {
        log.WriteLog(kLogAccessRightsFailed, Detail(folder, current, e.what()));
    }
    return result;
}

}  // namespace service
