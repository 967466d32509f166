#pragma once
// The measured weather of a session: read from the library, and fetched, fetched again or
// corrected in the cloud. The writes ask the cloud only for a signed-in account, and keep the
// cloud's answer only when it names the session and the account did not change meanwhile.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "library/store/db.hpp"
#include "seam/cloud_routes.hpp"
#include "seam/reply.hpp"
#include "seam/routes.hpp"

namespace velmora::seam::session_weather {

inline constexpr std::string_view kNotSyncedCode = "weather_not_synced";
inline constexpr std::string_view kNotSyncedText =
    "The measured weather shows after this session has synced to the cloud.";

// GET /sessions/{id}/weather: the stored weather, null when none is stored, 404 for a session
// that is missing or in the trash, 400 "weather_not_synced" before the session reached the cloud.
Reply local_weather(library::db::Connection& conn, std::string_view session_id);

inline constexpr std::string_view kOfflineCode = "weather_offline";
inline constexpr std::string_view kOfflineText = "The measured weather shows when this computer is online and signed in.";

// "/sessions/{cloud id}/fetch-weather", "/sessions/{cloud id}/retry-weather", "/sessions/{cloud id}/weather".
std::string cloud_path(routes::WeatherWrite kind, std::string_view cloud_id);

// The session's cloud id, or 404 "Session not found", 400 "weather_not_synced", or the failure.
std::expected<std::string, Reply> cloud_id_of(library::db::Connection& conn, std::string_view session_id);

// The correction to send: "rubber_level", "track_condition" and "track_temp_measured" as sent,
// in that order, every other key dropped; 400 "The weather could not be read." for a body that
// is no JSON object.
std::expected<std::string, Reply> patch_body(std::string_view body);

// Both UUIDs of the same value, or (when either is no UUID) the same bytes.
bool same_uuid(std::string_view a, std::string_view b);

// The cloud's status when it is 400..599, else 502; the cloud's non-blank "error" text, else
// "The cloud could not answer this request.".
Reply cloud_error_reply(int status, std::string_view body);

// POST …/fetch-weather, POST …/retry-weather and PATCH …/weather, as one task: the library's
// refusals, then the cloud's answer, stored for the signed-in account.
Reply answer(const cloud::CloudRoutes& ctx, routes::WeatherWrite kind, const std::string& session_id,
             const std::string& body);

}  // namespace velmora::seam::session_weather
