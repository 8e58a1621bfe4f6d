// Sums, products and conversions of sizes stop at the largest value; a saturated byte total stays
// the largest value in every unit.
#include "foundation/saturating.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "foundation/files_scanner.h"
#include "foundation/whole_number.h"

namespace tarvix {
namespace {

constexpr std::uint64_t kU64Max = UINT64_MAX;
constexpr std::int64_t kI64Max = INT64_MAX;
constexpr std::int64_t kI64Min = INT64_MIN;

TEST(Saturating, UnsignedSumsAndProductsStopAtTheLargestValue) {
    struct Case {
        std::uint64_t a, b, sum, product;
    } cases[] = {
        {0, 0, 0, 0},
        {3, 4, 7, 12},
        // The sparse files of a quota escape: 2^63 - 1 and 2^63 - 3145727, and 3 MiB besides.
        {9223372036854775807u, 9223372036851630081u, kU64Max - 3145727, kU64Max},
        {kU64Max - 3145727, 3145728, kU64Max, kU64Max},
        {kU64Max, 1, kU64Max, kU64Max},
        {kU64Max, 0, kU64Max, 0},
        {1ull << 32, 1ull << 32, 1ull << 33, kU64Max},
        {(1ull << 32) - 1, (1ull << 32) + 1, 1ull << 33, kU64Max},  // the product fits exactly
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.a) + " " + std::to_string(c.b));
        EXPECT_EQ(SaturatingAdd(c.a, c.b), c.sum);
        EXPECT_EQ(SaturatingAdd(c.b, c.a), c.sum);
        EXPECT_EQ(SaturatingMul(c.a, c.b), c.product);
        std::uint64_t total = c.a;
        AddSaturating(total, c.b);
        EXPECT_EQ(total, c.sum);
    }
}

TEST(Saturating, SignedSumsAndProductsStopAtTheEndTheyRunTowards) {
    struct Case {
        std::int64_t a, b, sum, product;
    } cases[] = {
        {-3, 4, 1, -12},
        {kI64Max, 1, kI64Max, kI64Max},
        {kI64Min, -1, kI64Min, kI64Max},
        {kI64Max, kI64Min, -1, kI64Min},
        {kI64Max / 2 + 1, 2, kI64Max / 2 + 3, kI64Max},
        {kI64Max / 2 + 1, -2, kI64Max / 2 - 1, kI64Min},
        {kI64Min, 0, kI64Min, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.a) + " " + std::to_string(c.b));
        EXPECT_EQ(SaturatingAdd(c.a, c.b), c.sum);
        EXPECT_EQ(SaturatingMul(c.a, c.b), c.product);
        EXPECT_EQ(SaturatingMul(c.b, c.a), c.product);
    }
}

TEST(Saturating, CastsTakeTheNearestValueTheTypeHolds) {
    EXPECT_EQ(SaturatingCast<std::int64_t>(kU64Max), kI64Max);
    EXPECT_EQ(SaturatingCast<std::int64_t>(kU64Max - 1), kI64Max);  // once "-2"
    EXPECT_EQ(SaturatingCast<std::int64_t>(std::uint64_t{1} << 63), kI64Max);
    EXPECT_EQ(SaturatingCast<std::int64_t>(std::uint64_t{kI64Max}), kI64Max);
    EXPECT_EQ(SaturatingCast<std::int64_t>(std::uint64_t{42}), 42);
    EXPECT_EQ(SaturatingCast<std::uint64_t>(std::int64_t{-1}), 0u);
    EXPECT_EQ(SaturatingCast<std::int32_t>(kI64Min), INT32_MIN);
}

// A saturated total is over every maximum: it stays the largest value when divided down to a
// unit, and a cell's value is then the largest a cell holds.
TEST(Saturating, ASaturatedTotalIsTheLargestValueInEveryUnit) {
    struct Case {
        int unit;
        std::uint64_t bytes;
        std::uint64_t in_unit;
        std::int64_t cell;
    } cases[] = {
        {0, kSaturatedBytes, kSaturatedBytes, kI64Max},
        {1, kSaturatedBytes, kSaturatedBytes, kI64Max},
        {2, kSaturatedBytes, kSaturatedBytes, kI64Max},
        {3, kSaturatedBytes, kSaturatedBytes, kI64Max},
        {7, kSaturatedBytes, kSaturatedBytes, kI64Max},
        // One byte short of saturated is a size like any other.
        {1, kSaturatedBytes - 1, (kSaturatedBytes - 1) >> 20, static_cast<std::int64_t>((kSaturatedBytes - 1) >> 20)},
        {3, kSaturatedBytes - 1, kSaturatedBytes - 1, kI64Max},
        {3, std::uint64_t{1} << 63, std::uint64_t{1} << 63, kI64Max},
        {1, 5u << 20, 5, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.unit) + " " + std::to_string(c.bytes));
        EXPECT_EQ(BytesInUnit(c.bytes, c.unit), c.in_unit);
        EXPECT_EQ(SizeInUnit(c.bytes, c.unit), c.cell);
    }
}

}  // namespace
}  // namespace tarvix
