/*
 * Keeps each write restriction in memory under its (user, folder) key, with the paths it took, and
 * gives those paths back. Get creates a restriction on first use. Merge folds newly taken paths
 * into it, matching records by path and then by SameObject. Release calls GiveBackOnPath on every
 * recorded path and keeps only the ones that failed, so a later Release retries just those.
 */
#include "foundation/kept_restrictions.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "foundation/sjis.h"

namespace writeright {

KeptRestriction* KeptRestrictions::Find(const std::string& user, const std::string& folder) {
    const auto it = items_.find(Key(user, folder));
    return it == items_.end() ? nullptr : &it->second;
}

const KeptRestriction* KeptRestrictions::Find(const std::string& user,
                                              const std::string& folder) const {
    const auto it = items_.find(Key(user, folder));
    return it == items_.end() ? nullptr : &it->second;
}

KeptRestriction& KeptRestrictions::Get(const std::string& user, const std::string& folder) {
    // try_emplace leaves an existing restriction untouched, so only a fresh one gets its user and
    // folder filled in and recorded paths are never lost.
    auto [it, fresh] = items_.try_emplace(Key(user, folder));
    if (fresh) {
        it->second.user = user;
        it->second.folder = folder;
    }
    return it->second;
}

void KeptRestrictions::Remove(const std::string& user, const std::string& folder) {
    items_.erase(Key(user, folder));
}

void Merge(KeptRestriction& restriction, std::vector<TakenPath> taken) {
    // Maps each path to its position in restriction.paths; it is a multimap because several
    // objects may be recorded under one name.
    std::unordered_multimap<std::string, std::size_t> at;
    at.reserve(restriction.paths.size() + taken.size());
    for (std::size_t i = 0; i < restriction.paths.size(); ++i) at.emplace(restriction.paths[i].path, i);
    for (TakenPath& t : taken) {
        if (t.entries.empty()) continue;
        std::optional<std::size_t> same, replaced;
        const auto [first, last] = at.equal_range(t.path);
        // A matching object ends the scan; otherwise the last record under this name that has no
        // handle becomes the one to replace.
        for (auto it = first; it != last && !same; ++it) {
            const TakenPath& p = restriction.paths[it->second];
            if (SameObject(p, t))
                same = it->second;
            else if (p.handle.empty())
                replaced = it->second;
        }
        if (same) {
            TakenPath& p = restriction.paths[*same];
            // The entries are unioned, so an entry already present (by ==) is not added twice.
            for (const TakenEntry& e : t.entries)
                if (std::find(p.entries.begin(), p.entries.end(), e) == p.entries.end())
                    p.entries.push_back(e);
        } else if (replaced) {
            // Nothing recorded finds that object elsewhere: the path's new object stands for it.
            restriction.paths[*replaced] = std::move(t);
        } else {
            // The object recorded under this name may live on elsewhere (moved aside): both stay.
            at.emplace(t.path, restriction.paths.size());
            restriction.paths.push_back(std::move(t));
        }
    }
}

void Merge(KeptRestriction& restriction, TakenPath taken) {
    std::vector<TakenPath> one;
    one.push_back(std::move(taken));
    Merge(restriction, std::move(one));
}

bool ReleaseOutcome::Complete() const {
    // A restriction with no paths counts as complete.
    return std::all_of(paths.begin(), paths.end(), [](const PathOutcome& o) { return o.status.ok(); });
}

ReleaseOutcome Release(KeptRestriction& restriction) {
    ReleaseOutcome outcome;
    std::vector<TakenPath> left;
    restriction.releasing = true;
    std::string sysFolder;
    // If the folder does not convert from CP932, GiveBackOnPath gets an empty folder.
    if (!sjis::TryToUtf8(restriction.folder, sysFolder)) sysFolder.clear();
    for (TakenPath& p : restriction.paths) {
        Status status = GiveBackOnPath(p, sysFolder);
        if (!status.ok()) left.push_back(p);
        outcome.paths.push_back({p.path, std::move(status)});
    }
    // Only the failed paths were copied into `left`, so the paths given back drop out here.
    restriction.paths = std::move(left);
    return outcome;
}

}  // namespace writeright
