#pragma once
// Small numeric rules the analysis modules share: casts from doubles that never invoke the
// undefined behaviour of an out-of-range or NaN conversion, a strict weak order for doubles
// with NaN, and the two medians.
#include <algorithm>
#include <cmath>
#include <concepts>
#include <limits>
#include <optional>
#include <type_traits>
#include <vector>

namespace velmora::numeric {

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

// Truncates toward zero, saturates at the ends of `Int`, and reads NaN as 0.
template <std::integral Int>
Int saturating_cast(double v) {
    if (std::isnan(v)) return 0;
    if (auto c = checked_cast<Int>(v)) return *c;
    return v > 0 ? std::numeric_limits<Int>::max() : std::numeric_limits<Int>::min();
}

// Rounds half away from zero, then saturating_cast.
template <std::integral Int>
Int round_saturating(double v) {
    return saturating_cast<Int>(std::round(v));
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
