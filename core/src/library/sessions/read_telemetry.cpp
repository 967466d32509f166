/*
 * Answers telemetry as JSON text for a whole session or for a single lap. Each has a fetch step
 * that copies what it needs out of the database into a source, a text step that works on that
 * source without a connection, and a wrapper that runs both. A session or lap that is not found is
 * an empty optional all the way through, kept apart from a database error. The session path also
 * gathers lap facts, registered channels and the driver's short name, which the single lap does
 * without.
 */
#include "library/sessions/read_telemetry.hpp"

#include <fmt/format.h>

#include <utility>

#include "library/people/pilot_short_names.hpp"
#include "library/sessions/read.hpp"
#include "library/sessions/telemetry.hpp"
#include "session/session_detail.hpp"

namespace velmora::library::read {

// The join ties the lap to its session's state: a lap whose session is marked deleted is answered
// as not found, although its own row may still exist.
db::Result<std::optional<LapOwner>> lap_owner(db::Connection& conn, std::string_view lap_id) {
    constexpr std::string_view kSql =
        "SELECT l.id, l.session_id FROM laps l JOIN sessions s ON s.id = l.session_id"
        " WHERE l.id = ?1 AND s.deleted_at IS NULL";
    auto st = conn.prepare(kSql);
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind(lap_id); !b) return std::unexpected(b.error());
    auto has_row = st->step();
    if (!has_row) return std::unexpected(has_row.error());
    if (!*has_row) return std::optional<LapOwner>{};
    auto lap = uuid_col(*st, 0);
    if (!lap) return std::unexpected(lap.error());
    auto session = uuid_col(*st, 1);
    if (!session) return std::unexpected(session.error());
    return std::optional<LapOwner>(LapOwner{*lap, *session});
}

// Reads three candidate names for the driver and leaves the choice to short_name_for. The query
// does not look at deleted_at; fetch_session_telemetry calls this only after session_metadata has
// found the session.
db::Result<std::optional<std::string>> session_driver_short_name(db::Connection& conn, std::string_view session_id) {
    const std::string sql = fmt::format("SELECT s.pilot, {}, {} FROM sessions s WHERE s.id = ?1", driver_name_expr(),
                                        driver_short_name_expr());
    auto row = conn.query_row<std::optional<std::string>, std::optional<std::string>, std::optional<std::string>>(
        sql, session_id);
    // The outer test is for a failed query, the inner one below for a session without a row.
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<std::string>{};
    auto& [pilot, name, short_name] = **row;
    // With no name at all there is nothing to shorten, so the names for the whole library are not
    // loaded.
    if (!pilot && !name && !short_name) return std::optional<std::string>{};
    auto names = comparison::pilot_short_names(conn);
    if (!names) return std::unexpected(names.error());
    return comparison::short_name_for(*names, short_name, name, pilot);
}

// all_roles is handed to lap_meta and so decides which laps are in the source. A session without
// laps still gives a source, with no channels or facts.
db::Result<std::optional<SessionTelemetrySource>> fetch_session_telemetry(db::Connection& conn,
                                                                          std::string_view session_id, bool all_roles) {
    auto metadata = session_metadata(conn, session_id);
    if (!metadata) return std::unexpected(metadata.error());
    if (!*metadata) return std::optional<SessionTelemetrySource>{};
    auto meta = lap_meta(conn, session_id, all_roles);
    if (!meta) return std::unexpected(meta.error());

    SessionTelemetrySource source;
    std::vector<Uuid> ids;
    ids.reserve(meta->size());
    for (const auto& [id, lap] : *meta) {
        ids.push_back(id);
        // Keyed by the bytes of the lap's UUID, so the facts can be found whatever order the laps
        // are fetched in.
        source.facts.insert_or_assign(id.bytes, LapFact{static_cast<std::uint32_t>(lap.lap_number), lap.lap_type});
    }
    // No channel list is passed here, unlike in the GPS reads, which name the few channels they
    // need.
    auto laps = telemetry::fetch_lap_channels(conn, ids);
    if (!laps) return std::unexpected(laps.error());
    source.laps = std::move(*laps);
    auto registered = registered_channels(conn, session_id);
    if (!registered) return std::unexpected(registered.error());
    for (auto& key : *registered) source.registered.insert(key);
    source.session_time = session_detail::metadata_fields((*metadata)->metadata).time;
    auto short_name = session_driver_short_name(conn, session_id);
    if (!short_name) return std::unexpected(short_name.error());
    source.driver_short_name = std::move(*short_name);
    return std::optional<SessionTelemetrySource>(std::move(source));
}

