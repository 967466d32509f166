#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/track_layouts.hpp"
#include "track/track_identity.hpp"
#include "base/numeric.hpp"
#include "track/track_geometry.hpp"
#include "track/track_shape.hpp"

namespace velmora::track_shape {
namespace {

using models::LatLon;
using models::LocalPoint;
using test_support::ShapeSession;
using test_support::TrackLayout;

const LatLon kCentre{45.5, 9.2};

TrackLayout oval() { return TrackLayout::oval(200.0, 60.0); }

std::vector<ShapeLap> shape_laps(const ShapeSession& session) {
    const auto laps = session.parsed_laps();
    return track_identity::shape_laps_from_parsed(laps, track_identity::racing_flags(laps));
}

// Shape laps taken from the oval session, with the start offsets and lengths given.
std::vector<ShapeLap> laps_with(std::vector<double> lengths, std::vector<double> starts = {}) {
    // Lap 1 is the out lap and gives no shape lap.
    auto laps = shape_laps(ShapeSession(oval(), kCentre).laps(lengths.size() + 1, 60.0));
    for (std::size_t i = 0; i < laps.size(); ++i) {
        laps[i].length_m = lengths[i];
        laps[i].start_s = starts.empty() ? 60.0 * static_cast<double>(i + 1) : starts[i];
    }
    return laps;
}

TEST(SessionShape, FollowsTheOvalItsLapsDrove) {
    const auto layout = oval();
    const auto laps = shape_laps(ShapeSession(layout, kCentre).laps(8, 60.0));
    // Lap 1 is the out lap: it is not a racing lap.
    ASSERT_EQ(laps.size(), 7u);
    EXPECT_DOUBLE_EQ(laps[0].start_s, 60.0);

    const auto summary = session_shape(laps);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->points.size(), 200u);
    EXPECT_EQ(summary->laps_used, 7u);
    EXPECT_EQ(summary->laps_dropped, 0u);
    // Each lap's samples stop short of the line: its path is a little shorter than the loop.
    EXPECT_NEAR(summary->lap_m, layout.length_m(), 3.0);
    EXPECT_GE(summary->tolerance_m, 3.0);

    const auto shape = track_identity::SessionShape::from_laps(laps);
    ASSERT_TRUE(shape);
    EXPECT_EQ(shape->points, summary->points);
    EXPECT_EQ(shape->lap_m, summary->lap_m);
    EXPECT_GE(shape->tolerance_m, 6.0);
    EXPECT_LE(shape->tolerance_m, 15.0);
}

TEST(SessionShape, NeedsThreeUsableLaps) {
    struct Case {
        const char* name;
        std::vector<double> starts;
        std::size_t short_lap = SIZE_MAX;  // index of a lap cut to 49 points
        bool shape;
    };
    const Case cases[] = {
        {"three laps after the first 30 s", {60, 120, 180}, SIZE_MAX, true},
        {"a lap starting within the first 30 s takes no part", {29.999, 120, 180}, SIZE_MAX, false},
        {"a lap starting at exactly 30 s takes part", {30, 120, 180}, SIZE_MAX, true},
        {"a lap of 49 points is not usable", {60, 120, 180}, 1, false},
        {"two of four laps usable", {0, 10, 120, 180}, SIZE_MAX, false},
    };
    for (const auto& c : cases) {
        auto laps = laps_with(std::vector<double>(c.starts.size(), 560.0), c.starts);
        if (c.short_lap < laps.size()) laps[c.short_lap].points.resize(49);
        EXPECT_EQ(session_shape(laps).has_value(), c.shape) << c.name;
        EXPECT_EQ(track_identity::SessionShape::from_laps(laps).has_value(), c.shape) << c.name;
    }
}

TEST(SessionShape, DropsLapsOfAnotherLength) {
    struct Case {
        const char* name;
        std::vector<double> lengths;
        std::optional<std::size_t> dropped;  // none: no shape
    };
    const Case cases[] = {
        {"3 % longer is kept", {1000, 1000, 1000, 1030}, 0},
        {"4 % longer is dropped", {1000, 1000, 1000, 1040}, 1},
        {"two dropped of four leave too few", {1000, 1000, 1100, 1100}, std::nullopt},
        {"a median length of 0 leaves only the agreement", {0, 0, 0, 0}, 0},
    };
    for (const auto& c : cases) {
        const auto summary = session_shape(laps_with(c.lengths));
        ASSERT_EQ(summary.has_value(), c.dropped.has_value()) << c.name;
        if (!summary) continue;
        EXPECT_EQ(summary->laps_dropped, *c.dropped) << c.name;
        EXPECT_EQ(summary->laps_used, c.lengths.size() - *c.dropped) << c.name;
    }
}

TEST(SessionShape, DropsThePitLaneLapAndKeepsTheLine) {
    const auto layout = oval();
    // The pit lane runs 25 m inside along the southern straight and the first corner.
    const auto pit = layout.with_detour(20.0, 220.0, 25.0, 20.0);
    auto laps = shape_laps(ShapeSession(layout, kCentre).laps(8, 60.0).lap_on(4, pit));
    const auto summary = session_shape(laps);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->laps_dropped, 1u);
    EXPECT_EQ(summary->laps_used, 6u);

