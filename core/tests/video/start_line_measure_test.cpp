/*
 * Measures a painted start line from moments marked in a video, using a simulated kart that
 * circles at constant speed. circle() supplies the GPS samples, saved() matches three landmarks
 * against them to get the sync, and crossing() gives the video time at which the kart passes the
 * top. measure_line takes these together, maps each mark to session time and finds the position
 * and travel direction there. The helpers share one rule, that session time is video time plus
 * kOffset, so the right answer is known: the top of the circle, heading east.
 */
#include "video/start_line/start_line_measure.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace velmora;
using namespace velmora::start_line_measure;
using video_sync::landmark::LandmarkPick;

constexpr double kLat0 = 45.0;
constexpr double kLon0 = 9.0;
constexpr double kPi = 3.141592653589793;
constexpr double kRadius = 50;
constexpr double kLapS = 20;
constexpr double kOffset = 12;

// Metres north of the centre as a latitude, at 111320 m per degree.
double lat_of(double y) { return kLat0 + y / 111320.0; }
// A degree of longitude shrinks with the cosine of the latitude, so metres east need the larger
// step.
double lon_of(double x) { return kLon0 + x / (111320.0 * std::cos(kLat0 * kPi / 180)); }

// A circle of 50 m in 20 s laps at 10 Hz. At angle 0 the kart is at the top, heading east.
std::vector<GpsSample> circle() {
    std::vector<GpsSample> s;
    for (int k = 0; k < 6 * 200; ++k) {
        const double t = k * 0.1;
        const double a = 2 * kPi * t / kLapS;
        // Integer division puts 200 samples in each lap: k = 199 is still lap 1 and k = 200, at
        // 20.0 s, opens lap 2.
        s.push_back({t, lat_of(kRadius * std::cos(a)), lon_of(kRadius * std::sin(a)), 1 + k / 200});
    }
    return s;
}

LandmarkPick spot(int lap, double a) {
    // Angle 1.0 on lap 2 is session time 20 + 3.18 = 23.18 s, which the video shows at 11.18 s.
    const double t = (lap - 1) * kLapS + a / (2 * kPi) * kLapS;
    return {lap, t - kOffset, lat_of(kRadius * std::cos(a)), lon_of(kRadius * std::sin(a))};
}

const video_sync::landmark::LandmarkSync& saved() {
    // Matched once and shared by the tests; a test that needs a different sync changes a copy.
    static const auto sync = [] {
        const std::vector<LandmarkPick> picks{spot(2, 1.0), spot(3, 2.5), spot(5, 4.0)};
        return *video_sync::landmark::match_landmarks(circle(), picks, 100);
    }();
    return sync;
}

// The crossing of the top of the circle on a lap (angle 0), as a video time.
LineMarkPick crossing(int lap, double late_s = 0) { return {lap, (lap - 1) * kLapS - kOffset + late_s}; }

TEST(StartLine, MeasuredOnATrackWithoutALine) {
    // Lap 3 is marked twice, first 0.05 s late. At about 15.7 m/s that is 0.8 m past the line, so
    // keeping the wrong mark would show in the position.
    const std::vector<LineMarkPick> picks{crossing(2), crossing(3, 0.05), crossing(3), crossing(4), crossing(5)};
    auto m = measure_line(circle(), saved(), picks, std::nullopt, 100);
    ASSERT_TRUE(m) << m.error();
    ASSERT_EQ(m->marks.size(), 4u);  // lap 3 once, its last mark
    EXPECT_EQ(m->marks[1].video_s, crossing(3).video_s);
    EXPECT_NEAR(m->line.heading_deg, 90, 0.5);
    EXPECT_NEAR(m->line.lat, lat_of(kRadius), 1e-6);
    EXPECT_NEAR(m->line.lon, kLon0, 1e-6);
    // Without a current line to take the width from, the result gets 25 m.
    EXPECT_EQ(m->line.width_m, 25);
    EXPECT_FALSE(m->distance_from_current_m);
    EXPECT_LT(m->spread_m, 0.5);

    // The last argument is the turn, in degrees, by which the line departs from square to the
    // driving direction; the heading must equal the one from the marks plus this turn.
    EXPECT_TRUE(validate_line_measurement_evidence(m->line, m->marks, m->spread_m, 0));
    auto turned = m->line;
    turned.heading_deg = m->line.heading_deg + 10;
    EXPECT_TRUE(validate_line_measurement_evidence(turned, m->marks, m->spread_m, 10));
    // The same turned line fails once the 10 degrees are not declared.
    EXPECT_EQ(validate_line_measurement_evidence(turned, m->marks, m->spread_m, 0).error(),
              "The proposed line does not agree with its painted-line evidence.");
    EXPECT_EQ(validate_line_measurement_evidence(m->line, m->marks, m->spread_m, 31).error(),
              "The line may be turned at most 30 degrees from square to the driving direction.");
    // The first two marks are laps 2 and 3, one lap short of the minimum.
    const std::vector<LineMark> two(m->marks.begin(), m->marks.begin() + 2);
    EXPECT_EQ(validate_line_measurement_evidence(m->line, two, m->spread_m, 0).error(),
              "Painted-line evidence needs at least 3 distinct laps.");

    const auto text = record_codec::to_text(*m);
    // A missing distance is written as null, not dropped, and must read back as missing for the
    // round trip to compare equal.
    EXPECT_NE(text.find("\"distance_from_current_m\":null"), std::string::npos) << text;
    auto back = record_codec::from_text<LineMeasurement>(text);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, *m);
}

