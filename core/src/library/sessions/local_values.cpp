/*
 * Turns the stored columns of a session or a lap into one JSON value per group, and decides when
 * two such values count as the same. For groups held in the session row, a single prepared read
 * supplies the columns and session_group_value picks among them, so a lone read and a batch read
 * agree. Lap roles and set-up groups branch off before that row is read. A read ends in an error,
 * in none when the row is absent, or in a value, where JSON null stands for a group that is not
 * set or not chosen by hand. Comparison goes from same_local_value to same_value, then to a rule
 * for the group or to exact JSON equality.
 */
#include "library/sessions/local_values.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "library/journal/session_groups.hpp"
#include "library/people/people.hpp"
#include "library/sessions/setup.hpp"
#include "library/store/value_readers.hpp"
#include "session/session_setup.hpp"
#include "base/text.hpp"

namespace velmora::library::sessions {
namespace {

using nlohmann::json;

// The columns of the one session read, by position.
enum Column : int {
    // Positions count from 0 and must follow the select list of kSessionRow: kTrackId is 3 because
    // track_id is the fourth name there. A column added in one place only would shift every later
    // read.
    kClass,
    kSessionType,
    kSessionTypeSource,
    kTrackId,
    kTrackName,
    kTrackConfidence,
    kPilot,
    kPilotSource,
    kWeather,
    kGpsOffsetLat,
    kGpsOffsetLon,
    kSyncOffsetMs,
    kSyncOffsetSource,
    kArchivedAt,
    kDeletedAt,
    kDriverId,
    kKartProfileId,
    kLabel,
};

// There is no filter on deleted_at, so a session in the trash still yields its row; the "deleted"
// group could not report true otherwise.
constexpr std::string_view kSessionRow =
    "SELECT class, session_type, session_type_source, track_id, track_name, track_confidence, pilot, pilot_source, "
    "weather, gps_offset_lat, gps_offset_lon, sync_offset_ms, sync_offset_source, archived_at, deleted_at, driver_id, "
    "kart_profile_id, label FROM sessions WHERE id = ?1";

db::Result<std::optional<std::string>> text_at(const db::Statement& st, int column) {
    return st.get<std::optional<std::string>>(column);
}

json text_or_null(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }

// A text column shown only while its source column holds exactly 'manual'.
db::Result<json> manual_text(const db::Statement& st, int value_column, int source_column) {
    auto value = text_at(st, value_column);
    if (!value) return std::unexpected(value.error());
    auto source = text_at(st, source_column);
    if (!source) return std::unexpected(source.error());
    // An absent source never equals "manual". A value "race" with source "auto" or NULL therefore
    // gives null, as does a manual source whose value is NULL.
    if (*source == "manual" && *value) return json(**value);
    return json(nullptr);
}

// The statement must already stand on a row. Nothing here steps it, so one row can serve many
// calls.
db::Result<json> session_group_value(const db::Statement& st, std::string_view group) {
    const auto plain_text = [&](int column) -> db::Result<json> {
        auto v = text_at(st, column);
        if (!v) return std::unexpected(v.error());
        return text_or_null(*v);
    };
    // Tells only whether a time is stored: the result is true or false, not null, and the column's
    // text is not parsed.
    const auto is_set = [&](int column) -> db::Result<json> { return json(st.column_type(column) != db::ColumnType::Null); };

    if (group == "class") return plain_text(kClass);
    if (group == "session_type") return manual_text(st, kSessionType, kSessionTypeSource);
    if (group == "pilot") return manual_text(st, kPilot, kPilotSource);
    if (group == "weather") return plain_text(kWeather);
    if (group == "driver") return plain_text(kDriverId);
    if (group == "kart_profile") return plain_text(kKartProfileId);
    if (group == "label") return plain_text(kLabel);
    if (group == "archived") return is_set(kArchivedAt);
    if (group == "deleted") return is_set(kDeletedAt);
    if (group == "track") {
        auto confidence = text_at(st, kTrackConfidence);
        if (!confidence) return std::unexpected(confidence.error());
        if (*confidence != "manual") return json(nullptr);
        auto id = text_at(st, kTrackId);
        if (!id) return std::unexpected(id.error());
        auto name = text_at(st, kTrackName);
        if (!name) return std::unexpected(name.error());
        json out = json::object();
        out["track_id"] = text_or_null(*id);
        // An id makes the typed name irrelevant: id "t1" with name "Home" gives track_id "t1" and
        // track_name null. The name is kept only when there is no id.
        out["track_name"] = *id ? json(nullptr) : text_or_null(*name);
        return out;
    }
    if (group == "gps_offset") {
        auto lat = st.get<std::optional<double>>(kGpsOffsetLat);
        if (!lat) return std::unexpected(lat.error());
        auto lon = st.get<std::optional<double>>(kGpsOffsetLon);
        if (!lon) return std::unexpected(lon.error());
        json out = json::object();
        // A NULL coordinate becomes 0.0, so an offset that was never set and a stored zero offset
        // give the same object. No source column takes part.
        out["lat"] = lat->value_or(0.0);
        out["lon"] = lon->value_or(0.0);
        return out;
    }
    if (group == "clock_offset") {
        auto ms = st.get<std::optional<std::int64_t>>(kSyncOffsetMs);
        if (!ms) return std::unexpected(ms.error());
        auto source = text_at(st, kSyncOffsetSource);
        if (!source) return std::unexpected(source.error());
        // The second test is for presence, not for a non-zero number: a manual offset of 0 ms
        // gives 0, not null.
        if (*source == "manual" && *ms) return json(**ms);
        return json(nullptr);
    }
    return json(nullptr);
}

struct TrackValueParts {
    std::optional<std::string> track_id;
    std::optional<std::string> track_name;
};

// None means the value is not an object. Within an object, a member that is missing or not a
// string becomes none, and text is trimmed, so " t1 " and "t1" name the same track.
std::optional<TrackValueParts> track_parts(const json& v) {
    if (!v.is_object()) return std::nullopt;
    const auto trimmed = [&](const char* key) -> std::optional<std::string> {
        const auto it = v.find(key);
        if (it == v.end() || !it->is_string()) return std::nullopt;
        return std::string(text::trim(it->get_ref<const std::string&>()));
    };
    return TrackValueParts{trimmed("track_id"), trimmed("track_name")};
}

bool same_track(const json& a, const json& b) {
    const auto pa = track_parts(a);
    const auto pb = track_parts(b);
    // Without an object on either side only two nulls match; two equal strings do not.
    if (!pa && !pb) return a.is_null() && b.is_null();
    if (!pa || !pb) return false;
    if (pa->track_id && pb->track_id) return *pa->track_id == *pb->track_id;
    // An id on one side only means different tracks, even if both sides carry the same name.
    if (pa->track_id || pb->track_id) return false;
    return pa->track_name == pb->track_name;
}

// Everything that is not a number under the key counts as 0.0, which makes a null value equal to
// an offset of zero in both coordinates.
double offset_part(const json& v, const char* key) {
    if (!v.is_object()) return 0.0;
    const auto it = v.find(key);
    if (it == v.end() || !it->is_number()) return 0.0;
    return it->get<double>();
}

bool same_gps_offset(const json& a, const json& b) {
    // The tolerance absorbs floating-point rounding: 0.1 + 0.2 and 0.3 differ by about 5.6e-17 and
    // match, while a difference of 0.000001 does not.
    return std::fabs(offset_part(a, "lat") - offset_part(b, "lat")) < 1e-12 &&
           std::fabs(offset_part(a, "lon") - offset_part(b, "lon")) < 1e-12;
}

bool same_clock_offset(const json& a, const json& b) {
    // Two unset offsets match here, since the integer test below needs a number on both sides.
    if (a.is_null() && b.is_null()) return true;
    const auto ia = json_int64(a);
    const auto ib = json_int64(b);
    return ia && ib && *ia == *ib;
}

enum class NumberKind { NonNegative, Negative, Float };

// The value must be a number. The JSON library can hold 5 as signed or unsigned depending on how
// it was made; both land in NonNegative, so the storage form does not decide equality.
NumberKind number_kind(const json& v) {
    if (v.is_number_float()) return NumberKind::Float;
    if (v.is_number_unsigned()) return NumberKind::NonNegative;
    return v.get<std::int64_t>() < 0 ? NumberKind::Negative : NumberKind::NonNegative;
}

}  // namespace

db::Result<std::optional<json>> local_group_value(db::Connection& conn, std::string_view session_id,
                                                  std::string_view group) {
    // The lap id comes out of the group name. The query also ties the lap to the session, so a lap
    // of another session gives none.
    if (const auto lap_id = journal::lap_role_lap_id(group)) {
        auto row = conn.query_row<std::string, std::string>(
            "SELECT lap_type, lap_type_source FROM laps WHERE id = ?1 AND session_id = ?2", *lap_id, session_id);
        if (!row) return std::unexpected(row.error());
        if (!*row) return std::optional<json>{};
        const auto& [lap_type, source] = **row;
        return std::optional<json>(source == "manual" ? json(lap_type) : json(nullptr));
    }
    // This has to come before the session row is read, because session_group_value answers null
    // for names it does not handle.
    if (const auto setup_group = session_setup::group(group)) return setup::group_value(conn, session_id, *setup_group);

    auto st = conn.prepare(kSessionRow);
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind(session_id); !b) return std::unexpected(b.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<json>{};
    auto value = session_group_value(*st, group);
    if (!value) return std::unexpected(value.error());
    return std::optional<json>(std::move(*value));
}

// Mirrors the two early branches of local_group_value; a new branch there needs a matching test
// here.
bool is_session_row_group(std::string_view group) {
    return !journal::lap_role_lap_id(group) && !session_setup::group(group);
}

db::Result<std::optional<std::vector<json>>> session_row_values(db::Connection& conn, std::string_view session_id,
                                                                std::span<const std::string_view> groups) {
    auto st = conn.prepare(kSessionRow);
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind(session_id); !b) return std::unexpected(b.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<std::vector<json>>{};
    std::vector<json> out;
    out.reserve(groups.size());
    // Values come from one row and keep the order of the groups, so out[i] belongs to groups[i].
    // Names are not checked with is_session_row_group: a set-up group or lap role would give null
    // here. One failing group fails the batch.
    for (std::string_view group : groups) {
        auto value = session_group_value(*st, group);
        if (!value) return std::unexpected(value.error());
        out.push_back(std::move(*value));
    }
    return std::optional<std::vector<json>>(std::move(out));
}

// An error and a missing row both end as none, while a JSON null remains a value.
std::optional<json> local_value_or_none(db::Connection& conn, std::string_view session_id, std::string_view group) {
    auto value = local_group_value(conn, session_id, group);
    if (!value) return std::nullopt;
    return std::move(*value);
}

// The library's own == treats 1 and 1.0 as equal, so numbers are compared by kind first, and
// containers recurse to apply that rule at every depth.
bool exact_json_equal(const json& a, const json& b) {
    if (a.is_number() && b.is_number()) {
        const NumberKind ka = number_kind(a);
        if (ka != number_kind(b)) return false;
        switch (ka) {
            case NumberKind::Float: return a.get<double>() == b.get<double>();
            case NumberKind::NonNegative: return a.get<std::uint64_t>() == b.get<std::uint64_t>();
            case NumberKind::Negative: return a.get<std::int64_t>() == b.get<std::int64_t>();
        }
    }
    if (a.type() != b.type()) return false;
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!exact_json_equal(a[i], b[i])) return false;
        return true;
    }
    if (a.is_object()) {
        if (a.size() != b.size()) return false;
        // Keys are unique within an object, so equal sizes plus a match for each key of a prove
        // that b has no extra key.
        for (auto it = a.begin(); it != a.end(); ++it) {
            const auto other = b.find(it.key());
            if (other == b.end() || !exact_json_equal(*it, *other)) return false;
        }
        return true;
    }
    return a == b;
}

