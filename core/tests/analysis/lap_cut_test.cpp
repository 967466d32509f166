/*
 * Checks the search for start/finish crossings in GPS fixes and the cutting of a session into new
 * laps at those crossings. Small traces in metres around one line test the geometry and the exact
 * boundaries, while simulated circuit sessions test whole recordings with shifted, split, merged
 * or reversed logger laps. plan_recut reads the laps, whereas recut_laps_owned empties the list on
 * success and leaves it as it was on refusal. Tests that need both therefore plan first and cut
 * second.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "support/case_names.hpp"
#include "support/circuit_session.hpp"
#include "analysis/lap_cut.hpp"

namespace velmora {
namespace {

using lap_cut::Fix;
using models::StartFinishLine;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A line at (45, 7) crossed northwards; positions are given in metres from its centre.
const StartFinishLine kLine{45.0, 7.0, 0.0, 10.0};

// The line's heading is 0, so negative north is before the line and positive north past it. A
// degree of longitude shrinks with the cosine of the latitude, hence the extra factor for east.
// The time comes first in the argument list.
Fix at(double t, double north_m, double east_m = 0.0) {
    return {t, kLine.lat + north_m / models::kMetresPerDegree,
            kLine.lon + east_m / (models::kMetresPerDegree * std::cos(kLine.lat * models::kDegToRad))};
}

struct CrossingCase {
    const char* name;
    std::vector<Fix> fixes;
    std::vector<double> expected;
};

class FindCrossings : public ::testing::TestWithParam<CrossingCase> {};

TEST_P(FindCrossings, FindsForwardCrossingsOnly) {
    const auto& c = GetParam();
    const auto got = lap_cut::find_crossings(kLine, c.fixes);
    // A wrong count ends the test here, because the loop below indexes both lists.
    ASSERT_EQ(got.size(), c.expected.size()) << c.name;
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.expected[i], 1e-9) << c.name << " #" << i;
}

// Expected times are linear interpolations: from 1 m before at t = 10 to 3 m past at t = 11 gives
// 10 + 1/4. The line is 10 m wide, so 5.5 m aside misses it. The arming rows fit a quarter of the
// farthest distance, held between 20 and 100 m: 40 m gives 20, 1000 m gives 100. In the last rows
// a bad fix between -5 m and 5 m yields no crossing, so find_crossings does not bridge the fixes
// on either side of it.
INSTANTIATE_TEST_SUITE_P(
    Cases, FindCrossings,
    ::testing::Values(
        CrossingCase{"no fixes", {}, {}},
        CrossingCase{"one fix", {at(0, -5)}, {}},
        CrossingCase{"a forward pass, interpolated", {at(10, -1), at(11, 3)}, {10.25}},
        CrossingCase{"a fix exactly on the line crosses", {at(1, -1), at(2, 0)}, {2.0}},
        CrossingCase{"a pass against the heading", {at(0, 5), at(1, -5)}, {}},
        CrossingCase{"a pass beside the line", {at(0, -5, 5.5), at(1, 5, 5.5)}, {}},
        CrossingCase{"a wobble within the arming distance counts once",
                     {at(0, -30), at(1, 2), at(2, -3), at(3, 4), at(4, -2), at(5, 5), at(6, 30)},
                     {0.9375}},
        CrossingCase{"farthest 40 m arms at 20 m: back 25 m re-arms",
                     {at(0, -40), at(1, 2), at(2, -25), at(3, 5)}, {0.952380952380952, 2.833333333333333}},
        CrossingCase{"farthest 40 m arms at 20 m: back 15 m does not",
                     {at(0, -40), at(1, 2), at(2, -15), at(3, 5)}, {0.952380952380952}},
        CrossingCase{"farthest 1 km arms at 100 m: back 90 m does not",
                     {at(0, -1000), at(1, -10), at(2, 10), at(3, -90), at(4, 10)}, {1.5}},
        CrossingCase{"farthest 1 km arms at 100 m: back 110 m does",
                     {at(0, -1000), at(1, -10), at(2, 10), at(3, -110), at(4, 10)}, {1.5, 3.916666666666667}},
        // 2^-10 degrees south is 108.7109375 m, so the arming distance is 27.177734375 m:
        // exactly the distance of a fix 2^-12 degrees south.
        CrossingCase{"back exactly the arming distance re-arms",
                     {{0, 45.0 - 0x1p-10, 7.0}, {1, 45.0 + 0x1p-16, 7.0}, {2, 45.0 - 0x1p-12, 7.0},
                      {3, 45.0 + 0x1p-16, 7.0}},
                     {0.984615384615385, 2.941176470588235}},
        CrossingCase{"back a hair less than the arming distance does not",
                     {{0, 45.0 - 0x1p-10, 7.0}, {1, 45.0 + 0x1p-16, 7.0},
                      {2, std::nextafter(45.0 - 0x1p-12, 45.0), 7.0}, {3, 45.0 + 0x1p-16, 7.0}},
                     {0.984615384615385}},
        CrossingCase{"a fix at (0, 0) is skipped", {at(0, -5), {0.5, 0.0, 0.0}, at(1, 5)}, {}},
        CrossingCase{"a repeated time is skipped", {at(1, -5), at(1, 5), at(2, 6)}, {}},
        CrossingCase{"a backward time is skipped", {at(2, -5), at(1, 5), at(3, 6)}, {}},
        CrossingCase{"a NaN position is skipped", {at(0, -5), {0.5, kNaN, 7.0}, at(1, 5)}, {}},
        CrossingCase{"a NaN time is skipped", {at(0, -5), at(kNaN, 5), at(2, 6)}, {}}),
    test_support::NameOfCase{});

// Samples of a hand-made trace: one per fix, with GPS where the fix has it.
std::vector<TelemetryPoint> points_of(const std::vector<Fix>& fixes) {
    // A NaN latitude marks a sample without GPS: its slots stay unset instead of holding NaN. The
    // longitude is not looked at for this.
    std::vector<TelemetryPoint> out;
    for (const auto& f : fixes) {
        TelemetryPoint p;
        p.time_s = f.time_s;
        if (!std::isnan(f.lat)) {
            p[Slot::GpsLat] = f.lat;
            p[Slot::GpsLon] = f.lon;
        }
        out.push_back(std::move(p));
    }
    return out;
}

ParsedLap lap_of(std::vector<TelemetryPoint> points, std::uint32_t number, std::int64_t time_ms = 0) {
    ParsedLap lap;
    lap.points = std::move(points);
    lap.lap_number = number;
    lap.lap_time_ms = time_ms;
    // Placeholder sector times, there so that tests can see a cut clear them and a refusal keep
    // them.
    lap.sector_times = std::vector<std::int64_t>{1, 2};
    return lap;
}

// A trace that crosses at t = 2 and t = 6 (exactly on samples) with samples around them.
std::vector<Fix> two_crossings() {
    // After the first pass the trace goes 60 m on and 200 m aside. A quarter of 200 m is 50 m, so
    // it has gone far enough for the pass at t = 6 to count as a second crossing.
    return {at(0, -60), at(1, -30), at(2, 0), at(3, 60), at(4, 0, 200), at(5, -30), at(6, 0), at(7, 30)};
}

std::vector<std::size_t> sizes(const std::vector<ParsedLap>& laps) {
    std::vector<std::size_t> out;
    for (const auto& l : laps) out.push_back(l.points.size());
    return out;
}

TEST(Recut, TwoCrossingsGiveOutRacingAndInLaps) {
    std::vector<ParsedLap> laps{lap_of(points_of(two_crossings()), 1, 7000)};
    // Three laps will come out, and the count may differ from the logger's by one at most, so an
    // empty second lap is added to get past that check.
    laps.push_back(lap_of({}, 2));
    auto r = lap_cut::recut_laps_owned(kLine, laps);
    ASSERT_TRUE(r.has_value());
    // On success the samples have moved into the result and the caller's list is left empty.
    EXPECT_TRUE(laps.empty());
    EXPECT_EQ(r->crossings, (std::vector<double>{2.0, 6.0}));
    ASSERT_EQ(r->laps.size(), 3u);
    // A sample exactly at a crossing starts the next lap.
    EXPECT_EQ(sizes(r->laps), (std::vector<std::size_t>{2, 4, 2}));
    EXPECT_EQ(r->laps[1].points.front().time_s, 2.0);
    // The out lap runs from the first sample to the crossing at 2, the racing lap from 2 to 6, and
    // the in lap from 6 to the last sample at 7.
    const std::vector<std::int64_t> times{2000, 4000, 1000};
    const std::vector<LapType> types{LapType::OutLap, LapType::Racing, LapType::InLap};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(r->laps[i].lap_number, i + 1);
        EXPECT_EQ(r->laps[i].lap_time_ms, times[i]);
        EXPECT_EQ(r->laps[i].lap_type, types[i]);
        EXPECT_FALSE(r->laps[i].sector_times.has_value());
        EXPECT_FALSE(r->laps[i].is_best_lap);
    }
}

// The table above cannot reach this boundary, since 5 m turned into degrees and back need not give
// exactly 5. The width is therefore set from the offset as computed, and the next smaller double
// must already miss.
TEST(FindCrossings, AnOffsetOfExactlyHalfTheWidthCounts) {
    const std::vector<Fix> fixes{at(0, -5, 5.0), at(1, 5, 5.0)};
    // The offset as the crossing test computes it; heading 0 makes it the east metres.
    const double east = (fixes[0].lon - kLine.lon) * models::kMetresPerDegree * std::cos(kLine.lat * models::kDegToRad);
    auto line = kLine;
    line.width_m = 2.0 * east;
    EXPECT_EQ(lap_cut::find_crossings(line, fixes).size(), 1u);
    line.width_m = std::nextafter(2.0 * east, 0.0);
    EXPECT_TRUE(lap_cut::find_crossings(line, fixes).empty());
}

TEST(Recut, WithoutSamplesBeforeTheFirstCrossingTheFirstLapIsTheOutLap) {
    // The first fix lies a hair behind the line: the crossing rounds onto its own time, so
    // that sample starts the lap from crossing 1 and nothing lies before it.
    const double t0 = 1e6;
    // One step of a double at latitude 45 is about 8e-10 m. At 60 m per second that takes 1.3e-11
    // s, while doubles near 1e6 lie 1.2e-10 apart, so adding it to t0 changes nothing. A small t0
    // would keep the crossing apart from the first sample and bring back a lap before it.
    std::vector<Fix> fixes{{t0, std::nextafter(kLine.lat, 0.0), kLine.lon}, at(t0 + 1, 60), at(t0 + 2, 0, 200),
                           at(t0 + 3, -30), at(t0 + 4, 0), at(t0 + 5, 30)};
    std::vector<ParsedLap> laps{lap_of(points_of(fixes), 1), lap_of({}, 2)};
    auto r = lap_cut::recut_laps_owned(kLine, laps);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->crossings.front(), t0);
    ASSERT_EQ(r->laps.size(), 2u);
    EXPECT_EQ(r->laps[0].points.size(), 4u);
    EXPECT_EQ(r->laps[0].lap_time_ms, 4000);
    EXPECT_EQ(r->laps[0].lap_type, LapType::OutLap);
    EXPECT_EQ(r->laps[1].lap_time_ms, 1000);
    EXPECT_EQ(r->laps[1].lap_type, LapType::InLap);
}

TEST(Recut, SamplesWithoutGpsAndSkippedFixesAreStillSplit) {
    auto points = points_of(two_crossings());
    TelemetryPoint no_gps;
    no_gps.time_s = 4.5;
    // Index 5 puts the sample at 4.5 between those at 4 and 5. The second insertion counts this
    // one, so index 8 lies between 6 and 7.
    points.insert(points.begin() + 5, no_gps);
    TelemetryPoint at_origin;
    at_origin.time_s = 6.5;
    at_origin[Slot::GpsLat] = 0.0;
    at_origin[Slot::GpsLon] = 0.0;
    points.insert(points.begin() + 8, at_origin);
    std::vector<ParsedLap> laps{lap_of(std::move(points), 1), lap_of({}, 2), lap_of({}, 3)};
    auto r = lap_cut::recut_laps_owned(kLine, laps);
    ASSERT_TRUE(r.has_value());
    // Compared with 2, 4, 2 for the plain trace, the middle and last laps each gain one: samples
    // useless for finding crossings still belong to a lap by their time.
    EXPECT_EQ(sizes(r->laps), (std::vector<std::size_t>{2, 5, 3}));
}

// The re-cut places its fixes while it reads the samples; its crossings must be exactly
// those of find_crossings over the usable fixes in time order, however the samples are stored.
TEST(Recut, CrossingsAreThoseOfTheUsableFixesInTimeOrder) {
    test_support::CircuitSession session;
    session.lap_times_s({60, 61.5, 59.25, 62}).lead_in_s(8).lead_out_s(7);
    for (const bool reversed : {false, true}) {
        auto laps = session.logger_laps_shifted(0.4);
        // Fixes the re-cut must skip: no GPS, at (0, 0), not finite, a time that is not.
        std::size_t k = 0;
        for (auto& lap : laps) {
            for (auto& p : lap.points) {
                // The counter runs on across laps, so each kind of damage hits about one sample in
                // 97, spread over the whole session and never two kinds on one sample.
                switch (k++ % 97) {
                    case 3: p[Slot::GpsLat] = std::nullopt; break;
                    case 17:
                        p[Slot::GpsLat] = 0.0;
                        p[Slot::GpsLon] = 0.0;
                        break;
                    case 41: p[Slot::GpsLon] = INFINITY; break;
                    case 66: p.time_s = kNaN; break;
                    default: break;
                }
            }
        }
        // Reversing the laps breaks the time order of the stored samples, so a re-cut that relied
        // on storage order would find other crossings.
        if (reversed) std::reverse(laps.begin(), laps.end());
        std::vector<Fix> usable;
        // Builds the reference independently: sort by time, drop the unusable fixes, then search.
        // Dropping them first matters, because find_crossings gets a list in which the good
        // neighbours are adjacent.
        for (const auto* p : lap_cut::sorted_points(laps)) {
            const auto lat = (*p)[Slot::GpsLat];
            const auto lon = (*p)[Slot::GpsLon];
            if (!lat || !lon || !std::isfinite(p->time_s) || !std::isfinite(*lat) || !std::isfinite(*lon)) continue;
            if (*lat == 0.0 && *lon == 0.0) continue;
            usable.push_back({p->time_s, *lat, *lon});
        }
        const auto expected = lap_cut::find_crossings(session.line(), usable);
        // Four full laps have five boundaries. Without this count, two empty lists would also
        // compare equal below.
        ASSERT_EQ(expected.size(), 5u) << reversed;
        auto plan = lap_cut::plan_recut(session.line(), laps);
        ASSERT_TRUE(plan.has_value()) << reversed;
        // Exact comparison of doubles on purpose: both routes must do the same arithmetic, not
        // just land close.
        EXPECT_EQ(plan->crossings, expected) << reversed;
        auto cut = lap_cut::recut_laps_owned(session.line(), laps);
        ASSERT_TRUE(cut.has_value()) << reversed;
        EXPECT_EQ(cut->crossings, expected) << reversed;
    }
}

TEST(Recut, ALoggerLapThatCrossesTheLineTwiceIsSplit) {
    test_support::CircuitSession session;
    session.lap_times_s({60, 61, 62, 63}).lead_in_s(8).lead_out_s(7);
    auto laps = session.logger_laps();  // lead-in, 4 laps, lead-out
    ASSERT_EQ(laps.size(), 6u);
    // The logger missed a beacon: laps 2 and 3 are one lap of 121 s.
    auto& merged = laps[1];
    // Index 0 is the lead-in, so indices 1 and 2 are laps 2 and 3, of 60 and 61 s. Erasing index 2
    // afterwards leaves the reference to index 1 valid.
    for (auto& p : laps[2].points) merged.points.push_back(std::move(p));
    merged.lap_time_ms += laps[2].lap_time_ms;
    laps.erase(laps.begin() + 2);

    auto r = lap_cut::recut_laps_owned(session.line(), laps);
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->laps.size(), 6u);
    // The cut finds six laps where the logger has five, a difference of one, which is still
    // accepted. The last crossing is at 8 + 60 + 61 + 62 + 63 = 254 s.
    const std::vector<std::int64_t> expected{8000, 60000, 61000, 62000, 63000, 7000};
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(r->laps[i].lap_time_ms, expected[i], 1) << i;
    ASSERT_EQ(r->crossings.size(), 5u);
    EXPECT_NEAR(r->crossings[0], 8.0, 1e-6);
    EXPECT_NEAR(r->crossings[4], 254.0, 1e-6);
}

// Logger laps of a session with `full` laps between a lead-in and a lead-out, merged
// pairwise from the start until `device` laps are left.
std::vector<ParsedLap> merged_to(std::size_t full, std::size_t device, StartFinishLine& line) {
    test_support::CircuitSession session;
    session.lap_times_s(std::vector<double>(full, 30.0)).lead_in_s(5).lead_out_s(5).rate_hz(5);
    line = session.line();
    auto laps = session.logger_laps();
    std::size_t at = 0;
    // at moves on after each merge, so no lap takes in more than one neighbour. This needs device
    // to be at least half the starting count, rounded up, or laps[at + 1] would run past the end.
    // Ten laps brought to eight merge the first with the second and the third with the fourth.
    while (laps.size() > device) {
        for (auto& p : laps[at + 1].points) laps[at].points.push_back(std::move(p));
        laps.erase(laps.begin() + static_cast<std::ptrdiff_t>(at) + 1);
        ++at;
    }
    return laps;
}

TEST(Recut, LapCountsMayDifferByOne) {
    StartFinishLine line;
    auto ten = merged_to(8, 8, line);  // 10 planned laps
    auto refused = lap_cut::recut_laps_owned(line, ten);
    ASSERT_FALSE(refused.has_value());
    // The refusal carries the logger's count first, then the planned one: 8 against 10 differs by
    // two. Below, 8 against 9 passes.
    EXPECT_EQ(std::get<lap_cut::refusal::LapCountMismatch>(refused.error()),
              (lap_cut::refusal::LapCountMismatch{8, 10}));
    EXPECT_EQ(ten.size(), 8u);  // untouched

    auto nine = merged_to(7, 8, line);  // 9 planned laps
    auto accepted = lap_cut::recut_laps_owned(line, nine);
    ASSERT_TRUE(accepted.has_value());
    EXPECT_EQ(accepted->laps.size(), 9u);
}

TEST(Recut, RefusalsLeaveTheLapsUntouched) {
    struct Case {
        const char* name;
        std::vector<Fix> fixes;
        lap_cut::RecutRefusal expected;
    };
    // The first two rows have fewer than two fixes with GPS and fail before any crossing is
    // sought. The other two have enough fixes but one crossing or none, where at least two are
    // needed, and the refusal reports how many were found.
    const std::vector<Case> cases{
        {"no GPS", {{0, kNaN, 0}, {1, kNaN, 0}, {2, kNaN, 0}}, lap_cut::refusal::TooFewFixes{}},
        {"one fix", {at(0, -5), {1, kNaN, 0}}, lap_cut::refusal::TooFewFixes{}},
        {"one crossing", {at(0, -20), at(1, 20), at(2, 60)}, lap_cut::refusal::TooFewCrossings{1}},
        {"no crossing", {at(0, 20), at(1, 60)}, lap_cut::refusal::TooFewCrossings{0}},
    };
    for (const auto& c : cases) {
        std::vector<ParsedLap> laps{lap_of(points_of(c.fixes), 1, 1234)};
        auto r = lap_cut::recut_laps_owned(kLine, laps);
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(r.error(), c.expected) << c.name;
        // The laps are handed over by reference, so a refusal must leave samples, time and sector
        // times alone. The 1234 and the placeholder sector times make any change visible.
        ASSERT_EQ(laps.size(), 1u) << c.name;
        EXPECT_EQ(laps[0].points.size(), c.fixes.size()) << c.name;
        EXPECT_EQ(laps[0].lap_time_ms, 1234) << c.name;
        EXPECT_TRUE(laps[0].sector_times.has_value()) << c.name;
    }
}

TEST(Recut, NewLapsThatBreakACellCapAreRefused) {
    auto points = points_of(two_crossings());
    // 3 laps × 40 000 channels exceeds the 100 000 lap-channel rows.
    char key[16];
    for (int i = 0; i < 40000; ++i) {
        std::snprintf(key, sizeof key, "x%05d", i);
        // All the channels sit on a single sample of the first lap, yet the limit counts them for
        // each of the three new laps: 120 000. The 6 more in the expected text match latitude and
        // longitude over three laps.
        points[0].extras.set(key, 1.0);
    }
    std::vector<ParsedLap> laps{lap_of(std::move(points), 1), lap_of({}, 2), lap_of({}, 3)};
    auto r = lap_cut::recut_laps_owned(kLine, laps);
    ASSERT_FALSE(r.has_value());
    const auto& limit = std::get<lap_cut::refusal::Limit>(r.error());
    EXPECT_EQ(limit.error.text(),
              "file exceeds a parse limit: MAX_PARSE_LAP_CHANNEL_ROWS is 100000, the file has at least 120006");
    // The limit is checked before samples move, so all eight are still in place.
    EXPECT_EQ(laps[0].points.size(), 8u);
}

TEST(Recut, ChannelsWithoutAFiniteValueDoNotCountTowardsTheCaps) {
    auto points = points_of(two_crossings());
    // The names above, none with a finite value: the cap check must count, not guess.
    char key[16];
    for (int i = 0; i < 40000; ++i) {
        std::snprintf(key, sizeof key, "x%05d", i);
        points[0].extras.set(key, kNaN);
    }
    std::vector<ParsedLap> laps{lap_of(std::move(points), 1), lap_of({}, 2), lap_of({}, 3)};
    // Counted by name these channels would give the same 120 000 rows and a refusal. Success shows
    // that a channel needs a finite value to count.
    auto r = lap_cut::recut_laps_owned(kLine, laps);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->laps.size(), 3u);
}

TEST(Recut, PlanMatchesTheCut) {
    test_support::CircuitSession session;
    session.lap_times_s({55.5, 54.25, 56.125}).lead_in_s(3.3).lead_out_s(2.2);
    auto laps = session.logger_laps();
    // The plan has to come first, since the cut empties laps.
    auto plan = lap_cut::plan_recut(session.line(), laps);
    ASSERT_TRUE(plan.has_value());
    auto cut = lap_cut::recut_laps_owned(session.line(), laps);
    ASSERT_TRUE(cut.has_value());
    ASSERT_EQ(plan->laps.size(), cut->laps.size());
    for (std::size_t i = 0; i < plan->laps.size(); ++i) {
        EXPECT_EQ(plan->laps[i].sample_count, cut->laps[i].points.size());
        EXPECT_EQ(plan->laps[i].lap_time_ms, cut->laps[i].lap_time_ms);
    }
    // Index 0 is the lead-in, so the 55.5 s lap is at index 1.
    EXPECT_EQ(plan->laps[1].lap_time_ms, 55500);
    EXPECT_EQ(plan->laps[2].lap_time_ms, 54250);
    EXPECT_EQ(plan->laps[3].lap_time_ms, 56125);
}

TEST(Recut, LapTimesAreRoundedToTheNearestMillisecond) {
    test_support::CircuitSession session;
    // 55.5007 s and 56.1259 s lie 0.7 and 0.9 ms past a whole millisecond: truncation would
    // give 55500 and 56125.
    session.lap_times_s({55.5007, 56.1259}).lead_in_s(3.3).lead_out_s(2.2);
    auto laps = session.logger_laps();
    auto cut = lap_cut::recut_laps_owned(session.line(), laps);
    ASSERT_TRUE(cut.has_value());
    // Two full laps plus the lead-in and the lead-out.
    ASSERT_EQ(cut->laps.size(), 4u);
    EXPECT_EQ(cut->laps[1].lap_time_ms, 55501);
    EXPECT_EQ(cut->laps[2].lap_time_ms, 56126);
}

// The new laps take over the old laps' storage where they can; whatever the logger's cut,
// every sample must land once, in time order, in the lap between its crossings.
TEST(Recut, EverySampleLandsOnceInTheLapOfItsCrossings) {
    struct Case {
        const char* name;
        double shift_s;     // the logger's beacon against the line
        std::size_t split;  // a logger lap cut in two at its middle (0: none)
        std::size_t merge;  // a logger lap merged with the next one (0: none)
        bool reversed;      // the laps stored in reverse order
    };
    const std::vector<Case> cases{
        {"the logger on the line", 0.0, 0, 0, false},
        {"the beacon late", 0.35, 0, 0, false},
        {"the beacon early", -0.35, 0, 0, false},
        {"the beacon half a lap late", 10.0, 0, 0, false},
        {"a logger lap split in two", 0.2, 2, 0, false},
        {"two logger laps merged", -0.2, 0, 2, false},
        {"the laps stored out of order", 0.35, 0, 0, true},
    };
    for (const auto& c : cases) {
        test_support::CircuitSession session;
        session.lap_times_s({20.0, 21.5, 19.25, 20.75}).lead_in_s(4).lead_out_s(5).rate_hz(10);
        auto laps = session.logger_laps_shifted(c.shift_s);
        // Each sample carries its position in time order.
        double id = 0.0;
        // Numbered before the list is split, merged or reversed, while the laps are still in time
        // order, so the ids give the expected order whatever is done next.
        for (auto& lap : laps) {
            for (auto& p : lap.points) p.extras.set("id", id++);
        }
        // Zero means no split, so the lead-in at index 0 cannot be chosen. The second half is
        // moved out before the emptied samples are erased. The insertion may reallocate laps and
        // leave from dangling, which is why it comes last.
        if (c.split != 0) {
            auto& from = laps[c.split].points;
            ParsedLap second;
            const auto half = static_cast<std::ptrdiff_t>(from.size() / 2);
            second.points.assign(std::make_move_iterator(from.begin() + half), std::make_move_iterator(from.end()));
            from.erase(from.begin() + half, from.end());
            laps.insert(laps.begin() + static_cast<std::ptrdiff_t>(c.split) + 1, std::move(second));
        }
        // The session has six logger laps. A split makes seven and a merge five, both within one
        // of the six planned, so neither row is refused for its count.
        if (c.merge != 0) {
            for (auto& p : laps[c.merge + 1].points) laps[c.merge].points.push_back(std::move(p));
            laps.erase(laps.begin() + static_cast<std::ptrdiff_t>(c.merge) + 1);
        }
        if (c.reversed) std::reverse(laps.begin(), laps.end());

        auto r = lap_cut::recut_laps_owned(session.line(), laps);
        ASSERT_TRUE(r.has_value()) << c.name;
        ASSERT_EQ(r->laps.size(), 6u) << c.name;
        const auto& crossings = r->crossings;
        double expected_id = 0.0;
        for (std::size_t i = 0; i < r->laps.size(); ++i) {
            for (const auto& p : r->laps[i].points) {
                // Consecutive ids across all laps rule out a lost, doubled or misplaced sample in
                // one check.
                ASSERT_EQ(p.extras.get("id"), expected_id) << c.name << " lap " << i;
                expected_id += 1.0;
                if (i > 0) {
                    // Each lap covers its opening crossing but not its closing one. The first lap
                    // has no opening crossing and the last no closing one, hence the two
                    // conditions.
                    EXPECT_GE(p.time_s, crossings[i - 1]) << c.name << " lap " << i;
                }
                if (i < crossings.size()) {
                    EXPECT_LT(p.time_s, crossings[i]) << c.name << " lap " << i;
                }
            }
        }
        // The walk alone would not notice samples missing at the very end; the total does.
        EXPECT_EQ(expected_id, id) << c.name;
    }
}

TEST(SortedPoints, StableByTimeWithNaNLast) {
    std::vector<TelemetryPoint> a(3);
    std::vector<TelemetryPoint> b(3);
    a[0].time_s = 2.0;
    a[1].time_s = kNaN;
    a[2].time_s = 1.0;
    b[0].time_s = 1.0;
    b[1].time_s = -1.0;
    b[2].time_s = kNaN;
    std::vector<ParsedLap> laps{lap_of(a, 1), lap_of(b, 2)};
    const auto sorted = lap_cut::sorted_points(laps);
    // The result points into laps, so the expected addresses come from there and not from a and b,
    // which were copied. The two samples at 1.0 keep lap order, as do the two NaN times at the
    // end.
    const std::vector<const TelemetryPoint*> expected{&laps[1].points[1], &laps[0].points[2], &laps[1].points[0],
                                                      &laps[0].points[0], &laps[0].points[1], &laps[1].points[2]};
    EXPECT_EQ(sorted, expected);
}

TEST(Recut, SamplesWithNaNTimesEndUpInTheLastLap) {
    auto points = points_of(two_crossings());
    TelemetryPoint lost;
    lost.time_s = kNaN;
    lost[Slot::GpsLat] = 45.0;
    lost[Slot::GpsLon] = 7.0;
    // Placed in the middle of the second lap and exactly on the line's centre. Without a time it
    // must neither add a crossing nor stay where it was stored: the middle lap keeps its 4 samples
    // and the last grows from 2 to 3.
    points.insert(points.begin() + 3, lost);
    std::vector<ParsedLap> laps{lap_of(std::move(points), 1), lap_of({}, 2)};
    auto r = lap_cut::recut_laps_owned(kLine, laps);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(sizes(r->laps), (std::vector<std::size_t>{2, 4, 3}));
    EXPECT_TRUE(std::isnan(r->laps[2].points.back().time_s));
    EXPECT_EQ(r->laps[2].lap_time_ms, 1000);  // timed to the last sample with a time
}

}  // namespace
}  // namespace velmora
