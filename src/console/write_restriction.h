// Giving back the right to write that the service takes away while an entry is over its
// maximum, and telling whether it is taken away now. Paths and names are CP932.
//
//   if (IsWriteRestricted(user, folder)) ... show the release button
//   ReleaseWriteRestriction(user, folder);   // every folder of the tree, the top one included
//
// An access entry belongs to the user when the account part of its name (after the last
// backslash) equals the user's account part exactly: "Users" is not "User", "alice" not "Alice".
// Which entries count and what the release writes is the console's side of writerule
// (foundation/write_restriction_rule.h); the service's own release differs on purpose.
#pragma once

#include <string>
#include <string_view>

namespace console {

// True when an entry of the user on the path itself lacks the write-data right. False for a
// path that does not exist, a file system without access lists, or any failure.
bool IsWriteRestricted(const std::string& user, const std::string& path);

// Adds the write-data right to every entry of the user on the folder and on each folder below
// it; files are left alone. True when at least one entry of the user was found; a failure ends
// the walk with false (what was already written stays).
bool ReleaseWriteRestriction(const std::string& user, const std::string& folder);

}  // namespace console
