/*
 * Builds, parses and prints security identifiers kept in their Windows byte layout, and maps Unix
 * user and group ids onto them. TSid holds one byte vector, left empty when construction or
 * parsing fails; the accessors read fields straight from it and give 0 when it is empty.
 * StringToSid and ToString convert between the "S-..." text and the bytes, and the well-known
 * table is matched by comparing that text. Unix ids become two-part SIDs under
 * UnixIdentityAuthority, the first part telling users from groups.
 */
#include "foundation/nt_sid.h"

#include <cstdio>

#include "foundation/nt_security.h"
#include "foundation/whole_number.h"

namespace {

// The authority is stored in 6 bytes, so it can reach 48 bits; larger values are refused by the
// constructor.
constexpr std::uint64_t kMaxAuthority = 0xFFFFFFFFFFFFull;

// Parses a run of decimal digits into `value` (at most `max`); false otherwise.
bool ParseDecimal(std::string_view s, std::uint64_t max, std::uint64_t& value) {
    // `value` is written only when the parser returns a number, bounded to 0..max.
    const auto v = tarvix::ParseWholeNumber(
        s, {.low = 0, .high = static_cast<std::int64_t>(max), .max_digits = 20});
    if (v) value = static_cast<std::uint64_t>(*v);
    return v.has_value();
}

constexpr TWellKnownSid kWellKnown[] = {
    {"S-1-1-0", "", "Everyone", TSidUse::WellKnownGroup},
    {"S-1-2-0", "", "LOCAL", TSidUse::WellKnownGroup},
    {"S-1-3-0", "", "CREATOR OWNER", TSidUse::WellKnownGroup},
    {"S-1-3-1", "", "CREATOR GROUP", TSidUse::WellKnownGroup},
    {"S-1-5-1", "NT AUTHORITY", "DIALUP", TSidUse::WellKnownGroup},
    {"S-1-5-2", "NT AUTHORITY", "NETWORK", TSidUse::WellKnownGroup},
    {"S-1-5-3", "NT AUTHORITY", "BATCH", TSidUse::WellKnownGroup},
    {"S-1-5-4", "NT AUTHORITY", "INTERACTIVE", TSidUse::WellKnownGroup},
    {"S-1-5-6", "NT AUTHORITY", "SERVICE", TSidUse::WellKnownGroup},
    {"S-1-5-7", "NT AUTHORITY", "ANONYMOUS LOGON", TSidUse::WellKnownGroup},
    {"S-1-5-11", "NT AUTHORITY", "Authenticated Users", TSidUse::WellKnownGroup},
    {"S-1-5-18", "NT AUTHORITY", "SYSTEM", TSidUse::WellKnownGroup},
    {"S-1-5-19", "NT AUTHORITY", "LOCAL SERVICE", TSidUse::WellKnownGroup},
    {"S-1-5-20", "NT AUTHORITY", "NETWORK SERVICE", TSidUse::WellKnownGroup},
    {"S-1-5-32-544", "BUILTIN", "Administrators", TSidUse::Alias},
    {"S-1-5-32-545", "BUILTIN", "Users", TSidUse::Alias},
    {"S-1-5-32-546", "BUILTIN", "Guests", TSidUse::Alias},
    {"S-1-5-32-547", "BUILTIN", "Power Users", TSidUse::Alias},
    {"S-1-5-32-551", "BUILTIN", "Backup Operators", TSidUse::Alias},
};

// A text that does not parse leaves the empty TSid that StringToSid reset it to.
TSid FromText(const char* text) {
    TSid sid;
    StringToSid(text, sid);
    return sid;
}

}  // namespace

TSid::TSid(std::uint64_t authority, std::initializer_list<std::uint32_t> subAuthorities)
    : TSid(authority,
           std::span<const std::uint32_t>(subAuthorities.begin(), subAuthorities.size())) {}

TSid::TSid(std::uint64_t authority, std::span<const std::uint32_t> subAuthorities) {
    // An authority over 48 bits or too many sub-authorities leaves bytes_ empty, so the object
    // stays invalid instead of throwing.
    if (authority > kMaxAuthority || subAuthorities.size() > MaxSubAuthorities) return;
    bytes_.reserve(8 + 4 * subAuthorities.size());
    bytes_.push_back(Revision1);
    bytes_.push_back(static_cast<std::uint8_t>(subAuthorities.size()));
    // The authority is written big-endian into bytes 2 to 7, while each sub-authority is
    // little-endian: TSid(5, {18}) puts 00 00 00 00 00 05 in bytes 2 to 7 and 12 00 00 00 after
    // them.
    for (int shift = 40; shift >= 0; shift -= 8) {
        bytes_.push_back(static_cast<std::uint8_t>(authority >> shift));
    }
    for (std::uint32_t v : subAuthorities) {
        for (int shift = 0; shift < 32; shift += 8)
            bytes_.push_back(static_cast<std::uint8_t>(v >> shift));
    }
}

std::optional<TSid> TSid::FromBytes(std::span<const std::uint8_t> bytes) {
    std::size_t length = ntsec::SidLength(bytes);
    if (length == 0) return std::nullopt;
    TSid sid;
    // Only the SID's own length is kept; bytes after it in the span are ignored.
    sid.bytes_.assign(bytes.begin(), bytes.begin() + length);
    return sid;
}

std::uint8_t TSid::Revision() const { return bytes_.empty() ? 0 : bytes_[0]; }

