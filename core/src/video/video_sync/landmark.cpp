/*
 * Derives a recording's offset from spots the user marked on the map, each tied to a video time
 * and a lap. For each pick it finds where that lap's GPS trace passes closest to the spot, and the
 * session time there minus the video time is one offset. Picks that are too far away, ambiguous or
 * not independent are refused with a sentence for the user. The offsets must agree closely; their
 * mean then gives the anchors. A second entry point checks a finished result again from the values
 * it carries, using the same geometry and the same summary.
 */
#include "video/video_sync/landmark.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "video/video_sync/estimate.hpp"

namespace velmora::video_sync::landmark {

namespace {

constexpr double kMetresPerDegree = 111320.0;
constexpr double kDegToRad = 0.017453292519943295;
// The limits as tested: a hair above the round figure, so that values equal to it within
// rounding pass.
constexpr double kMaxSpotDistanceM = 25.00000001;
constexpr double kMaxGapS = 0.50000001;
constexpr double kSamePassageS = 0.50000001;
constexpr double kSecondPassageS = 1.0;
constexpr double kSecondPassageM = 1.0;
constexpr double kMaxSpreadS = 0.10000001;
// Slack for comparing stored values with recomputed ones, in seconds for offsets and in metres for
// distances.
constexpr double kEvidenceTolerance = 1e-7;
constexpr double kMaxSpotDistanceShownM = 25;

bool valid_position(double lat, double lon) {
    return std::isfinite(lat) && std::isfinite(lon) && std::fabs(lat) <= 90 && std::fabs(lon) <= 180;
}

std::string picks_sentence() {
    return fmt::format("Choose between {} and {} independent landmark references.", kMinPicks, kMaxPicks);
}

std::string video_time_sentence(double video_s, double duration_s) {
    return fmt::format("Video time {:.3f}s is outside this {:.3f}s recording. Choose a frame inside it.", video_s,
                       duration_s);
}

// The point of one GPS segment that lies closest to the spot, with its interpolated time. `gap_s`
// is the time between the segment's two samples, not a distance in time from the spot.
struct Passage {
    double time_s = 0;
    double lat = 0;
    double lon = 0;
    double distance_m = 0;
    double gap_s = 0;
};

// Gives one entry for each pair of neighbouring samples in the picked lap, in time order. It works
// in metres with the spot at the origin, so the length of a position vector is its distance from
// the spot.
std::vector<Passage> passages(std::span<const GpsSample> samples, const LandmarkPick& pick) {
    const double cos_lat = std::cos(pick.lat * kDegToRad);
    const auto local = [&](const GpsSample& s) {
        return std::pair{cos_lat * kMetresPerDegree * (s.lon - pick.lon), kMetresPerDegree * (s.lat - pick.lat)};
    };
    std::vector<Passage> out;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        const GpsSample& a = samples[i - 1];
        const GpsSample& b = samples[i];
        // A segment that crosses a lap boundary belongs to neither lap and is left out.
        if (a.lap_number != pick.lap_number || b.lap_number != pick.lap_number) continue;
        const auto [ax, ay] = local(a);
        const auto [bx, by] = local(b);
        const double dx = bx - ax;
        const double dy = by - ay;
        const double dd = dx * dx + dy * dy;
        // The share of the way from a to b at which the segment is closest to the origin, held to
        // its ends. From (-3, 4) to (7, 4) it is 30 / 100 = 0.3, which lands on (0, 4) at a
        // distance of 4 m. Segments of 0.1 mm or less use their first sample, which avoids
        // dividing by almost nothing.
        const double u = dd <= 1e-8 ? 0.0 : std::clamp(-(ax * dx + ay * dy) / dd, 0.0, 1.0);
        Passage p;
        p.time_s = a.time_s + u * (b.time_s - a.time_s);
        p.lat = a.lat + u * (b.lat - a.lat);
        p.lon = a.lon + u * (b.lon - a.lon);
        p.distance_m = std::hypot(ax + u * dx, ay + u * dy);
        p.gap_s = b.time_s - a.time_s;
        out.push_back(p);
    }
    return out;
}

// Takes the time of the first sample in each run of equal lap numbers, so the very first sample
// counts as a start too, even if the data begins in the middle of a lap.
std::vector<double> lap_starts_of(std::span<const GpsSample> samples) {
    std::vector<double> starts;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (i == 0 || samples[i].lap_number != samples[i - 1].lap_number) starts.push_back(samples[i].time_s);
    }
    return starts;
}

bool near(double a, double b) { return std::fabs(a - b) <= kEvidenceTolerance; }

}  // namespace

