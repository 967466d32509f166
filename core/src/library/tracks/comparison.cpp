/*
 * Answers comparisons of laps and of sessions from the library database, as finished JSON text.
 * The lap functions check the request, read each lap's row, require one common track, and only
 * then load the packed telemetry columns, turn them into points and pass those to the compare
 * functions. The session functions read rows instead, and the selection context adds each
 * session's GPS track and an account of its clock. Refusals and database failures come back as
 * values and stop the work at the first one. Nothing but constants is kept between calls, so each
 * answer rests on its arguments and the database.
 */
#include "library/tracks/comparison.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <unordered_map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json_text.hpp"
#include "base/rfc3339.hpp"
#include "formats/xrk_date.hpp"
#include "library/sessions/read_gps.hpp"
#include "session/session_time_anchor.hpp"
#include "library/people/people_records.hpp"
#include "library/people/pilot_short_names.hpp"
#include "library/sessions/read.hpp"
#include "library/sessions/telemetry.hpp"
#include "session/session_detail.hpp"
#include "telemetry/compare_values.hpp"
#include "track/lap_comparison.hpp"
#include "track/track_timezone.hpp"

namespace velmora::library::comparison {

namespace {

using nlohmann::ordered_json;

// The limit also holds for the sessions of compare_selection_context, and the number is repeated
// in the message below, so the two change together.
constexpr std::size_t kMaxLaps = 10;
constexpr std::string_view kIdCount = "Provide 1-10 unique IDs";
constexpr std::string_view kIdsUnique = "IDs must be unique";
constexpr std::string_view kLapNotFound = "Lap not found";
constexpr std::string_view kAlignBy = "align_by must be 'distance' or 'time'";
constexpr std::string_view kReferenceAmongIds = "reference must be one of the provided lap_ids";

// Carries a library error over into the comparison's own error type. The result passed in must
// hold an error, since reading error() from one that holds a value is undefined.
template <class T>
std::unexpected<CompareError> failed(const std::expected<T, LibraryError>& r) {
    return std::unexpected(CompareError::failure(r.error()));
}

ordered_json text_or_null(const std::optional<std::string>& text) {
    return text ? ordered_json(*text) : ordered_json(nullptr);
}

// A track id that is no UUID counts as no track.
std::optional<Uuid> lenient_uuid(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return uuid::parse(*text);
}

// The count is checked first, which bounds the pairwise search at 10 * 9 / 2 = 45 comparisons. It
// also settles the message: eleven ids with a duplicate among them are refused for their count.
std::optional<CompareError> check_count(std::span<const Uuid> ids) {
    if (ids.empty() || ids.size() > kMaxLaps) return CompareError::bad_request(std::string(kIdCount));
    for (std::size_t i = 0; i < ids.size(); ++i)
        for (std::size_t j = i + 1; j < ids.size(); ++j)
            if (ids[i] == ids[j]) return CompareError::bad_request(std::string(kIdsUnique));
    return std::nullopt;
}

// Every item's session must have a track, and with two or more items it must be one track.
std::optional<CompareError> check_tracks(std::span<const std::optional<Uuid>> tracks) {
    // This loop must finish before the next one starts, because the next reads every track without
    // asking whether it is there. The flag tells the two refusals apart: false for a missing
    // track, true for differing ones.
    for (const auto& t : tracks)
        if (!t) return CompareError::mismatch(false);
    for (const auto& t : tracks)
        if (*t != *tracks.front()) return CompareError::mismatch(true);
    return std::nullopt;
}

// An empty result can mean NULL or a failed read, so the caller has to look at `failure` after its
// last call and before it uses the values. Only the first error is kept, which lets a row's text
// columns be read in a run with one check at the end.
std::optional<std::string> optional_text(const db::Statement& st, int column, std::optional<LibraryError>& failure) {
    auto v = st.get<std::optional<std::string>>(column);
    if (!v) {
        if (!failure) failure = v.error();
        return std::nullopt;
    }
    return std::move(*v);
}

// The stored metadata text, read leniently: a text that is no JSON counts as none.
std::optional<std::string> session_time_of(const std::optional<std::string>& metadata) {
    if (!metadata) return std::nullopt;
    auto fields = session_detail::metadata_fields_of_text(*metadata);
    if (!fields) return std::nullopt;
    return std::move(fields->time);
}

// ---- the sessions of a track

struct RacingLap {
    Uuid id;
    std::int64_t lap_number = 0;
    std::int64_t lap_time_ms = 0;
};

// Lists the session's racing laps by lap number. Laps with a time of 0 or less are left out, so a
// lap without a time cannot become the best one. Validity is not part of this filter, whereas the
// best lap in context_row also asks for is_valid = 1.
db::Result<std::vector<RacingLap>> racing_laps(db::Connection& conn, const Uuid& session) {
    constexpr std::string_view sql =
        "SELECT id, lap_number, lap_time_ms FROM laps\n"
        "         WHERE session_id = ?1 AND lap_type = 'racing' AND lap_time_ms > 0\n"
        "         ORDER BY lap_number ASC";
    auto st = conn.prepare(sql);
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind(session.to_string()); !b) return std::unexpected(b.error());
    std::vector<RacingLap> out;
    for (;;) {
        auto more = st->step();
        // A failed step and the end of the rows are different answers: the error returns at once,
        // so a list cut short by a failure is never passed on as complete.
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        RacingLap lap;
        auto id = read::uuid_col(*st, 0);
        if (!id) return std::unexpected(id.error());
        lap.id = *id;
        auto number = st->get<std::int64_t>(1);
        if (!number) return std::unexpected(number.error());
        auto time = st->get<std::int64_t>(2);
        if (!time) return std::unexpected(time.error());
        lap.lap_number = *number;
        lap.lap_time_ms = *time;
        out.push_back(lap);
    }
    return out;
}

// Builds one object for each undeleted session of the track, newest date first and, within a date,
// newest created first. Sessions without a racing lap stay in the list with a count of 0 and null
// for the best lap.
db::Result<ordered_json> compare_sessions_json(db::Connection& conn, std::string_view track_id) {
    // The two placeholders take SQL expressions for the driver's names, which become columns 9 and
    // 10. The reads below go by position, so a column added in the middle shifts every index after
    // it.
    const std::string sql = fmt::format(
        "SELECT s.id, s.name, s.track_name, s.session_date, t.city, s.session_type, s.metadata, s.pilot,\n"
        "                s.class, {}, {}, t.short_name\n"
        "         FROM sessions s LEFT JOIN tracks t ON t.id = s.track_id\n"
        "         WHERE s.track_id = ?1 AND s.deleted_at IS NULL\n"
        "         ORDER BY s.session_date DESC, s.created_at DESC",
        read::driver_name_expr(), read::driver_short_name_expr());
    struct Row {
        Uuid id;
        std::string name, track_name, date;
        std::optional<std::string> city, session_type, metadata, pilot, klass, driver_name, driver_short, track_short;
    };
    // All rows are copied out first, and the inner block ends the statement before racing_laps
    // runs its own queries on the same connection.
    std::vector<Row> rows;
    {
        auto st = conn.prepare(sql);
        if (!st) return std::unexpected(st.error());
        if (auto b = st->bind(track_id); !b) return std::unexpected(b.error());
        for (;;) {
            auto more = st->step();
            if (!more) return std::unexpected(more.error());
            if (!*more) break;
            Row row;
            auto id = read::uuid_col(*st, 0);
            if (!id) return std::unexpected(id.error());
            row.id = *id;
            auto name = st->get<std::string>(1);
            if (!name) return std::unexpected(name.error());
            auto track_name = st->get<std::string>(2);
            if (!track_name) return std::unexpected(track_name.error());
            auto date = st->get<std::string>(3);
            if (!date) return std::unexpected(date.error());
            row.name = std::move(*name);
            row.track_name = std::move(*track_name);
            row.date = std::move(*date);
            // One error slot serves the eight text reads below. It is checked before the row is
            // kept, so a column that failed to read is not mistaken for NULL.
            std::optional<LibraryError> failure;
            row.city = optional_text(*st, 4, failure);
            row.session_type = optional_text(*st, 5, failure);
            row.metadata = optional_text(*st, 6, failure);
            row.pilot = optional_text(*st, 7, failure);
            row.klass = optional_text(*st, 8, failure);
            row.driver_name = optional_text(*st, 9, failure);
            row.driver_short = optional_text(*st, 10, failure);
            row.track_short = optional_text(*st, 11, failure);
            if (failure) return std::unexpected(*failure);
            rows.push_back(std::move(row));
        }
    }
    // Loaded once and used for every session, rather than queried again for each row.
    auto names = pilot_short_names(conn);
    if (!names) return std::unexpected(names.error());

    ordered_json sessions = ordered_json::array();
    for (const auto& row : rows) {
        auto laps = racing_laps(conn, row.id);
        if (!laps) return std::unexpected(laps.error());
        // Points into `laps`, which lives until the end of this pass and is not changed after it
        // is read.
        const RacingLap* best = nullptr;
        ordered_json racing = ordered_json::array();
        for (const auto& lap : *laps) {
            // The strict comparison keeps the earlier lap on a tie. The laps come by number, so if
            // laps 3 and 7 both took 61000 ms, lap 3 is the best.
            if (!best || lap.lap_time_ms < best->lap_time_ms) best = &lap;
            racing.push_back({{"id", lap.id.to_string()}, {"lap_number", lap.lap_number}, {"lap_time_ms", lap.lap_time_ms}});
        }
        ordered_json s;
        s["id"] = row.id.to_string();
        s["date"] = row.date;
        s["name"] = row.name;
        s["track_name"] = row.track_name;
        s["track_city"] = text_or_null(row.city);
        s["track_short_name"] = text_or_null(row.track_short);
        s["driver_short_name"] = text_or_null(short_name_for(*names, row.driver_short, row.driver_name, row.pilot));
        s["pilot"] = text_or_null(row.pilot);
        s["session_type"] = text_or_null(row.session_type);
        // This key, like start_utc and utc_offset_minutes below, is written as null for each
        // session, so the objects all have the same keys in the same order.
        s["kart_profile_name"] = nullptr;
        s["session_time"] = text_or_null(session_time_of(row.metadata));
        s["start_utc"] = nullptr;
        s["utc_offset_minutes"] = nullptr;
        s["class"] = text_or_null(row.klass);
        s["lap_count"] = static_cast<std::uint64_t>(laps->size());
        s["best_lap_time_ms"] = best ? ordered_json(best->lap_time_ms) : ordered_json(nullptr);
        s["best_lap_id"] = best ? ordered_json(best->id.to_string()) : ordered_json(nullptr);
        s["racing_laps"] = std::move(racing);
        sessions.push_back(std::move(s));
    }
    return sessions;
}

// ---- the laps' own facts

db::Result<std::optional<LocalLapMeta>> lap_meta_row(db::Connection& conn, const Uuid& lap) {
    const std::string sql = fmt::format(
        "SELECT l.id, l.session_id, s.session_date, s.name, s.track_id, l.lap_number, l.lap_time_ms,\n"
        "                s.pilot, {}, {}\n"
        "         FROM laps l JOIN sessions s ON s.id = l.session_id\n"
        "         WHERE l.id = ?1 AND s.deleted_at IS NULL",
        read::driver_name_expr(), read::driver_short_name_expr());
    auto st = conn.prepare(sql);
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind(lap.to_string()); !b) return std::unexpected(b.error());
    auto more = st->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return std::optional<LocalLapMeta>{};
    LocalLapMeta meta;
    auto id = read::uuid_col(*st, 0);
    if (!id) return std::unexpected(id.error());
    auto session = read::uuid_col(*st, 1);
    if (!session) return std::unexpected(session.error());
    auto date = st->get<std::string>(2);
    if (!date) return std::unexpected(date.error());
    auto name = st->get<std::string>(3);
    if (!name) return std::unexpected(name.error());
    auto number = st->get<std::int32_t>(5);
    if (!number) return std::unexpected(number.error());
    auto time = st->get<std::int32_t>(6);
    if (!time) return std::unexpected(time.error());
    std::optional<LibraryError> failure;
    const auto track = optional_text(*st, 4, failure);
    meta.pilot = optional_text(*st, 7, failure);
    meta.driver_name = optional_text(*st, 8, failure);
    meta.driver_short_name = optional_text(*st, 9, failure);
    if (failure) return std::unexpected(*failure);
    meta.lap_id = *id;
    meta.session_id = *session;
    meta.session_date = std::move(*date);
    meta.session_name = std::move(*name);
    meta.lap_number = *number;
    meta.lap_time_ms = *time;
    // A malformed track id becomes no track here, so check_tracks refuses the lap for lacking a
    // track and the read itself does not fail.
    meta.track_id = lenient_uuid(track);
    return std::optional<LocalLapMeta>(std::move(meta));
}