// Takes the source by value because it uses it up: the laps are freed and the texts moved out
// along the way. The selected rows must not refer into the laps, since they are used after the
// laps are gone.
std::string session_telemetry_text(SessionTelemetrySource source, const SessionTelemetryQuery& query) {
    auto selected = session_telemetry::select_session_rows_for_channels(
        source.laps, source.facts, source.registered, query.downsample, query.window, std::nullopt);
    // The packed columns are no longer needed once the rows are picked; free them before the
    // answer grows.
    source.laps.clear();
    source.laps.shrink_to_fit();
    // rows is moved and session_start is read in the same call. They are separate members, so the
    // order in which the arguments are evaluated does not matter.
    const auto response = session_telemetry::build_session_telemetry_response(
        std::move(selected.rows), std::move(source.session_time), std::move(source.driver_short_name),
        selected.session_start);
    return session_telemetry::to_json_text(response);
}

// The query is used in two places: all_roles limits what is fetched, while downsample and window
// act only when the text is made.
db::Result<std::optional<std::string>> session_telemetry(db::Connection& conn, std::string_view session_id,
                                                         const SessionTelemetryQuery& query) {
    auto source = fetch_session_telemetry(conn, session_id, query.all_roles);
    if (!source) return std::unexpected(source.error());
    if (!*source) return std::optional<std::string>{};
    return std::optional<std::string>(session_telemetry_text(std::move(**source), query));
}

db::Result<std::optional<LapTelemetrySource>> fetch_lap_telemetry(db::Connection& conn, std::string_view lap_id) {
    auto owner = lap_owner(conn, lap_id);
    if (!owner) return std::unexpected(owner.error());
    if (!*owner) return std::optional<LapTelemetrySource>{};
    const Uuid id = (*owner)->lap_id;
    // The span views the local id as a list of one and is valid only while id lives. The lap is
    // looked up with the UUID read from its row, not with the caller's text.
    auto laps = telemetry::fetch_lap_channels(conn, std::span<const Uuid>(&id, 1));
    if (!laps) return std::unexpected(laps.error());
    LapTelemetrySource source{id, std::nullopt};
    // A lap that exists but has no stored channels still gives a source, with channels empty. Only
    // a lap that lap_owner does not find gives none.
    if (!laps->empty()) source.channels = std::move(laps->front());
    return std::optional<LapTelemetrySource>(std::move(source));
}

// Missing channels are passed as a null pointer, so the response is still built for such a lap.
// The source is only read and can be used again with another downsample.
db::Result<std::string> lap_telemetry_text(const LapTelemetrySource& source, std::optional<std::int32_t> downsample) {
    const auto response = telemetry_rows::lap_telemetry_response(
        source.lap_id.bytes, source.channels ? &*source.channels : nullptr, downsample);
    auto text = telemetry_rows::to_json_text(response);
    // One sample time that cannot be written fails the whole answer; no partial text is returned.
    if (!text) return std::unexpected(LibraryError::schema("lap telemetry: a sample time cannot be written as RFC 3339"));
    return std::move(*text);
}

db::Result<std::optional<std::string>> lap_telemetry(db::Connection& conn, std::string_view lap_id,
                                                     std::optional<std::int32_t> downsample) {
    auto source = fetch_lap_telemetry(conn, lap_id);
    if (!source) return std::unexpected(source.error());
    if (!*source) return std::optional<std::string>{};
    auto text = lap_telemetry_text(**source, downsample);
    if (!text) return std::unexpected(text.error());
    return std::optional<std::string>(std::move(*text));
}

}  // namespace velmora::library::read
