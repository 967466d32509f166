/*
 * Tests the texts and the JSON that explain why a sync method was or was not used. A table feeds a
 * reason and its number through gps_rejection or motion_rejection and compares the full sentence,
 * including number format and plural. The JSON tests fill a Reliability by hand and check key
 * order, nulls for absent parts and the handling of values that JSON cannot express.
 */
#include "video/video_sync/reliability.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <string>

namespace {

using namespace velmora::video_sync;
using namespace velmora::video_sync::reliability;

constexpr double kInf = std::numeric_limits<double>::infinity();

struct SentenceCase {
    const char* name;
    std::string sentence;
    const char* expected;
};

class Sentences : public ::testing::TestWithParam<SentenceCase> {};

TEST_P(Sentences, ReadAsTheUserSeesThem) { EXPECT_EQ(GetParam().sentence, GetParam().expected); }

// Both helpers keep only the sentence of the rejection. The value means something different for
// each reason, such as a count, seconds or a percentage, and the default 0 serves reasons whose
// sentence shows no number.
std::string gps(GpsReason r, double v = 0) { return gps_rejection({r, v}).sentence; }
std::string motion(MotionReason r, double v = 0) { return motion_rejection({r, v}).sentence; }

// Number formats differ by reason. The off-track share is printed with the shortest digits that
// read back to the same double, so (1 - 0.98) * 100 shows its rounding error, and 1e-7 is written
// out in full. Distances and frames get one decimal, 1.26 becoming 1.3, and the peak ratio gets
// two. Counts choose the noun and verb: 1 lap has, 0 laps have.
INSTANTIATE_TEST_SUITE_P(
    Cases, Sentences,
    ::testing::Values(
        SentenceCase{"no_gps", gps(GpsReason::NoGps), "GoPro GPS not used: this recording has no GPS data."},
        SentenceCase{"no_good_fix", gps(GpsReason::NoGoodFix),
                     "GoPro GPS not used: no sample with a 3D fix and a DOP under 2."},
        SentenceCase{"one_invalid", gps(GpsReason::InvalidNumbers, 1),
                     "GoPro GPS not used: 1 sample has invalid numeric values."},
        SentenceCase{"three_invalid", gps(GpsReason::InvalidNumbers, 3),
                     "GoPro GPS not used: 3 samples have invalid numeric values."},
        SentenceCase{"gap", gps(GpsReason::Gap, 0.6), "GoPro GPS not used: a gap of 0.6 s in the samples."},
        SentenceCase{"jumps", gps(GpsReason::JumpsOrRepeats, 4), "GoPro GPS not used: 4 positions jump or repeat."},
        SentenceCase{"off_track_shortest_text", gps(GpsReason::OffTrack, (1 - 0.98) * 100),
                     "GoPro GPS not used: 2.0000000000000018% of positions more than 3 m from the track."},
        SentenceCase{"off_track_small_never_in_exponent_form", gps(GpsReason::OffTrack, 1e-7),
                     "GoPro GPS not used: 0.0000001% of positions more than 3 m from the track."},
        SentenceCase{"median", gps(GpsReason::MedianDistance, 2), "GoPro GPS not used: the median distance to the track is 2.0 m."},
        SentenceCase{"lap_scatter", gps(GpsReason::LapScatter, 1.26), "GoPro GPS not used: the lap offsets scatter by 1.3 frames."},
        SentenceCase{"no_laps", gps(GpsReason::TooFewLaps, 0),
                     "GoPro GPS not used: 0 laps have a usable GPS offset, but 2 laps are required."},
        SentenceCase{"one_lap", gps(GpsReason::TooFewLaps, 1),
                     "GoPro GPS not used: 1 lap has a usable GPS offset, but 2 laps are required."},
        SentenceCase{"outside", gps(GpsReason::OutsideSession), "GoPro GPS not used: the camera's GPS time lies outside the session."},
        SentenceCase{"edge", gps(GpsReason::EdgeOfWindow), "GoPro GPS not used: the best offset lies at the edge of the search window."},
        SentenceCase{"no_motion", motion(MotionReason::NoMotion), "Motion not used: the video carries no motion data."},
        SentenceCase{"short_overlap", motion(MotionReason::ShortOverlap, 200),
                     "Motion not used: the video and the session overlap for 200 s, less than 300 s."},
        SentenceCase{"short_overlap_fraction", motion(MotionReason::ShortOverlap, 12.5),
                     "Motion not used: the video and the session overlap for 12.5 s, less than 300 s."},
        SentenceCase{"disagree", motion(MotionReason::Disagree, 3), "Motion not used: the two signals disagree by 3.0 frames."},
        SentenceCase{"scatter", motion(MotionReason::Scatter, 1.2), "Motion not used: the offset scatters by 1.2 frames over the video."},
        SentenceCase{"unclear", motion(MotionReason::Unclear, 1.4), "Motion not used: the match is not clear (peak ratio 1.40)."},
        SentenceCase{"one_window", motion(MotionReason::FewWindows, 1),
                     "Motion not used: 1 part of the video produced an offset, fewer than the 2 needed to check the "
                     "offset over the video."},
        SentenceCase{"no_window", motion(MotionReason::FewWindows, 0),
                     "Motion not used: 0 parts of the video produced an offset, fewer than the 2 needed to check the "
                     "offset over the video."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PlainNumbers, NonFiniteValuesHaveAFixedSpelling) {
    EXPECT_EQ(plain_number(kInf), "inf");
    EXPECT_EQ(plain_number(-kInf), "-inf");
    EXPECT_EQ(plain_number(std::numeric_limits<double>::quiet_NaN()), "NaN");
    // Large values are written digit by digit too, where a default stream would print 1e+20.
    EXPECT_EQ(plain_number(1e20), "100000000000000000000");
}

TEST(ReliabilityJson, KeysInOrderAndUnboundedPeakRatio) {
    Reliability r;
    r.method = SyncMethod::Motion;
    r.frame_rate = 30;
    MotionEvidence m;
    m.overlap_s = 400;
    // An infinite ratio is a valid result and is written as the word "unbounded". JSON has no
    // infinity, and a null here could not be told apart from a missing value, which is how the NaN
    // drift below is written.
    m.peak_ratio = kInf;
    m.windows = 3;
    m.drift_frames = std::numeric_limits<double>::quiet_NaN();
    r.motion = m;
    r.rejected = {{SyncMethod::Gps, "GoPro GPS not used: the session has no GPS time."}};
    const auto j = to_json(r);
    ASSERT_TRUE(j);
    // Comparing the dumped text also fixes the key order. The library's default object type sorts
    // keys by name, which would put combination_frames first, so the result has to keep insertion
    // order.
    EXPECT_EQ(j->dump(),
              R"({"method":"motion","frame_rate":30.0,"gps":null,"motion":{"overlap_s":400.0,"peak_ratio":"unbounded",)"
              R"("accel_offset_s":0.0,"course_offset_s":0.0,"agreement_frames":0.0,"windows":3,"window_scatter_frames":0.0,)"
              R"("drift_frames":null},"combination_frames":null,"rejected":[{"method":"gps","sentence":"GoPro GPS not )"
              R"(used: the session has no GPS time."}]})");

    // Only positive infinity has a spelling for this field. Negative infinity and NaN make the
    // whole conversion fail instead of turning into null.
    r.motion->peak_ratio = -kInf;
    EXPECT_FALSE(to_json(r));
    r.motion->peak_ratio = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(to_json(r));
}

TEST(ReliabilityJson, GpsEvidenceKeys) {
    Reliability r;
    // Default evidence is enough here, as the test looks at the names and their order. Once gps is
    // set it becomes an object instead of the null seen in the motion case.
    r.gps = GpsEvidence{};
    r.gps->samples = 10;
    r.combination_frames = 1.5;
    const auto j = to_json(r);
    ASSERT_TRUE(j);
    std::vector<std::string> keys;
    for (const auto& [k, v] : (*j)["gps"].items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"samples", "used", "dop_max", "longest_gap_s", "jumps", "repeats",
                                              "median_track_m", "p99_track_m", "lap_count", "lap_offset_scatter_frames",
                                              "coarse_offset_s", "offset_s"}));
    EXPECT_EQ((*j)["combination_frames"], 1.5);
    EXPECT_EQ(method_text(SyncMethod::Landmark), "landmark");
    EXPECT_EQ(parse_method("manual"), SyncMethod::Manual);
    // Names are matched with their case: the JSON form is "gps", so "GPS" is not accepted.
    EXPECT_FALSE(parse_method("GPS"));
}

}  // namespace