std::optional<CompareError> check_align_by(std::string_view align_by) {
    if (align_by != "distance" && align_by != "time") return CompareError::bad_request(std::string(kAlignBy));
    return std::nullopt;
}

// No reference at all passes; only one that is given must be among the ids. compare_delta relies
// on this check when it looks up the reference lap.
std::optional<CompareError> check_reference(std::span<const Uuid> ids, const std::optional<Uuid>& reference) {
    if (reference && std::find(ids.begin(), ids.end(), *reference) == ids.end())
        return CompareError::bad_request(std::string(kReferenceAmongIds));
    return std::nullopt;
}

// The packed channels by lap id; the store answers them by first time.
using ChannelsByLap = std::map<UuidBytes, telemetry_pack::LapChannels>;
db::Result<ChannelsByLap> channels_by_lap(db::Connection& conn, std::span<const Uuid> ids,
                                          const std::optional<std::vector<std::string>>& channels) {
    auto laps = telemetry::fetch_lap_channels(conn, ids, channels);
    if (!laps) return std::unexpected(laps.error());
    ChannelsByLap out;
    // The map is ordered by id bytes, so the store's order is lost; callers look laps up by id and
    // keep the order of the request. A second entry for the same lap is dropped, and a lap the
    // store did not answer is simply missing.
    for (auto& lap : *laps) out.try_emplace(lap.lap_id, std::move(lap));
    return out;
}

