/*
 * Decides whether a value fits a session group or lap role, and writes it to the session or lap.
 * check_group_value gives the refusal a user reads; apply_local_value then dispatches on the group
 * name to an UPDATE or to a helper that works the value out. Null mostly takes a choice back, and
 * for the track, pilot, session type and clock offset this starts a new derivation from stored
 * data. Edits from the cloud differ in two ways: a track, person or restore that cannot be carried
 * out is skipped instead of refused, and the update times are set to NULL. The savepoint is left
 * to the caller.
 */
#include "library/edits/group_values.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "base/json_text.hpp"
#include "formats/lap_type.hpp"
#include "library/journal/session_groups.hpp"
#include "library/sessions/device_assignments.hpp"
#include "library/sessions/device_clocks.hpp"
#include "library/edits/record_rows.hpp"
#include "library/tracks/track_decision.hpp"
#include "library/tracks/tracks.hpp"
#include "library/people/people.hpp"
#include "library/sessions/setup.hpp"
#include "library/sessions/trash.hpp"
#include "library/store/value_readers.hpp"
#include "base/logging.hpp"
#include "analysis/pilot_attribution.hpp"
#include "analysis/session_class.hpp"
#include "session/session_detail.hpp"
#include "session/session_label.hpp"
#include "session/session_setup.hpp"
#include "analysis/session_type_classifier.hpp"
#include "base/text.hpp"

