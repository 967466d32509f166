/*
 * Builds the detail of one live session in two steps: session_detail fills a typed struct from the
 * database, and detail_json turns that struct into JSON without touching the database. One query
 * brings the session, track and driver columns, which are read by position through a reader that
 * remembers the first failure. The laps are then loaded, and the best lap, best sectors and flag
 * laps are worked out over all of them before each lap is compared with those results. The shift
 * in force and the clock reason are derived from the columns already read.
 */
#include "library/sessions/read_session_detail.hpp"

#include <cmath>

#include <fmt/format.h>

#include "base/iso_date.hpp"
#include "library/people/people_records.hpp"
#include "session/session_time_anchor.hpp"

namespace velmora::library::read {
namespace {

using session_detail::GpsShift;

// The column positions are a contract with session_detail, which reads them by number from 0 to
// 34. The two placeholders are columns 8 and 32, so a column added before the end moves every
// later one and the reads must move with it. The LEFT JOIN keeps a session that has no matching
// track; its track columns are then NULL. The text is built once, on the first call.
const std::string& detail_sql() {
    static const std::string sql = fmt::format(
        "SELECT s.id, s.name, s.track_name, s.track_id, s.track_confidence, s.session_date, s.file_type, s.weather,"
        " {}, s.import_status, s.import_error, s.original_filename, s.session_type, s.session_type_confidence,"
        " s.session_type_source, s.metadata, s.time_base_provenance, s.time_sync_fidelity, s.sync_offset_ms,"
        " s.lap_cut_source, t.city, s.gps_offset_lat, s.gps_offset_lon, t.gps_shift_lat, t.gps_shift_lon,"
        " s.sync_offset_source, s.sync_offset_confidence, s.sync_offset_evidence, s.pilot, s.class,"
        " s.archived_at IS NOT NULL, s.driver_id, {}, t.short_name, s.label"
        " FROM sessions s LEFT JOIN tracks t ON t.id = s.track_id"
        " WHERE s.id = ?1 AND s.deleted_at IS NULL",
        resolved_kart_profile_id_expr(), driver_name_expr());
    return sql;
}

// Reads the columns in order, stopping at the first that breaks its rule.
class RowReader {
public:
    // Keeps a reference to the statement, which must outlive the reader and stay on the same row
    // while columns are read.
    explicit RowReader(const db::Statement& row) : row_(row) {}

