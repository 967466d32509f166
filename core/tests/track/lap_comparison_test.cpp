/*
 * Exercises the comparison of laps: the time gap between two laps at equal fractions of their
 * distance, the points and gate crossings derived from a packed lap, the channels that laps share,
 * and the rotation of laps to a common start. Most laps are synthetic runs north along one
 * meridian, so distance, time and position are known in advance. direct_delta works out the gap
 * independently and gives the expected curve where neither an official lap time nor a common start
 * changes it.
 */
#include "track/lap_comparison.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "support/case_names.hpp"
#include "support/packed_laps.hpp"
#include "telemetry/compare_values.hpp"

namespace {

using namespace velmora;
using namespace velmora::compare;
using test_support::lap_uuid;
using test_support::packed_lap;

// Has to agree with the radius behind great_circle_m: north() turns metres into degrees with it,
// and the distance checks below allow only micrometres to a millimetre of difference.
constexpr double kEarthRadiusM = 6371000.0;
constexpr double kDegToRad = 0.017453292519943295;
constexpr double kLat0 = 45.0;
constexpr double kLon0 = 7.0;

// The latitude `metres` north of kLat0 along the meridian.
double north(double metres) { return kLat0 + metres / kEarthRadiusM / kDegToRad; }

// A lap along the meridian: one point every `step_m`, `count` points, elapsed times given.
std::vector<AlignedPoint> meridian_lap(double step_m, const std::vector<double>& elapsed, double start_m = 0.0) {
    std::vector<AlignedPoint> points;
    double distance = 0.0;
    std::optional<double> previous;
    for (std::size_t i = 0; i < elapsed.size(); ++i) {
        AlignedPoint p;
        p.gps_lat = north(start_m + step_m * static_cast<double>(i));
        p.gps_lon = kLon0;
        // The distance is summed from the coordinates rather than taken as step_m times i, so it
        // carries the same rounding as a distance measured from the fixes. The first point has no
        // predecessor and stays at 0.
        if (previous) distance += great_circle_m(*previous, kLon0, *p.gps_lat, kLon0);
        previous = p.gps_lat;
        p.elapsed_s = elapsed[i];
        p.distance_m = distance;
        points.push_back(p);
    }
    return points;
}

// Needs a count of at least 2, because the total is spread over count - 1 intervals.
// even_times(201, 40.0) gives a sample each 0.2 s and ends on 40.
std::vector<double> even_times(std::size_t count, double total_s) {
    std::vector<double> out(count);
    for (std::size_t i = 0; i < count; ++i) out[i] = total_s * static_cast<double>(i) / static_cast<double>(count - 1);
    return out;
}

ComparedLap lap_of(const std::vector<AlignedPoint>& points, std::int32_t lap_time_ms, std::uint64_t id) {
    // The last field is true for id 1 alone, and the tests pass the reference lap under that id. A
    // lap time of 0 stands for an unknown official time.
    return ComparedLap{points, lap_uuid(id), static_cast<std::int32_t>(id), lap_time_ms, id == 1};
}

// The delta computed straight from its definition, without the module's curves: the
// comparison's time at the same fraction of its own distance, scales of 1, an 11-sample mean.
std::vector<double> direct_delta(const std::vector<AlignedPoint>& r, const std::vector<AlignedPoint>& c) {
    // Interpolates the time at distance x in the first segment whose end reaches x. The segment's
    // start is then still short of x, so the division never meets a segment of zero length, even
    // where the lap stands still.
    auto time_at = [](const std::vector<AlignedPoint>& lap, double x) {
        if (x <= lap.front().distance_m) return lap.front().elapsed_s;
        for (std::size_t i = 1; i < lap.size(); ++i) {
            if (lap[i].distance_m >= x) {
                const auto& a = lap[i - 1];
                const auto& b = lap[i];
                return a.elapsed_s + (b.elapsed_s - a.elapsed_s) * (x - a.distance_m) / (b.distance_m - a.distance_m);
            }
        }
        return lap.back().elapsed_s;
    };
    const double g = r.back().distance_m;
    const double f = c.back().distance_m;
    // One interval for each whole 2 m of the reference: 1000 m gives 500 intervals and 501
    // samples. The lower and upper limits on the count are left out, so this serves laps of
    // ordinary length only.
    const auto n = static_cast<std::size_t>(std::floor(g / 2.0));
    std::vector<double> raw;
    for (std::size_t s = 0; s <= n; ++s) {
        const double w = static_cast<double>(s) / static_cast<double>(n);
        // Both laps are read at the same fraction of their own length, so a slightly longer line
        // does not count as lost time. A positive value means the comparison lap is behind.
        raw.push_back(time_at(c, f * w) - time_at(r, g * w));
    }
    std::vector<double> smooth(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // The window shrinks at the ends instead of being padded: index 0 averages samples 0 to 5,
        // six values. The test on i comes before the subtraction because i - 5 would wrap round
        // for an unsigned i below 5.
        const std::size_t lo = i < 5 ? 0 : i - 5;
        const std::size_t hi = std::min(raw.size() - 1, i + 5);
        double sum = 0;
        for (std::size_t m = lo; m <= hi; ++m) sum += raw[m];
        smooth[i] = sum / static_cast<double>(hi - lo + 1);
    }
    return smooth;
}

TEST(DistanceDelta, LapAgainstItselfIsZeroEverywhere) {
    const auto lap = meridian_lap(5.0, even_times(201, 40.0));
    // The lap is run once without an official time and once with equal ones, since the last delta
    // is reached by different routes in the two cases and must be exactly 0 in both.
    for (const std::int32_t lap_time_ms : {0, 40000}) {
        const auto delta = distance_aligned_delta(lap_of(lap, lap_time_ms, 1), lap_of(lap, lap_time_ms, 2));
        ASSERT_TRUE(delta);
        for (const double d : delta->deltas) EXPECT_NEAR(d, 0.0, 1e-9);
        EXPECT_EQ(delta->deltas.back(), 0.0);
        EXPECT_DOUBLE_EQ(delta->comparison_scale, 1.0);
    }
}

TEST(DistanceDelta, OneSecondSlowerSpreadEvenlyIsAStraightLine) {
    const auto reference = meridian_lap(5.0, even_times(201, 40.0));
    const auto slower = meridian_lap(5.0, even_times(201, 41.0));
    const auto delta = distance_aligned_delta(lap_of(reference, 0, 1), lap_of(slower, 0, 2));
    ASSERT_TRUE(delta);
    const auto expected = direct_delta(reference, slower);
    ASSERT_EQ(delta->deltas.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(delta->deltas[i], expected[i], 1e-9) << i;
    // Away from the ends, where the smoothing window is whole, the line is exact.
    for (std::size_t i = 5; i + 5 < delta->deltas.size(); ++i) {
        // The gap grows to 1 s at the finish, so at each fraction it equals the fraction itself.
        // At index 0 the shortened window would give about 2.5 / 500 = 0.005 instead of 0, which
        // is why the ends are left out.
        EXPECT_NEAR(delta->deltas[i], delta->fractions[i], 1e-9) << i;
    }
    // Official times inside the band end the curve on their difference.
    const auto official = distance_aligned_delta(lap_of(reference, 40000, 1), lap_of(slower, 41000, 2));
    ASSERT_TRUE(official);
    // Smoothing alone would leave the end near 0.995. Exact equality shows that the last sample is
    // set from 41000 - 40000 ms.
    EXPECT_EQ(official->deltas.back(), 1.0);
}

TEST(DistanceDelta, UnevenLapMatchesDirectComputation) {
    std::vector<double> times;
    double t = 0;
    for (int i = 0; i < 150; ++i) {
        times.push_back(t);
        // Each 4 m step takes between 0.2 and 0.3 s, so the pace rises and falls many times round
        // the lap and an interpolation error cannot hide behind a constant speed.
        t += 0.2 + 0.1 * std::sin(i * 0.3) * std::sin(i * 0.3);
    }
    const auto reference = meridian_lap(4.0, even_times(150, 30.0));
    const auto comparison = meridian_lap(4.0, times);
    const auto delta = distance_aligned_delta(lap_of(reference, 0, 1), lap_of(comparison, 0, 2));
    ASSERT_TRUE(delta);
    const auto expected = direct_delta(reference, comparison);
    ASSERT_EQ(delta->deltas.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(delta->deltas[i], expected[i], 1e-9) << i;
}

struct SampleCountCase {
    const char* name;
    double reference_m;
    std::size_t samples;
};
class DeltaSampleCount : public ::testing::TestWithParam<SampleCountCase> {};
TEST_P(DeltaSampleCount, OneSampleEveryTwoMetresOfReference) {
    const auto& c = GetParam();
    // Two points are enough, because only the length decides the sample count. Setting distance_m
    // directly keeps it free of the rounding that a path through coordinates would bring.
    std::vector<AlignedPoint> lap(2);
    lap[1].elapsed_s = 10.0;
    lap[1].distance_m = c.reference_m;
    const auto delta = distance_aligned_delta(lap_of(lap, 0, 1), lap_of(lap, 0, 2));
    ASSERT_TRUE(delta);
    EXPECT_EQ(delta->fractions.size(), c.samples);
    EXPECT_EQ(delta->deltas.size(), c.samples);
    EXPECT_EQ(delta->fractions.front(), 0.0);
    EXPECT_EQ(delta->fractions.back(), 1.0);
    EXPECT_EQ(delta->reference_distance_m, c.reference_m);
}
// 1000 m gives 500 intervals, hence 501 samples. 1.5 m would round down to no interval and is
// raised to one, and 500 km would need 250000 intervals and is held at 100000.
INSTANTIATE_TEST_SUITE_P(Cases, DeltaSampleCount,
                         ::testing::Values(SampleCountCase{"1000 m", 1000.0, 501},
                                           SampleCountCase{"1.5 m, at least one interval", 1.5, 2},
                                           SampleCountCase{"500 km, capped", 500000.0, 100001}),
                         test_support::NameOfCase{});

TEST(DistanceDelta, NoDeltaWithoutPointsOrDistance) {
    const auto lap = meridian_lap(5.0, even_times(10, 5.0));
    const std::vector<AlignedPoint> none;
    // These points gain time but no distance, so a fraction of the lap's length has no meaning.
    // Such a lap yields no delta on either side of the comparison.
    std::vector<AlignedPoint> still(3);
    still[2].elapsed_s = 3.0;
    EXPECT_FALSE(distance_aligned_delta(lap_of(none, 0, 1), lap_of(lap, 0, 2)));
    EXPECT_FALSE(distance_aligned_delta(lap_of(lap, 0, 1), lap_of(none, 0, 2)));
    EXPECT_FALSE(distance_aligned_delta(lap_of(still, 0, 1), lap_of(lap, 0, 2)));
    EXPECT_FALSE(distance_aligned_delta(lap_of(lap, 0, 1), lap_of(still, 0, 2)));
    EXPECT_TRUE(calculate_lap_delta(lap_of(still, 0, 1), lap_of(lap, 0, 2), "distance").empty());
}

struct RebaseCase {
    const char* name;
    double start_offset_m;  // where the comparison's second point lies from the reference start
    bool rebased;
};
class DeltaCommonStart : public ::testing::TestWithParam<RebaseCase> {};
TEST_P(DeltaCommonStart, RebasesOnlyWithinFifteenMetres) {
    const auto& c = GetParam();
    const auto reference = meridian_lap(5.0, even_times(41, 20.0));
    // The comparison begins 100 m south, then jumps to its point beside the reference start
    // (all of it east of the reference, so that point is the nearest) and runs north.
    std::vector<AlignedPoint> comparison = meridian_lap(5.0, even_times(41, 20.0));
    // Its time and distance stay at 0, so this point is the lap's own start. The points after it
    // are moved on by 1 s and 100 m below to make room for the jump.
    AlignedPoint before;
    before.gps_lat = north(-100.0);
    before.gps_lon = kLon0;
    comparison.insert(comparison.begin(), before);
    // A degree of longitude shrinks with the cosine of the latitude, so the metres are divided by
    // the radius of the parallel and not by that of the globe. The case at 14.999 m keeps the
    // rounding of this conversion away from the 15 m limit.
    const double east = c.start_offset_m / (kEarthRadiusM * std::cos(kLat0 * kDegToRad)) / kDegToRad;
    for (std::size_t i = 1; i < comparison.size(); ++i) {
        comparison[i].gps_lon = kLon0 + east;
        comparison[i].elapsed_s += 1.0;
        comparison[i].distance_m += 100.0;
    }
    const auto delta = distance_aligned_delta(lap_of(reference, 0, 1), lap_of(comparison, 0, 2));
    ASSERT_TRUE(delta);
    // The curve used for the delta counts from whichever start was chosen, so it begins at 0 in
    // both cases and cannot tell them apart; the raw curve below can.
    EXPECT_EQ(delta->comparison_s.front(), 0.0);
    // The raw curve keeps the lap's own times: it starts at the starting point's own time.
    EXPECT_EQ(delta->comparison_raw_s.front(), c.rebased ? 1.0 : 0.0);
}
INSTANTIATE_TEST_SUITE_P(Cases, DeltaCommonStart,
                         ::testing::Values(RebaseCase{"20 m away stays", 20.0, false},
                                           RebaseCase{"just inside 15 m rebases", 14.999, true},
                                           RebaseCase{"on the start rebases", 0.0, true}),
                         test_support::NameOfCase{});

TEST(DistanceDelta, OfficialLapTimesScaleTheCurve) {
    const auto reference = meridian_lap(5.0, even_times(201, 60.0));
    const auto comparison = meridian_lap(5.0, even_times(201, 60.0));
    const auto scaled = distance_aligned_delta(lap_of(reference, 60000, 1), lap_of(comparison, 62000, 2));
    ASSERT_TRUE(scaled);
    EXPECT_NEAR(scaled->comparison_scale, 62.0 / 60.0, 1e-12);
    EXPECT_EQ(scaled->deltas.back(), 2.0);
    // Halfway round, both laps measure 30 s. Scaling the comparison gives 30 x 62 / 60 = 31 s, so
    // the gap there is 1 s.
    EXPECT_NEAR(scaled->deltas[250], 30.0 * (62.0 / 60.0 - 1.0), 1e-9);

    // An unknown reference time leaves the scale of the other lap in force but keeps the
    // smoothed end of the curve.
    const auto one_known = distance_aligned_delta(lap_of(reference, 0, 1), lap_of(comparison, 62000, 2));
    ASSERT_TRUE(one_known);
    EXPECT_NEAR(one_known->comparison_scale, 62.0 / 60.0, 1e-12);
    // With one official time missing there is no official difference to end on. The last value
    // stays the mean of the final six samples, about 1.99.
    EXPECT_NE(one_known->deltas.back(), 2.0);

    // Outside the band the official time is taken for a glitch.
    const auto outside = distance_aligned_delta(lap_of(reference, 60000, 1), lap_of(comparison, 80000, 2));
    ASSERT_TRUE(outside);
    // 80 / 60 is a third above the measured time, so the scale falls back to 1 and the end is not
    // pinned to the 20 s difference.
    EXPECT_EQ(outside->comparison_scale, 1.0);
    EXPECT_NEAR(outside->deltas.back(), 0.0, 1e-9);
}

TEST(LapDelta, PositionsByDistanceOnlyForTheExactWord) {
    // A hair over 1000 m, so that rounding cannot take the 500th interval away.
    const auto reference = meridian_lap(5.00001, even_times(201, 40.0));
    const auto slower = meridian_lap(5.00001, even_times(201, 41.0));
    const auto by_distance = calculate_lap_delta(lap_of(reference, 0, 1), lap_of(slower, 0, 2), "distance");
    // The capital letter makes this a different word, so positions fall back to time. They are the
    // comparison lap's seconds, 41 at the end and 20.5 halfway, while the deltas are the same
    // under both names.
    const auto by_time = calculate_lap_delta(lap_of(reference, 0, 1), lap_of(slower, 0, 2), "Distance");
    ASSERT_EQ(by_distance.size(), 501u);
    ASSERT_EQ(by_time.size(), 501u);
    EXPECT_NEAR(by_distance.back().position, 1000.0, 1e-2);
    EXPECT_NEAR(by_distance[250].position, 500.0, 1e-2);
    EXPECT_NEAR(by_time.back().position, 41.0, 1e-9);
    EXPECT_NEAR(by_time[250].position, 20.5, 1e-9);
    EXPECT_EQ(by_distance[250].delta_s, by_time[250].delta_s);
}

TEST(AlignedPoints, ElapsedTimeAndRunningDistance) {
    // At this size a double resolves about 2.4e-7 s, so elapsed times obtained by subtraction are
    // good to 1e-6 but not to the last digit.
    const double t0 = 1'714'550'400.0;
    const auto lap = packed_lap(lap_uuid(1), {
                                                 {"time", {t0, t0 + 0.05, t0 + 0.1, t0 + 0.15}},
                                                 {"gps_lat", {north(0), NAN, north(10), north(20)}},
                                                 {"gps_lon", {kLon0, kLon0, kLon0, kLon0}},
                                                 {"rpm", {9000, 9100, NAN, 9300}},
                                             });
    const auto points = aligned_points(lap);
    ASSERT_EQ(points.size(), 4u);
    EXPECT_EQ(points[0].distance_m, 0.0);
    EXPECT_EQ(points[1].distance_m, 0.0);  // no fix: adds nothing
    // The row without a fix is bridged: the step is measured from the last known position, so the
    // 10 m are counted in full once the fix returns.
    EXPECT_NEAR(points[2].distance_m, 10.0, 1e-6);
    EXPECT_NEAR(points[3].distance_m, 20.0, 1e-6);
    EXPECT_NEAR(points[3].elapsed_s, 0.15, 1e-6);
    EXPECT_EQ(points[1].rpm, 9100.0);
    // NaN marks a missing value in the packed columns and becomes an empty optional, so a reader
    // never has to test for NaN.
    EXPECT_FALSE(points[2].rpm);
    EXPECT_FALSE(points[1].gps_lat);
}

TEST(AlignedPoints, EmptyWithoutAConsistentTimeColumn) {
    EXPECT_TRUE(aligned_points(packed_lap(lap_uuid(1), {{"rpm", {1, 2}}})).empty());
    auto short_time = packed_lap(lap_uuid(1), {{"time", {1, 2, 3}}});
    // The lap now claims four rows but has only three times. Rows without a time cannot be placed,
    // so the whole lap is refused instead of being cut short.
    short_time.row_count = 4;
    EXPECT_TRUE(aligned_points(short_time).empty());
}

TEST(AlignedPoints, LapWithoutFixesHasNoDistanceAndNoGateCrossing) {
    const auto lap = packed_lap(lap_uuid(1), {{"time", {0, 1, 2, 3}}, {"speed", {50, 60, 70, 80}}});
    const auto points = aligned_points(lap);
    ASSERT_EQ(points.size(), 4u);
    // The speed column is not integrated to fill in for missing positions, so the distance stays
    // at 0 throughout.
    for (const auto& p : points) EXPECT_EQ(p.distance_m, 0.0);
    EXPECT_FALSE(lap_gate_crossing(points, {kLat0, kLon0, 0.0, 20.0}));
}

TEST(GateCrossing, FirstCrossingTime) {
    // North at 10 m/s through a gate 100 m up the meridian.
    const auto lap = meridian_lap(1.0, even_times(201, 20.0));
    const auto crossing = lap_gate_crossing(lap, {north(100.0), kLon0, 0.0, 20.0});
    ASSERT_TRUE(crossing);
    // The samples are 0.1 s apart, so the tolerance accepts a time taken from either sample beside
    // the gate as well as an interpolated one.
    EXPECT_NEAR(*crossing, 10.0, 0.11);
    // Beside the trace: no crossing.
    EXPECT_FALSE(lap_gate_crossing(lap, {north(100.0), kLon0 + 0.01, 0.0, 20.0}));
}

TEST(GreatCircle, AntipodesStayFinite) {
    // Great-circle formulas take an inverse trigonometric function of a value that reaches its
    // limit at antipodes, where one rounding step too far would give NaN.
    const double d = great_circle_m(0.0, 0.0, 0.0, 180.0);
    EXPECT_TRUE(std::isfinite(d));
    EXPECT_NEAR(d, std::numbers::pi * kEarthRadiusM, 1e-3);
    EXPECT_TRUE(std::isfinite(great_circle_m(89.99999999, 0.0, -89.99999999, 180.0)));
}

using Lists = std::vector<std::vector<CompareChannelCandidate>>;
// Candidates are written as key, unit, label, but expected channels as key, label, unit. An absent
// wanted list means no restriction, whereas an empty one lets nothing through.
struct ChannelCase {
    const char* name;
    Lists lists;
    std::optional<std::vector<std::string>> wanted;
    std::vector<CompareChannel> expected;
};
class CommonChannels : public ::testing::TestWithParam<ChannelCase> {};
TEST_P(CommonChannels, KeysEveryListOffers) {
    const auto& c = GetParam();
    EXPECT_EQ(common_compare_channels(c.lists, c.wanted), c.expected);
}
// This entry joins the result once at least one channel is shared, unless a wanted list leaves it
// out. Its label and unit are fixed, so a lap that offers gps_speed in m/s under another label
// still yields this one. It is sorted by key with the rest.
const CompareChannel kGpsSpeed{"gps_speed", "GPS Speed", "km/h"};
INSTANTIATE_TEST_SUITE_P(
    Cases, CommonChannels,
    ::testing::Values(
        ChannelCase{"shared rpm then gps speed",
                    Lists{{{"rpm", "1/min", "RPM"}, {"water_temp", "C", "Water"}}, {{"rpm", "rpm", "Engine"}, {"egt", {}, {}}}},
                    std::nullopt,
                    {kGpsSpeed, {"rpm", "RPM", "1/min"}}},
        ChannelCase{"nothing shared, not even gps speed", Lists{{{"rpm", {}, {}}}, {{"egt", {}, {}}}}, std::nullopt, {}},
        ChannelCase{"no lists", Lists{}, std::nullopt, {}},
        ChannelCase{"label falls back to the key", Lists{{{"ch_01", "V", {}}}}, std::nullopt,
                    {{"ch_01", "ch_01", "V"}, kGpsSpeed}},
        ChannelCase{"gps speed keeps its own label", Lists{{{"gps_speed", "m/s", "GPS"}}}, std::nullopt, {kGpsSpeed}},
        ChannelCase{"wanted keys limit", Lists{{{"rpm", {}, {}}, {"egt", {}, {}}}}, std::vector<std::string>{"egt"},
                    {{"egt", "egt", {}}}},
        ChannelCase{"an empty wanted list keeps nothing", Lists{{{"rpm", {}, {}}}}, std::vector<std::string>{}, {}},
        ChannelCase{"byte order", Lists{{{"b", {}, {}}, {"B", {}, {}}, {"a", {}, {}}}}, std::nullopt,
                    {{"B", "B", {}}, {"a", "a", {}}, {"b", "b", {}}, kGpsSpeed}}),
    test_support::NameOfCase{});

CompareLapTelemetry telemetry_lap(std::uint64_t id, double start_m, std::size_t count) {
    CompareLapTelemetry lap;
    lap.lap_id = lap_uuid(id);
    for (std::size_t i = 0; i < count; ++i) {
        ComparePoint p;
        p.gps_lat = north(start_m + 10.0 * static_cast<double>(i));
        p.gps_lon = kLon0;
        p.elapsed_seconds = static_cast<double>(i);
        p.distance_meters = 10.0 * static_cast<double>(i);
        // The single channel holds the point's original index, so after a rotation the tests can
        // tell which point ended up where.
        p.channels = {static_cast<double>(i)};
        lap.data.push_back(p);
    }
    return lap;
}

TEST(Reorigin, RotatesOtherLapsToTheReferenceStart) {
    // Lap 2 starts 30 m south of lap 1's start: its fourth point lies on it.
    std::vector<CompareLapTelemetry> laps{telemetry_lap(1, 0.0, 10), telemetry_lap(2, -30.0, 10)};
    reorigin_laps_to_reference(laps, lap_uuid(1));
    const auto& moved = laps[1].data;
    ASSERT_EQ(moved.size(), 10u);
    EXPECT_EQ(moved[0].channels[0], 3.0);
    EXPECT_EQ(moved[0].elapsed_seconds, 0.0);
    EXPECT_EQ(moved[0].distance_meters, 0.0);
    EXPECT_EQ(moved[6].channels[0], 9.0);
    // This was point 9 at 90 m. The new start was at 30 m, which leaves 60.
    EXPECT_EQ(moved[6].distance_meters, 60.0);
    // The part before the start continues after the last point.
    EXPECT_EQ(moved[7].channels[0], 0.0);
    // Going from the old end to the old start adds no distance, so two neighbouring points both
    // stand at 60 m.
    EXPECT_EQ(moved[7].distance_meters, 60.0);
    EXPECT_EQ(moved[9].elapsed_seconds, 8.0);
    EXPECT_EQ(laps[0].data[0].channels[0], 0.0);
}

TEST(Reorigin, UnknownReferenceUsesTheFirstLap) {
    std::vector<CompareLapTelemetry> laps{telemetry_lap(1, -30.0, 10), telemetry_lap(2, 0.0, 10)};
    // No lap has this id, so the first lap in the list serves as the reference, just as it does
    // when no id is given at all.
    reorigin_laps_to_reference(laps, lap_uuid(9));
    EXPECT_EQ(laps[0].data[0].channels[0], 0.0);
    // Lap 2's nearest point to lap 1's start is its first, 30 m away: unchanged.
    EXPECT_EQ(laps[1].data[0].channels[0], 0.0);
    std::vector<CompareLapTelemetry> swapped{telemetry_lap(1, 0.0, 10), telemetry_lap(2, -30.0, 10)};
    reorigin_laps_to_reference(swapped, std::nullopt);
    EXPECT_EQ(swapped[1].data[0].channels[0], 3.0);
}

TEST(ChannelValue, StandardChannelsAndTheSpeedFallback) {
    telemetry_rows::TelemetryRowHybrid row;
    row[Slot::GpsSpeed] = 88.0;
    row[Slot::Rpm] = 9000.0;
    // The Speed slot is still empty here, so the GPS speed stands in for it. Once the slot is
    // filled below, its own value wins.
    EXPECT_EQ(channel_value(row, "speed"), 88.0);
    EXPECT_EQ(channel_value(row, "rpm"), 9000.0);
    EXPECT_EQ(channel_value(row, "gps_speed"), 88.0);
    // Position is held in the row but is not offered as a comparable channel, even though
    // gps_altitude is.
    EXPECT_FALSE(channel_value(row, "gps_lat"));
    EXPECT_FALSE(channel_value(row, "ch_01"));
    row[Slot::Speed] = 90.0;
    EXPECT_EQ(channel_value(row, "speed"), 90.0);
    EXPECT_TRUE(is_standard_channel("gps_altitude"));
    EXPECT_FALSE(is_standard_channel("gps_lon"));
    EXPECT_FALSE(is_standard_channel("time"));
}

}  // namespace
