/*
 * Plans, takes and gives back the entries through which a user may write in the POSIX access lists
 * of a folder and of what it holds, and opens, compacts and empties the record of what was taken.
 * PlanSecurityControl only reads and yields a RestrictionPlan, TakePlanned applies plans, and
 * ReleaseSecurityControl and ReleaseEveryKeptRestriction give back what a KeptRestriction names.
 * Per-path work runs in parallel through SideBySide: each task writes only its own slot of a
 * presized vector, and the results are then read in order on the calling thread, so logging stays
 * sequential. Texts go to the log in CP932 and reach the file system in UTF-8.
 */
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
#include <unordered_set>

#include "foundation/file_security.h"
#include "foundation/posix_acl.h"
#include "foundation/search_file.h"
#include "foundation/sjis.h"
#include "foundation/write_right.h"

namespace service {

namespace {

// UTF-8 to CP932 for the log. When the conversion fails, the text is passed on unchanged rather
// than lost.
std::string Cp(const std::string& sysPath) {
    std::string cp;
    return sjis::TryFromUtf8(sysPath, cp) ? cp : sysPath;
}

// Builds the four log lines in a fixed order: the folder label and folder, the file label and
// path, the step name, then the message. The labels are converted once and kept in function
// statics.
std::vector<std::string> Detail(const std::string& folder, const std::string& path,
                                const std::string& message, const char* step) {
    static const std::string folderLabel = sjis::FromUtf8("設定フォルダ : ");
    static const std::string fileLabel = sjis::FromUtf8("設定ファイル : ");
    return {folderLabel + folder, fileLabel + path, step, message};
}

// A failing path is reported one by one up to here, then by number: anyone who may write in
// the folder can make any number of them.
constexpr std::size_t kFailuresShown = 5;

// One place to plan: the path is kept for the log and for pathList, and the system path is the one
// passed to the access-list calls.
struct Target {
    std::string path;     // CP932, as the walk reports it
    std::string sysPath;  // as the file system names it
};

// Runs `work(k)` for k below `count`, side by side on the machine's cores in slices of 64.
template <class Work>
void SideBySide(std::size_t count, const Work& work) {
    // The thread count is the core count, capped at one thread per 256 items and never less than
    // one core. Example: 1000 items on 8 cores gives (1000+255)/256 = 4 threads; 100 items gives
    // 1, so only the caller works; 0 items gives 0 extra threads, and run() finds nothing to do.
    const unsigned n = static_cast<unsigned>(std::min<std::size_t>(
        std::max(1u, std::thread::hardware_concurrency()), (count + 255) / 256));
    // Shared cursor. Each fetch_add claims the next 64 indices, so every k below count is handed
    // to exactly one thread.
    std::atomic<std::size_t> next{0};
    auto run = [&] {
        // The last slice is cut at count. Example: with count 100, the second claim starts at 64
        // and runs k from 64 to 99.
        for (std::size_t i; (i = next.fetch_add(64)) < count;)
            for (std::size_t k = i; k < std::min(i + 64, count); ++k) work(k);
    };
    std::vector<std::thread> threads;
    // If the system refuses to start a thread, the threads already started and the calling thread
    // still drain every slice, since they all share `next`.
    try {
        for (unsigned t = 1; t < n; ++t) threads.emplace_back(run);
    } catch (const std::system_error&) {
    }
    // The calling thread works as well, so no worker needs to start for small counts.
    run();
    for (auto& t : threads) t.join();
}

// CP932 to UTF-8, falling back to the bytes as they are, for the UTF-8 lines of the uninstall
// report.
std::string Utf8(const std::string& cp932) {
    std::string utf8;
    return sjis::TryToUtf8(cp932, utf8) ? utf8 : cp932;
}

// The name of a user or group for a line an administrator acts on; the number when it has none.
std::string UserName(std::uint32_t uid) {
    // Fixed 16 KiB buffer for the reentrant lookup. If the lookup errors or finds no entry, the
    // number is returned as text instead.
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
    // Joins the entries with ", ". Example: the owning group's entry and a named user's entry in
    // the default list give "group::, default:user:NAME".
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
    // The reason is always given. The hand-repair advice is added only when the taken entries of
    // that path are known.
    std::string text = o.status.why() + "; it stays recorded and is tried again";
    if (recorded)
        text += "; to give it back by hand, add w to " + EntriesByHand(*recorded) + " of " + o.path +
                " (setfacl -m, keeping each entry's r and x)";
    return text;
}

}  // namespace

bool GetSecurityStatus(ServiceLog& log, const std::string& shortUserName,
                       const std::string& folder) {
    // Answers false, without a log line, when the file is not reported as NTFS or has no access
    // list. Only exceptions are logged.
    bool result = false;
    try {
        TNTFileSecurity security;
        security.SetFileName(folder);
        if (!security.IsNTFS()) return false;
        TAccessControlList* list = security.AccessList();
        if (!list) return false;
        // Reads the folder's own list only, not the lists of what it holds.
        result = !writerule::IsRestricted(writerule::View(*list), shortUserName);
    } catch (const std::exception& e) {
        log.WriteLog(kLogAccessRightsFailed, {"GetSecurityStatus.", e.what()});
        return false;
    }
    return result;
}

RestrictionPlan PlanSecurityControl(ServiceLog& log, std::vector<std::string>& pathList,
                                    bool foldersOnly, const std::string& shortUserName,
                                    const std::string& folder) {
    // Every early return below hands back this plan with no paths, meaning nothing to take.
    RestrictionPlan plan{shortUserName, folder, {}};
    // Tracks the path being handled so that an exception is logged against it.
    std::string current = folder;
    try {
        TNTFileSecurity security;
        security.SetFileName(folder);
        if (!security.IsNTFS()) return plan;
        const writeright::UserIds ids = writeright::IdsOf(shortUserName);
        // A name that resolves to no user or group ids leaves nothing to plan.
        if (!ids.Any()) return plan;

        pathList.clear();
        std::vector<Target> targets;
        const std::string sysFolder = sjis::ToUtf8(folder);
        struct stat st {};
        // lstat does not follow a link, so a folder given as a symbolic link is detected and not
        // planned.
        if (::lstat(sysFolder.c_str(), &st) != 0) return plan;
        if (S_ISLNK(st.st_mode)) return plan;
        // A plain file is its own single target; no walk is made.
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
                // Files and other entries are gathered apart from the folders and appended after
                // them, or dropped when foldersOnly is set.
                if (!foldersOnly) entries.push_back({name, data.SysPath});
            });
            const bool complete = search.Execute();
            // The folders first, then the entries folder by folder, as the lister reports them.
            targets.insert(targets.end(), entries.begin(), entries.end());
            // An unfinished listing with no error code is not logged.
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
        // Presized so that each parallel task fills only its own index. Unfilled results stay
        // NothingToDo.
        std::vector<writeright::TakenPath> planned(targets.size());
        std::vector<writeright::Status> results(targets.size(), writeright::Status::NothingToDo());
        SideBySide(targets.size(), [&](std::size_t k) {
            // Reads only. PlanOnPath fills planned[k] with the user's entries that grant writing.
            results[k] = writeright::PlanOnPath(targets[k].sysPath, ids, planned[k]);
        });
        std::size_t failures = 0;
        // The lister may name a folder twice (as a folder and as an entry): planned once.
        std::unordered_set<std::string> seen;
        // Runs sequentially in walk order, so the failures logged one by one are the first five in
        // that order.
        for (std::size_t k = 0; k < targets.size(); ++k) {
            const writeright::Status& result = results[k];
            if (result.code() == writeright::Status::Code::Failed) {
                current = targets[k].path;
                // Counts every failure but logs only the first kFailuresShown. Example: 12
                // failures give 5 detailed lines, then one line reading "12 paths could not be
                // restricted".
                if (failures++ < kFailuresShown)
                    log.WriteLog(kLogAccessRightsFailed,
                                 Detail(folder, targets[k].path, Cp(result.why()),
                                        "SetSecurityControl."));
                continue;
            }
            // Else nothing to take there: a link, gone since the walk, or nothing of his grants w.
            if (result.code() == writeright::Status::Code::Done &&
                seen.insert(planned[k].path).second)
                plan.paths.push_back(std::move(planned[k]));
        }
        if (failures > kFailuresShown)
            log.WriteLog(kLogAccessRightsFailed,
                         Detail(folder, folder,
                                std::to_string(failures) + " paths could not be restricted",
                                "SetSecurityControl."));
        pathList.clear();
    } catch (const std::exception& e) {
        // The plan gathered so far is still returned, so a failure midway yields a partial or
        // empty plan.
        log.WriteLog(kLogAccessRightsFailed, Detail(folder, current, e.what(), "SetSecurityControl."));
    }
    return plan;
}

