/*
 * Checks how laps are judged valid or invalid from their time and GPS trace, and the steps behind
 * that judgement. Most verdict cases append one doctored lap to five clean circles and read the
 * last verdict. Further tests take the parts separately: picking points from telemetry, building
 * the consensus line, measuring coverage and finding the nearest consensus point. The two
 * nearest-point tests work out the expected answer by comparing every point, so shortcuts in the
 * tested search must not change its result. Helper functions generate the rings, walks and damaged
 * lines used there.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <random>

#include "analysis/lap_validity.hpp"
#include "support/case_names.hpp"

namespace velmora {
namespace {

using lap_validity::InvalidReason;
using lap_validity::ValidityLap;
using lap_validity::Verdict;
using models::LatLon;
using models::LocalPoint;

// With 400 points a step on this circle is about 942 / 400 = 2.4 m, far below the 50 m that make a
// jump.
constexpr double kRadius = 150.0;
using Offset = std::function<double(std::size_t)>;  // metres outwards at point i

// A lap of `count` points around a 942 m circle from one turn to another.
ValidityLap circle(std::int64_t time_ms, std::size_t count = 400, double to_turn = 1.0, const Offset& offset = {}) {
    ValidityLap lap;
    lap.lap_time_ms = time_ms;
    // A degree of longitude is shorter than one of latitude by this factor; without it the circle
    // would be squeezed from east to west.
    const double cos_lat = std::cos(45.0 * models::kDegToRad);
    for (std::size_t i = 0; i < count; ++i) {
        // Dividing by `count` ends a full lap one step short of its first point, so that point is
        // not repeated.
        const double theta = to_turn * 2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(count);
        // An empty std::function converts to false, which leaves the plain circle.
        const double r = kRadius + (offset ? offset(i) : 0.0);
        // Point 0 lies due south of the centre, and the lap sets off towards the east.
        lap.points.push_back({45.0 - r * std::cos(theta) / models::kMetresPerDegree,
                              7.0 + r * std::sin(theta) / (models::kMetresPerDegree * cos_lat)});
    }
    return lap;
}

// Five clean laps followed by the lap under test.
std::vector<ValidityLap> five_and(ValidityLap tested) {
    // In a median of six values the middle two both come from the five equal laps, so the sixth
    // cannot pull the line towards itself. It goes last because the table test reads the last
    // verdict.
    std::vector<ValidityLap> laps(5, circle(60000));
    laps.push_back(std::move(tested));
    return laps;
}

// `far` points at 80 m outside the circle, entered and left through one point at 40 m so
// that no step exceeds 50 m.
Offset bulge(std::size_t far) {
    // `far` is captured by value because the closure outlives this call. With 44, point 100 is at
    // 40 m, points 101 to 144 are at 80 m and point 145 is at 40 m again.
    return [far](std::size_t i) {
        if (i == 100 || i == 101 + far) return 40.0;
        return i > 100 && i <= 100 + far ? 80.0 : 0.0;
    };
}

struct ValidityCase {
    const char* name;
    std::vector<ValidityLap> laps;
    Verdict last;  // the verdict of the last lap
};

class ComputeValidity : public ::testing::TestWithParam<ValidityCase> {};

TEST_P(ComputeValidity, JudgesTheLap) {
    const auto& c = GetParam();
    const auto verdicts = lap_validity::compute_validity(c.laps);
    // There is one verdict per lap, and stopping here on a mismatch keeps back() away from an
    // empty vector.
    ASSERT_EQ(verdicts.size(), c.laps.size()) << c.name;
    EXPECT_EQ(verdicts.back(), c.last) << c.name;
    // The laps before the tested one must stay valid, so a bad lap may not spoil its neighbours.
    // Writing i + 1 < size() avoids the unsigned wrap of size() - 1.
    for (std::size_t i = 0; i + 1 < verdicts.size(); ++i) {
        if (c.laps[i].lap_time_ms == 60000) {
            EXPECT_EQ(verdicts[i], std::nullopt) << c.name << " lap #" << i;
        }
    }
}

// 4294967296 + 100 would wrap to 100 ms in 32 bits and look like a fragment. The 0.01 turn at 1150
// m radius keeps steps near 1.5 m, so the rows with 49 and 50 points differ by the point count and
// not by jumps; a full turn in 49 points has steps of 147 m. The bulges put 44 and 40 of 400
// points at 80 m, which is 11 % and 10 %. The half lap fails only where enough laps exist to form
// a consensus.
INSTANTIATE_TEST_SUITE_P(
    Cases, ComputeValidity,
    ::testing::Values(
        ValidityCase{"a clean lap", five_and(circle(61000)), std::nullopt},
        ValidityCase{"14 999 ms is a time fragment whatever the trace", five_and(circle(14999)),
                     InvalidReason::TimeFragment},
        ValidityCase{"15 000 ms passes the time test", five_and(circle(15000)), std::nullopt},
        ValidityCase{"a negative lap time", five_and(circle(-1)), InvalidReason::TimeFragment},
        ValidityCase{"a lap time beyond 32 bits saturates instead of wrapping to a fragment",
                     five_and(circle(4294967296LL + 100)), std::nullopt},
        ValidityCase{"a 51 m step is a jump even without a consensus",
                     {circle(60000), ValidityLap{{{45.0, 7.0}, {45.0 + 51.0 / 111320.0, 7.0}}, 60000}},
                     InvalidReason::GpsJump},
        ValidityCase{"a 49 m step is no jump", {circle(60000), ValidityLap{{{45.0, 7.0}, {45.0 + 49.0 / 111320.0, 7.0}}, 60000}},
                     std::nullopt},
        ValidityCase{"two usable laps: no consensus, a half lap is valid", {circle(60000), circle(60000, 200, 0.5)},
                     std::nullopt},
        ValidityCase{"a lap that stops halfway has low coverage", five_and(circle(60000, 200, 0.5)),
                     InvalidReason::LowCoverage},
        ValidityCase{"11 % of the points far away", five_and(circle(60000, 400, 1.0, bulge(44))),
                     InvalidReason::GpsFar},
        ValidityCase{"10 % of the points far away", five_and(circle(60000, 400, 1.0, bulge(40))), std::nullopt},
        ValidityCase{"a lap of 49 points is judged by time and jumps only",
                     five_and(circle(60000, 49, 0.01, [](std::size_t) { return 1000.0; })), std::nullopt},
        ValidityCase{"a lap of 50 points far away",
                     five_and(circle(60000, 50, 0.01, [](std::size_t) { return 1000.0; })), InvalidReason::GpsFar},
        ValidityCase{"49 points 147 m apart make a jump", five_and(circle(60000, 49, 1.0, [](std::size_t) { return 1000.0; })),
                     InvalidReason::GpsJump},
        ValidityCase{"a lap of 400 points 100 m outside", five_and(circle(60000, 400, 1.0, [](std::size_t) { return 100.0; })),
                     InvalidReason::GpsFar}),
    test_support::NameOfCase{});

TEST(ComputeValidity, EmptyInputAndLapsWithoutPoints) {
    EXPECT_TRUE(lap_validity::compute_validity({}).empty());
    // Without points there is no trace to judge, so the time alone decides: 60000 ms passes and
    // 100 ms is a fragment.
    const std::vector<ValidityLap> laps{ValidityLap{{}, 60000}, ValidityLap{{}, 100}};
    EXPECT_EQ(lap_validity::compute_validity(laps), (std::vector<Verdict>{std::nullopt, InvalidReason::TimeFragment}));
}

TEST(ComputeValidity, ANonFinitePointDoesNotStopTheJudgement) {
    auto laps = five_and(circle(60000));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // One bad value goes into a clean lap and one into the last lap, index 5; neither may change a
    // verdict.
    laps[0].points[10].lat = nan;
    laps[5].points[20].lon = std::numeric_limits<double>::infinity();
    const auto verdicts = lap_validity::compute_validity(laps);
    EXPECT_EQ(verdicts, std::vector<Verdict>(6, std::nullopt));
}

TEST(ValidityLapFrom, TakesPointsWithBothCoordinatesNonZero) {
    // Only s[0] has both coordinates. s[1] has a longitude of exactly 0, s[2] never gets one and
    // s[3] gets neither.
    std::vector<TelemetryPoint> s(4);
    s[0][Slot::GpsLat] = 45.0;
    s[0][Slot::GpsLon] = 7.0;
    s[1][Slot::GpsLat] = 45.0;
    s[1][Slot::GpsLon] = 0.0;
    s[2][Slot::GpsLat] = 45.0;
    const auto lap = lap_validity::validity_lap_from(s, 61000);
    EXPECT_EQ(lap.points, (std::vector<LatLon>{{45.0, 7.0}}));
    EXPECT_EQ(lap.lap_time_ms, 61000);
    EXPECT_EQ(lap_validity::invalid_reason_text(InvalidReason::LowCoverage), "low_coverage");
    EXPECT_EQ(lap_validity::invalid_reason_from_text("gps_far"), InvalidReason::GpsFar);
}

TEST(BuildConsensus, MediansOfResampledLaps) {
    const std::vector<std::vector<LocalPoint>> laps{
        {{0, 0}, {199, 0}},
        {{0, 10}, {99.5, 10}, {199, 10}},
        {{5, 5}},            // one point: left out
        {{3, 3}, {3, 3}},    // no length: left out
    };
    // Index 17 lies beyond the four laps and must be passed over, just like the two unusable laps.
    const std::vector<std::size_t> all{0, 1, 2, 3, 17};
    const auto c = lap_validity::build_consensus(laps, all);
    ASSERT_TRUE(c.has_value());
    ASSERT_EQ(c->size(), 200u);
    // Both usable laps are 199 m long, so 200 points fall 1 m apart and point j sits at x = j,
    // however many points the lap had. Their y values 0 and 10 give 5.
    for (std::size_t j = 0; j < 200; ++j) {
        EXPECT_NEAR((*c)[j].x, static_cast<double>(j), 1e-9) << j;
        EXPECT_EQ((*c)[j].y, 5.0) << j;  // the mean of the two middle values
    }
    const std::vector<std::size_t> unusable{2, 3};
    EXPECT_FALSE(lap_validity::build_consensus(laps, unusable).has_value());
}

TEST(BuildConsensus, ResamplingSkipsRepeatedPoints) {
    const std::vector<std::vector<LocalPoint>> laps{{{0, 0}, {10, 0}, {10, 0}, {20, 0}}};
    // One lap is enough here, although compute_validity goes without a consensus for two usable
    // laps; the minimum number of laps is not enforced by build_consensus.
    const std::vector<std::size_t> one{0};
    const auto c = lap_validity::build_consensus(laps, one);
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ((*c)[0], (LocalPoint{0, 0}));
    // Points lie 20 / 199 m apart, so 99 and 100 fall at about 9.95 and 10.05 m, on either side of
    // the repeated point. Interpolating inside that zero-length segment would divide by zero.
    EXPECT_NEAR((*c)[99].x, 20.0 * 99 / 199, 1e-12);
    EXPECT_NEAR((*c)[100].x, 20.0 * 100 / 199, 1e-12);
    EXPECT_EQ((*c)[199], (LocalPoint{20, 0}));
}

TEST(CoverageOf, SharesOfNearestConsensusPoints) {
    const std::vector<LocalPoint> consensus{{0, 0}, {10, 0}, {10, 0}, {20, 0}};
    // An empty consensus has no points to share out, and the result is 0 instead of 0 / 0.
    EXPECT_EQ(lap_validity::coverage_of(std::vector<LocalPoint>{{1, 1}}, {}), 0.0);
    // A tie goes to the first of the equal points, so index 2 is never hit.
    EXPECT_EQ(lap_validity::coverage_of(std::vector<LocalPoint>{{10, 1}, {9, 0}, {11, 0}}, consensus), 0.25);
    // The nearest points are 0, 1 and 3, three of four; lap points beyond an end of the line count
    // for that end.
    EXPECT_EQ(lap_validity::coverage_of(std::vector<LocalPoint>{{-5, 0}, {10, 0}, {25, 3}}, consensus), 0.75);
    EXPECT_EQ(lap_validity::coverage_of(std::vector<LocalPoint>{{5, 0}}, consensus), 0.25);  // 0 and 1 tie: 0
}

// The walk along a lap starts each search at the previous point's answer and looks no
// further than that answer's neighbours allow; it must give the full search's point (the
// first of equal distances) and squared distance for every lap point.
struct NearestCase {
    const char* name;
    std::vector<LocalPoint> consensus;
    std::vector<LocalPoint> lap;
};

class NearestAlong : public ::testing::TestWithParam<NearestCase> {};

TEST_P(NearestAlong, AgreesWithAFullSearch) {
    const auto& c = GetParam();
    const auto got = lap_validity::detail::nearest_along(c.lap, c.consensus);
    ASSERT_EQ(got.size(), c.lap.size()) << c.name;
    for (std::size_t k = 0; k < c.lap.size(); ++k) {
        const auto q = c.lap[k];
        // No finite distance exists from such a point, so there is no nearest one to compare with.
        // The index must still lie within the consensus.
        if (!std::isfinite(q.x) || !std::isfinite(q.y)) {
            EXPECT_LT(got[k].first, c.consensus.size()) << c.name << " point " << k;
            continue;
        }
        std::size_t best = SIZE_MAX;
        double best_d2 = std::numeric_limits<double>::infinity();
        for (std::size_t i = 0; i < c.consensus.size(); ++i) {
            const double dx = c.consensus[i].x - q.x;
            const double dy = c.consensus[i].y - q.y;
            const double d2 = dx * dx + dy * dy;
            // The strict comparison keeps the first of equal distances. It is also false for NaN,
            // so a consensus point that is not finite never wins.
            if (d2 < best_d2) {
                best_d2 = d2;
                best = i;
            }
        }
        EXPECT_EQ(got[k].first, best) << c.name << " point " << k;
        // The distances are compared exactly, so the walk has to return the true squared distance
        // and not an estimate used for pruning.
        EXPECT_EQ(got[k].second, best_d2) << c.name << " point " << k;
    }
}

// 200 points around a circle of the given radius, on a grid of `cell` metres when positive.
std::vector<LocalPoint> ring(double radius, double cell = 0.0) {
    std::vector<LocalPoint> out;
    for (std::size_t j = 0; j < lap_validity::kConsensusPoints; ++j) {
        // Dividing by 199 brings the last of the 200 points back to the first, save for rounding,
        // so the line is closed. At 150 m radius neighbours are about 4.7 m apart.
        const double theta = 2.0 * std::numbers::pi * static_cast<double>(j) / 199.0;
        LocalPoint p{radius * std::sin(theta), -radius * std::cos(theta)};
        // Snapped points can coincide or lie equally far from a lap point, which provokes ties.
        if (cell > 0.0) p = {std::round(p.x / cell) * cell, std::round(p.y / cell) * cell};
        out.push_back(p);
    }
    return out;
}

// A walk around the circle at `radius`, `count` points, swaying by `sway` metres.
std::vector<LocalPoint> walk(double radius, std::size_t count, double sway, double turns = 1.0) {
    std::vector<LocalPoint> out;
    for (std::size_t k = 0; k < count; ++k) {
        // Unlike the ring, the walk stops one step short of closing. Negative `turns` run against
        // the order of the consensus.
        const double theta = turns * 2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(count);
        // At 0.7 radians per point a full sway takes about nine points.
        const double r = radius + sway * std::sin(static_cast<double>(k) * 0.7);
        out.push_back({r * std::sin(theta), -r * std::cos(theta)});
    }
    return out;
}

// Points halfway between neighbours of the ring: every one is a tie of two consensus points.
std::vector<LocalPoint> midpoints(const std::vector<LocalPoint>& consensus) {
    std::vector<LocalPoint> out;
    // Starts at 1 because each midpoint needs a predecessor, so 200 consensus points give 199
    // midpoints.
    for (std::size_t j = 1; j < consensus.size(); ++j) {
        out.push_back({(consensus[j - 1].x + consensus[j].x) / 2.0, (consensus[j - 1].y + consensus[j].y) / 2.0});
    }
    return out;
}

// The lap needs at least 42 points. Points 40 and 41 are both bad, so the walk must get past two
// in a row and still find the right answers afterwards.
std::vector<LocalPoint> with_nan(std::vector<LocalPoint> lap) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    lap[3].x = nan;
    lap[40].y = nan;
    lap[41].x = std::numeric_limits<double>::infinity();
    return lap;
}

// Points 0 and 1 become equal, then 2 and 3, and so on. As the first of equals wins, the right
// answer for a finite lap point is an even index.
std::vector<LocalPoint> doubled(std::vector<LocalPoint> consensus) {
    for (std::size_t j = 1; j < consensus.size(); j += 2) consensus[j] = consensus[j - 1];
    return consensus;
}

// Points 60 to 159 share one place and point 160 lies almost 300 m away across the ring. A search
// that gave up once distances stopped falling would get stuck in the run.
std::vector<LocalPoint> stalled(std::vector<LocalPoint> consensus) {
    for (std::size_t j = 60; j < 160; ++j) consensus[j] = consensus[60];  // a line that stops for a while
    return consensus;
}

// A NaN in x alone makes every squared distance to this point NaN; the points on both sides of it
// must still be found.
std::vector<LocalPoint> with_nan_point(std::vector<LocalPoint> consensus) {
    consensus[7].x = std::numeric_limits<double>::quiet_NaN();
    return consensus;
}

// The rows strain a search that starts from the previous answer: a lap 80 m off the line, leaps,
// ties, runs of equal points, values that are not finite, and a walk whose index falls and has to
// pass from the start of the closed line to its end.
INSTANTIATE_TEST_SUITE_P(
    Cases, NearestAlong,
    ::testing::Values(NearestCase{"a lap on the line", ring(150), walk(150, 1200, 0.0)},
                      NearestCase{"a lap swaying about the line", ring(150), walk(150, 1200, 4.0)},
                      NearestCase{"a lap far off the line", ring(150), walk(230, 600, 1.0)},
                      NearestCase{"a lap that jumps across the circle", ring(150), [] {
                                      auto lap = walk(150, 400, 1.0);
                                      // Each 37th point is mirrored through the centre, some 300 m
                                      // away, so the search must leave its neighbourhood and
                                      // return at the next point.
                                      for (std::size_t k = 0; k < lap.size(); k += 37) lap[k] = {-lap[k].x, -lap[k].y};
                                      return lap;
                                  }()},
                      NearestCase{"ties halfway between consensus points", ring(150), midpoints(ring(150))},
                      NearestCase{"ties on a grid", ring(150, 5.0), walk(150, 2000, 2.5)},
                      NearestCase{"repeated consensus points", doubled(ring(150)), walk(150, 1200, 2.0)},
                      NearestCase{"a consensus that stalls", stalled(ring(150)), walk(150, 1200, 2.0)},
                      NearestCase{"lap points that are not finite", ring(150), with_nan(walk(150, 400, 2.0))},
                      NearestCase{"a consensus point that is not finite", with_nan_point(ring(150)),
                                  walk(150, 400, 2.0)},
                      NearestCase{"two turns backwards", ring(150), walk(150, 900, 3.0, -2.0)}),
    test_support::NameOfCase{});

// The nearest-point search prunes by x; it must agree with comparing every point.
TEST(CoverageOf, AgreesWithAFullSearch) {
    // The fixed seed repeats the same trials on each run with a given standard library.
    std::mt19937 rng(7);
    // Just 41 values per axis make repeated points and equal distances common, which is where a
    // pruned search could pick another index.
    std::uniform_int_distribution<int> grid(-20, 20);
    for (int trial = 0; trial < 300; ++trial) {
        // Sizes run through 1 to 60 here and 1 to 37 for the lap, so single points are covered and
        // the pairs of sizes do not repeat within 300 trials.
        std::vector<LocalPoint> consensus(1 + static_cast<std::size_t>(trial % 60));
        for (auto& p : consensus) p = {static_cast<double>(grid(rng)), static_cast<double>(grid(rng)) / 2.0};
        std::vector<LocalPoint> lap(1 + static_cast<std::size_t>(trial % 37));
        for (auto& p : lap) p = {grid(rng) / 1.5, static_cast<double>(grid(rng))};

        std::vector<bool> hit(consensus.size(), false);
        for (const auto& q : lap) {
            // Starting at 0 is enough because all coordinates are finite: the first comparison
            // with infinity always succeeds.
            std::size_t best = 0;
            double best_d2 = std::numeric_limits<double>::infinity();
            for (std::size_t i = 0; i < consensus.size(); ++i) {
                const double dx = consensus[i].x - q.x;
                const double dy = consensus[i].y - q.y;
                const double d2 = dx * dx + dy * dy;
                if (d2 < best_d2) {
                    best_d2 = d2;
                    best = i;
                }
            }
            hit[best] = true;
        }
        const double expected =
            static_cast<double>(std::count(hit.begin(), hit.end(), true)) / static_cast<double>(consensus.size());
        // Both sides are a whole count over the same size, so exact equality holds. The assertion
        // ends the test at the first trial that differs.
        ASSERT_EQ(lap_validity::coverage_of(lap, consensus), expected) << "trial " << trial;
    }
}

}  // namespace
}  // namespace velmora
