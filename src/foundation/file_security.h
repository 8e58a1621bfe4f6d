// The security object of one file or folder. Its DACL is the file's POSIX access list:
//
//   user::          the owner's SID (S-1-22-1-uid)      allowed, no flags
//   user:u:         S-1-22-1-u                          effective permissions (AND mask::)
//   group::         the owning group's SID (S-1-22-2-gid)
//   group:g:        S-1-22-2-g
//   other::         Everyone
//   default:...     the same, flagged object inherit, container inherit and inherit only, with
//                   CREATOR OWNER for default:user:: and CREATOR GROUP for default:group::
//
// Masks: r <-> FILE_READ_DATA, w <-> FILE_WRITE_DATA or FILE_APPEND_DATA, x <-> FILE_EXECUTE;
// read back as FILE_GENERIC_READ, FILE_GENERIC_WRITE and FILE_GENERIC_EXECUTE.
// The owner and group of the file are never changed. A final symbolic link is never followed.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "foundation/abstract_security.h"
#include "foundation/nt_security.h"
#include "foundation/posix_acl.h"

namespace filesec {

// The DACL that stands for a file's lists (the default list empty for a file).
std::uint32_t DaclFromPosix(const posixacl::EntryList& access, const posixacl::EntryList& defaults,
                            uid_t owner, gid_t group, ntsec::Acl& out);

struct PosixLists {
    posixacl::EntryList access;
    posixacl::EntryList defaults;  // empty: the folder keeps no default list
};

// The lists that a DACL stands for, with their masks recomputed. Entries for the same identity
// add up. On a regular file each entry keeps the execute permission it has in `current` (none
// for a new entry), so that a change of rights never makes a file executable or takes that
// away. Fails with a Win32 code for what the lists cannot hold: a denied entry
// (ERROR_NOT_SUPPORTED) and a SID that is not a Unix user or group, Everyone, CREATOR OWNER or
// CREATOR GROUP (ERROR_NONE_MAPPED).
std::uint32_t PosixFromDacl(const ntsec::Acl& dacl, uid_t owner, gid_t group, bool folder,
                            const posixacl::EntryList* current, PosixLists& out);

}  // namespace filesec

class TNTFileSecurity : public TNTPlainMaskSecurity {
  public:
    TNTFileSecurity() = default;

    const std::string& FileName() const { return objectName_; }
    // Only stores the path (CP932); nothing is read.
    void SetFileName(const std::string& value);

    // The type name of the file system that holds the path, or its nearest existing parent
    // ("ext4", "xfs", ...); empty for a blank or relative path.
    std::string FileSystem();
    // Whether that file system carries access lists (what the callers asked as "is this NTFS");
    // False for a blank or relative path.
    bool IsNTFS();

  protected:
    std::uint32_t ObjectType() const override { return 1; }
    void Read(std::uint32_t parts) override;
    void Write(std::uint32_t parts) override;

  private:
    // The path in the system's encoding; raises when it does not convert.
    std::string SystemPath() const;
    // The path when it is absolute, else empty (a relative path has no root).
    std::string RootedPath() const;
};
