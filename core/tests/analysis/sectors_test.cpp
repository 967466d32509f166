/*
 * Checks sector timing on a synthetic lap, a 150 m circle driven anticlockwise at constant speed,
 * so the time of a crossing follows from its share of the turn. Small helpers build a point, a
 * boundary and a timed lap from such a share. The tests then cover splitting a lap, fitting sector
 * times to a lap time, generating boundaries from a reference line and combining the best sectors
 * of several laps. Expected numbers come from this geometry, so changing the radius, sample count
 * or span moves them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "analysis/sectors.hpp"
#include "support/case_names.hpp"

namespace velmora {
namespace {

using models::LatLon;
using models::SectorBoundary;
using sectors::LapGps;

constexpr double kRadius = 150.0;
// A degree of longitude at 45° is shorter than one of latitude by this factor, about 0.707.
// Without it the path would be an ellipse in metres, and equal turns would not be equal distances.
const double kCosLat = std::cos(45.0 * models::kDegToRad);

LatLon on_circle(double turn) {
    // Turn 0 is the southernmost point, where travel heads east; a quarter turn later comes the
    // easternmost, heading north.
    const double theta = turn * 2.0 * std::numbers::pi;
    return {45.0 - kRadius * std::cos(theta) / models::kMetresPerDegree,
            7.0 + kRadius * std::sin(theta) / (models::kMetresPerDegree * kCosLat)};
}

// A boundary across the circle at a turn, facing the direction of travel (anticlockwise).
SectorBoundary boundary_at(double turn) {
    const auto p = on_circle(turn);
    // The heading drops by 360° per turn from 90° at turn 0. fmod keeps the sign of its argument,
    // so 360 is added first: turn 2/3 gives 90 - 240 + 360 = 210.
    return {p.lat, p.lon, std::fmod(90.0 - turn * 360.0 + 360.0, 360.0)};
}

// One lap at constant speed: `count` samples from the line round to it again over
// `gps_span_s` seconds.
std::vector<LapGps> circle_lap(double gps_span_s, std::size_t count = 601) {
    std::vector<LapGps> out;
    for (std::size_t i = 0; i < count; ++i) {
        // Dividing by count - 1 brings the last sample back onto the first, so count must be at
        // least 2. With 601 samples over 60 s they lie 0.1 s and about 1.57 m apart.
        const double f = static_cast<double>(i) / static_cast<double>(count - 1);
        const auto p = on_circle(f);
        // Rounding to whole nanoseconds comes before the split, so the fraction stays below one
        // second and cannot round up to a full one.
        const auto ns = std::llround(f * gps_span_s * 1e9);
        out.push_back({p.lat, p.lon, UtcTime{1'714'550'400 + ns / 1'000'000'000, static_cast<std::uint32_t>(ns % 1'000'000'000)}});
    }
    return out;
}

TEST(ComputeLapSectors, SplitsALapAtItsBoundaries) {
    // Boundaries half a sample past a third and two thirds of the lap (20.05 s, 40.05 s).
    const double half_step = 0.5 / 600.0;
    // The crossings fall between samples 200 and 201 and between 400 and 401. They must be
    // interpolated: taking the nearest sample would be 50 ms off, against a tolerance of 1 ms.
    const std::vector<SectorBoundary> b{boundary_at(1.0 / 3.0 + half_step), boundary_at(2.0 / 3.0 + half_step)};
    const auto t = sectors::compute_lap_sectors(circle_lap(60.0), b, 60000);
    ASSERT_TRUE(t.has_value());
    ASSERT_EQ(t->size(), 3u);
    EXPECT_NEAR((*t)[0], 20050, 1);
    EXPECT_NEAR((*t)[1], 20000, 1);
    // The sum is compared exactly although single sectors get 1 ms of slack, because rounding must
    // not change the total.
    EXPECT_EQ((*t)[0] + (*t)[1] + (*t)[2], 60000);

    // A GPS span 200 ms shorter than the lap: the first sector takes half of the difference.
    const auto anchored = sectors::compute_lap_sectors(circle_lap(59.8), b, 60000);
    ASSERT_TRUE(anchored.has_value());
    // The crossing at 200.5 / 600 of 59 800 ms is at 19 983 ms; half of the missing 200 ms adds
    // 100.
    EXPECT_NEAR((*anchored)[0], 19983 + 100, 1);
    EXPECT_EQ((*anchored)[0] + (*anchored)[1] + (*anchored)[2], 60000);
}

TEST(ComputeLapSectors, GivesNothingWhenTheLapMissesABoundary) {
    const auto lap = circle_lap(60.0);
    struct Case {
        const char* name;
        std::vector<SectorBoundary> boundaries;
    };
    // Half a turn is the northernmost point, where travel heads west. The boundary 30 m further
    // north keeps the matching heading of 270°, so its distance is what rules it out.
    const auto far = on_circle(0.5);
    const std::vector<Case> cases{
        {"never within 25 m of the centre", {{far.lat + 30.0 / models::kMetresPerDegree, far.lon, 270.0}}},
        {"boundaries out of order", {boundary_at(2.0 / 3.0 + 0.001), boundary_at(1.0 / 3.0 + 0.001)}},
    };
    for (const auto& c : cases) EXPECT_FALSE(sectors::compute_lap_sectors(lap, c.boundaries, 60000).has_value()) << c.name;
}

TEST(ComputeLapSectors, NeedsTwoUsableSamples) {
    auto lap = circle_lap(60.0, 3);
    // Latitude 0 and a missing longitude each make a sample unusable, which leaves one of the
    // three.
    lap[1].lat = 0.0;
    lap[2].lon.reset();
    EXPECT_FALSE(sectors::compute_lap_sectors(lap, {}, 60000).has_value());
    EXPECT_FALSE(sectors::compute_lap_sectors(std::span(lap).first(1), {}, 60000).has_value());
    // Without boundaries a lap with two usable samples is one sector.
    const auto whole = sectors::compute_lap_sectors(circle_lap(60.0, 3), {}, 60000);
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(*whole, std::vector<std::int32_t>{60000});
}

TEST(ComputeLapSectors, ASectorBelowOneMillisecondGivesNothing) {
    // The boundary lies right behind the first sample: its sector rounds to 0 ms.
    const auto lap = circle_lap(60.0);
    const auto first = on_circle(0.0);
    // One millimetre at 1.57 m per 100 ms takes about 0.06 ms.
    const SectorBoundary just_after{first.lat, first.lon + 0.001 / (models::kMetresPerDegree * kCosLat), 90.0};
    EXPECT_FALSE(sectors::compute_lap_sectors(lap, std::vector{just_after}, 60000).has_value());
}

struct AnchorCase {
    const char* name;
    // Milliseconds from the start of the lap, ascending; n crossings make n + 1 sectors.
    std::vector<double> crossings;
    // 0 stands for no lap time, and the rounded span is then the total.
    std::int32_t lap_time_ms;
    double span_ms;
    std::vector<std::int32_t> expected;
};

class AnchorSectorTimes : public ::testing::TestWithParam<AnchorCase> {};

TEST_P(AnchorSectorTimes, AddUpToTheTotal) {
    const auto& c = GetParam();
    EXPECT_EQ(sectors::anchor_sector_times(c.crossings, c.lap_time_ms, c.span_ms), c.expected) << c.name;
}

// The lap time is the total while the span is at most 500 ms shorter or 50 ms longer. Halves:
// 20000.5 gives 20001, 40001.0 - 20000.5 gives 20001 and the total 60001 leaves 19999. The
// saturated total 2147483647 less 1 leaves 2147483646.
INSTANTIATE_TEST_SUITE_P(
    Cases, AnchorSectorTimes,
    ::testing::Values(
        AnchorCase{"no crossings, a lap time", {}, 60000, 59800.4, {60000}},
        AnchorCase{"no crossings, no lap time", {}, 0, 59800.5, {59801}},
        AnchorCase{"a span 200 ms short: the first sector gains 100 ms", {20000, 40000}, 60000, 59800,
                   {20100, 20000, 19900}},
        AnchorCase{"a span 1 000 ms short: the span is the total", {20000, 40000}, 60000, 59000, {20000, 20000, 19000}},
        AnchorCase{"a span 500 ms short is still anchored", {20000, 40000}, 60000, 59500, {20250, 20000, 19750}},
        AnchorCase{"a span 501 ms short is not", {20000, 40000}, 60000, 59499, {20000, 20000, 19499}},
        AnchorCase{"a span 50 ms long is anchored without a shift", {20000, 40000}, 60000, 60050, {20000, 20000, 20000}},
        AnchorCase{"a span 51 ms long is not anchored", {20000, 40000}, 60000, 60051, {20000, 20000, 20051}},
        AnchorCase{"halves round away from zero", {20000.5, 40001.0}, 0, 60000.5, {20001, 20001, 19999}},
        AnchorCase{"a span beyond 32 bits saturates", {1.0}, 0, 1e12, {1, 2147483646}}),
    test_support::NameOfCase{});

TEST(GenerateAutoSectors, BoundariesAtEqualSharesOfTheLength) {
    std::vector<LatLon> reference;
    // With 300 equal steps, points 100 and 200 lie exactly on the two expected boundaries.
    for (int i = 0; i <= 300; ++i) reference.push_back(on_circle(i / 300.0));
    const auto b = sectors::generate_auto_sectors(reference, 3);
    ASSERT_TRUE(b.has_value());
    ASSERT_EQ(b->size(), 2u);
    const auto third = on_circle(1.0 / 3.0);
    const auto two_thirds = on_circle(2.0 / 3.0);
    EXPECT_NEAR((*b)[0].lat, third.lat, 1e-7);
    EXPECT_NEAR((*b)[0].lon, third.lon, 1e-7);
    EXPECT_NEAR((*b)[1].lat, two_thirds.lat, 1e-7);
    EXPECT_NEAR((*b)[1].lon, two_thirds.lon, 1e-7);
    // The direction of travel there: 90° − 120° = 330° and 90° − 240° = 210°.
    EXPECT_NEAR((*b)[0].heading, 330.0, 1.0);
    // Neighbouring points are 1.2° of turn apart, so a heading taken along one chord is 0.6° off
    // the tangent, within the tolerance.
    EXPECT_NEAR((*b)[1].heading, 210.0, 1.0);
    for (const auto& x : *b) {
        EXPECT_GE(x.heading, 0.0);
        EXPECT_LT(x.heading, 360.0);
    }
}

TEST(GenerateAutoSectors, NothingWithoutEnoughOfALap) {
    std::vector<LatLon> nine;
    for (int i = 0; i < 9; ++i) nine.push_back(on_circle(i / 9.0));
    EXPECT_FALSE(sectors::generate_auto_sectors(nine, 3).has_value());
    // The closing point is the tenth, and ten points are enough where nine were not.
    nine.push_back(on_circle(1.0));
    EXPECT_TRUE(sectors::generate_auto_sectors(nine, 3).has_value());
    EXPECT_FALSE(sectors::generate_auto_sectors(nine, 1).has_value());
    // Twelve equal points pass the count but have no length to divide.
    const std::vector<LatLon> standing(12, on_circle(0.0));
    EXPECT_FALSE(sectors::generate_auto_sectors(standing, 3).has_value());
    auto gap = nine;
    gap[4].lat = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(sectors::generate_auto_sectors(gap, 3).has_value());
}

UuidBytes id(std::uint8_t n) { return UuidBytes{n}; }

TEST(TheoreticalBest, SumsTheBestOfEverySector) {
    using sectors::TheoreticalBestLap;
    // A time of 0 and sector numbers outside 1 to 3 must not count, or 0 ms and 10 ms would win.
    // The lap without sector times is passed over.
    const std::vector<TheoreticalBestLap> laps{
        {std::vector<sectors::SectorTime>{{1, 31000}, {2, 0}, {3, 29000}}, id(1), 1},
        {std::vector<sectors::SectorTime>{{1, 30500}, {2, 28000}, {4, 10}, {0, 10}}, id(2), 2},
        {std::nullopt, id(3), 3},
        {std::vector<sectors::SectorTime>{{1, 30500}, {2, 28000}, {3, 29000}}, id(4), 4},  // ties: earlier laps keep
    };
    const auto best = sectors::session_theoretical_best(id(9), 3, laps, 88000);
    ASSERT_TRUE(best.has_value());
    EXPECT_EQ(best->scope, "session");
    EXPECT_EQ(best->track_id, id(9));
    const std::vector<sectors::BestSectorTime> expected{
        {id(2), 1, 30500, 2}, {id(2), 2, 28000, 2}, {id(1), 3, 29000, 1}};
    EXPECT_EQ(best->sectors, expected);
    EXPECT_EQ(best->theoretical_time_ms, 87500);
    EXPECT_EQ(best->actual_best_ms, 88000);
    // 30 500 + 28 000 + 29 000 = 87 500, and 88 000 - 87 500 = 500.
    EXPECT_EQ(best->gap_ms, 500);

    const auto without_best = sectors::session_theoretical_best(id(9), 3, laps, std::nullopt);
    ASSERT_TRUE(without_best.has_value());
    EXPECT_FALSE(without_best->gap_ms.has_value());

    // Sector 2 has no positive time on any lap here, so there is no result at all instead of a sum
    // of the other two.
    const std::vector<TheoreticalBestLap> no_second{
        {std::vector<sectors::SectorTime>{{1, 31000}, {2, -1}, {3, 29000}}, id(1), 1}};
    EXPECT_FALSE(sectors::session_theoretical_best(id(9), 3, no_second, 88000).has_value());
}

}  // namespace
}  // namespace velmora