// Both delta answers load just these columns, as they work from position and time alone;
// compare_telemetry passes no filter.
const std::vector<std::string> kPositionChannels{"gps_lat", "gps_lon", "time"};

// A lap without stored telemetry gives an empty list and no error, so its delta is still worked
// out and answered, from no points.
std::vector<compare::AlignedPoint> aligned_of(const ChannelsByLap& channels, const Uuid& id) {
    const auto it = channels.find(id.bytes);
    if (it == channels.end()) return {};
    return compare::aligned_points(it->second);
}

// ---- the telemetry answer

constexpr double kAbsent = std::numeric_limits<double>::quiet_NaN();

// Columns may be missing or shorter than the time column, so each read is bounded here: row 3 of a
// column with three values gives NaN, which callers treat as absent.
double entry(const std::vector<double>* column, std::size_t row) {
    return column && row < column->size() ? (*column)[row] : kAbsent;
}

// Where one common channel takes its values in a lap's columns: the values a telemetry row
// of the lap would give, read without building the rows (a comparison reads tens of
// thousands of them). A standard channel keeps any stored value (an infinity is written as
// null), "speed" falling back to the GPS speed; another channel keeps finite values only, as
// a row's extras do; the position and time columns are never channel values.
struct ChannelSource {
    const std::vector<double>* column = nullptr;
    const std::vector<double>* fallback = nullptr;
    bool finite_only = false;

    // The fallback is tried row by row, not once for the column: where "speed" has a gap at one
    // row, that row alone takes the GPS speed. An infinity is not NaN, so it does not bring in the
    // fallback.
    std::optional<double> value(std::size_t row) const {
        double v = entry(column, row);
        if (std::isnan(v)) v = entry(fallback, row);
        if (std::isnan(v) || (finite_only && !std::isfinite(v))) return std::nullopt;
        return v;
    }
};

// The source holds pointers into the lap's columns, so the lap must outlive it and its columns
// must not change meanwhile. Standard keys are settled first, and the checks after them see only
// the other keys.
ChannelSource channel_source(const telemetry_pack::LapChannels& lap, const std::string& key) {
    const auto column = [&](std::string_view k) -> const std::vector<double>* {
        const auto it = lap.columns.find(k);
        return it == lap.columns.end() ? nullptr : &it->second;
    };
    if (compare::is_standard_channel(key)) {
        return {column(key), key == "speed" ? column("gps_speed") : nullptr, false};
    }
    // An empty source answers none at each row. The list of sources thus stays in step with the
    // common channels, while this key gets no value.
    if (key == "time" || slot_from_key(key)) return {};
    return {column(key), nullptr, true};
}

// Turns a lap's columns into points, one for each row, with the time since the first row, the
// distance driven so far and the common channels' values. The points hold plain numbers and
// nothing that refers to the lap, so the columns may be freed afterwards.
std::vector<compare::ComparePoint> compare_points(const telemetry_pack::LapChannels& lap,
                                                  const std::vector<compare::CompareChannel>& common) {
    std::vector<compare::ComparePoint> points;
    const auto times = lap.time();
    // Every row needs a time, so a time column that is missing or does not match the row count
    // gives no points at all, not a shortened list.
    if (times.empty() || times.size() != lap.row_count) return points;
    std::vector<ChannelSource> sources;
    sources.reserve(common.size());
    for (const auto& c : common) sources.push_back(channel_source(lap, c.key));
    const auto lat_column = lap.columns.find("gps_lat");
    const auto lon_column = lap.columns.find("gps_lon");
    const std::vector<double>* lats = lat_column == lap.columns.end() ? nullptr : &lat_column->second;
    const std::vector<double>* lons = lon_column == lap.columns.end() ? nullptr : &lon_column->second;

    points.reserve(times.size());
    const UtcTime start = telemetry_pack::epoch_to_odt(times.front());
    double distance = 0.0;
    std::optional<std::pair<double, double>> previous;
    for (std::size_t r = 0; r < times.size(); ++r) {
        compare::ComparePoint p;
        const UtcTime t = telemetry_pack::epoch_to_odt(times[r]);
        // Whole seconds and nanoseconds are subtracted apart, which keeps the fine digits that
        // large epoch values would cost in a double. The nanoseconds are made signed because their
        // difference can be negative: from 100.75 s to 102.25 s it is 2 + (-0.5) = 1.5 s.
        p.elapsed_seconds = static_cast<double>(t.seconds - start.seconds) +
                            static_cast<double>(static_cast<std::int64_t>(t.nanoseconds) -
                                                static_cast<std::int64_t>(start.nanoseconds)) /
                                1e9;
        const double lat = entry(lats, r);
        const double lon = entry(lons, r);
        // Each coordinate is kept for itself, so a row with only one of them still shows it but
        // adds nothing to the distance.
        if (!std::isnan(lat)) p.gps_lat = lat;
        if (!std::isnan(lon)) p.gps_lon = lon;
        if (p.gps_lat && p.gps_lon) {
            // Rows without a full position repeat the distance reached so far. When the position
            // returns, the straight line from the last full one is added, so a gap is bridged once
            // and not lost. The first full position only sets the starting point.
            if (previous) distance += compare::great_circle_m(previous->first, previous->second, lat, lon);
            previous = std::pair{lat, lon};
        }
        p.distance_meters = distance;
        // One slot for each common channel, in the same order, with absent values left empty.
        // telemetry_text pairs the slots with the keys by index.
        p.channels.resize(sources.size());
        for (std::size_t i = 0; i < sources.size(); ++i) p.channels[i] = sources[i].value(r);
        points.push_back(std::move(p));
    }
    return points;
}

