#pragma once
// Laps of one track set side by side: a lap's packed channels as points along its distance,
// the time one lap gains or loses against a reference lap at each place of the reference,
// the time a lap crosses a gate, the channels every compared session offers, and moving
// compared laps to a common starting point. Pure computation; nothing here fails: missing
// input gives empty results.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/models.hpp"
#include "base/uuid_bytes.hpp"
#include "formats/telemetry_pack.hpp"

namespace velmora::compare {

// One row of a lap prepared for comparison.
struct AlignedPoint {
    std::optional<double> speed, rpm, throttle, brake, steering, lat_g, lon_g, water_temp, egt, cht, oil_temp;
    std::optional<double> gps_lat, gps_lon;
    double elapsed_s = 0.0;   // since the lap's first row
    double distance_m = 0.0;  // travelled since the lap's first fix, this row included
};

// A lap as the delta functions take it. Only the points and the official lap time are read.
struct ComparedLap {
    std::span<const AlignedPoint> points;
    UuidBytes lap_id{};
    std::int32_t lap_number = 0;
    std::int32_t lap_time_ms = 0;  // 0 or less: unknown
    bool is_reference = false;
};

// One entry per sample of the reference distance, in every list.
struct DistanceDelta {
    std::vector<double> fractions;         // 0 .. 1 of the lap
    std::vector<double> reference_s;       // the reference's elapsed time at that fraction
    std::vector<double> comparison_s;      // the comparison's, from its common starting point
    std::vector<double> comparison_raw_s;  // the comparison's own elapsed time at that place
    std::vector<double> deltas;            // smoothed, comparison minus reference, seconds
    double reference_distance_m = 0.0;
    double comparison_scale = 1.0;
};

// A channel a session offers, from its channel rows.
struct CompareChannelCandidate {
    std::string key;
    std::optional<std::string> unit;
    std::optional<std::string> original_name;
};

struct CompareChannel {
    std::string key;
    std::string label;
    std::optional<std::string> unit;
    bool operator==(const CompareChannel&) const = default;
};

// One point of a compared lap's telemetry. `channels` holds one entry per common channel
// key, in the keys' order; none leaves the key out of the point, a non-finite value stays
// and is written as null.
struct ComparePoint {
    double elapsed_seconds = 0.0;
    double distance_meters = 0.0;
    std::vector<std::optional<double>> channels;
    std::optional<double> gps_lat, gps_lon;
};

struct CompareLapTelemetry {
    UuidBytes lap_id{};
    UuidBytes session_id{};
    std::string session_date;
    std::string session_name;
    std::int32_t lap_number = 0;
    std::int32_t lap_time_ms = 0;
    std::optional<std::string> driver_short_name;
    std::optional<std::string> driver_name;
    std::vector<ComparePoint> data;
};

// A position along the compared lap and the smoothed delta there.
struct DeltaSample {
    double position = 0.0;
    double delta_s = 0.0;
};

// Metres between two positions in degrees (haversine, Earth radius 6371000 m).
double great_circle_m(double lat1, double lon1, double lat2, double lon2);

// Empty when the "time" column is empty or does not hold exactly row_count entries.
std::vector<AlignedPoint> aligned_points(const telemetry_pack::LapChannels& channels);

// None when either lap has no points or no distance.
std::optional<DistanceDelta> distance_aligned_delta(const ComparedLap& reference, const ComparedLap& comparison);

// With `align_by` exactly "distance" the position is metres along the reference; with any
// other text it is the scaled time of the comparison lap from its common starting point.
std::vector<DeltaSample> calculate_lap_delta(const ComparedLap& reference, const ComparedLap& comparison,
                                             std::string_view align_by);

// The elapsed time of the lap's first crossing of the gate.
std::optional<double> lap_gate_crossing(std::span<const AlignedPoint> points, const models::StartFinishLine& gate);

// The keys every list offers (and then "gps_speed"), limited to `wanted` when given, in
// byte order.
std::vector<CompareChannel> common_compare_channels(std::span<const std::vector<CompareChannelCandidate>> candidates,
                                                    const std::optional<std::vector<std::string>>& wanted);

// Every lap but the reference starts again at its point nearest the reference's first fix,
// when that lies within 15 m. The reference is the lap with that id, else the first lap.
void reorigin_laps_to_reference(std::vector<CompareLapTelemetry>& laps, const std::optional<UuidBytes>& reference);

}  // namespace velmora::compare
