#include "foundation/kept_restrictions.h"

#include <algorithm>
#include <unordered_map>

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
    std::unordered_map<std::string, std::size_t> at;
    at.reserve(restriction.paths.size() + taken.size());
    for (std::size_t i = 0; i < restriction.paths.size(); ++i) at.emplace(restriction.paths[i].path, i);
    for (TakenPath& t : taken) {
        if (t.entries.empty()) continue;
        const auto [it, fresh] = at.emplace(t.path, restriction.paths.size());
        if (fresh) {
            restriction.paths.push_back(std::move(t));
            continue;
        }
        TakenPath& p = restriction.paths[it->second];
        if (p.dev != t.dev || p.ino != t.ino) {
            p = std::move(t);
            continue;
        }
        for (const TakenEntry& e : t.entries)
            if (std::find(p.entries.begin(), p.entries.end(), e) == p.entries.end())
                p.entries.push_back(e);
    }
}

void Merge(KeptRestriction& restriction, TakenPath taken) {
    std::vector<TakenPath> one;
    one.push_back(std::move(taken));
    Merge(restriction, std::move(one));
}

std::vector<ReleaseFailure> Release(KeptRestriction& restriction) {
    std::vector<ReleaseFailure> failed;
    std::vector<TakenPath> left;
    restriction.releasing = true;
    for (TakenPath& p : restriction.paths) {
        if (const int err = GiveBackOnPath(p)) {
            failed.push_back({p.path, err});
            left.push_back(std::move(p));
        }
    }
    restriction.paths = std::move(left);
    return failed;
}

}  // namespace writeright