    // Once a read has failed, later calls return T{} without touching the row. This lets the
    // caller read a long run of columns and check failure() once at the end, but no value may be
    // relied on before that check.
    template <class T>
    T get(int column) {
        if (failure_) return T{};
        auto v = row_.get<T>(column);
        if (!v) {
            failure_ = v.error();
            return T{};
        }
        return std::move(*v);
    }
    // Works as get does, for columns read through a function that applies a rule of its own, such
    // as uuid_col or json_col. Both share failure_, so a broken rule also stops the plain reads
    // after it.
    template <class T>
    T rule(int column, db::Result<T> (*read)(const db::Statement&, int)) {
        if (failure_) return T{};
        auto v = read(row_, column);
        if (!v) {
            failure_ = v.error();
            return T{};
        }
        return std::move(*v);
    }
    const std::optional<LibraryError>& failure() const { return failure_; }

private:
    const db::Statement& row_;
    // Holds the first error only: get and rule return early once it is set, so a later one cannot
    // replace it.
    std::optional<LibraryError> failure_;
};

// A level is there when both columns are; its value counts only when both are finite.
std::optional<GpsShift> shift_level(std::optional<double> lat, std::optional<double> lon) {
    // One column without the other means the level is absent. With both present but one of them
    // NaN or infinite, the level still exists and holds a default GpsShift, so the caller can tell
    // it from a level that was not set.
    if (!lat || !lon) return std::nullopt;
    if (!std::isfinite(*lat) || !std::isfinite(*lon)) return GpsShift{};
    return GpsShift{*lat, *lon};
}

// The pointer refers into best and holds only while that vector is unchanged. A sector that has no
// best gives null.
const session_detail::BestSector* best_of(const std::vector<session_detail::BestSector>& best, std::int32_t number) {
    for (const auto& b : best)
        if (b.sector_number == number) return &b;
    return nullptr;
}

// Gives none when the lap has no stored array, and an empty list when the array is there but no
// element yields a time.
std::optional<std::vector<SessionDetailSector>> lap_sectors(const LapRow& lap,
                                                            const std::vector<session_detail::BestSector>& best) {
    if (!lap.sector_times || !lap.sector_times->is_array()) return std::nullopt;
    std::vector<SessionDetailSector> out;
    std::int32_t position = 0;
    for (const auto& element : *lap.sector_times) {
        // Stops before the increment below could overflow the 32-bit sector number.
        if (position == std::numeric_limits<std::int32_t>::max()) break;
        // Counts every element, also those without a usable time, so a sector keeps the number of
        // its place in the array. If the second of three elements has no time, the result holds
        // sectors 1 and 3.
        ++position;
        const auto time = session_detail::sector_time_ms(element);
        if (!time) continue;
        // Starts as not best and without a delta, and stays so when no best is known for this
        // sector number.
        SessionDetailSector s{position, *time, false, std::nullopt};
        if (const auto* b = best_of(best, position)) {
            s.is_best = *time == b->time_ms;
            // Widened to 64 bits before subtracting, so the difference of two 32-bit times cannot
            // overflow. A time of 31200 against a best of 31000 gives 200; a tie gives 0 and is
            // marked best too, so several laps can hold the best of one sector.
            s.delta_to_best_ms = static_cast<std::int64_t>(*time) - b->time_ms;
        }
        out.push_back(s);
    }
    return out;
}

// An absent value becomes an explicit null, so its key stays in the object.
template <class T>
nlohmann::json or_null(const std::optional<T>& v) {
    return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}

nlohmann::json uuid_or_null(const std::optional<Uuid>& id) {
    return id ? nlohmann::json(id->to_string()) : nlohmann::json(nullptr);
}

nlohmann::json lap_json(const SessionDetailLap& lap) {
    // Stays null when the lap has no sector list, while an empty list becomes an empty array, so
    // the reader can tell the two apart.
    nlohmann::json sectors = nullptr;
    if (lap.sector_times) {
        sectors = nlohmann::json::array();
        for (const auto& s : *lap.sector_times)
            sectors.push_back({{"sector_number", s.sector_number},
                               {"time_ms", s.time_ms},
                               {"is_best", s.is_best},
                               {"delta_to_best_ms", or_null(s.delta_to_best_ms)}});
    }
    return {{"id", lap.id.to_string()},
            {"lap_number", lap.lap_number},
            {"lap_time_ms", lap.lap_time_ms},
            {"delta_to_best_ms", or_null(lap.delta_to_best_ms)},
            {"sector_times", std::move(sectors)},
            {"is_best_lap", lap.is_best_lap},
            {"lap_type", lap.lap_type},
            {"needs_check", lap.needs_check},
            {"role_uncertain_reason", or_null(lap.role_uncertain_reason)},
            {"top_speed_kmh", nullptr},
            {"gps_offset_lat", or_null(lap.gps_offset_lat)},
            {"gps_offset_lon", or_null(lap.gps_offset_lon)},
            {"gps_shift_effective", shift_json(lap.gps_shift_effective)}};
}

}  // namespace

// Returns an error when a query fails or a column breaks its rule, and the empty optional only
// when no row matches. The session row is read completely before the laps are loaded, so a bad row
// ends the call without the lap query.
db::Result<std::optional<SessionDetail>> session_detail(db::Connection& conn, std::string_view session_id) {
    auto st = conn.prepare(detail_sql());
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind(session_id); !b) return std::unexpected(b.error());
    auto has_row = st->step();
    if (!has_row) return std::unexpected(has_row.error());
    if (!*has_row) return std::optional<SessionDetail>{};

