#pragma once
// All laps of a session on one time line: the rows picked for the session chart (thinned by
// the chart selection, or every n-th row when the caller asks for a step), numbered,
// grouped into runs of one lap and timed from the session start. Nothing here fails.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "telemetry/lap_facts.hpp"
#include "formats/telemetry_pack.hpp"
#include "telemetry/telemetry_rows.hpp"
#include "base/utc_time.hpp"
#include "base/uuid_bytes.hpp"

namespace velmora::session_telemetry {

// The chart selection of a whole session: buckets per channel and the cap on all positions.
inline constexpr std::size_t kDisplayBuckets = 1500;
inline constexpr std::size_t kDisplayLimit = 25000;

// Seconds after the session start, both ends included.
struct Window {
    double from_s = 0.0;
    double to_s = 0.0;
};

struct SessionTelemetryRow {
    std::optional<double> gps_lat, gps_lon;
    std::optional<double> gps_speed;  // only when the GPS speed is wanted
    std::string lap_type;
    UtcTime time;
    // The session's registered standard channels with a finite value and the lap's other
    // channels (only the wanted ones under a channel filter); empty means absent.
    telemetry_rows::ChannelValues channels;
    UuidBytes lap_id{};
    std::uint32_t lap_number = 0;
};

struct SelectedRows {
    std::vector<SessionTelemetryRow> rows;  // by time; equal times keep lap order, then row order
    std::optional<UtcTime> session_start;   // the earliest first time of the laps
};

// Laps in the store's order (by first time). Without a downsample the rows are the chart
// selection's (kDisplayBuckets, kDisplayLimit) within the window; with one, every row
// within the window, and when it is 2 or more only the rows 0, n, 2n, ... of them sorted by
// time. The window applies only when the laps have a session start.
SelectedRows select_session_rows_for_channels(std::span<const telemetry_pack::LapChannels> laps,
                                              const LapFacts& facts, const telemetry_rows::ChannelSet& registered,
                                              std::optional<std::int32_t> downsample, std::optional<Window> window,
                                              const std::optional<std::vector<std::string>>& channel_filter);

struct SessionTelemetryLap {
    std::uint32_t lap_number = 0;
    std::string lap_type;
    UuidBytes lap_id{};
    std::size_t start_index = 0;  // first and last index in `data`, both included
    std::size_t end_index = 0;
    bool operator==(const SessionTelemetryLap&) const = default;
};

struct SessionTelemetryDataPoint {
    double elapsed_s = 0.0;  // from the session start, or from the first row without one
    std::uint32_t lap_number = 0;
    std::optional<double> gps_lat, gps_lon;
    // "gps_speed" when the row has it, then the row's channels.
    telemetry_rows::ChannelValues values;
};

struct SessionTelemetryResponse {
    std::optional<std::string> session_time;
    std::optional<std::string> driver_short_name;
    std::vector<SessionTelemetryLap> laps;  // one per run of consecutive rows of one lap number
    std::vector<SessionTelemetryDataPoint> data;
};

// Consumes the rows (a long session's rows are large).
SessionTelemetryResponse build_session_telemetry_response(std::vector<SessionTelemetryRow> rows,
                                                          std::optional<std::string> session_time,
                                                          std::optional<std::string> driver_short_name,
                                                          std::optional<UtcTime> session_start);

// {"session_time", "driver_short_name", "laps": [{"lap_number", "lap_type", "lap_id",
// "start_index", "end_index"}], "data": [{"elapsed_s", "lap_number", "gps_lat", "gps_lon",
// "channels": {key: number}}]}, compact; numbers that are not finite and absent values are
// null.
std::string to_json_text(const SessionTelemetryResponse& response);

}  // namespace velmora::session_telemetry
