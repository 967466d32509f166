#pragma once
// The GPS samples of each parsed lap, as the import's track decision reads them.
#include <cstdint>
#include <vector>

#include "formats/telemetry_data.hpp"

namespace velmora::library {

struct ShapeSample {
    double lat = 0.0;
    double lon = 0.0;
    double speed = 0.0;
};

struct LapShape {
    std::uint32_t lap_number = 0;
    std::int64_t lap_time_ms = 0;
    std::vector<ShapeSample> samples;  // in point order
};

// Per lap, in order: the points that carry all of gps_lat, gps_lon and gps_speed. A lap
// without such points keeps its number and time with no samples.
std::vector<LapShape> parsed_lap_shapes(const std::vector<ParsedLap>& laps);

}  // namespace velmora::library
