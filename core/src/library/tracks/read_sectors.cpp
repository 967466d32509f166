/*
 * Answers requests for the sector times, sector lines, theoretical best and lap statistics of
 * stored sessions, and turns the replies into JSON text. The sector requests share one path: the
 * laps are read, a GPS trace is built for each from its telemetry, and the lines in force are
 * chosen from the track, from lines generated earlier, or from a new generation on the fastest
 * usable lap. That choice is more than a read, since it keeps the session_sectors row up to date.
 * Lap statistics take a separate path straight from the lap's channels. An unknown session or lap
 * is an outcome of its own, apart from a database error.
 */
#include "library/tracks/read_sectors.hpp"

#include <cmath>
#include <limits>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "library/sessions/read_telemetry.hpp"
#include "library/sessions/telemetry.hpp"
#include "library/tracks/track_library.hpp"
#include "library/store/value_readers.hpp"
#include "base/record_codec.hpp"
#include "telemetry/telemetry_json.hpp"
#include "formats/telemetry_pack.hpp"

namespace velmora::library::read {
namespace {

using nlohmann::ordered_json;

constexpr std::size_t kReferenceMinPoints = 10;
constexpr std::size_t kAutoSectorCount = 3;

// sectors_of_session compares this text with the stored one to see whether the row is current, and
// read_boundaries_text reads it back. A change of key order or number format would therefore cause
// cached rows to be rewritten.
std::string boundaries_text(const std::vector<models::SectorBoundary>& boundaries) {
    auto out = ordered_json::array();
    for (const auto& b : boundaries) {
        ordered_json line;
        line["lat"] = b.lat;
        line["lon"] = b.lon;
        line["heading"] = b.heading;
        out.push_back(std::move(line));
    }
    return out.dump();
}

// Unreadable text gives nothing instead of an error, so the caller falls through to generating the
// lines anew.
std::optional<std::vector<models::SectorBoundary>> read_boundaries_text(std::string_view text) {
    auto lines = record_codec::from_text<std::vector<models::SectorBoundary>>(text);
    if (!lines) return std::nullopt;
    return std::move(*lines);
}

// There is one row per session, and a later write replaces the lines, the count and the source
// together. The lap's start and end bound the outer sectors, so two boundaries are stored as three
// sectors.
db::Result<void> upsert_sectors(db::Connection& conn, std::string_view session_id, std::string_view text,
                                std::size_t boundary_count, std::string_view source) {
    auto done = conn.execute(
        "INSERT INTO session_sectors (session_id, boundaries, sector_count, source) VALUES (?1, ?2, ?3, ?4)"
        " ON CONFLICT(session_id) DO UPDATE SET boundaries = excluded.boundaries,"
        " sector_count = excluded.sector_count, source = excluded.source",
        session_id, text, static_cast<std::int64_t>(boundary_count + 1), source);
    if (!done) return std::unexpected(done.error());
    return {};
}

db::Result<Uuid> session_uuid(std::string_view session_id) {
    const auto id = uuid::parse(session_id);
    if (!id) return std::unexpected(LibraryError::schema("session id: invalid UUID text"));
    return *id;
}

// The laps, their traces and the lines in force, for a live session.
struct SectorInputs {
    std::vector<LapRow> laps;
    std::vector<LapGpsTrace> traces;
    std::vector<models::SectorBoundary> boundaries;
};

// The traces have to come before the boundaries, because one of them may serve as the reference
// for generating lines. When there are no lines, boundaries stays empty, which callers read as a
// lap of one sector or as missing definitions. Callers look the session up first, since this can
// write to session_sectors.
db::Result<SectorInputs> sector_inputs(db::Connection& conn, std::string_view session_id) {
    SectorInputs in;
    auto laps = laps_for_session(conn, session_id);
    if (!laps) return std::unexpected(laps.error());
    in.laps = std::move(*laps);
    auto traces = session_lap_gps(conn, in.laps);
    if (!traces) return std::unexpected(traces.error());
    in.traces = std::move(*traces);
    auto boundaries = sectors_of_session(conn, session_id, in.traces);
    if (!boundaries) return std::unexpected(boundaries.error());
    if (*boundaries) in.boundaries = std::move(**boundaries);
    return in;
}

// Starts with a comma, so it can only follow a member that has already been written.
void append_number(std::string& out, std::string_view key, const std::optional<double>& value) {
    out += ',';
    telemetry_json::append_key(out, key);
    telemetry_json::append_number(out, value);
}

}  // namespace

// Returns one trace per lap in the order of laps. A lap without telemetry keeps its place with an
// empty list of points.
db::Result<std::vector<LapGpsTrace>> session_lap_gps(db::Connection& conn, const std::vector<LapRow>& laps) {
    std::vector<Uuid> ids;
    ids.reserve(laps.size());
    for (const auto& lap : laps) ids.push_back(lap.id);
    auto fetched = telemetry::fetch_lap_channels(conn, ids, std::vector<std::string>{"gps_lat", "gps_lon", "time"});
    if (!fetched) return std::unexpected(fetched.error());
    // The map points into fetched, which must stay alive and unmoved until the loop below has
    // ended.
    std::unordered_map<Uuid, const telemetry_pack::LapChannels*> by_id;
    for (const auto& channels : *fetched) by_id.emplace(Uuid{channels.lap_id}, &channels);

    std::vector<LapGpsTrace> out;
    out.reserve(laps.size());
    for (const auto& lap : laps) {
        LapGpsTrace trace{lap.id, lap.lap_number, lap.lap_type, lap.lap_time_ms, {}};
        if (const auto it = by_id.find(lap.id); it != by_id.end()) {
            const auto& channels = *it->second;
            const auto times = channels.time();
            for (std::size_t row = 0; row < times.size(); ++row) {
                const double t = times[row];
                const auto lat = channels.value("gps_lat", row);
                const auto lon = channels.value("gps_lon", row);
                // A point needs a time and both coordinates, and a coordinate of exactly 0.0
                // counts as no fix. Each point kept here therefore has lat and lon set, which
                // sectors_of_session counts on when it dereferences them.
                if (std::isnan(t) || !lat || !lon || *lat == 0.0 || *lon == 0.0) continue;
                trace.points.push_back(sectors::LapGps{lat, lon, telemetry_pack::epoch_to_odt(t)});
            }
        }
        out.push_back(std::move(trace));
    }
    return out;
}

// Looks for lines in a fixed order: those of the track, then lines generated earlier, then new
// ones from a reference lap. An empty optional means that none of these gave any.
db::Result<std::optional<std::vector<models::SectorBoundary>>> sectors_of_session(
    db::Connection& conn, std::string_view session_id, const std::vector<LapGpsTrace>& laps) {
    using Answer = std::optional<std::vector<models::SectorBoundary>>;
    auto stored = conn.query_row<std::string, std::string>(
        "SELECT boundaries, source FROM session_sectors WHERE session_id = ?1", session_id);
    if (!stored) return std::unexpected(stored.error());

    auto track = track_library::session_track_boundaries(conn, session_id);
    if (!track) return std::unexpected(track.error());
    if (*track) {
        const std::string text = boundaries_text(**track);
        // The row is written only when its source or text differs, so repeated reads of an
        // unchanged track do not write.
        const bool current = *stored && std::get<1>(**stored) == "cloud" && std::get<0>(**stored) == text;
        if (!current) {
            if (auto done = upsert_sectors(conn, session_id, text, (*track)->size(), "cloud"); !done)
                return std::unexpected(done.error());
        }
        return Answer(std::move(**track));
    }

    // Only a row marked auto may be reused. A cloud row at this point holds lines that the track
    // no longer supplies.
    if (*stored && std::get<1>(**stored) == "auto") {
        if (auto reused = read_boundaries_text(std::get<0>(**stored))) return Answer(std::move(*reused));
    }

    const LapGpsTrace* reference = nullptr;
    for (const auto& lap : laps) {
        // The reference is the fastest racing lap with a positive time and enough points: 61000 ms
        // with 8 points loses to 62500 ms with 900. On equal times the earlier lap in the list
        // stays.
        if (lap.lap_type != "racing" || lap.lap_time_ms <= 0 || lap.points.size() < kReferenceMinPoints) continue;
        if (!reference || lap.lap_time_ms < reference->lap_time_ms) reference = &lap;
    }
    if (reference) {
        std::vector<models::LatLon> points;
        points.reserve(reference->points.size());
        for (const auto& p : reference->points) points.push_back({*p.lat, *p.lon});
        if (auto generated = sectors::generate_auto_sectors(points, kAutoSectorCount)) {
            // Once stored as auto, these lines are reused by the check above, so a faster lap
            // added later does not move them.
            if (auto done = upsert_sectors(conn, session_id, boundaries_text(*generated), generated->size(), "auto");
                !done)
                return std::unexpected(done.error());
            return Answer(std::move(*generated));
        }
    }
    // No lines could be found, so a cloud row left from before is removed; otherwise the table
    // would go on showing lines that are not in force.
    if (*stored && std::get<1>(**stored) == "cloud") {
        if (auto done = conn.execute("DELETE FROM session_sectors WHERE session_id = ?1 AND source = 'cloud'", session_id);
            !done)
            return std::unexpected(done.error());
    }
    return Answer{};
}

// Each lap gets an entry in the same order. sectors stays empty for a lap that is not a racing
// lap, has no positive time or could not be cut at the boundaries, so a reader can tell "no times"
// from a list of times.
std::vector<LapSectorTimes> lap_sector_times(const std::vector<LapGpsTrace>& laps,
                                             const std::vector<models::SectorBoundary>& boundaries) {
    std::vector<LapSectorTimes> out;
    out.reserve(laps.size());
    for (const auto& lap : laps) {
        LapSectorTimes times{lap.lap_id, lap.lap_number, std::nullopt};
        if (lap.lap_type == "racing" && lap.lap_time_ms > 0) {
            if (auto cut = sectors::compute_lap_sectors(lap.points, boundaries, lap.lap_time_ms)) {
                std::vector<std::pair<std::int32_t, std::int32_t>> pairs;
                pairs.reserve(cut->size());
                // Sector numbers start at 1: cuts of 31000, 30500 and 29500 ms become (1, 31000),
                // (2, 30500) and (3, 29500).
                for (std::size_t i = 0; i < cut->size(); ++i)
                    pairs.emplace_back(static_cast<std::int32_t>(i + 1), (*cut)[i]);
                times.sectors = std::move(pairs);
            }
        }
        out.push_back(std::move(times));
    }
    return out;
}

db::Result<std::optional<SessionSectorsReply>> session_sectors(db::Connection& conn, std::string_view session_id) {
    auto metadata = session_metadata(conn, session_id);
    if (!metadata) return std::unexpected(metadata.error());
    // Leaving before sector_inputs keeps an unknown session from reaching the code that writes
    // sector rows.
    if (!*metadata) return std::optional<SessionSectorsReply>{};
    auto in = sector_inputs(conn, session_id);
    if (!in) return std::unexpected(in.error());
    auto id = session_uuid(session_id);
    if (!id) return std::unexpected(id.error());
    SessionSectorsReply reply;
    reply.session_id = *id;
    // With no boundaries the whole lap is one sector, so the count never falls below 1.
    reply.sector_count = in->boundaries.size() + 1;
    reply.laps = lap_sector_times(in->traces, in->boundaries);
    return std::optional<SessionSectorsReply>(std::move(reply));
}

std::string to_json_text(const SessionSectorsReply& reply) {
    std::string out = "{";
    telemetry_json::append_key(out, "session_id");
    telemetry_json::append_uuid(out, reply.session_id.bytes);
    out += ",\"sector_count\":" + std::to_string(reply.sector_count) + ",\"laps\":[";
    bool first = true;
    for (const auto& lap : reply.laps) {
        if (!first) out += ',';
        first = false;
        out += "{\"lap_id\":";
        telemetry_json::append_uuid(out, lap.lap_id.bytes);
        out += ",\"lap_number\":" + std::to_string(lap.lap_number) + ",\"sectors\":";
        // A lap without sector times is written as null, not as an empty array.
        if (!lap.sectors) {
            out += "null";
        } else {
            out += '[';
            for (std::size_t i = 0; i < lap.sectors->size(); ++i) {
                if (i) out += ',';
                const auto& [number, ms] = (*lap.sectors)[i];
                out += "{\"sector_number\":" + std::to_string(number) + ",\"time_ms\":" + std::to_string(ms) + '}';
            }
            out += ']';
        }
        out += '}';
    }
    out += "],\"cached\":false}";
    return out;
}

// The outcomes are tested from cheap to costly: no session, no track, no lines, not enough data. A
// session without a track returns before its telemetry is read and before sector lines are
// generated or stored.
db::Result<TheoreticalBestOutcome> session_theoretical_best(db::Connection& conn, std::string_view session_id) {
    auto metadata = session_metadata(conn, session_id);
    if (!metadata) return std::unexpected(metadata.error());
    if (!*metadata) return TheoreticalBestOutcome(NoSession{});
    auto st = conn.prepare("SELECT track_id FROM sessions WHERE id = ?1 AND deleted_at IS NULL");
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind(session_id); !b) return std::unexpected(b.error());
    auto has_row = st->step();
    if (!has_row) return std::unexpected(has_row.error());
    if (!*has_row) return TheoreticalBestOutcome(NoSession{});
    auto track = optional_uuid_col(*st, 0);
    if (!track) return std::unexpected(track.error());
    if (!*track) return TheoreticalBestOutcome(NoTrack{});

