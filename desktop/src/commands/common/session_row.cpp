/*
 * Writes session rows as JSON objects whose key order is the order of the assignments, since
 * ordered_json keeps insertion order.
 */
#include "commands/common/session_row.hpp"

#include <nlohmann/json.hpp>

namespace velmora::commands::common {
namespace {

template <typename T>
nlohmann::ordered_json or_null(const std::optional<T>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

}  // namespace

// Moving a line here moves the member in the output. A key that `into` already holds is
// overwritten at its old position, not appended.
void write_video_session_row(nlohmann::ordered_json& into, const SessionRow& row) {
    into["id"] = row.id;
    into["name"] = row.name;
    into["session_date"] = row.session_date;
    into["session_time"] = or_null(row.time);
    into["track_name"] = row.track_name;
    into["track_short_name"] = or_null(row.track_short_name);
    into["pilot"] = or_null(row.pilot);
    into["lap_count"] = row.lap_count;
    into["best_lap_time_ms"] = or_null(row.best_lap_ms);
    into["sync_state"] = row.sync_state;
    into["cloud_id"] = or_null(row.cloud_id);
    into["device_id"] = or_null(row.device_id);
    into["video"] = row.video_state;
}

// Starts from an explicit array so that no rows give []; a default-constructed value would be
// written as null.
nlohmann::ordered_json session_rows_json(const std::vector<SessionRow>& rows) {
    auto list = nlohmann::ordered_json::array();
    for (const auto& row : rows) {
        auto object = nlohmann::ordered_json::object();
        write_video_session_row(object, row);
        list.push_back(std::move(object));
    }
    return list;
}

}  // namespace velmora::commands::common
