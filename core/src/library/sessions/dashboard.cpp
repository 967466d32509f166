/*
 * Computes a session's peak figures from its racing laps and writes them as JSON. The figures come
 * from the stored channels of those laps; a separate check on creation time and logged channels
 * then decides whether the two acceleration figures may stay. The reply read wraps this for one
 * live session and computes figures only once its import is ready. The text writer puts the
 * members in a fixed order by hand.
 */
#include "library/sessions/dashboard.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "library/sessions/read.hpp"
#include "library/sessions/telemetry.hpp"
#include "library/store/value_readers.hpp"
#include "telemetry/telemetry_json.hpp"
#include "base/uuid.hpp"

namespace velmora::library::dashboard {
namespace {

const std::vector<std::string> kPeakChannels{"rpm",   "egt",   "water_temp", "speed",     "gps_speed",
                                             "lat_g", "lon_g", "gps_latacc", "gps_lonacc"};
// Any one of these among a session's registered channels is enough to count as logging
// acceleration.
constexpr std::array<std::string_view, 6> kAccelerationChannels{"gps_latacc", "gps_lonacc", "latacc",
                                                                "lonacc",     "lat_g",      "lon_g"};

// Writes the comma first, so it must follow a member that is already in the object.
void append_figure(std::string& out, std::string_view key, const std::optional<double>& value) {
    out += ',';
    telemetry_json::append_key(out, key);
    telemetry_json::append_number(out, value);
}

}  // namespace

// Both conditions must hold. A missing session, a null creation time and one that does not parse
// all answer false, not an error.
db::Result<bool> acceleration_measured(db::Connection& conn, std::string_view session_id) {
    auto registered = read::registered_channels(conn, session_id);
    if (!registered) return std::unexpected(registered.error());
    auto created = conn.query_value<std::optional<std::string>>("SELECT created_at FROM sessions WHERE id = ?1",
                                                                session_id);
    if (!created) return std::unexpected(created.error());
    // The outer optional is empty when no row matched, the inner one when the column is null.
    if (!*created || !**created) return false;
    const auto instant = read_rfc3339(***created);
    // The comparison is strict, so a session created exactly at the start instant passes and one
    // created a second earlier does not.
    if (!instant || *instant < UtcTime{kAccelerationStartUnixS, 0}) return false;
    return std::ranges::any_of(*registered, [](const std::string& key) {
        return std::ranges::find(kAccelerationChannels, key) != kAccelerationChannels.end();
    });
}

// The session's trash state and import status are not looked at here; session_peaks_read checks
// them before it calls.
db::Result<peaks::SessionPeaks> session_peaks(db::Connection& conn, std::string_view session_id) {
    auto rows = conn.query_rows<std::string>(
        "SELECT id FROM laps WHERE session_id = ?1 AND lap_type = 'racing' ORDER BY lap_number", session_id);
    if (!rows) return std::unexpected(rows.error());
    std::vector<Uuid> ids;
    ids.reserve(rows->size());
    for (const auto& [text] : *rows) {
        // Laps with an id that is not a UUID are left out of the figures.
        if (const auto id = uuid::parse(text)) ids.push_back(*id);
    }
    auto laps = telemetry::fetch_lap_channels(conn, ids, kPeakChannels);
    if (!laps) return std::unexpected(laps.error());
    auto figures = peaks::session_peaks_from_laps(*laps);
    auto measured = acceleration_measured(conn, session_id);
    if (!measured) return std::unexpected(measured.error());
    // The figures are computed from all fetched channels first and the acceleration pair is
    // cleared afterwards; the other seven are not touched.
    if (!*measured) {
        figures.lateral_g_max.reset();
        figures.braking_g_min.reset();
    }
    return figures;
}

db::Result<std::optional<SessionPeaksReply>> session_peaks_read(db::Connection& conn, std::string_view session_id) {
    using Answer = std::optional<SessionPeaksReply>;
    auto status = conn.query_value<std::optional<std::string>>(
        "SELECT import_status FROM sessions WHERE id = ?1 AND deleted_at IS NULL", session_id);
    if (!status) return std::unexpected(status.error());
    // No row and a null status both end here, as an empty answer without an error.
    if (!*status || !**status) return Answer{};
    auto measured = acceleration_measured(conn, session_id);
    if (!measured) return std::unexpected(measured.error());
    SessionPeaksReply reply;
    reply.session_id = std::string(session_id);
    reply.acceleration_measured = *measured;
    // With any other status the reply still names the session and its acceleration flag, but keeps
    // a lap count of 0 and empty figures.
    if (***status == "ready") {
        auto count = conn.query_value<std::int64_t>(
            "SELECT COUNT(*) FROM laps WHERE session_id = ?1 AND lap_type = 'racing'", session_id);
        if (!count) return std::unexpected(count.error());
        // Counts the racing laps in the table, including one whose id does not parse and which the
        // figures therefore skip.
        reply.racing_lap_count = count->value_or(0);
        auto figures = session_peaks(conn, session_id);
        if (!figures) return std::unexpected(figures.error());
        reply.peaks = *figures;
    }
    return Answer(std::move(reply));
}

std::string to_json_text(const SessionPeaksReply& reply) {
    std::string out = "{";
    telemetry_json::append_key(out, "session_id");
    telemetry_json::append_text(out, reply.session_id);
    out += ",\"racing_lap_count\":" + std::to_string(reply.racing_lap_count);
    const auto& p = reply.peaks;
    append_figure(out, "rpm_min", p.rpm_min);
    append_figure(out, "rpm_max", p.rpm_max);
    append_figure(out, "water_min", p.water_min);
    append_figure(out, "water_max", p.water_max);
    append_figure(out, "egt_min", p.egt_min);
    append_figure(out, "egt_max", p.egt_max);
    append_figure(out, "speed_max", p.speed_max);
    append_figure(out, "lateral_g_max", p.lateral_g_max);
    append_figure(out, "braking_g_min", p.braking_g_min);
    // The last piece also closes the object, so a new member has to go in before it.
    out += reply.acceleration_measured ? ",\"acceleration_measured\":true}" : ",\"acceleration_measured\":false}";
    return out;
}

}  // namespace velmora::library::dashboard
