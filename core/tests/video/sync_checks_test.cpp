// The quality checks of the synchronisations, each shown by spoiling one thing of a
// recording that otherwise synchronises.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <variant>

#include "support/synthetic_video.hpp"
#include "video/video_sync/estimate.hpp"
#include "video/video_sync/gps.hpp"
#include "video/video_sync/motion.hpp"

namespace {

using namespace velmora;
using namespace velmora::test_support;
using namespace velmora::video_sync;
using reliability::GpsReason;
using reliability::MotionReason;

constexpr double kInf = std::numeric_limits<double>::infinity();

// One unspoiled recording shared by all the cases. Its 320 s leave little above the 300 s of
// overlap that motion needs, while still enough for both methods to run.
const SyntheticRecording& base() {
    static const SyntheticRecording r = [] {
        SyntheticSpec spec;
        spec.video_s = 320;
        return make_synthetic(spec);
    }();
    return r;
}

// One way to spoil the recording and the refusal it must lead to.
struct GpsCheck {
    const char* name;
    // Changes a copy of the recording in place. The cases that touch the camera's UTC read it
    // without a test, so they rely on the synthetic fixes carrying one.
    std::function<void(SyntheticRecording&)> spoil;
    GpsReason reason;
    // What the number means depends on the reason: a count for invalid numbers and for jumps,
    // seconds for a gap, metres for the median distance, percent for fixes off the track. Reasons
    // with nothing to measure expect 0.
    double value;
    // Enough for exact counts and for the gap; the two cases that measure distances from the track
    // set a wider one.
    double tolerance = 0.01;
};

class GpsChecks : public ::testing::TestWithParam<GpsCheck> {};

TEST_P(GpsChecks, RejectWithTheirReason) {
    // A copy, because the shared recording must stay unspoiled for the cases that follow.
    SyntheticRecording r = base();
    GetParam().spoil(r);
    const auto result = gps::gps_sync(r.camera, r.session);
    // The result holds either a sync or a rejection, so this has to stop the test before the
    // rejection is read out.
    ASSERT_TRUE(std::holds_alternative<reliability::GpsRejection>(result));
    const auto& rej = std::get<reliability::GpsRejection>(result);
    EXPECT_EQ(rej.reason, GetParam().reason) << reliability::gps_rejection(rej).sentence;
    EXPECT_NEAR(rej.value, GetParam().value, GetParam().tolerance) << reliability::gps_rejection(rej).sentence;
}

// A case proves its reason only if the earlier checks still pass, so each spoils as little as it
// can. The two order cases show this: swapping the times of fixes 10 and 11 leaves their positions
// alone, and an added lap start of 0 leaves the session's points alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, GpsChecks,
    ::testing::Values(
        GpsCheck{"no_fixes", [](auto& r) { r.camera.gps.clear(); }, GpsReason::NoGps, 0},
        GpsCheck{"only_2d_fixes", [](auto& r) { for (auto& f : r.camera.gps) f.fix = 2; }, GpsReason::NoGoodFix, 0},
        GpsCheck{"dop_of_two_is_not_under_two", [](auto& r) { for (auto& f : r.camera.gps) f.precision = 2; },
                 GpsReason::NoGoodFix, 0},
        GpsCheck{"an_infinite_utc", [](auto& r) { r.camera.gps[100].utc_s = kInf; }, GpsReason::InvalidNumbers, 1},
        GpsCheck{"a_negative_speed", [](auto& r) { r.camera.gps[5].speed = -1; }, GpsReason::InvalidNumbers, 1},
        GpsCheck{"a_nan_speed", [](auto& r) { r.camera.gps[5].speed = std::nan(""); }, GpsReason::InvalidNumbers, 1},
        GpsCheck{"zero_duration", [](auto& r) { r.camera.duration_s = 0; }, GpsReason::RecordingInvalid, 0},
        GpsCheck{"nan_frame_rate", [](auto& r) { r.camera.frame_rate = std::nan(""); }, GpsReason::RecordingInvalid, 0},
        GpsCheck{"session_point_out_of_range", [](auto& r) { r.session.points[3].lat = 91; },
                 GpsReason::SessionGpsInvalid, 0},
        GpsCheck{"session_times_going_back", [](auto& r) { r.session.points[3].time_s = -1; },
                 GpsReason::SessionGpsInvalid, 0},
        GpsCheck{"lap_starts_going_back", [](auto& r) { r.session.lap_starts_s.push_back(0); },
                 GpsReason::SessionGpsInvalid, 0},
        GpsCheck{"fixes_out_of_order", [](auto& r) { std::swap(r.camera.gps[10].time_s, r.camera.gps[11].time_s); },
                 GpsReason::TimesOutOfOrder, 0},
        GpsCheck{"a_gap_of_0_6_s",
                 [](auto& r) {
                     // The reference saves repeating the path; erasing changes the same list that
                     // the indices below refer to.
                     auto& g = r.camera.gps;
                     // Fixes 18 a second; leave out ten in a row and shift the rest so that
                     // the gap is 0.6 s.
                     g.erase(g.begin() + 100, g.begin() + 110);
                     // After the removal, fix 99 and fix 100 are eleven steps of 1/18 s apart,
                     // about 0.611 s, so the shift is roughly -0.011 s.
                     const double shift = 0.6 - (g[100].time_s - g[99].time_s);
                     // All later fixes move by the same amount, which keeps their spacing and
                     // leaves a single gap to report.
                     for (std::size_t i = 100; i < g.size(); ++i) g[i].time_s += shift;
                 },
                 GpsReason::Gap, 0.6},
        GpsCheck{"a_fix_30_m_away",
                 [](auto& r) { r.camera.gps[200].lat += 30 / 111320.0; }, GpsReason::JumpsOrRepeats, 2},
        GpsCheck{"a_repeated_position",
                 [](auto& r) {
                     // Both coordinates must match for a fix to count as repeated. This gives a
                     // count of 1, whereas the fix moved 30 m away gives 2, for the step out to it
                     // and the step back.
                     r.camera.gps[201].lat = r.camera.gps[200].lat;
                     r.camera.gps[201].lon = r.camera.gps[200].lon;
                 },
                 GpsReason::JumpsOrRepeats, 1},
        // North of a track that runs every way: the nearest point is a little under 2 m.
        GpsCheck{"track_2_m_to_the_side",
                 [](auto& r) { for (auto& f : r.camera.gps) f.lat += 2 / 111320.0; }, GpsReason::MedianDistance, 1.8,
                 0.15},
        GpsCheck{"two_percent_off_the_track",
                 [](auto& r) {
                     // Every 50th fix 10 m off, its neighbours kept within their travel.
                     for (std::size_t i = 0; i < r.camera.gps.size(); i += 50) r.camera.gps[i].fix = 0;
                     // One fix in 50 is the expected 2 percent. The other 49 stay on the track, so
                     // the median distance remains small and the earlier median check lets the
                     // recording through.
                     for (std::size_t i = 0; i < r.camera.gps.size(); i += 50) {
                         r.camera.gps[i].fix = 3;
                         // 10 m as degrees of latitude, at 111320 m per degree.
                         r.camera.gps[i].lat += 10 / 111320.0;
                         // At 18 fixes a second, a speed of 400 m/s allows about 22 m between
                         // neighbours, so the 10 m step does not count as a jump and the off-track
                         // check is reached.
                         r.camera.gps[i].speed = 400;
                     }
                 },
                 GpsReason::OffTrack, 2.0, 0.1},
        GpsCheck{"no_session_gps_time", [](auto& r) { r.session.gps_zero_utc_s.reset(); }, GpsReason::NoSessionGpsTime, 0},
        GpsCheck{"no_camera_utc", [](auto& r) { for (auto& f : r.camera.gps) f.utc_s.reset(); },
                 GpsReason::NoSessionGpsTime, 0},
        GpsCheck{"camera_clock_a_day_later", [](auto& r) { for (auto& f : r.camera.gps) *f.utc_s += 86400; },
                 GpsReason::OutsideSession, 0},
        GpsCheck{"one_lap_start", [](auto& r) { r.session.lap_starts_s.resize(1); }, GpsReason::TooFewLaps, 0},
        GpsCheck{"no_lap_starts", [](auto& r) { r.session.lap_starts_s.clear(); }, GpsReason::TooFewLaps, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// As for GPS, but only the reason is compared, not the measured value.
struct MotionCheck {
    const char* name;
    std::function<void(SyntheticRecording&)> spoil;
    MotionReason reason;
};

class MotionChecks : public ::testing::TestWithParam<MotionCheck> {};

TEST_P(MotionChecks, RejectWithTheirReason) {
    // Spoiled on a copy, as the shared recording serves the other cases too.
    SyntheticRecording r = base();
    GetParam().spoil(r);
    const auto result = motion::motion_sync(r.camera, r.session);
    ASSERT_TRUE(std::holds_alternative<reliability::MotionRejection>(result));
    const auto& rej = std::get<reliability::MotionRejection>(result);
    EXPECT_EQ(rej.reason, GetParam().reason) << reliability::motion_rejection(rej).sentence;
}

// Two of the cases sit beside a limit: 99 readings are refused as no motion, while the 150
// readings used further down get as far as the overlap check. The late turn rate moves the
// gyroscope alone, so acceleration and rotation each still match the session but at offsets 9
// frames apart.
INSTANTIATE_TEST_SUITE_P(
    Cases, MotionChecks,
    ::testing::Values(
        MotionCheck{"99_accelerometer_readings", [](auto& r) { r.camera.accel.resize(99); }, MotionReason::NoMotion},
        MotionCheck{"99_session_samples", [](auto& r) { r.session.accel.resize(99); }, MotionReason::NoMotion},
        MotionCheck{"a_nan_gyroscope_value", [](auto& r) { r.camera.gyro[7].y = std::nan(""); }, MotionReason::Invalid},
        MotionCheck{"camera_times_going_back", [](auto& r) { r.camera.accel[7].time_s = -1; }, MotionReason::Invalid},
        MotionCheck{"a_negative_session_speed", [](auto& r) { r.session.points[2].speed = -3; }, MotionReason::Invalid},
        MotionCheck{"a_recording_of_6000_s", [](auto& r) { r.camera.duration_s = 6000; }, MotionReason::TooLong},
        MotionCheck{"camera_motion_unrelated_to_the_session",
                    [](auto& r) {
                        // The same readings played backwards: no lag matches.
                        const auto n = r.camera.accel.size();
                        // Only the acceleration is reversed; the turn rate is left as it was.
                        std::vector<gpmf::Sample3> flipped(n);
                        for (std::size_t i = 0; i < n; ++i) {
                            flipped[i] = r.camera.accel[n - 1 - i];
                            // The original times stay in rising order. Reversing them along with
                            // the readings would be refused as invalid before any matching took
                            // place.
                            flipped[i].time_s = r.camera.accel[i].time_s;
                        }
                        r.camera.accel = flipped;
                    },
                    MotionReason::Unclear},
        MotionCheck{"turn_rate_0_3_s_late",
                    // 9 frames at 30 fps between the acceleration and the turn-rate offsets.
                    [](auto& r) { for (auto& g : r.camera.gyro) g.time_s += 0.3; }, MotionReason::Disagree},
        MotionCheck{"a_session_too_short_to_overlap",
                    [](auto& r) {
                        // Acceleration and points are cut at the same time, so the session ends at
                        // 250 s for both and cannot reach the 300 s of overlap.
                        std::erase_if(r.session.accel, [](const auto& a) { return a.time_s > 250; });
                        std::erase_if(r.session.points, [](const auto& p) { return p.time_s > 250; });
                    },
                    MotionReason::ShortOverlap}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Estimate, NoDataAtAll) {
    CameraInput camera;
    // Too few readings count as no motion data at all, even beside 500 gyroscope readings.
    camera.accel.resize(99);
    camera.gyro.resize(500);
    // A valid duration and frame rate, so that the missing data is the only thing wrong with the
    // input.
    camera.duration_s = 100;
    camera.frame_rate = 30;
    const auto outcome = estimate(camera, base().session);
    EXPECT_TRUE(outcome.no_data);
    EXPECT_FALSE(outcome.chosen);
    // With nothing to try, no method is listed as rejected and one general sentence takes the
    // place of a reason per method.
    EXPECT_TRUE(outcome.rejected.empty());
    EXPECT_EQ(outcome.sentences(), (std::vector<std::string>{"This video carries no GPS or motion data."}));
}

TEST(Estimate, NeitherMethodGivesBothSentences) {
    SyntheticRecording r = base();
    r.session.gps_zero_utc_s.reset();
    // 150 readings are enough to count as motion but last only 0.75 s, at 200 a second.
    r.camera.accel.resize(150);
    const auto outcome = estimate(r.camera, r.session);
    EXPECT_FALSE(outcome.chosen);
    // The order is fixed, GPS first and motion second, and each method gives its own reason.
    EXPECT_EQ(outcome.sentences(),
              (std::vector<std::string>{"GoPro GPS not used: the session has no GPS time.",
                                        "Motion not used: the video and the session overlap for 0.75 s, less than 300 s."}));
}

TEST(Estimate, DisagreementUsesNeither) {
    // The camera's motion is shifted by 0.1 s against its GPS: 3 frames at 30 fps.
    SyntheticRecording r = base();
    // Video time and UTC move together, so the clocks still agree and GPS alone stays consistent.
    // Only its offset changes, by 0.1 s, which puts it 3 frames from the motion offset.
    for (auto& f : r.camera.gps) {
        f.time_s += 0.1;
        *f.utc_s += 0.1;
    }
    const auto outcome = estimate(r.camera, r.session);
    ASSERT_FALSE(outcome.chosen);
    ASSERT_EQ(outcome.rejected.size(), 2u);
    EXPECT_EQ(outcome.rejected[0].method, SyncMethod::Gps);
    EXPECT_EQ(outcome.rejected[1].method, SyncMethod::Motion);
    // Both methods are listed as rejected, but they share one cause and so produce one sentence.
    ASSERT_EQ(outcome.sentences().size(), 1u);
    EXPECT_EQ(outcome.sentences()[0], "GoPro GPS and motion disagree by 3.0 frames; neither is used.");
}

struct AnchorCase {
    const char* name;
    std::vector<double> lap_starts;
    // The offsets, session time less video time, at the start and at the end of the video; between
    // them the offset runs in a straight line.
    double duration, start, end;
    // Session time first, then video time: with offset 5, a lap start at 10 s gives {10, 5}.
    std::vector<Anchor> expected;
};

class AnchorsForOffsets : public ::testing::TestWithParam<AnchorCase> {};

TEST_P(AnchorsForOffsets, Place) {
    const auto& c = GetParam();
    // Anchors compare exactly, so the expected pairs use whole numbers that come out without
    // rounding.
    EXPECT_EQ(anchors_for_offsets(c.lap_starts, c.duration, c.start, c.end), c.expected);
}

// Two lap starts inside the video are needed, otherwise its two ends serve as anchors. In the
// first case 130 maps to video time 125, past the end at 100, so 70 is the last one used. With
// offsets 5 and 6 the end lands on 106. Offsets 5 and -95 over 100 s cancel the passing of time, a
// rate of 1 - 100 / 100 = 0, so no anchors can be placed.
INSTANTIATE_TEST_SUITE_P(
    Cases, AnchorsForOffsets,
    ::testing::Values(
        AnchorCase{"first_and_last_lap_start_inside", {10, 70, 130}, 100, 5, 5, {{10, 5}, {70, 65}}},
        AnchorCase{"one_lap_start_inside_falls_back_to_the_ends", {10}, 100, 5, 5, {{5, 0}, {105, 100}}},
        AnchorCase{"no_lap_start_inside", {200, 300}, 100, 5, 5, {{5, 0}, {105, 100}}},
        AnchorCase{"drift_moves_the_end", {}, 100, 5, 6, {{5, 0}, {106, 100}}},
        AnchorCase{"lap_start_at_video_zero", {5, 50}, 100, 5, 5, {{5, 0}, {50, 45}}},
        AnchorCase{"infinite_lap_starts_are_skipped", {kInf, 10, 70}, 100, 5, 5, {{10, 5}, {70, 65}}},
        AnchorCase{"zero_duration", {10}, 0, 5, 5, {}},
        AnchorCase{"rate_not_positive", {10}, 100, 5, -95, {}},
        AnchorCase{"infinite_offset", {10}, 100, kInf, kInf, {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
