#pragma once
// The samples behind the charts: a whole session on one time line, and one lap. Each read
// is split in two: the fetch takes what the answer needs from the database (under the
// library lock) and the shaping builds the JSON text from it without the database, so a
// caller can let the lock go between them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "telemetry/lap_facts.hpp"
#include "library/store/db.hpp"
#include "telemetry/session_telemetry.hpp"
#include "formats/telemetry_pack.hpp"
#include "telemetry/telemetry_rows.hpp"
#include "base/uuid.hpp"

namespace velmora::library::read {

// A lap of a live session: its id and its session's id.
struct LapOwner {
    Uuid lap_id;
    Uuid session_id;
    bool operator==(const LapOwner&) const = default;
};
// None when no lap of a live session has that id (an id that is not a UUID included).
db::Result<std::optional<LapOwner>> lap_owner(db::Connection& conn, std::string_view lap_id);

// The short name shown for the session's driver: the driver's own, else the one made up for
// the driver's or the pilot's name. None without a session or a name to go by.
db::Result<std::optional<std::string>> session_driver_short_name(db::Connection& conn, std::string_view session_id);

struct SessionTelemetryQuery {
    std::optional<std::int32_t> downsample;  // any value switches the chart selection off
    bool all_roles = false;                  // every lap, else the racing laps only
    std::optional<session_telemetry::Window> window;
};

// What the session answer is shaped from.
struct SessionTelemetrySource {
    std::vector<telemetry_pack::LapChannels> laps;  // by first time
    LapFacts facts;
    telemetry_rows::ChannelSet registered;
    std::optional<std::string> session_time;
    std::optional<std::string> driver_short_name;
};

// None when no live session has that id.
db::Result<std::optional<SessionTelemetrySource>> fetch_session_telemetry(db::Connection& conn,
                                                                          std::string_view session_id, bool all_roles);
// {"session_time", "driver_short_name", "laps", "data"}. Consumes the source.
std::string session_telemetry_text(SessionTelemetrySource source, const SessionTelemetryQuery& query);

// Both steps on one connection.
db::Result<std::optional<std::string>> session_telemetry(db::Connection& conn, std::string_view session_id,
                                                         const SessionTelemetryQuery& query);

struct LapTelemetrySource {
    Uuid lap_id;
    std::optional<telemetry_pack::LapChannels> channels;  // none without stored samples
};

// None when no lap of a live session has that id.
db::Result<std::optional<LapTelemetrySource>> fetch_lap_telemetry(db::Connection& conn, std::string_view lap_id);
// {"lap_id", "point_count", "downsampled", "data"}. Fails with the schema error when a
// sample's time lies outside the years RFC 3339 can write.
db::Result<std::string> lap_telemetry_text(const LapTelemetrySource& source, std::optional<std::int32_t> downsample);

db::Result<std::optional<std::string>> lap_telemetry(db::Connection& conn, std::string_view lap_id,
                                                     std::optional<std::int32_t> downsample);

}  // namespace velmora::library::read
