/*
 * Reduces parsed laps to their GPS position and speed samples, one shape for each lap in the same
 * order.
 */
#include "library/sessions/lap_shapes.hpp"

namespace velmora::library {

std::vector<LapShape> parsed_lap_shapes(const std::vector<ParsedLap>& laps) {
    std::vector<LapShape> shapes;
    shapes.reserve(laps.size());
    for (const auto& lap : laps) {
        LapShape shape{lap.lap_number, lap.lap_time_ms, {}};
        for (const auto& point : lap.points) {
            const std::optional<double> lat = point[Slot::GpsLat];
            const std::optional<double> lon = point[Slot::GpsLon];
            const std::optional<double> speed = point[Slot::GpsSpeed];
            // A reading of 0.0 counts as present; only a missing one drops the point, so samples
            // can be fewer than points.
            if (lat && lon && speed) shape.samples.push_back({*lat, *lon, *speed});
        }
        shapes.push_back(std::move(shape));
    }
    return shapes;
}

}  // namespace velmora::library
