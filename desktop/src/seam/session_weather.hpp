#pragma once
// The measured weather of a session as the front end reads it from the library.
#include <string_view>

#include "library/db.hpp"
#include "seam/reply.hpp"

namespace velmora::seam::session_weather {

inline constexpr std::string_view kNotSyncedCode = "weather_not_synced";
inline constexpr std::string_view kNotSyncedText =
    "The measured weather shows after this session has synced to the cloud.";

// GET /sessions/{id}/weather: the stored weather, null when none is stored, 404 for a session
// that is missing or in the trash, 400 "weather_not_synced" before the session reached the cloud.
Reply local_weather(library::db::Connection& conn, std::string_view session_id);

}  // namespace velmora::seam::session_weather
