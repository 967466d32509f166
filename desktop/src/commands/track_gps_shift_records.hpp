#pragma once
// The two cloud answers the track GPS-shift commands read: the cloud session's track, and
// the track's shift as the cloud stored it.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/uuid.hpp"

namespace velmora::commands::track_gps_shift {

// GET "/sessions/{}": every other key of that answer is skipped.
struct CloudSessionIdentity {
    Uuid id;
    std::optional<Uuid> track_id;
};

// The answer to saving a track's shift; the command reads the numbers from the values.
struct CloudTrackShift {
    Uuid id;
    nlohmann::json gps_shift_lat;
    nlohmann::json gps_shift_lon;
};

std::expected<CloudSessionIdentity, std::string> read_cloud_session_identity(std::string_view body);
std::expected<CloudTrackShift, std::string> read_cloud_track_shift(std::string_view body);

}  // namespace velmora::commands::track_gps_shift
