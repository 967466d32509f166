#pragma once
// Planar helpers of the track code, in local metres: distances between points and from a
// point to a segment. Shared by the track shape, the identity decision and the matcher so
// that every one of them measures the same way.
#include <cmath>

#include "base/models.hpp"

namespace velmora::track_geometry {

inline double distance(models::LocalPoint a, models::LocalPoint b) {
    const double dx = b.x - a.x;
    const double dy = b.y - a.y;
    return std::sqrt(dx * dx + dy * dy);
}

// The distance from p to the segment a–b: the projection parameter is clamped to [0, 1];
// a segment of zero length measures from a.
inline double point_segment_distance(models::LocalPoint p, models::LocalPoint a, models::LocalPoint b) {
    const double ex = b.x - a.x;
    const double ey = b.y - a.y;
    const double len2 = ex * ex + ey * ey;
    if (len2 == 0.0) return distance(p, a);
    double t = ((p.x - a.x) * ex + (p.y - a.y) * ey) / len2;
    if (t < 0.0) t = 0.0;
    if (t > 1.0) t = 1.0;
    return distance(p, {a.x + t * ex, a.y + t * ey});
}

}  // namespace velmora::track_geometry