void append_optional_text(std::string& out, const std::optional<std::string>& text) {
    if (text) json_text::append_string(out, *text);
    else out += "null";
}

void append_optional_number(std::string& out, const std::optional<double>& value) {
    if (value) json_text::append_double(out, *value);
    else out += "null";
}

// Writes the answer piece by piece into one string, without building a JSON tree for what may be
// tens of thousands of points. The commas, the brackets and the key order are therefore this
// function's own work. Free text goes through append_string for quoting; ids are written bare
// between quotes, since a UUID's text has nothing to escape.
std::string telemetry_text(std::string_view align_by, const std::vector<compare::CompareChannel>& common,
                           const std::vector<compare::CompareLapTelemetry>& laps) {
    std::string out;
    std::size_t points = 0;
    for (const auto& lap : laps) points += lap.data.size();
    std::size_t member_bytes = 0;
    // The 4 covers a member's two quotes, its colon and its comma: "rpm" takes 3 + 4 = 7 bytes
    // besides its value.
    for (const auto& c : common) member_bytes += c.key.size() + 4;
    // Room for every point with typical numbers, so that the text is not copied while it grows.
    out.reserve(4096 + laps.size() * 512 + points * (128 + member_bytes + common.size() * 20));
    out += "{\"align_by\":";
    json_text::append_string(out, align_by);
    out += ",\"common_channels\":[";
    for (std::size_t i = 0; i < common.size(); ++i) {
        if (i) out += ',';
        out += "{\"key\":";
        json_text::append_string(out, common[i].key);
        out += ",\"unit\":";
        append_optional_text(out, common[i].unit);
        out += ",\"label\":";
        json_text::append_string(out, common[i].label);
        out += '}';
    }
    out += "],\"laps\":[";
    // Each key's member text is written once for all the points.
    std::vector<std::string> members;
    for (const auto& c : common) {
        std::string m;
        json_text::append_string(m, c.key);
        m += ':';
        members.push_back(std::move(m));
    }
    for (std::size_t l = 0; l < laps.size(); ++l) {
        const auto& lap = laps[l];
        if (l) out += ',';
        out += "{\"lap_id\":\"";
        out += Uuid{lap.lap_id}.to_string();
        out += "\",\"session_id\":\"";
        out += Uuid{lap.session_id}.to_string();
        out += "\",\"session_date\":";
        json_text::append_string(out, lap.session_date);
        out += ",\"session_name\":";
        json_text::append_string(out, lap.session_name);
        out += ",\"track_session_id\":null,\"lap_number\":";
        out += std::to_string(lap.lap_number);
        out += ",\"lap_time_ms\":";
        out += std::to_string(lap.lap_time_ms);
        out += ",\"driver_short_name\":";
        append_optional_text(out, lap.driver_short_name);
        out += ",\"driver_name\":";
        append_optional_text(out, lap.driver_name);
        out += ",\"data\":[";
        for (std::size_t i = 0; i < lap.data.size(); ++i) {
            const auto& p = lap.data[i];
            if (i) out += ',';
            out += "{\"elapsed_seconds\":";
            json_text::append_double(out, p.elapsed_seconds);
            out += ",\"distance_meters\":";
            json_text::append_double(out, p.distance_meters);
            out += ",\"channels\":{";
            // Absent channels are skipped, so the index cannot decide about the comma: with the
            // first channel absent and the second present, it would put a comma right after the
            // brace.
            bool first = true;
            for (std::size_t c = 0; c < p.channels.size(); ++c) {
                if (!p.channels[c]) continue;
                if (!first) out += ',';
                first = false;
                out += members[c];
                json_text::append_double(out, *p.channels[c]);
            }
            out += "},\"gps_lat\":";
            append_optional_number(out, p.gps_lat);
            out += ",\"gps_lon\":";
            append_optional_number(out, p.gps_lon);
            out += '}';
        }
        out += "]}";
    }
    out += "]}";
    return out;
}

compare::ComparedLap compared(const std::vector<compare::AlignedPoint>& points, const Uuid& id,
                              std::int32_t lap_number, std::int32_t lap_time_ms, bool is_reference) {
    return compare::ComparedLap{points, id.bytes, lap_number, lap_time_ms, is_reference};
}

}  // namespace

// The switch has no default, which lets a compiler warn when a new kind is not handled; the return
// after it answers for a value outside the enum.
int CompareError::status() const {
    switch (kind) {
    case Kind::BadRequest:
    case Kind::TrackMismatch: return 400;
    case Kind::NotFound: return 404;
    case Kind::LibraryFailure: return 500;
    }
    return 500;
}

// Each kind takes its text from its own place: a library failure from the error it carries, a
// track mismatch from the flag that check_tracks set, and the other two from `message`.
std::string CompareError::text() const {
    switch (kind) {
    case Kind::LibraryFailure: return library ? library->text() : std::string();
    case Kind::TrackMismatch:
        return same_track ? "All laps must be from the same track" : "All laps must be from sessions with a track assignment";
    case Kind::BadRequest:
    case Kind::NotFound: return message;
    }
    return message;
}

// Adds each session's label to the list from compare_sessions_json. The labels come from a second
// query with the same track and the same deleted filter, and are joined by id.
db::Result<std::string> compare_session_rows(db::Connection& conn, std::string_view track_id) {
    auto sessions = compare_sessions_json(conn, track_id);
    if (!sessions) return std::unexpected(sessions.error());
    auto labels = conn.query_rows<std::string, std::optional<std::string>>(
        "SELECT id, label FROM sessions WHERE track_id = ?1 AND deleted_at IS NULL", track_id);
    if (!labels) return std::unexpected(labels.error());
    std::unordered_map<std::string, std::optional<std::string>> by_id;
    for (auto& [id, label] : *labels) by_id.insert_or_assign(std::move(id), std::move(label));
    for (auto& s : *sessions) {
        // The ids are compared as stored; a session is written back in lower case.
        std::optional<std::string> label;
        const std::string id = s["id"].get<std::string>();
        if (const auto it = by_id.find(id); it != by_id.end()) label = it->second;
        else {
            // Reached only when the exact text is not found, as when the id is stored in upper
            // case. Each stored id is then parsed and written back in the form the list uses. If
            // this finds nothing either, the label is null.
            for (const auto& [stored, l] : by_id) {
                const auto parsed = uuid::parse(stored);
                if (parsed && parsed->to_string() == id) {
                    label = l;
                    break;
                }
            }
        }
        s["label"] = text_or_null(label);
    }
    ordered_json answer;
    answer["sessions"] = std::move(*sessions);
    return json_text::dump(answer);
}

