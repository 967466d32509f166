#pragma once
// The shape a session drew: a robust consensus line of its racing laps, the laps that agree
// with it, the typical lap length and how tightly the laps follow the line.
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "base/models.hpp"

namespace velmora::track_shape {

// One lap as shape evidence.
struct ShapeLap {
    std::vector<models::LatLon> points;  // usable GPS positions in sample order
    double length_m = 0.0;               // sum of great-circle distances between consecutive points
    double start_s = 0.0;                // seconds from the session's reference start to the first sample
};

struct ShapeSummary {
    std::vector<models::LatLon> points;  // the 200-point consensus line, degrees
    double lap_m = 0.0;                  // median length of the final laps
    double tolerance_m = 0.0;            // clamp(6 × median lap spread, 3, 15)
    std::size_t laps_used = 0;
    std::size_t laps_dropped = 0;        // usable laps the agreement filter removed
};

// A lap takes part only with at least 50 finite points and a start at least 30 s after the
// reference start; fewer than 3 such laps, or fewer than 3 that agree, give none.
inline constexpr std::size_t kMinLapPoints = 50;
inline constexpr double kMinStartS = 30.0;
inline constexpr std::size_t kMinLaps = 3;

std::optional<ShapeSummary> session_shape(std::span<const ShapeLap> laps);

// The median distance from each point to its nearest consensus vertex; 0 when either side
// is empty.
double lap_spread(std::span<const models::LocalPoint> points, std::span<const models::LocalPoint> consensus);

// The sum of great-circle distances (metres) between consecutive positions.
double path_length_m(std::span<const models::LatLon> points);

}  // namespace velmora::track_shape
