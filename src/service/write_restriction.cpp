#include "service/write_restriction.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <system_error>
#include <thread>

#include "foundation/file_security.h"
#include "foundation/posix_acl.h"
#include "foundation/search_file.h"
#include "foundation/sjis.h"
#include "foundation/write_right.h"

namespace service {

namespace {

std::string Cp(const std::string& sysPath) {
    std::string cp;
    return sjis::TryFromUtf8(sysPath, cp) ? cp : sysPath;
}

std::vector<std::string> Detail(const std::string& folder, const std::string& path,
                                const std::string& message, const char* step) {
    static const std::string folderLabel = sjis::FromUtf8("設定フォルダ : ");
    static const std::string fileLabel = sjis::FromUtf8("設定ファイル : ");
    return {folderLabel + folder, fileLabel + path, step, message};
}

// A failing path is reported one by one up to here, then by number: anyone who may write in
// the folder can make any number of them.
constexpr std::size_t kFailuresShown = 5;

struct Target {
    std::string path;     // CP932, as the walk reports it
    std::string sysPath;  // as the file system names it
};

// Whether the path needs a closer look: one of the user's entries holds the write permission,
// or its lists cannot be read here (the full way then reports why).
bool NeedsTaking(const writeright::UserIds& ids, const std::string& sysPath) {
    struct stat st {};
    posixacl::EntryList access, defaults;
    const int err = posixacl::LookWithoutFollowing(sysPath, st, access, defaults);
    if (err == ELOOP) return false;
    if (err != 0) return true;
    return writeright::UserMayBeGivenWrite(access, st.st_uid, st.st_gid, ids);
}

std::string Utf8(const std::string& cp932) {
    std::string utf8;
    return sjis::TryToUtf8(cp932, utf8) ? utf8 : cp932;
}

// The name of a user or group for a line an administrator acts on; the number when it has none.
std::string UserName(std::uint32_t uid) {
    std::vector<char> buf(16384);
    passwd pw{}, *found = nullptr;
    if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found) return pw.pw_name;
    return std::to_string(uid);
}
std::string GroupName(std::uint32_t gid) {
    std::vector<char> buf(16384);
    group gr{}, *found = nullptr;
    if (::getgrgid_r(gid, &gr, buf.data(), buf.size(), &found) == 0 && found) return gr.gr_name;
    return std::to_string(gid);
}

// The entries to give w back to by hand, as setfacl names them.
std::string EntriesByHand(const writeright::TakenPath& p) {
    std::string out;
    for (const writeright::TakenEntry& e : p.entries) {
        if (!out.empty()) out += ", ";
        if (e.in_default) out += "default:";
        switch (e.tag) {
            case posixacl::Tag::UserObj: out += "user::"; break;
            case posixacl::Tag::User: out += "user:" + UserName(e.id); break;
            case posixacl::Tag::GroupObj: out += "group::"; break;
            case posixacl::Tag::Group: out += "group:" + GroupName(e.id); break;
            case posixacl::Tag::Other: out += "other::"; break;
            case posixacl::Tag::Mask: out += "mask::"; break;
        }
    }
    return out;
}

// Why a path a release left is left, and what to do by hand (UTF-8).
std::string LeftText(const writeright::PathOutcome& o, const writeright::TakenPath* recorded) {
    std::string text = o.status.why() + "; it stays recorded and is tried again";
    if (recorded)
        text += "; to give it back by hand, add w to " + EntriesByHand(*recorded) + " of " + o.path +
                " (setfacl -m, keeping each entry's r and x)";
    return text;
}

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
        result = !writerule::IsRestricted(writerule::View(*list), shortUserName);
    } catch (const std::exception& e) {
        log.WriteLog(kLogAccessRightsFailed, {"GetSecurityStatus.", e.what()});
        return false;
    }
    return result;
}