// Gives the laps' facts in the order of the ids, one for each. The count is checked before any
// query, and the tracks only once every lap has been found, so an unknown lap is reported ahead of
// a track mismatch.
CompareResult<std::vector<LocalLapMeta>> lap_metas(db::Connection& conn, std::span<const Uuid> lap_ids) {
    if (auto refused = check_count(lap_ids)) return std::unexpected(*refused);
    std::vector<LocalLapMeta> metas;
    metas.reserve(lap_ids.size());
    for (const auto& id : lap_ids) {
        auto meta = lap_meta_row(conn, id);
        if (!meta) return failed(meta);
        if (!*meta) return std::unexpected(CompareError::not_found(std::string(kLapNotFound)));
        metas.push_back(std::move(**meta));
    }
    std::vector<std::optional<Uuid>> tracks;
    for (const auto& m : metas) tracks.push_back(m.track_id);
    if (auto refused = check_tracks(tracks)) return std::unexpected(*refused);
    return metas;
}

// Of several things wrong with a request, the first in this order is answered: align_by, the
// number and uniqueness of the ids, an unknown lap, the tracks, the reference. align_by is checked
// and repeated in the answer, but does not change the points here.
CompareResult<std::string> compare_telemetry(db::Connection& conn, std::span<const Uuid> lap_ids,
                                             const std::optional<Uuid>& reference,
                                             const std::optional<std::vector<std::string>>& channels,
                                             std::string_view align_by) {
    if (auto refused = check_align_by(align_by)) return std::unexpected(*refused);
    auto metas = lap_metas(conn, lap_ids);
    if (!metas) return std::unexpected(metas.error());
    if (auto refused = check_reference(lap_ids, reference)) return std::unexpected(*refused);

    // Each session is listed once, in the order it first appears, so several laps of one session
    // do not repeat its channel list.
    std::vector<Uuid> sessions;
    for (const auto& m : *metas)
        if (std::find(sessions.begin(), sessions.end(), m.session_id) == sessions.end()) sessions.push_back(m.session_id);
    std::vector<std::vector<compare::CompareChannelCandidate>> candidates;
    for (const auto& session : sessions) {
        auto rows = conn.query_rows<std::string, std::optional<std::string>, std::optional<std::string>>(
            "SELECT channel_key, original_name, unit FROM session_channels WHERE session_id = ?1", session.to_string());
        if (!rows) return failed(rows);
        // A session without channel rows still adds its empty list, so the choice of common
        // channels sees one list for every session.
        auto& list = candidates.emplace_back();
        for (auto& [key, original, unit] : *rows) list.push_back({std::move(key), std::move(unit), std::move(original)});
    }
    const auto common = compare::common_compare_channels(candidates, channels);

    // No filter is given because compare_points reads more than the common channels: the time, the
    // position, and gps_speed where "speed" has a gap.
    auto packed = channels_by_lap(conn, lap_ids, std::nullopt);
    if (!packed) return failed(packed);
    auto names = pilot_short_names(conn);
    if (!names) return failed(names);

    std::vector<compare::CompareLapTelemetry> laps;
    laps.reserve(metas->size());
    for (const auto& m : *metas) {
        compare::CompareLapTelemetry lap;
        lap.lap_id = m.lap_id.bytes;
        lap.session_id = m.session_id.bytes;
        lap.session_date = m.session_date;
        lap.session_name = m.session_name;
        lap.lap_number = m.lap_number;
        lap.lap_time_ms = m.lap_time_ms;
        lap.driver_short_name = short_name_for(*names, m.driver_short_name, m.driver_name, m.pilot);
        lap.driver_name = people::shown_driver_name(m.driver_name, m.pilot);
        // A lap without telemetry keeps an empty `data` list and stays in the answer.
        if (const auto it = packed->find(m.lap_id.bytes); it != packed->end()) lap.data = compare_points(it->second, common);
        laps.push_back(std::move(lap));
    }
    // Frees the columns before the text is built, so that the columns and the full text are not
    // held in memory together.
    packed->clear();
    std::optional<UuidBytes> reference_bytes;
    if (reference) reference_bytes = reference->bytes;
    // Changes the laps in place and so has to come before the text is written. Without a reference
    // it is passed none.
    compare::reorigin_laps_to_reference(laps, reference_bytes);
    return telemetry_text(align_by, common, laps);
}

// Compares each lap with the reference lap. Here align_by is passed on to the calculation, unlike
// in compare_telemetry, where it is only repeated.
CompareResult<std::string> compare_delta(db::Connection& conn, std::span<const Uuid> lap_ids, const Uuid& reference,
                                         std::string_view align_by) {
    if (auto refused = check_align_by(align_by)) return std::unexpected(*refused);
    auto metas = lap_metas(conn, lap_ids);
    if (!metas) return std::unexpected(metas.error());
    if (auto refused = check_reference(lap_ids, reference)) return std::unexpected(*refused);

    auto packed = channels_by_lap(conn, lap_ids, kPositionChannels);
    if (!packed) return failed(packed);
    // The search cannot fail: check_reference has found the reference among the ids, and lap_metas
    // gives an entry for each id. ref_meta is used below without a check on the strength of that,
    // so those two calls must stay ahead of it.
    const auto ref_meta = std::find_if(metas->begin(), metas->end(), [&](const LocalLapMeta& m) { return m.lap_id == reference; });
    const auto ref_points = aligned_of(*packed, reference);
    const auto ref_lap = compared(ref_points, reference, ref_meta->lap_number, ref_meta->lap_time_ms, true);

    ordered_json deltas = ordered_json::array();
    for (const auto& m : *metas) {
        // The reference is not compared with itself, so a request with that one lap gets an empty
        // `deltas` list.
        if (m.lap_id == reference) continue;
        const auto points = aligned_of(*packed, m.lap_id);
        const auto samples =
            compare::calculate_lap_delta(ref_lap, compared(points, m.lap_id, m.lap_number, m.lap_time_ms, false), align_by);
        ordered_json list = ordered_json::array();
        for (const auto& s : samples) list.push_back({{"position", s.position}, {"delta_seconds", s.delta_s}});
        ordered_json d;
        d["lap_id"] = m.lap_id.to_string();
        d["lap_number"] = m.lap_number;
        d["session_name"] = m.session_name;
        // The total is the delta at the last sample. A lap with no samples also gets 0.0, and only
        // its empty `points` list tells it from a lap that ended level.
        d["total_delta_seconds"] = samples.empty() ? 0.0 : samples.back().delta_s;
        d["points"] = std::move(list);
        deltas.push_back(std::move(d));
    }
    ordered_json answer;
    answer["reference_lap_id"] = reference.to_string();
    answer["deltas"] = std::move(deltas);
    return json_text::dump(answer);
}

