// Taking away and giving back a user's right to write in a quota folder, through the access
// lists of the folder and of what it holds.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "foundation/kept_restrictions.h"
#include "foundation/write_restriction_rule.h"
#include "service/service_log.h"
#include "service/service_state.h"

namespace service {

// True when the user can still write to the folder itself (its own access list). Failures are
// logged as kind 22 and answer false.
bool GetSecurityStatus(ServiceLog& log, const std::string& shortUserName,
                       const std::string& folder);

// Takes the user's right to write away in the folder's access lists, in those of every folder
// below it and, unless `foldersOnly`, in those of every entry inside them (for a file: the
// file's own lists), and adds what it took to `kept` (writeright: only the write permission of
// the user's own entries, never the mask or another entry). Symbolic links are neither followed
// nor changed; a path where the user's entries hold no write permission is not written. True
// when this call took something. `pathList` is the state's PathList.
bool SetSecurityControl(ServiceLog& log, std::vector<std::string>& pathList, bool foldersOnly,
                        const std::string& shortUserName, const std::string& folder,
                        writeright::KeptRestriction& kept);

// Gives back what `kept` took. Done when everything is back (or gone for good); else each path
// left stays in `kept` and is logged as kind 22 with the user and the entries to give w back to
// by hand - once per path while `told` (the caller's, for a service run) remembers it, the first
// few of a release one by one, then their number.
writeright::Status ReleaseSecurityControl(ServiceLog& log, writeright::KeptRestriction& kept,
                                          std::set<std::string>& told);

// Reads the kept restrictions from RootDir into the state; the text (CP932) of a warning when
// the file exists but cannot be read (it is then never written over).
std::optional<std::string> LoadKeptRestrictions(ServiceState& state);
// Writes them back; a failure is logged as kind 22 and the save is tried again at the next change.
void SaveKeptRestrictions(ServiceState& state, ServiceLog& log);

// Gives back every kept restriction, for a service that is removed: `released` gets a line
// (UTF-8) per folder given back, `problems` one per path that could not be given back, with how
// to do it by hand (those stay kept), or why nothing could be read. False when there are problems.
bool ReleaseEveryKeptRestriction(ServiceState& state, std::vector<std::string>& released,
                                 std::vector<std::string>& problems);

}  // namespace service
