#pragma once
// The offset of a recording to a session from the camera's GPS fixes: a coarse offset from
// the two clocks, then a fine one from sliding the camera's track along the session's in
// steps of 0.01 s. A series of quality checks guards it; the first that fails ends the run
// with its reason. One run does at most a fixed amount of work.
#include <utility>
#include <variant>

#include "video/video_sync/evidence.hpp"
#include "video/video_sync/inputs.hpp"
#include "video/video_sync/reliability.hpp"

namespace velmora::video_sync::gps {

inline constexpr long long kWorkBudget = 50000000;

struct GpsResult {
    double offset_s = 0;
    GpsEvidence evidence;
};

std::variant<GpsResult, reliability::GpsRejection> gps_sync(const CameraInput& camera, const SessionSignals& session);

}  // namespace velmora::video_sync::gps
