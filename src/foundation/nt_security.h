// Access-control entries, access lists and security descriptors in their Windows byte layout
// (little-endian), with the operations the access-list components use on them. The system's
// access lists are built, sorted and parsed at this level; the file-system back end translates
// the finished list into the file's own permissions.
//
// Failing operations return a Win32 error code (0 = success) instead of setting a last error, so
// the caller decides how to raise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace ntsec {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// Security-information parts.
constexpr std::uint32_t OWNER_SECURITY_INFORMATION = 0x1;
constexpr std::uint32_t GROUP_SECURITY_INFORMATION = 0x2;
constexpr std::uint32_t DACL_SECURITY_INFORMATION = 0x4;
constexpr std::uint32_t SACL_SECURITY_INFORMATION = 0x8;

// ACL revisions accepted by the list operations.
constexpr std::uint8_t ACL_REVISION = 2;
constexpr std::uint8_t ACL_REVISION_DS = 4;
constexpr std::uint32_t ACL_HEADER_SIZE = 8;
constexpr std::uint32_t MAX_ACL_SIZE = 0xFFFF;

// ACE types.
constexpr std::uint8_t ACCESS_ALLOWED_ACE_TYPE = 0;
constexpr std::uint8_t ACCESS_DENIED_ACE_TYPE = 1;
constexpr std::uint8_t SYSTEM_AUDIT_ACE_TYPE = 2;

// ACE flag byte.
constexpr std::uint8_t OBJECT_INHERIT_ACE = 0x01;
constexpr std::uint8_t CONTAINER_INHERIT_ACE = 0x02;
constexpr std::uint8_t NO_PROPAGATE_INHERIT_ACE = 0x04;
constexpr std::uint8_t INHERIT_ONLY_ACE = 0x08;
constexpr std::uint8_t INHERITED_ACE = 0x10;
constexpr std::uint8_t SUCCESSFUL_ACCESS_ACE_FLAG = 0x40;
constexpr std::uint8_t FAILED_ACCESS_ACE_FLAG = 0x80;

// Access-mask bits of file objects.
constexpr std::uint32_t FILE_READ_DATA = 0x0001;
constexpr std::uint32_t FILE_WRITE_DATA = 0x0002;
constexpr std::uint32_t FILE_APPEND_DATA = 0x0004;
constexpr std::uint32_t FILE_READ_EA = 0x0008;
constexpr std::uint32_t FILE_WRITE_EA = 0x0010;
constexpr std::uint32_t FILE_EXECUTE = 0x0020;
constexpr std::uint32_t FILE_DELETE_CHILD = 0x0040;
constexpr std::uint32_t FILE_READ_ATTRIBUTES = 0x0080;
constexpr std::uint32_t FILE_WRITE_ATTRIBUTES = 0x0100;
constexpr std::uint32_t DELETE = 0x00010000;
constexpr std::uint32_t READ_CONTROL = 0x00020000;
constexpr std::uint32_t WRITE_DAC = 0x00040000;
constexpr std::uint32_t WRITE_OWNER = 0x00080000;
constexpr std::uint32_t SYNCHRONIZE = 0x00100000;
constexpr std::uint32_t GENERIC_ALL = 0x10000000;
constexpr std::uint32_t GENERIC_EXECUTE = 0x20000000;
constexpr std::uint32_t GENERIC_WRITE = 0x40000000;
constexpr std::uint32_t GENERIC_READ = 0x80000000;
constexpr std::uint32_t FILE_GENERIC_READ = 0x00120089;
constexpr std::uint32_t FILE_GENERIC_WRITE = 0x00120116;
constexpr std::uint32_t FILE_GENERIC_EXECUTE = 0x001200A0;

// Security-descriptor control word.
constexpr std::uint16_t SE_OWNER_DEFAULTED = 0x0001;
constexpr std::uint16_t SE_GROUP_DEFAULTED = 0x0002;
constexpr std::uint16_t SE_DACL_PRESENT = 0x0004;
constexpr std::uint16_t SE_DACL_DEFAULTED = 0x0008;
constexpr std::uint16_t SE_SACL_PRESENT = 0x0010;
constexpr std::uint16_t SE_SACL_DEFAULTED = 0x0020;
constexpr std::uint16_t SE_DACL_AUTO_INHERITED = 0x0400;
constexpr std::uint16_t SE_SACL_AUTO_INHERITED = 0x0800;
constexpr std::uint16_t SE_DACL_PROTECTED = 0x1000;
constexpr std::uint16_t SE_SACL_PROTECTED = 0x2000;
constexpr std::uint16_t SE_SELF_RELATIVE = 0x8000;
constexpr std::uint8_t SECURITY_DESCRIPTOR_REVISION = 1;
constexpr std::uint32_t SELF_RELATIVE_HEADER_SIZE = 20;

