/*
 * Reads and writes the JSON texts kept in a `tracks` row, sector definitions above all, and builds
 * the JSON of the track page: its facts, trace and corners. A track's own definition passes
 * through `own_definition`, which reads the column, parses it and checks its "user_id" against the
 * account in force; the sector reads, the session's lines and the track page build on that result.
 * The reads keep a missing track apart from a track without a usable value, and stored text that
 * cannot be parsed counts as no value. Database errors are passed up unchanged.
 */
#include "library/tracks/track_library.hpp"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <unordered_set>
#include <utility>

#include "library/people/people.hpp"
#include "library/sessions/read_gps.hpp"
#include "library/tracks/tracks.hpp"
#include "library/store/value_readers.hpp"
#include "base/logging.hpp"
#include "base/uuid.hpp"

namespace velmora::library::track_library {
namespace {

using nlohmann::json;

constexpr std::string_view kUnreadableDefinition =
    "the stored sector definition of a track cannot be read; it counts as none";
constexpr std::string_view kUnreadableBoundaries = "the boundaries of the stored sector definition of a track cannot be read";

void warn(std::string_view message, std::string_view track_id) {
    logging::get("velmora::library::tracks")->warn("{} track_id={}", message, track_id);
}

// The object a column holds; none (with the warning) when the text is not a JSON object.
std::optional<json> read_stored_definition(std::string_view text, std::string_view track_id) {
    // Damaged text does not fail the read: the callers get none and go on as they do for a NULL
    // column.
    auto value = read_json(text);
    if (!value || !value->is_object()) {
        warn(kUnreadableDefinition, track_id);
        return std::nullopt;
    }
    return value;
}

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Only A to Z are folded, whatever the locale; other bytes, those of UTF-8 letters
        // included, must match exactly.
        auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
}

// Two ids that parse are compared by value, so their spelling does not matter. If either does not
// parse, the texts decide: "ABC" matches "abc", but not "abc" with a space after it.
bool same_user(std::string_view stored, std::string_view account) {
    const auto a = uuid::parse(stored);
    const auto b = uuid::parse(account);
    if (a && b) return *a == *b;
    return ascii_equal_ignoring_case(stored, account);
}

// Whether the account in force may use a definition with this "user_id".
db::Result<bool> owned_by_account_in_force(db::Connection& conn, const json& definition) {
    const auto it = definition.find("user_id");
    // A definition without an owner is open to any account, and is let through before the scope is
    // even read. An owner that is not a string cannot be matched, so it is refused.
    if (it == definition.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    auto scope = people::scope_in_force(conn);
    if (!scope) return std::unexpected(scope.error());
    // With no scope in force there is no account to compare with, and a definition with an owner
    // is accepted too.
    if (!*scope) return true;
    return same_user(it->get_ref<const std::string&>(), (*scope)->account_user_id);
}

// The lines of a stored definition. They are read from its text, where a repeated key is
// still seen (a parsed value keeps only the last one).
struct DefinitionLines {
    // Required: a definition without this key fails to decode, which `session_track_boundaries`
    // turns into a warning and no lines.
    std::vector<models::SectorBoundary> boundaries;
};
constexpr auto describe_record(record_codec::Tag<DefinitionLines>) {
    return record_codec::record("SectorDefinition",
                                record_codec::required<&DefinitionLines::boundaries>("boundaries"));
}

// The outer optional tells whether the row exists, the inner one whether the column holds text.
// Callers must test them in that order. `sql` has to select one text column and take the track id
// as ?1.
db::Result<std::optional<std::optional<std::string>>> column_of_track(db::Connection& conn, std::string_view sql,
                                                                      std::string_view track_id) {
    auto row = conn.query_row<std::optional<std::string>>(sql, track_id);
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<std::optional<std::string>>{};
    // The type is spelled out so that a NULL column becomes a filled outer optional around an
    // empty inner one, and is not taken for a missing row.
    return std::optional<std::optional<std::string>>(std::move(std::get<0>(**row)));
}

// `sql` sets the column to ?2 for the row ?1 only where it differs: every write of a tracks
// row copies its whole footprint, and a definition carries no time of writing, so an
// unchanged one leaves nothing to see. The answer tells whether the row exists.
db::Result<bool> store_definition(db::Connection& conn, std::string_view sql, std::string_view track_id,
                                  const std::optional<sectors::SectorDefinitionResponse>& definition) {
    std::optional<std::string> text;
    if (definition) text = definition_text(*definition);
    // The bound view points into `text`, which therefore has to outlive the call. No definition
    // binds NULL and clears the column.
    auto changed = text ? conn.execute(sql, track_id, std::string_view(*text)) : conn.execute(sql, track_id, db::Null{});
    if (!changed) return std::unexpected(changed.error());
    // No changed row has two meanings: the value was already the same, or the track does not
    // exist. The second query tells them apart, so an unchanged definition still answers true.
    if (*changed > 0) return true;
    auto row = conn.query_value<std::int64_t>("SELECT 1 FROM tracks WHERE id = ?1", track_id);
    if (!row) return std::unexpected(row.error());
    return row->has_value();
}

}  // namespace

namespace {

// The own definition with the text it was read from.
struct OwnDefinition {
    OwnSectors own;
    // Kept beside the parsed value because `session_track_boundaries` decodes the lines from it;
    // empty unless `own` holds a definition.
    std::string text;
};

// Sorts a track's own column into three outcomes: `TrackMissing` without a row, the definition
// with its text when it may be used, and `NoDefinition` for the rest. A NULL column, unreadable
// text and a definition of another account thus look the same to the callers.
db::Result<OwnDefinition> own_definition(db::Connection& conn, std::string_view track_id) {
    auto column = column_of_track(conn, "SELECT sectors FROM tracks WHERE id = ?1", track_id);
    if (!column) return std::unexpected(column.error());
    if (!*column) return OwnDefinition{TrackMissing{}, {}};
    if (!**column) return OwnDefinition{NoDefinition{}, {}};
    auto definition = read_stored_definition(***column, track_id);
    if (!definition) return OwnDefinition{NoDefinition{}, {}};
    auto owned = owned_by_account_in_force(conn, *definition);
    if (!owned) return std::unexpected(owned.error());
    if (!*owned) return OwnDefinition{NoDefinition{}, {}};
    // The parsed value owns its data, so the text can be moved out of the column after parsing.
    return OwnDefinition{std::move(*definition), std::move(***column)};
}

}  // namespace

db::Result<OwnSectors> own_sectors(db::Connection& conn, std::string_view track_id) {
    auto own = own_definition(conn, track_id);
    if (!own) return std::unexpected(own.error());
    return std::move(own->own);
}

// Folds the three outcomes into one optional: empty for a missing track, a JSON null for a track
// without a usable definition, else the object. A caller that tests only the optional does not
// notice the JSON null.
db::Result<std::optional<json>> sectors(db::Connection& conn, std::string_view track_id) {
    auto own = own_sectors(conn, track_id);
    if (!own) return std::unexpected(own.error());
    if (std::holds_alternative<TrackMissing>(*own)) return std::optional<json>{};
    if (std::holds_alternative<NoDefinition>(*own)) return std::optional<json>(json(nullptr));
    return std::optional<json>(std::move(std::get<json>(*own)));
}

// Prefers the shared column and falls back to the track's own definition. The owner is not checked
// for the shared one. The answer has the same three forms as that of `sectors`.
db::Result<std::optional<json>> shared_sectors(db::Connection& conn, std::string_view track_id) {
    auto column = column_of_track(conn, "SELECT shared_sectors FROM tracks WHERE id = ?1", track_id);
    if (!column) return std::unexpected(column.error());
    if (!*column) return std::optional<json>{};
    if (**column) {
        // Unreadable shared text is logged and then treated like a NULL column, so the own
        // definition still gets its turn.
        if (auto shared = read_stored_definition(***column, track_id)) return std::optional<json>(std::move(*shared));
    }
    auto own = own_sectors(conn, track_id);
    if (!own) return std::unexpected(own.error());
    auto* definition = std::get_if<json>(&*own);
    if (!definition) return std::optional<json>(json(nullptr));
    const auto it = definition->find("user_id");
    // `own_sectors` also lets through a definition that belongs to the account in force. Here that
    // one is held back too: only a definition without an owner may stand in for a shared one.
    if (it != definition->end() && !it->is_null()) return std::optional<json>(json(nullptr));
    return std::optional<json>(std::move(*definition));
}

// Writes the keys in the order they are set, so equal definitions give equal text.
// `store_definition` relies on this, as its SQL compares texts: a changed key order would make
// each stored definition look different once and be written again.
std::string definition_text(const sectors::SectorDefinitionResponse& d) {
    nlohmann::ordered_json out;
    out["id"] = Uuid{d.id}.to_string();
    out["track_id"] = Uuid{d.track_id}.to_string();
    out["user_id"] = d.user_id ? nlohmann::ordered_json(Uuid{*d.user_id}.to_string()) : nlohmann::ordered_json(nullptr);
    out["name"] = d.name;
    auto boundaries = nlohmann::ordered_json::array();
    for (const auto& b : d.boundaries) {
        nlohmann::ordered_json line;
        line["lat"] = b.lat;
        line["lon"] = b.lon;
        line["heading"] = b.heading;
        boundaries.push_back(std::move(line));
    }
    out["boundaries"] = std::move(boundaries);
    out["sector_names"] = d.sector_names;
    out["sector_count"] = d.sector_count;
    out["is_default"] = d.is_default;
    out["source"] = d.source;
    // The text is compact, on one line. Bytes of a name that are not valid UTF-8 are replaced; the
    // library's default handler would throw on them.
    return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Passing no definition clears the column. The answer is false only when the track does not exist,
// not when there was nothing to change.
db::Result<bool> set_track_sectors(db::Connection& conn, std::string_view track_id,
                                   const std::optional<sectors::SectorDefinitionResponse>& definition) {
    // `IS NOT` also compares NULL: an empty column differs from a new text and is written. With
    // `<>` the comparison would give NULL, and a first definition would not be stored.
    return store_definition(conn, "UPDATE tracks SET sectors = ?2 WHERE id = ?1 AND sectors IS NOT ?2", track_id, definition);
}

db::Result<bool> set_track_shared_sectors(db::Connection& conn, std::string_view track_id,
                                          const std::optional<sectors::SectorDefinitionResponse>& definition) {
    return store_definition(conn, "UPDATE tracks SET shared_sectors = ?2 WHERE id = ?1 AND shared_sectors IS NOT ?2", track_id, definition);
}

db::Result<std::uint64_t> tracks_with_shared_sectors(db::Connection& conn) {
    auto count = conn.query_value<std::int64_t>("SELECT COUNT(*) FROM tracks WHERE shared_sectors IS NOT NULL");
    if (!count) return std::unexpected(count.error());
    // The signed count is held at 0 before the cast, since a negative value would wrap to a huge
    // unsigned one.
    return static_cast<std::uint64_t>(count->value_or(0) < 0 ? 0 : count->value_or(0));
}

// Lists each live track once, after aliases are followed. The order is that of the first id that
// led to it, not of the resolved ids: with ids a, b and c where a is an alias of c, the answer is
// c, b.
db::Result<std::vector<std::string>> tracks_named_by_live_sessions(db::Connection& conn) {
    auto rows = conn.query_rows<std::string>(
        "SELECT DISTINCT t.id FROM sessions s JOIN tracks t ON t.id = s.track_id"
        " WHERE s.deleted_at IS NULL ORDER BY t.id ASC");
    if (!rows) return std::unexpected(rows.error());
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    for (auto& [id] : *rows) {
        auto resolved = tracks::resolve_track_alias(conn, id);
        if (!resolved) return std::unexpected(resolved.error());
        // The set takes a copy first, so the string can then be moved into the list.
        if (seen.insert(*resolved).second) out.push_back(std::move(*resolved));
    }
    return out;
}

std::expected<models::SectorBoundary, record_codec::Error> read_boundary(const json& value) {
    return record_codec::from_value<models::SectorBoundary>(value);
}

// Answers none for an unknown session, a session without a track, a track without a usable own
// definition, or lines that cannot be decoded. A definition whose list is empty is a different
// answer: a filled optional with no lines.
db::Result<std::optional<std::vector<models::SectorBoundary>>> session_track_boundaries(db::Connection& conn,
                                                                                        std::string_view session_id) {
    using Answer = std::optional<std::vector<models::SectorBoundary>>;
    auto row = conn.query_row<std::optional<std::string>>("SELECT track_id FROM sessions WHERE id = ?1", session_id);
    if (!row) return std::unexpected(row.error());
    if (!*row || !std::get<0>(**row)) return Answer{};
    auto track = tracks::resolve_track_alias(conn, *std::get<0>(**row));
    if (!track) return std::unexpected(track.error());
    auto own = own_definition(conn, *track);
    if (!own) return std::unexpected(own.error());
    if (!std::holds_alternative<json>(own->own)) return Answer{};
    auto lines = record_codec::from_text<DefinitionLines>(own->text);
    // Text that parsed as an object can still lack usable lines. That is logged with the decoder's
    // reason and counts as none, so the session's other reads can go on.
    if (!lines) {
        logging::get("velmora::library::tracks")
            ->warn("{} track_id={} error={}", kUnreadableBoundaries, *track, lines.error().text());
        return Answer{};
    }
    return Answer(std::move(lines->boundaries));
}

}  // namespace velmora::library::track_library

// ---- the track page

namespace velmora::library::track_library {
namespace {

// The size is part of the type: adding a name means raising it, and a size larger than the list
// would leave empty names in the reply.
constexpr std::array<std::string_view, 9> kUnavailable{
    "cloud_stats", "source",          "official_metadata", "sectors",      "records",
    "overrides",   "canonical_line_edit", "proposal_review", "satellite_map"};

template <class T>
db::Result<json> column_json(const db::Statement& st, int column) {
    auto value = st.get<std::optional<T>>(column);
    if (!value) return std::unexpected(value.error());
    return *value ? json(**value) : json(nullptr);
}

// `first` is the index of the first of six neighbouring columns: state, points, lap length,
// radius, sessions, single device. Called with 16, it reads 16 to 21. A NULL state makes the whole
// footprint null.
db::Result<json> footprint_json(const db::Statement& st, int first) {
    auto state = st.get<std::optional<std::string>>(first);
    if (!state) return std::unexpected(state.error());
    if (!*state) return json(nullptr);
    json out = {{"state", **state}, {"points", nullptr},   {"lap_m", nullptr},
                {"radius_m", nullptr}, {"sessions", nullptr}, {"single_device", nullptr}};
    // The other states return the object with its remaining keys still null, so a reader finds the
    // same keys whatever the state.
    if (**state != "seeded") return out;
    auto points = st.get<std::optional<std::string>>(first + 1);
    if (!points) return std::unexpected(points.error());
    if (*points) {
        // Points that do not parse, or are not an array, stay null and do not fail the page.
        if (auto parsed = read_json(**points); parsed && parsed->is_array()) out["points"] = std::move(*parsed);
    }
    auto lap_m = column_json<double>(st, first + 2);
    auto radius_m = column_json<double>(st, first + 3);
    auto sessions = column_json<std::int64_t>(st, first + 4);
    auto single = st.get<std::optional<std::int64_t>>(first + 5);
    if (!lap_m) return std::unexpected(lap_m.error());
    if (!radius_m) return std::unexpected(radius_m.error());
    if (!sessions) return std::unexpected(sessions.error());
    if (!single) return std::unexpected(single.error());
    out["lap_m"] = std::move(*lap_m);
    out["radius_m"] = std::move(*radius_m);
    out["sessions"] = std::move(*sessions);
    // Stored as an integer: 0 is false, another number true, and NULL stays null, meaning not
    // known.
    out["single_device"] = *single ? json(**single != 0) : json(nullptr);
    return out;
}

db::Result<json> correction_targets(db::Connection& conn, std::string_view track_id) {
    // A recording needs at least one chapter, and no chapter with `on_disk` other than 1 or
    // without a library path. `NOT EXISTS` alone would let a recording with no chapters through.
    // One of three chapters off the disk leaves the whole recording out. A session aligned with
    // two such recordings gives two entries.
    auto rows = conn.query_rows<std::string, std::string, std::string, std::optional<std::string>, std::string,
                                std::optional<std::string>, std::optional<std::string>, std::string,
                                std::optional<std::string>>(
        "SELECT s.id, s.name, s.session_date, s.pilot, r.id, r.camera_model, a.confirmed_at, a.method,"
        " (SELECT original_filename FROM recording_chapters WHERE recording_id=r.id ORDER BY chapter_no LIMIT 1)"
        " FROM sessions s JOIN alignments a ON a.session_id=s.id JOIN recordings r ON r.id=a.recording_id"
        " WHERE s.track_id=?1 AND s.deleted_at IS NULL AND s.archived_at IS NULL"
        " AND EXISTS(SELECT 1 FROM recording_chapters c WHERE c.recording_id=r.id)"
        " AND NOT EXISTS(SELECT 1 FROM recording_chapters c WHERE c.recording_id=r.id"
        " AND (c.on_disk<>1 OR c.library_path IS NULL))"
        " ORDER BY s.session_date DESC,a.updated_at DESC,r.id",
        track_id);
    if (!rows) return std::unexpected(rows.error());
    json out = json::array();
    // The names follow the order of the SELECT list. Several columns share a type, so swapping two
    // of them would still compile and put values under the wrong keys.
    for (auto& [id, name, date, pilot, recording, camera, confirmed, method, label] : *rows) {
        out.push_back({{"session_id", id},
                       {"session_name", name},
                       {"session_date", date},
                       {"pilot", pilot ? json(*pilot) : json(nullptr)},
                       {"recording_id", recording},
                       {"camera_model", camera ? json(*camera) : json(nullptr)},
                       {"alignment_confirmed", confirmed.has_value()},
                       {"alignment_method", method},
                       {"recording_label", label ? json(*label) : json(nullptr)}});
    }
    return out;
}

// Halves away from zero; the value is whole milliseconds of a lap, far inside the range.
double whole_ms(double seconds) { return std::round(seconds * 1000.0); }

}  // namespace

db::Result<std::optional<json>> info(db::Connection& conn, std::string_view track_id) {
    using Answer = std::optional<json>;
    auto own = own_sectors(conn, track_id);
    if (!own) return std::unexpected(own.error());
    // A missing track also gives false here. Whether the track exists is settled by the row query
    // below, which then returns an empty answer.
    const bool has_own = std::holds_alternative<json>(*own);

    // The numbers used below are positions in this list, counted from 0: country is 2,
    // `name_admin_set` is 25. A column put in the middle shifts those after it, and the six
    // footprint columns from 16 on must stay together.
    auto st = conn.prepare(
        "SELECT id,name,country,country_code,city,track_length_m,lat,lon,start_finish_lat,start_finish_lon,"
        "start_finish_heading_deg,start_finish_width_m,start_finish_source,fetched_at,gps_shift_lat,gps_shift_lon,"
        "footprint_state,footprint_points,footprint_lap_m,footprint_radius_m,footprint_sessions,"
        "footprint_single_device,short_name,name_state,osm_next_try_at,name_admin_set FROM tracks WHERE id=?1");
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind(track_id); !b) return std::unexpected(b.error());
    auto has_row = st->step();
    if (!has_row) return std::unexpected(has_row.error());
    if (!*has_row) return Answer{};

