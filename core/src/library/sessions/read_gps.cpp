/*
 * Reads a session's stored start and the packed channels of its laps, then shapes them into the
 * track answer, the UTC instant of the first fix, or the signals for aligning a video. Each public
 * read asks session_metadata first and answers none when it finds nothing, so the helpers run only
 * for a session known to exist. Fetching needs the connection, while shaping works on the owned
 * source alone and can run after the database work is done. The first row from gps_track_rows is
 * the zero of the time line for points, lap starts and motion alike.
 */
#include "library/sessions/read_gps.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "telemetry/gps_track.hpp"
#include "library/sessions/read.hpp"
#include "library/sessions/telemetry.hpp"
#include "library/store/value_readers.hpp"
#include "session/session_detail.hpp"
#include "telemetry/telemetry_json.hpp"

namespace velmora::library::read {
namespace {

// Both fields stay empty when the session row is missing, which is no error here. A NULL
// gps_start_utc empties only start.
struct StoredStart {
    std::optional<UtcTime> start;
    std::optional<std::string> fidelity;
};

// gps_start_utc + sync_offset_ms; an instant pushed out of the years has no start.
db::Result<StoredStart> stored_start(db::Connection& conn, std::string_view session_id) {
    // There is no deleted_at condition in this query; the callers have already turned away
    // sessions that session_metadata does not find.
    auto st = conn.prepare("SELECT gps_start_utc, sync_offset_ms, time_sync_fidelity FROM sessions WHERE id = ?1");
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind(session_id); !b) return std::unexpected(b.error());
    auto has_row = st->step();
    if (!has_row) return std::unexpected(has_row.error());
    StoredStart out;
    if (!*has_row) return out;
    auto start = optional_time_col(*st, 0);
    if (!start) return std::unexpected(start.error());
    auto offset = st->get<std::optional<std::int64_t>>(1);
    if (!offset) return std::unexpected(offset.error());
    auto fidelity = st->get<std::optional<std::string>>(2);
    if (!fidelity) return std::unexpected(fidelity.error());
    // A NULL offset counts as 0, which leaves the stored start as it is. A start of 12:00:00.000
    // with an offset of -1500 gives 11:59:58.500.
    if (*start) out.start = add_ms(**start, offset->value_or(0));
    out.fidelity = std::move(*fidelity);
    return out;
}

// The facts are keyed by the bytes of the lap's UUID, not by position, so they do not depend on
// the order of laps.
struct Laps {
    std::vector<telemetry_pack::LapChannels> laps;
    LapFacts facts;
};

// lap_meta supplies both the facts and the ids, and those ids then select the packed channels. The
// true argument asks for laps of every role.
db::Result<Laps> all_laps(db::Connection& conn, std::string_view session_id, std::vector<std::string> channels) {
    auto meta = lap_meta(conn, session_id, true);
    if (!meta) return std::unexpected(meta.error());
    Laps out;
    std::vector<Uuid> ids;
    ids.reserve(meta->size());
    for (const auto& [id, lap] : *meta) {
        ids.push_back(id);
        out.facts.insert_or_assign(id.bytes, LapFact{static_cast<std::uint32_t>(lap.lap_number), lap.lap_type});
    }
    auto laps = telemetry::fetch_lap_channels(conn, ids, std::move(channels));
    if (!laps) return std::unexpected(laps.error());
    out.laps = std::move(*laps);
    return out;
}

// Shared by fetch_gps_track and gps_zero_utc, so both build their rows from the same channels and
// agree on the first fix. A list changed for one of them alone could set the two apart.
const std::vector<std::string> kTrackChannels{"gps_lat", "gps_lon", "gps_speed", "rpm", "distance"};

// Takes the front row without searching for a minimum, so it is the first fix only while the rows
// come in time order.
std::optional<UtcTime> first_row_time(const std::vector<gps_track::GpsTrackRow>& rows) {
    if (rows.empty()) return std::nullopt;
    return rows.front().time;
}

}  // namespace

// Only a missing session gives the empty optional; a failed read returns its error. A session
// without a stored start or without laps still gives a source, with those parts empty.
db::Result<std::optional<GpsTrackSource>> fetch_gps_track(db::Connection& conn, std::string_view session_id) {
    auto metadata = session_metadata(conn, session_id);
    if (!metadata) return std::unexpected(metadata.error());
    if (!*metadata) return std::optional<GpsTrackSource>{};
    auto start = stored_start(conn, session_id);
    if (!start) return std::unexpected(start.error());
    auto laps = all_laps(conn, session_id, kTrackChannels);
    if (!laps) return std::unexpected(laps.error());
    GpsTrackSource source;
    source.laps = std::move(laps->laps);
    source.facts = std::move(laps->facts);
    source.session_time = session_detail::metadata_fields((*metadata)->metadata).time;
    source.start = start->start;
    source.time_sync_fidelity = std::move(start->fidelity);
    return std::optional<GpsTrackSource>(std::move(source));
}