    auto in = sector_inputs(conn, session_id);
    if (!in) return std::unexpected(in.error());
    if (in->boundaries.empty()) return TheoreticalBestOutcome(NoSectorDefinitions{});
    // The parsed id is not needed further down, as the result carries the track's id. Parsing it
    // makes invalid text an error here just as in session_sectors.
    if (auto id = session_uuid(session_id); !id) return std::unexpected(id.error());
    const auto times = lap_sector_times(in->traces, in->boundaries);

    // Taken from all racing laps with a positive time, also those that could not be cut into
    // sectors, so the best lap need not be one that supplies a sector time.
    std::optional<std::int32_t> actual_best;
    for (const auto& lap : in->laps) {
        if (lap.lap_type == "racing" && lap.lap_time_ms > 0 && (!actual_best || lap.lap_time_ms < *actual_best))
            actual_best = lap.lap_time_ms;
    }
    std::vector<sectors::TheoreticalBestLap> laps;
    laps.reserve(times.size());
    for (const auto& lap : times) {
        sectors::TheoreticalBestLap entry;
        entry.lap_id = lap.lap_id.bytes;
        entry.lap_number = static_cast<std::uint32_t>(lap.lap_number);
        // A lap without sector times is still passed on, with its sectors left empty.
        if (lap.sectors) {
            std::vector<sectors::SectorTime> list;
            for (const auto& [number, ms] : *lap.sectors) list.push_back({number, ms});
            entry.sectors = std::move(list);
        }
        laps.push_back(std::move(entry));
    }
    auto best = sectors::session_theoretical_best((*track)->bytes, in->boundaries.size() + 1, laps, actual_best);
    if (!best) return TheoreticalBestOutcome(NotEnoughData{});
    return TheoreticalBestOutcome(std::move(*best));
}

