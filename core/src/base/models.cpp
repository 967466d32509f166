/*
 * Computes great-circle distances with the haversine formula and checks a start/finish line
 * against fixed ranges and, when a track position is given, its distance from it. Both distance
 * functions share one angle term and differ in unit, kilometres or metres.
 */
#include "base/models.hpp"

#include <cmath>

namespace velmora::models {

namespace {
// sin²(Δφ/2) + cos φ₁ cos φ₂ sin²(Δλ/2), angles from degrees.
double haversine_a(const SpherePoint& a, const SpherePoint& b) {
    const double dp = (b.lat - a.lat) * kDegToRad;
    const double dl = (b.lon - a.lon) * kDegToRad;
    const double s1 = std::sin(dp / 2.0);
    const double s2 = std::sin(dl / 2.0);
    return s1 * s1 + a.cos_lat * b.cos_lat * s2 * s2;
}
}  // namespace

// Keeps the cosine with the point, so a point used for many distances pays for it once.
SpherePoint SpherePoint::of(double lat, double lon) { return {lat, lon, std::cos(lat * kDegToRad)}; }

double haversine_distance(double lat1, double lon1, double lat2, double lon2) {
    return 2.0 * std::asin(std::sqrt(haversine_a(SpherePoint::of(lat1, lon1), SpherePoint::of(lat2, lon2)))) * 6371.0;
}

double great_circle_m(double lat1, double lon1, double lat2, double lon2) {
    return great_circle_m(SpherePoint::of(lat1, lon1), SpherePoint::of(lat2, lon2));
}

double great_circle_m(const SpherePoint& a, const SpherePoint& b) {
    // 12742000 is twice 6371 km in metres, so this gives 1000 times the result of
    // haversine_distance.
    return 12742000.0 * std::asin(std::sqrt(haversine_a(a, b)));
}

LocalProjection::LocalProjection(double origin_lat, double origin_lon)
    : lat0_(origin_lat), lon0_(origin_lon), cos_lat0_(std::cos(origin_lat * kDegToRad)) {}

std::optional<std::string_view> validate_start_finish_line_bounds(const StartFinishLine& line,
                                                                  std::optional<LatLon> track_position) {
    // NaN needs the isfinite tests, because every range comparison with it is false and would let
    // it pass.
    if (!std::isfinite(line.lat) || !std::isfinite(line.lon) || std::fabs(line.lon) > 180.0 ||
        std::fabs(line.lat) > 90.0) {
        return "lat/lon out of range";
    }
    if (!std::isfinite(line.heading_deg) || line.heading_deg < 0.0 || line.heading_deg >= 360.0) {
        return "heading_deg must be in [0, 360)";
    }
    if (!std::isfinite(line.width_m) || line.width_m < 1.0 || line.width_m > 200.0) {
        return "width_m must be between 1 and 200";
    }
    // Comes last, on coordinates known to be in range; without a track position no distance is
    // checked.
    if (track_position &&
        haversine_distance(track_position->lat, track_position->lon, line.lat, line.lon) > 2.0) {
        return "the line must lie within 2 km of the track";
    }
    return std::nullopt;
}

}  // namespace velmora::models
