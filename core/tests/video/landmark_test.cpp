/*
 * Tests match_landmarks on a synthetic GPS track whose answer is known beforehand. The track is a
 * circle driven at constant speed, so a lap and an angle fix one session time, and picks built
 * from them with a chosen offset must give that offset back. Refusals run as a table through one
 * parameterised test that compares the whole error sentence. The validator and the summary get
 * results altered or built by hand.
 */
#include "video/video_sync/landmark.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace velmora;
using namespace velmora::video_sync::landmark;

constexpr double kLat0 = 45.0;
constexpr double kLon0 = 9.0;
constexpr double kPi = 3.141592653589793;
constexpr double kRadius = 50;
constexpr double kLapS = 20;

// Metres north of the base point become degrees at 111320 m each. lon_of also multiplies by the
// cosine of the base latitude, since a degree of longitude shrinks towards the poles: here it is
// about 78715 m.
double lat_of(double y) { return kLat0 + y / 111320.0; }
double lon_of(double x) { return kLon0 + x / (111320.0 * std::cos(kLat0 * kPi / 180)); }

// A circle of 50 m driven in 20 s laps, sampled at 10 Hz; laps numbered from 1.
std::vector<GpsSample> circle(int laps = 5) {
    std::vector<GpsSample> s;
    for (int k = 0; k < laps * 200; ++k) {
        const double t = k * 0.1;
        // Angle 0 points north and grows towards east. A step is 0.0314 rad, about 1.57 m of
        // driving, so 200 samples close a lap just where k / 200 moves to the next number.
        const double a = 2 * kPi * t / kLapS;
        s.push_back({t, lat_of(kRadius * std::cos(a)), lon_of(kRadius * std::sin(a)), 1 + k / 200});
    }
    return s;
}

// The spot at angle `a` (radians) on a circle of radius r, picked in `lap` at the video time
// that an offset of `offset` gives.
LandmarkPick pick_at(int lap, double a, double offset, double r = kRadius) {
    // Inverts the motion of circle(): angle 0.5 in lap 2 is 20 + 1.59 = 21.59 s of session time,
    // and an offset of 12 puts it at 9.59 s of video.
    const double t = (lap - 1) * kLapS + a / (2 * kPi) * kLapS;
    return {lap, t - offset, lat_of(r * std::cos(a)), lon_of(r * std::sin(a))};
}

TEST(Landmarks, ThreePicksGiveTheOffset) {
    const auto samples = circle();
    const std::vector<LandmarkPick> picks{pick_at(2, 0.5, 12), pick_at(3, 2.0, 12), pick_at(4, 4.0, 12)};
    auto sync = match_landmarks(samples, picks, 100);
    ASSERT_TRUE(sync) << sync.error();
    EXPECT_NEAR(sync->offset_s, 12, 0.02);
    EXPECT_LT(sync->spread_s, 0.05);
    ASSERT_EQ(sync->anchors.size(), 2u);
    for (const auto& a : sync->anchors) EXPECT_NEAR(a.elapsed_s - a.video_s, sync->offset_s, 1e-9);
    ASSERT_EQ(sync->matches.size(), 3u);
    // Picks lie on the arc, while straight lines between samples cut inside it by up to 6 mm, so
    // even a perfect pick may keep a small distance.
    EXPECT_LT(sync->matches[0].distance_m, 0.1);

    EXPECT_TRUE(validate_landmark_sync_evidence(*sync, 100));
    auto spoiled = *sync;
    spoiled.matches[1].distance_m += 0.001;
    EXPECT_EQ(validate_landmark_sync_evidence(spoiled, 100).error(),
              "The landmark distances do not agree with their coordinates.");
    // Start again from the good result, so that the offset is the only altered value.
    spoiled = *sync;
    spoiled.offset_s += 1e-6;
    EXPECT_EQ(validate_landmark_sync_evidence(spoiled, 100).error(), "The landmark anchors do not carry the reported offset.");

    // The JSON form reads back, and a wrong shape names the record.
    const std::string text = record_codec::to_text(*sync);
    auto back = record_codec::from_text<LandmarkSync>(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, *sync);
    auto wrong = record_codec::from_text<LandmarkSync>("5");
    ASSERT_FALSE(wrong);
    EXPECT_NE(wrong.error().message.find("struct LandmarkSync"), std::string::npos) << wrong.error().message;
}

struct RefusalCase {
    const char* name;
    std::vector<GpsSample> samples;
    std::vector<LandmarkPick> picks;
    double duration;
    const char* sentence;
};

class LandmarkRefusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(LandmarkRefusals, Sentence) {
    const auto& c = GetParam();
    auto sync = match_landmarks(c.samples, c.picks, c.duration);
    ASSERT_FALSE(sync);
    EXPECT_EQ(sync.error(), c.sentence);
}

std::vector<GpsSample> with_gap_in_lap_2() {
    // The limits lie midway between samples, so rounding in k * 0.1 cannot change which ones go:
    // 22.9 to 23.5 are dropped, 22.8 and 23.6 stay.
    auto s = circle();
    // Around angle 1.0 of lap 2 (t = 23.18 s), leave out samples so 0.8 s pass between two.
    s.erase(std::remove_if(s.begin(), s.end(), [](const GpsSample& x) { return x.time_s > 22.85 && x.time_s < 23.55; }),
            s.end());
    return s;
}

