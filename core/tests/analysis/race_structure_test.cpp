/*
 * Checks how laps of GPS fixes are sorted into out, formation, racing, in and dnf laps, and how
 * path lengths are bounded without changing the exact answer. Synthetic laps drive a circle whose
 * start, end, duration and speed profile are set through lap(), so a rule can be met or missed by
 * a chosen margin. definition_path is the reference: the exact walk must equal it to the bit,
 * path_bounds must enclose it, and detect_race_structure must agree with it at the half-distance
 * edge. The last test covers the step before, where race_lap_from turns samples into fixes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <random>
#include <utility>

#include "base/models.hpp"
#include "analysis/race_structure.hpp"
#include "support/case_names.hpp"

namespace velmora {
namespace {

using race_structure::RaceLap;
using race_structure::UncertainReason;

constexpr LapType R = LapType::Racing;
constexpr LapType O = LapType::OutLap;
constexpr LapType I = LapType::InLap;
constexpr LapType F = LapType::Formation;
constexpr LapType D = LapType::Dnf;

using Speed = std::function<double(double)>;  // km/h at a fraction 0..1 of the lap's fixes

const Speed kFast = [](double) { return 80.0; };
// Fast into the first corner, then crawling: the 90th percentile stays 80 km/h.
const Speed kCrawl = [](double f) { return f < 0.5 ? 80.0 : 20.0; };

constexpr double kRadius = 150.0;  // a circle of 942 m; the line at its southern point

// Fixes around the circle from one turn to another (0 is the line), evenly spaced.
RaceLap lap(std::int32_t time_ms, const Speed& speed = kFast, double to_turn = 1.0, double from_turn = 0.0,
            int count = 200) {
    RaceLap out;
    out.lap_time_ms = time_ms;
    // A degree of longitude is shorter than a degree of latitude by this factor. Dividing by it
    // below keeps the track a circle in metres rather than an ellipse.
    const double cos_lat = std::cos(45.0 * models::kDegToRad);
    for (int i = 0; i < count; ++i) {
        // With 200 fixes there are 199 steps, and the last fix lands at exactly 1.0, the end of
        // the lap. A single fix would divide by zero, so it stays at the starting turn.
        const double f = count == 1 ? 0.0 : static_cast<double>(i) / (count - 1);
        // Angle 0 is the southern point and the angle grows eastwards from there. A lap from turn
        // 0.6 to 1.0 covers 0.4 of the circle, about 377 m, which is less than half a full lap.
        const double theta = (from_turn + (to_turn - from_turn) * f) * 2.0 * std::numbers::pi;
        out.fixes.push_back({speed(f), 45.0 - kRadius * std::cos(theta) / models::kMetresPerDegree,
                             7.0 + kRadius * std::sin(theta) / (models::kMetresPerDegree * cos_lat)});
    }
    return out;
}

// lap() leaves the lap number at its default, so the position in the list supplies it, counting
// from 1.
std::vector<RaceLap> numbered(std::vector<RaceLap> laps) {
    for (std::size_t i = 0; i < laps.size(); ++i) laps[i].lap_number = static_cast<std::int32_t>(i + 1);
    return laps;
}

// Six clean laps of 60 s with lap `at` replaced.
std::vector<RaceLap> six_with(std::size_t at, RaceLap replaced) {
    // Five laps of 60 s remain, so the typical lap does not follow the replaced one. The
    // percentages in the case names are of 60 s: 24000 ms is 40 %.
    std::vector<RaceLap> laps(6, lap(60000));
    laps[at] = std::move(replaced);
    return numbered(std::move(laps));
}

using Reason = std::optional<UncertainReason>;
constexpr Reason kNone = std::nullopt;

// One input with the outcome expected for it. Roles and reasons match the laps by index. Empty
// roles mean that the detector must return no laps at all, even when the input has some.
struct RaceCase {
    const char* name;
    std::vector<RaceLap> laps;
    std::vector<LapType> roles;
    std::vector<Reason> reasons;  // empty: all none
    bool is_race;
};

class DetectRaceStructure : public ::testing::TestWithParam<RaceCase> {};

TEST_P(DetectRaceStructure, GivesRolesReasonsAndTheRaceStart) {
    const auto& c = GetParam();
    const auto got = race_structure::detect_race_structure(c.laps);
    // Stops before the loop, which uses the result's index to read the input laps, the roles and
    // the reasons.
    ASSERT_EQ(got.laps.size(), c.roles.size()) << c.name;
    EXPECT_EQ(got.is_race, c.is_race) << c.name;
    for (std::size_t i = 0; i < got.laps.size(); ++i) {
        EXPECT_EQ(got.laps[i].lap_number, c.laps[i].lap_number) << c.name;
        EXPECT_EQ(got.laps[i].lap_type, c.roles[i]) << c.name << " lap #" << i;
        const Reason want = c.reasons.empty() ? kNone : c.reasons[i];
        EXPECT_EQ(got.laps[i].uncertain, want) << c.name << " lap #" << i;
        EXPECT_EQ(got.laps[i].role_uncertain(), want.has_value()) << c.name;
    }
}

// The chord over an angle a is 2 × r × sin(a / 2), so a 20 m chord on the 150 m circle needs a = 2
// × asin(10 / 150), about 0.1334 rad. That leaves a lap of about 0.9788 of a turn, whose last fix
// is 20 m from the line as the crow flies.
const double kTwentyMetresShort = 1.0 - 2.0 * std::asin(10.0 / kRadius) / (2.0 * std::numbers::pi);

// For a middle lap that ends off the line the time decides: 24 s is a dnf and 48 s an in lap. The
// times 30 s and 42 s, exactly 50 % and 70 % of 60 s, are still uncertain, while 42.001 s no
// longer is. For a short fragment that ends at the line the place in the list decides: out lap
// when first, racing in the middle, in lap when last. When every lap crawls, one is made racing,
// yet is_race stays false.
INSTANTIATE_TEST_SUITE_P(
    Cases, DetectRaceStructure,
    ::testing::Values(
        RaceCase{"no laps", {}, {}, {}, false},
        RaceCase{"only one lap has GPS", numbered({lap(60000), lap(60000, kFast, 1.0, 0.0, 1), RaceLap{}}), {}, {},
                 false},
        RaceCase{"no lap moves", numbered({lap(60000, [](double) { return 0.0; }), lap(60000, [](double) { return 0.0; })}),
                 {}, {}, false},
        RaceCase{"two formation laps before the race",
                 numbered({lap(120000, kCrawl), lap(120000, kCrawl), lap(60000), lap(60000), lap(60000), lap(60000),
                           lap(60000)}),
                 {F, F, R, R, R, R, R}, {}, true},
        RaceCase{"an out lap before a formation lap",
                 numbered({lap(60000), lap(120000, kCrawl), lap(60000), lap(60000), lap(60000), lap(60000)}),
                 {O, F, R, R, R, R}, {}, true},
        RaceCase{"a crawling lap shorter than half a typical lap is no formation lap",
                 numbered({lap(29999, kCrawl), lap(60000), lap(60000), lap(60000), lap(60000)}),
                 {O, R, R, R, R}, {}, false},
        RaceCase{"every lap crawls: the last of equal laps is made racing",
                 numbered({lap(120000, kCrawl), lap(120000, kCrawl), lap(120000, kCrawl), lap(120000, kCrawl)}),
                 {F, F, F, R}, {}, false},
        RaceCase{"every lap crawls: the longest path is made racing",
                 numbered({lap(120000, kCrawl), lap(120000, kCrawl, 1.01), lap(120000, kCrawl)}), {F, R, F}, {},
                 false},
        RaceCase{"off the line at 40 % of the typical time: dnf", six_with(3, lap(24000, kFast, 0.5)),
                 {O, R, R, D, R, R}, {}, false},
        RaceCase{"off the line at 80 %: in lap", six_with(3, lap(48000, kFast, 0.5)), {O, R, R, I, R, R}, {}, false},
        RaceCase{"off the line at 65 %: in lap, fragment threshold", six_with(3, lap(39000, kFast, 0.5)),
                 {O, R, R, I, R, R}, {kNone, kNone, kNone, UncertainReason::FragmentThreshold, kNone, kNone}, false},
        RaceCase{"off the line at 50 % exactly: dnf, fragment threshold", six_with(3, lap(30000, kFast, 0.5)),
                 {O, R, R, D, R, R}, {kNone, kNone, kNone, UncertainReason::FragmentThreshold, kNone, kNone}, false},
        RaceCase{"off the line at 70 % exactly: in lap, fragment threshold", six_with(3, lap(42000, kFast, 0.5)),
                 {O, R, R, I, R, R}, {kNone, kNone, kNone, UncertainReason::FragmentThreshold, kNone, kNone}, false},
        RaceCase{"off the line just over 70 %", six_with(3, lap(42001, kFast, 0.5)), {O, R, R, I, R, R}, {}, false},
        RaceCase{"ending 20 m from the start at speed: near line", six_with(3, lap(60000, kFast, kTwentyMetresShort)),
                 {O, R, R, R, R, R}, {kNone, kNone, kNone, UncertainReason::NearLine, kNone, kNone}, false},
        RaceCase{"a middle speed within 20 % of the crawl threshold",
                 six_with(3, lap(60000, [](double f) { return f < 0.5 ? 80.0 : 40.0; })), {O, R, R, R, R, R},
                 {kNone, kNone, kNone, UncertainReason::CrawlThreshold, kNone, kNone}, false},
        RaceCase{"a slow last lap at the line is the in lap", six_with(5, lap(70000)), {O, R, R, R, R, I}, {}, false},
        RaceCase{"a last lap that slows to a crawl at the line is the in lap",
                 six_with(5, lap(60000, [](double f) { return f < 0.95 ? 80.0 : 10.0; })), {O, R, R, R, R, I}, {},
                 false},
        RaceCase{"a short fragment at the line stays racing", six_with(3, lap(20000, kFast, 1.0, 0.6)),
                 {O, R, R, R, R, R}, {}, false},
        RaceCase{"a short fragment at the line as the last lap is the in lap", six_with(5, lap(20000, kFast, 1.0, 0.6)),
                 {O, R, R, R, R, I}, {}, false},
        RaceCase{"a short fragment at the line as the first lap is the out lap",
                 six_with(0, lap(20000, kFast, 1.0, 0.6)), {O, R, R, R, R, R}, {}, false},
        RaceCase{"a last lap without a track, far slower than typical", six_with(5, lap(70000, kFast, 1.0, 0.0, 1)),
                 {O, R, R, R, R, I}, {}, false},
        RaceCase{"a last lap without a track at a typical time", six_with(5, lap(61000, kFast, 1.0, 0.0, 1)),
                 {O, R, R, R, R, R}, {}, false}),
    test_support::NameOfCase{});

// The path length summed as the definition writes it: great_circle_m between consecutive
// fixes with finite coordinates.
double definition_path(const std::vector<race_structure::RaceFix>& fixes) {
    double sum = 0.0;
    const race_structure::RaceFix* prev = nullptr;
    for (const auto& f : fixes) {
        // A fix without a position is skipped and prev stays put, so the gap is closed by one
        // straight step from the last good fix to the next. Resetting prev here would lose that
        // distance.
        if (!std::isfinite(f.lat) || !std::isfinite(f.lon)) continue;
        if (prev) sum += models::great_circle_m(prev->lat, prev->lon, f.lat, f.lon);
        prev = &f;
    }
    return sum;
}

std::vector<race_structure::RaceFix> fixes_of(std::vector<std::pair<double, double>> positions) {
    std::vector<race_structure::RaceFix> out;
    // Speed plays no part in the path length, so one value does for every fix.
    for (auto [lat, lon] : positions) out.push_back({50.0, lat, lon});
    return out;
}

struct PathCase {
    const char* name;
    std::vector<race_structure::RaceFix> fixes;
    // Whether path_bounds must give bounds. False marks tracks for which it has to return nothing,
    // leaving only the exact walk.
    bool bounded;
};

class PathLength : public ::testing::TestWithParam<PathCase> {};

// The walk equals the definition to the bit; the bounds, where they exist, hold it and tell
// a zero path from a positive one.
TEST_P(PathLength, BoundsHoldTheExactWalk) {
    const auto& c = GetParam();
    const double exact = race_structure::detail::path_length_m(c.fixes);
    const double definition = definition_path(c.fixes);
    // NaN does not compare equal even to itself, so this result needs its own check.
    if (std::isnan(definition)) {
        EXPECT_TRUE(std::isnan(exact)) << c.name;
    } else {
        EXPECT_EQ(exact, definition) << c.name;
    }
    const auto bounds = race_structure::detail::path_bounds(c.fixes);
    ASSERT_EQ(bounds.has_value(), c.bounded) << c.name;
    if (!bounds) return;
    EXPECT_LE(bounds->lo, exact) << c.name;
    EXPECT_GE(bounds->hi, exact) << c.name;
    EXPECT_EQ(bounds->lo > 0.0, exact > 0.0) << c.name;
}

// Repeats each fix three times, like a position logged more often than it changes. The extra steps
// of zero length must add nothing to the path.
std::vector<race_structure::RaceFix> held(std::vector<race_structure::RaceFix> fixes) {
    std::vector<race_structure::RaceFix> out;
    for (const auto& f : fixes) out.insert(out.end(), 3, f);
    return out;
}

// Needs at least 21 fixes. The gap at index 0 makes the walk start from the second fix, and the
// gaps cover both NaN and infinity as well as both coordinates.
std::vector<race_structure::RaceFix> with_gaps(std::vector<race_structure::RaceFix> fixes) {
    fixes[10].lat = std::numeric_limits<double>::quiet_NaN();
    fixes[20].lon = std::numeric_limits<double>::infinity();
    fixes[0].lat = std::numeric_limits<double>::quiet_NaN();
    return fixes;
}

// Bounds are refused where (1e-200)² underflows to zero, where fixes lie 0.1° apart, and where a
// track drifts 0.08° from its first latitude even in steps of 0.04°. Latitude -78.9° is still
// accepted and 85° is not. Across the antimeridian, 179.99999 to -179.99999 is a difference of
// almost 360° in the numbers although the points are close, so that track is refused too.
INSTANTIATE_TEST_SUITE_P(
    Cases, PathLength,
    ::testing::Values(
        PathCase{"a lap around the circle", lap(60000).fixes, true},
        PathCase{"held fixes", held(lap(60000).fixes), true},
        PathCase{"fixes without a finite position are skipped", with_gaps(lap(60000).fixes), true},
        PathCase{"one fix", lap(60000, kFast, 1.0, 0.0, 1).fixes, true},
        PathCase{"no fixes", {}, true},
        PathCase{"a kart that does not move", fixes_of({{45.0, 7.0}, {45.0, 7.0}, {45.0, 7.0}}), true},
        PathCase{"a change of a trillionth of a degree", fixes_of({{45.0, 7.0}, {45.0, 7.0 + 1e-12}}), true},
        PathCase{"a change too small to square", fixes_of({{1e-200, 7.0}, {2e-200, 7.0}}), false},
        PathCase{"changes too small to square", fixes_of({{1e-200, 7.0}, {2e-200, 7.0}, {3e-200, 7.0}}), false},
        PathCase{"a fix without a position midway", [] {
                     auto fixes = lap(60000).fixes;
                     fixes[101].lat = std::numeric_limits<double>::quiet_NaN();
                     return fixes;
                 }(),
                 true},
        PathCase{"an odd number of steps", lap(60000, kFast, 1.0, 0.0, 202).fixes, true},
        PathCase{"fixes a tenth of a degree apart", fixes_of({{45.0, 7.0}, {45.1, 7.0}}), false},
        PathCase{"a lap far from its first latitude", fixes_of({{45.0, 7.0}, {45.04, 7.0}, {45.08, 7.0}}), false},
        PathCase{"near the pole", fixes_of({{85.0, 7.0}, {85.0001, 7.0001}}), false},
        PathCase{"far south", fixes_of({{-78.9, 7.0}, {-78.9001, 7.0001}, {-78.9, 7.0002}}), true},
        PathCase{"across the antimeridian", fixes_of({{10.0, 179.99999}, {10.0, -179.99999}}), false},
        PathCase{"a latitude beyond the pole", fixes_of({{100.0, 7.0}, {100.0001, 7.0}}), false}),
    test_support::NameOfCase{});

// Random tracks anywhere the bounds apply, steps up to their limit.
TEST(PathLength, BoundsHoldOnRandomTracks) {
    // The fixed seed repeats the same tracks on every run with a given standard library, so a
    // reported trial number can be reproduced.
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int trial = 0; trial < 200; ++trial) {
        // Starts stay within 78° of the equator, so even with the latitude drift allowed below the
        // tracks keep to latitudes where bounds must exist.
        const double lat0 = -78.0 + 156.0 * unit(rng);
        const double lon0 = -179.0 + 358.0 * unit(rng);
        // Every fourth trial takes steps of up to 0.049°. The others spread evenly over three
        // powers of ten: a draw of 0.5 gives 1e-5 × 10^1.5, about 0.0003°.
        const double step = trial % 4 == 0 ? 0.049 : 1e-5 * std::pow(10.0, 3.0 * unit(rng));
        std::vector<race_structure::RaceFix> fixes{{50.0, lat0, lon0}};
        for (int i = 0; i < 300; ++i) {
            auto f = fixes.back();
            const double dlat = step * (2.0 * unit(rng) - 1.0);
            // A latitude step that would leave the 0.05° window around the start is dropped,
            // because bounds are refused for tracks that drift too far. The longitude still moves,
            // and it is not wrapped at 180°, so no step turns into a jump of a full circle.
            if (std::fabs(f.lat + dlat - lat0) < 0.05) f.lat += dlat;
            f.lon += step * (2.0 * unit(rng) - 1.0);
            fixes.push_back(f);
        }
        const double exact = race_structure::detail::path_length_m(fixes);
        ASSERT_EQ(exact, definition_path(fixes)) << "trial " << trial;
        const auto bounds = race_structure::detail::path_bounds(fixes);
        ASSERT_TRUE(bounds) << "trial " << trial;
        ASSERT_LE(bounds->lo, exact) << "trial " << trial;
        ASSERT_GE(bounds->hi, exact) << "trial " << trial;
    }
}

// A last lap that ends at the line over about half a typical distance is a fragment (the in
// lap) exactly when its path is shorter than half the typical one: its first fix is moved
// from far outside the bounds' margin down to single ulps on either side of the edge.
TEST(RaceStructure, AFragmentAtHalfTheTypicalDistanceIsDecidedByTheExactPath) {
    const double cos_lat = std::cos(45.0 * models::kDegToRad);
    auto at = [&](double theta) {
        return race_structure::RaceFix{80.0, 45.0 - kRadius * std::cos(theta) / models::kMetresPerDegree,
                                       7.0 + kRadius * std::sin(theta) / (models::kMetresPerDegree * cos_lat)};
    };
    const std::vector<RaceLap> clean(6, lap(60000));
    // About 471 m, summed by the same walk as the paths compared with it, so both sides of the
    // comparison round in the same way.
    const double half_typical = definition_path(clean[0].fixes) / 2.0;
    auto from = [&](double theta0) {
        std::vector<race_structure::RaceFix> fixes{at(theta0)};
        for (const auto& f : lap(60000).fixes) {
            if (std::atan2(f.lon - 7.0, -(f.lat - 45.0) * cos_lat) + (f.lon < 7.0 ? 2.0 * std::numbers::pi : 0.0) >
                theta0) {
                fixes.push_back(f);
            }
        }
        return fixes;
    };
    // The path shrinks as the first fix moves on: bisect for the edge.
    double lo = 1.0;
    double hi = 5.0;
    // The interval is 4 rad wide and halves each time, so 100 rounds go well past the spacing of
    // doubles. Throughout, lo keeps a start whose path is longer than half.
    for (int i = 0; i < 100; ++i) {
        const double mid = (lo + hi) / 2.0;
        (definition_path(from(mid)) > half_typical ? lo : hi) = mid;
    }
    const auto edge = from(lo);
    int below = 0;
    int above = 0;
    // Nine shifts times 25 ulp offsets make 225 tracks. A shift scales the first fix's longitude
    // offset from the circle's centre; the ulps are then stepped off one representable double at a
    // time.
    for (double shift : {-1e-4, -2e-6, -1e-6, -1e-7, 0.0, 1e-7, 1e-6, 2e-6, 1e-4}) {
        for (int ulps = -12; ulps <= 12; ++ulps) {
            auto fixes = edge;
            double lon = fixes[0].lon + (fixes[0].lon - 7.0) * shift;
            for (int k = 0; k < std::abs(ulps); ++k) lon = std::nextafter(lon, ulps > 0 ? 1e9 : -1e9);
            fixes[0].lon = lon;
            auto laps = clean;
            RaceLap last;
            // A last lap slower than typical is an in lap on its time alone, so a quick 25 s
            // leaves the decision to the path length.
            last.lap_time_ms = 25000;
            last.fixes = fixes;
            laps.push_back(last);
            // The expected side is measured for each track rather than taken from the sign of the
            // shift, since rounding can blur the order within a few ulps. A path of exactly half
            // counts as not shorter and stays racing.
            const bool shorter = definition_path(fixes) < half_typical;
            (shorter ? below : above) += 1;
            const auto got = race_structure::detect_race_structure(numbered(laps));
            ASSERT_EQ(got.laps.size(), 7u);
            EXPECT_EQ(got.laps[6].lap_type, shorter ? I : R) << "shift " << shift << " ulps " << ulps;
        }
    }
    EXPECT_GT(below, 50);  // both sides of the edge are met
    EXPECT_GT(above, 50);
}

TEST(RaceStructure, FixesComeFromSamplesWithSpeedAndPosition) {
    std::vector<TelemetryPoint> samples(3);
    samples[0][Slot::GpsSpeed] = 50.0;
    samples[0][Slot::GpsLat] = 45.0;
    samples[0][Slot::GpsLon] = 7.0;
    samples[1][Slot::GpsLat] = 45.1;  // no speed
    samples[1][Slot::GpsLon] = 7.1;
    samples[2][Slot::GpsSpeed] = 60.0;
    samples[2][Slot::GpsLat] = 45.2;
    samples[2][Slot::GpsLon] = 7.2;
    const auto lap = race_structure::race_lap_from(samples, 4, 61000);
    EXPECT_EQ(lap.lap_number, 4);
    EXPECT_EQ(lap.lap_time_ms, 61000);
    ASSERT_EQ(lap.fixes.size(), 2u);
    // Index 1 is the third sample: the one without a speed leaves no placeholder behind.
    EXPECT_EQ(lap.fixes[1].speed, 60.0);
    EXPECT_EQ(race_structure::uncertain_reason_text(UncertainReason::FragmentThreshold), "fragment_threshold");
}

}  // namespace
}  // namespace velmora