    // The consensus stays on the racing line where the pit lane left it.
    const models::LocalProjection projection(kCentre.lat, kCentre.lon);
    for (const auto& p : summary->points) {
        const auto q = projection.to_local(p.lat, p.lon);
        if (q.y < 0 && std::fabs(q.x) < 60) {
            EXPECT_NEAR(q.y, -60.0, 2.0);
        }
    }
}

TEST(SessionShape, AgreementAndLengthTogetherLeaveTwoOfFour) {
    auto laps = laps_with({1000, 1000, 1000, 1100});
    // The third lap takes a 30 m detour over a third of the lap.
    const auto detour = oval().with_detour(0.0, 200.0, 30.0, 10.0);
    laps[2] = shape_laps(ShapeSession(detour, kCentre).laps(3, 60.0))[1];
    laps[2].length_m = 1000;
    laps[2].start_s = 180;
    EXPECT_FALSE(session_shape(laps).has_value());
}

TEST(SessionShape, ToleranceFloors) {
    // Laps of a small kart track driven to the centimetre: the summary's tolerance (to the
    // consensus vertices) is 3 m, the shape's (to the line) 6 m.
    const auto laps = shape_laps(ShapeSession(TrackLayout::oval(60.0, 25.0), kCentre).laps(6, 40.0).wander_m(0.0));
    const auto summary = session_shape(laps);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->tolerance_m, 3.0);
    const auto shape = track_identity::SessionShape::from_laps(laps);
    ASSERT_TRUE(shape);
    EXPECT_EQ(shape->tolerance_m, 6.0);

    // A wide wander raises both, the shape's up to 15 m.
    const auto wide = shape_laps(ShapeSession(oval(), kCentre).laps(6, 60.0).wander_m(6.0));
    const auto wide_shape = track_identity::SessionShape::from_laps(wide);
    ASSERT_TRUE(wide_shape);
    EXPECT_GT(wide_shape->tolerance_m, 6.0);
    EXPECT_LE(wide_shape->tolerance_m, 15.0);
}

TEST(SessionShape, NoPointsNoShape) {
    EXPECT_FALSE(session_shape({}).has_value());
    std::vector<ShapeLap> empty(4);
    EXPECT_FALSE(session_shape(empty).has_value());
    std::vector<ShapeLap> nan(4, ShapeLap{{{std::nan(""), 9.0}}, 100, 60});
    EXPECT_FALSE(session_shape(nan).has_value());
}

TEST(Spread, MediansOfNearestDistances) {
    const std::vector<LocalPoint> consensus{{0, 0}, {100, 0}};
    const std::vector<LocalPoint> points{{0, 1}, {0, 2}, {100, 3}, {100, 10}};
    EXPECT_DOUBLE_EQ(lap_spread(points, consensus), 2.5);
    EXPECT_EQ(lap_spread({}, consensus), 0.0);
    EXPECT_EQ(lap_spread(points, {}), 0.0);

    // To the segment, not the vertex; no closing segment from the last point to the first.
    const std::vector<LocalPoint> polyline{{0, 0}, {100, 0}, {100, 100}};
    const std::vector<LocalPoint> near_line{{50, 4}, {50, -2}, {97, 50}};
    EXPECT_DOUBLE_EQ(track_identity::polyline_spread(near_line, polyline), 3.0);
    EXPECT_DOUBLE_EQ(track_identity::polyline_spread(std::vector<LocalPoint>{{50, 50}}, polyline), 50.0);
    EXPECT_EQ(track_identity::polyline_spread(near_line, std::vector<LocalPoint>{{0, 0}}), 0.0);
    EXPECT_EQ(track_identity::polyline_spread({}, polyline), 0.0);
}

TEST(Spread, ThePrunedSearchFindsTheNearestSegment) {
    // A lap's points against the consensus of its session, measured segment by segment.
    const auto laps = shape_laps(ShapeSession(oval(), kCentre).laps(5, 60.0).wander_m(3.0));
    const auto shape = track_identity::SessionShape::from_laps(laps);
    ASSERT_TRUE(shape);
    const models::LocalProjection projection(shape->points[0].lat, shape->points[0].lon);
    std::vector<LocalPoint> line, lap;
    for (const auto& p : shape->points) line.push_back(projection.to_local(p.lat, p.lon));
    for (const auto& p : laps[1].points) lap.push_back(projection.to_local(p.lat, p.lon));
    std::vector<double> nearest;
    for (const auto& p : lap) {
        double best = std::numeric_limits<double>::infinity();
        for (std::size_t s = 0; s + 1 < line.size(); ++s) {
            best = std::min(best, track_geometry::point_segment_distance(p, line[s], line[s + 1]));
        }
        nearest.push_back(best);
    }
    EXPECT_EQ(track_identity::polyline_spread(lap, line), numeric::median_mean(nearest));
}

}  // namespace
}  // namespace velmora::track_shape
