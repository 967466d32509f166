#pragma once
// The peak figures of a session over its racing laps, for the dashboard and the session
// page. Reads only, under the caller's library lock.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "library/store/db.hpp"
#include "analysis/peaks.hpp"

namespace velmora::library::dashboard {

// Sessions created before this instant (2026-07-12T00:00:00Z) never show acceleration.
inline constexpr std::int64_t kAccelerationStartUnixS = 1'783'814'400;

// The figures of the session's racing laps; the acceleration figures only when measured.
db::Result<peaks::SessionPeaks> session_peaks(db::Connection& conn, std::string_view session_id);

// Created at or after the acceleration start and logging an acceleration channel.
db::Result<bool> acceleration_measured(db::Connection& conn, std::string_view session_id);

struct SessionPeaksReply {
    std::string session_id;  // as the caller gave it
    std::int64_t racing_lap_count = 0;
    peaks::SessionPeaks peaks;  // the nine figures; the flags are not answered
    bool acceleration_measured = false;
};

// None when no live session has that id (or its import status is null).
db::Result<std::optional<SessionPeaksReply>> session_peaks_read(db::Connection& conn, std::string_view session_id);

// {"session_id", "racing_lap_count", the nine figures, "acceleration_measured"}.
std::string to_json_text(const SessionPeaksReply& reply);

// The home screen's answer from the library alone: the latest analysed sessions with their
// peaks, the pilots' roster, the recent imports, the recently driven tracks and the counts
// of sessions without a driver or weather. The slots the cloud's tiles fill are empty. A
// document tree: keys leave in byte order.
db::Result<nlohmann::json> dashboard(db::Connection& conn);

// The live local session that carries the cloud's session id; none when there is none.
db::Result<std::optional<std::string>> local_session_for_cloud_id(db::Connection& conn, std::string_view cloud_id);

// The roster's id of a pilot key: the first 16 bytes of SHA-256("pilot:" + key), unchanged.
std::string roster_driver_id(std::string_view pilot_key);

}  // namespace velmora::library::dashboard
