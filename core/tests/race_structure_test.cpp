/*
 * Checks how detect_race_structure gives each lap a role, an optional reason for doubt and the
 * session its race flag, and how race_lap_from turns telemetry samples into fixes. The laps are
 * synthetic: lap() drives a circle whose southern point is the line, with a chosen time, speed
 * profile and part of the circle. numbered() and six_with() join such laps into sessions, and a
 * table pairs each session with the expected roles and reasons. Many cases sit exactly on a
 * threshold or just beside it, so a small change to the geometry or the times can change which
 * rule a case tests.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

#include "models.hpp"
#include "race_structure.hpp"

namespace velmora {
namespace {

using race_structure::RaceLap;
using race_structure::UncertainReason;

// Short names keep a row of expected roles readable in lap order: {O, F, R, R} is an out lap, a
// formation lap and two racing laps.
constexpr LapType R = LapType::Racing;
constexpr LapType O = LapType::OutLap;
constexpr LapType I = LapType::InLap;
constexpr LapType F = LapType::Formation;
constexpr LapType D = LapType::Dnf;

using Speed = std::function<double(double)>;  // km/h at a fraction 0..1 of the lap's fixes

// A constant speed, so the middle speed and the 90th percentile are equal and the lap never looks
// like a crawl.
const Speed kFast = [](double) { return 80.0; };
// Fast into the first corner, then crawling: the 90th percentile stays 80 km/h.
const Speed kCrawl = [](double f) { return f < 0.5 ? 80.0 : 20.0; };

constexpr double kRadius = 150.0;  // a circle of 942 m; the line at its southern point

// Fixes around the circle from one turn to another (0 is the line), evenly spaced.
RaceLap lap(std::int32_t time_ms, const Speed& speed = kFast, double to_turn = 1.0, double from_turn = 0.0,
            int count = 200) {
    RaceLap out;
    out.lap_time_ms = time_ms;
    // A degree of longitude at 45 degrees north is only about 0.71 times as long as one of
    // latitude. Without this factor the track would be an ellipse and the distances to the line
    // would be wrong.
    const double cos_lat = std::cos(45.0 * models::kDegToRad);
    for (int i = 0; i < count; ++i) {
        // Runs from 0 to 1 inclusive, so the last fix lies exactly at to_turn; a single fix would
        // divide by zero and is placed at from_turn. With the default 200 fixes, f < 0.5 holds up
        // to i = 99, so a lap with two speeds has exactly 100 fixes of each.
        const double f = count == 1 ? 0.0 : static_cast<double>(i) / (count - 1);
        // Angle 0 is the southern point. A to_turn of 1.0 ends back on the line, while 0.5 ends at
        // the northern point, 300 m away.
        const double theta = (from_turn + (to_turn - from_turn) * f) * 2.0 * std::numbers::pi;
        out.fixes.push_back({speed(f), 45.0 - kRadius * std::cos(theta) / models::kMetresPerDegree,
                             7.0 + kRadius * std::sin(theta) / (models::kMetresPerDegree * cos_lat)});
    }
    return out;
}

// Numbers the laps from 1 in list order; lap() itself sets no number, and the test compares the
// numbers in the result with these.
std::vector<RaceLap> numbered(std::vector<RaceLap> laps) {
    for (std::size_t i = 0; i < laps.size(); ++i) laps[i].lap_number = static_cast<std::int32_t>(i + 1);
    return laps;
}

// Six clean laps of 60 s with lap `at` replaced.
std::vector<RaceLap> six_with(std::size_t at, RaceLap replaced) {
    std::vector<RaceLap> laps(6, lap(60000));
    laps[at] = std::move(replaced);
    return numbered(std::move(laps));
}

using Reason = std::optional<UncertainReason>;
constexpr Reason kNone = std::nullopt;

// `roles` has one entry per lap, or none where the detection is expected to return no laps at all.
// A non-empty `reasons` must be as long as `roles`, since both are read with the same index.
struct RaceCase {
    // Used only in failure messages, so blanks and signs are allowed here; the tests themselves
    // are numbered by GoogleTest.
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
    // Has to stop the test on a mismatch, because the loop below indexes the expected roles by the
    // size of the result.
    ASSERT_EQ(got.laps.size(), c.roles.size()) << c.name;
    EXPECT_EQ(got.is_race, c.is_race) << c.name;
    for (std::size_t i = 0; i < got.laps.size(); ++i) {
        EXPECT_EQ(got.laps[i].lap_number, c.laps[i].lap_number) << c.name;
        EXPECT_EQ(got.laps[i].lap_type, c.roles[i]) << c.name << " lap #" << i;
        const Reason want = c.reasons.empty() ? kNone : c.reasons[i];
        EXPECT_EQ(got.laps[i].uncertain, want) << c.name << " lap #" << i;
        // role_uncertain() must agree with the reason: true exactly when one is given.
        EXPECT_EQ(got.laps[i].role_uncertain(), want.has_value()) << c.name;
    }
}

// The distance meant is the straight line, so the missing angle is that of a 20 m chord: 2 *
// asin(10 / 150) = 0.133 rad, or 0.021 of a turn. The lap therefore ends at about 0.979 turns.
const double kTwentyMetresShort = 1.0 - 2.0 * std::asin(10.0 / kRadius) / (2.0 * std::numbers::pi);

// In the sessions from six_with a typical lap takes 60 s, so a lap that stops half way round is
// judged by its share of that: 24 s is 40 %, a clear dnf, and 48 s is 80 %, a clear in lap. At 50
// %, 65 % and 70 % the role carries a doubt, and 42001 ms is just past that band. Where all laps
// crawl, one is still made racing, but the session does not become a race. Laps with a single fix
// have no track, so the last two cases differ only in time: 70 s is an in lap, 61 s stays racing.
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
                 {O, R, R, R, R, R}, {}, false}));

TEST(RaceStructure, FixesComeFromSamplesWithSpeedAndPosition) {
    std::vector<TelemetryPoint> samples(3);
    samples[0][Slot::GpsSpeed] = 50.0;
    samples[0][Slot::GpsLat] = 45.0;
    samples[0][Slot::GpsLon] = 7.0;
    // This sample has a position only and must leave no fix, not an empty one, so samples[2]
    // becomes fixes[1].
    samples[1][Slot::GpsLat] = 45.1;  // no speed
    samples[1][Slot::GpsLon] = 7.1;
    samples[2][Slot::GpsSpeed] = 60.0;
    samples[2][Slot::GpsLat] = 45.2;
    samples[2][Slot::GpsLon] = 7.2;
    const auto lap = race_structure::race_lap_from(samples, 4, 61000);
    EXPECT_EQ(lap.lap_number, 4);
    EXPECT_EQ(lap.lap_time_ms, 61000);
    ASSERT_EQ(lap.fixes.size(), 2u);
    EXPECT_EQ(lap.fixes[1].speed, 60.0);
    // The text for a reason is a fixed identifier in lower case with underscores, so renaming the
    // enum value must not change it.
    EXPECT_EQ(race_structure::uncertain_reason_text(UncertainReason::FragmentThreshold), "fragment_threshold");
}

}  // namespace
}  // namespace velmora