// Win32 codes of these operations and of the access-list back end.
constexpr std::uint32_t ERROR_NOT_SUPPORTED = 50;
constexpr std::uint32_t ERROR_INVALID_PARAMETER = 87;
constexpr std::uint32_t ERROR_INSUFFICIENT_BUFFER = 122;
constexpr std::uint32_t ERROR_REVISION_MISMATCH = 1306;
constexpr std::uint32_t ERROR_NONE_MAPPED = 1332;
constexpr std::uint32_t ERROR_INVALID_ACL = 1336;
constexpr std::uint32_t ERROR_INVALID_SID = 1337;
constexpr std::uint32_t ERROR_INVALID_SECURITY_DESCR = 1338;
constexpr std::uint32_t ERROR_ALLOTTED_SPACE_EXCEEDED = 1344;

// Length in bytes of the SID that starts `sid` (8 + 4 per sub-authority), or 0 when the bytes do
// not hold a valid SID (revision 1, at most 15 sub-authorities, all bytes present).
std::size_t SidLength(ByteView sid);

// One entry as found in a list. `sid` points into the list's bytes.
struct AceView {
    std::uint8_t type = 0;
    std::uint8_t flags = 0;
    std::uint16_t size = 0;
    std::uint32_t mask = 0;
    ByteView sid;
};

// An access list in one block: the 8-byte header (revision, 0, size, entry count, 0) followed by
// the entries, each a 4-byte header (type, flags, size), the 4-byte mask and the SID.
class Acl {
  public:
    Acl() = default;

    // InitializeAcl: an empty list in a block of `size` bytes (rounded down to a multiple of 4).
    std::uint32_t Initialize(std::uint32_t size, std::uint32_t revision);
    // Takes a list's bytes as they stand; fails with ERROR_INVALID_ACL unless IsValid holds.
    static std::uint32_t FromBytes(ByteView bytes, Acl& out);

    // Append one entry after the last; ERROR_ALLOTTED_SPACE_EXCEEDED when the block is full.
    std::uint32_t AddAccessAllowedAce(std::uint32_t revision, std::uint32_t mask, ByteView sid);
    std::uint32_t AddAccessDeniedAce(std::uint32_t revision, std::uint32_t mask, ByteView sid);

    std::uint8_t Revision() const { return bytes_.empty() ? 0 : bytes_[0]; }
    std::uint16_t AclSize() const;
    std::uint16_t AceCount() const;
    // Bytes taken by the header and the entries.
    std::uint32_t BytesInUse() const;

    // GetAce: ERROR_INVALID_PARAMETER for an index past the last entry.
    std::uint32_t GetAce(std::uint32_t index, AceView& out) const;
    std::uint32_t SetAceFlags(std::uint32_t index, std::uint8_t flags);

    // The whole block (AclSize bytes).
    const Bytes& Data() const { return bytes_; }
    bool Empty() const { return bytes_.empty(); }

    // A list whose header and entries are consistent (IsValidAcl).
    static bool IsValid(ByteView bytes);

  private:
    std::uint32_t AddAce(std::uint8_t type, std::uint8_t flags, std::uint32_t revision,
                         std::uint32_t mask, ByteView sid);
    // Offset just past the first `count` entries.
    std::uint32_t EndOfAces(std::uint32_t count) const;
    // Offset of entry `index`, or 0 when there is none.
    std::uint32_t AceOffset(std::uint32_t index) const;

    Bytes bytes_;
};

// A descriptor with its parts held separately (the absolute form).
// A DACL that is present but has no list is a null DACL (everybody has full access).
struct SecurityDescriptor {
    std::uint8_t revision = SECURITY_DESCRIPTOR_REVISION;
    std::uint16_t control = 0;  // never holds SE_SELF_RELATIVE
    std::optional<Bytes> owner;
    std::optional<Bytes> group;
    std::optional<Acl> sacl;
    std::optional<Acl> dacl;

    bool DaclPresent() const { return control & SE_DACL_PRESENT; }
    bool SaclPresent() const { return control & SE_SACL_PRESENT; }
    // SetSecurityDescriptorDacl: present False drops the list.
    void SetDacl(bool present, std::optional<Acl> list, bool defaulted);
};

// MakeSelfRelativeSD: the 20-byte header (revision, 0, control with SE_SELF_RELATIVE, the
// offsets of owner, group, SACL and DACL, 0 for a part that is absent) followed by the SACL, the
// DACL, the owner SID and the group SID, in this order.
std::uint32_t MakeSelfRelative(const SecurityDescriptor& sd, Bytes& out);
// MakeAbsoluteSD: checks every offset and part; ERROR_INVALID_SECURITY_DESCR on a fault.
std::uint32_t MakeAbsolute(ByteView selfRelative, SecurityDescriptor& out);

}  // namespace ntsec
