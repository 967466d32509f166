/*
 * Reduces a session's laps to one consensus line with a typical lap length and a tolerance. A
 * first consensus is built from the usable laps, and the tolerance follows from how far they stray
 * from it. That tolerance decides how well each lap agrees with the line; laps that agree poorly
 * or have an odd length are left out, and the line is rebuilt from the rest. Nothing is kept
 * between calls.
 */
#include "track/track_shape.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "analysis/lap_validity.hpp"
#include "base/numeric.hpp"
#include "track/track_geometry.hpp"

namespace velmora::track_shape {

namespace {

using models::LatLon;
using models::LocalPoint;

// NaN sorts behind the numbers, which keeps the order valid for std::sort and lower_bound; a plain
// < would break it.
bool less_x(LocalPoint a, LocalPoint b) { return numeric::less_nan_last(a.x, b.x); }

// Points sorted by x, so that a query looks only at the band of x that can still hold a
// closer (or a close enough) point. The answers equal those of comparing every point.
class SortedPoints {
public:
    explicit SortedPoints(std::span<const LocalPoint> points) : sorted_(points.begin(), points.end()) {
        std::sort(sorted_.begin(), sorted_.end(), less_x);
    }

    // The distance to the nearest point; +∞ without points.
    double nearest_distance(LocalPoint q) const {
        double best2 = std::numeric_limits<double>::infinity();
        if (sorted_.empty()) return best2;
        // The walks below need a finite x to know when to stop, so such a query is compared with
        // the whole set. std::min keeps best when a distance is NaN.
        if (!std::isfinite(q.x) || !std::isfinite(q.y)) {
            double best = std::numeric_limits<double>::infinity();
            for (const auto& p : sorted_) best = std::min(best, track_geometry::distance(q, p));
            return best;
        }
        const auto start = static_cast<std::size_t>(
            std::lower_bound(sorted_.begin(), sorted_.end(), q, less_x) - sorted_.begin());
        for (std::size_t at = start; at < sorted_.size(); ++at) {
            const double dx = sorted_[at].x - q.x;
            // Further right dx does not shrink, so the walk can end: with best2 at 4, a point 2.5
            // m away in x already has 6.25.
            if (dx * dx > best2) break;
            best2 = std::min(best2, squared(q, sorted_[at]));
        }
        // Starting from the best2 of the first walk lets this one stop sooner.
        for (std::size_t at = start; at-- > 0;) {
            const double dx = q.x - sorted_[at].x;
            if (dx * dx > best2) break;
            best2 = std::min(best2, squared(q, sorted_[at]));
        }
        return std::sqrt(best2);
    }