std::string to_json_text(const sectors::TheoreticalBest& best) {
    std::string out = "{";
    telemetry_json::append_key(out, "track_id");
    telemetry_json::append_uuid(out, best.track_id);
    out += ",\"scope\":";
    telemetry_json::append_text(out, best.scope);
    out += ",\"theoretical_time_ms\":" + std::to_string(best.theoretical_time_ms);
    // Both values are optional and are written as null when absent, so the keys are there in each
    // reply.
    out += ",\"actual_best_ms\":" + (best.actual_best_ms ? std::to_string(*best.actual_best_ms) : std::string("null"));
    out += ",\"gap_ms\":" + (best.gap_ms ? std::to_string(*best.gap_ms) : std::string("null"));
    out += ",\"sectors\":[";
    for (std::size_t i = 0; i < best.sectors.size(); ++i) {
        const auto& s = best.sectors[i];
        if (i) out += ',';
        out += "{\"sector_number\":" + std::to_string(s.sector_number) + ",\"time_ms\":" + std::to_string(s.best_time_ms) +
               ",\"lap_id\":";
        telemetry_json::append_uuid(out, s.lap_id);
        out += ",\"lap_number\":" + std::to_string(s.lap_number) + '}';
    }
    out += "]}";
    return out;
}

db::Result<std::optional<std::vector<models::SectorBoundary>>> session_sector_boundaries(db::Connection& conn,
                                                                                        std::string_view session_id) {
    using Answer = std::optional<std::vector<models::SectorBoundary>>;
    auto metadata = session_metadata(conn, session_id);
    if (!metadata) return std::unexpected(metadata.error());
    if (!*metadata) return Answer{};
    auto in = sector_inputs(conn, session_id);
    if (!in) return std::unexpected(in.error());
    // An empty list means that the session exists but has no lines; the empty optional above means
    // that there is no such session.
    return Answer(std::move(in->boundaries));
}