// Compares exactly two laps in more detail, and on request times both at a start/finish line. The
// ids come as text and are matched as given, without the count and uniqueness checks of the other
// lap functions; the answer gives them back in the parsed form.
CompareResult<std::string> lap_pair(db::Connection& conn, std::string_view reference_id,
                                    std::string_view comparison_id,
                                    const std::optional<models::StartFinishLine>& gate) {
    struct PairRow {
        Uuid id;
        std::int32_t lap_number = 0;
        std::int32_t lap_time_ms = 0;
        std::optional<Uuid> track;
        double offset_lat = 0.0;
        double offset_lon = 0.0;
    };
    const auto read_row = [&](std::string_view id) -> db::Result<std::optional<PairRow>> {
        auto row = conn.query_row<std::string, std::int32_t, std::int32_t, std::optional<std::string>,
                                  std::optional<double>, std::optional<double>>(
            "SELECT l.id, l.lap_number, l.lap_time_ms, s.track_id,\n"
            "                    s.gps_offset_lat, s.gps_offset_lon\n"
            "             FROM laps l JOIN sessions s ON s.id = l.session_id\n"
            "             WHERE l.id = ?1 AND s.deleted_at IS NULL",
            id);
        if (!row) return std::unexpected(row.error());
        if (!*row) return std::optional<PairRow>{};
        auto& [text, number, time, track, lat, lon] = **row;
        const auto parsed = uuid::parse(text);
        // A lap id that does not parse is a library failure here, since the telemetry is looked up
        // by it; a track id that does not parse merely counts as no track.
        if (!parsed) return std::unexpected(LibraryError::schema("a lap id is not a UUID"));
        PairRow out{*parsed, number, time, lenient_uuid(track), 0.0, 0.0};
        // The offset counts only as a finite pair. With a latitude of 0.001 and no longitude, both
        // stay 0 and the lap is not shifted along one axis alone.
        if (lat && lon && std::isfinite(*lat) && std::isfinite(*lon)) {
            out.offset_lat = *lat;
            out.offset_lon = *lon;
        }
        return std::optional<PairRow>(out);
    };
    auto ref = read_row(reference_id);
    if (!ref) return failed(ref);
    auto cmp = read_row(comparison_id);
    if (!cmp) return failed(cmp);
    if (!*ref || !*cmp) return std::unexpected(CompareError::not_found(std::string(kLapNotFound)));
    const std::optional<Uuid> tracks[] = {(*ref)->track, (*cmp)->track};
    if (auto refused = check_tracks(tracks)) return std::unexpected(*refused);

    const Uuid ids[] = {(*ref)->id, (*cmp)->id};
    auto packed = channels_by_lap(conn, ids, kPositionChannels);
    if (!packed) return failed(packed);
    const auto ref_points = aligned_of(*packed, (*ref)->id);
    const auto cmp_points = aligned_of(*packed, (*cmp)->id);

    // Null when no line was asked for. When one was, this is an object, in which a lap without a
    // found crossing has null.
    ordered_json gate_json = nullptr;
    if (gate) {
        const auto crossing = [&](const std::vector<compare::AlignedPoint>& points, const PairRow& row) {
            models::StartFinishLine moved = *gate;
            // Subtracting the offset from the line has the same effect as adding it to every point
            // of the lap, at the cost of one change: with a line at 45.0010 and an offset of
            // 0.0004, the raw points are tested at 45.0006. Each lap gets its own copy, since the
            // two sessions may have different offsets.
            moved.lat -= row.offset_lat;
            moved.lon -= row.offset_lon;
            const auto t = compare::lap_gate_crossing(points, moved);
            return t ? ordered_json(*t) : ordered_json(nullptr);
        };
        gate_json = ordered_json::object();
        gate_json["reference_s"] = crossing(ref_points, **ref);
        gate_json["comparison_s"] = crossing(cmp_points, **cmp);
    }

    const auto delta =
        compare::distance_aligned_delta(compared(ref_points, (*ref)->id, (*ref)->lap_number, (*ref)->lap_time_ms, true),
                                        compared(cmp_points, (*cmp)->id, (*cmp)->lap_number, (*cmp)->lap_time_ms, false));
    ordered_json points = ordered_json::array();
    // Without a delta the answer still goes out, with an empty `points` list beside the laps'
    // times, spans and gate.
    if (delta) {
        // The four lists are read side by side by one index, and the loop runs to the length of
        // `deltas`, so the others must be at least that long.
        for (std::size_t s = 0; s < delta->deltas.size(); ++s) {
            // The distance is measured along the reference lap for both laps: a fraction of 0.25
            // on a 1200 m reference is 300 m.
            points.push_back({{"fraction", delta->fractions[s]},
                              {"distance_m", delta->fractions[s] * delta->reference_distance_m},
                              {"reference_s", delta->reference_s[s]},
                              {"comparison_s", delta->comparison_raw_s[s]},
                              {"delta_s", delta->deltas[s]}});
        }
    }
    ordered_json answer;
    answer["reference_lap_id"] = (*ref)->id.to_string();
    answer["comparison_lap_id"] = (*cmp)->id.to_string();
    answer["reference_lap_time_ms"] = (*ref)->lap_time_ms;
    answer["comparison_lap_time_ms"] = (*cmp)->lap_time_ms;
    // The span is the last point's elapsed time, which need not equal the stored lap time above;
    // without points it is 0.0.
    answer["reference_span_s"] = ref_points.empty() ? 0.0 : ref_points.back().elapsed_s;
    answer["comparison_span_s"] = cmp_points.empty() ? 0.0 : cmp_points.back().elapsed_s;
    answer["points"] = std::move(points);
    answer["gate"] = std::move(gate_json);
    return json_text::dump(answer);
}

}  // namespace velmora::library::comparison

