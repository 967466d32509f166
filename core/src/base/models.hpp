#pragma once
// Positions, lines and the two distance formulas every track feature shares.
// Positions are WGS-84 degrees, latitude first; headings are degrees clockwise from north.
#include <optional>
#include <string_view>

#include "base/record_codec.hpp"

namespace velmora::models {

// The line at which laps are cut: its centre, the direction of travel across it and its
// full width. A stored or received line is checked with validate_start_finish_line_bounds.
struct StartFinishLine {
    double lat = 0.0;
    double lon = 0.0;
    double heading_deg = 0.0;  // [0, 360)
    double width_m = 0.0;      // 1..200
    bool operator==(const StartFinishLine&) const = default;
};

// One sector boundary line: its centre and the direction of travel; it has no width.
struct SectorBoundary {
    double lat = 0.0;
    double lon = 0.0;
    double heading = 0.0;
    bool operator==(const SectorBoundary&) const = default;
};

// Their JSON forms: {"lat", "lon", "heading_deg", "width_m"} and {"lat", "lon", "heading"},
// or the array of the values in that order.
constexpr auto describe_record(record_codec::Tag<StartFinishLine>) {
    using namespace record_codec;
    return record("StartFinishLine", required<&StartFinishLine::lat>("lat"), required<&StartFinishLine::lon>("lon"),
                  required<&StartFinishLine::heading_deg>("heading_deg"),
                  required<&StartFinishLine::width_m>("width_m"));
}
constexpr auto describe_record(record_codec::Tag<SectorBoundary>) {
    using namespace record_codec;
    return record("SectorBoundary", required<&SectorBoundary::lat>("lat"), required<&SectorBoundary::lon>("lon"),
                  required<&SectorBoundary::heading>("heading"));
}

struct LatLon {
    double lat = 0.0;
    double lon = 0.0;
    bool operator==(const LatLon&) const = default;
};

// Local metres: x east, y north.
struct LocalPoint {
    double x = 0.0;
    double y = 0.0;
    bool operator==(const LocalPoint&) const = default;
};

inline constexpr double kDegToRad = 0.017453292519943295;
inline constexpr double kRadToDeg = 57.29577951308232;
inline constexpr double kMetresPerDegree = 111320.0;

// Great-circle distance in kilometres (haversine, R = 6371 km).
double haversine_distance(double lat1, double lon1, double lat2, double lon2);

// Great-circle distance in metres as 12742000 × asin(√a): the form of the track code.
double great_circle_m(double lat1, double lon1, double lat2, double lon2);

// A position with the cosine of its latitude taken once, for paths along which every point
// takes part in two distances. Distances between them equal great_circle_m's exactly.
struct SpherePoint {
    double lat = 0.0;
    double lon = 0.0;
    double cos_lat = 1.0;
    static SpherePoint of(double lat, double lon);
};
double great_circle_m(const SpherePoint& a, const SpherePoint& b);

// The equirectangular projection about an origin: x = (lon − lon0) × 111320 × cos(lat0),
// y = (lat − lat0) × 111320.
class LocalProjection {
public:
    LocalProjection(double origin_lat, double origin_lon);
    LocalPoint to_local(double lat, double lon) const {
        return {(lon - lon0_) * kMetresPerDegree * cos_lat0_, (lat - lat0_) * kMetresPerDegree};
    }
    LatLon to_degrees(LocalPoint p) const {
        return {lat0_ + p.y / kMetresPerDegree, lon0_ + p.x / (kMetresPerDegree * cos_lat0_)};
    }

private:
    double lat0_;
    double lon0_;
    double cos_lat0_;
};

// Nothing when the line is acceptable, else the first broken rule's fixed message.
// With a track position the line must lie within 2 km of it.
std::optional<std::string_view> validate_start_finish_line_bounds(const StartFinishLine& line,
                                                                  std::optional<LatLon> track_position);

}  // namespace velmora::models