// One lap out along a straight and back on the same line.
std::vector<GpsSample> out_and_back() {
    std::vector<GpsSample> s;
    for (int k = 0; k <= 200; ++k) {
        // x climbs to 100 m and falls back to 0, with the return 0.3 m further north. A spot at x
        // = 50, y = 0.15 is equally near the passages at 5 s and 15 s.
        const double x = k <= 100 ? k : 200 - k;
        s.push_back({k * 0.1, lat_of(0.3 * (k > 100)), lon_of(x), 1});
    }
    return s;
}

// The first pick falls in lap 1 at -12 s of video, itself outside the recording. The cases using
// many(2) therefore also show that duration and samples are checked before video times.
std::vector<LandmarkPick> many(int n) {
    std::vector<LandmarkPick> p;
    for (int i = 0; i < n; ++i) p.push_back(pick_at(1 + i % 5, 0.3 * i, 12));
    return p;
}

// Radius 80 is 30 m off the 50 m circle, and circle() has no lap 9. An angle of 2 pi * 0.3 / 20 is
// 0.3 s of driving, within the 0.5 s that counts as one passage.
INSTANTIATE_TEST_SUITE_P(
    Cases, LandmarkRefusals,
    ::testing::Values(
        RefusalCase{"one_pick", circle(), {pick_at(2, 0.5, 12)}, 100,
                    "Choose between 2 and 20 independent landmark references."},
        RefusalCase{"twenty_one_picks", circle(), many(21), 100,
                    "Choose between 2 and 20 independent landmark references."},
        RefusalCase{"zero_duration", circle(), many(2), 0, "The recording must have a finite, positive duration."},
        RefusalCase{"one_sample", {GpsSample{0, 45, 9, 1}}, many(2), 100,
                    "At least two GPS samples are needed to match a spot."},
        RefusalCase{"times_standing_still", {GpsSample{0, 45, 9, 1}, GpsSample{0, 45, 9, 1}}, many(2), 100,
                    "GPS sample times must move strictly forward. Reload the session telemetry."},
        RefusalCase{"video_time_before_zero", circle(), {LandmarkPick{2, -0.1, 45, 9}, pick_at(3, 1, 12)}, 100,
                    "Video time -0.100s is outside this 100.000s recording. Choose a frame inside it."},
        RefusalCase{"spot_30_m_off", circle(), {pick_at(2, 0.5, 12), pick_at(3, 2.0, 12, kRadius + 30)}, 100,
                    "This spot is 30.0m from lap 3's trace (maximum 25m). Choose a spot on that lap's driven route."},
        RefusalCase{"lap_without_samples", circle(), {pick_at(2, 0.5, 12), LandmarkPick{9, 20, 45, 9}}, 100,
                    "Lap 9 has no GPS segments. Choose another lap."},
        RefusalCase{"gps_missing", with_gap_in_lap_2(), {pick_at(2, 1.0, 12), pick_at(3, 2.0, 12)}, 100,
                    "GPS is missing around this spot in lap 2. Choose another spot with continuous telemetry."},
        RefusalCase{"two_passages", out_and_back(), {LandmarkPick{1, 1, lat_of(0.15), lon_of(50)}, LandmarkPick{1, 2, 45, 9}},
                    100, "This spot matches more than one passage in lap 1. Choose a spot that distinguishes the passages."},
        RefusalCase{"same_passage", circle(),
                    {pick_at(2, 1.0, 12), pick_at(2, 1.0 + 2 * kPi * 0.3 / kLapS, 12)}, 100,
                    "These references describe the same passage. Choose another spot or a different lap more than 0.5s "
                    "apart."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Landmarks, PassagesSixTenthsApartAreIndependent) {
    // Counterpart of the same_passage case: 0.6 s is just over the 0.5 s limit.
    const std::vector<LandmarkPick> picks{pick_at(2, 1.0, 12), pick_at(2, 1.0 + 2 * kPi * 0.6 / kLapS, 12)};
    EXPECT_TRUE(match_landmarks(circle(), picks, 100));
}

LandmarkMatch with_offset(double o) {
    LandmarkMatch m;
    m.offset_s = o;
    return m;
}

TEST(Landmarks, Summary) {
    // The first value is the mean, the second the largest minus the smallest: 12.08 - 12.00 =
    // 0.08. Adding 12.20 widens it to 0.20, over the limit of 0.100.
    const std::vector<LandmarkMatch> three{with_offset(12.00), with_offset(12.05), with_offset(12.08)};
    auto s = landmark_summary(three);
    ASSERT_TRUE(s);
    EXPECT_NEAR(s->first, 12.043333333333333, 1e-12);
    EXPECT_NEAR(s->second, 0.08, 1e-12);
    auto four = three;
    four.push_back(with_offset(12.20));
    EXPECT_EQ(landmark_summary(four).error(),
              "The landmark timings disagree by 0.200s (maximum 0.100s). Check the chosen frames and laps.");
}

}  // namespace