std::vector<std::vector<writeright::TakenPath>> TakePlanned(ServiceLog& log,
                                                            const std::vector<RestrictionPlan>& plans) {
    // Flattens every (plan, path) pair into one list, so the parallel pass spreads all plans'
    // paths over the threads together.
    struct One {
        std::size_t plan, path;
    };
    std::vector<One> all;
    std::vector<std::vector<writeright::TakenPath>> taken(plans.size());
    std::vector<writeright::UserIds> ids(plans.size());
    for (std::size_t p = 0; p < plans.size(); ++p) {
        // The user's ids are resolved once per plan on the calling thread before the parallel
        // pass. The workers only read them.
        ids[p] = writeright::IdsOf(plans[p].user);
        // Presized so each worker writes its own slot. A path that is not taken keeps an empty
        // TakenPath.
        taken[p].resize(plans[p].paths.size());
        for (std::size_t i = 0; i < plans[p].paths.size(); ++i) all.push_back({p, i});
    }
    std::vector<writeright::Status> results(all.size(), writeright::Status::NothingToDo());
    SideBySide(all.size(), [&](std::size_t k) {
        const One& o = all[k];
        results[k] = writeright::TakePlannedOnPath(plans[o.plan].paths[o.path], ids[o.plan],
                                                   taken[o.plan][o.path]);
    });
    std::vector<std::size_t> failures(plans.size(), 0);
    for (std::size_t k = 0; k < all.size(); ++k) {
        // Gone or another object since the plan: nothing taken there, and the record is
        // corrected to what was taken.
        if (results[k].code() != writeright::Status::Code::Failed) continue;
        const RestrictionPlan& plan = plans[all[k].plan];
        // The failure count is kept per plan, so each folder gets its own first kFailuresShown
        // lines and its own total.
        if (failures[all[k].plan]++ < kFailuresShown)
            log.WriteLog(kLogAccessRightsFailed,
                         Detail(plan.folder, Cp(plan.paths[all[k].path].path),
                                Cp(results[k].why()), "SetSecurityControl."));
    }
    for (std::size_t p = 0; p < plans.size(); ++p)
        if (failures[p] > kFailuresShown)
            log.WriteLog(kLogAccessRightsFailed,
                         Detail(plans[p].folder, plans[p].folder,
                                std::to_string(failures[p]) + " paths could not be restricted",
                                "SetSecurityControl."));
    return taken;
}