// Returns the mean offset and the spread, which is the largest offset minus the smallest. Both the
// matching and the later check of stored evidence go through here, so they share one rule for the
// number of picks and the allowed spread.
std::expected<std::pair<double, double>, std::string> landmark_summary(std::span<const LandmarkMatch> matches) {
    if (matches.size() < kMinPicks || matches.size() > kMaxPicks) return std::unexpected(picks_sentence());
    for (const auto& m : matches) {
        if (!std::isfinite(m.offset_s)) return std::unexpected(picks_sentence());
    }
    double lo = matches.front().offset_s;
    double hi = lo;
    for (const auto& m : matches) {
        lo = std::min(lo, m.offset_s);
        hi = std::max(hi, m.offset_s);
    }
    const double spread = hi - lo;
    if (spread > kMaxSpreadS) {
        return std::unexpected(fmt::format(
            "The landmark timings disagree by {:.3f}s (maximum {:.3f}s). Check the chosen frames and laps.", spread, 0.1));
    }
    const double n = static_cast<double>(matches.size());
    double offset = 0;
    // Each offset is divided before it is added, so the sum stays in the range of the offsets
    // themselves.
    for (const auto& m : matches) offset += m.offset_s / n;
    return std::pair{offset, spread};
}

// Picks are handled in order and the first problem ends the run, so no partial result is returned.
std::expected<LandmarkSync, std::string> match_landmarks(std::span<const GpsSample> samples,
                                                         std::span<const LandmarkPick> picks, double duration_s) {
    if (!(std::isfinite(duration_s) && duration_s > 0)) {
        return std::unexpected("The recording must have a finite, positive duration.");
    }
    if (samples.size() < 2) return std::unexpected("At least two GPS samples are needed to match a spot.");
    for (const auto& s : samples) {
        if (!std::isfinite(s.time_s) || s.time_s < 0 || !valid_position(s.lat, s.lon)) {
            return std::unexpected("GPS samples must contain valid coordinates and finite, nonnegative times.");
        }
    }
    for (std::size_t i = 1; i < samples.size(); ++i) {
        // Strictly increasing times give each segment a positive duration, so different points
        // along the trace have different times.
        if (!(samples[i].time_s > samples[i - 1].time_s)) {
            return std::unexpected("GPS sample times must move strictly forward. Reload the session telemetry.");
        }
    }
    if (picks.size() < kMinPicks || picks.size() > kMaxPicks) return std::unexpected(picks_sentence());

    LandmarkSync sync;
    for (const LandmarkPick& pick : picks) {
        if (!std::isfinite(pick.video_s) || pick.video_s < 0 || pick.video_s > duration_s) {
            return std::unexpected(video_time_sentence(pick.video_s, duration_s));
        }
        if (!valid_position(pick.lat, pick.lon)) {
            return std::unexpected("Choose a spot with valid latitude and longitude on the map.");
        }
        const auto found = passages(samples, pick);
        if (found.empty()) {
            return std::unexpected(fmt::format("Lap {} has no GPS segments. Choose another lap.", pick.lap_number));
        }
        const Passage* nearest = &found.front();
        for (const Passage& p : found) {
            // The strict comparison keeps the earliest of equally close passages.
            if (p.distance_m < nearest->distance_m) nearest = &p;
        }
        if (nearest->distance_m > kMaxSpotDistanceM) {
            return std::unexpected(fmt::format(
                "This spot is {:.1f}m from lap {}'s trace (maximum {}m). Choose a spot on that lap's driven route.",
                nearest->distance_m, pick.lap_number, kMaxSpotDistanceShownM));
        }
        for (const Passage& p : found) {
            // When the closest point is a sample, the segments on both sides report it at the same
            // distance. Both are checked, so a gap on either side is noticed whichever one was
            // kept as nearest.
            if (p.distance_m <= nearest->distance_m + 1e-8 && p.gap_s > kMaxGapS) {
                return std::unexpected(fmt::format(
                    "GPS is missing around this spot in lap {}. Choose another spot with continuous telemetry.",
                    pick.lap_number));
            }
        }
        for (const Passage& p : found) {
            // Neighbouring segments of the same drive past the spot lie within a second and are
            // ignored. With the nearest passage 2.0 m away at 30 s, one at 2.8 m and 55 s makes
            // the pick ambiguous, while one at 2.8 m and 30.6 s does not.
            if (std::fabs(p.time_s - nearest->time_s) > kSecondPassageS &&
                p.distance_m <= nearest->distance_m + kSecondPassageM) {
                return std::unexpected(fmt::format(
                    "This spot matches more than one passage in lap {}. Choose a spot that distinguishes the passages.",
                    pick.lap_number));
            }
        }
        for (const LandmarkMatch& m : sync.matches) {
            // Two picks on one passage would agree without confirming each other, so each new
            // passage must be more than half a second from those already accepted.
            if (std::fabs(m.elapsed_s - nearest->time_s) <= kSamePassageS) {
                return std::unexpected(
                    "These references describe the same passage. Choose another spot or a different lap more than "
                    "0.5s apart.");
            }
        }
        // The last value is this pick's own offset: a passage at 130.2 s seen at video 12.0 s
        // gives 118.2 s.
        sync.matches.push_back({pick, nearest->time_s, nearest->lat, nearest->lon, nearest->distance_m,
                                nearest->time_s - pick.video_s});
    }
    auto summary = landmark_summary(sync.matches);
    if (!summary) return std::unexpected(summary.error());
    sync.offset_s = summary->first;
    sync.spread_s = summary->second;
    const auto starts = lap_starts_of(samples);
    // The same offset at both ends means no drift, so both anchors lie exactly that far from their
    // video times.
    sync.anchors = anchors_for_offsets(starts, duration_s, sync.offset_s, sync.offset_s);
    if (sync.anchors.size() < 2) return std::unexpected("The landmark offset cannot produce finite recording anchors.");
    return sync;
}