    json track = json::object();
    // Stores a NULL column as a JSON null, so the key is present either way. The error is handed
    // back because a lambda cannot return from `info` itself.
    const auto put_text = [&](const char* key, int column) -> db::Result<void> {
        auto v = column_json<std::string>(*st, column);
        if (!v) return std::unexpected(v.error());
        track[key] = std::move(*v);
        return {};
    };
    const auto put_real = [&](const char* key, int column) -> db::Result<void> {
        auto v = column_json<double>(*st, column);
        if (!v) return std::unexpected(v.error());
        track[key] = std::move(*v);
        return {};
    };
    auto id = st->get<std::string>(0);
    auto name = st->get<std::string>(1);
    auto lat = st->get<double>(6);
    auto lon = st->get<double>(7);
    auto length = column_json<std::int64_t>(*st, 5);
    auto fetched_at = column_json<std::string>(*st, 13);
    auto footprint = footprint_json(*st, 16);
    auto admin = st->get<std::int64_t>(25);
    if (!id) return std::unexpected(id.error());
    if (!name) return std::unexpected(name.error());
    if (!lat) return std::unexpected(lat.error());
    if (!lon) return std::unexpected(lon.error());
    if (!length) return std::unexpected(length.error());
    if (!fetched_at) return std::unexpected(fetched_at.error());
    if (!footprint) return std::unexpected(footprint.error());
    if (!admin) return std::unexpected(admin.error());
    track["id"] = *id;
    track["name"] = *name;
    track["lat"] = *lat;
    track["lon"] = *lon;
    track["track_length_m"] = std::move(*length);
    track["footprint"] = std::move(*footprint);
    track["name_admin_set"] = *admin != 0;
    for (auto [key, column] : {std::pair{"country", 2}, {"country_code", 3}, {"city", 4}, {"start_finish_source", 12},
                               {"short_name", 22}, {"name_state", 23}, {"osm_next_try_at", 24}}) {
        if (auto done = put_text(key, column); !done) return std::unexpected(done.error());
    }
    for (auto [key, column] : {std::pair{"start_finish_lat", 8}, {"start_finish_lon", 9},
                               {"start_finish_heading_deg", 10}, {"start_finish_width_m", 11},
                               {"gps_shift_lat", 14}, {"gps_shift_lon", 15}}) {
        if (auto done = put_real(key, column); !done) return std::unexpected(done.error());
    }
    // These keys have no column in the query. They are set to null so that a reader finds them in
    // each reply.
    for (const char* key :
         {"source", "fia_grade", "sanctioning_body", "website", "external_links", "track_length_computed_m"})
        track[key] = nullptr;