namespace velmora::library::edits {
namespace {

using journal::JournalError;
using journal::refusal;
using journal::storage_failure;

using nlohmann::json;

// An SQL expression, not a value: it is formatted into the statement text, where a bound parameter
// would be stored as this literal text. SQLite evaluates it to the current UTC time with
// milliseconds.
constexpr std::string_view kNow = "strftime('%Y-%m-%dT%H:%M:%fZ','now')";
// About 1.1 km of latitude (0.01 × 111 km). The refusal in check_gps_offset spells the number out,
// so both have to change together.
constexpr double kMaxGpsShiftDeg = 0.01;
// 24 hours in milliseconds, allowed in both directions and inclusive.
constexpr std::int64_t kMaxClockOffsetMs = 86'400'000;
constexpr double kEarthRadiusKm = 6371.0;

// Returns the unexpected itself, not a result, so it converts to a JournalResult of any value
// type.
std::unexpected<JournalError> not_valid(std::string_view group) { return refusal(not_valid_text(group)); }

bool is_session_type(std::string_view text) {
    return session_type_classifier::session_type_from_text(text).has_value();
}

// A null pointer means the key is absent; a key holding JSON null gives a pointer to that null. On
// a value that is no object, find answers end(), so this gives a null pointer as well. The pointer
// is valid only as long as the object is.
const json* member(const json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// A JSON value as it is shown inside a refusal: a text as itself, anything else as JSON.
std::string shown(const json& value) {
    return value.is_string() ? value.get<std::string>() : json_text::dump(value);
}

// Null passes as "no choice". A value of another type gets the general sentence, while an unknown
// text is quoted back: weather "snow" gives "Invalid weather: snow". The words of check_weather's
// list are matched exactly, so "Dry" is refused.
JournalResult<void> check_text_choice(std::string_view group, const json& value, bool (*accepted)(std::string_view),
                                      std::string_view invalid_prefix) {
    if (value.is_null()) return {};
    if (!value.is_string()) return not_valid(group);
    const auto& text = value.get_ref<const std::string&>();
    if (accepted(text)) return {};
    return refusal(fmt::format("{}{}", invalid_prefix, text));
}

bool is_weather_word(std::string_view text) { return text == "dry" || text == "wet"; }
bool is_class(std::string_view text) { return session_class::is_session_class(text); }

// A text id decides alone, and the name is then not looked at further. Without one, a name that is
// not blank is enough: a null id with the name "Home" passes, an empty object or a name of spaces
// does not.
JournalResult<void> check_track(db::Connection& conn, const json& value) {
    if (value.is_null()) return {};
    if (!value.is_object()) return not_valid("track");
    const json* id = member(value, "track_id");
    const json* name = member(value, "track_name");
    const auto text_or_null = [](const json* v) { return !v || v->is_null() || v->is_string(); };
    if (!text_or_null(id) || !text_or_null(name)) return not_valid("track");
    if (id && id->is_string()) {
        auto exists = conn.query_value<std::int64_t>("SELECT 1 FROM tracks WHERE id = ?1", id->get_ref<const std::string&>());
        if (!exists) return storage_failure(exists.error());
        if (!*exists) return refusal("Track not found");
        return {};
    }
    if (name && name->is_string() && !text::trim(name->get_ref<const std::string&>()).empty()) return {};
    return not_valid("track");
}

// The order of the checks decides which sentence the user gets: first whether the key resolves in
// this scope, then whether the record itself is refused, and for a kart profile last whether it
// was deleted.
JournalResult<void> check_person(db::Connection& conn, const std::optional<Scope>& scope, std::string_view group,
                                 const json& value) {
    if (value.is_null()) return {};
    if (!value.is_string()) return not_valid(group);
    const auto& key = value.get_ref<const std::string&>();
    auto hit = people::resolve_kart_or_driver(conn, scope, group, key);
    if (!hit) return storage_failure(hit.error());
    if (!*hit)
        return refusal(group == "driver" ? "driver not found" : "kart_profile_id does not belong to the authenticated user");
    auto refused = records::record_refusal_sentence(conn, scope, group, key);
    if (!refused) return storage_failure(refused.error());
    if (*refused) return refusal(std::move(**refused));
    if (group == "kart_profile") {
        auto deleted = people::kart_profile_deleted(conn, scope, key);
        if (!deleted) return storage_failure(deleted.error());
        if (*deleted) return refusal("This kart profile was deleted.");
    }
    return {};
}

JournalResult<void> check_gps_offset(const json& value) {
    if (value.is_null()) return {};
    if (!value.is_object()) return not_valid("gps_offset");
    const json* lat = member(value, "lat");
    const json* lon = member(value, "lon");
    if (!lat || !lon || !lat->is_number() || !lon->is_number()) return not_valid("gps_offset");
    const double a = lat->get<double>();
    const double b = lon->get<double>();
    // Has to come before the limit check: a comparison with NaN is false, so NaN would pass the
    // limit.
    if (!std::isfinite(a) || !std::isfinite(b)) return refusal("a GPS shift must be a finite number of degrees");
    // Each direction is tested on its own and the limit itself is allowed: 0.01 passes, 0.011 is
    // refused.
    if (std::fabs(a) > kMaxGpsShiftDeg || std::fabs(b) > kMaxGpsShiftDeg)
        return refusal("a GPS shift must be at most 0.01 degrees in each direction");
    return {};
}

JournalResult<void> check_setup(const session_setup::SetupGroup& group, const json& value) {
    auto canonical = session_setup::canonical_group_value(group, value);
    if (!canonical) return refusal(canonical.error().message);
    // The driver's weight has a second rule, which is applied to the canonical form and not to the
    // value as given.
    if (group.key == "setup_driver_weight") {
        if (auto refused = session_setup::check_person_group_value(*canonical)) return refusal(refused->message);
    }
    return {};
}

// ---- applying ----

JournalResult<void> run(db::Result<std::int64_t> done) {
    // The row count is dropped, so an UPDATE that matches no row counts as success. A caller that
    // needs the count, such as apply_clock_offset, reads the result itself.
    if (!done) return storage_failure(done.error());
    return {};
}

// An absent, null or non-numeric part counts as 0.0, also when the whole value is null; this is
// how clearing a GPS shift reaches the branch that empties the columns.
double offset_part(const json& v, const char* key) {
    const json* m = member(v, key);
    return m && m->is_number() ? m->get<double>() : 0.0;
}

// The bounds belong to the lower level: 0.49 km is "high", 0.5 km "medium", 2.0 km "low".
std::string_view confidence_of_km(double km) {
    if (km < 0.5) return "high";
    if (km < 2.0) return "medium";
    return "low";
}

// Great-circle distance between two points given in degrees. One degree of latitude on the same
// meridian gives 6371 × π / 180, about 111.2 km.
double haversine_km(double lat1, double lon1, double lat2, double lon2) {
    constexpr double kRad = 3.14159265358979323846 / 180.0;
    const double dlat = (lat2 - lat1) * kRad;
    const double dlon = (lon2 - lon1) * kRad;
    const double h = std::sin(dlat / 2) * std::sin(dlat / 2) +
                     std::cos(lat1 * kRad) * std::cos(lat2 * kRad) * std::sin(dlon / 2) * std::sin(dlon / 2);
    // Rounding can lift h slightly above 1 for points on opposite sides of the globe, and asin
    // would then return NaN; fmin holds it at 1.
    return 2.0 * kEarthRadiusKm * std::asin(std::sqrt(std::fmin(1.0, h)));
}

// The first GPS fix of a stored content summary: both numbers finite and neither 0.
std::optional<std::pair<double, double>> summary_fix(const std::optional<std::string>& summary) {
    if (!summary) return std::nullopt;
    const auto parsed = read_json(*summary);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const json* lat = member(*parsed, "first_gps_lat");
    const json* lon = member(*parsed, "first_gps_lon");
    if (!lat || !lon || !lat->is_number() || !lon->is_number()) return std::nullopt;
    const double a = lat->get<double>();
    const double b = lon->get<double>();
    // A zero in either coordinate counts as no fix, so a point exactly on the equator or the zero
    // meridian is dropped too.
    if (!std::isfinite(a) || !std::isfinite(b) || a == 0.0 || b == 0.0) return std::nullopt;
    return std::pair{a, b};
}

struct DecidedTrack {
    std::string id;
    std::string name;
    // In metres, while confidence_of_km takes kilometres. A decision without a distance is stored
    // as 0.0 and so rates "high".
    double distance_m = 0.0;
};

// The stored session's track decided again, as the import would decide it; none when no
// track is linked.
db::Result<std::optional<DecidedTrack>> decide_stored_track(db::Connection& conn, std::string_view session_id) {
    auto decided = track_decision::decide_stored_track(conn, session_id);
    if (!decided) return std::unexpected(decided.error());
    if (!decided->track) return std::optional<DecidedTrack>{};
    return std::optional<DecidedTrack>(
        DecidedTrack{decided->track->id.to_string(), decided->track->name, decided->distance_m.value_or(0.0)});
}

// Takes a manual track back in one of three ways: a newly decided track replaces it; without a
// decision the linked track stays and only its confidence is worked out again; and if deciding
// fails, the session stays as it is.
JournalResult<void> clear_track_choice(db::Connection& conn, std::string_view session_id) {
    auto decided = decide_stored_track(conn, session_id);
    // The failure is logged and answered as success, so clearing the choice does not fail as an
    // edit because the decision could not be made.
    if (!decided) {
        logging::get("velmora::library::journal")
            ->warn("the track of a cleared choice could not be decided again; the track stays as it is session={} "
                   "error={}",
                   session_id, decided.error().text());
        return {};
    }
    if (*decided) {
        // The distance is turned into kilometres first: 750 m becomes 0.75 and is stored as
        // "medium".
        return run(conn.execute(
            "UPDATE sessions SET track_id = ?1, track_name = ?2, track_confidence = ?3 WHERE id = ?4", (*decided)->id,
            (*decided)->name, confidence_of_km((*decided)->distance_m / 1000.0), session_id));
    }
    // The join yields a row only when the session is linked to an existing track. Otherwise there
    // is nothing to measure against, and the session is left untouched.
    auto row = conn.query_row<std::optional<std::string>, double, double>(
        "SELECT s.content_summary, t.lat, t.lon FROM sessions s JOIN tracks t ON t.id = s.track_id WHERE s.id = ?1",
        session_id);
    if (!row) return storage_failure(row.error());
    if (!*row) return {};
    const auto& [summary, track_lat, track_lon] = **row;
    // Stays "low" when the summary holds no usable fix to measure from.
    std::string_view confidence = "low";
    if (const auto fix = summary_fix(summary))
        confidence = confidence_of_km(haversine_km(track_lat, track_lon, fix->first, fix->second));
    // The condition limits the change to a confidence left by a manual choice; one that was
    // already computed is kept.
    return run(conn.execute("UPDATE sessions SET track_confidence = ?2 WHERE id = ?1 AND track_confidence = 'manual'",
                            session_id, confidence));
}

// Null clears the choice, an id links a track, and a name alone is stored without a link. An id
// wins over a name given with it.
JournalResult<void> apply_track(db::Connection& conn, std::string_view session_id, const json& value, bool local) {
    if (value.is_null()) return clear_track_choice(conn, session_id);
    if (!value.is_object()) return not_valid("track");
    // Gives value_text_or_null something to refer to when a member is absent, so that absent and
    // null are treated alike.
    static const json kNull = nullptr;
    const json* id_value = member(value, "track_id");
    const json* name_value = member(value, "track_name");
    auto id = value_text_or_null("track", id_value ? *id_value : kNull);
    if (!id) return std::unexpected(id.error());
    auto name = value_text_or_null("track", name_value ? *name_value : kNull);
    if (!name) return std::unexpected(name.error());
    if (*id) {
        // The alias is resolved before the name is read, so the id and name written belong to the
        // same track. The name comes from the tracks table, not from the value.
        auto live = tracks::resolve_track_alias(conn, **id);
        if (!live) return storage_failure(live.error());
        auto track_name = conn.query_value<std::string>("SELECT name FROM tracks WHERE id = ?1", *live);
        if (!track_name) return storage_failure(track_name.error());
        // A local edit is refused, which rolls the whole edit back. For a cloud edit the session
        // keeps its track and the call succeeds.
        if (!*track_name) {
            if (local) return not_valid("track");
            return {};
        }
        return run(conn.execute(
            "UPDATE sessions SET track_id = ?1, track_name = ?2, track_confidence = 'manual' WHERE id = ?3", *live,
            **track_name, session_id));
    }
    // The link is set to NULL so that the row does not pair the new name with the previously
    // linked track. A blank or absent name is refused, as nothing would be left to store.
    const std::string_view trimmed = *name ? text::trim(**name) : std::string_view();
    if (trimmed.empty()) return not_valid("track");
    return run(conn.execute("UPDATE sessions SET track_id = NULL, track_name = ?1, track_confidence = 'manual' WHERE id = ?2",
                            trimmed, session_id));
}

// A session date text as a calendar day: its first ten characters as YYYY-MM-DD.
std::optional<CalendarDate> session_day(std::string_view text) {
    // The length test comes first, because the reads of the positions up to 9 depend on it.
    // Anything after the tenth character, such as a time of day, is ignored.
    if (text.size() < 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    const auto number = [&](std::size_t at, std::size_t n) -> std::optional<std::uint32_t> {
        std::uint32_t v = 0;
        for (std::size_t i = at; i < at + n; ++i) {
            // Accepts digits only, so signs and spaces are refused. With at most four digits the
            // number cannot overflow.
            if (text[i] < '0' || text[i] > '9') return std::nullopt;
            v = v * 10 + static_cast<std::uint32_t>(text[i] - '0');
        }
        return v;
    };
    const auto year = number(0, 4);
    const auto month = number(5, 2);
    const auto day = number(8, 2);
    // Digits alone do not make a day: month 13 or the 30th of February is turned down here.
    if (!year || !month || !day || !is_valid_date(*year, *month, *day)) return std::nullopt;
    return CalendarDate{static_cast<std::int32_t>(*year), *month, *day};
}

// Works the pilot out again from the driver assigned to the session's device and the stored
// rcr_name, and overwrites both the name and its source, so no 'manual' mark from before stays.
JournalResult<void> derive_pilot(db::Connection& conn, std::string_view session_id) {
    auto row = conn.query_row<std::optional<std::string>, std::optional<std::string>, std::optional<std::string>>(
        "SELECT device_id, rcr_name, session_date FROM sessions WHERE id = ?1", session_id);
    if (!row) return storage_failure(row.error());
    if (!*row) return {};
    const auto& [device_id, rcr_name, session_date] = **row;
    std::optional<std::string> assigned;
    // The assignment is looked up for the day of the session, not for today. Without a device, a
    // date or a readable day the lookup is skipped and only rcr_name is left to choose from.
    if (device_id && session_date) {
        if (const auto day = session_day(*session_date)) {
            auto assignment = assignment_for(conn, "mychron", *device_id, *day);
            if (!assignment) return storage_failure(assignment.error());
            if (*assignment) assigned = (*assignment)->driver_name;
        }
    }
    const auto choice = pilot_attribution::resolve_pilot(std::nullopt, assigned, rcr_name);
    return run(conn.execute("UPDATE sessions SET pilot = ?1, pilot_source = ?2 WHERE id = ?3", choice.pilot,
                            pilot_attribution::pilot_source_text(choice.source), session_id));
}

// Acts only on a type that was set by hand. A type that was already guessed is left as it is, so
// clearing twice does not guess twice.
JournalResult<void> guess_session_type_again(db::Connection& conn, std::string_view session_id) {
    auto manual = conn.query_value<std::int64_t>(
        "SELECT 1 FROM sessions WHERE id = ?1 AND session_type_source = 'manual'", session_id);
    if (!manual) return storage_failure(manual.error());
    if (!*manual) return {};
    // Only racing laps with a positive time count for the guess, handed over in lap order.
    auto laps = conn.query_rows<std::int64_t>(
        "SELECT lap_time_ms FROM laps WHERE session_id = ?1 AND lap_type = 'racing' AND lap_time_ms > 0 ORDER BY "
        "lap_number",
        session_id);
    if (!laps) return storage_failure(laps.error());
    std::vector<std::int32_t> times;
    times.reserve(laps->size());
    // Times above the 32-bit maximum, about 24.8 days in milliseconds, are held at it; the plain
    // cast would change their value. The query already rules out zero and below.
    for (const auto& [ms] : *laps)
        times.push_back(static_cast<std::int32_t>(std::min<std::int64_t>(ms, std::numeric_limits<std::int32_t>::max())));
    auto metadata = conn.query_value<std::optional<std::string>>("SELECT metadata FROM sessions WHERE id = ?1", session_id);
    if (!metadata) return storage_failure(metadata.error());
    std::optional<json> parsed;
    // A missing row and a NULL column both leave `parsed` empty, and metadata_fields then gets a
    // null pointer.
    if (*metadata && **metadata) parsed = read_json(***metadata);
    const auto fields = session_detail::metadata_fields(parsed ? &*parsed : nullptr);
    const auto guess = session_type_classifier::guess_session_type(times, fields.duration_s);
    return run(conn.execute(
        "UPDATE sessions SET session_type = ?1, session_type_confidence = ?2, session_type_source = 'guessed' WHERE "
        "id = ?3",
        session_type_classifier::session_type_text(guess.type), guess.confidence, session_id));
}

// Null removes a manual offset and lets the device clocks be evaluated again; a number becomes the
// new manual offset and drops the confidence and evidence of an earlier one.
JournalResult<void> apply_clock_offset(db::Connection& conn, std::string_view session_id, const json& value, bool local) {
    if (value.is_null()) {
        // The WHERE clause spares an offset that was not set by hand. The CASE has no ELSE, so a
        // cloud edit sets the update time to NULL, while a local one stamps the current time.
        const std::string sql = fmt::format(
            "UPDATE sessions SET sync_offset_ms = NULL, sync_offset_source = NULL, sync_offset_confidence = NULL, "
            "sync_offset_evidence = NULL, sync_offset_updated_at = CASE WHEN ?1 THEN {} END WHERE id = ?2 AND "
            "sync_offset_source = 'manual'",
            kNow);
        auto changed = conn.execute(sql, local, session_id);
        if (!changed) return storage_failure(changed.error());
        // No row changed means there was no manual offset to clear, so the clocks need no new
        // evaluation.
        if (*changed == 0) return {};
        auto device = conn.query_value<std::optional<std::string>>("SELECT device_id FROM sessions WHERE id = ?1", session_id);
        if (!device) return storage_failure(device.error());
        std::optional<std::string_view> device_id;
        if (*device && **device) device_id = ***device;
        // Has to follow the UPDATE: evaluated earlier, the session would still carry its manual
        // offset.
        auto evaluated = reevaluate_device_clocks(conn, device_id, session_id);
        if (!evaluated) return storage_failure(evaluated.error());
        return {};
    }
    const auto ms = json_int64(value);
    if (!ms) return not_valid("clock_offset");
    const std::string sql = fmt::format(
        "UPDATE sessions SET sync_offset_ms = ?1, sync_offset_source = 'manual', sync_offset_confidence = NULL, "
        "sync_offset_evidence = NULL, sync_offset_updated_at = CASE WHEN ?2 THEN {} END WHERE id = ?3",
        kNow);
    return run(conn.execute(sql, *ms, local, session_id));
}

// Links the session to a driver or kart profile, or unlinks it for null. The id written is that of
// the resolved record, which need not be the key that was given.
JournalResult<void> apply_person(db::Connection& conn, std::string_view session_id, std::string_view group,
                                 const json& value, bool local, const std::optional<Scope>& scope) {
    // A column name cannot be bound as a parameter, so it is formatted in; it is one of two
    // literals and never text from the value.
    const std::string sql =
        fmt::format("UPDATE sessions SET {} = ?1 WHERE id = ?2", group == "driver" ? "driver_id" : "kart_profile_id");
    if (value.is_null()) return run(conn.execute(sql, db::null, session_id));
    if (!value.is_string()) return not_valid(group);
    auto hit = people::resolve_kart_or_driver(conn, scope, group, value.get_ref<const std::string&>());
    if (!hit) return storage_failure(hit.error());
    // For a person that does not resolve, a local edit is refused, while a cloud edit leaves the
    // present link in place.
    if (!*hit) {
        if (local) return not_valid(group);
        return {};
    }
    return run(conn.execute(sql, (*hit)->id, session_id));
}

JournalResult<void> apply_deleted(db::Connection& conn, std::string_view session_id, const json& value, bool local,
                                  std::optional<std::string_view> deletion_time) {
    if (!value.is_boolean()) return not_valid("deleted");
    if (value.get<bool>()) {
        // The given deletion time wins, and the current time is the fallback. The last condition
        // keeps the first deletion time when the session is already in the trash.
        const std::string sql =
            fmt::format("UPDATE sessions SET deleted_at = COALESCE(?1, {}) WHERE id = ?2 AND deleted_at IS NULL", kNow);
        return run(conn.execute(sql, deletion_time, session_id));
    }
    // A session with a live twin is not brought back. A local restore gets the twin in its error;
    // one from the cloud succeeds without a change, and the session stays in the trash.
    auto twin = trash::live_twin_of(conn, session_id);
    if (!twin) return storage_failure(twin.error());
    if (*twin) {
        if (local) return std::unexpected(JournalError::live_twin(std::move(**twin)));
        return {};
    }
    return run(conn.execute("UPDATE sessions SET deleted_at = NULL WHERE id = ?1", session_id));
}

}  // namespace

std::string not_valid_text(std::string_view group) {
    return fmt::format("This value is not valid for the group {}.", group);
}

// Keeps three cases apart: a text is copied out, null is a valid "none", and any other type is a
// refusal naming the group.
JournalResult<std::optional<std::string>> value_text_or_null(std::string_view group, const json& value) {
    if (value.is_string()) return std::optional<std::string>(value.get<std::string>());
    if (value.is_null()) return std::optional<std::string>{};
    return not_valid(group);
}

// The scope matters only for drivers and kart profiles, which are resolved within it. A group that
// no branch knows is refused at the end.
JournalResult<void> check_group_value(db::Connection& conn, const std::optional<Scope>& edit_scope,
                                      std::string_view group, const json& value) {
    // Lap roles are tested first because their group name contains a lap id and cannot be compared
    // with a fixed name. Null is allowed and hands the role back to automatic.
    if (journal::lap_role_lap_id(group)) {
        if (value.is_null()) return {};
        if (value.is_string() && lap_type_from_text(value.get_ref<const std::string&>())) return {};
        return refusal(fmt::format("Invalid lap_type: {}", shown(value)));
    }
    if (group == "class") return check_text_choice(group, value, &is_class, "Invalid class: ");
    if (group == "session_type") return check_text_choice(group, value, &is_session_type, "Invalid session_type: ");
    if (group == "weather") return check_text_choice(group, value, &is_weather_word, "Invalid weather: ");
    if (group == "track") return check_track(conn, value);
    if (group == "pilot") {
        // A blank text is accepted as well; apply_local_value treats it like null and derives the
        // pilot.
        if (value.is_null() || value.is_string()) return {};
        return not_valid(group);
    }
    if (group == "label") {
        if (value.is_null()) return {};
        if (!value.is_string()) return not_valid(group);
        auto label = session_label::normalize_label(value.get_ref<const std::string&>());
        if (!label) return refusal(std::string(label.error().text()));
        return {};
    }
    if (group == "driver" || group == "kart_profile") return check_person(conn, edit_scope, group, value);
    if (group == "gps_offset") return check_gps_offset(value);
    if (group == "clock_offset") {
        if (value.is_null()) return {};
        const auto ms = json_int64(value);
        // 86,400,000 ms passes in either direction, and one millisecond more is refused.
        if (ms && *ms >= -kMaxClockOffsetMs && *ms <= kMaxClockOffsetMs) return {};
        return not_valid(group);
    }
    if (group == "archived" || group == "deleted") {
        // Null is refused here: these two groups are plain switches without a cleared state.
        if (value.is_boolean()) return {};
        return not_valid(group);
    }
    if (const auto setup_group = session_setup::group(group)) return check_setup(*setup_group, value);
    return refusal(fmt::format("The group {} does not sync from this computer yet.", group));
}

// Tests the type of the value itself before writing, but leaves several finer rules, such as the
// weather words and the clock limit, to check_group_value. The deletion time is used only by the
// "deleted" group, the scope only for people.
JournalResult<void> apply_local_value(db::Connection& conn, std::string_view session_id, std::string_view group,
                                      const json& value, bool from_cloud, std::optional<std::string_view> deletion_time,
                                      const std::optional<Scope>& scope) {
    const bool local = !from_cloud;
    if (const auto lap_id = journal::lap_role_lap_id(group)) {
        // Only the source changes. A lap marked by hand keeps its lap_type and is from now on
        // labelled 'auto'.
        if (value.is_null())
            return run(conn.execute("UPDATE laps SET lap_type_source = 'auto' WHERE id = ?1 AND session_id = ?2",
                                    *lap_id, session_id));
        // A role chosen by hand settles any doubt, so the uncertainty flag and its reason are
        // cleared with it.
        if (value.is_string() && lap_type_from_text(value.get_ref<const std::string&>()))
            return run(conn.execute(
                "UPDATE laps SET lap_type = ?1, lap_type_source = 'manual', role_uncertain = 0, role_uncertain_reason = "
                "NULL WHERE id = ?2 AND session_id = ?3",
                value.get_ref<const std::string&>(), *lap_id, session_id));
        return not_valid("lap_role");
    }
    if (group == "archived") {
        if (!value.is_boolean()) return not_valid(group);
        // Archiving again keeps the first archive time through COALESCE. For false the CASE has no
        // branch and yields NULL, which takes the session out of the archive.
        const std::string sql = fmt::format(
            "UPDATE sessions SET archived_at = CASE WHEN ?1 THEN COALESCE(archived_at, {}) END WHERE id = ?2", kNow);
        return run(conn.execute(sql, value.get<bool>(), session_id));
    }
    if (group == "gps_offset") {
        if (!value.is_null() && !value.is_object()) return not_valid(group);
        const double lat = offset_part(value, "lat");
        const double lon = offset_part(value, "lon");
        std::optional<double> lat_column;
        std::optional<double> lon_column;
        // A shift of zero in both directions is stored as no shift, with both columns NULL. If one
        // part differs from zero both are written: 0.0 and 0.002 are stored as they are.
        if (lat != 0.0 || lon != 0.0) {
            lat_column = lat;
            lon_column = lon;
        }
        const std::string sql = fmt::format(
            "UPDATE sessions SET gps_offset_lat = ?1, gps_offset_lon = ?2, gps_offset_updated_at = CASE WHEN ?3 THEN "
            "{} END WHERE id = ?4",
            kNow);
        return run(conn.execute(sql, lat_column, lon_column, local, session_id));
    }
    if (group == "session_type") {
        if (value.is_null()) return guess_session_type_again(conn, session_id);
        if (value.is_string() && is_session_type(value.get_ref<const std::string&>()))
            return run(conn.execute(
                "UPDATE sessions SET session_type = ?1, session_type_confidence = 1.0, session_type_source = 'manual' "
                "WHERE id = ?2",
                value.get_ref<const std::string&>(), session_id));
        return not_valid(group);
    }
    if (group == "clock_offset") return apply_clock_offset(conn, session_id, value, local);
    if (group == "kart_profile" || group == "driver") return apply_person(conn, session_id, group, value, local, scope);
    if (group == "class") {
        if (!value.is_null() && !(value.is_string() && session_class::is_session_class(value.get_ref<const std::string&>())))
            return not_valid(group);
        // The recorded sync error belongs to the earlier value and is cleared with it. The update
        // time is set for local edits only and becomes NULL for cloud ones.
        const std::string sql = fmt::format(
            "UPDATE sessions SET class = ?1, class_updated_at = CASE WHEN ?2 THEN {} END, class_sync_error = NULL "
            "WHERE id = ?3",
            kNow);
        // Stays none for a null value, which writes NULL and so removes the class.
        std::optional<std::string_view> text;
        if (value.is_string()) text = value.get_ref<const std::string&>();
        return run(conn.execute(sql, text, local, session_id));
    }
    if (group == "track") return apply_track(conn, session_id, value, local);
    if (group == "pilot") {
        if (!value.is_null() && !value.is_string()) return not_valid(group);
        // Null and a blank text come out the same here: neither is a name, so the pilot is derived
        // again. Otherwise the trimmed text is stored.
        const std::string_view trimmed = value.is_string() ? text::trim(value.get_ref<const std::string&>()) : "";
        if (trimmed.empty()) return derive_pilot(conn, session_id);
        return run(conn.execute("UPDATE sessions SET pilot = ?1, pilot_source = 'manual' WHERE id = ?2", trimmed,
                                session_id));
    }
    if (group == "label") {
        if (value.is_null()) return run(conn.execute("UPDATE sessions SET label = ?1 WHERE id = ?2", db::null, session_id));
        if (!value.is_string()) return not_valid(group);
        auto label = session_label::normalize_label(value.get_ref<const std::string&>());
        if (!label) return refusal(std::string(label.error().text()));
        // Normalizing can leave no label at all, and the column then becomes NULL just as for a
        // null value.
        return run(conn.execute("UPDATE sessions SET label = ?1 WHERE id = ?2", *label, session_id));
    }
    if (group == "weather") {
        auto text = value_text_or_null(group, value);
        if (!text) return std::unexpected(text.error());
        return run(conn.execute("UPDATE sessions SET weather = ?1 WHERE id = ?2", *text, session_id));
    }
    if (group == "deleted") return apply_deleted(conn, session_id, value, local, deletion_time);
    if (const auto setup_group = session_setup::group(group)) {
        // The value is split into columns before anything is written, so a value that does not fit
        // is refused with the row unchanged.
        auto columns = session_setup::group_columns(*setup_group, value);
        if (!columns) return refusal(columns.error().message);
        auto written = setup::write_group(conn, session_id, *setup_group, *columns);
        if (!written) return storage_failure(written.error());
        return {};
    }
    return not_valid(group);
}

}  // namespace velmora::library::edits