namespace velmora::library::comparison {

namespace {

// One session's stored facts as the selection context needs them. An empty field may mean more
// than NULL: ids that do not parse, evidence that is not JSON and metadata without a readable time
// also end up empty.
struct ContextRow {
    Uuid id;
    std::string name;
    std::optional<std::string> pilot, session_type, fidelity, offset_source;
    std::optional<Uuid> track, best_lap;
    std::optional<std::int64_t> offset_ms;
    std::int64_t lap_count = 0;
    std::optional<double> track_lat, track_lon;
    std::optional<double> offset_confidence;
    std::optional<nlohmann::json> evidence;
    std::optional<std::string> provenance;
    std::optional<std::string> session_time;
    std::optional<std::string> track_name, track_city, session_date, klass, driver_name, driver_short, track_short;
};

// Reads a session in one query, with the lap count and the best lap as subqueries. The count takes
// in laps of every type, while the best lap must be a valid racing lap with a time above 0; equal
// times go to the lower lap number. An unknown or deleted session gives an empty optional.
db::Result<std::optional<ContextRow>> context_row(db::Connection& conn, const Uuid& session) {
    const std::string sql = fmt::format(
        "SELECT s.id, s.name, s.pilot, s.track_id, s.session_type, s.time_sync_fidelity, s.sync_offset_ms, "
        "s.sync_offset_source,\n"
        "                        (SELECT COUNT(*) FROM laps l WHERE l.session_id = s.id),\n"
        "                        (SELECT l.id FROM laps l WHERE l.session_id = s.id AND l.lap_type = 'racing' AND "
        "l.is_valid = 1 AND l.lap_time_ms > 0 ORDER BY l.lap_time_ms, l.lap_number LIMIT 1),\n"
        "                        t.lat, t.lon, s.sync_offset_confidence, s.sync_offset_evidence, "
        "s.time_base_provenance, s.metadata,\n"
        "                        s.track_name, t.city, s.session_date, s.class,\n"
        "                        {}, {}, t.short_name\n"
        "                 FROM sessions s LEFT JOIN tracks t ON t.id = s.track_id\n"
        "                 WHERE s.id = ?1 AND s.deleted_at IS NULL",
        read::driver_name_expr(), read::driver_short_name_expr());
    auto st = conn.prepare(sql);
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind(session.to_string()); !b) return std::unexpected(b.error());
    auto more = st->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return std::optional<ContextRow>{};
    ContextRow row;
    auto id = read::uuid_col(*st, 0);
    if (!id) return std::unexpected(id.error());
    row.id = *id;
    auto name = st->get<std::string>(1);
    if (!name) return std::unexpected(name.error());
    row.name = std::move(*name);
    std::optional<LibraryError> failure;
    row.pilot = optional_text(*st, 2, failure);
    row.track = lenient_uuid(optional_text(*st, 3, failure));
    row.session_type = optional_text(*st, 4, failure);
    row.fidelity = optional_text(*st, 5, failure);
    auto offset = st->get<std::optional<std::int64_t>>(6);
    if (!offset) return std::unexpected(offset.error());
    row.offset_ms = *offset;
    row.offset_source = optional_text(*st, 7, failure);
    auto count = st->get<std::int64_t>(8);
    if (!count) return std::unexpected(count.error());
    row.lap_count = *count;
    row.best_lap = lenient_uuid(optional_text(*st, 9, failure));
    auto lat = st->get<std::optional<double>>(10);
    auto lon = st->get<std::optional<double>>(11);
    auto confidence = st->get<std::optional<double>>(12);
    if (!lat) return std::unexpected(lat.error());
    if (!lon) return std::unexpected(lon.error());
    if (!confidence) return std::unexpected(confidence.error());
    row.track_lat = *lat;
    row.track_lon = *lon;
    row.offset_confidence = *confidence;
    if (const auto evidence = optional_text(*st, 13, failure)) {
        // Parsing runs with exceptions off, so broken text gives a discarded value and the
        // evidence stays empty. One bad note does not make the session unreadable.
        auto parsed = nlohmann::json::parse(*evidence, nullptr, false);
        if (!parsed.is_discarded()) row.evidence = std::move(parsed);
    }
    row.provenance = optional_text(*st, 14, failure);
    row.session_time = session_time_of(optional_text(*st, 15, failure));
    row.track_name = optional_text(*st, 16, failure);
    row.track_city = optional_text(*st, 17, failure);
    row.session_date = optional_text(*st, 18, failure);
    row.klass = optional_text(*st, 19, failure);
    row.driver_name = optional_text(*st, 20, failure);
    row.driver_short = optional_text(*st, 21, failure);
    row.track_short = optional_text(*st, 22, failure);
    // The text reads above only note their error, so this check has to come before the row is
    // handed out; without it an unreadable column would pass for NULL.
    if (failure) return std::unexpected(*failure);
    return std::optional<ContextRow>(std::move(row));
}

// Missing, empty and whitespace-only texts are all blank, so a driver name of spaces does not
// leave a hole in the label.
bool blank(const std::optional<std::string>& text) {
    return !text || text->find_first_not_of(" \t\r\n\v\f") == std::string::npos;
}

// The recording named by its driver and the logger clock's hour and minute.
std::string recording_label(const std::optional<std::string>& driver, const std::optional<std::string>& session_time) {
    std::optional<std::string> clock;
    if (session_time) {
        if (const auto c = xrk_parser::parse_xrk_clock(*session_time))
            clock = fmt::format("{:02}:{:02}", c->hour, c->minute);
    }
    if (!blank(driver)) {
        return clock ? fmt::format("The recording of {} at {}", *driver, *clock) : fmt::format("The recording of {}", *driver);
    }
    return clock ? fmt::format("The recording at {}", *clock) : std::string("This recording");
}

// The first character in upper case; the reasons are written in English, so the first
// character is an ASCII letter wherever it matters.
std::string capitalised(std::string text) {
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text;
}

// The GPS start moved by the track's last elapsed time, in the start's own offset; none when
// the sum cannot be formed.
std::optional<std::string> end_utc(const std::string& gps_start, double last_elapsed_s) {
    if (!std::isfinite(last_elapsed_s)) return std::nullopt;
    auto start = rfc3339::parse(gps_start);
    if (!start) return std::nullopt;
    // Rounding to whole nanoseconds keeps binary fractions from cutting a digit short; 61.5 s
    // becomes 61500000000.
    const double ns = std::round(last_elapsed_s * 1e9);
    // The limit lies below the largest 64-bit integer, about 9.22e18, because converting a double
    // outside that range is undefined. Written as a negated "less than", the test also turns away
    // an infinity from the multiplication and a NaN.
    if (!(std::fabs(ns) < 9.0e18)) return std::nullopt;
    const auto moved = add_nanoseconds(start->utc, static_cast<std::int64_t>(ns));
    if (!moved) return std::nullopt;
    return rfc3339::format(OffsetDateTime{*moved, start->offset_minutes}, rfc3339::Fraction::Trimmed,
                           rfc3339::Years::FourDigit);
}

}  // namespace