std::uint64_t TSid::Authority() const {
    if (bytes_.empty()) return 0;
    std::uint64_t value = 0;
    for (int i = 2; i < 8; ++i) value = (value << 8) | bytes_[i];
    return value;
}

std::size_t TSid::SubAuthorityCount() const { return bytes_.empty() ? 0 : bytes_[1]; }

std::uint32_t TSid::SubAuthority(std::size_t index) const {
    // An index past the count gives 0, the same as a stored zero, so callers must test
    // SubAuthorityCount first.
    if (index >= SubAuthorityCount()) return 0;
    const std::uint8_t* p = bytes_.data() + 8 + 4 * index;
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

std::string TSid::ToString() const {
    if (bytes_.empty()) return {};
    std::string text = "S-" + std::to_string(Revision()) + "-";
    std::uint64_t authority = Authority();
    // Authorities that fit 32 bits print in decimal; larger ones print as 0x and 12 hex digits,
    // which with the NUL fits the 20-byte buffer.
    if (authority <= 0xFFFFFFFFull) {
        text += std::to_string(authority);
    } else {
        char buffer[20];
        std::snprintf(buffer, sizeof buffer, "0x%012llX",
                      static_cast<unsigned long long>(authority));
        text += buffer;
    }
    for (std::size_t i = 0; i < SubAuthorityCount(); ++i) {
        text += '-';
        text += std::to_string(SubAuthority(i));
    }
    return text;
}

bool StringToSid(std::string_view text, TSid& sid) {
    // The output is reset first, so every false return leaves an empty TSid behind.
    sid = TSid();
    if (text.size() < 2 || (text[0] != 'S' && text[0] != 's') || text[1] != '-') return false;
    std::vector<std::string_view> parts;
    std::size_t start = 2;
    while (true) {
        std::size_t dash = text.find('-', start);
        parts.push_back(text.substr(
            start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
        if (dash == std::string_view::npos) break;
        start = dash + 1;
    }
    // revision, authority and 1..8 sub-authorities
    if (parts.size() < 3 || parts.size() > 2 + TSid::MaxTextSubAuthorities) return false;
    std::uint64_t revision = 0, authority = 0;
    // "S-1-5-32-544" splits into 1, 5, 32 and 544: revision 1, authority 5, sub-authorities 32 and
    // 544. Authorities in the text are accepted only in 0..255 here.
    if (!ParseDecimal(parts[0], 0xFF, revision) || revision != TSid::Revision1) return false;
    if (!ParseDecimal(parts[1], 0xFF, authority)) return false;
    std::vector<std::uint32_t> subs;
    for (std::size_t i = 2; i < parts.size(); ++i) {
        std::uint64_t v = 0;
        if (!ParseDecimal(parts[i], 0xFFFFFFFFull, v)) return false;
        subs.push_back(static_cast<std::uint32_t>(v));
    }
    sid = TSid(authority, subs);
    return sid.IsValid();
}

bool SidToString(const TSid& sid, std::string& text) {
    // The text is filled in even for an invalid SID (empty for an empty one); only the return
    // value reports validity.
    text = sid.ToString();
    return sid.IsValid();
}

std::string SidToString(const TSid& sid) { return sid.ToString(); }

TSid UidToSid(uid_t uid) {
    // The first sub-authority is UnixUserRid or UnixGroupRid, and the second is the id itself cast
    // to 32 bits.
    return TSid(UnixIdentityAuthority, {UnixUserRid, static_cast<std::uint32_t>(uid)});
}
TSid GidToSid(gid_t gid) {
    return TSid(UnixIdentityAuthority, {UnixGroupRid, static_cast<std::uint32_t>(gid)});
}

static bool UnixIdOf(const TSid& sid, std::uint32_t kind, std::uint32_t& id) {
    // Requires revision, authority and exactly two sub-authorities with `kind` first; the second
    // sub-authority is returned as the id.
    if (sid.Revision() != TSid::Revision1 || sid.Authority() != UnixIdentityAuthority ||
        sid.SubAuthorityCount() != 2 || sid.SubAuthority(0) != kind) {
        return false;
    }
    id = sid.SubAuthority(1);
    return true;
}

bool SidToUid(const TSid& sid, uid_t& uid) {
    std::uint32_t id = 0;
    if (!UnixIdOf(sid, UnixUserRid, id)) return false;
    uid = static_cast<uid_t>(id);
    return true;
}

bool SidToGid(const TSid& sid, gid_t& gid) {
    std::uint32_t id = 0;
    if (!UnixIdOf(sid, UnixGroupRid, id)) return false;
    gid = static_cast<gid_t>(id);
    return true;
}

std::span<const TWellKnownSid> WellKnownSids() { return kWellKnown; }

const TWellKnownSid* FindWellKnownSid(const TSid& sid) {
    if (!sid.IsValid()) return nullptr;
    // Matching is by canonical text, so it depends on ToString producing the table's format; the
    // returned pointer points into the static table and stays valid for the program's life.
    std::string text = sid.ToString();
    for (const auto& w : kWellKnown) {
        if (text == w.Sid) return &w;
    }
    return nullptr;
}

TSid WorldSid() { return FromText("S-1-1-0"); }
TSid CreatorOwnerSid() { return FromText("S-1-3-0"); }
TSid CreatorGroupSid() { return FromText("S-1-3-1"); }
TSid LocalSystemSid() { return FromText("S-1-5-18"); }
