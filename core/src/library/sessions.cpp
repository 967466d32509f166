/*
 * Reads live sessions for lists, import checks and peak figures. The full list comes from one SQL
 * statement whose columns are read by position; a reader collects any column failure, and the
 * caller then keeps or drops the row as a whole. The lighter list is built on top of the full one
 * and adds a video state per session, so it leaves out the same damaged rows. Errors of the
 * statement itself end the call, unlike errors within a row.
 */
#include "library/sessions.hpp"

#include <spdlog/spdlog.h>

#include "library/value_readers.hpp"
#include "library/video_state.hpp"
#include "logging.hpp"
#include "library/telemetry.hpp"
#include "session_detail.hpp"

namespace velmora::library::sessions {
namespace {

// The row of a people table (drivers or kart_profiles, {t}) that a session's id column ({c})
// names: in the scope the session was synced in, else the signed-in scope, else the last
// scope, else any scope; of several, the first by base URL and user id. A scope setting
// that is not JSON matches nothing rather than failing the list.
#define VELMORA_PEOPLE_ROW(t, c)                                                                                   \
    "COALESCE("                                                                                                   \
    "(SELECT a.rowid FROM " t " a JOIN sync_records ar ON ar.base_url = a.base_url AND ar.account_user_id = "     \
    "a.account_user_id AND ar.record_type = 'session' AND ar.record_id = s.cloud_id WHERE a.id = s." c            \
    " ORDER BY a.base_url, a.account_user_id LIMIT 1), "                                                          \
    "(SELECT b.rowid FROM " t " b JOIN settings bs ON bs.key = 'sync_scope' AND json_valid(bs.value) WHERE b.id = " \
    "s." c " AND b.base_url = json_extract(bs.value, '$.base_url') AND b.account_user_id = "                      \
    "json_extract(bs.value, '$.account_user_id')), "                                                              \
    "(SELECT c.rowid FROM " t " c JOIN settings cs ON cs.key = 'sync_last_scope' AND json_valid(cs.value) WHERE "  \
    "c.id = s." c " AND c.base_url = json_extract(cs.value, '$.base_url') AND c.account_user_id = "               \
    "json_extract(cs.value, '$.account_user_id')), "                                                              \
    "(SELECT d.rowid FROM " t " d WHERE d.id = s." c " ORDER BY d.base_url, d.account_user_id LIMIT 1))"

// Used once for the id and once for the time. Both uses share the filter and order, so the two
// columns describe the same lap: with laps 3 and 5 both at 61200 ms, each picks lap 3.
#define VELMORA_BEST_VALID(column)                                                                              \
    "(SELECT l." column " FROM laps l WHERE l.session_id = s.id AND l.lap_time_ms > 0 AND l.lap_type = 'racing' " \
    "AND l.is_valid = 1 ORDER BY l.lap_time_ms ASC, l.lap_number ASC LIMIT 1)"

// The column order is a contract with read_row, which reads positions 0 to 30; a column added in
// the middle shifts all those after it. People rows are joined by one resolved rowid, so an id
// present in several scopes does not repeat the session. A deleted kart profile hides both its id
// and its name, while an id that resolves to no row stays, without a name.
constexpr std::string_view kAllRowsSql =
    "SELECT s.id, s.name, s.session_date, s.created_at, s.track_name, t.name, s.track_id, s.pilot, s.device_id, "
    "s.driver_id, s.sync_state, s.cloud_id, s.file_type, s.weather, "
    "CASE WHEN kp.deleted = 1 THEN NULL ELSE s.kart_profile_id END, s.session_type, s.import_status, "
    "s.import_error, s.archived_at IS NOT NULL, s.metadata, "
    "(SELECT COUNT(*) FROM laps l WHERE l.session_id = s.id), "
    "(SELECT l.lap_time_ms FROM laps l WHERE l.session_id = s.id AND l.is_best_lap = 1 "
    "ORDER BY l.lap_time_ms ASC LIMIT 1), " VELMORA_BEST_VALID("id") ", " VELMORA_BEST_VALID("lap_time_ms")
    ", s.class, dr.name, dr.short_name, CASE WHEN kp.deleted = 0 THEN kp.name END, t.short_name, t.city, s.label "
    "FROM sessions s LEFT JOIN tracks t ON t.id = s.track_id "
    "LEFT JOIN drivers dr ON dr.rowid = " VELMORA_PEOPLE_ROW("drivers", "driver_id")
    " LEFT JOIN kart_profiles kp ON kp.rowid = " VELMORA_PEOPLE_ROW("kart_profiles", "kart_profile_id")
    " WHERE s.deleted_at IS NULL ORDER BY s.session_date DESC, s.created_at DESC";

#undef VELMORA_BEST_VALID
#undef VELMORA_PEOPLE_ROW

// Reads columns in turn and keeps the first failure, so a row is judged as a whole.
class RowReader {
public:
    explicit RowReader(const db::Statement& st) : st_(st) {}
    template <class T>
    T get(int column) {
        // A failed read gives an empty value, so the caller can go through all columns without a
        // check after each one. The row means something only once error() has been looked at.
        auto v = st_.get<T>(column);
        if (v) return std::move(*v);
        if (!error_) error_ = v.error();
        return T{};
    }
    // For failures found after a column has been read, such as text that does not parse. An
    // earlier failure is kept.
    void fail(LibraryError e) {
        if (!error_) error_ = std::move(e);
    }
    const std::optional<LibraryError>& error() const { return error_; }

private:
    // Reads whatever row the statement stands on, so a reader serves one row and is made anew
    // after each step.
    const db::Statement& st_;
    std::optional<LibraryError> error_;
};

// Returns a row even when columns fail; the failures stay in the reader for the caller to judge.
SessionListRow read_row(RowReader& r) {
    using OptText = std::optional<std::string>;
    SessionListRow row;
    row.id = r.get<std::string>(0);
    row.name = r.get<std::string>(1);
    row.session_date = r.get<std::string>(2);
    row.created_at = r.get<std::string>(3);
    row.track_name = r.get<std::string>(4);
    row.track_row_name = r.get<OptText>(5);
    row.track_id = r.get<OptText>(6);
    row.pilot = r.get<OptText>(7);
    row.device_id = r.get<OptText>(8);
    row.driver_id = r.get<OptText>(9);
    row.sync_state = r.get<std::string>(10);
    row.cloud_id = r.get<OptText>(11);
    row.file_type = r.get<std::string>(12);
    row.weather = r.get<OptText>(13);
    row.kart_profile_id = r.get<OptText>(14);
    row.session_type = r.get<OptText>(15);
    row.import_status = r.get<std::string>(16);
    row.import_error = r.get<OptText>(17);
    row.archived = r.get<bool>(18);
    // Null metadata is fine and leaves the field empty; text that is not JSON marks the whole row
    // as failed.
    if (auto text = r.get<OptText>(19)) {
        row.metadata = read_json(*text);
        if (!row.metadata) r.fail(LibraryError::sqlite(0, "Conversion error from type Text at index: 19, metadata is not JSON"));
    }
    row.lap_count = r.get<std::int64_t>(20);
    row.best_lap_ms = r.get<std::optional<std::int64_t>>(21);
    auto best_id = r.get<OptText>(22);
    auto best_time = r.get<std::optional<std::int64_t>>(23);
    // Both subqueries are null when the session has no valid racing lap, and then the pair stays
    // empty.
    if (best_id && best_time) row.best_valid_racing_lap = std::pair{std::move(*best_id), *best_time};
    row.session_class = r.get<OptText>(24);
    row.driver_name = r.get<OptText>(25);
    row.driver_short_name = r.get<OptText>(26);
    row.kart_profile_name = r.get<OptText>(27);
    row.track_short_name = r.get<OptText>(28);
    row.track_city = r.get<OptText>(29);
    row.label = r.get<OptText>(30);
    return row;
}

std::string video_state_text(video::VideoState state) {
    switch (state) {
        case video::VideoState::None: return "none";
        case video::VideoState::Partial: return "partial";
        case video::VideoState::Full: return "full";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new state is not handled.
    return "none";
}

}  // namespace

// Three outcomes: an error, an empty optional when no live session has the hash, or the session's
// id.
db::Result<std::optional<Uuid>> existing_session_for_hash(db::Connection& conn, std::string_view file_hash) {
    auto id = conn.query_value<std::string>("SELECT id FROM sessions WHERE file_hash = ?1 AND deleted_at IS NULL",
                                            file_hash);
    if (!id) return std::unexpected(id.error());
    if (!*id) return std::optional<Uuid>{};
    auto parsed = uuid::parse(**id);
    // An id that is not a UUID is reported as an error rather than as "not found", which would let
    // the caller take the file for a new one.
    if (!parsed) return std::unexpected(LibraryError::schema("bad uuid in sessions.id: " + **id));
    return std::optional<Uuid>(*parsed);
}

db::Result<std::vector<SessionListRow>> all_session_rows(db::Connection& conn) {
    auto st = conn.prepare(kAllRowsSql);
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind(); !b) return std::unexpected(b.error());
    std::vector<SessionListRow> rows;
    for (;;) {
        auto more = st->step();
        // A failed step ends the whole list with an error, since there is no telling which rows
        // would have followed.
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        RowReader reader(*st);
        SessionListRow row = read_row(reader);
        // Checked before the row is stored. The log line may show an empty id when the id column
        // itself did not read.
        if (reader.error()) {
            // One damaged row must not hide the rest of the library.
            log::get("velmora::library::sessions")
                ->warn("a session row does not read and is left out of the list session_id={} error={}", row.id,
                       reader.error()->text());
            continue;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// Runs the full list query, then one video state lookup per session, so the cost grows with the
// library. A single failed lookup fails the list.
db::Result<std::vector<SessionRow>> list_sessions(db::Connection& conn) {
    auto rows = all_session_rows(conn);
    if (!rows) return std::unexpected(rows.error());
    std::vector<SessionRow> out;
    out.reserve(rows->size());
    for (auto& r : *rows) {
        // Needs r.id, so it must come before the moves below, which empty the strings of `r`.
        auto state = video::session_video_state(conn, r.id);
        if (!state) return std::unexpected(state.error());
        SessionRow row;
        row.best_lap_ms = r.best_lap_ms;
        row.id = std::move(r.id);
        row.name = std::move(r.name);
        row.session_date = std::move(r.session_date);
        row.track_name = std::move(r.track_name);
        row.sync_state = std::move(r.sync_state);
        row.video_state = video_state_text(*state);
        // Sessions without metadata pass a null pointer here rather than being skipped.
        row.time = session_detail::metadata_fields(r.metadata ? &*r.metadata : nullptr).time;
        row.track_short_name = std::move(r.track_short_name);
        row.pilot = std::move(r.pilot);
        row.cloud_id = std::move(r.cloud_id);
        row.device_id = std::move(r.device_id);
        row.lap_count = r.lap_count;
        out.push_back(std::move(row));
    }
    return out;
}

// Laps come in lap number order. A session without racing laps, or an unknown id, passes an empty
// list of laps on to the fetch.
db::Result<std::vector<telemetry_pack::LapChannels>> racing_lap_channels(db::Connection& conn,
                                                                         std::string_view session_id) {
    // Built once, on the first call, and shared by later ones. The channel list limits what is
    // fetched for each lap.
    static const std::optional<std::vector<std::string>> kKeys{
        std::vector<std::string>{"rpm", "egt", "water_temp", "speed", "gps_speed", "lat_g", "lon_g", "gps_latacc",
                                 "gps_lonacc"}};
    auto ids = conn.query_rows<std::string>(
        "SELECT id FROM laps WHERE session_id = ?1 AND lap_type = 'racing' ORDER BY lap_number", session_id);
    if (!ids) return std::unexpected(ids.error());
    std::vector<Uuid> lap_ids;
    // A lap whose id is not a UUID is passed over, so the result can cover fewer laps than the
    // query found.
    for (const auto& [id] : *ids)
        if (auto parsed = uuid::parse(id)) lap_ids.push_back(*parsed);
    return telemetry::fetch_lap_channels(conn, lap_ids, kKeys);
}

}  // namespace velmora::library::sessions
