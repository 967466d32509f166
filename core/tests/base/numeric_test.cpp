/*
 * Checks the rounding, narrowing and remainder helpers at the values where plain C++ arithmetic
 * goes wrong or is undefined: halves, the ends of the integer types, NaN and infinity. Rounding to
 * 64 bits is also compared with std::llround, first over chosen edge values and then over a
 * repeatable pseudo-random run.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "base/numeric.hpp"

namespace velmora::numeric {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(Numeric, RoundsHalfAwayFromZero) {
    // 0.49999999999999994 catches the shortcut of adding 0.5 and flooring: that sum rounds to 1.0,
    // giving 1 instead of 0.
    const struct {
        double v, r;
    } cases[] = {{2.5, 3}, {-2.5, -3}, {0.5, 1}, {-0.5, -1}, {1.4999999999999998, 1}, {0.49999999999999994, 0}, {3, 3}};
    for (const auto& c : cases) EXPECT_EQ(round_half_away(c.v), c.r) << c.v;
    EXPECT_TRUE(std::isnan(round_half_away(kNaN)));
    EXPECT_EQ(round_to_decimals(1.25, 1), 1.3);
    EXPECT_EQ(round_to_decimals(-1.25, 1), -1.3);
    EXPECT_EQ(round_to_decimals(12.3456, 2), 12.35);
    // Scaling by 100 would overflow to infinity, so the value must come back unchanged.
    EXPECT_EQ(round_to_decimals(1e308, 2), 1e308);
}

// The integer rounding must give std::llround's answer bit for bit wherever it answers:
// readers' timestamps and clock offsets went through llround before.
TEST(Numeric, RoundsHalfAwayToInt64AsTheLibraryDoes) {
    // 4503599627370495.5 is 2^52 - 0.5, the largest double with a fraction of one half; from 2^52
    // on doubles are whole numbers.
    const double cases[] = {0.0, -0.0, 0.5, -0.5, 1.5, -1.5, 2.5, 0.49999999999999994, -0.49999999999999994,
                            1.4999999999999998, 999'999'999.5, 999'999'999.4999999, 4503599627370495.5,
                            -4503599627370495.5, 4503599627370496.0, 9007199254740993.0, 9.2e18, -9.2e18,
                            123456.789e3, 1e-300};
    for (const double v : cases) {
        ASSERT_TRUE(round_half_away_to_i64(v).has_value()) << v;
        EXPECT_EQ(*round_half_away_to_i64(v), std::llround(v)) << v;
    }
    // Fractions of a second scaled to nanoseconds, the readers' common case.
    for (std::uint64_t k = 0, seed = 1; k < 20'000; ++k) {
        // Unsigned overflow wraps by definition, so the sequence is the same on each run and
        // platform.
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        // The upper 53 bits divided by 2^53 give a fraction in [0, 1), then scaled to nanoseconds.
        const double v = static_cast<double>(seed >> 11) / 9007199254740992.0 * 1e9;
        ASSERT_EQ(*round_half_away_to_i64(v), std::llround(v)) << v;
        ASSERT_EQ(*round_half_away_to_i64(-v), std::llround(-v)) << -v;
    }
    // The 64-bit range ends near 9.22e18, so 9.3e18 has no answer, while 9.2e18 above still has
    // one.
    for (const double v : {kNaN, kInf, -kInf, 9.3e18, -9.3e18}) EXPECT_FALSE(round_half_away_to_i64(v)) << v;
}

TEST(Numeric, SaturatingCasts) {
    using L32 = std::numeric_limits<std::int32_t>;
    using L64 = std::numeric_limits<std::int64_t>;
    // Casts cut towards zero before the range matters: 2147483647.9 still fits 32 bits. 2^63 is
    // the value that INT64_MAX rounds to as a double, so a test for "greater than the maximum"
    // would let it through.
    const struct {
        double v;
        std::int32_t i32;
        std::int64_t i64;
    } cases[] = {
        {3.9, 3, 3},
        {-2.5, -2, -2},
        {kNaN, 0, 0},
        {kInf, L32::max(), L64::max()},
        {-kInf, L32::min(), L64::min()},
        {1e10, L32::max(), 10'000'000'000},
        {-1e10, L32::min(), -10'000'000'000},
        {2147483647.9, L32::max(), 2147483647},
        {2147483648.0, L32::max(), 2147483648},
        {-2147483648.9, L32::min(), -2147483648},
        {9223372036854775808.0, L32::max(), L64::max()},  // 2^63
        {-9223372036854775808.0, L32::min(), L64::min()},
        {-0.9, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(saturating_cast<std::int32_t>(c.v), c.i32) << c.v;
        EXPECT_EQ(saturating_cast<std::int64_t>(c.v), c.i64) << c.v;
    }
    EXPECT_EQ(saturating_cast<std::uint8_t>(-1.0), 0);
    EXPECT_EQ(saturating_cast<std::uint8_t>(255.9), 255);
    EXPECT_EQ(saturating_cast<std::uint8_t>(256.0), 255);
    EXPECT_EQ(saturating_cast<std::uint64_t>(18446744073709551616.0), std::numeric_limits<std::uint64_t>::max());
    // Here rounding comes first: -2.5 goes to -3, where the plain cast gives -2.
    EXPECT_EQ(round_saturating<std::int32_t>(-2.5), -3);
    EXPECT_EQ(round_saturating<std::int32_t>(2147483647.5), L32::max());
}

TEST(Numeric, EuclideanRemainder) {
    EXPECT_EQ(rem_euclid(7, 3), 1);
    // The result lies in [0, |divisor|): C++ gives -7 % 3 = -1, and adding 3 makes 2.
    EXPECT_EQ(rem_euclid(-7, 3), 2);
    EXPECT_EQ(rem_euclid(7, -3), 1);
    EXPECT_EQ(rem_euclid(-7, -3), 2);
    // The built-in % is undefined for this pair, because the quotient 2^63 does not fit.
    EXPECT_EQ(rem_euclid(std::numeric_limits<std::int64_t>::min(), std::int64_t{-1}), 0);
    // fmod gives -1.5, and adding 2 makes 0.5.
    EXPECT_EQ(rem_euclid(-7.5, 2.0), 0.5);
    EXPECT_EQ(rem_euclid(7.5, -2.0), 1.5);
}

}  // namespace
}  // namespace velmora::numeric