// Rebuilds each derived value from the stored picks and matches and compares it with what was
// reported. It does not see the GPS samples, so it shows that the record agrees with itself, not
// that the trace really passed there.
std::expected<void, std::string> validate_landmark_sync_evidence(const LandmarkSync& sync, double duration_s) {
    if (!(std::isfinite(duration_s) && duration_s > 0)) {
        return std::unexpected("The recording must have a finite, positive duration.");
    }
    if (sync.anchors.size() < 2) return std::unexpected("At least two landmark anchors are required.");
    if (auto message = alignment::validate_anchors(sync.anchors)) return std::unexpected(*message);
    for (const auto& a : sync.anchors) {
        if (!(a.video_s >= 0 && a.video_s <= duration_s) ||
            !(std::fabs(a.elapsed_s - a.video_s - sync.offset_s) <= kEvidenceTolerance)) {
            return std::unexpected("The landmark anchors do not carry the reported offset.");
        }
    }
    for (const auto& m : sync.matches) {
        const bool ok = std::isfinite(m.elapsed_s) && m.elapsed_s >= 0 && valid_position(m.pick.lat, m.pick.lon) &&
                        valid_position(m.lat, m.lon) && std::isfinite(m.pick.video_s) && m.pick.video_s >= 0 &&
                        m.pick.video_s <= duration_s && std::isfinite(m.distance_m) && m.distance_m >= 0 &&
                        m.distance_m <= kMaxSpotDistanceShownM && std::isfinite(m.offset_s) &&
                        std::fabs(m.offset_s - (m.elapsed_s - m.pick.video_s)) <= kEvidenceTolerance;
        if (!ok) return std::unexpected("The landmark matches contain invalid evidence.");
    }
    for (std::size_t i = 0; i < sync.matches.size(); ++i) {
        // Compares each pair once, since stored matches need not be in time order.
        for (std::size_t j = i + 1; j < sync.matches.size(); ++j) {
            if (std::fabs(sync.matches[i].elapsed_s - sync.matches[j].elapsed_s) <= kSamePassageS) {
                return std::unexpected("The landmark references do not describe independent passages.");
            }
        }
    }
    for (const auto& m : sync.matches) {
        // Uses the same projection around the pick as the matching did; another formula would give
        // slightly different distances and fail the narrow tolerance.
        const double d = std::hypot(std::cos(m.pick.lat * kDegToRad) * kMetresPerDegree * (m.lon - m.pick.lon),
                                    kMetresPerDegree * (m.lat - m.pick.lat));
        if (!near(d, m.distance_m)) return std::unexpected("The landmark distances do not agree with their coordinates.");
    }
    // Also repeats the limits on the number of matches and on their spread, which are not tested
    // separately here.
    auto summary = landmark_summary(sync.matches);
    if (!summary) return std::unexpected(summary.error());
    if (!std::isfinite(sync.offset_s) || !std::isfinite(sync.spread_s) || !near(sync.offset_s, summary->first) ||
        !near(sync.spread_s, summary->second)) {
        return std::unexpected("The landmark summary does not agree with its evidence.");
    }
    return {};
}

}  // namespace velmora::video_sync::landmark
