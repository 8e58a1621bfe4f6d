#pragma once

// The one parser of whole numbers written as text (table cells, protocol values, program text),
// and the size unit of a user entry (`tani`). Every caller states its policy, so the rules that
// differ between fields (blanks around the digits, a sign, the range) are visible at the call.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tarvix {

struct WholeNumberPolicy {
    // Blanks allowed around the digits (and dropped). WhiteSpace: space, tab, line feed,
    // vertical tab, form feed and carriage return.
    enum class Blanks { None, LeadingSpaces, Spaces, SpacesAndTabs, WhiteSpace };
    // Sign allowed before the digits.
    enum class Sign { None, Minus, PlusOrMinus };
    // What may follow the digits: nothing, or anything (the digits end at the first other
    // character, and the rest is ignored).
    enum class Rest { None, Ignored };
    Blanks blanks = Blanks::None;
    Sign sign = Sign::None;
    std::int64_t low = INT64_MIN;
    std::int64_t high = INT64_MAX;
    std::size_t max_digits = 0;  // 0: any number of digits (leading zeros included)
    Rest rest = Rest::None;
};

// The number, or nullopt when the text is not one digit run (after the allowed blanks and sign)
// or lies outside [low, high].
std::optional<std::int64_t> ParseWholeNumber(std::string_view text, const WholeNumberPolicy& policy);

// Policies of the value types that cells and messages use.
inline constexpr WholeNumberPolicy kInt32Text{.sign = WholeNumberPolicy::Sign::Minus,
                                              .low = INT32_MIN,
                                              .high = INT32_MAX};
inline constexpr WholeNumberPolicy kInt64Text{.sign = WholeNumberPolicy::Sign::Minus};
// The C library's atoi: white space and a sign before the digits, which end at the first other
// character. Its result outside int is undefined; here such a text is no number.
inline constexpr WholeNumberPolicy kLeadingInt32{.blanks = WholeNumberPolicy::Blanks::WhiteSpace,
                                                 .sign = WholeNumberPolicy::Sign::PlusOrMinus,
                                                 .low = INT32_MIN,
                                                 .high = INT32_MAX,
                                                 .rest = WholeNumberPolicy::Rest::Ignored};
// A TCP port as every program takes it (the conf's Port, a mail port cell, a typed port): 1 to
// 65535, spaces and tabs around; leading zeros count for nothing ("0047465" is 47465).
inline constexpr WholeNumberPolicy kPortNumber{.blanks = WholeNumberPolicy::Blanks::SpacesAndTabs,
                                               .low = 1,
                                               .high = 65535};
// The port a text names by kPortNumber; nullopt for any other text.
std::optional<std::uint16_t> ReadPort(std::string_view text);
// The user table's numbers as the service's check reads them: blanks and tabs around, a sign.
inline constexpr WholeNumberPolicy kCheckCellNumber{.blanks = WholeNumberPolicy::Blanks::SpacesAndTabs,
                                                    .sign = WholeNumberPolicy::Sign::PlusOrMinus};
// The environment's schedule cells (`check`, `mail`, `report` and their `_every`, `_interval`),
// and `admin_mail_flg`: spaces before the digits, a sign, within int.
inline constexpr WholeNumberPolicy kScheduleNumber{.blanks = WholeNumberPolicy::Blanks::LeadingSpaces,
                                                   .sign = WholeNumberPolicy::Sign::PlusOrMinus,
                                                   .low = INT32_MIN,
                                                   .high = INT32_MAX};

// The unit of an entry's sizes: the cell `tani` holds 0 (GByte), 1 (MByte), 2 (KByte), 3 (Byte).
class SizeUnit {
  public:
    enum Code : int { GByte = 0, MByte = 1, KByte = 2, Byte = 3 };

    constexpr SizeUnit() = default;
    constexpr explicit SizeUnit(Code code) : code_(code) {}
    // A unit code 0..3; nullopt for any other number.
    static std::optional<SizeUnit> FromCode(std::int64_t code);
    // The unit a `tani` cell names, read as a number by kCheckCellNumber (so " 0" is GByte). A
    // number outside 0..3 is Byte: the check has always measured such an entry in bytes, so
    // mail, log, report and grid name it so too. nullopt for a cell that is no number.
    static std::optional<SizeUnit> OfTani(std::string_view cell);
    // The console's letter G, M, K or B; any other letter reads as Byte.
    static SizeUnit FromLetter(std::string_view letter);

    constexpr Code code() const { return code_; }
    // The size in this unit of `bytes` (whole units, rounded down); a saturated total
    // (kSaturatedBytes) stays saturated.
    std::uint64_t Of(std::uint64_t bytes) const;
    const char* Name() const;    // "GByte", "MByte", "KByte", "Byte"
    const char* Label() const;   // "GB", "MB", "KB", "B"
    const char* Letter() const;  // "G", "M", "K", "B"
    std::string_view CodeText() const;  // "0".."3", as the cell stores it

    constexpr bool operator==(const SizeUnit&) const = default;

  private:
    Code code_ = MByte;
};

}  // namespace tarvix
