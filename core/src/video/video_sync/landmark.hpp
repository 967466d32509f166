#pragma once
// Alignment from landmarks the user picks: for each pick, the moment the kart passed closest
// to the clicked spot on the picked lap; the picks must be unambiguous, covered by GPS and
// independent of one another, and their offsets must agree. The same module re-checks such
// a result when it arrives as evidence.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/record_codec.hpp"
#include "track/alignment.hpp"

namespace velmora::video_sync::landmark {

// One GPS sample of the session, in time order.
struct GpsSample {
    double time_s = 0;
    double lat = 0;
    double lon = 0;
    std::int32_t lap_number = 0;
};

struct LandmarkPick {
    std::int32_t lap_number = 0;
    double video_s = 0;
    double lat = 0;
    double lon = 0;
    bool operator==(const LandmarkPick&) const = default;
};

struct LandmarkMatch {
    LandmarkPick pick;
    double elapsed_s = 0;  // when the kart passed closest to the spot
    double lat = 0;        // that closest point of the trace
    double lon = 0;
    double distance_m = 0;
    double offset_s = 0;   // elapsed_s − the pick's video_s
    bool operator==(const LandmarkMatch&) const = default;
};

struct LandmarkSync {
    std::vector<alignment::Anchor> anchors;
    std::vector<LandmarkMatch> matches;
    double offset_s = 0;  // mean of the matches' offsets
    double spread_s = 0;  // largest minus smallest
    bool operator==(const LandmarkSync&) const = default;
};

constexpr auto describe_record(record_codec::Tag<LandmarkPick>) {
    using namespace record_codec;
    return record("LandmarkPick", required<&LandmarkPick::lap_number>("lap_number"),
                  required<&LandmarkPick::video_s>("video_s"), required<&LandmarkPick::lat>("lat"),
                  required<&LandmarkPick::lon>("lon"));
}
constexpr auto describe_record(record_codec::Tag<LandmarkMatch>) {
    using namespace record_codec;
    return record("LandmarkMatch", required<&LandmarkMatch::pick>("pick"),
                  required<&LandmarkMatch::elapsed_s>("elapsed_s"), required<&LandmarkMatch::lat>("lat"),
                  required<&LandmarkMatch::lon>("lon"), required<&LandmarkMatch::distance_m>("distance_m"),
                  required<&LandmarkMatch::offset_s>("offset_s"));
}
constexpr auto describe_record(record_codec::Tag<LandmarkSync>) {
    using namespace record_codec;
    return record("LandmarkSync", required<&LandmarkSync::anchors>("anchors"),
                  required<&LandmarkSync::matches>("matches"), required<&LandmarkSync::offset_s>("offset_s"),
                  required<&LandmarkSync::spread_s>("spread_s"));
}

inline constexpr std::size_t kMinPicks = 2;
inline constexpr std::size_t kMaxPicks = 20;

// The answer or the user's sentence.
std::expected<LandmarkSync, std::string> match_landmarks(std::span<const GpsSample> samples,
                                                         std::span<const LandmarkPick> picks, double duration_s);
std::expected<void, std::string> validate_landmark_sync_evidence(const LandmarkSync& sync, double duration_s);
// (offset, spread) of the matches.
std::expected<std::pair<double, double>, std::string> landmark_summary(std::span<const LandmarkMatch> matches);

}  // namespace velmora::video_sync::landmark
