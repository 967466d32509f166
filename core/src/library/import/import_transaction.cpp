// The import transaction: everything a new session's rows hold is decided first, without
// writing; then one deferred transaction writes the session and runs the analyses that
// update it. Nothing of the session remains after any failure.
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "analysis/lap_cut.hpp"
#include "analysis/lap_validity.hpp"
#include "library/sessions/device_clocks.hpp"
#include "library/sessions/device_assignments.hpp"
#include "library/import/import.hpp"
#include "library/import/import_laps.hpp"
#include "library/journal/scope.hpp"
#include "library/tracks/track_decision.hpp"
#include "base/logging.hpp"
#include "analysis/pilot_attribution.hpp"
#include "analysis/race_structure.hpp"
#include "session/session_name.hpp"
#include "analysis/session_type_classifier.hpp"
#include "library/edits/edits.hpp"
#include "library/people/people.hpp"
#include "library/sessions/telemetry.hpp"
#include "formats/telemetry_pack.hpp"
#include "base/text.hpp"
#include "formats/xrk_date.hpp"

namespace velmora::library::import {
namespace {

using nlohmann::json;

// The values are bound by position, so the column list and the execute call must change together.
// ?6 and ?8, file_type and data_source, both receive the file type.
constexpr std::string_view kInsertSession =
    "INSERT INTO sessions (id, name, track_name, session_date, file_path, file_type, metadata, data_source, track_id, "
    "track_confidence, kart_profile_id, file_hash, file_size, original_filename, content_summary, device_id, "
    "rcr_name, pilot, pilot_source, gps_start_utc, time_sync_fidelity, time_base_provenance, device_start_lat, "
    "device_start_lon, lap_cut_source) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, "
    "?24, ?25)";
// OR IGNORE skips a row that would break a uniqueness constraint of the table, so a repeated
// channel does not fail the import.
constexpr std::string_view kInsertChannel =
    "INSERT OR IGNORE INTO session_channels (session_id, channel_key, original_name, unit) VALUES (?1, ?2, ?3, ?4)";
constexpr std::string_view kInsertLap =
    "INSERT INTO laps (id, session_id, lap_number, lap_time_ms, sector_times, is_best_lap, lap_type) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";
// IS NOT is needed in place of <>: for a NULL source, `<> 'manual'` gives NULL and the row would
// not be updated, while `IS NOT 'manual'` is true. A type already marked 'guessed' may be
// overwritten.
constexpr std::string_view kGuessedType =
    "UPDATE sessions SET session_type = ?1, session_type_confidence = ?2, session_type_source = 'guessed' "
    "WHERE id = ?3 AND session_type_source IS NOT 'manual' AND session_type_source IS NOT 'schedule' "
    "AND session_type_source IS NOT 'crowd'";
// The lap analyses write to the laps of a lap number. The laps are the ones this transaction
// has just inserted, so they are named by their ids: the laps table is indexed by session
// only, and finding a lap by its number would scan every lap of the session, once per lap.
constexpr std::string_view kRaceRole =
    "UPDATE laps SET lap_type = ?1, role_uncertain = ?2, role_uncertain_reason = ?3 "
    "WHERE id = ?4 AND lap_type_source IS NOT 'manual'";
// Runs just before kPickBest, which only sets a flag and would otherwise leave the earlier best
// lap marked as well.
constexpr std::string_view kClearBest = "UPDATE laps SET is_best_lap = 0 WHERE session_id = ?1";
// Equal best times go to the lower lap number.
constexpr std::string_view kPickBest =
    "UPDATE laps SET is_best_lap = 1 WHERE id = (SELECT id FROM laps WHERE session_id = ?1 AND lap_type = 'racing' "
    "AND lap_time_ms > 0 ORDER BY lap_time_ms ASC, lap_number ASC LIMIT 1)";
// Has the same guards as kGuessedType, and 'guessed' is not among them, so a detected race
// replaces the guess written earlier in the same transaction.
constexpr std::string_view kRaceType =
    "UPDATE sessions SET session_type = ?1, session_type_confidence = 0.85, session_type_source = 'guessed' "
    "WHERE id = ?2 AND session_type_source IS NOT 'manual' AND session_type_source IS NOT 'schedule' "
    "AND session_type_source IS NOT 'crowd'";
constexpr std::string_view kValidity = "UPDATE laps SET is_valid = ?1, invalid_reason = ?2 WHERE id = ?3";
constexpr std::string_view kKartCloudId =
    "SELECT cloud_id FROM kart_profiles WHERE base_url = ?1 AND account_user_id = ?2 AND id = ?3";

// Length of one degree of latitude. A degree of longitude is this times the cosine of the
// latitude.
constexpr double kMetresPerDegree = 111320.0;
constexpr double kDeviceLineRadiusM = 10.0;

template <class T>
using Outcome = std::expected<T, ImportError>;

// The import's own statements and its commit report as Kind::Sqlite, keeping only the message.
// Failures inside the library functions it calls go through library_failed and keep the whole
// error.
std::unexpected<ImportError> sqlite_failed(const LibraryError& e) { return std::unexpected(ImportError::of_sqlite(e)); }
std::unexpected<ImportError> library_failed(LibraryError e) {
    return std::unexpected(ImportError::of_library(std::move(e)));
}

// The distance in metres is compared in kilometres with exclusive upper bounds: 499 m is "high",
// 500 m is "medium", 2000 m is "low".
std::string track_confidence(double distance_m) {
    const double k = ((distance_m / 1000.0) * 1000.0) / 1000.0;
    if (k < 0.5) return "high";
    if (k < 2.0) return "medium";
    return "low";  // NaN too
}

json optional_text(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }
// JSON has no NaN or infinity, so such a number is held as null.
json finite_or_null(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

// Returns none, stored as SQL NULL, only when the file has no metadata and the caller named no
// driver. With metadata, each key is written and a missing value becomes null, so a reader can
// tell an absent field from an absent object.
std::optional<json> metadata_object(const std::optional<SessionMetadata>& m,
                                    const std::optional<std::string>& driver_name) {
    if (!m) {
        if (!driver_name) return std::nullopt;
        return json{{"racer", *driver_name}};
    }
    json o = json::object();
    o["format"] = optional_text(m->format);
    o["session"] = optional_text(m->session);
    o["vehicle"] = optional_text(m->vehicle);
    // The caller's driver name replaces the file's racer in the JSON. The file's own racer is
    // still stored in the rcr_name column.
    o["racer"] = driver_name ? json(*driver_name) : optional_text(m->racer);
    o["championship"] = optional_text(m->championship);
    o["comment"] = optional_text(m->comment);
    o["date"] = optional_text(m->date);
    o["time"] = optional_text(m->time);
    o["sample_rate"] = m->sample_rate ? json(*m->sample_rate) : json(nullptr);
    o["duration"] = m->duration ? finite_or_null(*m->duration) : json(nullptr);
    json markers = json::array();
    for (double v : m->beacon_markers) markers.push_back(finite_or_null(v));
    o["beacon_markers"] = std::move(markers);
    json segments = json::array();
    for (const auto& s : m->segment_times) segments.push_back(s);
    o["segment_times"] = std::move(segments);
    return o;
}

// The replace handler swaps invalid UTF-8 for U+FFFD. The library's default would throw on such
// text, which can come straight out of a logger file.
std::string compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// The ids of the inserted laps by lap number; several laps may share a number.
class LapsByNumber {
public:
    // Laps are only appended here. seal() must run after the last add and before the first each(),
    // whose binary search needs sorted numbers.
    void add(std::int32_t number, std::string id) { laps_.emplace_back(number, std::move(id)); }
    // The sort is stable so that laps sharing a number keep their insertion order, which each()
    // promises.
    void seal() { std::stable_sort(laps_.begin(), laps_.end(), [](const auto& a, const auto& b) { return a.first < b.first; }); }
    // Runs `write` on the id of every lap with `number`, in insertion order; the first failure ends it.
    template <class Write>
    db::Result<void> each(std::int32_t number, Write&& write) const {
        // Finds the first lap with the number and walks to the last. With numbers 1, 2, 2, 3, a
        // call for 2 writes twice, and a call for 5 writes nothing and succeeds.
        auto it = std::lower_bound(laps_.begin(), laps_.end(), number,
                                   [](const auto& lap, std::int32_t n) { return lap.first < n; });
        for (; it != laps_.end() && it->first == number; ++it)
            if (auto w = write(it->second); !w) return std::unexpected(w.error());
        return {};
    }

private:
    std::vector<std::pair<std::int32_t, std::string>> laps_;
};

// Writes a JSON array by hand: sectors 31200 and 28950 become "[31200,28950]". An empty list gives
// "[]", and a missing one stays NULL.
std::optional<std::string> sector_text(const std::optional<std::vector<std::int64_t>>& sectors) {
    if (!sectors) return std::nullopt;
    return fmt::format("[{}]", fmt::join(*sectors, ","));
}

// A time that does not parse or is out of range, such as 24:00:00 or a second of 60, counts as no
// time, and the session name is then built without it.
std::optional<xrk_parser::ClockTime> time_of_day(const std::optional<SessionMetadata>& m) {
    if (!m || !m->time) return std::nullopt;
    const auto t = xrk_parser::parse_xrk_clock(*m->time);
    if (!t || t->hour > 23 || t->minute > 59 || t->second > 59) return std::nullopt;
    return t;
}

// The logger's laps stay when the track's line was itself taken from a logger and this
// logger started within 10 m of it.
bool device_line_fits(const models::StartFinishLine& line, const std::optional<xrk_parser::StartPoint>& start) {
    // With no start point to compare, the line counts as fitting and the logger's laps stay.
    if (!start) return true;
    // Flat-earth distance, precise enough for a 10 m radius. A start 0.00005 degrees north of the
    // line is 5.6 m away and fits; 0.0001 degrees is 11.1 m and does not.
    const double north = (start->latitude_deg - line.lat) * kMetresPerDegree;
    const double east = (start->longitude_deg - line.lon) * kMetresPerDegree * std::cos(line.lat * models::kDegToRad);
    const double distance = std::sqrt(north * north + east * east);
    // Written as a negated comparison so that a NaN distance also counts as fitting; `distance <=
    // 10` would reject it.
    return !(distance > kDeviceLineRadiusM);
}

// Records the kart profile chosen by the device assignment as an edit of the session and binds
// that edit to the current scope. Without a scope, or when the profile does not resolve in it,
// there is nothing to record and the call succeeds.
db::Result<void> journal_import_kart_profile(db::Connection& conn, const std::string& session_id,
                                             const std::string& kart_profile_id, const Clock& clock) {
    auto scope = journal::current_scope(conn);
    if (!scope) return std::unexpected(scope.error());
    if (!*scope) return {};
    auto hit = people::resolve_hit(conn, **scope, "kart_profile", kart_profile_id);
    if (!hit) return std::unexpected(hit.error());
    if (!*hit) return {};
    auto cloud_id = conn.query_value<std::optional<std::string>>(kKartCloudId, (*scope)->base_url,
                                                                 (*scope)->account_user_id, (*hit)->id);
    if (!cloud_id) return std::unexpected(cloud_id.error());
    // Two levels of optional: the outer says whether the profile row exists, the inner whether its
    // cloud_id is not NULL. A profile that has a cloud id ends the call here without an edit.
    if (*cloud_id && **cloud_id) return {};

    journal::TimeEvidence evidence;
    evidence.wall_ms = clock.now_unix_ms();
    auto edit = edits::record_edit(conn, session_id, "kart_profile", json(kart_profile_id), evidence);
    if (!edit) {
        // Only a storage error is passed up and rolls back the import. Another refusal by the
        // journal is logged, and the session keeps its kart profile without a journal entry.
        if (edit.error().is_storage()) return std::unexpected(edit.error().storage);
        logging::get("velmora::library::import")
            ->warn("the kart profile of an import was not journaled error={}", edit.error().text());
        return {};
    }
    const std::string ids[] = {*edit};
    return journal::bind_scope(conn, ids, **scope);
}

}  // namespace

// Works in two stages. Track, lap cut, date, pilot, kart profile and name are settled first,
// because the session row holds them all. Then the transaction inserts the session, its channels
// and its laps, and the analyses update those rows. Each early return after the transaction begins
// leaves it uncommitted.
std::expected<ImportOutcome, ImportError> store_parsed_session(
    db::Connection& conn, TelemetryData parsed, std::string_view file_hash, std::string_view file_type,
    std::optional<xrk_parser::StartPoint> device_start, const ImportSource& source, std::uint64_t file_size,
    std::optional<content_signature::SessionFingerprint> fingerprint, const Clock& clock) {
    // ---- Preparation: nothing is written ----
    const auto derived = content_signature::SessionFingerprint::from_telemetry_data(parsed);

    // Set only when the file's fingerprint has a first fix; the track decision receives the parsed
    // data as well.
    std::optional<models::LatLon> fingerprint_fix;
    if (fingerprint && fingerprint->first_gps)
        fingerprint_fix = models::LatLon{fingerprint->first_gps->latitude_deg, fingerprint->first_gps->longitude_deg};
    auto decided = track_decision::import_track_decision(conn, fingerprint_fix, parsed);
    if (!decided) return library_failed(std::move(decided.error()));

    std::string track_name;
    std::optional<std::string> track_id;
    std::optional<std::string> confidence;
    if (decided->track) {
        track_name = decided->track->name;
        track_id = decided->track->id.to_string();
        // A missing distance becomes NaN, which fails both comparisons in track_confidence and
        // gives "low".
        confidence = track_confidence(decided->distance_m.value_or(std::nan("")));
    } else {
        track_name = parsed.track_name.value_or("Unknown Track");
    }

    // Stays "device" in three cases: the track has no start/finish line, the line came from a
    // logger and this start fits it, or the re-cut gives no result.
    std::string lap_cut_source = "device";
    if (decided->track && decided->track->start_finish) {
        const auto& line = *decided->track->start_finish;
        // A line with no recorded source compares unequal to "device", so it counts as not from a
        // logger and leads to a re-cut.
        const bool from_logger = decided->track->start_finish_source == std::optional<std::string>("device");
        if (!from_logger || !device_line_fits(line, device_start)) {
            if (auto recut = lap_cut::recut_laps_owned(line, parsed.laps)) {
                // Replaces the laps before anything reads them, so the roles, best lap, telemetry,
                // analyses and lap count below all describe the re-cut laps.
                parsed.laps = std::move(recut->laps);
                lap_cut_source = "track_line";
            }
        }
    }

    // A file without a date takes the current UTC day, or a default CalendarDate when that moment
    // has no civil form. The same date selects the device assignment and goes into the session
    // name.
    const CalendarDate session_date = parsed.session_date.value_or([&] {
        const auto civil = to_civil(clock.now_utc());
        return civil ? civil->date : CalendarDate{};
    }());
    const std::string session_date_text = assignment_day_text(session_date);

    const std::optional<json> metadata = metadata_object(parsed.metadata, source.driver_name);

    const std::string provenance(time_base_text(parsed.time_base));
    std::string fidelity = "none";
    std::optional<std::string> gps_start_text;
    if (parsed.gps_start_utc) {
        // A GPS start is trusted as "gps" only with a live time base and is "suspect" with another
        // one. Without a GPS start the fidelity is "none".
        fidelity = parsed.time_base == TimeBase::Live ? "gps" : "suspect";
        gps_start_text = rfc3339_text(OffsetDateTime{*parsed.gps_start_utc, 0});
    }

    std::optional<std::string> device_id, racer;
    if (parsed.metadata) {
        device_id = parsed.metadata->device_id;
        racer = parsed.metadata->racer;
    }

    std::optional<Assignment> assignment;
    // An assignment is looked up only for a file that names its device, and for the session's
    // date, not the day of the import. An old file therefore gets the driver who had the logger
    // then.
    if (device_id) {
        auto found = assignment_for(conn, kDeviceMychron, *device_id, session_date);
        if (!found) return library_failed(std::move(found.error()));
        assignment = std::move(*found);
    }

    // The views point into the strings they are made from, so those must outlive each use. Here
    // they are locals of this function or belong to `source`.
    const auto as_view = [](const std::optional<std::string>& s) {
        return s ? std::optional<std::string_view>(*s) : std::nullopt;
    };
    // The candidates go in as the caller's driver, the assigned driver and the file's racer. The
    // caller's name wins over the others.
    const auto pilot = pilot_attribution::resolve_pilot(
        as_view(source.driver_name),
        assignment ? std::optional<std::string_view>(assignment->driver_name) : std::nullopt, as_view(racer));

    std::optional<std::string> kart_profile_id;
    if (assignment && assignment->kart_profile_id) {
        kart_profile_id = assignment->kart_profile_id->to_string();
        auto scope = journal::current_scope(conn);
        if (!scope) return library_failed(std::move(scope.error()));
        // An assignment can still point to a deleted kart profile. The id is then dropped, while
        // the assignment's driver remains a candidate for the pilot.
        auto deleted = people::kart_profile_deleted(conn, *scope, *kart_profile_id);
        if (!deleted) return library_failed(std::move(deleted.error()));
        if (*deleted) kart_profile_id.reset();
    }

    session_name::SessionNameParts name_parts;
    name_parts.date = session_date;
    name_parts.start_time = time_of_day(parsed.metadata);
    if (!track_name.empty()) name_parts.track_name = track_name;
    if (pilot.pilot) name_parts.driver_name = *pilot.pilot;
    if (!source.file_name.empty()) name_parts.device_filename = source.file_name;
    // The fallbacks run from the standard name to the file's own session name and then to the
    // device file name.
    const std::string name = session_name::standardised_session_name(name_parts)
                                 .value_or(parsed.session_name.value_or(source.file_name));

    // The fingerprint taken from the file's bytes wins over the one derived from the parsed data.
    // The derived one was taken at the top of the function, before the laps could be replaced. A
    // summary is stored only when start time and first fix are both known.
    const auto& signature = fingerprint ? *fingerprint : derived;
    std::optional<std::string> content_summary;
    if (signature.start_time_utc && signature.first_gps) content_summary = signature.to_summary_text();

    const std::string session_id = uuid::v4().to_string();

    // ---- The transaction: from here any failure leaves nothing of the session ----
    auto tx = conn.transaction(db::TransactionBehavior::Deferred);
    // In SQLite a deferred transaction takes no lock when it begins; the write lock is taken at
    // the first statement that writes, here the session insert.
    if (!tx) return library_failed(std::move(tx.error()));

    std::optional<std::string> metadata_text;
    if (metadata) metadata_text = compact(*metadata);
    // Latitude and longitude are set together or both stay NULL.
    std::optional<double> start_lat, start_lon;
    if (device_start) {
        start_lat = device_start->latitude_deg;
        start_lon = device_start->longitude_deg;
    }
    // The session row goes in first, since the channel and lap rows carry its id. The path is
    // converted because file names on disk need not be valid UTF-8.
    if (auto w = conn.execute(kInsertSession, session_id, name, track_name, session_date_text,
                              text::to_valid_utf8(source.stored_path.native()), file_type, metadata_text, file_type,
                              track_id, confidence, kart_profile_id, file_hash, file_size, source.file_name,
                              content_summary, device_id, racer, pilot.pilot,
                              pilot_attribution::pilot_source_text(pilot.source), gps_start_text, fidelity, provenance,
                              start_lat, start_lon, lap_cut_source);
        !w)
        return sqlite_failed(w.error());

    for (const auto& channel : parsed.channels) {
        std::optional<std::string_view> unit;
        // An empty unit is stored as NULL, not as an empty string.
        if (!channel.unit.empty()) unit = channel.unit;
        if (auto w = conn.execute(kInsertChannel, session_id, channel.channel_key, channel.original_name, unit); !w)
            return sqlite_failed(w.error());
    }

    // Holds one role per lap at the same index as parsed.laps, and the loops below rely on that.
    // Race detection later changes only the rows, not this vector.
    const std::vector<LapType> roles = import_laps::first_roles(parsed.laps);
    std::optional<std::int32_t> best_number;
    std::int32_t best_time = 0;
    for (std::size_t i = 0; i < parsed.laps.size(); ++i) {
        const std::int32_t t = import_laps::stored_lap_time_ms(parsed.laps[i].lap_time_ms);
        // Laps that are not racing or have no positive time cannot be the best. The strict
        // comparison keeps the first of equal times in file order: 52000, 51000, 51000 picks the
        // second lap.
        if (roles[i] != LapType::Racing || t <= 0) continue;
        if (!best_number || t < best_time) {
            best_number = import_laps::stored_lap_number(parsed.laps[i].lap_number);
            best_time = t;
        }
    }
    LapsByNumber laps_by_number;
    telemetry::ChannelIds channel_ids;
    for (std::size_t i = 0; i < parsed.laps.size(); ++i) {
        const ParsedLap& lap = parsed.laps[i];
        // One id ties the lap's row, its packed telemetry and its entry in laps_by_number
        // together.
        const Uuid lap_id = uuid::v4();
        const std::int32_t number = import_laps::stored_lap_number(lap.lap_number);
        const bool is_best = best_number && *best_number == number;
        laps_by_number.add(number, lap_id.to_string());
        if (auto w = conn.execute(kInsertLap, lap_id.to_string(), session_id, number,
                                  import_laps::stored_lap_time_ms(lap.lap_time_ms), sector_text(lap.sector_times),
                                  is_best, lap_type_text(roles[i]));
            !w)
            return sqlite_failed(w.error());
        // Packed after the lap's row is inserted, under the same id. channel_ids lives outside the
        // loop, so each call gets the same object.
        const auto packed = telemetry_pack::pack_lap(lap_id.bytes, lap.points);
        if (auto w = telemetry::insert_lap_packed(conn, packed, channel_ids); !w) return library_failed(std::move(w.error()));
    }

    // All laps are in, so the index can be sorted; the race and validity updates below look laps
    // up through it.
    laps_by_number.seal();

    // Uses the first roles, because race detection has not run yet, and leaves out the laps that
    // cannot have been timed properly, those at zero or below.
    std::vector<std::int32_t> racing_times;
    for (std::size_t i = 0; i < parsed.laps.size(); ++i) {
        const std::int32_t t = import_laps::stored_lap_time_ms(parsed.laps[i].lap_time_ms);
        if (roles[i] == LapType::Racing && t > 0) racing_times.push_back(t);
    }
    const std::optional<double> duration = parsed.metadata ? parsed.metadata->duration : std::nullopt;
    const auto guess = session_type_classifier::guess_session_type(racing_times, duration);
    // A provisional type. If race detection below finds a race, it overwrites this one, so the two
    // updates must stay in this order.
    if (auto w = conn.execute(kGuessedType, session_type_classifier::session_type_text(guess.type), guess.confidence,
                              session_id);
        !w)
        return sqlite_failed(w.error());

    std::vector<race_structure::RaceLap> race_laps;
    race_laps.reserve(parsed.laps.size());
    // Every lap goes in, whatever its first role, with the stored number and time so that the
    // roles that come back can be matched to rows.
    for (const auto& lap : parsed.laps)
        race_laps.push_back(race_structure::race_lap_from(lap.points, import_laps::stored_lap_number(lap.lap_number),
                                                          import_laps::stored_lap_time_ms(lap.lap_time_ms)));
    const auto race = race_structure::detect_race_structure(race_laps);
    // An empty result leaves the first roles and the best lap as inserted.
    if (!race.empty()) {
        for (const auto& role : race.laps) {
            std::optional<std::string_view> reason;
            if (role.uncertain) reason = race_structure::uncertain_reason_text(*role.uncertain);
            // A role is written to each row with its lap number, so laps that share a number get
            // the same role. The reason is NULL when the role is certain.
            if (auto w = laps_by_number.each(role.lap_number, [&](const std::string& id) {
                    return conn.execute(kRaceRole, lap_type_text(role.lap_type), role.role_uncertain(), reason, id);
                });
                !w)
                return sqlite_failed(w.error());
        }
        // The new roles can turn the marked best lap into one that is not racing, so the flag is
        // chosen again from the updated rows. If no racing lap with a positive time is left, the
        // subquery yields NULL, nothing matches, and the session has no best lap.
        if (auto w = conn.execute(kClearBest, session_id); !w) return sqlite_failed(w.error());
        if (auto w = conn.execute(kPickBest, session_id); !w) return sqlite_failed(w.error());
        // Roles can be found without the session being a race; the type is then left as guessed.
        if (race.is_race) {
            if (auto w = conn.execute(kRaceType, session_type_classifier::session_type_text(
                                                     session_type_classifier::SessionType::Race),
                                      session_id);
                !w)
                return sqlite_failed(w.error());
        }
    }

    std::vector<lap_validity::ValidityLap> validity_laps;
    validity_laps.reserve(parsed.laps.size());
    for (const auto& lap : parsed.laps)
        validity_laps.push_back(
            lap_validity::validity_lap_from(lap.points, import_laps::stored_lap_time_ms(lap.lap_time_ms)));
    // Verdicts are matched to laps by index, and the loop below stops at the shorter of the two
    // lists.
    const auto verdicts = lap_validity::compute_validity(validity_laps);
    for (std::size_t i = 0; i < std::min(verdicts.size(), parsed.laps.size()); ++i) {
        std::optional<std::string_view> reason;
        if (verdicts[i]) reason = lap_validity::invalid_reason_text(*verdicts[i]);
        if (auto w = laps_by_number.each(import_laps::stored_lap_number(parsed.laps[i].lap_number),
                                         [&](const std::string& id) {
                                             // A verdict is the reason a lap is invalid, so no
                                             // verdict means is_valid = 1 with a NULL reason.
                                             return conn.execute(kValidity, !verdicts[i].has_value(), reason, id);
                                         });
            !w)
            return sqlite_failed(w.error());
    }

    const auto device_view = as_view(device_id);
    // Runs inside the transaction and after the inserts, so it can see the new session, and what
    // it writes goes away with the session on a failure.
    if (auto n = reevaluate_device_clocks(conn, device_view, session_id, clock); !n)
        return library_failed(std::move(n.error()));

    // Last of the writes, because the edit refers to a session row that must already exist. It
    // shares the transaction, so the journal never keeps an edit for a session that was rolled
    // back.
    if (kart_profile_id) {
        if (auto j = journal_import_kart_profile(conn, session_id, *kart_profile_id, clock); !j)
            return library_failed(std::move(j.error()));
    }

    if (auto c = tx->commit(); !c) return sqlite_failed(c.error());
    // Counts the laps after a possible re-cut, including those judged invalid or not racing.
    return ImportOutcome{session_id, parsed.laps.size(), lap_cut_source};
}

}  // namespace velmora::library::import
