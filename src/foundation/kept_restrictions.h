// The write restrictions the service has set, kept with what each took, so that a release gives
// back exactly that. The service owns the file (restrictions.dat in RootDir, beside the settings
// files); the console's release on this computer and "TarvoService -uninstall" release through
// it as well, while the service is stopped.
//
//   writeright::KeptRestrictions kept;
//   kept.Load(file, &reason);                     // Missing: none kept
//   if (auto* r = kept.Find(user, folder)) {
//       if (writeright::Release(*r).Complete())       // what could not be given back stays
//           kept.Remove(user, folder);
//   }
//   kept.Save(file);
//
// A restriction is known by the user's short name and the entry's folder as the user table
// writes them (CP932). The file is text: a first line naming it, then per restriction a line
// "R user folder releasing" followed by its paths "P device inode entries fsid btime handle path"
// (btime "sec.nsec" or "-", handle hex or "-"; an earlier build's line lacks the three); names
// and paths have every byte below 0x21, "%" and 0x7F written as %XX, so any name fits on its line.
#pragma once

#include <string>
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

inline constexpr const char* kKeptRestrictionsFile = "restrictions.dat";

class KeptRestrictions {
  public:
    enum class Load { Loaded, Missing, Unreadable };
    // Replaces what is kept with the file's content. Unreadable: `reason` says why, and nothing
    // is kept (the caller must not save over the file).
    Load LoadFrom(const std::string& sysFile, std::string* reason);
    // Writes the file in one step (mode 0600); throws std::system_error.
    void SaveTo(const std::string& sysFile) const;

    KeptRestriction* Find(const std::string& user, const std::string& folder);
    // The restriction of the user on the folder, made when there is none.
    KeptRestriction& Get(const std::string& user, const std::string& folder);
    void Remove(const std::string& user, const std::string& folder);
    const std::vector<KeptRestriction>& All() const { return items_; }
    bool Empty() const { return items_.empty(); }

    // The text of the file, and reading it back (false: not such a text).
    std::string Text() const;
    bool FromText(const std::string& text, std::string* reason);

  private:
    std::vector<KeptRestriction> items_;
};

// Adds what was taken on one path to the restriction (the path's earlier record, for the same
// file, keeps its entries too; a record of a file the path no longer names is replaced).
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