bool SetSecurityControl(ServiceLog& log, std::vector<std::string>& pathList, bool foldersOnly,
                        const std::string& shortUserName, const std::string& folder,
                        writeright::KeptRestriction& kept) {
    // What was taken is kept whatever ends the walk: a right taken and not kept would never
    // come back.
    std::vector<writeright::TakenPath> takenPaths;
    struct Keep {
        writeright::KeptRestriction& kept;
        std::vector<writeright::TakenPath>& taken;
        ~Keep() { writeright::Merge(kept, std::move(taken)); }
    };
    bool took = false;
    std::string current = folder;
    try {
        TNTFileSecurity security;
        security.SetFileName(folder);
        if (!security.IsNTFS()) return false;
        const writeright::UserIds ids = writeright::IdsOf(shortUserName);
        if (!ids.Any()) return false;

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
                // What was listed is still restricted; the rest waits for the next pass.
                log.WriteLog(kLogAccessRightsFailed,
                             Detail(folder, folder,
                                    std::string("incomplete listing: ") +
                                        std::strerror(search.ErrorCode()),
                                    "SetSecurityControl."));
            }
        }
        for (const Target& t : targets) pathList.push_back(t.path);
        const Keep keep{kept, takenPaths};
        // Most passes find the tree as the last pass left it. The lists are read side by side
        // first; only the paths where something is left to take go the full way, in order.
        std::vector<char> look(targets.size(), 0);
        {
            const unsigned n = static_cast<unsigned>(std::min<std::size_t>(
                std::max(1u, std::thread::hardware_concurrency()), (targets.size() + 255) / 256));
            std::atomic<std::size_t> next{0};
            auto run = [&] {
                for (std::size_t i; (i = next.fetch_add(64)) < targets.size();) {
                    for (std::size_t k = i; k < std::min(i + 64, targets.size()); ++k)
                        look[k] = NeedsTaking(ids, targets[k].sysPath) ? 1 : 0;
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
        std::size_t failures = 0;
        for (std::size_t k = 0; k < targets.size(); ++k) {
            if (!look[k]) continue;
            const Target& t = targets[k];
            current = t.path;
            writeright::TakenPath taken;
            const writeright::Status status = writeright::TakeOnPath(t.sysPath, ids, taken);
            if (status.code() == writeright::Status::Code::Failed) {
                if (failures++ < kFailuresShown)
                    log.WriteLog(kLogAccessRightsFailed,
                                 Detail(folder, t.path, status.why(), "SetSecurityControl."));
                continue;
            }
            // Else a link, gone since the walk, or nothing of his grants w there.
            if (status.code() != writeright::Status::Code::Done) continue;
            takenPaths.push_back(std::move(taken));
            took = true;
        }

        if (failures > kFailuresShown)
            log.WriteLog(kLogAccessRightsFailed,
                         Detail(folder, folder,
                                std::to_string(failures) + " paths could not be restricted",
                                "SetSecurityControl."));
        pathList.clear();
    } catch (const std::exception& e) {
        log.WriteLog(kLogAccessRightsFailed, Detail(folder, current, e.what(), "SetSecurityControl."));
    }
    return took;
}

writeright::Status ReleaseSecurityControl(ServiceLog& log, writeright::KeptRestriction& kept,
                                          std::set<std::string>& told) {
    const writeright::ReleaseOutcome outcome = writeright::Release(kept);
    std::size_t left = 0, fresh = 0;
    const writeright::Status* first = nullptr;
    for (const writeright::PathOutcome& o : outcome.paths) {
        if (o.status.ok()) continue;
        ++left;
        if (!first) first = &o.status;
        if (!told.insert(kept.user + '\n' + kept.folder + '\n' + o.path).second) continue;
        if (fresh++ >= kFailuresShown) continue;
        const auto p = std::find_if(kept.paths.begin(), kept.paths.end(),
                                    [&](const writeright::TakenPath& t) { return t.path == o.path; });
        log.WriteLog(kLogAccessRightsFailed,
                     Detail(kept.folder, Cp(o.path),
                            kept.user + ": not given back: " +
                                Cp(LeftText(o, p != kept.paths.end() ? &*p : nullptr)),
                            "ReleaseSecurityControl."));
    }
    if (fresh > kFailuresShown)
        log.WriteLog(kLogAccessRightsFailed,
                     Detail(kept.folder, kept.folder,
                            std::to_string(fresh - kFailuresShown) +
                                " more paths could not be given back for " + kept.user +
                                "; they stay recorded and are tried again at each check",
                            "ReleaseSecurityControl."));
    if (!first) return writeright::Status::Done();
    const std::string why = std::to_string(left) + " of " + std::to_string(outcome.paths.size()) +
                            " paths not given back yet";
    return first->code() == writeright::Status::Code::Failed
               ? writeright::Status::Failed(first->error(), why)
               : writeright::Status::NotFound(why);
}

std::optional<std::string> LoadKeptRestrictions(ServiceState& state) {
    std::string file;
    try {
        file = state.KeptRestrictionsFile();
    } catch (const std::exception& e) {
        state.kept_unreadable = true;
        return std::string(e.what());
    }
    std::string reason;
    switch (state.kept.LoadFrom(file, &reason)) {
        case writeright::KeptRestrictions::Load::Loaded:
        case writeright::KeptRestrictions::Load::Missing:
            state.kept_unreadable = false;
            return std::nullopt;
        case writeright::KeptRestrictions::Load::Unreadable:
            break;
    }
    state.kept_unreadable = true;
    return Cp(file) + ": " + Cp(reason) +
           "; the file is kept as it stands: the write restrictions it lists are not given back "
           "by the service. Give them back by hand (setfacl) or mend the file, then restart the "
           "service. Restrictions set from now on are given back while the service runs";
}

void SaveKeptRestrictions(ServiceState& state, ServiceLog& log) {
    if (state.kept_unreadable) return;
    try {
        state.kept.SaveTo(state.KeptRestrictionsFile());
    } catch (const std::exception& e) {
        log.WriteLog(kLogAccessRightsFailed, {"SaveKeptRestrictions.", e.what()});
    }
}

bool ReleaseEveryKeptRestriction(ServiceState& state, std::vector<std::string>& releasedLines,
                                 std::vector<std::string>& problems) {
    if (const auto unreadable = LoadKeptRestrictions(state)) {
        problems.push_back("The write restrictions could not be given back: " + Utf8(*unreadable));
        return false;
    }
    if (state.kept.Empty()) return true;
    bool all = true;
    std::vector<std::pair<std::string, std::string>> released;
    std::vector<writeright::KeptRestriction> copy = state.kept.All();
    for (writeright::KeptRestriction& r : copy) {
        const writeright::ReleaseOutcome outcome = writeright::Release(r);
        const std::string who = Utf8(r.user) + " on " + Utf8(r.folder);
        if (outcome.Complete()) {
            releasedLines.push_back("Write restriction given back: " + who);
            released.emplace_back(r.user, r.folder);
            continue;
        }
        all = false;
        for (const writeright::PathOutcome& o : outcome.paths) {
            if (o.status.ok()) continue;
            const auto it = std::find_if(r.paths.begin(), r.paths.end(),
                                         [&](const writeright::TakenPath& p) { return p.path == o.path; });
            problems.push_back("Write restriction of " + who + " not given back on " + o.path +
                               ": " + LeftText(o, it != r.paths.end() ? &*it : nullptr));
        }
        *state.kept.Find(r.user, r.folder) = std::move(r);
    }
    for (const auto& [user, folder] : released) state.kept.Remove(user, folder);
    try {
        state.kept.SaveTo(state.KeptRestrictionsFile());
    } catch (const std::exception& e) {
        problems.push_back(std::string("The kept write restrictions could not be saved: ") + e.what());
        all = false;
    }
    return all;
}

}  // namespace service
