/*
 * Reads laps, channels, metadata and related values of a session into typed results, and builds
 * the SQL that picks one driver or kart profile row when several account scopes hold the same id.
 * The reads bind the session or track id, walk the rows and convert column by column; the first
 * failure ends the read and drops what was gathered. Column readers pair a type check with a
 * parse, and conversion_failure words the error when the parse fails. The SQL builders nest:
 * rowid_choice sets the precedence, two variants fill in the stored scopes, and the name
 * expressions wrap the chosen rowid. These fragments work only inside a query that aliases the
 * sessions table as s.
 */
#include "library/sessions/read.hpp"

#include <fmt/format.h>

#include "base/iso_date.hpp"
#include "library/store/value_readers.hpp"

namespace velmora::library::read {
namespace {

constexpr int kSqliteMismatch = 20;  // SQLITE_MISMATCH

// These words become part of the error text made by conversion_failure. The return after the
// switch covers a value outside the listed enumerators.
std::string_view type_name(db::ColumnType t) {
    switch (t) {
    case db::ColumnType::Integer: return "Integer";
    case db::ColumnType::Real: return "Real";
    case db::ColumnType::Text: return "Text";
    case db::ColumnType::Blob: return "Blob";
    case db::ColumnType::Null: return "Null";
    }
    return "Null";
}

// The text of a column that must hold text; anything else is the wrapper's conversion error.
db::Result<std::string> text_of(const db::Statement& row, int column) { return row.get<std::string>(column); }

// A scope member read from a settings value, none when the value is not JSON.
std::string scope_member(std::string_view settings_alias, std::string_view member) {
    // json_extract raises an error on malformed JSON, which would fail the whole query, so CASE
    // lets it run only after json_valid. With no ELSE the result is NULL, and a comparison with
    // NULL matches no row. Both arguments are pasted into the SQL unescaped, so they must be fixed
    // names, not input.
    return fmt::format("CASE WHEN json_valid({0}.value) THEN json_extract({0}.value, '$.{1}') END", settings_alias,
                       member);
}

// SQL cannot bind table or column names as parameters, so they are pasted in from these fixed
// literals.
std::string_view table_name(PeopleTable table) {
    return table == PeopleTable::Drivers ? "drivers" : "kart_profiles";
}
std::string_view id_column(PeopleTable table) { return table == PeopleTable::Drivers ? "driver_id" : "kart_profile_id"; }

// Prepare and bind the statement first; this steps it to the end. No rows gives an empty vector,
// and a row that fails to convert discards the rows before it.
template <class T>
db::Result<std::vector<T>> collect(db::Statement& st, db::Result<T> (*read_row)(const db::Statement&)) {
    std::vector<T> out;
    for (;;) {
        auto has_row = st.step();
        if (!has_row) return std::unexpected(has_row.error());
        if (!*has_row) return out;
        auto row = read_row(st);
        if (!row) return std::unexpected(row.error());
        out.push_back(std::move(*row));
    }
}

// Reads by position, so the indexes 0 to 12 must follow the select list in laps_for_session.
// Reordering or inserting a column there means renumbering here.
db::Result<LapRow> lap_row(const db::Statement& r) {
    LapRow lap;
    auto id = uuid_col(r, 0);
    if (!id) return std::unexpected(id.error());
    lap.id = *id;
    auto session = uuid_col(r, 1);
    if (!session) return std::unexpected(session.error());
    lap.session_id = *session;
    auto number = r.get<std::int32_t>(2);
    if (!number) return std::unexpected(number.error());
    lap.lap_number = *number;
    auto time = r.get<std::int32_t>(3);
    if (!time) return std::unexpected(time.error());
    lap.lap_time_ms = *time;
    auto sectors = json_col(r, 4);
    if (!sectors) return std::unexpected(sectors.error());
    lap.sector_times = std::move(*sectors);
    auto best = r.get<bool>(5);
    if (!best) return std::unexpected(best.error());
    lap.is_best_lap = *best;
    // Must hold text: a NULL type fails the read here, whereas lap_meta reads it as 'racing'.
    auto type = text_of(r, 6);
    if (!type) return std::unexpected(type.error());
    lap.lap_type = std::move(*type);
    auto uncertain = r.get<bool>(7);
    if (!uncertain) return std::unexpected(uncertain.error());
    lap.role_uncertain = *uncertain;
    auto reason = r.get<std::optional<std::string>>(8);
    if (!reason) return std::unexpected(reason.error());
    lap.role_uncertain_reason = std::move(*reason);
    auto source = text_of(r, 9);
    if (!source) return std::unexpected(source.error());
    lap.lap_type_source = std::move(*source);
    auto created = time_col(r, 10);
    if (!created) return std::unexpected(created.error());
    lap.created_at = *created;
    // A NULL coordinate stays none, so a lap without its own offset can be told from one whose
    // offset is 0.0.
    auto lat = r.get<std::optional<double>>(11);
    if (!lat) return std::unexpected(lat.error());
    lap.gps_offset_lat = *lat;
    auto lon = r.get<std::optional<double>>(12);
    if (!lon) return std::unexpected(lon.error());
    lap.gps_offset_lon = *lon;
    return lap;
}

}  // namespace

// The statement must still be on the offending row, since type and name are taken from it. Text
// "abc" in a first column called id gives "Conversion error from type Text at index: 0, name: id:
// not a UUID".
LibraryError conversion_failure(const db::Statement& row, int column, std::string_view why) {
    return LibraryError::sqlite(kSqliteMismatch,
                                fmt::format("Conversion error from type {} at index: {}, name: {}: {}",
                                            type_name(row.column_type(column)), column, row.column_name(column), why));
}

// Two different errors can come out: the wrapper's own when the column does not hold text, and
// conversion_failure when the text does not parse.
db::Result<Uuid> uuid_col(const db::Statement& row, int column) {
    auto text = text_of(row, column);
    if (!text) return std::unexpected(text.error());
    auto id = uuid::parse(*text);
    if (!id) return std::unexpected(conversion_failure(row, column, "not a UUID"));
    return *id;
}

db::Result<std::optional<Uuid>> optional_uuid_col(const db::Statement& row, int column) {
    // NULL has to be caught before uuid_col, which treats it as a failure.
    if (row.column_type(column) == db::ColumnType::Null) return std::optional<Uuid>{};
    auto id = uuid_col(row, column);
    if (!id) return std::unexpected(id.error());
    return std::optional<Uuid>(*id);
}

db::Result<std::optional<nlohmann::json>> json_col(const db::Statement& row, int column) {
    // Only NULL counts as none. An empty text goes on to the parser, and a text that does not
    // parse is an error, not an absent value.
    if (row.column_type(column) == db::ColumnType::Null) return std::optional<nlohmann::json>{};
    auto text = text_of(row, column);
    if (!text) return std::unexpected(text.error());
    auto value = read_json(*text);
    if (!value) return std::unexpected(conversion_failure(row, column, "not JSON"));
    return value;
}

db::Result<UtcTime> time_col(const db::Statement& row, int column) {
    auto text = text_of(row, column);
    if (!text) return std::unexpected(text.error());
    auto t = read_rfc3339(*text);
    if (!t) return std::unexpected(conversion_failure(row, column, "not an RFC 3339 time"));
    return *t;
}

db::Result<std::optional<UtcTime>> optional_time_col(const db::Statement& row, int column) {
    // As with UUIDs, NULL is settled first because time_col requires text.
    if (row.column_type(column) == db::ColumnType::Null) return std::optional<UtcTime>{};
    auto t = time_col(row, column);
    if (!t) return std::unexpected(t.error());
    return std::optional<UtcTime>(*t);
}

db::Result<CalendarDate> date_col(const db::Statement& row, int column) {
    auto text = text_of(row, column);
    if (!text) return std::unexpected(text.error());
    auto date = iso_date::parse(*text);
    if (!date) return std::unexpected(conversion_failure(row, column, "not a calendar date"));
    return *date;
}

namespace {

// The four choices in order; `in_scope` gives the test of the row `alias` against the stored
// scope of a settings key (the first choice or the second).
template <class InScope>
std::string rowid_choice(PeopleTable table, InScope in_scope) {
    // In the SQL below, {0} is the table, {1} the id column, and {2} and {3} the two scope
    // lookups. A subquery that finds no row yields NULL, so COALESCE falls through to the next
    // choice. For an id held in scopes A and B, a session without a cloud id and with B stored
    // under sync_scope gets B's row. The ORDER BY before each LIMIT 1 keeps the pick stable when
    // several rows qualify.
    const std::string_view t = table_name(table);
    const std::string_view id = id_column(table);
    // A session without the id names no row; one without a cloud id has no synced scope.
    return fmt::format(
        "CASE WHEN s.{1} IS NULL THEN NULL ELSE COALESCE("
        "CASE WHEN s.cloud_id IS NULL THEN NULL ELSE"
        " (SELECT a.rowid FROM {0} a JOIN sync_records ar ON ar.base_url = a.base_url"
        " AND ar.account_user_id = a.account_user_id AND ar.record_type = 'session' AND ar.record_id = s.cloud_id"
        " WHERE a.id = s.{1} ORDER BY a.base_url, a.account_user_id LIMIT 1) END, "
        "{2}, {3}, "
        "(SELECT d.rowid FROM {0} d WHERE d.id = s.{1} ORDER BY d.base_url, d.account_user_id LIMIT 1)) END",
        t, id, in_scope(t, id, 0), in_scope(t, id, 1));
}

}  // namespace

// Self-contained form: the scopes are read from the settings table inside the expression, so the
// caller binds nothing for them. If the settings key is missing, the join has no rows and the
// choice falls through.
std::string scoped_rowid_expr(PeopleTable table) {
    return rowid_choice(table, [](std::string_view t, std::string_view id, int which) {
        const std::string_view key = which == 0 ? "sync_scope" : "sync_last_scope";
        const std::string_view alias = which == 0 ? "b" : "c";
        // Gives "bs" or "cs". The plain alias s must stay free because it refers to the session
        // row of the outer query.
        const std::string settings = std::string(alias) + "s";
        return fmt::format("(SELECT {0}.rowid FROM {1} {0} JOIN settings {2} ON {2}.key = '{3}' WHERE {0}.id = s.{4}"
                           " AND {0}.base_url = {5} AND {0}.account_user_id = {6})",
                           alias, t, settings, key, id, scope_member(settings, "base_url"),
                           scope_member(settings, "account_user_id"));
    });
}

// Here the stored scopes arrive as parameters. A scope bound as NULL matches no row, since = NULL
// is not true in SQL, so the next choice applies.
std::string bound_scoped_rowid_expr(PeopleTable table, int first_parameter) {
    return rowid_choice(table, [first_parameter](std::string_view t, std::string_view id, int which) {
        const std::string_view alias = which == 0 ? "b" : "c";
        // Each scope takes two consecutive parameters. With first_parameter 2, sync_scope uses ?2
        // and ?3, and sync_last_scope uses ?4 and ?5, so the query's own parameters must stay
        // clear of those four.
        const int p = first_parameter + 2 * which;
        return fmt::format(
            "(SELECT {0}.rowid FROM {1} {0} WHERE {0}.base_url = ?{2} AND {0}.account_user_id = ?{3} AND {0}.id = s.{4})",
            alias, t, p, p + 1, id);
    });
}

// The rowid is chosen first and the name read from that row. A chosen driver without a name gives
// NULL; the search does not go on to another scope.
std::string driver_name_expr() {
    return fmt::format("(SELECT dr.name FROM drivers dr WHERE dr.rowid = {})", scoped_rowid_expr(PeopleTable::Drivers));
}

std::string driver_short_name_expr() {
    return fmt::format("(SELECT dr.short_name FROM drivers dr WHERE dr.rowid = {})",
                       scoped_rowid_expr(PeopleTable::Drivers));
}

// Only a deleted flag of 1 hides the id. If no profile row is found, the inner select is NULL, the
// test is not true, and ELSE keeps the stored id.
std::string resolved_kart_profile_id_expr() {
    return fmt::format(
        "CASE WHEN (SELECT kr.deleted FROM kart_profiles kr WHERE kr.rowid = {}) = 1 THEN NULL ELSE s.kart_profile_id END",
        scoped_rowid_expr(PeopleTable::KartProfiles));
}

// The deleted test sits outside the rowid choice, so a deleted profile in the preferred scope
// gives NULL and is not replaced by a live one from another scope. Unlike the id expression above,
// a profile that is not found gives NULL too.
std::string kart_profile_name_expr() {
    return fmt::format("(SELECT kr.name FROM kart_profiles kr WHERE kr.rowid = {} AND kr.deleted = 0)",
                       scoped_rowid_expr(PeopleTable::KartProfiles));
}

// There are two levels of none: the outer means no live session, the inner a live session whose
// metadata column is NULL. Callers use the outer one as an existence test.
db::Result<std::optional<SessionMetadata>> session_metadata(db::Connection& conn, std::string_view session_id) {
    constexpr std::string_view kSql = "SELECT metadata FROM sessions WHERE id = ?1 AND deleted_at IS NULL";
    auto st = conn.prepare(kSql);
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind(session_id); !b) return std::unexpected(b.error());
    auto has_row = st->step();
    if (!has_row) return std::unexpected(has_row.error());
    if (!*has_row) return std::optional<SessionMetadata>{};
    auto metadata = json_col(*st, 0);
    if (!metadata) return std::unexpected(metadata.error());
    return std::optional<SessionMetadata>(SessionMetadata{std::move(*metadata)});
}

