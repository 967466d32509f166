#pragma once
// Rounding, double-to-integer conversions without undefined behaviour (a NaN or
// out-of-range double cast straight to an integer is undefined in C++), a strict weak order
// for doubles with NaN, and the two medians.
#include <algorithm>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <type_traits>
#include <vector>

namespace velmora::numeric {

// Halves go away from zero (2.5 → 3, -2.5 → -3); NaN and infinities stay as they are.
inline double round_half_away(double v) { return std::round(v); }

// round_half_away as an int64, or none when it does not fit one (NaN and the infinities
// included; the bound is a little inside the type's). No library call, unlike std::llround
// on the generic x86-64 build: below 2^52 the truncation and the remainder x - trunc(x) are
// exact, and from 2^52 on every double is a whole number.
inline std::optional<std::int64_t> round_half_away_to_i64(double x) {
    if (!(std::abs(x) <= 9.2e18)) return std::nullopt;
    auto i = static_cast<std::int64_t>(x);
    if (std::abs(x) < 4503599627370496.0) {
        const double rest = x - static_cast<double>(i);
        if (rest >= 0.5) {
            ++i;
        } else if (rest <= -0.5) {
            --i;
        }
    }
    return i;
}

// Rounds to `decimals` places by scaling: round_half_away(v × 10^decimals) / 10^decimals.
// A value whose scaled form is not finite comes back unchanged.
inline double round_to_decimals(double v, int decimals) {
    const double scale = std::pow(10.0, decimals);
    const double scaled = v * scale;
    if (!std::isfinite(scaled)) return v;
    return std::round(scaled) / scale;
}

// The integer part of `v` when it fits `Int`, else none (NaN and infinities included).
template <std::integral Int>
std::optional<Int> checked_cast(double v) {
    // Both bounds are powers of two (or zero), hence exact doubles.
    constexpr double kLow = static_cast<double>(std::numeric_limits<Int>::min());
    constexpr double kHighExclusive = static_cast<double>(std::numeric_limits<Int>::max() / 2 + 1) * 2.0;
    if (!(v >= kLow) || !(v < kHighExclusive)) {
        // Values in (kLow − 1, kLow) still truncate to kLow.
        if (std::is_signed_v<Int> && v > kLow - 1.0 && v < kLow) return std::numeric_limits<Int>::min();
        if (!std::is_signed_v<Int> && v > -1.0 && v < 0.0) return Int{0};
        return std::nullopt;
    }
    return static_cast<Int>(v);
}

// Truncates toward zero; NaN gives 0; values beyond the type's range give its bounds.
template <std::integral I>
constexpr I saturating_cast(double v) noexcept {
    if (std::isnan(v)) return I{0};
    // Both bounds are powers of two (or zero), so they are exact as doubles.
    constexpr double lo = static_cast<double>(std::numeric_limits<I>::min());
    constexpr double hi_excl = 2.0 * static_cast<double>(std::numeric_limits<I>::max() / 2 + 1);
    if (v <= lo) return std::numeric_limits<I>::min();
    if (v >= hi_excl) return std::numeric_limits<I>::max();
    return static_cast<I>(v);
}

// Rounds half away from zero, then saturates as above.
template <std::integral I>
constexpr I round_saturating(double v) noexcept {
    return saturating_cast<I>(std::round(v));
}

// The remainder with the sign of the divisor's absolute value: always in [0, |b|).
// `b` must not be 0.
template <std::integral I>
constexpr I rem_euclid(I a, I b) noexcept {
    if constexpr (std::is_signed_v<I>) {
        if (b == -1) return I{0};  // a % -1 overflows for the type's minimum
        const I r = static_cast<I>(a % b);
        return r < 0 ? static_cast<I>(b < 0 ? r - b : r + b) : r;
    } else {
        return static_cast<I>(a % b);
    }
}

// The same for doubles: in [0, |b|) for finite values; NaN when b is 0 or a is not finite.
inline double rem_euclid(double a, double b) {
    const double r = std::fmod(a, b);
    if (r < 0) return r + std::fabs(b);
    return r;
}

// A strict weak order on doubles: numbers ascending, every NaN after them and equal to
// another NaN.
inline bool less_nan_last(double a, double b) {
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
    return a < b;
}

// less_nan_last as a function object, so that sorting inlines it.
struct LessNanLast {
    bool operator()(double a, double b) const { return less_nan_last(a, b); }
};

// The median of an even count as the mean of the two middle values; 0 for no values.
// Callers leave NaN out.
inline double median_mean(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end(), LessNanLast{});
    const std::size_t n = v.size();
    if (n % 2 == 1) return v[n / 2];
    return (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

// The upper median: element ⌊n / 2⌋ of the sorted values; 0 for no values.
inline double median_upper(std::vector<double> v) {
    if (v.empty()) return 0.0;
    auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end(), LessNanLast{});
    return *mid;
}

}  // namespace velmora::numeric