bool same_value(std::string_view group, const json& a, const json& b) {
    if (session_setup::group(group)) return session_setup::same_group_value(group, a, b);
    if (group == "track") return same_track(a, b);
    if (group == "gps_offset") return same_gps_offset(a, b);
    if (group == "clock_offset") return same_clock_offset(a, b);
    return exact_json_equal(a, b);
}

db::Result<bool> same_local_value(db::Connection& conn, const std::optional<Scope>& scope, std::string_view group,
                                  const json& a, const json& b) {
    // When either side is null or another non-string there is no id to look up, and the plain
    // comparison decides.
    if ((group == "driver" || group == "kart_profile") && a.is_string() && b.is_string()) {
        const auto& ta = a.get_ref<const std::string&>();
        const auto& tb = b.get_ref<const std::string&>();
        if (ta == tb) return true;
        // Different ids can only be matched through records in a scope; without one they stay
        // different.
        if (!scope) return false;
        auto first = people::resolve_hit(conn, *scope, group, ta);
        if (!first) return std::unexpected(first.error());
        auto second = people::resolve_kart_or_driver(conn, scope, group, tb);
        if (!second) return std::unexpected(second.error());
        // Both ids must resolve. Ids "a" and "b" that both lead to record "b" are the same value,
        // but two different ids that lead nowhere are not.
        return *first && *second && (*first)->id == (*second)->id;
    }
    return same_value(group, a, b);
}

}  // namespace velmora::library::sessions
