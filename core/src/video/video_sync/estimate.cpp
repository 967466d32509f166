/*
 * Turns camera and session signals into two sync anchors, or into the sentences that say why no
 * method was used. The GPS and motion methods each run on the same inputs, and each result becomes
 * either an accepted result with anchors or a rejection. The last part of the estimate then weighs
 * the two: agreement picks GPS, disagreement drops both, and a lone survivor is taken with the
 * other's rejection kept beside it. Anchors come from a line through a start and an end offset,
 * pinned to lap starts where the video shows them, and an empty anchor list means failure
 * throughout.
 */
#include "video/video_sync/estimate.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <variant>

#include <fmt/format.h>

#include "video/video_sync/gps.hpp"
#include "video/video_sync/motion.hpp"
#include "video/video_sync/reliability.hpp"

namespace velmora::video_sync {

namespace {

constexpr std::size_t kMinMotionReadings = 100;
constexpr double kMaxCombinationFrames = 2;
constexpr double kMaxDriftFrames = 1;

// An empty result is the failure signal that callers test for, so the validator's own message is
// dropped here.
std::vector<Anchor> checked_pair(Anchor first, Anchor last) {
    const std::vector<Anchor> pair{first, last};
    if (alignment::validate_anchors(pair)) return {};
    return pair;
}

std::vector<Anchor> fallback(double duration_s, double start, double end) {
    if (!(std::isfinite(duration_s) && duration_s > 0) || !std::isfinite(start) || !std::isfinite(end)) return {};
    return checked_pair({start, 0.0}, {duration_s + end, duration_s});
}

}  // namespace

std::vector<Anchor> anchors_for_offsets(std::span<const double> lap_starts_s, double duration_s, double start_offset_s,
                                        double end_offset_s) {
    const double start = start_offset_s;
    const double end = end_offset_s;
    if (!(std::isfinite(duration_s) && duration_s > 0) || !std::isfinite(start) || !std::isfinite(end)) {
        return fallback(duration_s, start, end);
    }
    // Session seconds per video second, so session = start + rate * video, and the loop below
    // inverts this. With a duration of 600 and offsets 12 and 12.6 the rate is 1.001, and a lap
    // start at 112.1 falls at video 100. A rate of zero or less would make session time stand
    // still or run backwards.
    const double rate = 1 + (end - start) / duration_s;
    if (!(std::isfinite(rate) && rate > 0)) return fallback(duration_s, start, end);
    std::vector<Anchor> kept;
    for (const double t : lap_starts_s) {
        if (!std::isfinite(t)) continue;
        double v = (t - start) / rate;
        if (v == 0) v = 0.0;  // a negative zero counts as 0
        if (v >= 0 && v <= duration_s) kept.push_back({t, v});
    }
    std::stable_sort(kept.begin(), kept.end(), [](const Anchor& a, const Anchor& b) {
        return std::strong_order(a.elapsed_s, b.elapsed_s) == std::strong_ordering::less;
    });
    if (kept.empty()) return fallback(duration_s, start, end);
    const Anchor first = kept.front();
    // Walks back from the latest lap start to the first one that lies after `first` on both time
    // lines, which passes over duplicates of the first. If that widest pair fails validation no
    // shorter pair is tried, and the video's ends are used.
    for (std::size_t i = kept.size(); i-- > 1;) {
        if (kept[i].elapsed_s > first.elapsed_s && kept[i].video_s > first.video_s) {
            auto pair = checked_pair(first, kept[i]);
            if (!pair.empty()) return pair;
            break;
        }
    }
    return fallback(duration_s, start, end);
}

std::vector<std::string> SyncOutcome::sentences() const {
    if (no_data) return {"This video carries no GPS or motion data."};
    std::vector<std::string> out;
    for (const Rejection& r : rejected) {
        // A disagreement stores one sentence under both methods, and this shows it once.
        if (std::find(out.begin(), out.end(), r.sentence) == out.end()) out.push_back(r.sentence);
    }
    return out;
}

SyncOutcome estimate(const CameraInput& camera, const SessionSignals& session) {
    SyncOutcome out;
    // Motion needs enough readings from both sensors, while a single GPS fix is enough to go on
    // and get a specific rejection.
    if (camera.gps.empty() && (camera.accel.size() < kMinMotionReadings || camera.gyro.size() < kMinMotionReadings)) {
        out.no_data = true;
        return out;
    }
    auto gps_result = gps::gps_sync(camera, session);
    auto motion_result = motion::motion_sync(camera, session);

    std::optional<Rejection> gps_rejected;
    std::optional<gps::GpsResult> gps_ok;
    std::vector<Anchor> gps_anchors;
    if (const auto* r = std::get_if<reliability::GpsRejection>(&gps_result)) {
        gps_rejected = reliability::gps_rejection(*r);
    } else {
        gps_ok = std::get<gps::GpsResult>(gps_result);
        // The same offset at both ends gives a rate of exactly 1.
        gps_anchors = anchors_for_offsets(session.lap_starts_s, camera.duration_s, gps_ok->offset_s, gps_ok->offset_s);
        if (gps_anchors.empty()) {
            gps_rejected = reliability::gps_rejection({reliability::GpsReason::TimingInvalid, 0});
            // Keeps exactly one of `gps_ok` and `gps_rejected` set, which the unchecked
            // dereferences at the end rely on. The motion half keeps the same rule.
            gps_ok.reset();
        }
    }

    std::optional<Rejection> motion_rejected;
    std::optional<motion::MotionResult> motion_ok;
    std::vector<Anchor> motion_anchors;
    if (const auto* r = std::get_if<reliability::MotionRejection>(&motion_result)) {
        motion_rejected = reliability::motion_rejection(*r);
    } else {
        motion_ok = std::get<motion::MotionResult>(motion_result);
        const double o = motion_ok->offset_s;
        if (!std::isfinite(o)) {
            motion_rejected = reliability::motion_rejection({reliability::MotionReason::Invalid, 0});
            motion_ok.reset();
        } else {
            // Up to one frame of drift is ignored and a single offset serves the whole video;
            // above that the line runs between the separate start and end offsets.
            const bool drift = motion_ok->evidence.drift_frames > kMaxDriftFrames;
            motion_anchors = anchors_for_offsets(session.lap_starts_s, camera.duration_s,
                                                 drift ? motion_ok->start_offset_s : o, drift ? motion_ok->end_offset_s : o);
            if (motion_anchors.empty()) {
                motion_rejected = reliability::motion_rejection({reliability::MotionReason::Invalid, 0});
                motion_ok.reset();
            }
        }
    }

    out.reliability.frame_rate = camera.frame_rate;
    if (gps_ok && motion_ok) {
        // The disagreement in frames: offsets 0.05 s apart at 60 frames per second give 3, which
        // is over the limit of 2, so neither method is chosen.
        const double f = camera.frame_rate * std::fabs(gps_ok->offset_s - motion_ok->offset_s);
        if (f > kMaxCombinationFrames) {
            const std::string sentence = fmt::format("GoPro GPS and motion disagree by {:.1f} frames; neither is used.", f);
            out.rejected = {{SyncMethod::Gps, sentence}, {SyncMethod::Motion, sentence}};
            return out;
        }
        // The GPS offset is used as it is, not averaged with motion, whose evidence is kept as
        // confirmation.
        out.chosen = SyncMethod::Gps;
        out.anchors = gps_anchors;
        out.reliability.method = SyncMethod::Gps;
        out.reliability.gps = gps_ok->evidence;
        out.reliability.motion = motion_ok->evidence;
        out.reliability.combination_frames = f;
        return out;
    }
    if (gps_ok) {
        out.chosen = SyncMethod::Gps;
        out.anchors = gps_anchors;
        out.reliability.method = SyncMethod::Gps;
        out.reliability.gps = gps_ok->evidence;
        out.reliability.rejected = {*motion_rejected};
        out.rejected = {*motion_rejected};
        return out;
    }
    if (motion_ok) {
        out.chosen = SyncMethod::Motion;
        out.anchors = motion_anchors;
        out.reliability.method = SyncMethod::Motion;
        out.reliability.motion = motion_ok->evidence;
        out.reliability.rejected = {*gps_rejected};
        out.rejected = {*gps_rejected};
        return out;
    }
    out.rejected = {*gps_rejected, *motion_rejected};
    return out;
}

}  // namespace velmora::video_sync