db::Result<std::vector<LapRow>> laps_for_session(db::Connection& conn, std::string_view session_id) {
    constexpr std::string_view kSql =
        "SELECT id, session_id, lap_number, lap_time_ms, sector_times, is_best_lap, lap_type, role_uncertain,"
        " role_uncertain_reason, lap_type_source, created_at, gps_offset_lat, gps_offset_lon"
        " FROM laps WHERE session_id = ?1 ORDER BY lap_number ASC";
    // A session without laps and an unknown session id both end as an empty vector; a caller that
    // must tell them apart has to check the session itself.
    auto st = conn.prepare(kSql);
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind(session_id); !b) return std::unexpected(b.error());
    return collect<LapRow>(*st, &lap_row);
}

db::Result<std::unordered_map<Uuid, LapMeta>> lap_meta(db::Connection& conn, std::string_view session_id,
                                                       bool all_laps) {
    // COALESCE changes only what is returned, not what is filtered. A lap with a NULL type
    // therefore appears as 'racing' in this query, but the next one tests the stored column and
    // leaves it out.
    constexpr std::string_view kAll = "SELECT id, lap_number, COALESCE(lap_type, 'racing') FROM laps WHERE session_id = ?1";
    constexpr std::string_view kRacing =
        "SELECT id, lap_number, COALESCE(lap_type, 'racing') FROM laps WHERE session_id = ?1 AND lap_type = 'racing'";
    auto st = conn.prepare(all_laps ? kAll : kRacing);
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind(session_id); !b) return std::unexpected(b.error());
    std::unordered_map<Uuid, LapMeta> out;
    for (;;) {
        auto has_row = st->step();
        if (!has_row) return std::unexpected(has_row.error());
        if (!*has_row) return out;
        auto id = uuid_col(*st, 0);
        if (!id) return std::unexpected(id.error());
        auto number = st->get<std::int32_t>(1);
        if (!number) return std::unexpected(number.error());
        auto type = text_of(*st, 2);
        if (!type) return std::unexpected(type.error());
        // Keys are parsed UUIDs, so two id texts that spell the same UUID differently share one
        // entry, and the row read later wins.
        out.insert_or_assign(*id, LapMeta{*number, std::move(*type)});
    }
}

