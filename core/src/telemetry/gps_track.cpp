/*
 * Turns per-lap telemetry columns into one time-ordered track and writes it as JSON text. Rows
 * with a position and samples of single channels are gathered lap by lap, then sorted by time
 * across laps. The join walks rows and samples forward together, so both must already be in time
 * order when they reach it. The start of the GPS data is worked out separately and handed to the
 * join as finished text.
 */
#include "telemetry/gps_track.hpp"

#include <algorithm>
#include <cmath>

#include "base/rfc3339.hpp"
#include "telemetry/telemetry_json.hpp"

namespace velmora::gps_track {

namespace {

using telemetry_pack::LapChannels;

template <class T>
void stable_sort_by_time(std::vector<T>& items) {
    const auto earlier = [](const T& a, const T& b) { return a.time < b.time; };
    // Input already in order costs one pass and no sort. The sort has to be stable, so that rows
    // of equal time keep the order in which they were gathered.
    if (!std::is_sorted(items.begin(), items.end(), earlier)) std::stable_sort(items.begin(), items.end(), earlier);
}

// Rows a lap's columns can be read at: no further than its time column and its row count.
std::size_t readable_rows(const LapChannels& lap) {
    return std::min<std::uint64_t>(lap.time().size(), lap.row_count);
}

// A lap without the column is skipped, and so is a NaN cell, so a gap in a channel yields no
// sample rather than a NaN one.
std::vector<TimedValue> samples_of(std::span<const LapChannels> laps, std::string_view key) {
    std::vector<TimedValue> out;
    for (const auto& lap : laps) {
        const auto it = lap.columns.find(key);
        if (it == lap.columns.end()) continue;
        const auto time = lap.time();
        const auto& column = it->second;
        // A column may be shorter than the time column; the smallest of the three lengths keeps
        // both reads below in bounds.
        const std::size_t rows = std::min(readable_rows(lap), column.size());
        for (std::size_t r = 0; r < rows; ++r) {
            if (!std::isnan(column[r])) out.push_back(TimedValue{telemetry_pack::epoch_to_odt(time[r]), column[r]});
        }
    }
    stable_sort_by_time(out);
    return out;
}

// The last sample at or before `t`, walking forward from where the previous row left off.
class Cursor {
public:
    // Holds a view, so the samples must outlive the cursor. They must be in ascending time, and
    // calls to at() must not go back in time, since the position never does.
    explicit Cursor(std::span<const TimedValue> samples) : samples_(samples) {}
    std::optional<double> at(UtcTime t) {
        // With samples at 1.0 s and 1.2 s, a row at 1.1 s takes the first and a row at 1.2 s the
        // second. Past the last sample its value is kept, however old it is.
        while (next_ < samples_.size() && samples_[next_].time <= t) {
            value_ = samples_[next_].value;
            ++next_;
        }
        return value_;
    }

private:
    std::span<const TimedValue> samples_;
    std::size_t next_ = 0;
    std::optional<double> value_;
};

}  // namespace

std::vector<GpsTrackRow> gps_track_rows(std::span<const LapChannels> laps, const LapFacts& facts) {
    std::vector<GpsTrackRow> out;
    for (const auto& lap : laps) {
        const auto& fact = lap_fact_of(facts, lap.lap_id);
        const auto time = lap.time();
        const std::size_t rows = readable_rows(lap);
        for (std::size_t r = 0; r < rows; ++r) {
            const auto lat = lap.value("gps_lat", r);
            const auto lon = lap.value("gps_lon", r);
            // Tests presence, not value: a coordinate of 0.0 is kept.
            if (!lat || !lon) continue;
            out.push_back(GpsTrackRow{lap.value("gps_speed", r), fact.lap_type, telemetry_pack::epoch_to_odt(time[r]),
                                      *lat, *lon, fact.lap_number});
        }
    }
    stable_sort_by_time(out);
    return out;
}

std::vector<RpmSample> rpm_samples(std::span<const LapChannels> laps) { return samples_of(laps, "rpm"); }

std::vector<DistSample> dist_samples(std::span<const LapChannels> laps) { return samples_of(laps, "distance"); }

std::optional<UtcTime> stream_start(std::span<const LapChannels> laps) {
    std::optional<double> first;
    for (const auto& lap : laps) {
        const auto time = lap.time();
        // A NaN taken as the first value would stay, because no comparison with it is true.
        if (time.empty() || std::isnan(time.front())) continue;
        if (!first || time.front() < *first) first = time.front();
    }
    if (!first) return std::nullopt;
    return telemetry_pack::epoch_to_odt(*first);
}

std::optional<std::string> calibrated_gps_start(std::optional<UtcTime> session_clock_start,
                                                std::optional<UtcTime> first_gps_row, std::optional<UtcTime> stream) {
    if (!session_clock_start) return std::nullopt;
    UtcTime start = *session_clock_start;
    // With either instant missing, or GPS not later than the stream, the clock start is written
    // unshifted.
    if (first_gps_row && stream && *first_gps_row > *stream) {
        // Seconds and nanoseconds apart: the difference of two instants far apart does not
        // fit 64-bit nanoseconds.
        std::int64_t seconds = start.seconds + (first_gps_row->seconds - stream->seconds);
        // Can leave 0..999,999,999, which the loops below correct by carrying. Start 10.2 s, GPS
        // 5.1 s and stream 3.9 s give 12 s and -600,000,000 ns, which becomes 11 s and 400,000,000
        // ns, or 11.4 s.
        std::int64_t nanos = static_cast<std::int64_t>(start.nanoseconds) + first_gps_row->nanoseconds -
                             static_cast<std::int64_t>(stream->nanoseconds);
        while (nanos < 0) {
            nanos += 1'000'000'000;
            seconds -= 1;
        }
        while (nanos >= 1'000'000'000) {
            nanos -= 1'000'000'000;
            seconds += 1;
        }
        start = UtcTime{seconds, static_cast<std::uint32_t>(nanos)};
        if (!start.in_range()) return std::nullopt;
    }
    return rfc3339::format(start, rfc3339::Fraction::Trimmed, rfc3339::Years::FourDigit);
}

GpsTrackResponse build_gps_track(std::vector<GpsTrackRow> rows, std::span<const RpmSample> rpm,
                                 std::span<const DistSample> dist, std::optional<std::string> session_time,
                                 std::optional<std::string> gps_start_utc,
                                 std::optional<std::string> time_sync_fidelity) {
    GpsTrackResponse out;
    out.session_time = std::move(session_time);
    if (gps_start_utc && !gps_start_utc->empty()) out.gps_start_utc = std::move(gps_start_utc);
    out.time_sync_fidelity = std::move(time_sync_fidelity);
    // Without rows the three header texts are still returned, and front() below needs at least one
    // row.
    if (rows.empty()) return out;

    const UtcTime zero = rows.front().time;
    // Each channel has its own cursor, so rows and samples are passed over once in all, not
    // searched per row.
    Cursor rpm_at(rpm), dist_at(dist);
    out.points.reserve(rows.size());
    for (auto& row : rows) {
        out.points.push_back(GpsTrackPoint{telemetry_json::seconds_between(row.time, zero), row.lat, row.lon,
                                           row.gps_speed, rpm_at.at(row.time), dist_at.at(row.time), row.lap_number,
                                           std::move(row.lap_type)});
    }
    return out;
}

std::string to_json_text(const GpsTrackResponse& response) {
    using namespace telemetry_json;
    std::string out;
    out += "{\"session_time\":";
    append_text_or_null(out, response.session_time);
    out += ",\"gps_start_utc\":";
    append_text_or_null(out, response.gps_start_utc);
    out += ",\"time_sync_fidelity\":";
    append_text_or_null(out, response.time_sync_fidelity);
    out += ",\"points\":[";
    const std::size_t header = out.size();
    for (std::size_t i = 0; i < response.points.size(); ++i) {
        // The first 64 points serve as a measure for the rest: 7,680 bytes written for them means
        // 120 a point. The text before the points is left out of that figure, and an answer of 64
        // points or fewer never gets here.
        if (i == 64) reserve_for(out, response.points.size(), i, out.size() - header);
        const auto& p = response.points[i];
        if (i > 0) out.push_back(',');
        out += "{\"elapsed_s\":";
        append_number(out, p.elapsed_s);
        out += ",\"lat\":";
        append_number(out, p.lat);
        out += ",\"lon\":";
        append_number(out, p.lon);
        out += ",\"speed\":";
        append_number(out, p.speed);
        out += ",\"rpm\":";
        append_number(out, p.rpm);
        out += ",\"dist\":";
        append_number(out, p.dist);
        out += ",\"lap_number\":";
        out += std::to_string(p.lap_number);
        out += ",\"lap_type\":";
        append_text(out, p.lap_type);
        out.push_back('}');
    }
    out += "]}";
    return out;
}

}  // namespace velmora::gps_track
