/*
 * Adds journal and naming facts to JSON that the session reads have already built, looking each
 * one up by session id on the caller's connection. The list and the detail share one helper for
 * the revision and the pilot source, and the detail also gets its track's naming. A lookup that
 * fails leaves its key out or gives null or false, so the reads still answer.
 */
#include "seam/writes.hpp"

#include <cstdint>
#include <tuple>

#include <nlohmann/json.hpp>

#include "library/journal/revisions.hpp"

namespace velmora::seam::writes {
namespace {

namespace db = library::db;
using nlohmann::json;

json text_or_null(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

// Both reads add "sync_revision" only when it reads, and "pilot_source" always.
void add_revision_and_pilot(db::Connection& conn, std::string_view session_id, json& session) {
    if (auto revision = library::journal::session_sync_revision(conn, session_id)) session["sync_revision"] = *revision;
    session["pilot_source"] = text_or_null(pilot_source_of(conn, session_id));
}

struct TrackNaming {
    std::optional<std::string> name_state;
    std::optional<std::string> osm_next_try_at;
    bool admin_set = false;
};

// The empty naming when the session has no track or the read fails.
TrackNaming track_naming(db::Connection& conn, std::string_view session_id) {
    static constexpr std::string_view kSql =
        "SELECT t.name_state, t.osm_next_try_at, t.name_admin_set FROM sessions s JOIN tracks t ON t.id = s.track_id "
        "WHERE s.id = ?1";
    auto row = conn.query_row<std::optional<std::string>, std::optional<std::string>, std::int64_t>(kSql, session_id);
    // The outer test is a failed query, the inner one no row; the inner JOIN gives no row for a
    // session whose track_id is NULL.
    if (!row || !*row) return {};
    auto& [state, next_try, admin_set] = **row;
    return {std::move(state), std::move(next_try), admin_set != 0};
}

}  // namespace

std::optional<std::string> pilot_source_of(db::Connection& conn, std::string_view session_id) {
    auto value = conn.query_value<std::optional<std::string>>("SELECT pilot_source FROM sessions WHERE id = ?1",
                                                              session_id);
    // Only the query result and the row are tested here; a NULL column is the third layer and
    // passes through the return as an empty optional.
    if (!value || !*value) return std::nullopt;
    return std::move(**value);
}

json with_detail_revision(db::Connection& conn, std::string_view session_id, json detail) {
    // Setting a key by name on an array or a text would throw, and on a JSON null would turn it
    // into an object.
    if (!detail.is_object()) return detail;
    add_revision_and_pilot(conn, session_id, detail);
    const TrackNaming naming = track_naming(conn, session_id);
    detail["track_name_state"] = text_or_null(naming.name_state);
    detail["track_osm_next_try_at"] = text_or_null(naming.osm_next_try_at);
    detail["track_name_admin_set"] = naming.admin_set;
    return detail;
}

json with_list_revisions(db::Connection& conn, json list) {
    if (!list.is_object()) return list;
    const auto sessions = list.find("sessions");
    if (sessions == list.end() || !sessions->is_array()) return list;
    for (auto& session : *sessions) {
        if (!session.is_object()) continue;
        const auto id = session.find("id");
        if (id == session.end() || !id->is_string()) continue;
        const std::string session_id = id->get<std::string>();
        add_revision_and_pilot(conn, session_id, session);
    }
    return list;
}

}  // namespace velmora::seam::writes