TEST(StartLine, MovesTheCurrentLineAlongTheDirection) {
    const std::vector<LineMarkPick> picks{crossing(2), crossing(3), crossing(4)};
    // The current line 2 m east of the painted one, that is ahead of it: the marks lie 2 m behind.
    const models::StartFinishLine current{lat_of(kRadius), lon_of(2), 90, 12};
    auto m = measure_line(circle(), saved(), picks, current, 100);
    ASSERT_TRUE(m) << m.error();
    ASSERT_TRUE(m->distance_from_current_m);
    // Negative means the marks lie behind the current line, measured along the driving direction.
    EXPECT_NEAR(*m->distance_from_current_m, -2, 0.05);
    // An existing line keeps its own width.
    EXPECT_EQ(m->line.width_m, 12);
    EXPECT_NEAR(m->line.lon, kLon0, 1e-6);
}

struct RefusalCase {
    // Becomes part of the test name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    // Crossings fall at video times 8, 28 and 48 s for laps 2 to 4. The second case labels 8.8 s
    // as lap 3, which shows that closeness is judged by time and not by label.
    std::vector<LineMarkPick> picks;
    const char* sentence;
};

class StartLineRefusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(StartLineRefusals, Sentence) {
    auto m = measure_line(circle(), saved(), GetParam().picks, std::nullopt, 100);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error(), GetParam().sentence);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartLineRefusals,
    ::testing::Values(
        RefusalCase{"two_laps", {crossing(2), crossing(3), crossing(3)},
                    "Mark the painted line on at least 3 distinct laps; 2 supplied."},
        RefusalCase{"marks_0_8_s_apart", {crossing(2), LineMarkPick{3, crossing(2).video_s + 0.8}, crossing(4)},
                    "These marks are only 0.800s apart. Choose different crossings more than 1s apart, even when the "
                    "lap labels differ."},
        RefusalCase{"outside_the_video", {crossing(2), crossing(3), LineMarkPick{4, 100.5}},
                    "Video time 100.500s is outside this 100.000s recording. Choose a frame inside it."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StartLine, ASavedSyncThatNoLongerFollowsIsRefused) {
    auto stale = saved();
    // One microsecond is enough: the offset is held against the landmark evidence stored with it.
    stale.offset_s += 1e-6;
    auto m = measure_line(circle(), stale, std::vector<LineMarkPick>{crossing(2), crossing(3), crossing(4)}, std::nullopt, 100);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error(),
              "The saved sync does not agree with its landmark evidence. Match the landmarks again before measuring the "
              "line.");
}

TEST(StartLine, StandingStillHasNoDirection) {
    auto samples = circle();
    // The kart stands at the top of lap 3 for four seconds.
    const double stop = 2 * kLapS;
    for (auto& s : samples) {
        // Samples strictly between 38 and 42 s get one position. The lap 3 crossing at 40 s sits
        // in the middle, so there is no movement from which to take a heading.
        if (s.time_s > stop - 2 && s.time_s < stop + 2) {
            s.lat = lat_of(kRadius);
            s.lon = kLon0;
        }
    }
    const auto picks = std::vector<LineMarkPick>{crossing(2), crossing(3), crossing(4)};
    // The landmarks stay away from the stop, so the saved sync still holds.
    auto m = measure_line(samples, saved(), picks, std::nullopt, 100);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error(), "Travel direction is unclear at session time 40.000s. Choose a frame while the kart is moving.");
}

// Marks at one position that differ in lap, time and heading, so only the directions decide the
// fit.
LineMark mark_heading(std::int32_t lap, double heading) { return {lap, 0, lap * 10.0, 45, 9, heading}; }

TEST(StartLine, FitOfDirections) {
    auto fit = fit_marks(std::vector<LineMark>{mark_heading(1, 80), mark_heading(2, 90), mark_heading(3, 100)});
    ASSERT_TRUE(fit);
    EXPECT_NEAR(fit->mean_heading_deg, 90, 1e-9);
    // Four directions a quarter turn apart cancel as vectors. A plain average of the numbers would
    // give 135, a direction nobody drove.
    auto cancel = fit_marks(std::vector<LineMark>{mark_heading(1, 0), mark_heading(2, 90), mark_heading(3, 180),
                                                  mark_heading(4, 270)});
    ASSERT_FALSE(cancel);
    EXPECT_EQ(cancel.error(), "The marked laps have conflicting travel directions. Check the selected laps and frames.");
    // Headings just below north average to a tiny negative angle, which is north itself.
    auto north = fit_marks(std::vector<LineMark>{mark_heading(1, 359.9999999999999), mark_heading(2, 0), mark_heading(3, 0),
                                                 mark_heading(4, 0), mark_heading(5, 0), mark_heading(6, 0)});
    ASSERT_TRUE(north);
    EXPECT_GE(north->mean_heading_deg, 0);
    // The average is about -2e-14 degrees. Adding 360 rounds to 360 exactly, which must still come
    // out below 360.
    EXPECT_LT(north->mean_heading_deg, 360);
}

TEST(StartLine, PositionAtATime) {
    const auto s = circle();
    EXPECT_EQ(position_at(s, std::nan(""), std::nullopt).error(), "The mapped session time is not finite.");
    // 30.05 s falls between two samples of lap 2, so the time is covered but not in the lap asked
    // for.
    EXPECT_EQ(position_at(s, 30.05, 5).error(),
              "Session time 30.050s has no continuous GPS coverage in lap 5; choose another frame.");
    EXPECT_EQ(position_at(s, -1, std::nullopt).error(),
              "Session time -1.000s has no continuous GPS coverage; choose another frame.");
    EXPECT_TRUE(position_at(s, 30.05, 2));
}

}  // namespace