    json unavailable = json::array();
    for (const auto name_of_group : kUnavailable) {
        // "sectors" is listed as unavailable unless the track has an own definition the account
        // may use; one that is unreadable or belongs to another account leaves it in the list.
        if (name_of_group == "sectors" && has_own) continue;
        unavailable.push_back(std::string(name_of_group));
    }
    // Sessions are matched by the id as given; no alias is followed here.
    auto targets = correction_targets(conn, track_id);
    if (!targets) return std::unexpected(targets.error());
    return Answer(json{{"track", std::move(track)},
                       {"overrides", json::object()},
                       {"read_context",
                        {{"facts", "cached"},
                         {"facts_fetched_at", std::move(*fetched_at)},
                         {"stats_scope", "this_computer"},
                         {"trace_scope", "fastest_local_valid_lap"},
                         {"unavailable", std::move(unavailable)}}},
                       {"correction_targets", std::move(*targets)}});
}

// Gives the path of the fastest valid racing lap among the track's sessions that are neither
// deleted nor archived. An unknown track gives an empty answer; a known one without such a lap, or
// without GPS data for its session, gives an object with no points.
db::Result<std::optional<json>> trace(db::Connection& conn, std::string_view track_id) {
    using Answer = std::optional<json>;
    auto exists = conn.query_value<bool>("SELECT EXISTS(SELECT 1 FROM tracks WHERE id=?1)", track_id);
    if (!exists) return std::unexpected(exists.error());
    if (!exists->value_or(false)) return Answer{};
    json out = {{"track_id", std::string(track_id)}, {"points", json::array()}};
    // Equal lap times are ordered by session id and lap number, so the same lap is chosen on each
    // call.
    auto lap = conn.query_row<std::string, std::int64_t>(
        "SELECT s.id,l.lap_number FROM sessions s JOIN laps l ON l.session_id=s.id"
        " WHERE s.track_id=?1 AND s.deleted_at IS NULL AND s.archived_at IS NULL"
        " AND l.lap_type='racing' AND l.is_valid=1 AND l.lap_time_ms>0 ORDER BY l.lap_time_ms,s.id,l.lap_number LIMIT 1",
        track_id);
    if (!lap) return std::unexpected(lap.error());
    if (!*lap) return Answer(std::move(out));
    const auto& [session_id, lap_number] = **lap;
    auto source = read::fetch_gps_track(conn, session_id);
    if (!source) return std::unexpected(source.error());
    if (!*source) return Answer(std::move(out));
    const auto response = read::gps_track_response(std::move(**source));
    std::optional<double> t0;
    auto& points = out["points"];
    for (const auto& p : response.points) {
        // The response covers the whole session, so points of other laps are skipped. A coordinate
        // of exactly 0 counts as no fix.
        if (static_cast<std::int64_t>(p.lap_number) != lap_number || p.lat == 0.0 || p.lon == 0.0) continue;
        // Time starts at the first point kept, not at the first of the lap. With a point at 61.20
        // s without a fix and fixes at 61.30 s and 61.55 s, the times are 0 and 250 ms.
        if (!t0) t0 = p.elapsed_s;
        points.push_back({{"lat", p.lat}, {"lon", p.lon}, {"heading", nullptr}, {"elapsed_ms", whole_ms(p.elapsed_s - *t0)}});
    }
    return Answer(std::move(out));
}

// Returns the stored corners ordered by "corner_number". An empty answer means no such track; a
// NULL column, unreadable text or a value that is not an array gives an empty list.
db::Result<std::optional<json>> corners(db::Connection& conn, std::string_view track_id) {
    using Answer = std::optional<json>;
    auto column = column_of_track(conn, "SELECT corners FROM tracks WHERE id=?1", track_id);
    if (!column) return std::unexpected(column.error());
    if (!*column) return Answer{};
    if (!**column) return Answer(json::array());
    auto parsed = read_json(***column);
    if (!parsed || !parsed->is_array()) return Answer(json::array());
    std::vector<std::pair<std::optional<std::int64_t>, json>> keyed;
    keyed.reserve(parsed->size());
    for (auto& element : *parsed) {
        std::optional<std::int64_t> key;
        if (element.is_object()) {
            const auto it = element.find("corner_number");
            if (it != element.end()) {
                // An unsigned number past the signed range has no key.
                if (it->is_number_unsigned()) {
                    // The range is checked before the cast, as a larger value would turn negative
                    // and sort ahead of the real corners.
                    if (it->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
                        key = static_cast<std::int64_t>(it->get<std::uint64_t>());
                } else if (it->is_number_integer()) {
                    // `is_number_integer` is also true for unsigned values, so the unsigned test
                    // has to come first. Parsed numbers from 0 up take that branch, negative ones
                    // this one; a fraction such as 2.5 has no key.
                    key = it->get<std::int64_t>();
                }
            }
        }
        keyed.emplace_back(key, std::move(element));
    }
    // An empty optional is less than any number, so elements without a key come first. The sort is
    // stable: stored numbers 3, none, 1, 3 come out as none, 1, 3, 3, with the two 3s in their
    // stored order.
    std::ranges::stable_sort(keyed, [](const auto& a, const auto& b) { return a.first < b.first; });
    json out = json::array();
    for (auto& [key, element] : keyed) out.push_back(std::move(element));
    return Answer(std::move(out));
}

}  // namespace velmora::library::track_library