db::Result<std::optional<std::vector<ChannelInfo>>> session_channels(db::Connection& conn,
                                                                     std::string_view session_id) {
    // Called to learn whether the session is live, but it also parses the metadata: a session
    // whose metadata is not JSON fails here before any channel is read.
    auto session = session_metadata(conn, session_id);
    if (!session) return std::unexpected(session.error());
    if (!*session) return std::optional<std::vector<ChannelInfo>>{};
    constexpr std::string_view kSql =
        "SELECT channel_key, original_name, unit FROM session_channels WHERE session_id = ?1 ORDER BY channel_key";
    auto rows = conn.query_rows<std::string, std::optional<std::string>, std::optional<std::string>>(kSql, session_id);
    if (!rows) return std::unexpected(rows.error());
    std::vector<ChannelInfo> out;
    out.reserve(rows->size());
    for (auto& [key, name, unit] : *rows) {
        // The shown name must be built before the next line moves key away. With key "rpm" and a
        // NULL name it becomes a copy, "rpm"; a stored empty name stays empty, because only NULL
        // falls back.
        std::string shown = name ? std::move(*name) : key;
        out.push_back(ChannelInfo{std::move(key), std::move(shown), unit.value_or("")});
    }
    return std::optional<std::vector<ChannelInfo>>(std::move(out));
}

