/*
 * Checks the signal steps that turn two measured series into the time shift between them: an even
 * time grid, scaling, filtering without delay, correlation, and a peak placed between samples.
 * Most expected values are small enough to work out by hand, while the correlation is also
 * compared with a plain double loop on random series. In the correlation and window tests a
 * positive lag means that the first series runs later than the second. Each test builds its own
 * input, so they can run in any order.
 */
#include "video/video_sync/signal.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace {

using namespace velmora::video_sync::signal;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(Resample, LinearWithEndsHeld) {
    const std::vector<double> t{0, 1, 2}, v{0, 10, 20};
    // Five values from -0.5 at 2 per second fall on -0.5, 0, 0.5, 1 and 1.5; the one before the
    // first time takes the first value.
    EXPECT_EQ(resample(t, v, 5, -0.5, 2), (std::vector<double>{0, 0, 5, 10, 15}));
    EXPECT_EQ(resample(t, v, 4, 1.5, 1), (std::vector<double>{15, 20, 20, 20}));
    // Times and values of different lengths give zeros, still in the requested count, so a caller
    // can rely on the length.
    EXPECT_EQ(resample(t, std::vector<double>{1, 2}, 3, 0, 1), (std::vector<double>{0, 0, 0}));
    EXPECT_EQ(resample({}, {}, 2, 0, 1), (std::vector<double>{0, 0}));
}

TEST(Resample, EqualTimesTakeTheLastValueInside) {
    const std::vector<double> t{0, 1, 1, 2}, v{0, 5, 7, 9};
    // At t = 1 the cursor passes both samples of that time.
    EXPECT_EQ(resample(t, v, 1, 1, 1), (std::vector<double>{7}));
    // At or before the first time the first value holds, even for a run of equal first times.
    EXPECT_EQ(resample(std::vector<double>{0, 0, 1}, std::vector<double>{1, 2, 3}, 1, 0, 1), (std::vector<double>{1}));
}

TEST(Normalise, MeanZeroDeviationOne) {
    // The deviation divides by the count, not by the count less one: 1 and 3 have mean 2 and
    // deviation exactly 1.
    EXPECT_EQ(normalise(std::vector<double>{1, 3}), (std::vector<double>{-1, 1}));
    // A constant series has deviation 0, and the result is zeros instead of a division by zero.
    EXPECT_EQ(normalise(std::vector<double>{4, 4, 4}), (std::vector<double>{0, 0, 0}));
    EXPECT_TRUE(normalise({}).empty());
}

TEST(BandPass, KeepsTheBandAndRemovesTheRest) {
    EXPECT_TRUE(band_pass({}, 50, 0.2, 5).empty());
    std::vector<double> in_band, offset, fast;
    for (int k = 0; k < 5000; ++k) {
        const double t = k / 50.0;
        in_band.push_back(std::sin(2 * M_PI * 1.0 * t));
        offset.push_back(3.0);
        fast.push_back(std::sin(2 * M_PI * 20.0 * t));
    }
    // Skips 1000 samples, 20 s at 50 Hz, at both ends, where the filter is still settling. The
    // series must hold at least 1000 values, because the unsigned subtraction would wrap below
    // that.
    auto peak = [](const std::vector<double>& v) {
        double m = 0;
        for (std::size_t i = 1000; i < v.size() - 1000; ++i) m = std::max(m, std::fabs(v[i]));
        return m;
    };
    EXPECT_NEAR(peak(band_pass(in_band, 50, 0.2, 5)), 1.0, 0.05);
    EXPECT_LT(peak(band_pass(offset, 50, 0.2, 5)), 1e-3);
    EXPECT_LT(peak(band_pass(fast, 50, 0.2, 5)), 0.01);
}

TEST(ZeroPhase, HasNoDelay) {
    std::vector<double> x(400, 0.0);
    // A single impulse shows delay directly: filtering forwards only would move its highest point
    // past sample 200.
    x[200] = 1;
    const auto y = zero_phase(low_pass_section(2, 50), x);
    std::size_t best = 0;
    for (std::size_t i = 0; i < y.size(); ++i) {
        if (y[i] > y[best]) best = i;
    }
    EXPECT_EQ(best, 200u);
}

TEST(Xcorr, LagsOverlapAndPeak) {
    const std::vector<double> a{0, 0, 1, 0}, b{1, 0};
    const auto c = xcorr(a, b, 1, 1);
    // Four and two samples give 4 + 2 - 1 = 5 lags, from b hanging over the start of a to b
    // hanging over its end.
    EXPECT_EQ(c.lags_s, (std::vector<double>{-1, 0, 1, 2, 3}));
    std::size_t best = 0;
    for (std::size_t i = 0; i < c.scores.size(); ++i) {
        if (c.scores[i] > c.scores[best]) best = i;
    }
    EXPECT_EQ(c.lags_s[best], 2);
    const auto two = xcorr(a, b, 1, 2);
    // Lags -1 and 3 overlap by one sample only, so a minimum overlap of 2 drops them.
    EXPECT_EQ(two.lags_s, (std::vector<double>{0, 1, 2}));
    EXPECT_TRUE(xcorr({}, b, 1, 1).lags_s.empty());
}

