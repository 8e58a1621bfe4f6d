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

// What a restriction of the user on the folder would take, found without writing anything:
// the folder's access lists, those of every folder below it and, unless `foldersOnly`, those of
// every entry inside them (for a file: the file's own lists); per path the user's own entries
// that grant writing (writeright: never the mask or another entry). Symbolic links are neither
// followed nor planned. `pathList` is the state's PathList. The lists are read side by side.
struct RestrictionPlan {
    std::string user, folder;                  // CP932
    std::vector<writeright::TakenPath> paths;  // only paths with something to take
};
RestrictionPlan PlanSecurityControl(ServiceLog& log, std::vector<std::string>& pathList,
                                    bool foldersOnly, const std::string& shortUserName,
                                    const std::string& folder);

// Takes what the plans name, once it is recorded: on each path only the planned entries that
// still grant writing, on the object that was planned. Per plan, per path, what was taken
// (no entries: nothing there); failures are logged as kind 22 (the first few, then their
// number). The paths are taken side by side.
std::vector<std::vector<writeright::TakenPath>> TakePlanned(ServiceLog& log,
                                                            const std::vector<RestrictionPlan>& plans);

// Gives back what `kept` took. Done when everything is back (or gone for good); else each path
// left stays in `kept` and is logged as kind 22 with the user and the entries to give w back to
// by hand - once per path while `told` (the caller's, for a service run) remembers it, the first
// few of a release one by one, then their number.
writeright::Status ReleaseSecurityControl(ServiceLog& log, writeright::KeptRestriction& kept,
                                          std::set<std::string>& told);

// Locks and reads the record of the restrictions at the service's start (state.record); the
// texts (CP932) of the warnings: a record that cannot be read or locked (what becomes of the
// restrictions it names and of new ones), an append a crash cut.
std::vector<std::string> OpenRestrictionRecord(ServiceState& state);
// Rewrites the record with what is in force, at the stop; a failure is logged as kind 22 (the
// journal as it stands is still whole).
void CloseRestrictionRecord(ServiceState& state, ServiceLog& log);

// Gives back every kept restriction, for a service that is removed: `released` gets a line
// (UTF-8) per folder given back, `problems` one per path that could not be given back, with how
// to do it by hand (those stay kept), or why nothing could be read. False when there are problems.
bool ReleaseEveryKeptRestriction(ServiceState& state, std::vector<std::string>& released,
                                 std::vector<std::string>& problems);

}  // namespace service