gps_track::GpsTrackResponse gps_track_response(GpsTrackSource source) {
    auto rows = gps_track::gps_track_rows(source.laps, source.facts);
    const auto stream = gps_track::stream_start(source.laps);
    // Reads rows, so it has to come before rows is moved into build_gps_track.
    auto zero = gps_track::calibrated_gps_start(source.start, first_row_time(rows), stream);
    const auto rpm = gps_track::rpm_samples(source.laps);
    const auto dist = gps_track::dist_samples(source.laps);
    // The rows and samples taken above must own their values, because the packed laps end here,
    // before the answer is built. clear alone would keep the vector's buffer.
    source.laps.clear();
    source.laps.shrink_to_fit();
    return gps_track::build_gps_track(std::move(rows), rpm, dist, std::move(source.session_time), std::move(zero),
                                      std::move(source.time_sync_fidelity));
}

std::string gps_track_text(GpsTrackSource source) {
    return gps_track::to_json_text(gps_track_response(std::move(source)));
}

db::Result<std::optional<std::string>> gps_track(db::Connection& conn, std::string_view session_id) {
    auto source = fetch_gps_track(conn, session_id);
    if (!source) return std::unexpected(source.error());
    if (!*source) return std::optional<std::string>{};
    return std::optional<std::string>(gps_track_text(std::move(**source)));
}

db::Result<std::optional<UtcTime>> gps_zero_utc(db::Connection& conn, std::string_view session_id) {
    auto metadata = session_metadata(conn, session_id);
    if (!metadata) return std::unexpected(metadata.error());
    if (!*metadata) return std::optional<UtcTime>{};
    auto start = stored_start(conn, session_id);
    if (!start) return std::unexpected(start.error());
    auto laps = all_laps(conn, session_id, kTrackChannels);
    if (!laps) return std::unexpected(laps.error());
    const auto rows = gps_track::gps_track_rows(laps->laps, laps->facts);
    const auto text =
        gps_track::calibrated_gps_start(start->start, first_row_time(rows), gps_track::stream_start(laps->laps));
    if (!text) return std::optional<UtcTime>{};
    // The instant is read back from its text, so it has the precision which that text carries.
    return read_rfc3339(*text);
}

db::Result<std::optional<SyncSignals>> sync_signals(db::Connection& conn, std::string_view session_id) {
    auto metadata = session_metadata(conn, session_id);
    if (!metadata) return std::unexpected(metadata.error());
    if (!*metadata) return std::optional<SyncSignals>{};
    auto zero = gps_zero_utc(conn, session_id);
    if (!zero) return std::unexpected(zero.error());
    SyncSignals out;
    // As a double, 1700000000 s and 250000000 ns become 1700000000.25. Values of this size are
    // about 0.24 microseconds apart, so finer digits are lost.
    if (*zero) out.gps_zero = static_cast<double>((*zero)->seconds) + (*zero)->nanoseconds / 1e9;

    auto laps = all_laps(conn, session_id,
                         {"gps_lat", "gps_lon", "gps_speed", "accelerometerx", "accelerometery", "accelerometerz"});
    if (!laps) return std::unexpected(laps.error());
    const auto rows = gps_track::gps_track_rows(laps->laps, laps->facts);
    // Without a fix there is no zero to measure from, so motion is left out as well and lap_starts
    // lacks even its leading 0. gps_zero is kept if it was found.
    if (rows.empty()) return std::optional<SyncSignals>(std::move(out));

    const UtcTime first = rows.front().time;
    out.points.reserve(rows.size());
    out.lap_starts.push_back(0.0);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        const double t = telemetry_json::seconds_between(row.time, first);
        out.points.push_back({t, row.lat, row.lon, row.gps_speed});
        // Compares neighbours only: rows of laps 1, 1, 2, 2 at 0, 30, 60 and 90 s give lap starts
        // 0 and 60. A lap number that comes back later adds another start.
        if (i > 0 && row.lap_number != rows[i - 1].lap_number) out.lap_starts.push_back(t);
    }
    // The lap times are packed seconds, so the zero is brought to the same scale before
    // subtracting. A sample at 98.5 with the first fix at 100 gets t = -1.5.
    const double first_s = telemetry_pack::packed_time_s(first);
    for (const auto& lap : laps->laps) {
        const auto times = lap.time();
        const std::size_t n = std::min<std::size_t>(times.size(), lap.row_count);
        for (std::size_t row = 0; row < n; ++row) {
            const auto x = lap.value("accelerometerx", row);
            const auto y = lap.value("accelerometery", row);
            const auto z = lap.value("accelerometerz", row);
            // A sample needs all three axes. The test is for presence, so a measured 0.0 passes.
            if (!x || !y || !z) continue;
            out.motion.push_back({times[row] - first_s, *x, *y, *z});
        }
    }
    // Samples were gathered lap by lap, and laps may overlap in time. strong_order gives doubles a
    // total order, NaN included, which the sort needs; samples with equal times keep their lap
    // order.
    std::ranges::stable_sort(out.motion, [](const AccelSample& a, const AccelSample& b) {
        return std::strong_order(a.t, b.t) < 0;
    });
    return std::optional<SyncSignals>(std::move(out));
}

}  // namespace velmora::library::read