// Describes each chosen session with its clock and its span in time, and lists apart those whose
// clock does not qualify. All rows are read and the tracks checked before any GPS data is loaded,
// so a refused selection costs only small queries.
CompareResult<std::string> compare_selection_context(db::Connection& conn, std::span<const Uuid> session_ids) {
    if (auto refused = check_count(session_ids)) return std::unexpected(*refused);
    std::vector<ContextRow> rows;
    for (const auto& id : session_ids) {
        auto row = context_row(conn, id);
        if (!row) return failed(row);
        if (!*row) return std::unexpected(CompareError::not_found("Session not found"));
        rows.push_back(std::move(**row));
    }
    std::vector<std::optional<Uuid>> tracks;
    for (const auto& r : rows) tracks.push_back(r.track);
    if (auto refused = check_tracks(tracks)) return std::unexpected(*refused);
    auto names = pilot_short_names(conn);
    if (!names) return failed(names);

    ordered_json members = ordered_json::array();
    ordered_json exclusions = ordered_json::array();
    for (const auto& r : rows) {
        const auto driver = people::shown_driver_name(r.driver_name, r.pilot);
        const auto short_name = short_name_for(*names, r.driver_short, r.driver_name, r.pilot);
        session_time_anchor::StoredClock clock;
        clock.sync_offset_ms = r.offset_ms;
        clock.sync_offset_confidence = r.offset_confidence;
        clock.time_base_provenance = r.provenance;
        clock.time_sync_fidelity = r.fidelity;
        clock.sync_offset_source = r.offset_source;
        // Points into the row, which stays in place because `rows` is not changed during this
        // loop.
        clock.sync_offset_evidence = r.evidence ? &*r.evidence : nullptr;
        const std::string reason = session_time_anchor::clock_reason(clock);

        auto source = read::fetch_gps_track(conn, r.id.to_string());
        // A failed read ends the whole answer, while a session that merely has no GPS track goes
        // on with no start and no end.
        if (!source) return failed(source);
        std::optional<std::string> gps_start;
        std::optional<std::string> end;
        if (*source) {
            const auto track = read::gps_track_response(std::move(**source));
            gps_start = track.gps_start_utc;
            // The end needs both a GPS start and at least one point, so a member can have a start
            // and a null end.
            if (gps_start && !track.points.empty()) end = end_utc(*gps_start, track.points.back().elapsed_s);
        }

        // A GPS start is required in either case. Fidelity "gps" is then enough, while "suspect"
        // also needs a stored offset; an offset of 0 counts, since the test is whether one is
        // stored. Any other fidelity, or none, leads to an exclusion.
        const bool trusted = gps_start && (r.fidelity == "gps" || (r.fidelity == "suspect" && r.offset_ms));
        // An exclusion is an extra entry and does not drop the session: the code goes on to add
        // the member as well, so such a session is in both lists.
        if (!trusted) {
            // clock_reason is not given the GPS track, so it cannot know that the start is
            // missing. For a session stored as "gps" that lacks one, the reason is therefore set
            // here.
            const std::string why = r.fidelity == "gps" && !gps_start ? "no GPS time in this recording" : reason;
            ordered_json e;
            e["session_id"] = r.id.to_string();
            e["reason"] = fmt::format("{}: {}", recording_label(driver, r.session_time), capitalised(why));
            e["driver_name"] = text_or_null(driver);
            e["track_name"] = text_or_null(r.track_name);
            e["track_city"] = text_or_null(r.track_city);
            e["track_short_name"] = text_or_null(r.track_short);
            e["session_date"] = text_or_null(r.session_date);
            e["session_time"] = text_or_null(r.session_time);
            exclusions.push_back(std::move(e));
        }

        ordered_json m;
        m["session_id"] = r.id.to_string();
        m["name"] = r.name;
        m["driver_name"] = text_or_null(driver);
        m["driver_short_name"] = text_or_null(short_name);
        m["start_utc"] = nullptr;
        // The start found in the GPS track goes under its own key, and start_utc above is null for
        // each member.
        m["gps_start_utc"] = text_or_null(gps_start);
        m["end_utc"] = text_or_null(end);
        m["lap_count"] = r.lap_count;
        m["sync_fidelity"] = text_or_null(r.fidelity);
        m["sync_offset_ms"] = r.offset_ms ? ordered_json(*r.offset_ms) : ordered_json(nullptr);
        m["sync_offset_source"] = text_or_null(r.offset_source);
        m["sync_offset_confidence"] = r.offset_confidence ? ordered_json(*r.offset_confidence) : ordered_json(nullptr);
        // This is the reason as clock_reason gave it, also for sessions that are not excluded. It
        // can differ from the text in `exclusions`, which has a label in front, a capital letter
        // and sometimes a different cause.
        m["clock_reason"] = reason;
        m["best_lap_id"] = r.best_lap ? ordered_json(r.best_lap->to_string()) : ordered_json(nullptr);
        m["session_type"] = text_or_null(r.session_type);
        m["class"] = text_or_null(r.klass);
        m["utc_offset_minutes"] = nullptr;
        std::optional<std::string_view> zone;
        // The zone is looked up from the track's stored position and needs both coordinates;
        // otherwise it is null.
        if (r.track_lat && r.track_lon) zone = track_timezone::at_coordinates(*r.track_lat, *r.track_lon);
        m["track_time_zone"] = zone ? ordered_json(std::string(*zone)) : ordered_json(nullptr);
        m["track_name"] = text_or_null(r.track_name);
        m["track_city"] = text_or_null(r.track_city);
        m["track_short_name"] = text_or_null(r.track_short);
        m["session_date"] = text_or_null(r.session_date);
        m["session_time"] = text_or_null(r.session_time);
        members.push_back(std::move(m));
    }
    ordered_json answer;
    answer["kind"] = "selection";
    answer["members"] = std::move(members);
    answer["exclusions"] = std::move(exclusions);
    return json_text::dump(answer);
}

}  // namespace velmora::library::comparison
