// Taking away and giving back a user's right to write in a quota folder, through the access
// lists of the folder and of what it holds.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/write_restriction_rule.h"
#include "service/service_log.h"
#include "service/service_state.h"

namespace service {

// Which entries are the user's, when the user is restricted and how masks are written: the
// service's side of writerule (foundation/write_restriction_rule.h).
using writerule::kReleaseMask;
using writerule::kRestrictionMask;

// True when the user can still write to the folder itself (its own access list). Failures are
// logged as kind 22 and answer false.
bool GetSecurityStatus(ServiceLog& log, const std::string& shortUserName,
                       const std::string& folder);

// Writes `mask` into every entry of the user in the folder's access list, in those of every
// folder below it and, unless `foldersOnly`, in those of every entry inside them (for a file:
// the file's own list). Symbolic links are neither followed nor changed. An entry that already
// grants what the mask grants is not written again. True when at least one entry holds the mask
// because of this call or already did. `pathList` is the state's PathList.
bool SetSecurityControl(ServiceLog& log, std::vector<std::string>& pathList, bool foldersOnly,
                        const std::string& shortUserName, const std::string& folder,
                        std::uint32_t mask);

}  // namespace service
