// Sums, products and conversions of whole numbers that stop at the type's largest (or smallest)
// value instead of wrapping. Sizes come from files that anyone may make appear as large as the
// file system lets them (sparse files), so every sum of sizes goes through these.
#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>

namespace tarvix {

template <std::integral T>
constexpr T SaturatingAdd(T a, T b) {
    T sum{};
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    if constexpr (std::is_signed_v<T>)
        if (b < 0) return std::numeric_limits<T>::min();
    return std::numeric_limits<T>::max();
}

template <std::integral T>
constexpr T SaturatingMul(T a, T b) {
    T product{};
    if (!__builtin_mul_overflow(a, b, &product)) return product;
    if constexpr (std::is_signed_v<T>)
        if ((a < 0) != (b < 0)) return std::numeric_limits<T>::min();
    return std::numeric_limits<T>::max();
}

// `v` in another whole-number type: the nearest value that type holds.
template <std::integral To, std::integral From>
constexpr To SaturatingCast(From v) {
    if (std::cmp_less(v, std::numeric_limits<To>::min())) return std::numeric_limits<To>::min();
    if (std::cmp_greater(v, std::numeric_limits<To>::max())) return std::numeric_limits<To>::max();
    return static_cast<To>(v);
}

// total += v, saturating.
template <std::integral T>
constexpr void AddSaturating(T& total, T v) {
    total = SaturatingAdd(total, v);
}

// A byte total that reached the largest value: its true size is unknown, and it stays the largest
// value in every unit, so it is over every maximum.
inline constexpr std::uint64_t kSaturatedBytes = std::numeric_limits<std::uint64_t>::max();

}  // namespace tarvix
