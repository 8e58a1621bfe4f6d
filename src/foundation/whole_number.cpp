/*
 * Parses whole numbers in stages: it drops the blanks the policy allows, takes at most one sign,
 * optionally cuts the text at the first non-digit, and builds the magnitude in uint64 up to 2^63
 * so that INT64_MIN can be read. The range test comes last. The SizeUnit helpers index kUnits by
 * the unit code.
 */
#include "foundation/whole_number.h"

#include <algorithm>

#include "foundation/saturating.h"

namespace tarvix {

namespace {

// At this level LeadingSpaces and Spaces are the same; only ParseWholeNumber's trailing-blank step
// tells them apart.
bool IsBlank(char c, WholeNumberPolicy::Blanks blanks) {
    using B = WholeNumberPolicy::Blanks;
    switch (blanks) {
        case B::None:
            return false;
        case B::LeadingSpaces:
        case B::Spaces:
            return c == ' ';
        case B::SpacesAndTabs:
            return c == ' ' || c == '\t';
        case B::WhiteSpace:
            return c == ' ' || (c >= '\t' && c <= '\r');
    }
    return false;
}

struct UnitText {
    const char* name;
    const char* label;
    const char* letter;
    std::string_view code;
};

// Rows must stay in Code order, GByte to Byte, because every accessor indexes this table by code_.
constexpr UnitText kUnits[] = {
    {"GByte", "GB", "G", "0"},
    {"MByte", "MB", "M", "1"},
    {"KByte", "KB", "K", "2"},
    {"Byte", "B", "B", "3"},
};

}  // namespace

std::optional<std::int64_t> ParseWholeNumber(std::string_view text, const WholeNumberPolicy& policy) {
    using B = WholeNumberPolicy::Blanks;
    using S = WholeNumberPolicy::Sign;
    while (!text.empty() && IsBlank(text.front(), policy.blanks)) text.remove_prefix(1);
    // With LeadingSpaces a trailing blank stays and fails in the digit loop, so " 12" parses but
    // "12 " does not.
    if (policy.blanks != B::LeadingSpaces)
        while (!text.empty() && IsBlank(text.back(), policy.blanks)) text.remove_suffix(1);
    bool negative = false;
    // A '-' is accepted under Minus and PlusOrMinus, a '+' only under PlusOrMinus. Only one sign
    // is taken, so "--5" fails on its second '-'.
    if (!text.empty() && ((text.front() == '-' && policy.sign != S::None) ||
                          (text.front() == '+' && policy.sign == S::PlusOrMinus))) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (policy.rest == WholeNumberPolicy::Rest::Ignored)
        text = text.substr(0, std::min(text.size(), text.find_first_not_of("0123456789")));
    // max_digits counts leading zeros as digits too.
    if (text.empty() || (policy.max_digits != 0 && text.size() > policy.max_digits))
        return std::nullopt;
    constexpr std::uint64_t kLimit = static_cast<std::uint64_t>(INT64_MAX) + 1;
    std::uint64_t magnitude = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // This keeps magnitude*10+digit at or below 2^63. "9223372036854775808" reaches exactly
        // kLimit, which only a negative sign accepts.
        if (magnitude > (kLimit - digit) / 10) return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    std::int64_t value = 0;
    if (negative) {
        // 2^63 cannot be negated as int64, so INT64_MIN is set directly.
        value = magnitude == kLimit ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
    } else {
        if (magnitude == kLimit) return std::nullopt;
        value = static_cast<std::int64_t>(magnitude);
    }
    if (value < policy.low || value > policy.high) return std::nullopt;
    return value;
}

std::optional<SizeUnit> SizeUnit::FromCode(std::int64_t code) {
    if (code < GByte || code > Byte) return std::nullopt;
    return SizeUnit(static_cast<Code>(code));
}

std::optional<std::uint16_t> ReadPort(std::string_view text) {
    const auto port = ParseWholeNumber(text, kPortNumber);
    if (!port) return std::nullopt;
    // The policy's range 1..65535 fits uint16, so the cast keeps the value.
    return static_cast<std::uint16_t>(*port);
}

std::optional<SizeUnit> SizeUnit::OfTani(std::string_view cell) {
    const auto code = ParseWholeNumber(cell, kCheckCellNumber);
    if (!code) return std::nullopt;
    // A number outside 0..3 gives Byte: "7" reads as Byte, " 2 " as KByte, and "x" gives nullopt.
    return FromCode(*code).value_or(SizeUnit(Byte));
}

SizeUnit SizeUnit::FromLetter(std::string_view letter) {
    // "B" never matches inside the loop, but it reaches the Byte default like any other letter.
    for (int u = GByte; u < Byte; ++u)
        if (letter == kUnits[u].letter) return SizeUnit(static_cast<Code>(u));
    return SizeUnit(Byte);
}

std::uint64_t SizeUnit::Of(std::uint64_t bytes) const {
    // Shifts by 10 per step below Byte. For GByte the shift is 30, so 3221225472 bytes gives 3.
    return bytes == kSaturatedBytes ? bytes : bytes >> (10 * (Byte - code_));
}
const char* SizeUnit::Name() const { return kUnits[code_].name; }
const char* SizeUnit::Label() const { return kUnits[code_].label; }
const char* SizeUnit::Letter() const { return kUnits[code_].letter; }
std::string_view SizeUnit::CodeText() const { return kUnits[code_].code; }

}  // namespace tarvix
