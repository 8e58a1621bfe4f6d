// The write restrictions the service has set, kept with what each took, so that a release gives
// back exactly that. Held in memory here; the record on disk that they come from and go to,
// with its lock, is writeright::RestrictionRecord (foundation/restriction_record.h).
//
// A restriction is known by the user's short name and the entry's folder as the user table
// writes them (CP932).
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "foundation/write_right.h"

namespace writeright {

struct KeptRestriction {
    std::string user;    // short user name, CP932
    std::string folder;  // the entry's folder (or file), CP932, as the table has it
    // The release has begun: the paths left are those that could not be given back yet.
    bool releasing = false;
    std::vector<TakenPath> paths;
};

class KeptRestrictions {
  public:
    using Key = std::pair<std::string, std::string>;  // user, folder
    KeptRestriction* Find(const std::string& user, const std::string& folder);
    const KeptRestriction* Find(const std::string& user, const std::string& folder) const;
    // The restriction of the user on the folder, made when there is none. The reference stays
    // good until that restriction is removed.
    KeptRestriction& Get(const std::string& user, const std::string& folder);
    void Remove(const std::string& user, const std::string& folder);
    // By user, then folder.
    const std::map<Key, KeptRestriction>& All() const { return items_; }
    bool Empty() const { return items_.empty(); }

  private:
    std::map<Key, KeptRestriction> items_;
};

// Adds what was taken on one path to the restriction (the path's earlier record, for the same
// file, keeps its entries too). A record of another object under the same name stays beside it
// when its handle can find that object elsewhere; one without a handle is replaced.
void Merge(KeptRestriction& restriction, TakenPath taken);
// The same for what one pass took on many paths.
void Merge(KeptRestriction& restriction, std::vector<TakenPath> taken);

// What a release did on one recorded path.
struct PathOutcome {
    std::string path;  // system path, as recorded
    Status status;     // ok(): back (or gone for good); else it stays recorded
};
struct ReleaseOutcome {
    std::vector<PathOutcome> paths;  // every path the restriction held, in its order
    // Every path has back what was taken or is gone: the restriction is over.
    bool Complete() const;
};
// Gives back what the restriction took, path by path (each onto the object it was taken from,
// wherever it is now); the paths given back or gone leave it, the others stay (with `releasing`
// set), so a later release tries them again.
ReleaseOutcome Release(KeptRestriction& restriction);

}  // namespace writeright