    // Whether some point lies within `radius` (distance ≤ radius) of q.
    bool any_within(LocalPoint q, double radius) const {
        // The negated test turns away a NaN radius as well as a negative one.
        if (!(radius >= 0.0)) return false;
        auto it = std::lower_bound(sorted_.begin(), sorted_.end(), LocalPoint{q.x - radius, 0.0}, less_x);
        for (; it != sorted_.end() && it->x <= q.x + radius; ++it) {
            if (track_geometry::distance(q, *it) <= radius) return true;
        }
        return false;
    }

private:
    static double squared(LocalPoint a, LocalPoint b) {
        const double dx = b.x - a.x;
        const double dy = b.y - a.y;
        return dx * dx + dy * dy;
    }
    std::vector<LocalPoint> sorted_;
};

// Counts the consensus points that have a lap point nearby, not the reverse: a lap that misses a
// stretch scores low, while stray extra points cost nothing. Meeting 190 of 200 points gives 0.95.
double agreement(std::span<const LocalPoint> lap, std::span<const LocalPoint> consensus, double tolerance_m) {
    if (consensus.empty()) return 0.0;
    const SortedPoints points(lap);
    std::size_t hit = 0;
    for (const auto& c : consensus) {
        if (points.any_within(c, tolerance_m)) ++hit;
    }
    return static_cast<double>(hit) / static_cast<double>(consensus.size());
}

}  // namespace

// The path stays open: the gap from the last point back to the first is not added.
double path_length_m(std::span<const LatLon> points) {
    if (points.size() < 2) return 0.0;
    double total = 0.0;
    models::SpherePoint prev = models::SpherePoint::of(points[0].lat, points[0].lon);
    for (std::size_t i = 1; i < points.size(); ++i) {
        const auto next = models::SpherePoint::of(points[i].lat, points[i].lon);
        total += models::great_circle_m(prev, next);
        prev = next;
    }
    return total;
}

// Distances go to the consensus points, not to the segments between them, so their spacing adds to
// the result: with points 4 m apart, a position midway on the line counts as 2 m.
double lap_spread(std::span<const LocalPoint> points, std::span<const LocalPoint> consensus) {
    if (points.empty() || consensus.empty()) return 0.0;
    const SortedPoints vertices(consensus);
    std::vector<double> distances;
    distances.reserve(points.size());
    for (const auto& p : points) distances.push_back(vertices.nearest_distance(p));
    return numeric::median_mean(std::move(distances));
}

std::optional<ShapeSummary> session_shape(std::span<const ShapeLap> laps) {
    // Only finite positions take part.
    std::vector<std::vector<LatLon>> cleaned(laps.size());
    double lat_sum = 0.0;
    double lon_sum = 0.0;
    std::size_t count = 0;
    for (std::size_t i = 0; i < laps.size(); ++i) {
        cleaned[i].reserve(laps[i].points.size());
        for (const auto& p : laps[i].points) {
            if (!std::isfinite(p.lat) || !std::isfinite(p.lon)) continue;
            cleaned[i].push_back(p);
            lat_sum += p.lat;
            lon_sum += p.lon;
            ++count;
        }
    }
    if (count == 0) return std::nullopt;
    const double centre_lat = lat_sum / static_cast<double>(count);
    const double centre_lon = lon_sum / static_cast<double>(count);

    // Holds indices into laps. cleaned and projected keep a slot for each lap, even an unusable
    // one, so the same index fits them all.
    std::vector<std::size_t> usable;
    for (std::size_t i = 0; i < laps.size(); ++i) {
        if (cleaned[i].size() >= kMinLapPoints && laps[i].start_s >= kMinStartS) usable.push_back(i);
    }
    if (usable.size() < kMinLaps) return std::nullopt;

    const models::LocalProjection projection(centre_lat, centre_lon);
    std::vector<std::vector<LocalPoint>> projected(laps.size());
    for (std::size_t i = 0; i < laps.size(); ++i) {
        projected[i].reserve(cleaned[i].size());
        for (const auto& p : cleaned[i]) projected[i].push_back(projection.to_local(p.lat, p.lon));
    }

    auto consensus = lap_validity::build_consensus(projected, usable);
    if (!consensus) return std::nullopt;

    std::vector<double> spreads;
    spreads.reserve(usable.size());
    for (auto i : usable) spreads.push_back(lap_spread(projected[i], *consensus));
    // A median spread of 0.4 m gives 2.4 and is raised to 3, 1.2 gives 7.2, and 4 gives 24 and is
    // cut to 15.
    const double tolerance_m = spreads.empty() ? 3.0 : std::clamp(6.0 * numeric::median_mean(spreads), 3.0, 15.0);

    std::vector<double> agreements;
    std::vector<double> lengths;
    agreements.reserve(usable.size());
    lengths.reserve(usable.size());
    for (auto i : usable) {
        agreements.push_back(agreement(projected[i], *consensus, tolerance_m));
        lengths.push_back(laps[i].length_m);
    }
    const double median_agreement = numeric::median_mean(agreements);
    const double median_length = numeric::median_mean(lengths);

    std::vector<std::size_t> final_laps;
    for (std::size_t u = 0; u < usable.size(); ++u) {
        // agreements and lengths run parallel to usable, not to laps. With a median of 0.97 a lap
        // needs about 0.92.
        if (!(agreements[u] >= median_agreement - 0.05)) continue;
        // A median of 4000 m admits about 3880 to 4120 m. A median of 0 skips the test and with it
        // the division; a NaN length fails.
        if (median_length > 0.0 && !(std::fabs(lengths[u] - median_length) / median_length <= 0.03)) continue;
        final_laps.push_back(usable[u]);
    }

    // With no lap dropped the first consensus stands. Otherwise it is rebuilt once, while the
    // tolerance stays that of the first round.
    if (final_laps.size() != usable.size()) {
        if (final_laps.size() < kMinLaps) return std::nullopt;
        consensus = lap_validity::build_consensus(projected, final_laps);
        if (!consensus) return std::nullopt;
    }

    std::vector<double> final_lengths;
    final_lengths.reserve(final_laps.size());
    for (auto i : final_laps) final_lengths.push_back(laps[i].length_m);

    ShapeSummary summary;
    summary.points.reserve(consensus->size());
    for (const auto& p : *consensus) summary.points.push_back(projection.to_degrees(p));
    summary.lap_m = numeric::median_mean(std::move(final_lengths));
    summary.tolerance_m = tolerance_m;
    summary.laps_used = final_laps.size();
    // Laps that failed the entry tests are in neither count.
    summary.laps_dropped = usable.size() - final_laps.size();
    return summary;
}

}  // namespace velmora::track_shape