TEST(Xcorr, MatchesTheDirectSumOnRandomSeries) {
    std::mt19937 rng(11);
    std::normal_distribution<double> noise;
    for (const auto& [na, nb] : {std::pair{1, 1}, {7, 3}, {100, 257}, {513, 64}, {1000, 1000}}) {
        std::vector<double> a(na), b(nb);
        for (auto& v : a) v = noise(rng);
        for (auto& v : b) v = noise(rng);
        const auto c = xcorr(a, b, 10, 0.0);
        ASSERT_EQ(c.lags_s.size(), static_cast<std::size_t>(na + nb - 1)) << na << "x" << nb;
        for (std::size_t i = 0; i < c.lags_s.size(); ++i) {
            // The lag in seconds goes back to whole samples; rounding is needed because a tenth
            // has no exact binary form.
            const int m = static_cast<int>(std::lround(c.lags_s[i] * 10));
            double sum = 0;
            int overlap = 0;
            for (int k = 0; k < nb; ++k) {
                if (k + m >= 0 && k + m < na) {
                    sum += a[k + m] * b[k];
                    ++overlap;
                }
            }
            // Scores are means over the overlapping samples, not sums, so lags near the ends are
            // not marked down for their short overlap. Each listed lag overlaps by at least one
            // sample, which keeps the divisor above zero.
            ASSERT_NEAR(c.scores[i], sum / overlap, 1e-10) << na << "x" << nb << " lag " << m;
        }
    }
}

TEST(BestPeak, PicksTheLastOfEqualHighestAndMeasuresClarity) {
    EXPECT_FALSE(best_peak({}, 1));
    const auto single = best_peak({{5}, {0.7}}, 1);
    ASSERT_TRUE(single);
    EXPECT_EQ(single->lag_s, 5);
    EXPECT_EQ(single->score, 0.7);
    // With no other lag to compare against, the ratio is infinite.
    EXPECT_EQ(single->ratio, kInf);

    const auto ties = best_peak({{0, 1, 2, 3, 4}, {0.1, 0.9, 0.2, 0.9, 0.1}}, 0.5);
    ASSERT_TRUE(ties);
    EXPECT_EQ(ties->score, 0.9);
    // The highest sample at lag 3 moves by 0.05 / -1.5, about -0.033, towards its higher neighbour
    // 0.2. The score stays that of the sample itself.
    EXPECT_NEAR(ties->lag_s, 3 + (0.2 - 0.1) * 0.5 / (0.1 + 0.2 - 1.8), 1e-12);
    EXPECT_NEAR(ties->ratio, 1.0, 1e-12);

    const auto negative_rest = best_peak({{0, 1, 2, 3}, {0.5, -0.1, -0.2, -0.3}}, 0.5);
    ASSERT_TRUE(negative_rest);
    // No score outside the peak is positive, so a quotient would mean nothing and the ratio is
    // infinite.
    EXPECT_EQ(negative_rest->ratio, kInf);

    const auto clear = best_peak({{0, 1, 2, 3, 4, 5}, {0.1, 0.2, 0.8, 0.3, 0.1, 0.4}}, 1.5);
    ASSERT_TRUE(clear);
    // Lags within 1.5 of the peak, 1 to 3, are left out of the rest, whose highest score is then
    // 0.4 at lag 5.
    EXPECT_DOUBLE_EQ(clear->ratio, 0.8 / 0.4);
    EXPECT_NEAR(clear->lag_s, 2 + (0.2 - 0.3) * 0.5 / (0.3 + 0.2 - 1.6), 1e-12);

    // A NaN sorts above every number.
    const auto nan = best_peak({{0, 1, 2}, {0.1, kNaN, 0.5}}, 0.5);
    ASSERT_TRUE(nan);
    EXPECT_TRUE(std::isnan(nan->score));
}

TEST(ParabolicOffset, ZeroAtTheEndsAndOnAFlatTop) {
    const std::vector<double> s{1, 2, 1.5};
    EXPECT_EQ(parabolic_offset(s, 0), 0);
    EXPECT_EQ(parabolic_offset(s, 2), 0);
    // Three equal values make the parabola's denominator 1 + 1 - 2 = 0, which gives no offset
    // instead of NaN.
    EXPECT_EQ(parabolic_offset(std::vector<double>{1, 1, 1}, 1), 0);
    EXPECT_DOUBLE_EQ(parabolic_offset(s, 1), (1 - 1.5) * 0.5 / (1.5 + 1 - 4));
}

TEST(WindowPeak, FindsTheShiftAndRefusesWindowsOutside) {
    std::vector<double> a(200, 0.0), b(200, 0.0);
    for (int k = 0; k < 200; ++k) b[k] = std::sin(k * 0.3) + 0.5 * std::sin(k * 0.77);
    for (int k = 0; k < 200; ++k) a[k] = k >= 5 ? b[k - 5] : 0;  // a is b five samples later
    const auto r = window_peak(a, b, 50, 60, -10, 10, 10);
    ASSERT_TRUE(r);
    // The lag comes back in seconds: five samples at 10 per second.
    EXPECT_NEAR(r->first, 0.5, 0.01);
    EXPECT_FALSE(window_peak(a, b, 50, 60, 10, -10, 10));
    EXPECT_FALSE(window_peak(a, b, 150, 60, 0, 0, 10));   // past the end of b
    EXPECT_FALSE(window_peak(a, b, 100, 60, 0, 50, 10));  // past the end of a
    EXPECT_FALSE(window_peak(a, b, 5, 60, -6, 0, 10));    // before the start of a
    EXPECT_FALSE(window_peak(a, b, -1, 60, 0, 0, 10));
    EXPECT_FALSE(window_peak(a, b, 0, 0, 0, 0, 10));
    // The smallest 64-bit integer has no positive counterpart in its type, so the bounds check has
    // to refuse it without negating it.
    EXPECT_FALSE(window_peak(a, b, 0, 10, std::numeric_limits<std::int64_t>::min(), 0, 10));
}

}  // namespace
