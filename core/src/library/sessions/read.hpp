#pragma once
// The read side of the library that the session page and the telemetry answers share: a
// session's metadata, its lap rows, lap numbers and types, its channels and their units, the
// name of its vehicle, the map rotation of a track, and the column rules every read applies.
// A stored value that breaks its rule fails the whole read with the library's database error.
//
// Every read runs on the caller's connection while the caller holds the library lock.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "library/store/db.hpp"
#include "session/session_detail.hpp"
#include "formats/telemetry_data.hpp"
#include "base/utc_time.hpp"
#include "base/uuid.hpp"

namespace velmora::library::read {

using LapRow = session_detail::LapRow;

// ---- column rules

// A UUID written as text in any of its four forms; NULL or other text fails.
db::Result<Uuid> uuid_col(const db::Statement& row, int column);
// NULL is none; other text must be a UUID.
db::Result<std::optional<Uuid>> optional_uuid_col(const db::Statement& row, int column);
// NULL is none; text must parse as JSON (at most 128 levels deep).
db::Result<std::optional<nlohmann::json>> json_col(const db::Statement& row, int column);
// RFC 3339 text.
db::Result<UtcTime> time_col(const db::Statement& row, int column);
db::Result<std::optional<UtcTime>> optional_time_col(const db::Statement& row, int column);
// "YYYY-MM-DD".
db::Result<CalendarDate> date_col(const db::Statement& row, int column);

// The database error of a stored value that breaks its column's rule.
LibraryError conversion_failure(const db::Statement& row, int column, std::string_view why);

// ---- the driver and kart profile of a session

// SQL expressions over a session row aliased `s`. A session names its driver and kart
// profile by id only, and the same id may be held in several account scopes: the row used
// is the one in the scope of the session's cloud record, else in the scope stored under
// "sync_scope", else under "sync_last_scope", else any, the lowest base URL and account
// first. A settings value that is not JSON counts as no scope.
std::string driver_name_expr();
std::string driver_short_name_expr();
// The session's kart_profile_id as stored, NULL when the chosen profile is marked deleted.
std::string resolved_kart_profile_id_expr();
// The chosen profile's name; NULL when it is marked deleted.
std::string kart_profile_name_expr();
// The rowid of the chosen row of `drivers` or `kart_profiles`.
enum class PeopleTable { Drivers, KartProfiles };
std::string scoped_rowid_expr(PeopleTable table);
// The same with the two stored scopes bound by the caller, so that a query over many sessions
// reads the settings once: ?N and ?N+1 the base URL and user id of "sync_scope", ?N+2 and
// ?N+3 those of "sync_last_scope" (NULL for a scope that is not stored).
std::string bound_scoped_rowid_expr(PeopleTable table, int first_parameter);

// ---- small reads

struct SessionMetadata {
    std::optional<nlohmann::json> metadata;  // none when the column is NULL
};

// None when no live session (not in the trash) has that id.
db::Result<std::optional<SessionMetadata>> session_metadata(db::Connection& conn, std::string_view session_id);

// The session's laps by lap number; the session's own row is not looked at.
db::Result<std::vector<LapRow>> laps_for_session(db::Connection& conn, std::string_view session_id);

struct LapMeta {
    std::int32_t lap_number = 0;
    std::string lap_type;
    bool operator==(const LapMeta&) const = default;
};
// Every lap with `all_laps`, else the racing laps only.
db::Result<std::unordered_map<Uuid, LapMeta>> lap_meta(db::Connection& conn, std::string_view session_id,
                                                       bool all_laps);

// The channels by key (byte order), a NULL original name read as the key and a NULL unit
// as the empty text; none when no live session has that id.
db::Result<std::optional<std::vector<ChannelInfo>>> session_channels(db::Connection& conn,
                                                                     std::string_view session_id);
// The channels answer: [{"key", "name", "unit"}] in that key order, an empty unit as null.
nlohmann::ordered_json channels_json(const std::vector<ChannelInfo>& channels);

db::Result<std::set<std::string>> registered_channels(db::Connection& conn, std::string_view session_id);
// A NULL unit is none.
db::Result<std::unordered_map<std::string, std::optional<std::string>>> channel_units(db::Connection& conn,
                                                                                   std::string_view session_id);

// The stored map rotation of the track in degrees; none without a row or a value.
db::Result<std::optional<double>> track_view_pref(db::Connection& conn, std::string_view track_id);

// The name of the session's kart profile (chosen by account scope, not deleted), else its
// metadata's "vehicle"; none for an unknown session.
db::Result<std::optional<std::string>> session_vehicle(db::Connection& conn, std::string_view session_id);

}  // namespace velmora::library::read
