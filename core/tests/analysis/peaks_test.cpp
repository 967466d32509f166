/*
 * Pins how laps of channel columns become session peaks, and how those peaks become dashboard
 * flags. The lap() helper builds the input, session_peaks_from_laps reduces a list of laps to one
 * SessionPeaks, and dashboard::peak_flags turns its booleans into flag texts. The percentile is
 * tested alone first, since the expected engine, water and exhaust extremes further down are
 * interpolated 2nd and 98th percentiles.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "telemetry/dashboard.hpp"
#include "analysis/peaks.hpp"
#include "support/case_names.hpp"

namespace velmora {
namespace {

using telemetry_pack::LapChannels;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The row count is passed apart from the columns, so a test can declare a lap longer than one of
// its columns. A key given twice keeps its last values.
LapChannels lap(std::uint64_t rows, std::initializer_list<std::pair<const char*, std::vector<double>>> columns) {
    LapChannels out;
    out.row_count = rows;
    for (const auto& [key, values] : columns) out.columns[key] = values;
    return out;
}

TEST(InterpolatedPercentile, BetweenNeighbouringRanks) {
    const std::vector<double> v{10, 20, 30, 40, 50};
    EXPECT_EQ(peaks::interpolated_percentile(v, 0.0), 10.0);
    EXPECT_EQ(peaks::interpolated_percentile(v, 1.0), 50.0);
    // The rank is p × (n − 1): 0.98 × 4 = 3.92, so the result lies 0.92 of the way from 40 to 50.
    EXPECT_NEAR(*peaks::interpolated_percentile(v, 0.98), 49.2, 1e-9);
    EXPECT_NEAR(*peaks::interpolated_percentile(v, 0.02), 10.8, 1e-9);
    EXPECT_EQ(peaks::interpolated_percentile(std::vector<double>{7}, 0.98), 7.0);
    EXPECT_EQ(peaks::interpolated_percentile({}, 0.5), std::nullopt);
    // Interpolating as a + t × (b − a) would compute inf − inf, which is NaN, so equal infinite
    // neighbours must come back unchanged.
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(peaks::interpolated_percentile(std::vector<double>{inf, inf}, 0.98), inf);
}

TEST(SessionPeaks, NothingWithoutSamples) {
    const peaks::SessionPeaks empty;
    EXPECT_EQ(peaks::session_peaks_from_laps({}), empty);
    const std::vector<LapChannels> laps{lap(0, {{"rpm", {}}}), lap(0, {})};
    EXPECT_EQ(peaks::session_peaks_from_laps(laps), empty);
}

TEST(SessionPeaks, RobustExtremesAndSpikes) {
    std::vector<double> rpm;
    // 1101 evenly spaced values plus one outlier give 1102 samples. The 98th percentile sits at
    // rank 0.98 × 1101 = 1078.98, about 11790, so 14000 barely moves the maximum and shows up as a
    // spike instead.
    for (int r = 1000; r <= 12000; r += 10) rpm.push_back(r);
    rpm.push_back(14000);
    const auto rows = rpm.size();
    std::vector<double> speed(rows, 50.0);
    const std::vector<LapChannels> laps{lap(rows, {{"rpm", rpm}, {"speed", speed}})};
    const auto p = peaks::session_peaks_from_laps(laps);
    ASSERT_TRUE(p.rpm_max.has_value());
    EXPECT_NEAR(*p.rpm_max, 11800, 30);
    EXPECT_NEAR(*p.rpm_min, 1220, 30);
    EXPECT_TRUE(p.rpm_spike);
    EXPECT_FALSE(p.spin_or_lockup);
    EXPECT_EQ(p.speed_max, 50.0);
    const auto flags = dashboard::peak_flags(p);
    EXPECT_EQ(flags.rpm_max_flag, "spike");
    EXPECT_EQ(flags.rpm_min_flag, std::nullopt);
    EXPECT_EQ(flags.egt_max_flag, std::nullopt);
}

struct SampleCase {
    const char* name;
    LapChannels lap;
    bool spin_or_lockup;
};

class SpinOrLockup : public ::testing::TestWithParam<SampleCase> {};

TEST_P(SpinOrLockup, EngineSpeedTooLowForTheSpeed) {
    const auto& c = GetParam();
    const auto p = peaks::session_peaks_from_laps(std::vector{c.lap});
    EXPECT_EQ(p.spin_or_lockup, c.spin_or_lockup) << c.name;
    EXPECT_EQ(dashboard::peak_flags(p).rpm_min_flag.has_value(), c.spin_or_lockup) << c.name;
}

// Both limits are strict: the speed must exceed 30 km/h and the engine speed must be below 500
// rpm. An engine speed of 0 counts, but a NaN or a row past the column's end does not, so missing
// data is not read as a stopped engine.
INSTANTIATE_TEST_SUITE_P(
    Cases, SpinOrLockup,
    ::testing::Values(SampleCase{"35 km/h at 300 rpm", lap(1, {{"speed", {35}}, {"rpm", {300}}}), true},
                      SampleCase{"30 km/h exactly", lap(1, {{"speed", {30}}, {"rpm", {300}}}), false},
                      SampleCase{"500 rpm exactly", lap(1, {{"speed", {35}}, {"rpm", {500}}}), false},
                      SampleCase{"GPS speed counts", lap(1, {{"gps_speed", {35}}, {"speed", {10}}, {"rpm", {0}}}), true},
                      SampleCase{"no engine speed", lap(1, {{"speed", {35}}, {"rpm", {kNaN}}}), false},
                      SampleCase{"a column shorter than the lap", lap(2, {{"speed", {35, 35}}, {"rpm", {900}}}),
                                 false}),
    test_support::NameOfCase{});

TEST(SessionPeaks, ThresholdsOfEachList) {
    const std::vector<LapChannels> laps{
        lap(4, {{"rpm", {0, -5, 0, 0}},
                {"water_temp", {8, 8, 55, 60}},
                {"egt", {90, 600, 610, kNaN}},
                {"lat_g", {kNaN, kNaN, kNaN, kNaN}},
                {"gps_latacc", {0.5, -1.8, 1.5, kNaN}},
                {"lon_g", {0.2, 0.4, 0.1, 0.3}}}),
    };
    const auto p = peaks::session_peaks_from_laps(laps);
    EXPECT_FALSE(p.rpm_min.has_value());  // engine speed never above 0
    EXPECT_FALSE(p.rpm_max.has_value());
    EXPECT_FALSE(p.rpm_spike);
    EXPECT_NEAR(*p.water_min, 55.1, 1e-9);  // 8 is ignored: only values above 10 count
    EXPECT_NEAR(*p.water_max, 59.9, 1e-9);
    EXPECT_NEAR(*p.egt_min, 600.2, 1e-9);  // 90 is not above 100
    // The acceleration peaks are plain extremes, not percentiles: the magnitude of -1.8 is
    // returned whole, where the 98th percentile of 0.5, 1.5 and 1.8 would be about 1.79.
    EXPECT_EQ(p.lateral_g_max, 1.8);       // all-NaN lat_g falls back to gps_latacc
    EXPECT_EQ(p.braking_g_min, std::nullopt);  // all positive
    EXPECT_EQ(p.speed_max, 0.0);               // samples exist, no speed channel
}

TEST(SessionPeaks, ExhaustGasSpikeAndPerLapAccelerationKeys) {
    std::vector<double> egt(100, 600.0);
    // Sorted, the outlier takes index 99 while the percentile's rank is 0.98 × 99 = 97.02, between
    // two 600s. It cannot raise its own limit, which stays at 648.
    egt[50] = 700.0;  // above 1.08 × the 98th percentile (600)
    const std::vector<LapChannels> laps{
        lap(100, {{"egt", egt}}),
        lap(2, {{"lon_g", {-1.2, 0.3}}, {"gps_lonacc", {-2.5, -3.0}}}),
        lap(2, {{"gps_lonacc", {-1.5, kNaN}}}),
    };
    const auto p = peaks::session_peaks_from_laps(laps);
    EXPECT_TRUE(p.egt_spike);
    EXPECT_EQ(dashboard::peak_flags(p).egt_max_flag, "spike");
    EXPECT_EQ(p.braking_g_min, -1.5);  // lap 2 reads lon_g, not gps_lonacc
}

}  // namespace
}  // namespace velmora
