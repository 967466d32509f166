#pragma once
// Synthetic track layouts and the sessions driven on them, for the track shape, identity
// and store tests and benchmarks: a closed driving line in local metres about a centre,
// sampled by path length, and laps driven along it at constant speed.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/models.hpp"
#include "formats/telemetry_data.hpp"

namespace velmora::test_support {

class TrackLayout {
public:
    // Two straights joined by half circles, driven anticlockwise; the line starts in the
    // middle of the southern straight, heading east.
    static TrackLayout oval(double straight_m, double radius_m);
    // A lemniscate whose two lobes are driven opposite ways round (its signed area is 0).
    static TrackLayout figure_eight(double half_width_m);
    // A closed line through the given corners (local metres), each corner rounded by a few
    // points, driven in the given order.
    static TrackLayout polygon(std::vector<models::LocalPoint> corners);

    TrackLayout reversed() const;
    TrackLayout shifted(double east_m, double north_m) const;
    // The part of the line between path lengths `from_m` and `to_m` moved `offset_m` to
    // the left of the driving direction, with ramps of `ramp_m` at both ends: a pit lane.
    TrackLayout with_detour(double from_m, double to_m, double offset_m, double ramp_m) const;

    double length_m() const { return total_; }
    // The position at path length s (taken round the loop).
    models::LocalPoint at(double s) const;
    // The unit vector to the left of the driving direction at path length s.
    models::LocalPoint left_normal(double s) const;

    // `count` points evenly spaced along the line, in degrees about `centre`.
    std::vector<models::LatLon> footprint(models::LatLon centre, std::size_t count) const;

private:
    explicit TrackLayout(std::vector<models::LocalPoint> dense);
    std::vector<models::LocalPoint> dense_;  // closed: the last point joins the first
    std::vector<double> cumulative_;         // path length at each dense point
    double total_ = 0.0;
};

// Laps driven on a layout from the line, at a constant speed within each lap, sampled at a
// fixed rate. The first lap starts at the session's first sample (its start offset is 0).
class ShapeSession {
public:
    ShapeSession(TrackLayout layout, models::LatLon centre);
    ShapeSession& laps(std::size_t count, double lap_time_s);
    ShapeSession& rate_hz(double hz);
    // A sideways wander of this amplitude, different on every lap and repeatable.
    ShapeSession& wander_m(double amplitude_m);
    // Lap `index` (0-based) follows another line, such as the layout with a pit lane.
    ShapeSession& lap_on(std::size_t index, TrackLayout path);

    std::vector<ParsedLap> parsed_laps() const;

private:
    TrackLayout layout_;
    models::LatLon centre_;
    std::size_t laps_ = 8;
    double lap_time_s_ = 60.0;
    double rate_ = 10.0;
    double wander_ = 0.5;
    std::vector<std::optional<TrackLayout>> paths_;
};

// A position `metres` away from `from` along a bearing (degrees clockwise from north), on the
// sphere of the track code (R = 6371000 m).
models::LatLon destination(models::LatLon from, double bearing_deg, double metres);

}  // namespace velmora::test_support
