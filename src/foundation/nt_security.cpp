/*
 * Reads and writes access lists and security descriptors directly as little-endian byte blocks.
 * Acl owns one block whose header holds the size and entry count; entries are found by following
 * each entry's own size field from the header onward, so AddAce, GetAce and SetAceFlags rely on
 * the chain of sizes that IsValid or AddAce kept consistent. MakeSelfRelative flattens a
 * SecurityDescriptor into one block of offsets and parts, and MakeAbsolute reads such a block
 * back, checking SIDs with SidLength and lists with Acl::FromBytes.
 */
#include "foundation/nt_security.h"

#include <algorithm>

namespace ntsec {

namespace {

// Little-endian readers and writers with no bounds checks; every caller must already know that the
// bytes at `at` exist.
std::uint16_t Get16(ByteView b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
std::uint32_t Get32(ByteView b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) |
           (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
void Put16(Bytes& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

bool ValidRevision(std::uint32_t revision) {
    return revision >= ACL_REVISION && revision <= ACL_REVISION_DS;
}

bool HasSid(std::uint8_t type) {
    return type == ACCESS_ALLOWED_ACE_TYPE || type == ACCESS_DENIED_ACE_TYPE ||
           type == SYSTEM_AUDIT_ACE_TYPE;
}

}  // namespace

std::size_t SidLength(ByteView sid) {
    // Byte 0 is the revision and byte 1 the sub-authority count; a SID with 2 sub-authorities
    // needs 8 + 4*2 = 16 bytes, and any shorter span gives 0. Trailing bytes past that length are
    // allowed.
    if (sid.size() < 8 || sid[0] != 1 || sid[1] > 15) return 0;
    std::size_t length = 8 + 4 * static_cast<std::size_t>(sid[1]);
    return sid.size() >= length ? length : 0;
}

std::uint32_t Acl::Initialize(std::uint32_t size, std::uint32_t revision) {
    if (size < ACL_HEADER_SIZE) return ERROR_INSUFFICIENT_BUFFER;
    if (!ValidRevision(revision)) return ERROR_REVISION_MISMATCH;
    if (size > MAX_ACL_SIZE) return ERROR_INVALID_PARAMETER;
    // Rounding down keeps the block 4-byte aligned as IsValid requires: a request of 30 bytes
    // gives a 28-byte list.
    size &= ~3u;
    bytes_.assign(size, 0);
    bytes_[0] = static_cast<std::uint8_t>(revision);
    Put16(bytes_, 2, static_cast<std::uint16_t>(size));
    return 0;
}

std::uint32_t Acl::FromBytes(ByteView bytes, Acl& out) {
    if (!IsValid(bytes)) return ERROR_INVALID_ACL;
    // Copies only the header's size in bytes, dropping anything past the list.
    out.bytes_.assign(bytes.begin(), bytes.begin() + Get16(bytes, 2));
    return 0;
}

std::uint16_t Acl::AclSize() const { return bytes_.empty() ? 0 : Get16(bytes_, 2); }
std::uint16_t Acl::AceCount() const { return bytes_.empty() ? 0 : Get16(bytes_, 4); }

std::uint32_t Acl::EndOfAces(std::uint32_t count) const {
    std::uint32_t at = ACL_HEADER_SIZE;
    // Each entry's size field sits 2 bytes into the entry, so the walk hops from entry to entry
    // without regard to type.
    for (std::uint32_t i = 0; i < count; ++i) at += Get16(bytes_, at + 2);
    return at;
}

std::uint32_t Acl::AceOffset(std::uint32_t index) const {
    return index < AceCount() ? EndOfAces(index) : 0;
}

std::uint32_t Acl::BytesInUse() const { return bytes_.empty() ? 0 : EndOfAces(AceCount()); }

std::uint32_t Acl::AddAce(std::uint8_t type, std::uint8_t flags, std::uint32_t revision,
                          std::uint32_t mask, ByteView sid) {
    if (bytes_.empty()) return ERROR_INVALID_ACL;
    if (!ValidRevision(revision)) return ERROR_REVISION_MISMATCH;
    std::size_t sidLength = SidLength(sid);
    if (sidLength == 0) return ERROR_INVALID_SID;
    std::uint32_t aceSize = 8 + static_cast<std::uint32_t>(sidLength);
    std::uint32_t at = BytesInUse();
    // Entries go at the first unused byte. With a 16-byte SID the entry takes 24 bytes, so a
    // 28-byte list refuses it because 8 + 24 > 28.
    if (at + aceSize > AclSize()) return ERROR_ALLOTTED_SPACE_EXCEEDED;
    bytes_[at] = type;
    bytes_[at + 1] = flags;
    Put16(bytes_, at + 2, static_cast<std::uint16_t>(aceSize));
    Put32(bytes_, at + 4, mask);
    std::copy(sid.begin(), sid.begin() + sidLength, bytes_.begin() + at + 8);
    Put16(bytes_, 4, static_cast<std::uint16_t>(AceCount() + 1));
    // The list's revision rises to the highest entry revision added: a revision-4 entry in a
    // revision-2 list makes it revision 4; it is never lowered.
    if (revision > bytes_[0]) bytes_[0] = static_cast<std::uint8_t>(revision);
    return 0;
}

std::uint32_t Acl::AddAccessAllowedAce(std::uint32_t revision, std::uint32_t mask, ByteView sid) {
    return AddAce(ACCESS_ALLOWED_ACE_TYPE, 0, revision, mask, sid);
}

std::uint32_t Acl::AddAccessDeniedAce(std::uint32_t revision, std::uint32_t mask, ByteView sid) {
    return AddAce(ACCESS_DENIED_ACE_TYPE, 0, revision, mask, sid);
}

std::uint32_t Acl::GetAce(std::uint32_t index, AceView& out) const {
    if (index >= AceCount()) return ERROR_INVALID_PARAMETER;
    std::uint32_t at = AceOffset(index);
    ByteView b(bytes_);
    out.type = b[at];
    out.flags = b[at + 1];
    out.size = Get16(b, at + 2);
    // Entries shorter than 8 bytes, which IsValid accepts for types without a SID, report mask 0
    // and an empty SID span.
    out.mask = out.size >= 8 ? Get32(b, at + 4) : 0;
    out.sid = out.size > 8 ? b.subspan(at + 8, out.size - 8) : ByteView();
    return 0;
}

std::uint32_t Acl::SetAceFlags(std::uint32_t index, std::uint8_t flags) {
    if (index >= AceCount()) return ERROR_INVALID_PARAMETER;
    bytes_[AceOffset(index) + 1] = flags;
    return 0;
}

bool Acl::IsValid(ByteView bytes) {
    if (bytes.size() < ACL_HEADER_SIZE || !ValidRevision(bytes[0])) return false;
    std::uint32_t size = Get16(bytes, 2);
    if (size < ACL_HEADER_SIZE || size > bytes.size() || size % 4 != 0) return false;
    std::uint32_t at = ACL_HEADER_SIZE;
    for (std::uint32_t i = 0, n = Get16(bytes, 4); i < n; ++i) {
        if (at + 4 > size) return false;
        std::uint32_t aceSize = Get16(bytes, at + 2);
        if (aceSize < 4 || aceSize % 4 != 0 || at + aceSize > size) return false;
        // Only allowed, denied and audit entries must carry a whole SID; other types are checked
        // for size and alignment alone.
        if (HasSid(bytes[at])) {
            if (aceSize < 8) return false;
            std::size_t sidLength = SidLength(bytes.subspan(at + 8, aceSize - 8));
            if (sidLength == 0 || 8 + sidLength > aceSize) return false;
        }
        at += aceSize;
    }
    return true;
}

void SecurityDescriptor::SetDacl(bool present, std::optional<Acl> list, bool defaulted) {
    // Both flags are cleared first, so calling with present false drops SE_DACL_DEFAULTED together
    // with the list.
    control &= ~(SE_DACL_PRESENT | SE_DACL_DEFAULTED);
    if (present) {
        control |= SE_DACL_PRESENT | (defaulted ? SE_DACL_DEFAULTED : 0);
        dacl = std::move(list);
    } else {
        dacl.reset();
    }
}

std::uint32_t MakeSelfRelative(const SecurityDescriptor& sd, Bytes& out) {
    if (sd.revision != SECURITY_DESCRIPTOR_REVISION) return ERROR_INVALID_SECURITY_DESCR;
    for (const auto* sid : {&sd.owner, &sd.group}) {
        if (*sid && SidLength(**sid) == 0) return ERROR_INVALID_SID;
    }
    Bytes result(SELF_RELATIVE_HEADER_SIZE, 0);
    result[0] = sd.revision;
    Put16(result, 2, static_cast<std::uint16_t>(sd.control | SE_SELF_RELATIVE));
    // Each part's offset is the block's size just before the part is appended: with only a 28-byte
    // DACL and a 16-byte owner, the DACL offset is 20 and the owner offset 48; absent parts keep
    // offset 0.
    auto append = [&result](std::size_t offsetField, ByteView part) {
        Put32(result, offsetField, static_cast<std::uint32_t>(result.size()));
        result.insert(result.end(), part.begin(), part.end());
    };
    if (sd.SaclPresent() && sd.sacl) append(12, sd.sacl->Data());
    // A DACL is written only when both the flag and a list are present; a flagged DACL without a
    // list keeps offset 0, the null DACL.
    if (sd.DaclPresent() && sd.dacl) append(16, sd.dacl->Data());
    if (sd.owner) append(4, ByteView(*sd.owner).first(SidLength(*sd.owner)));
    if (sd.group) append(8, ByteView(*sd.group).first(SidLength(*sd.group)));
    out = std::move(result);
    return 0;
}

std::uint32_t MakeAbsolute(ByteView b, SecurityDescriptor& out) {
    if (b.size() < SELF_RELATIVE_HEADER_SIZE || b[0] != SECURITY_DESCRIPTOR_REVISION) {
        return ERROR_INVALID_SECURITY_DESCR;
    }
    std::uint16_t control = Get16(b, 2);
    if (!(control & SE_SELF_RELATIVE)) return ERROR_INVALID_SECURITY_DESCR;
    SecurityDescriptor sd;
    sd.control = control & ~SE_SELF_RELATIVE;
    auto sidAt = [&b](std::uint32_t offset, std::optional<Bytes>& sid) {
        if (offset == 0) return true;
        // An offset of 0 means the part is absent; a nonzero offset must point inside the block,
        // and the part is parsed from there to the block's end.
        if (offset >= b.size()) return false;
        std::size_t length = SidLength(b.subspan(offset));
        if (length == 0) return false;
        sid = Bytes(b.begin() + offset, b.begin() + offset + length);
        return true;
    };
    auto aclAt = [&b](std::uint32_t offset, bool present, std::optional<Acl>& acl) {
        if (!present || offset == 0) return true;
        if (offset >= b.size()) return false;
        Acl list;
        if (Acl::FromBytes(b.subspan(offset), list) != 0) return false;
        acl = std::move(list);
        return true;
    };
    // Parts are checked in the order owner, group, SACL, DACL, and the first failure stops the
    // rest; `out` is assigned only after all succeed, so a failure leaves it untouched.
    if (!sidAt(Get32(b, 4), sd.owner) || !sidAt(Get32(b, 8), sd.group) ||
        !aclAt(Get32(b, 12), sd.SaclPresent(), sd.sacl) ||
        !aclAt(Get32(b, 16), sd.DaclPresent(), sd.dacl)) {
        return ERROR_INVALID_SECURITY_DESCR;
    }
    out = std::move(sd);
    return 0;
}

}  // namespace ntsec
