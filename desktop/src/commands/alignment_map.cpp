/*
 * Reads one session and its track in a single query and shapes the row into the JSON the alignment
 * map draws. The command fetches the shared library and the session id, alignment_map_facts takes
 * the library lock, and the _impl function does the query on a library that is already locked.
 */
#include "commands/alignment_map.hpp"

#include <optional>

#include "app/dispatcher.hpp"
#include "library/store/library.hpp"

namespace velmora::commands::alignment_map {

std::expected<nlohmann::ordered_json, std::string> alignment_map_facts_impl(::velmora::library::Library& lib,
                                                                            std::string_view session_id) {
    using OS = std::optional<std::string>;
    using OD = std::optional<double>;
    // The LEFT JOIN keeps a session without a track: its row still comes back, with the track
    // columns null. A deleted session gives no row.
    auto row = lib.connection().query_row<OS, OS, OD, OD, OD, OD, OS, OD, OD>(
        "SELECT t.id, t.name, t.start_finish_lat, t.start_finish_lon, t.start_finish_heading_deg, "
        "t.start_finish_width_m, t.start_finish_source, s.device_start_lat, s.device_start_lon FROM sessions s LEFT "
        "JOIN tracks t ON t.id = s.track_id WHERE s.id = ?1 AND s.deleted_at IS NULL",
        session_id);
    // Two layers: the outer one fails when the query does, the inner one is empty when no row
    // matched.
    if (!row) return std::unexpected(row.error().message);
    if (!*row) return std::unexpected(std::string("This session is not in the library."));
    const auto& [track_id, track_name, lat, lon, heading, width, source, start_lat, start_lon] = **row;
    using Json = nlohmann::ordered_json;
    Json out = Json::object();
    out["track_id"] = track_id ? Json(*track_id) : Json(nullptr);
    out["track_name"] = track_name ? Json(*track_name) : Json(nullptr);
    // The line is given whole or not at all: with a width missing, for example, start_finish is
    // null. Only the source may be null inside it.
    if (lat && lon && heading && width) {
        Json line = Json::object();
        line["lat"] = *lat;
        line["lon"] = *lon;
        line["heading_deg"] = *heading;
        line["width_m"] = *width;
        line["source"] = source ? Json(*source) : Json(nullptr);
        out["start_finish"] = std::move(line);
    } else {
        out["start_finish"] = nullptr;
    }
    // A latitude without its longitude is no position, so one missing half makes the whole start
    // null.
    if (start_lat && start_lon) {
        Json start = Json::object();
        start["lat"] = *start_lat;
        start["lon"] = *start_lon;
        out["device_start"] = std::move(start);
    } else {
        out["device_start"] = nullptr;
    }
    return out;
}

std::expected<nlohmann::ordered_json, std::string> alignment_map_facts(app::AppLibrary& lib,
                                                                       std::string_view session_id) {
    // The guard lives until the return, so the query runs under the lock. A lock that cannot be
    // had and a library that is not there give the same error.
    auto guard = lib.lock();
    if (!guard || !**guard) return std::unexpected(std::string("library lock"));
    return alignment_map_facts_impl(***guard, session_id);
}

void add_alignment_map_commands(app::Dispatcher& d) {
    d.add("alignment_map_facts", [](app::Invocation& inv) -> app::CommandResult {
        auto lib = inv.shell<app::AppLibrary>("lib");
        if (!lib) return std::unexpected(lib.error());
        auto session = inv.arg<std::string>("sessionId");
        if (!session) return std::unexpected(session.error());
        return alignment_map_facts(**lib, *session);
    });
}

}  // namespace velmora::commands::alignment_map