    SessionDetail d;
    RowReader r(*st);
    // The numbers from here on are the positions in detail_sql. Several columns go to locals
    // instead of the struct because they only feed values derived further down.
    d.id = r.rule<Uuid>(0, &uuid_col);
    d.name = r.get<std::string>(1);
    d.track_name = r.get<std::string>(2);
    d.track_id = r.rule<std::optional<Uuid>>(3, &optional_uuid_col);
    d.track_confidence = r.get<std::optional<std::string>>(4);
    d.session_date = r.rule<CalendarDate>(5, &date_col);
    d.file_type = r.get<std::string>(6);
    d.weather = r.get<std::optional<std::string>>(7);
    d.kart_profile_id = r.rule<std::optional<Uuid>>(8, &optional_uuid_col);
    d.import_status = r.get<std::string>(9);
    d.import_error = r.get<std::optional<std::string>>(10);
    d.original_filename = r.get<std::optional<std::string>>(11);
    d.session_type = r.get<std::optional<std::string>>(12);
    d.session_type_confidence = r.get<std::optional<double>>(13);
    d.session_type_source = r.get<std::optional<std::string>>(14);
    const auto metadata = r.rule<std::optional<nlohmann::json>>(15, &json_col);
    d.time_base_provenance = r.get<std::optional<std::string>>(16);
    d.time_sync_fidelity = r.get<std::optional<std::string>>(17);
    d.sync_offset_ms = r.get<std::optional<std::int32_t>>(18);
    d.lap_cut_source = r.get<std::optional<std::string>>(19);
    d.track_city = r.get<std::optional<std::string>>(20);
    d.gps_offset_lat = r.get<std::optional<double>>(21);
    d.gps_offset_lon = r.get<std::optional<double>>(22);
    const auto track_shift_lat = r.get<std::optional<double>>(23);
    const auto track_shift_lon = r.get<std::optional<double>>(24);
    d.sync_offset_source = r.get<std::optional<std::string>>(25);
    d.sync_offset_confidence = r.get<std::optional<double>>(26);
    const auto evidence = r.rule<std::optional<nlohmann::json>>(27, &json_col);
    const auto pilot = r.get<std::optional<std::string>>(28);
    d.session_class = r.get<std::optional<std::string>>(29);
    // IS NOT NULL yields 0 or 1 and never NULL, so a plain bool is enough here.
    d.archived = r.get<bool>(30);
    // Read as plain text and parsed later, so a value that is no UUID does not trip the reader the
    // way a failing rule would.
    const auto driver_text = r.get<std::optional<std::string>>(31);
    const auto resolved_driver_name = r.get<std::optional<std::string>>(32);
    d.track_short_name = r.get<std::optional<std::string>>(33);
    d.label = r.get<std::optional<std::string>>(34);
    // The one check for all 35 reads above. Until it has passed, fields of d may hold defaults
    // left by a failed read.
    if (r.failure()) return std::unexpected(*r.failure());

    auto laps = laps_for_session(conn, session_id);
    if (!laps) return std::unexpected(laps.error());

    const auto fields = session_detail::metadata_fields(metadata);
    d.session_time = fields.time;
    d.vehicle = fields.vehicle;
    d.racer = fields.racer;
    d.duration_secs = fields.duration_s;
    d.sample_rate = fields.sample_rate;

    const auto best = session_detail::best_lap(*laps);
    d.best_lap_id = best.best_lap_id;
    // Has to be filled before the lap loop, where lap_sectors compares each lap with it.
    d.best_sectors = session_detail::calculate_best_sectors(*laps);
    const auto flags = session_detail::flag_laps(*laps);
    d.green_flag_lap = flags.green_flag_lap;
    d.checkered_flag_lap = flags.checkered_flag_lap;

    // The track's level comes first and the session's second. An absent level is passed on as
    // absent, so effective() can tell it from a shift that is present.
    const session_detail::SessionShiftLevels levels{shift_level(track_shift_lat, track_shift_lon),
                                                    shift_level(d.gps_offset_lat, d.gps_offset_lon)};
    // The answer has no absent state for the track's shift, so a missing level is shown as a
    // default GpsShift.
    d.gps_shift_track = levels.track.value_or(GpsShift{});
    d.gps_shift_effective = levels.effective();

    d.laps.reserve(laps->size());
    for (const LapRow& lap : *laps) {
        SessionDetailLap e;
        e.id = lap.id;
        e.lap_number = lap.lap_number;
        e.lap_time_ms = lap.lap_time_ms;
        // Only a racing lap with a positive time is compared, and only when a best time exists;
        // other laps keep an empty delta. A lap of 61250 ms against a best of 60000 ms gets 1250.
        if (lap.lap_type == "racing" && lap.lap_time_ms > 0 && best.best_time_ms)
            e.delta_to_best_ms = static_cast<std::int64_t>(lap.lap_time_ms) - *best.best_time_ms;
        e.sector_times = lap_sectors(lap, d.best_sectors);
        // Taken from the lap row as it stands, whereas best_lap_id above is worked out from all
        // laps.
        e.is_best_lap = lap.is_best_lap;
        e.lap_type = lap.lap_type;
        e.needs_check = lap.role_uncertain;
        e.role_uncertain_reason = lap.role_uncertain_reason;
        e.gps_offset_lat = lap.gps_offset_lat;
        e.gps_offset_lon = lap.gps_offset_lon;
        // Every lap carries the session's shift in force. The lap's own offsets are passed on
        // beside it and are not mixed into it.
        e.gps_shift_effective = d.gps_shift_effective;
        d.laps.push_back(std::move(e));
    }

    // Text that does not parse leaves driver_id empty and the rest of the detail is still
    // answered.
    if (driver_text) {
        if (auto id = uuid::parse(*driver_text)) d.driver_id = *id;
    }
    // Gets both the name resolved by the query and the stored pilot text. The pilot text is also
    // kept apart, so the answer can show it unchanged.
    d.driver_name = people::shown_driver_name(resolved_driver_name, pilot);
    d.pilot = pilot;

