// Giving back the right to write that the service took away while an entry is over its
// maximum, and telling whether it is taken away now, for this computer's folders. Paths and
// names are CP932; `rootDir` is the installation folder (operating-system path), where the
// service keeps the restrictions it set with what each took (foundation/kept_restrictions.h).
//
//   if (IsWriteRestricted(root, user, folder)) ... show the release button
//   ReleaseWriteRestriction(root, user, folder);   // gives back exactly what was taken
//
// The release is the service's own: the write permission goes back into exactly the entries it
// was taken from, on every path it was taken from, and nothing else changes. A user the service
// did not restrict has nothing to give back, whatever his entries say. A restriction is the
// user's when the account part of the name (after the last backslash) is the name it was kept
// under: "Users" is not "User", "alice" not "Alice".
#pragma once

#include <string>

#include "foundation/restriction_status.h"

namespace console {

// True when the service keeps a restriction of the user on the path and the path exists.
// False for a path that does not exist, no kept restriction, or any failure.
bool IsWriteRestricted(const std::string& rootDir, const std::string& user,
                       const std::string& path);

// Gives back what the kept restriction took and records it (through the service's own record,
// only while the service does not hold it: writeright::RestrictionRecord). Done when there was
// one and all of it is back; NothingToDo when none is kept; Failed with EWOULDBLOCK while the
// service on this computer runs (it must be stopped first); otherwise why it failed. What could
// not be given back stays recorded.
writeright::Status ReleaseWriteRestriction(const std::string& rootDir, const std::string& user,
                                           const std::string& folder);

}  // namespace console