writeright::Status ReleaseSecurityControl(ServiceLog& log, writeright::KeptRestriction& kept,
                                          std::set<std::string>& told) {
    // Release updates `kept`. Paths still outstanding afterwards remain in it.
    const writeright::ReleaseOutcome outcome = writeright::Release(kept);
    std::size_t left = 0, fresh = 0;
    const writeright::Status* first = nullptr;
    // `left` counts every path not given back. `fresh` counts only those not already reported in
    // this run.
    for (const writeright::PathOutcome& o : outcome.paths) {
        if (o.status.ok()) continue;
        ++left;
        if (!first) first = &o.status;
        // The key is made of user, folder and path separated by newlines. A path already in `told`
        // counts towards the status but is not logged again.
        if (!told.insert(kept.user + '\n' + kept.folder + '\n' + o.path).second) continue;
        // Beyond the first kFailuresShown new paths, only the count grows. Example: 8 new failures
        // give 5 lines, then "3 more paths".
        if (fresh++ >= kFailuresShown) continue;
        // Looks the path up in `kept` after the release, so the advice names the entries still
        // recorded there.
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
    // No path left means Done, including when `outcome` is empty.
    if (!first) return writeright::Status::Done();
    // Example of the message: "3 of 10 paths not given back yet".
    const std::string why = std::to_string(left) + " of " + std::to_string(outcome.paths.size()) +
                            " paths not given back yet";
    // The kind of the first path left decides the status: a real failure carries its error;
    // anything else is reported as NotFound.
    return first->code() == writeright::Status::Code::Failed
               ? writeright::Status::Failed(first->error(), why)
               : writeright::Status::NotFound(why);
}

std::vector<std::string> OpenRestrictionRecord(ServiceState& state) {
    std::vector<std::string> warnings;
    // The record is dropped first, so a failure to find the root leaves the state with no record
    // at all.
    state.record.reset();
    std::string root;
    try {
        root = state.FilePath("");
    } catch (const std::exception& e) {
        warnings.push_back(std::string(e.what()) +
                           "; the write restrictions cannot be recorded: none is set or given back");
        return warnings;
    }
    state.record = std::make_unique<writeright::RestrictionRecord>(root);
    // Waits up to kSettingsLockWait. When the lock is not obtained, the record object stays in the
    // state but is not loaded.
    if (const writeright::Status s = state.record->Lock(kSettingsLockWait); !s.ok()) {
        warnings.push_back(Cp(s.why()) +
                           "; no write restriction is set or given back until it is free (tried "
                           "again at each check)");
        return warnings;
    }
    // A load failure is only a warning. The record stays in the state, and its notes are still
    // collected below.
    if (const writeright::Status s = state.record->Load(); !s.ok()) {
        warnings.push_back(
            Cp(s.why()) +
            ". The file is kept as it stands. The users it names stay restricted until the file "
            "is mended or their right to write is given back by hand (setfacl -m); no new write "
            "restriction is set while the file cannot be read (nothing may be taken without a "
            "record of it): mend the file or move it away, then restart the service");
    }
    for (const std::string& note : state.record->Notes()) warnings.push_back(Cp(note));
    return warnings;
}

void CloseRestrictionRecord(ServiceState& state, ServiceLog& log) {
    if (!state.record) return;
    // Only a record reported Usable is compacted. The reset below happens in every case.
    if (state.record->Usable()) {
        if (const writeright::Status s = state.record->Compact(); !s.ok())
            log.WriteLog(kLogAccessRightsFailed,
                         {"TarvixServiceStop.",
                          Cp(s.why()) + "; the record is kept as it was written before"});
    }
    state.record.reset();
}

bool ReleaseEveryKeptRestriction(ServiceState& state, std::vector<std::string>& releasedLines,
                                 std::vector<std::string>& problems) {
    std::string root;
    try {
        root = state.FilePath("");
    } catch (const std::exception& e) {
        problems.push_back(std::string("The write restrictions could not be given back: ") + e.what());
        return false;
    }
    // A separate record object, not the one in the state.
    writeright::RestrictionRecord record(root);
    // -uninstall has just stopped the service: its lock goes with the process.
    writeright::Status s = record.Lock(std::chrono::seconds(5));
    // Loading happens only when the lock was obtained. Either failure ends the call with nothing
    // given back.
    if (s.ok()) s = record.Load();
    if (!s.ok()) {
        problems.push_back("The write restrictions could not be given back: " + s.why());
        return false;
    }
    for (const std::string& note : record.Notes()) problems.push_back(note);
    bool all = true;
    // Release changes the restriction it is given, so the loop works on copies. The record's own
    // entry, read below as `was`, shows what was recorded before.
    std::vector<writeright::KeptRestriction> copy;
    for (const auto& [key, r] : record.Kept().All()) copy.push_back(r);
    for (writeright::KeptRestriction& r : copy) {
        const writeright::ReleaseOutcome outcome = writeright::Release(r);
        const std::string who = Utf8(r.user) + " on " + Utf8(r.folder);
        writeright::RestrictionRecord::Batch batch;
        if (outcome.Complete()) {
            releasedLines.push_back("Write restriction given back: " + who);
            // Everything is back, so the whole restriction is marked ended in the record.
            batch.Ended(r.user, r.folder);
        } else {
            all = false;
            for (const writeright::PathOutcome& o : outcome.paths) {
                if (o.status.ok()) continue;
                const auto it = std::find_if(r.paths.begin(), r.paths.end(),
                                             [&](const writeright::TakenPath& p) { return p.path == o.path; });
                problems.push_back("Write restriction of " + who + " not given back on " + o.path +
                                   ": " + LeftText(o, it != r.paths.end() ? &*it : nullptr));
            }
            const writeright::KeptRestriction* was = record.Find(r.user, r.folder);
            // A path in the recorded entry that no longer appears in the released copy was given
            // back, and it is recorded as such one path at a time.
            for (const writeright::TakenPath& p : was->paths)
                if (std::none_of(r.paths.begin(), r.paths.end(),
                                 [&](const writeright::TakenPath& left) { return left.path == p.path; }))
                    batch.GivenBack(r.user, r.folder, p.path);
            // The releasing flag is written only when it is not already set.
            if (!was->releasing) batch.Releasing(r.user, r.folder, true);
        }
        // Written even when the append fails: the rewrite at the end carries it.
        (void)record.Append(batch, false);
    }
    // The final sync decides the outcome for the record. On failure, `all` becomes false even when
    // every release succeeded.
    if (s = record.Sync(); !s.ok()) {
        problems.push_back("The record of the write restrictions could not be written: " + s.why() +
                           "; a later release gives back again what it still names");
        all = false;
    }
    return all;
}

}  // namespace service