    session_time_anchor::StoredClock clock;
    clock.sync_offset_ms = d.sync_offset_ms;
    clock.sync_offset_confidence = d.sync_offset_confidence;
    clock.time_base_provenance = d.time_base_provenance;
    clock.time_sync_fidelity = d.time_sync_fidelity;
    clock.sync_offset_source = d.sync_offset_source;
    // Points into the local evidence, which outlives the clock_reason call below; clock must not
    // be kept beyond this function. Null stands for a column without a value.
    clock.sync_offset_evidence = evidence ? &*evidence : nullptr;
    d.clock_reason = session_time_anchor::clock_reason(clock);
    return std::optional<SessionDetail>(std::move(d));
}

nlohmann::json shift_json(const session_detail::GpsShift& shift) { return {{"lat", shift.lat}, {"lon", shift.lon}}; }

// The laps and best sectors are built first so that they can be moved into the object. Both are
// arrays even when empty, never null.
nlohmann::json detail_json(const SessionDetail& d) {
    auto laps = nlohmann::json::array();
    for (const auto& lap : d.laps) laps.push_back(lap_json(lap));
    auto best_sectors = nlohmann::json::array();
    for (const auto& b : d.best_sectors)
        best_sectors.push_back({{"sector_number", b.sector_number},
                                {"time_ms", b.time_ms},
                                {"lap_id", b.lap_id.to_string()},
                                {"lap_number", b.lap_number}});
    nlohmann::json out = {
        {"id", d.id.to_string()},
        {"name", d.name},
        {"track_name", d.track_name},
        {"track_city", or_null(d.track_city)},
        {"track_short_name", or_null(d.track_short_name)},
        {"track_id", uuid_or_null(d.track_id)},
        {"track_confidence", or_null(d.track_confidence)},
        {"session_date", iso_date::format(d.session_date)},
        {"session_time", or_null(d.session_time)},
        {"start_utc", nullptr},
        {"end_utc", nullptr},
        {"utc_offset_minutes", nullptr},
        {"file_type", d.file_type},
        {"weather", or_null(d.weather)},
        {"archived", d.archived},
        {"gps_offset_lat", or_null(d.gps_offset_lat)},
        {"gps_offset_lon", or_null(d.gps_offset_lon)},
        {"gps_shift_track", shift_json(d.gps_shift_track)},
        {"gps_shift_effective", shift_json(d.gps_shift_effective)},
        {"kart_profile_id", uuid_or_null(d.kart_profile_id)},
        {"driver_id", uuid_or_null(d.driver_id)},
        {"driver_name", or_null(d.driver_name)},
        {"pilot", or_null(d.pilot)},
        {"import_status", d.import_status},
        {"import_error", or_null(d.import_error)},
        {"original_filename", or_null(d.original_filename)},
        {"session_type", or_null(d.session_type)},
        {"session_type_confidence", or_null(d.session_type_confidence)},
        {"session_type_source", or_null(d.session_type_source)},
        {"class", or_null(d.session_class)},
        {"label", or_null(d.label)},
        {"vehicle", or_null(d.vehicle)},
        {"racer", or_null(d.racer)},
        {"duration_secs", or_null(d.duration_secs)},
        {"sample_rate", or_null(d.sample_rate)},
        {"laps", std::move(laps)},
        {"best_lap_id", uuid_or_null(d.best_lap_id)},
        {"best_sectors", std::move(best_sectors)},
        {"green_flag_lap", or_null(d.green_flag_lap)},
        {"checkered_flag_lap", or_null(d.checkered_flag_lap)},
        {"track_session_id", nullptr},
        {"clock_reason", d.clock_reason},
        {"lap_cut_source", or_null(d.lap_cut_source)},
        {"unmatched_lap_roles", nlohmann::json::array()},
    };
    // These five keys are added after the literal because an entry inside it could be null but not
    // missing. A reader of the answer has to expect that they are not there.
    if (d.time_base_provenance) out["time_base_provenance"] = *d.time_base_provenance;
    if (d.time_sync_fidelity) out["time_sync_fidelity"] = *d.time_sync_fidelity;
    if (d.sync_offset_ms) out["sync_offset_ms"] = *d.sync_offset_ms;
    if (d.sync_offset_source) out["sync_offset_source"] = *d.sync_offset_source;
    if (d.sync_offset_confidence) out["sync_offset_confidence"] = *d.sync_offset_confidence;
    return out;
}

}  // namespace velmora::library::read
