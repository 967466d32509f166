#pragma once
// The automatic alignment of one recording with one session: GPS and motion are both run,
// judged and combined, and the chosen offset becomes two sync anchors. Every method left
// unused leaves a sentence that says why.
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "track/alignment.hpp"
#include "video/video_sync/evidence.hpp"
#include "video/video_sync/inputs.hpp"

namespace velmora::video_sync {

using alignment::Anchor;

struct SyncOutcome {
    std::optional<SyncMethod> chosen;  // gps or motion
    Reliability reliability;           // meaningful when chosen
    std::vector<Anchor> anchors;       // two when chosen
    std::vector<Rejection> rejected;   // GPS first, then motion
    bool no_data = false;              // neither GPS fixes nor enough motion readings

    // The user's sentences, each once, in order.
    std::vector<std::string> sentences() const;
};

SyncOutcome estimate(const CameraInput& camera, const SessionSignals& session);

// Two anchors on the line from `start_offset_s` at video 0 to `end_offset_s` at the video's
// end: at the first and last lap starts the video shows, else at the video's two ends; none
// when even those do not move forward.
std::vector<Anchor> anchors_for_offsets(std::span<const double> lap_starts_s, double duration_s, double start_offset_s,
                                        double end_offset_s);

}  // namespace velmora::video_sync
