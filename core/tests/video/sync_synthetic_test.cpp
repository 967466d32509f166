// The synchronisations against recordings whose offset is known in advance: a simulated
// drive logged by the session and filmed by the camera, also written as chapter files.
#include <gtest/gtest.h>

#include <cmath>
#include <variant>

#include "support/synthetic_video.hpp"
#include "video/gopro.hpp"
#include "video/gpmf.hpp"
#include "video/video_sync/estimate.hpp"
#include "video/video_sync/gps.hpp"
#include "video/video_sync/motion.hpp"

namespace {

using namespace velmora;
using namespace velmora::test_support;
using namespace velmora::video_sync;

// Built once and shared as a constant; tests that alter it work on a copy.
const SyntheticRecording& standard() {
    static const SyntheticRecording r = make_synthetic(SyntheticSpec{});
    return r;
}

// The frames the two methods may differ by before they are refused: 1 frame of lap scatter
// for GPS, 2 frames of disagreement for motion.
constexpr double kGpsToleranceFrames = 1.0;
// At 30 fps one frame is 0.033 s and two are 0.067 s.
constexpr double kMotionToleranceFrames = 2.0;

TEST(GpsSyncSynthetic, FindsTheKnownOffset) {
    const SyntheticSpec spec;
    const auto result = gps::gps_sync(standard().camera, standard().session);
    // The text after the check is evaluated only when the check fails. On success the result holds
    // no rejection, and reading one would throw.
    ASSERT_TRUE(std::holds_alternative<gps::GpsResult>(result))
        << reliability::gps_rejection(std::get<reliability::GpsRejection>(result)).sentence;
    const auto& r = std::get<gps::GpsResult>(result);
    EXPECT_NEAR(r.offset_s, spec.offset_s, kGpsToleranceFrames / spec.frame_rate);
    // The first estimate comes from the clocks alone, so it carries the camera clock's whole
    // error. Comparing positions afterwards removes that error, which is why the final offset
    // above is held to the true one.
    EXPECT_NEAR(r.evidence.coarse_offset_s, spec.offset_s + spec.camera_clock_error_s, 1e-3);
    EXPECT_GE(r.evidence.lap_count, 2u);
    EXPECT_LT(r.evidence.lap_offset_scatter_frames, 1.0);
    EXPECT_LT(r.evidence.median_track_m, 1.5);
    // Every fix of the recording passes the quality filter and is used.
    EXPECT_EQ(r.evidence.samples, standard().camera.gps.size());
}

struct GpsClockCase {
    const char* name;
    // Moves the clock-based first estimate away from the true offset by the same amount.
    double clock_error_s;
    // Whether the search around the first estimate still reaches the true offset.
    bool found;
};

class GpsSyncClockError : public ::testing::TestWithParam<GpsClockCase> {};

TEST_P(GpsSyncClockError, FineSearchReachesTwoSeconds) {
    SyntheticSpec spec;
    spec.camera_clock_error_s = GetParam().clock_error_s;
    // Shorter than the standard recording, as three of them are built here, one for each case.
    spec.video_s = 320;
    const auto rec = make_synthetic(spec);
    const auto result = gps::gps_sync(rec.camera, rec.session);
    if (GetParam().found) {
        ASSERT_TRUE(std::holds_alternative<gps::GpsResult>(result))
            << reliability::gps_rejection(std::get<reliability::GpsRejection>(result)).sentence;
        EXPECT_NEAR(std::get<gps::GpsResult>(result).offset_s, spec.offset_s, 1.0 / spec.frame_rate);
    } else {
        ASSERT_TRUE(std::holds_alternative<reliability::GpsRejection>(result));
        // An error of 2.5 s lies outside the 2 s searched, so the best match sits on the rim of
        // the window. That is refused, because a better one may lie beyond it.
        EXPECT_EQ(std::get<reliability::GpsRejection>(result).reason, reliability::GpsReason::EdgeOfWindow);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, GpsSyncClockError,
                         ::testing::Values(GpsClockCase{"behind_1_5_s", 1.5, true},
                                           GpsClockCase{"ahead_1_5_s", -1.5, true},
                                           GpsClockCase{"behind_2_5_s", 2.5, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MotionSyncSynthetic, FindsTheKnownOffset) {
    const SyntheticSpec spec;
    const auto result = motion::motion_sync(standard().camera, standard().session);
    ASSERT_TRUE(std::holds_alternative<motion::MotionResult>(result))
        << reliability::motion_rejection(std::get<reliability::MotionRejection>(result)).sentence;
    const auto& r = std::get<motion::MotionResult>(result);
    EXPECT_NEAR(r.offset_s, spec.offset_s, kMotionToleranceFrames / spec.frame_rate);
    EXPECT_GE(r.evidence.peak_ratio, 1.5);
    EXPECT_LE(r.evidence.agreement_frames, 2.0);
    // A scatter between windows says something only if there are at least two of them.
    EXPECT_GE(r.evidence.windows, 2u);
    EXPECT_LT(r.evidence.window_scatter_frames, 1.0);
    // The session covers the whole video, so the overlap is its full length.
    EXPECT_NEAR(r.evidence.overlap_s, spec.video_s, 0.1);
}

TEST(MotionSyncSynthetic, WithoutGpsTimeMotionIsChosen) {
    SyntheticRecording rec = standard();
    // Takes away the link between UTC and session time, so GPS cannot place the video although its
    // fixes are fine.
    rec.session.gps_zero_utc_s.reset();
    const auto outcome = estimate(rec.camera, rec.session);
    ASSERT_EQ(outcome.chosen, SyncMethod::Motion);
    // The reason for not using GPS is still reported when motion succeeds.
    EXPECT_EQ(outcome.sentences(), (std::vector<std::string>{"GoPro GPS not used: the session has no GPS time."}));
    ASSERT_EQ(outcome.anchors.size(), 2u);
    // Reading the line through the anchors at video time 0 gives the offset itself. It has a value
    // only when the anchors define a line.
    const auto at0 = alignment::elapsed_s_at(outcome.anchors, 0);
    ASSERT_TRUE(at0);
    EXPECT_NEAR(*at0, SyntheticSpec{}.offset_s, 2.0 / 30);
}

TEST(EstimateSynthetic, BothAgreeAndGpsIsUsed) {
    const SyntheticSpec spec;
    const auto outcome = estimate(standard().camera, standard().session);
    ASSERT_EQ(outcome.chosen, SyncMethod::Gps) << (outcome.sentences().empty() ? "" : outcome.sentences()[0]);
    EXPECT_TRUE(outcome.rejected.empty());
    // All three must be present: each method's evidence, and the difference between them that is
    // read next.
    ASSERT_TRUE(outcome.reliability.gps && outcome.reliability.motion && outcome.reliability.combination_frames);
    EXPECT_LE(*outcome.reliability.combination_frames, 2.0);
    ASSERT_EQ(outcome.anchors.size(), 2u);
    // Anchored at lap starts inside the video, on the line of the offset.
    for (const auto& a : outcome.anchors) EXPECT_NEAR(a.elapsed_s - a.video_s, spec.offset_s, 1.0 / spec.frame_rate);
}

TEST(EstimateSynthetic, WhenBothAgreeTheAnchorsAreTheGpsOnes) {
    // The camera's GPS 0.03 s late against its motion: the two still agree (0.9 frames at
    // 30 fps), and the anchors are placed by the GPS offset, not the motion one.
    SyntheticRecording r = standard();
    // Moving UTC together with video time leaves the clock comparison unchanged and shifts the GPS
    // offset alone.
    for (auto& f : r.camera.gps) {
        f.time_s += 0.03;
        *f.utc_s += 0.03;
    }
    const auto gps_result = gps::gps_sync(r.camera, r.session);
    ASSERT_TRUE(std::holds_alternative<gps::GpsResult>(gps_result));
    // The offset from GPS alone, kept to rebuild the expected anchors below.
    const double g = std::get<gps::GpsResult>(gps_result).offset_s;
    const auto outcome = estimate(r.camera, r.session);
    ASSERT_EQ(outcome.chosen, SyncMethod::Gps) << (outcome.sentences().empty() ? "" : outcome.sentences()[0]);
    ASSERT_TRUE(outcome.reliability.combination_frames);
    EXPECT_GT(*outcome.reliability.combination_frames, 0.5) << "the two offsets must differ to tell them apart";
    // The same offset at both ends means no drift is applied. The anchors must match exactly, as
    // even a mean of the two methods' offsets would move them.
    EXPECT_EQ(outcome.anchors, anchors_for_offsets(r.session.lap_starts_s, r.camera.duration_s, g, g));
}

TEST(MotionSyncSynthetic, AShortRecordingOverlapsTooLittle) {
    SyntheticSpec spec;
    // Under the 300 s that motion needs; the whole video overlaps, so the reported value is its
    // length.
    spec.video_s = 250;
    const auto rec = make_synthetic(spec);
    const auto result = motion::motion_sync(rec.camera, rec.session);
    ASSERT_TRUE(std::holds_alternative<reliability::MotionRejection>(result));
    const auto& r = std::get<reliability::MotionRejection>(result);
    EXPECT_EQ(r.reason, reliability::MotionReason::ShortOverlap);
    EXPECT_NEAR(r.value, 250, 0.01);
}

// Chapters written as files, read back within one budget, joined on the recording's line.
CameraInput read_back(const std::vector<Bytes>& files, const SyntheticSpec& spec) {
    std::vector<gopro::ChapterFile> chapters;
    for (std::size_t i = 0; i < files.size(); ++i) {
        mp4_meta::MemorySource src(files[i]);
        auto facts = mp4_meta::read_mp4_facts(src);
        EXPECT_TRUE(facts) << facts.error().text();
        gopro::ChapterFile f;
        // Gives GX010042.MP4, GX020042.MP4 and so on: the chapter number, then the recording
        // number that the chapters share. The single leading zero suits up to nine chapters.
        f.file_name = "GX0" + std::to_string(i + 1) + "0042.MP4";
        // The path holds the index of the file's bytes, which lets them be found again after
        // grouping has reordered the chapters.
        f.path = std::to_string(i);
        f.camera_serial = facts->camera_serial;
        f.duration_s = facts->duration_s;
        f.size_bytes = files[i].size();
        f.name = gopro::parse_chapter_name(f.file_name);
        chapters.push_back(f);
    }
    // Reversed input means the right order can come only from the grouping.
    std::reverse(chapters.begin(), chapters.end());  // picked in any order
    const auto groups = gopro::group_recordings(chapters);
    EXPECT_EQ(groups.size(), 1u);
    EXPECT_TRUE(groups[0].complete);
    CameraInput camera;
    camera.duration_s = groups[0].duration_s;
    camera.frame_rate = spec.frame_rate;
    // Declared outside the loop, so that all chapters draw on the same allowance.
    gpmf::MotionBudget budget{128u << 20, 128u << 20};
    for (std::size_t i = 0; i < groups[0].chapters.size(); ++i) {
        // Looks the bytes up by the stored index, since position i in the group need not be
        // position i in the files.
        const auto& bytes = files[std::stoul(groups[0].chapters[i].path.string())];
        mp4_meta::MemorySource src(bytes);
        auto m = gpmf::read_gopro_motion_with_budget(src, budget);
        EXPECT_TRUE(m) << m.error().text();
        // Times in a chapter count from its own start. Chapters of 150, 150 and 100 s therefore
        // shift by 0, 150 and 300 s.
        const double shift = groups[0].chapter_offsets_s[i];
        for (auto s : m->accel) camera.accel.push_back({s.time_s + shift, s.x, s.y, s.z});
        for (auto s : m->gyro) camera.gyro.push_back({s.time_s + shift, s.x, s.y, s.z});
        for (auto f : m->gps) {
            // Only the video time moves; UTC is absolute and already right in every chapter.
            f.time_s += shift;
            camera.gps.push_back(f);
        }
    }
    return camera;
}

TEST(EstimateSynthetic, ChaptersSplitAcrossFiles) {
    const SyntheticSpec spec;
    const auto files = synthetic_chapters(standard(), spec, {150, 150, 100});
    const CameraInput camera = read_back(files, spec);
    // Equal counts show that no reading is lost or doubled where the chapters join.
    EXPECT_EQ(camera.accel.size(), standard().camera.accel.size());
    EXPECT_EQ(camera.gps.size(), standard().camera.gps.size());

    const auto g = gps::gps_sync(camera, standard().session);
    ASSERT_TRUE(std::holds_alternative<gps::GpsResult>(g))
        << reliability::gps_rejection(std::get<reliability::GpsRejection>(g)).sentence;
    EXPECT_NEAR(std::get<gps::GpsResult>(g).offset_s, spec.offset_s, kGpsToleranceFrames / spec.frame_rate);

    const auto m = motion::motion_sync(camera, standard().session);
    ASSERT_TRUE(std::holds_alternative<motion::MotionResult>(m))
        << reliability::motion_rejection(std::get<reliability::MotionRejection>(m)).sentence;
    EXPECT_NEAR(std::get<motion::MotionResult>(m).offset_s, spec.offset_s, kMotionToleranceFrames / spec.frame_rate);

    const auto outcome = estimate(camera, standard().session);
    EXPECT_EQ(outcome.chosen, SyncMethod::Gps);
}

}  // namespace

namespace {

// A camera clock 0.02 % fast: the offset grows by 2 frames over the video.
SyntheticSpec drifting() {
    SyntheticSpec spec;
    spec.video_s = 320;
    // Over 320 s the camera gains 0.0002 * 320 = 0.064 s, or 1.9 frames at 30 fps.
    spec.clock_rate = 1.0002;
    return spec;
}

TEST(MotionSyncSynthetic, ADriftingClockIsFollowedByTheAnchors) {
    const SyntheticSpec spec = drifting();
    SyntheticRecording rec = make_synthetic(spec);
    // Without GPS time, motion alone has to follow the drift.
    rec.session.gps_zero_utc_s.reset();
    const auto outcome = estimate(rec.camera, rec.session);
    ASSERT_EQ(outcome.chosen, SyncMethod::Motion) << (outcome.sentences().empty() ? "" : outcome.sentences().back());
    ASSERT_TRUE(outcome.reliability.motion);
    // The drift must show in the evidence too, not only in the anchors.
    EXPECT_GT(outcome.reliability.motion->drift_frames, 1.0);
    // The anchors follow the drift: within 2 frames of the truth at both ends of the video.
    for (const double v : {30.0, spec.video_s - 30}) {
        const auto t = alignment::elapsed_s_at(outcome.anchors, v);
        ASSERT_TRUE(t);
        // The true session time includes the clock rate: at video time 290 s it is 0.058 s ahead
        // of what a constant offset would give.
        EXPECT_NEAR(*t, spec.offset_s + v * spec.clock_rate, 2.0 / spec.frame_rate) << v;
    }
}

TEST(GpsSyncSynthetic, AFastCameraClockScattersTheLaps) {
    SyntheticSpec spec;
    // Five times the drift above: 0.1 s, or 3 frames at 30 fps, in every 100 s. Offsets taken lap
    // by lap then spread by more than the one frame allowed, and GPS is refused instead of
    // averaged.
    spec.clock_rate = 1.001;
    const auto rec = make_synthetic(spec);
    const auto result = gps::gps_sync(rec.camera, rec.session);
    ASSERT_TRUE(std::holds_alternative<reliability::GpsRejection>(result));
    EXPECT_EQ(std::get<reliability::GpsRejection>(result).reason, reliability::GpsReason::LapScatter);
}

}  // namespace
