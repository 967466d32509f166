#pragma once
// Rounding and double-to-integer conversions without undefined behaviour: a NaN or
// out-of-range double cast straight to an integer is undefined in C++.
#include <cmath>
#include <concepts>
#include <limits>

namespace velmora::numeric {

// Halves go away from zero (2.5 → 3, -2.5 → -3); NaN and infinities stay as they are.
inline double round_half_away(double v) { return std::round(v); }

// Rounds to `decimals` places by scaling: round_half_away(v × 10^decimals) / 10^decimals.
// A value whose scaled form is not finite comes back unchanged.
inline double round_to_decimals(double v, int decimals) {
    const double scale = std::pow(10.0, decimals);
    const double scaled = v * scale;
    if (!std::isfinite(scaled)) return v;
    return std::round(scaled) / scale;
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

}  // namespace velmora::numeric
