#pragma once
// The live sessions of the library as lists show them: one query with names, dates, track,
// lap counts, best laps and the resolved driver and kart profile; the desktop's lighter
// rows with each session's video state; the hash lookup every import path runs first; and
// the racing laps' channels that the dashboard's peaks read. All are reads.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "library/db.hpp"
#include "telemetry_pack.hpp"
#include "uuid.hpp"

namespace velmora::library::sessions {

struct SessionListRow {
    std::string id;
    std::string name;
    std::string session_date;
    std::string created_at;
    std::string track_name;
    std::optional<std::string> track_row_name;  // tracks.name of the session's track
    std::optional<std::string> track_id;
    std::optional<std::string> pilot;
    std::optional<std::string> device_id;
    std::optional<std::string> driver_id;
    std::string sync_state;
    std::optional<std::string> cloud_id;
    std::string file_type;
    std::optional<std::string> weather;
    std::optional<std::string> kart_profile_id;  // none when the resolved profile is deleted
    std::optional<std::string> session_type;
    std::string import_status;
    std::optional<std::string> import_error;
    bool archived = false;
    std::optional<nlohmann::json> metadata;
    std::int64_t lap_count = 0;
    std::optional<std::int64_t> best_lap_ms;  // the lap marked best
    // The fastest valid racing lap with a positive time (id, time); equal times go to the
    // lower lap number.
    std::optional<std::pair<std::string, std::int64_t>> best_valid_racing_lap;
    std::optional<std::string> session_class;
    std::optional<std::string> driver_name;
    std::optional<std::string> driver_short_name;
    std::optional<std::string> kart_profile_name;
    std::optional<std::string> track_short_name;
    std::optional<std::string> track_city;
    std::optional<std::string> label;
    bool operator==(const SessionListRow&) const = default;
};

struct SessionRow {
    std::optional<std::int64_t> best_lap_ms;
    std::string id;
    std::string name;
    std::string session_date;
    std::string track_name;
    std::string sync_state;
    std::string video_state;  // "none", "partial", "full"
    std::optional<std::string> time;  // the metadata's "time" text
    std::optional<std::string> track_short_name;
    std::optional<std::string> pilot;
    std::optional<std::string> cloud_id;
    std::optional<std::string> device_id;
    std::int64_t lap_count = 0;
    bool operator==(const SessionRow&) const = default;
};

// The live session whose file has this hash; sessions in the trash never count.
db::Result<std::optional<Uuid>> existing_session_for_hash(db::Connection& conn, std::string_view file_hash);

// Newest session date first, then newest import. A row that does not read (a column of
// the wrong type, metadata that is not JSON) is left out and logged; the others are listed.
db::Result<std::vector<SessionListRow>> all_session_rows(db::Connection& conn);

db::Result<std::vector<SessionRow>> list_sessions(db::Connection& conn);

// The packed channels the dashboard's peaks read, of the session's racing laps.
db::Result<std::vector<telemetry_pack::LapChannels>> racing_lap_channels(db::Connection& conn,
                                                                         std::string_view session_id);

}  // namespace velmora::library::sessions