// The ordered JSON type keeps members as inserted, so entries come out as key, name, unit; the
// plain type would sort them by name.
nlohmann::ordered_json channels_json(const std::vector<ChannelInfo>& channels) {
    auto out = nlohmann::ordered_json::array();
    for (const ChannelInfo& c : channels) {
        nlohmann::ordered_json entry;
        entry["key"] = c.channel_key;
        entry["name"] = c.original_name;
        // NULL units were flattened to empty text in session_channels, so they return to null
        // here, and a unit stored as empty text becomes null as well.
        entry["unit"] = c.unit.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(c.unit);
        out.push_back(std::move(entry));
    }
    return out;
}

// The session itself is not checked: an unknown id, or a session in the trash without channels,
// gives an empty set, not none.
db::Result<std::set<std::string>> registered_channels(db::Connection& conn, std::string_view session_id) {
    auto rows = conn.query_rows<std::string>("SELECT channel_key FROM session_channels WHERE session_id = ?1", session_id);
    if (!rows) return std::unexpected(rows.error());
    std::set<std::string> out;
    for (auto& [key] : *rows) out.insert(std::move(key));
    return out;
}

db::Result<std::unordered_map<std::string, std::optional<std::string>>> channel_units(db::Connection& conn,
                                                                                   std::string_view session_id) {
    auto rows = conn.query_rows<std::string, std::optional<std::string>>(
        "SELECT channel_key, unit FROM session_channels WHERE session_id = ?1", session_id);
    if (!rows) return std::unexpected(rows.error());
    std::unordered_map<std::string, std::optional<std::string>> out;
    // A channel with a NULL unit keeps its entry holding none, so a caller can tell it from a
    // channel that is not registered.
    for (auto& [key, unit] : *rows) out.insert_or_assign(std::move(key), std::move(unit));
    return out;
}

