#pragma once
// A session's path for the map: every GPS fix of its laps with speed, the engine speed and
// the distance at that moment, and when the session's GPS data starts. Nothing here fails;
// laps without the needed columns add nothing.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "telemetry/lap_facts.hpp"
#include "formats/telemetry_pack.hpp"
#include "base/utc_time.hpp"

namespace velmora::gps_track {

struct GpsTrackRow {
    std::optional<double> gps_speed;
    std::string lap_type;  // "racing" for a lap missing from the facts
    UtcTime time;          // the row's time to the microsecond
    double lat = 0.0;
    double lon = 0.0;
    std::uint32_t lap_number = 0;  // 0 for a lap missing from the facts
    bool operator==(const GpsTrackRow&) const = default;
};

// A value of one channel at one instant.
struct TimedValue {
    UtcTime time;
    double value = 0.0;
    bool operator==(const TimedValue&) const = default;
};
using RpmSample = TimedValue;
using DistSample = TimedValue;  // metres

// Every row with both coordinates, of all laps, sorted by time (equal times keep lap order,
// then row order).
std::vector<GpsTrackRow> gps_track_rows(std::span<const telemetry_pack::LapChannels> laps, const LapFacts& facts);
// Every row with an "rpm" (respectively "distance") value, sorted by time the same way.
std::vector<RpmSample> rpm_samples(std::span<const telemetry_pack::LapChannels> laps);
std::vector<DistSample> dist_samples(std::span<const telemetry_pack::LapChannels> laps);

// The earliest first "time" value of the laps (NaN ignored); none when no lap has one.
std::optional<UtcTime> stream_start(std::span<const telemetry_pack::LapChannels> laps);

// The session clock start, moved forward by how much later than the stream start the first
// GPS row comes (never back), as RFC 3339 text in UTC with "Z" and a fraction only when it
// is not zero. None without a clock start, and none when the instant cannot be written as
// RFC 3339 (a year outside 0000..9999): an empty text would stand for no start at all.
std::optional<std::string> calibrated_gps_start(std::optional<UtcTime> session_clock_start,
                                                std::optional<UtcTime> first_gps_row, std::optional<UtcTime> stream);

struct GpsTrackPoint {
    double elapsed_s = 0.0;  // from the first row
    double lat = 0.0;
    double lon = 0.0;
    std::optional<double> speed, rpm, dist;
    std::uint32_t lap_number = 0;
    std::string lap_type;
    bool operator==(const GpsTrackPoint&) const = default;
};

struct GpsTrackResponse {
    std::optional<std::string> session_time;
    std::optional<std::string> gps_start_utc;  // an empty text counts as none
    std::optional<std::string> time_sync_fidelity;
    std::vector<GpsTrackPoint> points;
};

// One point per row (consumed): the last rpm and distance sample at or before the row's
// time, none before the first of them.
GpsTrackResponse build_gps_track(std::vector<GpsTrackRow> rows, std::span<const RpmSample> rpm,
                                 std::span<const DistSample> dist, std::optional<std::string> session_time,
                                 std::optional<std::string> gps_start_utc,
                                 std::optional<std::string> time_sync_fidelity);

// {"session_time", "gps_start_utc", "time_sync_fidelity", "points": [{"elapsed_s", "lat",
// "lon", "speed", "rpm", "dist", "lap_number", "lap_type"}]}, compact; numbers that are not
// finite and absent values are null.
std::string to_json_text(const GpsTrackResponse& response);

}  // namespace velmora::gps_track