// Lays the laps end to end from zero, in seconds: lap times of 60000 and 58500 ms give (0, 60) and
// (60, 118.5). The order by lap number matters because each window starts where the one before it
// ended. The session itself is not looked up, so one without laps and an unknown one both give an
// empty list.
db::Result<std::vector<std::pair<double, double>>> lap_windows_from_lap_times(db::Connection& conn,
                                                                              std::string_view session_id) {
    auto rows = conn.query_rows<std::int64_t>(
        "SELECT lap_time_ms FROM laps WHERE session_id = ?1 ORDER BY lap_number ASC", session_id);
    if (!rows) return std::unexpected(rows.error());
    std::vector<std::pair<double, double>> out;
    out.reserve(rows->size());
    double start = 0.0;
    for (const auto& [ms] : *rows) {
        const double end = start + static_cast<double>(ms) / 1000.0;
        out.emplace_back(start, end);
        start = end;
    }
    return out;
}

// An unknown lap gives an empty optional. A known lap for which no channels come back still gets a
// reply, with no channel statistics and no distance.
db::Result<std::optional<lap_stats::LapStatsResponse>> lap_stats(db::Connection& conn, std::string_view lap_id) {
    using Answer = std::optional<lap_stats::LapStatsResponse>;
    auto owner = lap_owner(conn, lap_id);
    if (!owner) return std::unexpected(owner.error());
    if (!*owner) return Answer{};
    // A named copy, because the span passed to the fetch points at it.
    const Uuid id = (*owner)->lap_id;
    auto laps = telemetry::fetch_lap_channels(conn, std::span<const Uuid>(&id, 1));
    if (!laps) return std::unexpected(laps.error());
    auto units = channel_units(conn, (*owner)->session_id.to_string());
    if (!units) return std::unexpected(units.error());
    if (laps->empty()) return Answer(lap_stats::lap_stats_response(id.bytes, {}, std::nullopt));

    const auto& lap = laps->front();
    lap_stats::ChannelUnits by_key;
    // Should a key occur twice, the later unit wins.
    for (auto& [key, unit] : *units) by_key.insert_or_assign(key, unit);
    const auto stats = lap_stats::lap_channel_stats(lap, by_key);

    std::optional<double> distance;
    std::optional<models::LatLon> previous;
    double km = 0.0;
    std::size_t fixes = 0;
    for (std::size_t row = 0; row < lap.row_count; ++row) {
        const auto lat = lap.value("gps_lat", row);
        const auto lon = lap.value("gps_lon", row);
        // A row without a fix is skipped and previous is kept, so the next fix is joined to the
        // last one by a straight line and a gap in the signal still adds its length.
        if (!lat || !lon) continue;
        if (previous) km += models::haversine_distance(previous->lat, previous->lon, *lat, *lon);
        previous = models::LatLon{*lat, *lon};
        ++fixes;
    }
    // One fix is not enough for a distance, so it stays empty, whereas two fixes at the same place
    // give 0. The sum is in kilometres: steps of 0.02 and 0.03 km come out as 50 m.
    if (fixes >= 2) distance = km * 1000.0;
    return Answer(lap_stats::lap_stats_response(id.bytes, stats, distance));
}

std::string to_json_text(const lap_stats::LapStatsResponse& s) {
    std::string out = "{";
    telemetry_json::append_key(out, "lap_id");
    telemetry_json::append_uuid(out, s.lap_id);
    append_number(out, "top_speed_kmh", s.top_speed_kmh);
    append_number(out, "avg_speed_kmh", s.avg_speed_kmh);
    append_number(out, "max_rpm", s.max_rpm);
    append_number(out, "min_rpm", s.min_rpm);
    append_number(out, "distance_meters", s.distance_meters);
    append_number(out, "full_throttle_pct", s.full_throttle_pct);
    append_number(out, "max_water_temp", s.max_water_temp);
    append_number(out, "min_water_temp", s.min_water_temp);
    append_number(out, "max_egt", s.max_egt);
    append_number(out, "min_egt", s.min_egt);
    append_number(out, "max_lateral_g", s.max_lateral_g);
    append_number(out, "max_braking_g", s.max_braking_g);
    out += s.cached ? ",\"cached\":true}" : ",\"cached\":false}";
    return out;
}

}  // namespace velmora::library::read
