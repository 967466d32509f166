#pragma once
// What each automatic method measured, and the record behind a chosen offset.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "video/video_sync/inputs.hpp"

namespace velmora::video_sync {

struct GpsEvidence {
    std::uint64_t samples = 0;
    std::uint64_t used = 0;
    double dop_max = 0;
    double longest_gap_s = 0;
    std::uint64_t jumps = 0;
    std::uint64_t repeats = 0;
    double median_track_m = 0;
    double p99_track_m = 0;
    std::uint64_t lap_count = 0;
    double lap_offset_scatter_frames = 0;
    double coarse_offset_s = 0;
    double offset_s = 0;
    bool operator==(const GpsEvidence&) const = default;
};

struct MotionEvidence {
    double overlap_s = 0;
    double peak_ratio = 0;  // may be +inf
    double accel_offset_s = 0;
    double course_offset_s = 0;
    double agreement_frames = 0;
    std::uint64_t windows = 0;
    double window_scatter_frames = 0;
    double drift_frames = 0;
    bool operator==(const MotionEvidence&) const = default;
};

// A method that was not used, with the sentence the user sees.
struct Rejection {
    SyncMethod method = SyncMethod::Gps;
    std::string sentence;
    bool operator==(const Rejection&) const = default;
};

struct Reliability {
    SyncMethod method = SyncMethod::Gps;
    double frame_rate = 0;
    std::optional<GpsEvidence> gps;
    std::optional<MotionEvidence> motion;
    std::optional<double> combination_frames;
    std::vector<Rejection> rejected;
    bool operator==(const Reliability&) const = default;
};

}  // namespace velmora::video_sync