db::Result<std::optional<double>> track_view_pref(db::Connection& conn, std::string_view track_id) {
    auto row = conn.query_row<std::optional<double>>("SELECT rotation_deg FROM track_view_prefs WHERE track_id = ?1",
                                                     track_id);
    if (!row) return std::unexpected(row.error());
    // A missing row and a row with a NULL rotation both end as none, while a stored 0.0 is
    // returned as a value.
    if (!*row) return std::optional<double>{};
    return std::get<0>(**row);
}

db::Result<std::optional<std::string>> session_vehicle(db::Connection& conn, std::string_view session_id) {
    // The text is the same for every session, so it is built once, on the first call, and reused.
    // The query does not look at deleted_at, so a session in the trash is answered too.
    static const std::string sql =
        fmt::format("SELECT {}, s.metadata FROM sessions s WHERE s.id = ?1", read::kart_profile_name_expr());
    auto row = conn.query_row<std::optional<std::string>, std::optional<std::string>>(sql, session_id);
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<std::string>{};
    auto& [kart_name, metadata_text] = **row;
    // Presence alone decides: a profile with an empty name still wins over the metadata.
    if (kart_name) return std::move(kart_name);
    if (!metadata_text) return std::optional<std::string>{};
    // The parse result is handed straight on without json_col, so metadata that is not JSON raises
    // no conversion error here, unlike in session_metadata.
    return session_detail::metadata_fields(read_json(*metadata_text)).vehicle;
}

}  // namespace velmora::library::read
