/*
 * Tests how a driven session is tied to a known track: its first fix selects the nearby
 * candidates, its shape is scored against their footprints, and a set of rules turns scores and
 * distances into a link, a suggestion or nothing. Layouts drawn in metres about a centre supply
 * both shapes and footprints, so shifts and coverages are known in advance. The later tests
 * compare the fast steps with slow versions written out here, mostly for exact equality, so those
 * versions have to keep the same arithmetic and tie rules.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <tuple>

#include <nlohmann/json.hpp>

#include "support/case_names.hpp"
#include "support/track_layouts.hpp"
#include "track/track_identity.hpp"
#include "track/track_identity_steps.hpp"

namespace velmora::track_identity {
namespace {

using models::LatLon;
using models::LocalPoint;
using test_support::destination;
using test_support::ShapeSession;
using test_support::TrackLayout;

// At this latitude a degree of latitude is about 111 km and one of longitude about 78 km, so
// swapped axes would show in the distances tested below.
const LatLon kCentre{45.5, 9.2};
constexpr double kInf = std::numeric_limits<double>::infinity();

// Driven counter-clockwise, with its straights 60 m north and south of the centre. The fix and the
// distances of the far footprints are built on that 60.
TrackLayout oval() { return TrackLayout::oval(200.0, 60.0); }

// A shape traced straight from a layout, as a clean session would give it.
SessionShape shape_of(const TrackLayout& layout, LatLon centre = kCentre) {
    // With 6.0 here and 8.0 in footprint_of, the tolerance expected for this pair is 8.0.
    return SessionShape{layout.footprint(centre, 200), layout.length_m(), 6.0};
}

Footprint footprint_of(const TrackLayout& layout, std::size_t points = 400, LatLon centre = kCentre) {
    // The footprint has 400 points by default against the shape's 200, so two lines drawn from one
    // layout are still different lists and the score cannot rest on equal indexes.
    return Footprint{layout.footprint(centre, points), layout.length_m(), 8.0, 12, false};
}

// The number sits in the last byte, so ids sort in the order of n and a test can read n back from
// bytes[15]. The 0x40 sets the version digit of a UUID to 4.
Uuid id(int n) {
    Uuid u;
    u.bytes[15] = static_cast<std::uint8_t>(n);
    u.bytes[6] = 0x40;
    return u;
}

// ---- footprints

TEST(FootprintFromParts, ReportsTheFirstFailingTest) {
    using nlohmann::json;
    const json three = json::parse("[[1, 2], [3, 4.5], [5, 6]]");
    struct Case {
        const char* name;
        json points;
        std::optional<double> lap_m = 800;
        std::optional<double> radius_m = 8;
        std::optional<std::int64_t> sessions = 3;
        std::optional<FootprintError> error;
    };
    // The cases fix the order of the checks: the array itself, then each point, then the number of
    // points, then missing values, then ranges. Two points of which one is malformed therefore
    // give BadPoint and not TooFewPoints, and a missing session count is reported ahead of a
    // radius of -1.
    const Case cases[] = {
        {"an object", json::parse(R"({"a": 1})"), 800, 8, 3, FootprintError::NotAnArray},
        {"null", json(), 800, 8, 3, FootprintError::NotAnArray},
        {"two points", json::parse("[[1, 2], [3, 4]]"), 800, 8, 3, FootprintError::TooFewPoints},
        {"an empty array", json::array(), 800, 8, 3, FootprintError::TooFewPoints},
        {"a text coordinate", json::parse(R"([[1, 2], [3, "x"], [5, 6]])"), 800, 8, 3, FootprintError::BadPoint},
        {"a bad point before too few", json::parse(R"([[1, 2], [3]])"), 800, 8, 3, FootprintError::BadPoint},
        {"three numbers", json::parse("[[1, 2, 3], [3, 4], [5, 6]]"), 800, 8, 3, FootprintError::BadPoint},
        {"a boolean", json::parse("[[1, true], [3, 4], [5, 6]]"), 800, 8, 3, FootprintError::BadPoint},
        {"an object point", json::parse(R"([{"lat": 1, "lon": 2}, [3, 4], [5, 6]])"), 800, 8, 3,
         FootprintError::BadPoint},
        {"no radius", three, 800, std::nullopt, 3, FootprintError::Missing},
        {"no lap length", three, std::nullopt, 8, 3, FootprintError::Missing},
        {"no sessions", three, 800, 8, std::nullopt, FootprintError::Missing},
        {"no sessions before a bad radius", three, 800, -1, std::nullopt, FootprintError::Missing},
        {"sessions 0", three, 800, 8, 0, FootprintError::OutOfRange},
        {"a negative radius", three, 800, -1, 3, FootprintError::OutOfRange},
        {"a lap length of 0", three, 0, 8, 3, FootprintError::OutOfRange},
        {"an infinite lap length", three, kInf, 8, 3, FootprintError::OutOfRange},
        {"a NaN radius", three, 800, std::nan(""), 3, FootprintError::OutOfRange},
        {"a good footprint", three, 800, 8, 3, std::nullopt},
    };
    for (const auto& c : cases) {
        // The last argument is left empty on purpose: a footprint that does not say whether it
        // came from a single device counts as not being from one.
        const auto f = footprint_from_parts(c.points, c.lap_m, c.radius_m, c.sessions, std::nullopt);
        if (c.error) {
            ASSERT_FALSE(f) << c.name;
            EXPECT_EQ(f.error(), *c.error) << c.name;
        } else {
            ASSERT_TRUE(f) << c.name;
            EXPECT_EQ(f->points, (std::vector<LatLon>{{1, 2}, {3, 4.5}, {5, 6}}));
            EXPECT_EQ(f->lap_m, 800);
            EXPECT_FALSE(f->single_device);
        }
    }
    EXPECT_EQ(footprint_error_text(FootprintError::NotAnArray), "points are not an array");
    EXPECT_EQ(footprint_error_text(FootprintError::BadPoint), "a point is not a pair of finite numbers");
    EXPECT_EQ(footprint_error_text(FootprintError::TooFewPoints), "fewer than 3 points");
    EXPECT_EQ(footprint_error_text(FootprintError::Missing), "a footprint value is missing");
    EXPECT_EQ(footprint_error_text(FootprintError::OutOfRange), "a footprint value is out of range");
    EXPECT_TRUE(footprint_from_parts(three, 800, 8, 3, true)->single_device);
}

TEST(FootprintFromParts, RefusesAFootprintOverTheCap) {
    nlohmann::json points = nlohmann::json::array();
    // The steps of 1e-6 degrees keep the points distinct, about 0.1 m apart. A list of exactly the
    // maximum length is accepted and one more point is refused, so the limit is inclusive.
    for (std::size_t i = 0; i < kMaxFootprintPoints; ++i) points.push_back({45.0 + 1e-6 * i, 9.0});
    EXPECT_TRUE(footprint_from_parts(points, 800, 8, 3, false));
    points.push_back({46.0, 9.0});
    const auto refused = footprint_from_parts(points, 800, 8, 3, false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), FootprintError::TooManyPoints);
    EXPECT_EQ(footprint_error_text(refused.error()), "more than 10000 points");
}

// ---- the matcher

TEST(Direction, OfLoops) {
    EXPECT_EQ(direction(oval().footprint(kCentre, 100)), LoopDirection::CounterClockwise);
    EXPECT_EQ(direction(oval().reversed().footprint(kCentre, 100)), LoopDirection::Clockwise);
    // The lobes of an eight run opposite ways and their signed areas cancel. The thin loop below
    // encloses 20000 - 18500 = 1500 square metres in a box of 1000 x 40 = 40000, under 4 %, which
    // is too little to trust its sign.
    EXPECT_EQ(direction(TrackLayout::figure_eight(150).footprint(kCentre, 100)), LoopDirection::Unknown);
    // A long thin loop: its area is under a tenth of its box.
    EXPECT_EQ(direction(TrackLayout::polygon({{0, 0}, {500, 40}, {1000, 0}, {500, 37}}).footprint(kCentre, 100)),
              LoopDirection::Unknown);
    // Two points, points on one line and a NaN coordinate leave no usable area, so the direction
    // stays unknown instead of falling to one side by rounding.
    EXPECT_EQ(direction(std::vector<LatLon>{{45, 9}, {45.001, 9}}), LoopDirection::Unknown);
    EXPECT_EQ(direction(std::vector<LatLon>{{45, 9}, {45.001, 9}, {45.002, 9}}), LoopDirection::Unknown);
    EXPECT_EQ(direction(std::vector<LatLon>{{45, 9}, {45.001, 9}, {std::nan(""), 9.001}}), LoopDirection::Unknown);
}

TEST(LinkScore, TheSameOvalMatches) {
    // The two lines coincide, so each measure should sit at its best end: hardly any shift, nearly
    // full coverage, nothing far away. The lap ratio is a relative difference, hence 0 and not 1
    // for equal lengths.
    const auto score = link_score(shape_of(oval()), footprint_of(oval()));
    EXPECT_EQ(score.verdict, ShapeVerdict::Match);
    EXPECT_LT(score.shift_m, 0.5);
    EXPECT_GE(score.footprint_coverage, 0.99);
    EXPECT_EQ(score.far_share, 0.0);
    EXPECT_LT(score.lap_ratio, 1e-9);
    EXPECT_EQ(score.tolerance_m, 8.0);
    EXPECT_EQ(score.shape_direction, LoopDirection::CounterClockwise);
    EXPECT_EQ(score.footprint_direction, LoopDirection::CounterClockwise);
}

TEST(LinkScore, SlidesAShiftedCopyBack) {
    struct Case {
        const char* name;
        double east_m;
        ShapeVerdict verdict;
    };
    const Case cases[] = {
        {"20 m east is brought back and still matches", 20.0, ShapeVerdict::Match},
        {"35 m east needs too long a shift", 35.0, ShapeVerdict::Uncertain},
        {"70 m east is out of the search's reach", 70.0, ShapeVerdict::Uncertain},
    };
    for (const auto& c : cases) {
        const auto score = link_score(shape_of(oval().shifted(c.east_m, 0.0)), footprint_of(oval()));
        EXPECT_EQ(score.verdict, c.verdict) << c.name;
        EXPECT_LE(score.shift_m, 60.0 + 1e-9) << c.name;
        // The shift moves the session onto the footprint, so 20 m east is answered by a dx of -20.
        // At 70 m the copy lies beyond the 60 m that the search may travel, and its best shift is
        // not simply the opposite of the offset.
        if (c.east_m <= 60.0) {
            EXPECT_NEAR(score.dx_m, -c.east_m, 0.2) << c.name;
            EXPECT_NEAR(score.dy_m, 0.0, 0.2) << c.name;
        }
    }
}

TEST(LinkScore, TheOtherWayRoundNeverMatches) {
    // The reversed oval covers the same ground at the same length, so distance and coverage cannot
    // tell it apart. The two known and opposite directions alone make it a mismatch.
    const auto score = link_score(shape_of(oval().reversed()), footprint_of(oval()));
    EXPECT_EQ(score.verdict, ShapeVerdict::Mismatch);
    EXPECT_EQ(score.shape_direction, LoopDirection::Clockwise);
    EXPECT_EQ(score.footprint_direction, LoopDirection::CounterClockwise);
}

TEST(LinkScore, AFigureEightIsAtBestUncertain) {
    const auto eight = TrackLayout::figure_eight(150);
    const auto score = link_score(shape_of(eight), footprint_of(eight));
    // The line covers its own footprint almost completely, but its direction is unknown. Without
    // two known directions that agree, the verdict stops short of a match.
    EXPECT_EQ(score.verdict, ShapeVerdict::Uncertain);
    EXPECT_GE(score.footprint_coverage, 0.9);
    EXPECT_EQ(score.shape_direction, LoopDirection::Unknown);
}

TEST(LinkScore, LapLengthsAndDistanceRuleOut) {
    auto zero_lap = footprint_of(oval());
    // A ratio to a length of zero is reported as infinity, which compares as larger than any limit
    // and so ends in a mismatch. A NaN would compare false and slip past such a test.
    zero_lap.lap_m = 0.0;
    const auto no_lap = link_score(shape_of(oval()), zero_lap);
    EXPECT_EQ(no_lap.lap_ratio, kInf);
    EXPECT_EQ(no_lap.verdict, ShapeVerdict::Mismatch);

    auto long_lap = footprint_of(oval());
    long_lap.lap_m = oval().length_m() / 1.2;  // the session's lap is 20 % longer
    // The lines coincide and only the stored lap length differs, so the difference in lap length
    // is enough by itself to rule the track out.
    EXPECT_EQ(link_score(shape_of(oval()), long_lap).verdict, ShapeVerdict::Mismatch);

    // A different track 150 m further: most of the line is out of reach.
    const auto other = TrackLayout::polygon({{-150, -150}, {150, -150}, {150, 150}, {-150, 150}}).shifted(400, 0);
    // The square spans 250 to 550 m east of the centre. Even a shift of 60 m towards it leaves
    // more than a quarter of the oval out of reach.
    const auto far = link_score(shape_of(oval()), footprint_of(other));
    EXPECT_GT(far.far_share, 0.25);
    EXPECT_EQ(far.verdict, ShapeVerdict::Mismatch);
}

TEST(LinkScore, AnUnusableFootprintCoversNothing) {
    auto huge = footprint_of(oval());
    // The extra points repeat the last one, so the drawn line is unchanged and nothing but the
    // count can cause the refusal. The verdict is uncertain because an unusable footprint gives no
    // evidence against the track either.
    huge.points.resize(kMaxFootprintPoints + 1, huge.points.back());
    const auto over = link_score(shape_of(oval()), huge);
    EXPECT_EQ(over.verdict, ShapeVerdict::Uncertain);
    EXPECT_EQ(over.footprint_coverage, 0.0);

    // An outline zigzagging across its whole box would make every segment measure the
    // whole grid: it is refused before that work starts.
    Footprint zigzag{{}, 800, 8, 1, false};
    // Each segment runs about 2.2 km north or south and 2.3 km east or west, so its bounding box
    // is the whole outline, and the work would grow as the number of segments times the number of
    // cells.
    for (int i = 0; i < 2000; ++i) zigzag.points.push_back(i % 2 ? LatLon{45.5, 9.2} : LatLon{45.52, 9.23});
    EXPECT_FALSE(steps::build_footprint_index(zigzag.points, 90.0));
    EXPECT_EQ(link_score(shape_of(oval()), zigzag).verdict, ShapeVerdict::Uncertain);

    // Finite but absurd coordinates cannot be laid out in metres.
    Footprint absurd{{{1e307, 9}, {-1e307, 9}, {1e307, 10}}, 800, 8, 1, false};
    EXPECT_EQ(link_score(shape_of(oval()), absurd).verdict, ShapeVerdict::Uncertain);
}

TEST(LinkScore, ASessionOfTheOvalMatchesItsFootprint) {
    const auto laps = ShapeSession(oval(), kCentre).laps(10, 60.0).wander_m(1.5).parsed_laps();
    // Runs the whole path from parsed laps to a shape: the racing flags choose the laps, the laps
    // become points with a start time and a length, and from_laps joins them into one line.
    const auto shape = SessionShape::from_laps(shape_laps_from_parsed(laps, racing_flags(laps)));
    ASSERT_TRUE(shape);
    EXPECT_EQ(link_score(*shape, footprint_of(oval(), 600)).verdict, ShapeVerdict::Match);
    // A session line that starts elsewhere on the loop matches just as well.
    auto rotated = footprint_of(oval(), 600);
    // Both lines are closed loops, so the index at which a list begins carries no meaning. Moving
    // it by 217 of 600 points must leave the verdict alone.
    std::rotate(rotated.points.begin(), rotated.points.begin() + 217, rotated.points.end());
    EXPECT_EQ(link_score(*shape, rotated).verdict, ShapeVerdict::Match);
}

// ---- the matcher's steps

std::vector<LocalPoint> square(double side, std::size_t per_side) {
    // Each side includes its first corner and leaves its last one to the next side, so no point is
    // doubled and the start is not repeated at the end. square(100, 4) gives 16 points 25 m apart,
    // counter-clockwise from the origin.
    std::vector<LocalPoint> out;
    const LocalPoint corners[] = {{0, 0}, {side, 0}, {side, side}, {0, side}};
    for (std::size_t c = 0; c < 4; ++c) {
        const auto a = corners[c];
        const auto b = corners[(c + 1) % 4];
        for (std::size_t k = 0; k < per_side; ++k) {
            const double f = static_cast<double>(k) / static_cast<double>(per_side);
            out.push_back({a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f});
        }
    }
    return out;
}

TEST(LongestUncovered, RunsOfUncoveredPointsRoundTheLoop) {
    const auto line = square(100, 4);  // 16 points, 25 m apart; each weighs 25 m
    struct Case {
        const char* name;
        std::vector<int> uncovered;
        double metres;
    };
    // Each point stands for half of the segment on either side, here 12.5 + 12.5 = 25 m. Points 1
    // to 3 weigh 75 m and beat the 50 m of 9 and 10. Points 14, 15, 0 and 1 form one run of 100 m,
    // because the list is a loop.
    const Case cases[] = {
        {"every point covered", {}, 0.0},
        {"a single uncovered point weighs half of its two segments", {5}, 25.0},
        {"the longest of two runs", {1, 2, 3, 9, 10}, 75.0},
        {"a run across the start of the list", {14, 15, 0, 1}, 100.0},
        {"nothing covered is the whole perimeter", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, 400.0},
    };
    for (const auto& c : cases) {
        std::vector<bool> covered(line.size(), true);
        for (int i : c.uncovered) covered[static_cast<std::size_t>(i)] = false;
        EXPECT_NEAR(steps::longest_uncovered(line, covered), c.metres, 1e-9) << c.name;
    }
    // Flags that do not fit the line in number, and a line of a single point, give 0 instead of
    // reading past the end.
    EXPECT_EQ(steps::longest_uncovered(line, std::vector<bool>(3, false)), 0.0);
    EXPECT_EQ(steps::longest_uncovered(std::vector<LocalPoint>{{0, 0}}, {false}), 0.0);
}

TEST(MatchedCoverage, FollowsTheLoopWithinTheTolerance) {
    const auto b = square(100, 25);
    std::vector<LocalPoint> a;
    // A's points are 10 m apart and B's 4 m, and A is pushed 3 m east. The tolerances of 4 and 2
    // then lie on either side of the one offset that matters.
    for (const auto& p : square(100, 10)) a.push_back({p.x + 3.0, p.y});
    const auto near = steps::matched_coverage(a, b, 4.0);
    EXPECT_EQ(near.share, 1.0);
    const auto tight = steps::matched_coverage(a, b, 2.0);
    // Only the points on the two sides running north–south are 3 m off.
    EXPECT_GT(tight.share, 0.4);
    // A push to the east slides the points of the northern and southern sides along their own
    // lines, so about 20 of the 40 still lie on B.
    EXPECT_LT(tight.share, 0.6);

    // Reversed, the same points still follow B, the other way round.
    std::vector<LocalPoint> back(a.rbegin(), a.rend());
    EXPECT_EQ(steps::matched_coverage(back, b, 4.0).share, 1.0);

    // Lines shorter than 100 m round cover nothing.
    const auto small = square(20, 5);
    // The perimeter is 80 m, below the minimum, so the line does not even cover itself. The flags
    // still come back one per point, which lets longest_uncovered report the full 80 m.
    const auto none = steps::matched_coverage(small, small, 5.0);
    EXPECT_EQ(none.share, 0.0);
    EXPECT_EQ(none.covered, std::vector<bool>(small.size(), false));
    EXPECT_NEAR(steps::longest_uncovered(small, none.covered), 80.0, 1e-9);
    EXPECT_TRUE(steps::matched_coverage({}, b, 5.0).covered.empty());
}

TEST(BestShift, TiesGoToTheShorterShiftThenTheFirstMet) {
    // A footprint of three sides of a box, open at its western end: the point in the middle
    // is 10 m from the northern and the southern side alike.
    const models::LocalProjection projection(kCentre.lat, kCentre.lon);
    std::vector<LatLon> footprint;
    for (LocalPoint p : {LocalPoint{-100, 10}, LocalPoint{100, 10}, LocalPoint{100, -10}, LocalPoint{-100, -10}}) {
        footprint.push_back(projection.to_degrees(p));
    }
    const auto index = steps::build_footprint_index(footprint, 90.0);
    ASSERT_TRUE(index);
    // The index lays out its grid in metres about its own origin. Points have to be projected
    // about that same origin before they are measured against it, not about kCentre.
    const models::LocalProjection about(index->origin.lat, index->origin.lon);
    const auto centre = about.to_local(kCentre.lat, kCentre.lon);
    const std::vector<LocalPoint> points{centre};
    const auto shift = steps::best_shift(points, *index, 60.0, 3.0, 30.0);
    // Both ±10 m north reach a side; the southern one (smaller y) is met first.
    EXPECT_NEAR(shift.dx, 0.0, 1e-9);
    // The middle point is 10 m from either side. On the 3 m grid a shift of 9 m comes closest, and
    // the finer steps then carry it on to 10.
    EXPECT_NEAR(shift.dy, -10.0, 1e-6);
    EXPECT_NEAR(steps::mean_capped_distance(points, *index, shift, 30.0), 0.0, 1e-6);

    // Far from everything every shift costs the cap: nothing beats no shift at all.
    const std::vector<LocalPoint> far{{centre.x + 5000, centre.y}};
    // Five kilometres away each trial costs the cap of 30, the same as no shift. A tie goes to the
    // shorter shift and none is shorter than zero, so the result is exactly zero. An empty list of
    // points ends there too.
    EXPECT_EQ(steps::best_shift(far, *index, 60.0, 3.0, 30.0), (steps::Shift{0, 0}));
    EXPECT_EQ(steps::mean_capped_distance(far, *index, {}, 30.0), 30.0);
    EXPECT_EQ(steps::best_shift({}, *index, 60.0, 3.0, 30.0), (steps::Shift{0, 0}));
}

TEST(FootprintIndex, HoldsDistancesToTheLine) {
    const models::LocalProjection projection(kCentre.lat, kCentre.lon);
    std::vector<LatLon> footprint;
    // The three points form an open line. The point (100, 50) tested below lies on the straight
    // from the last to the first, so it would read 0 if the line were closed, and reads about 50
    // because it is not.
    for (LocalPoint p : {LocalPoint{0, 0}, LocalPoint{200, 0}, LocalPoint{200, 100}}) {
        footprint.push_back(projection.to_degrees(p));
    }
    const auto index = steps::build_footprint_index(footprint, 90.0);
    ASSERT_TRUE(index);
    EXPECT_EQ(index->cell, 2.0);
    // (200 + 180) / 2 and (100 + 180) / 2, give or take the projection's last digits.
    EXPECT_NEAR(static_cast<double>(index->nx), 190.0, 1.0);
    EXPECT_NEAR(static_cast<double>(index->ny), 140.0, 1.0);
    // Within the band around a segment the value is exact; beyond it the chamfer passes
    // give an upper bound a few per cent long at most.
    auto value_near = [&](LocalPoint p) {
        // Values exist at grid nodes only, so this reads the node nearest to p. With cells of 2 m
        // that node is at most 1 m away along each axis.
        return index->at(static_cast<std::size_t>(std::lround((p.x - index->grid_origin.x) / 2.0)),
                         static_cast<std::size_t>(std::lround((p.y - index->grid_origin.y) / 2.0)));
    };
    EXPECT_NEAR(value_near({100, 2}), 2.0, 1e-6);
    // Steps of one cell straight and root two cells diagonally overstate a distance by 8.2 % at
    // worst, in directions halfway between the two, which the 9 % leaves room for.
    EXPECT_NEAR(value_near({100, -60}), 60.0, 60.0 * 0.09);
    // No segment closes the line: the corner opposite is far from it.
    EXPECT_GT(value_near({100, 50}), 49.0);

    // A wide outline grows the cell by 1.5 until the grid fits 2,000,000 cells.
    std::vector<LatLon> wide{projection.to_degrees({0, 0}), projection.to_degrees({20000, 0}),
                             projection.to_degrees({20000, 20000})};
    const auto coarse = steps::build_footprint_index(wide, 90.0);
    ASSERT_TRUE(coarse);
    EXPECT_GT(coarse->cell, 2.0);
    EXPECT_LE(static_cast<double>(coarse->nx) * static_cast<double>(coarse->ny), steps::kMaxGridCells);
    // Shows that the cell is no coarser than needed: one growth step fewer would mean 1.5 x 1.5
    // times as many cells, and that would not fit. At 2 m the grid would have about 10090 squared
    // cells, so five steps to a cell near 15.2 m are needed.
    EXPECT_GT(static_cast<double>(coarse->nx) * static_cast<double>(coarse->ny) * 1.5 * 1.5, steps::kMaxGridCells);
}

// ---- the decision

enum class Print { None, Same, Reversed, Shifted40, Far2900, Far3100 };

// The reference position and the footprint are placed independently. A plan of 8000 with Far2900
// has its reference 8 km north of the fix and its outline 2.9 km south of it, which shows which of
// the two the decision weighs.
struct CandidatePlan {
    double distance_m;  // of the reference position, north of the fix
    Print print = Print::None;
    bool several_layouts = false;
};

// The fix lies on the oval's southern straight.
LatLon fix() { return models::LocalProjection(kCentre.lat, kCentre.lon).to_degrees({0.0, -60.0}); }

std::vector<Candidate> candidates(const std::vector<CandidatePlan>& plans) {
    std::vector<Candidate> out;
    int n = 0;
    for (const auto& s : plans) {
        const auto at = destination(fix(), 0.0, s.distance_m);
        // Ids follow the order of the plans from 1, so the track number in a DecisionCase is the
        // position of its plan in the list.
        Candidate c{id(++n), at.lat, at.lon, std::nullopt, s.several_layouts};
        switch (s.print) {
            case Print::None: break;
            case Print::Same: c.footprint = footprint_of(oval()); break;
            case Print::Reversed: c.footprint = footprint_of(oval().reversed()); break;
            // A shift of 40 m back is within the search's reach but too long for a match, so this
            // footprint scores as uncertain.
            case Print::Shifted40: c.footprint = footprint_of(oval().shifted(0, 40)); break;
            // Ovals south of the fix whose northern straight lies 2.9 km and 3.1 km from it.
            case Print::Far2900: c.footprint = footprint_of(oval(), 400, destination(fix(), 180, 2960)); break;
            // The centre is 3160 m south of the fix and the northern straight 60 m nearer, at 3100
            // m. That is just past the 3 km limit, as the previous case is just inside it.
            case Print::Far3100: c.footprint = footprint_of(oval(), 400, destination(fix(), 180, 3160)); break;
        }
        out.push_back(std::move(c));
    }
    return out;
}

// The track and the basis are compared for links and suggestions only; a case of kind N leaves
// them at their defaults.
struct DecisionCase {
    const char* name;
    bool with_fix;
    bool with_shape;
    std::vector<CandidatePlan> plans;
    DecisionRule rule;
    char kind;        // 'L'ink, 'S'uggest, 'N'othing
    int track = 0;    // 1-based candidate
    DecisionBasis basis = DecisionBasis::Distance;
};

class Decisions : public ::testing::TestWithParam<DecisionCase> {};

TEST_P(Decisions, FollowTheRules) {
    const auto& c = GetParam();
    const auto cands = candidates(c.plans);
    const std::optional<SessionShape> shape =
        c.with_shape ? std::optional(shape_of(oval())) : std::nullopt;
    const auto got = decide_explained(c.with_fix ? std::optional(fix()) : std::nullopt, shape, cands);
    // The rule is compared through its text, so a failed case prints the letter of the rule that
    // was applied instead of a bare enum value.
    EXPECT_EQ(rule_text(got.rule), rule_text(c.rule)) << c.name;
    switch (c.kind) {
        case 'N': EXPECT_TRUE(std::holds_alternative<Nothing>(got.decision)) << c.name; break;
        case 'L': {
            const auto* link = std::get_if<Link>(&got.decision);
            ASSERT_TRUE(link) << c.name << ": " << decision_text(got.decision);
            EXPECT_EQ(link->track_id, id(c.track)) << c.name;
            EXPECT_EQ(link->basis, c.basis) << c.name;
            break;
        }
        case 'S': {
            const auto* suggest = std::get_if<Suggest>(&got.decision);
            ASSERT_TRUE(suggest) << c.name << ": " << decision_text(got.decision);
            EXPECT_EQ(suggest->track_id, id(c.track)) << c.name;
            EXPECT_EQ(suggest->basis, c.basis) << c.name;
            break;
        }
    }
}

constexpr auto Shape = DecisionBasis::Shape;
constexpr auto Distance = DecisionBasis::Distance;
using R = DecisionRule;

// A gives nothing without a fix or a track within 3 km. D goes by distance when shape and
// footprint are not both at hand, and links only a near track with a single layout and no second
// one within 1 km. B and C judge a lone track by shape: a match links, anything else is suggested.
// E ranks several tracks as match, uncertain, no score, mismatch, and links only a match that no
// other match and no unscored track within 1 km puts in doubt.
INSTANTIATE_TEST_SUITE_P(
    RulesAToE, Decisions,
    ::testing::Values(
        DecisionCase{"no fix", false, true, {{100, Print::Same}}, R::A, 'N'},
        DecisionCase{"no candidate", true, true, {}, R::A, 'N'},
        DecisionCase{"every candidate beyond 3 km", true, false, {{3100}, {5000}}, R::A, 'N'},
        DecisionCase{"a footprint 3.1 km away does not bring its track near", true, false,
                     {{8000, Print::Far3100}}, R::A, 'N'},
        DecisionCase{"a footprint 2.9 km away weighs its track at 2.9 km", true, false, {{8000, Print::Far2900}},
                     R::D, 'S', 1, Distance},
        DecisionCase{"one track 800 m away links by distance", true, false, {{800}}, R::D, 'L', 1, Distance},
        DecisionCase{"one track 1200 m away is only suggested", true, false, {{1200}}, R::D, 'S', 1, Distance},
        DecisionCase{"several layouts are only suggested", true, false, {{800, Print::None, true}}, R::D, 'S', 1,
                     Distance},
        DecisionCase{"a second track within 1 km", true, false, {{900}, {400}}, R::D, 'S', 2, Distance},
        DecisionCase{"a second track beyond 1 km", true, false, {{400}, {1500}}, R::D, 'L', 1, Distance},
        DecisionCase{"footprints without a shape: distance decides", true, false, {{500, Print::Same}}, R::D, 'L',
                     1, Distance},
        DecisionCase{"a shape without footprints: distance decides", true, true, {{500}}, R::D, 'L', 1, Distance},
        DecisionCase{"one track whose footprint matches", true, true, {{500, Print::Same}}, R::B, 'L', 1, Shape},
        DecisionCase{"several layouts play no part in the shape", true, true, {{500, Print::Same, true}}, R::B,
                     'L', 1, Shape},
        DecisionCase{"one track driven the other way", true, true, {{500, Print::Reversed}}, R::C, 'S', 1, Shape},
        DecisionCase{"one track uncertain", true, true, {{500, Print::Shifted40}}, R::C, 'S', 1, Shape},
        DecisionCase{"a match with a footprint-less neighbour at 600 m", true, true,
                     {{100, Print::Same}, {600}}, R::E, 'S', 1, Shape},
        DecisionCase{"a match with a footprint-less neighbour at 1500 m", true, true,
                     {{100, Print::Same}, {1500}}, R::E, 'L', 1, Shape},
        DecisionCase{"a match and a mismatch", true, true, {{100, Print::Reversed}, {200, Print::Same}}, R::E, 'L',
                     2, Shape},
        DecisionCase{"two equal matches: the first is suggested", true, true,
                     {{2500, Print::Same}, {50, Print::Same}}, R::E, 'S', 1, Shape},
        DecisionCase{"uncertain beats no score", true, true, {{100}, {200, Print::Shifted40}}, R::E, 'S', 2, Shape},
        DecisionCase{"no score beats a mismatch", true, true, {{300, Print::Reversed}, {400}}, R::E, 'S', 2,
                     Shape},
        DecisionCase{"a match beats an uncertain one", true, true, {{100, Print::Shifted40}, {200, Print::Same}},
                     R::E, 'S', 2, Shape}),
    test_support::NameOfCase{});

TEST(Decision, ShapeLinksCarryTheDistance) {
    // The neighbour without a footprint stands at 1500 m, beyond the 1 km within which it would
    // reduce the link to a suggestion.
    const auto cands = candidates({{1500}, {100, Print::Same}});
    const auto got = decide_explained(fix(), shape_of(oval()), cands);
    const auto* link = std::get_if<Link>(&got.decision);
    ASSERT_TRUE(link);
    // The fix lies on the footprint: the footprint's nearest point, not the reference, counts.
    EXPECT_LT(link->distance_m, 1.0);
}

TEST(Decision, TextForms) {
    Uuid u = *uuid::parse("6f1c2a9e-0d3b-4c55-9a77-1e2f3a4b5c6d");
    EXPECT_EQ(decision_text(Link{u, DecisionBasis::Shape, 412.5}),
              "Link { track_id: 6f1c2a9e-0d3b-4c55-9a77-1e2f3a4b5c6d, basis: Shape, distance_m: 412.5 }");
    // A whole number of metres keeps its decimal: 800 is written as 800.0, so a format that drops
    // trailing zeros would change the text.
    EXPECT_EQ(decision_text(Link{u, DecisionBasis::Distance, 800.0}),
              "Link { track_id: 6f1c2a9e-0d3b-4c55-9a77-1e2f3a4b5c6d, basis: Distance, distance_m: 800.0 }");
    EXPECT_EQ(decision_text(Suggest{u, DecisionBasis::Distance}),
              "Suggest { track_id: 6f1c2a9e-0d3b-4c55-9a77-1e2f3a4b5c6d, basis: Distance }");
    EXPECT_EQ(decision_text(Nothing{}), "Nothing");
    EXPECT_EQ(rule_text(DecisionRule::E), "E");
}

TEST(Decision, TwoNearbyTracksFromARealSession) {
    // Two kart tracks 700 m apart; the session drove the second.
    const LatLon second_centre = destination(kCentre, 90.0, 700.0);
    const auto first = TrackLayout::polygon({{-120, -50}, {120, -50}, {120, 50}, {40, 50}, {0, 0}, {-120, 50}});
    const auto second = oval();
    const auto laps = ShapeSession(second, second_centre).laps(12, 55.0).wander_m(2.0).parsed_laps();
    const auto shape = SessionShape::from_laps(shape_laps_from_parsed(laps, racing_flags(laps)));
    ASSERT_TRUE(shape);
    // No device start is given, so the fix comes from the laps' own samples and lies beside the
    // track that was driven.
    const auto first_fix = import_first_fix(std::nullopt, laps);
    ASSERT_TRUE(first_fix);

    std::vector<Candidate> cands{
        {id(1), kCentre.lat, kCentre.lon, footprint_of(first, 500, kCentre), false},
        {id(2), second_centre.lat, second_centre.lon, footprint_of(second, 500, second_centre), false},
    };
    // The neighbour must be ruled out outright. Were it to match as well, rule E would suggest a
    // track and not link it.
    EXPECT_EQ(link_score(*shape, *cands[0].footprint).verdict, ShapeVerdict::Mismatch);
    const auto got = decide_explained(first_fix, shape, cands);
    EXPECT_EQ(got.rule, DecisionRule::E);
    const auto* link = std::get_if<Link>(&got.decision);
    ASSERT_TRUE(link) << decision_text(got.decision);
    EXPECT_EQ(link->track_id, id(2));
}

TEST(SelectCandidates, KeepsNearTracksNearestFirstThenById) {
    const LatLon f = fix();
    // Candidates are placed by bearing and distance from the fix, so the numbers in the list below
    // can be compared directly with the 3 km limit.
    auto at = [&](double bearing, double metres) { return destination(f, bearing, metres); };
    std::vector<Candidate> cands;
    auto add = [&](int n, LatLon p, std::optional<Footprint> fp = std::nullopt) {
        cands.push_back({id(n), p.lat, p.lon, std::move(fp), false});
    };
    add(5, at(0, 500));
    add(3, at(0, 500));  // the same distance: by id
    add(1, at(0, 2999));
    add(2, at(0, 11000), footprint_of(oval()));  // its footprint is at the fix, but its reference is too far
    // The outline's centre is 2500 m away and its northern straight 60 m nearer, so this track
    // counts at 2440 m. That puts it between the pair at 500 m and the one at 2999 m.
    add(4, at(180, 9000), footprint_of(oval(), 400, destination(f, 180, 2500)));  // weighed by its footprint
    add(6, at(0, 3001));
    const auto order = select_candidates(f, cands);
    std::vector<int> ids;
    // The selection returns positions in cands and not ids, so each one is looked up there before
    // its number is read back.
    for (auto i : order) ids.push_back(cands[i].id.bytes[15]);
    EXPECT_EQ(ids, (std::vector<int>{3, 5, 4, 1}));
}

// ---- the first fix

ParsedLap lap_at(std::vector<std::pair<double, double>> positions) {
    ParsedLap lap;
    for (auto [lat, lon] : positions) {
        TelemetryPoint p;
        p[Slot::GpsLat] = lat;
        p[Slot::GpsLon] = lon;
        lap.points.push_back(p);
    }
    return lap;
}

TEST(FirstFix, FromTheDeviceOrTheFirstSample) {
    const LatLon a = kCentre;
    const LatLon near_a = destination(a, 90, 300);
    const LatLon two_km = destination(a, 90, 2000);
    // Both samples lie 300 m from the device start, near enough for that start to be confirmed by
    // them.
    std::vector<ParsedLap> laps{lap_at({{near_a.lat, near_a.lon}, {near_a.lat, near_a.lon}})};

    // A device start at latitude 0 is not used: the first sample is.
    EXPECT_EQ(import_first_fix(LatLon{0.0, 9.2}, laps), near_a);
    EXPECT_EQ(import_first_fix(a, laps), a);  // within 1 km of the laps' fixes
    // Laps scattered 2 km away from the device start: their median wins.
    std::vector<ParsedLap> away{lap_at({{two_km.lat, two_km.lon}, {two_km.lat, two_km.lon + 1e-5}})};
    // The device start is 2 km from the samples and has no support among them. With two samples
    // the median is the middle of the pair, so the longitude gains half of 1e-5.
    const auto median = import_first_fix(a, away);
    ASSERT_TRUE(median);
    EXPECT_DOUBLE_EQ(median->lat, two_km.lat);
    EXPECT_DOUBLE_EQ(median->lon, two_km.lon + 0.5e-5);
    // A first sample with one zero coordinate gives no candidate: the fixes' median decides.
    std::vector<ParsedLap> zero{lap_at({{45.5, 0.0}, {near_a.lat, near_a.lon}})};
    // The sample with a zero longitude is left out of the median too, which leaves near_a as the
    // only value.
    EXPECT_EQ(import_first_fix(std::nullopt, zero), near_a);
    // Samples at (0, 0) are passed over.
    std::vector<ParsedLap> origin{lap_at({{0.0, 0.0}, {near_a.lat, near_a.lon}})};
    EXPECT_EQ(import_first_fix(std::nullopt, origin), near_a);
    EXPECT_EQ(import_first_fix(std::nullopt, {}), std::nullopt);
}

TEST(FirstFix, CheckedAgainstTheNeighboursOfTheMedian) {
    const LatLon a = kCentre;
    const LatLon b = destination(a, 0, 100);
    const LatLon far = destination(a, 0, 5000);
    // Three fixes, one 5 km off: the neighbours are the two close ones, the median is of all three.
    const std::vector<LatLon> fixes{a, b, far};
    const auto candidate = destination(a, 180, 900);  // within 1 km of a, not of the median b
    EXPECT_EQ(checked_first_fix(candidate, fixes), candidate);
    const auto lone = destination(a, 180, 1200);
    // At 1200 m from a and farther still from b, the candidate has no close neighbour left and is
    // replaced by the median.
    EXPECT_EQ(checked_first_fix(lone, fixes), b);
    EXPECT_EQ(checked_first_fix(std::nullopt, fixes), b);
    // With no fixes to check against, the candidate is returned as it came instead of being
    // dropped.
    EXPECT_EQ(checked_first_fix(lone, {}), lone);
    EXPECT_EQ(checked_first_fix(std::nullopt, std::vector<LatLon>{{0, 9}}), std::nullopt);
}

TEST(FirstFix, StoredSessions) {
    const LatLon a = kCentre;
    const LatLon b = destination(a, 0, 100);
    // The stored fix is 100 m from the recorded one and is therefore kept, without any need for
    // the fallback positions.
    EXPECT_EQ(stored_first_fix(a, std::vector<LatLon>{b}, {}), a);
    // Without a usable stored fix: the mean of the fallback positions, unchecked.
    const auto mean = stored_first_fix(LatLon{0, 0}, std::vector<LatLon>{b}, std::vector<LatLon>{{10, 20}, {20, 40}, {0, 5}});
    // The position with latitude 0 is skipped, so the mean is (10 + 20) / 2 and (20 + 40) / 2.
    // Counting it would have given latitude 10.
    EXPECT_EQ(mean, (LatLon{15, 30}));
    EXPECT_EQ(stored_first_fix(std::nullopt, {}, std::vector<LatLon>{{0, 5}}), std::nullopt);
}

// ---- shape laps from files and from the store

TEST(ShapeLaps, FromAParsedSession) {
    auto laps = ShapeSession(oval(), kCentre).laps(5, 60.0).parsed_laps();
    laps[2].points[10][Slot::GpsLat] = 0.0;  // never enters a shape lap
    laps[3].lap_type = LapType::InLap;
    laps.push_back(ParsedLap{});  // a lap without samples
    const auto flags = racing_flags(laps);
    // Lap 0 and the lap marked as an in-lap are not racing laps. The lap without samples is still
    // flagged, so it has to be dropped in the next step for want of points.
    EXPECT_EQ(flags, (std::vector<bool>{false, true, true, false, true, true}));
    const auto shape_laps = shape_laps_from_parsed(laps, flags);
    ASSERT_EQ(shape_laps.size(), 3u);
    // Laps 1, 2 and 4 remain, at 60 s each. Their starts are counted from the beginning of the
    // session, so the last one stays at 240 s although the lap before it was left out.
    EXPECT_EQ(shape_laps[0].start_s, 60.0);
    EXPECT_EQ(shape_laps[1].points.size(), laps[2].points.size() - 1);
    EXPECT_EQ(shape_laps[2].start_s, 240.0);
    EXPECT_NEAR(shape_laps[0].length_m, oval().length_m(), 3.0);

    // A lap too short to be a lap (lap validity) is not shape evidence.
    laps[1].lap_time_ms = 9000;
    // The flag for this lap is still set. Validity is checked apart from the flags, so a racing
    // lap of 9 s is dropped as well and two remain.
    EXPECT_EQ(shape_laps_from_parsed(laps, flags).size(), 2u);
    EXPECT_TRUE(shape_laps_from_parsed({}, {}).empty());
}

TEST(ShapeLaps, FromStoredLaps) {
    auto lap = [](int n, double t0, std::vector<double> lat, std::vector<double> lon) {
        telemetry_pack::LapChannels ch;
        ch.lap_id = id(n).bytes;
        // The first time is NaN, so a lap's start has to be taken from its first finite time, t0,
        // and not simply from row 0.
        ch.columns["time"] = {std::nan(""), t0, t0 + 1};
        if (!lat.empty()) ch.columns["gps_lat"] = lat;
        ch.columns["gps_lon"] = lon;
        ch.row_count = 3;
        return ch;
    };
    const double nan = std::nan("");
    std::vector<telemetry_pack::LapChannels> laps{
        lap(1, 1000, {45.0, 45.001, 45.002}, {9.0, nan, 9.0}),  // a NaN longitude drops its row only
        lap(2, 1060, {45.0, 45.001}, {9.0, 9.0, 9.0}),          // the shorter column bounds the rows
        lap(3, 1120, {}, {9.0, 9.0, 9.0}),                      // no gps_lat column
        lap(4, 990, {45.0, 0.0, 45.0}, {9.0, 9.0, 9.0}),         // not kept, but sets the reference
        lap(5, 1200, {45.0, 45.0, 45.0}, {9.0, 9.0, 9.0}),       // racing but not valid
    };
    const std::vector<StoredLapRow> rows{
        {id(1).to_string(), "racing", true}, {id(2).to_string(), "racing", true},
        {id(3).to_string(), "racing", true}, {id(4).to_string(), "out_lap", true},
        {id(5).to_string(), "racing", false}, {"not-an-id", "racing", true},
    };
    const auto keep = stored_keep_flags(rows, laps);
    // The flags follow the order of the laps, not of the rows, and are joined by id: an out-lap
    // and an invalid lap are refused, and the row whose id cannot be parsed matches nothing.
    EXPECT_EQ(keep, (std::vector<bool>{true, true, true, false, false}));
    const auto shape_laps = stored_shape_laps(laps, keep);
    // Lap 3 is kept by its flags but has no latitude column, so it has no points to give and drops
    // out here.
    ASSERT_EQ(shape_laps.size(), 2u);
    EXPECT_EQ(shape_laps[0].points, (std::vector<LatLon>{{45.0, 9.0}, {45.002, 9.0}}));
    // Starts are counted from the earliest time of any stored lap. Lap 4 begins at 990 and sets
    // that zero although it is not kept itself, so lap 1 starts at 10 and lap 2 at 70.
    EXPECT_EQ(shape_laps[0].start_s, 10.0);
    EXPECT_EQ(shape_laps[1].points.size(), 2u);
    EXPECT_EQ(shape_laps[1].start_s, 70.0);
    // The middle row is gone, so the length is one straight step of 0.002 degrees of latitude,
    // about 222.4 m.
    EXPECT_NEAR(shape_laps[0].length_m, 222.4, 0.1);
    EXPECT_TRUE(stored_shape_laps({}, {}).empty());
}


// ---- the fast steps against their plain definitions

namespace reference {

// Distance from p to the segment from a to b. Clamping t keeps the foot within the ends, and a
// segment of zero length is treated as its start point. The grid test compares results bit for
// bit, so even a change from sqrt to hypot here could break it.
double seg(LocalPoint p, LocalPoint a, LocalPoint b) {
    const double ex = b.x - a.x, ey = b.y - a.y, len2 = ex * ex + ey * ey;
    double t = len2 == 0.0 ? 0.0 : ((p.x - a.x) * ex + (p.y - a.y) * ey) / len2;
    t = std::clamp(t, 0.0, 1.0);
    return std::sqrt((a.x + t * ex - p.x) * (a.x + t * ex - p.x) + (a.y + t * ey - p.y) * (a.y + t * ey - p.y));
}

// The remainder in C++ takes the sign of the dividend, so n is added once more to reach 0 to n -
// 1: for -1 and 5 this gives 4.
std::int64_t mod(std::int64_t a, std::int64_t n) { return ((a % n) + n) % n; }

// matched_coverage as written: full D and S tables.
steps::Coverage matched_coverage(const std::vector<LocalPoint>& a, const std::vector<LocalPoint>& b, double tol) {
    steps::Coverage out;
    const auto na = static_cast<std::int64_t>(a.size()), nb = static_cast<std::int64_t>(b.size());
    if (na == 0) return out;
    // Set before the checks that may return early, so a line that is too short still gets one flag
    // per point, each of them false.
    out.covered.assign(a.size(), false);
    auto perimeter = [](const std::vector<LocalPoint>& l) {
        double p = 0;
        for (std::size_t i = 0; i < l.size(); ++i) p += std::hypot(l[(i + 1) % l.size()].x - l[i].x, l[(i + 1) % l.size()].y - l[i].y);
        return p;
    };
    const double pa = perimeter(a), pb = perimeter(b);
    if (nb < 2 || pa < 100 || pb < 100) return out;
    std::vector<std::vector<double>> d(a.size(), std::vector<double>(b.size()));
    std::vector<std::int64_t> nearest(a.size());
    for (std::int64_t i = 0; i < na; ++i) {
        // Segment j runs from point j to the next, and the last one closes the loop. Among equally
        // near segments the search below keeps the lowest index.
        for (std::int64_t j = 0; j < nb; ++j) d[i][j] = seg(a[i], b[j], b[(j + 1) % nb]);
        nearest[i] = std::min_element(d[i].begin(), d[i].end()) - d[i].begin();
    }
    const double mean = pb / static_cast<double>(nb);
    // The window is the number of segments of B that span 10 m, at least one. At a mean of 4 m per
    // segment this is ceil(2.5) = 3.
    const auto w = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::ceil(10 / mean)), 1, nb);
    // The largest step along B that still counts as steady: three times A's mean spacing, in
    // segments, plus 2. With A at 10 m and B at 4 m this is ceil(7.5) + 2 = 10.
    const auto jump = std::min<std::int64_t>(nb, static_cast<std::int64_t>(std::ceil(3 * (pa / na) / mean)) + 2);
    std::vector<std::int64_t> step(a.size());
    for (std::int64_t i = 0; i < na; ++i) {
        // The step between nearest segments is taken the short way round and carries a sign. With
        // 100 segments, going from 98 to 2 gives 4, and from 2 to 98 gives 96, which becomes -4.
        step[i] = mod(nearest[(i + 1) % na] - nearest[i], nb);
        if (step[i] > nb / 2) step[i] -= nb;
    }
    auto steady = [&](std::int64_t i) { return std::abs(step[i]) <= jump; };
    std::int64_t start = 0, len = 0;
    bool all_steady = true;
    for (std::int64_t i = 0; i < na; ++i) all_steady = all_steady && steady(i);
    if (all_steady) {
        len = na;
    } else {
        // The scan begins just after an unsteady point, so a steady run that crosses the end of
        // the list is seen in one piece. The search for that point ends because at least one
        // exists in this branch.
        std::int64_t u = 0;
        while (steady(u)) ++u;
        std::int64_t cur_start = 0, cur = 0;
        for (std::int64_t q = 0; q < na; ++q) {
            const auto i = (u + 1 + q) % na;
            if (steady(i)) {
                if (cur == 0) cur_start = i;
                // Only a strictly longer run replaces the best one, so of two equal runs the one
                // met first is kept.
                if (++cur > len) len = cur, start = cur_start;
            } else {
                cur = 0;
            }
        }
    }
    bool reverse = false;
    std::int64_t anchor = 0;
    if (len > 0) {
        std::int64_t sum = 0;
        for (std::int64_t q = 0; q < len; ++q) sum += step[(start + q) % na];
        reverse = sum < 0;
        // The sign of the summed steps tells which way A runs along B. The middle of the longest
        // steady run becomes the starting point, as it is the place farthest from the jumps at
        // either end. Without any steady run the defaults stay: forwards, from point 0.
        anchor = (start + len / 2) % na;
    }
    const auto aseg = nearest[anchor];
    std::vector<std::vector<double>> s(a.size(), std::vector<double>(b.size()));
    for (std::int64_t i = 0; i < na; ++i) {
        for (std::int64_t j = 0; j < nb; ++j) {
            double m = kInf;
            // The value for segment j is the smallest distance to j or to the w segments before it
            // in the direction of travel. A point may thus lag a little behind the position
            // without being charged for it.
            for (std::int64_t k = 0; k <= w; ++k) m = std::min(m, d[i][mod(reverse ? j + k : j - k, nb)]);
            s[i][j] = m;
        }
    }
    const auto positions = nb + 3;
    std::vector<std::int64_t> seq(positions);
    // The positions list B's segments in the direction of travel, from one before the anchor's
    // nearest segment to one full round and two more. The path can then finish the loop without
    // wrapping its index.
    for (std::int64_t k = 0; k < positions; ++k) seq[k] = mod(reverse ? aseg + 1 - k : aseg - 1 + k, nb);
    // A single step costs at most 30, so one stray point cannot bend the whole path. A NaN
    // distance is charged the same.
    auto capped = [](double v) { return std::isnan(v) ? 30.0 : std::min(v, 30.0); };
    std::vector<std::vector<double>> cost(a.size(), std::vector<double>(positions, kInf));
    std::vector<std::vector<std::int64_t>> back(a.size(), std::vector<std::int64_t>(positions, 0));
    // The path may start only at the anchor's own segment or at one directly beside it. Other
    // starts stay at infinity.
    for (std::int64_t k = 0; k < 3; ++k) cost[0][k] = capped(s[anchor][seq[k]]);
    for (std::int64_t t = 1; t < na; ++t) {
        const auto i = (anchor + t) % na;
        double run = cost[t - 1][0];
        std::int64_t at = 0;
        for (std::int64_t k = 0; k < positions; ++k) {
            // The running minimum covers the positions up to k, so the path can stand still or
            // move forwards but never go back. The strict comparison keeps the earliest of equally
            // cheap positions, and that choice decides which points end up covered.
            if (cost[t - 1][k] < run) run = cost[t - 1][k], at = k;
            cost[t][k] = std::isfinite(run) ? run + capped(s[i][seq[k]]) : kInf;
            back[t][k] = at;
        }
    }
    auto k = std::min_element(cost[na - 1].begin(), cost[na - 1].end()) - cost[na - 1].begin();
    std::size_t covered = 0;
    for (std::int64_t t = na - 1; t >= 0; --t) {
        const auto i = (anchor + t) % na;
        // The test uses the distance before the cap, so a tolerance of 40 works although a step
        // never costs more than 30.
        if (s[i][seq[k]] <= tol) {
            out.covered[i] = true;
            ++covered;
        }
        // Follows the stored choices from the last point back to the anchor. The value read at
        // step 0 is not used any more.
        k = back[t][k];
    }
    out.share = static_cast<double>(covered) / static_cast<double>(na);
    return out;
}

}  // namespace reference

TEST(MatchedCoverage, AgreesWithItsPlainDefinition) {
    const models::LocalProjection projection(kCentre.lat, kCentre.lon);
    auto local = [&](const TrackLayout& layout, std::size_t n) {
        std::vector<LocalPoint> out;
        for (const auto& p : layout.footprint(kCentre, n)) out.push_back(projection.to_local(p.lat, p.lon));
        return out;
    };
    auto moved = [](std::vector<LocalPoint> pts, double dx, double dy) {
        for (auto& p : pts) p = {p.x + dx, p.y + dy};
        return pts;
    };
    // An offset of 3 and 2 m is about 3.6 m in all, so a tolerance of 3 cuts through the points
    // and 8 takes in the whole line.
    auto session = moved(local(oval(), 200), 3.0, 2.0);
    auto outliers = session;
    // Moves points 20, 57, 94, 131 and 168 far to the east, which splits the steady steps into
    // several runs and puts the choice of the anchor to the test.
    for (std::size_t i = 20; i < 200; i += 37) outliers[i].x += 150.0;  // unsteady steps
    const std::vector<std::pair<std::vector<LocalPoint>, std::vector<LocalPoint>>> cases{
        {session, local(oval(), 400)},
        {local(oval(), 400), session},
        {session, local(oval(), 2000)},  // a window long enough for block minima
        {local(oval().reversed(), 300), session},
        {outliers, local(oval(), 500)},
        {local(oval(), 500), outliers},
        {local(TrackLayout::figure_eight(150), 200), local(TrackLayout::figure_eight(150), 700)},
        {moved(local(oval(), 200), 40.0, 0.0), local(oval().with_detour(20, 220, 25, 20), 600)},
        // Lines about the 30 m step cap and the reach of the measured segments, and one
        // beyond all reach, whose nearest segments lie far off.
        {moved(local(oval(), 200), 0.0, 29.9), local(oval(), 400)},
        {moved(local(oval(), 200), 0.0, 30.0), local(oval(), 400)},
        {moved(local(oval(), 200), 0.0, 31.0), local(oval(), 400)},
        {moved(local(oval(), 400), 0.0, 32.0), local(oval(), 200)},
        {moved(local(oval(), 200), 21.5, 21.5), local(oval(), 400)},
        {moved(local(oval(), 200), 0.0, 400.0), local(oval(), 400)},
        {local(oval(), 300), local(TrackLayout::polygon({{-200, -80}, {200, -80}, {200, 80}, {-200, 80}}), 12)},
    };
    for (std::size_t c = 0; c < cases.size(); ++c) {
        // The last tolerance lies above the 30 m at which a step's cost is capped, so distances
        // beyond the cap must still be told apart correctly when points are marked as covered.
        for (double tol : {3.0, 8.0, 40.0}) {
            const auto fast = steps::matched_coverage(cases[c].first, cases[c].second, tol);
            const auto plain = reference::matched_coverage(cases[c].first, cases[c].second, tol);
            // The flags are compared one by one, which is stricter than the share: two different
            // paths could cover the same number of points.
            EXPECT_EQ(fast.covered, plain.covered) << "case " << c << " tolerance " << tol;
            EXPECT_EQ(fast.share, plain.share) << "case " << c << " tolerance " << tol;
        }
    }
}

TEST(FootprintIndex, AgreesWithAPlainSweep) {
    const auto footprint = TrackLayout::polygon({{0, 0}, {300, 0}, {340, 90}, {120, 60}, {60, 160}, {-30, 80}})
                               .footprint(kCentre, 700);
    const auto index = steps::build_footprint_index(footprint, 90.0);
    ASSERT_TRUE(index);
    const std::size_t cols = index->columns(), rows = index->rows();
    // Nodes start at infinity, so the ones that no segment's band reaches get their values only
    // from the two passes further down.
    std::vector<double> v(cols * rows, kInf);
    const double cell = index->cell;
    for (std::size_t s = 0; s + 1 < index->points.size(); ++s) {
        const auto a = index->points[s], b = index->points[s + 1];
        auto lo = [&](double m, double o, std::size_t last) {
            // Each segment writes exact distances into its bounding box widened by two cells and
            // held inside the grid. The values nx and ny serve here as the index of the last node,
            // which is why the loops include them.
            return static_cast<std::size_t>(std::clamp(std::floor((m - o) / cell) - 2, 0.0, static_cast<double>(last)));
        };
        auto hi = [&](double m, double o, std::size_t last) {
            return static_cast<std::size_t>(std::clamp(std::ceil((m - o) / cell) + 2, 0.0, static_cast<double>(last)));
        };
        for (std::size_t r = lo(std::min(a.y, b.y), index->grid_origin.y, index->ny);
             r <= hi(std::max(a.y, b.y), index->grid_origin.y, index->ny); ++r) {
            for (std::size_t c = lo(std::min(a.x, b.x), index->grid_origin.x, index->nx);
                 c <= hi(std::max(a.x, b.x), index->grid_origin.x, index->nx); ++c) {
                const LocalPoint node{index->grid_origin.x + static_cast<double>(c) * cell,
                                      index->grid_origin.y + static_cast<double>(r) * cell};
                // Where the bands of several segments overlap, the smallest distance wins, so the
                // order of the segments has no influence.
                v[r * cols + c] = std::min(v[r * cols + c], reference::seg(node, a, b));
            }
        }
    }
    const double side = cell, diag = cell * 1.4142135623730951;
    auto at = [&](std::ptrdiff_t c, std::ptrdiff_t r) {
        // Neighbours outside the grid count as infinitely far, so nodes at the edge need no
        // special treatment in the passes.
        if (c < 0 || r < 0 || c >= static_cast<std::ptrdiff_t>(cols) || r >= static_cast<std::ptrdiff_t>(rows)) return kInf;
        return v[static_cast<std::size_t>(r) * cols + static_cast<std::size_t>(c)];
    };
    // This pass carries distances towards higher rows and columns and the next one carries them
    // back. Both write in place, because each node has to see the values its neighbours have just
    // received; working from a copy would spread them by one cell only.
    for (std::ptrdiff_t r = 0; r < static_cast<std::ptrdiff_t>(rows); ++r) {
        for (std::ptrdiff_t c = 0; c < static_cast<std::ptrdiff_t>(cols); ++c) {
            v[static_cast<std::size_t>(r) * cols + static_cast<std::size_t>(c)] =
                std::min({at(c, r), at(c - 1, r) + side, at(c, r - 1) + side, at(c - 1, r - 1) + diag, at(c + 1, r - 1) + diag});
        }
    }
    for (std::ptrdiff_t r = static_cast<std::ptrdiff_t>(rows) - 1; r >= 0; --r) {
        for (std::ptrdiff_t c = static_cast<std::ptrdiff_t>(cols) - 1; c >= 0; --c) {
            v[static_cast<std::size_t>(r) * cols + static_cast<std::size_t>(c)] =
                std::min({at(c, r), at(c + 1, r) + side, at(c, r + 1) + side, at(c + 1, r + 1) + diag, at(c - 1, r + 1) + diag});
        }
    }
    // Exact equality of doubles holds only while both sides add the same terms in the same order,
    // so the index and this sweep have to change together.
    EXPECT_EQ(index->values, v);
}

// best_shift as written: every trial measured in full, the three stages in order.
steps::Shift plain_best_shift(const std::vector<LocalPoint>& points, const steps::FootprintIndex& index) {
    steps::Shift best{};
    // The search starts from the cost of no shift, so another shift has to earn its place by a
    // lower cost, or by an equal cost at a shorter length, which zero rules out.
    double f = steps::mean_capped_distance(points, index, best, 30.0);
    auto stage = [&](int n, double spacing, steps::Shift around) {
        // The outer loop runs from south to north and the inner one from west to east. This order
        // decides between trials of equal cost and equal length, where the first one met stays.
        for (int i = -n; i <= n; ++i) {
            for (int j = -n; j <= n; ++j) {
                const steps::Shift trial{around.dx + spacing * j, around.dy + spacing * i};
                // Keeps the trials within a circle of 60 m radius, although the grid itself is a
                // square. Written as a negation, it would also skip a NaN.
                if (!(trial.dx * trial.dx + trial.dy * trial.dy <= 3600.0)) continue;
                const double r = steps::mean_capped_distance(points, index, trial, 30.0);
                // Costs closer than 1e-12 count as equal, so the last digits of a sum cannot
                // outweigh the preference for the shorter shift.
                if (r < f - 1e-12 || (std::fabs(r - f) <= 1e-12 && std::hypot(trial.dx, trial.dy) < std::hypot(best.dx, best.dy))) {
                    best = trial;
                    f = r;
                }
            }
        }
    };
    stage(20, 3.0, {});
    // The centre is passed by value, so the stage keeps searching round the point where it began
    // even while best moves. The reach narrows from 20 x 3 = 60 m to 6 x 0.5 = 3 m and then 5 x
    // 0.1 = 0.5 m, each about the spacing of the stage before.
    stage(6, 0.5, best);
    stage(5, 0.1, best);
    return best;
}

TEST(BestShift, StoppingHopelessTrialsEarlyFindsTheShiftOfTheFullSearch) {
    const auto footprint = oval().footprint(kCentre, 500);
    const auto index = steps::build_footprint_index(footprint, 90.0);
    ASSERT_TRUE(index);
    const models::LocalProjection about(index->origin.lat, index->origin.lon);
    auto session = [&](const TrackLayout& layout, std::size_t n) {
        std::vector<LocalPoint> out;
        for (const auto& p : layout.footprint(kCentre, n)) out.push_back(about.to_local(p.lat, p.lon));
        return out;
    };
    // A straight run along the oval's southern straight: sliding it along the straight costs
    // nothing, so many trials tie and the shorter shift has to win.
    std::vector<LocalPoint> straight;
    for (int i = 0; i < 40; ++i) straight.push_back(about.to_local(kCentre.lat, kCentre.lon));
    // Spreads the forty points 3 m apart, from 60 m west to 57 m east of the centre.
    for (int i = 0; i < 40; ++i) straight[static_cast<std::size_t>(i)].x += -60.0 + 3.0 * i;
    // The first copy needs both finer stages: 17.3 is found by way of 18 and 17.5. The second
    // needs a shift of about 58 m, close under the limit of 60. The last stays beyond the cap for
    // any shift.
    const std::vector<std::pair<const char*, std::vector<LocalPoint>>> cases{
        {"a shifted copy", session(oval().shifted(17.3, -8.9), 200)},
        {"a copy at the edge of the search", session(oval().shifted(-41.0, 41.0), 200)},
        {"the other way round", session(oval().reversed().shifted(5, 5), 200)},
        {"a run along a straight", straight},
        {"a line beyond every shift", session(oval().shifted(0, 300), 200)},
    };
    for (const auto& [name, points] : cases) {
        // The early stop may save work but must not change which trial wins, so the two shifts are
        // compared for exact equality.
        EXPECT_EQ(steps::best_shift(points, *index, 60.0, 3.0, 30.0), plain_best_shift(points, *index)) << name;
    }
}

TEST(StagedScore, TellsTheVerdictAndCoverageOfTheFullScore) {
    auto long_lap = footprint_of(oval());
    long_lap.lap_m = oval().length_m() / 1.2;
    const auto eight = TrackLayout::figure_eight(150);
    const auto other = TrackLayout::polygon({{-150, -150}, {150, -150}, {150, 150}, {-150, 150}}).shifted(400, 0);
    // The cases are chosen to end at different points: by direction, by lap length, by distance,
    // with an unknown direction, and with full scoring for the matches.
    const std::vector<std::tuple<const char*, SessionShape, Footprint>> cases{
        {"the same oval", shape_of(oval()), footprint_of(oval())},
        {"the other way round", shape_of(oval().reversed()), footprint_of(oval())},
        {"35 m off", shape_of(oval().shifted(35, 0)), footprint_of(oval())},
        {"a lap 20 % longer", shape_of(oval()), long_lap},
        {"a figure eight", shape_of(eight), footprint_of(eight)},
        {"another track", shape_of(oval()), footprint_of(other)},
        {"a pit lane", shape_of(oval().with_detour(20, 220, 25, 20)), footprint_of(oval())},
    };
    for (const auto& [name, shape, footprint] : cases) {
        const auto full = link_score(shape, footprint);
        // A staged score works out only what it is asked for, so the order of the questions could
        // matter. Each order gets an object of its own, as a second question to the same object
        // would find part of the work already done.
        steps::StagedScore by_verdict(shape, footprint);
        EXPECT_EQ(by_verdict.verdict(), full.verdict) << name;
        EXPECT_EQ(by_verdict.footprint_coverage(), full.footprint_coverage) << name;
        steps::StagedScore by_coverage(shape, footprint);
        EXPECT_EQ(by_coverage.footprint_coverage(), full.footprint_coverage) << name;
        EXPECT_EQ(by_coverage.verdict(), full.verdict) << name;
        steps::StagedScore placed_first(shape, footprint);
        // Placing is the third way in. It is asked for only where the score still needs it, since
        // some verdicts are settled without it.
        if (placed_first.needs_placing()) placed_first.place();
        EXPECT_EQ(placed_first.verdict(), full.verdict) << name;
        EXPECT_EQ(placed_first.footprint_coverage(), full.footprint_coverage) << name;
    }
}

// More candidates needing their grids than are scored at once, most of them matches that
// only the coverage and then the distance tell apart: the decision is the one the full
// scores give, taken one after another.
TEST(Decision, ScoresTakenSideBySideGiveTheFullScoresAnswer) {
    const std::vector<TrackLayout> layouts{
        oval().shifted(3, 0),  oval().shifted(0, -5), oval().with_detour(20, 220, 25, 20), oval().reversed(),
        oval().shifted(-4, 4), oval(),                oval().shifted(35, 0),                oval().shifted(0, 2),
        oval().shifted(6, 6),  oval().with_detour(120, 300, 15, 30)};
    std::vector<Candidate> cands;
    for (std::size_t k = 0; k < layouts.size(); ++k) {
        // The references stand 10 m apart, but the footprints mostly pass close to the fix, so it
        // is their distances that set the order.
        const auto at = destination(fix(), 0.0, 100.0 + 10.0 * static_cast<double>(k));
        cands.push_back({id(static_cast<int>(k) + 1), at.lat, at.lon, footprint_of(layouts[k]), false});
    }
    const auto shape = shape_of(oval());
    // The candidates in the decision's order, nearest first, with their full scores.
    std::vector<std::pair<double, std::size_t>> order;
    const auto at = models::SpherePoint::of(fix().lat, fix().lon);
    for (std::size_t k = 0; k < cands.size(); ++k) {
        // The distance of a candidate is the smaller of the one to its reference and the one to
        // its nearest footprint point, as in the selection of candidates.
        double d = models::great_circle_m(fix().lat, fix().lon, cands[k].lat, cands[k].lon);
        for (const auto& p : cands[k].footprint->points) {
            d = std::min(d, models::great_circle_m(at, models::SpherePoint::of(p.lat, p.lon)));
        }
        order.emplace_back(d, k);
    }
    // The stable sort leaves equally distant candidates in their original order, which here is
    // also the order of their ids.
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<MatchScore> full;
    for (const auto& [d, k] : order) full.push_back(link_score(shape, *cands[k].footprint));
    // Rank 2 is left free for a candidate without a score, which stands between uncertain and
    // mismatch. It does not occur here, because each candidate has a footprint.
    auto rank = [&](std::size_t j) {
        if (full[j].verdict == ShapeVerdict::Match) return 0;
        return full[j].verdict == ShapeVerdict::Uncertain ? 1 : 3;
    };
    std::size_t best = 0;
    std::size_t matches = 0;
    for (std::size_t j = 0; j < full.size(); ++j) {
        if (full[j].verdict == ShapeVerdict::Match) ++matches;
        if (j == 0) continue;
        // Verdict comes first, then coverage, then distance. Each test replaces the best only when
        // strictly better, so a complete tie stays with the earlier candidate.
        if (rank(j) != rank(best)) {
            if (rank(j) < rank(best)) best = j;
        } else if (full[j].footprint_coverage != full[best].footprint_coverage) {
            if (full[j].footprint_coverage > full[best].footprint_coverage) best = j;
        } else if (order[j].first < order[best].first) {
            best = j;
        }
    }
    // Several matches are what the case is about: they turn the answer into a suggestion and leave
    // the choice to coverage and distance.
    ASSERT_GT(matches, 1U);
    // The decision is repeated, because scores taken side by side may finish in a different order
    // from one round to the next and the answer must not depend on that.
    for (int round = 0; round < 3; ++round) {
        const auto got = decide_explained(fix(), shape, cands);
        EXPECT_EQ(got.rule, DecisionRule::E);
        const auto* suggest = std::get_if<Suggest>(&got.decision);
        ASSERT_TRUE(suggest) << decision_text(got.decision);
        // The best index counts in the sorted order, so it is translated back to the candidate's
        // place in cands before the ids are compared.
        EXPECT_EQ(suggest->track_id, cands[order[best].second].id);
    }
}

}  // namespace
}  // namespace velmora::track_identity
