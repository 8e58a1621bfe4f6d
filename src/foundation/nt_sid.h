// Security identifiers: the binary layout, the "S-1-..." text, the SIDs that stand for Unix
// users and groups (S-1-22-1-uid, S-1-22-2-gid) and the well-known SIDs.
//
// Binary layout (little-endian sub-authorities, as Windows stores it):
//   byte 0      revision (1)
//   byte 1      number of sub-authorities n (0..15)
//   bytes 2-7   identifier authority, 48-bit big-endian
//   bytes 8...  n sub-authorities, 32-bit little-endian each
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Account kinds a lookup reports (SID_NAME_USE).
enum class TSidUse : int {
    User = 1,
    Group = 2,
    Domain = 3,
    Alias = 4,
    WellKnownGroup = 5,
    DeletedAccount = 6,
    Invalid = 7,
    Unknown = 8,
};

class TSid {
  public:
    static constexpr std::size_t MaxSubAuthorities = 15;
    // Limit of the text form and of SIDs built from parts.
    static constexpr std::size_t MaxTextSubAuthorities = 8;
    static constexpr std::uint8_t Revision1 = 1;

    // An empty (invalid) SID: Length() 0.
    TSid() = default;
    // Revision 1 with the given 48-bit authority and sub-authorities; an authority above 48 bits
    // or more than 15 sub-authorities gives an empty SID.
    TSid(std::uint64_t authority, std::initializer_list<std::uint32_t> subAuthorities);
    TSid(std::uint64_t authority, std::span<const std::uint32_t> subAuthorities);

    // Reads a SID from the start of `bytes` (trailing bytes are ignored, as when a SID sits inside
    // an access entry). None when the bytes are too short, the revision is not 1 or the count is
    // above 15.
    static std::optional<TSid> FromBytes(std::span<const std::uint8_t> bytes);

    bool IsValid() const { return !bytes_.empty(); }
    // Byte length (GetLengthSid): 8 + 4 * sub-authority count; 0 for an empty SID.
    std::size_t Length() const { return bytes_.size(); }
    const std::vector<std::uint8_t>& Bytes() const { return bytes_; }
    const std::uint8_t* Data() const { return bytes_.data(); }

    std::uint8_t Revision() const;
    std::uint64_t Authority() const;
    std::size_t SubAuthorityCount() const;
    std::uint32_t SubAuthority(std::size_t index) const;

    // Standard text form ("S-1-5-32-544"); the authority in decimal below 2^32, otherwise as
    // 0x followed by 12 hex digits. Empty for an empty SID.
    std::string ToString() const;

    friend bool operator==(const TSid& a, const TSid& b) { return a.bytes_ == b.bytes_; }

  private:
    std::vector<std::uint8_t> bytes_;
};

// SID text -> SID. Accepts "S-<revision 1>-<authority 0..255>-<sub>[-<sub>...]" with one to
// eight decimal sub-authorities, each at most 4294967295. Runs of dashes, signs, spaces, an
// authority above 255, more than eight sub-authorities: False and `sid` left empty.
bool StringToSid(std::string_view text, TSid& sid);
// SID -> text; False (and empty text) for an empty SID.
bool SidToString(const TSid& sid, std::string& text);
std::string SidToString(const TSid& sid);

// Unix identities.
constexpr std::uint64_t UnixIdentityAuthority = 22;
constexpr std::uint32_t UnixUserRid = 1;   // S-1-22-1-uid
constexpr std::uint32_t UnixGroupRid = 2;  // S-1-22-2-gid
TSid UidToSid(uid_t uid);
TSid GidToSid(gid_t gid);
// True when the SID is S-1-22-1-x (or S-1-22-2-x) and sets the id.
bool SidToUid(const TSid& sid, uid_t& uid);
bool SidToGid(const TSid& sid, gid_t& gid);

// Well-known SIDs the system meets.
struct TWellKnownSid {
    const char* Sid;     // text form
    const char* Domain;  // "" for the world and creator accounts
    const char* Name;
    TSidUse Use;
};
std::span<const TWellKnownSid> WellKnownSids();
// The well-known entry of a SID, or nullptr.
const TWellKnownSid* FindWellKnownSid(const TSid& sid);

TSid WorldSid();           // S-1-1-0 Everyone
TSid CreatorOwnerSid();    // S-1-3-0
TSid CreatorGroupSid();    // S-1-3-1
TSid LocalSystemSid();     // S-1-5-18
