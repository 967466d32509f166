/*
 * Builds closed track shapes in local metres and drives simulated laps over them. A TrackLayout
 * holds closely spaced points with their running distance, so that a place can be asked for by
 * metres from the start; the shape functions and the changing ones each return a new layout.
 * ShapeSession collects its settings through chained calls, and parsed_laps turns them into timed
 * GPS points around a centre. destination stands apart and moves a coordinate by bearing and
 * distance.
 */
#include "track_layouts.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace velmora::test_support {

namespace {

using models::LatLon;
using models::LocalPoint;

constexpr double kPi = std::numbers::pi;
constexpr std::int64_t kStartUnixS = 1'714'550'400;  // 2024-05-01T08:00:00Z

double dist(LocalPoint a, LocalPoint b) { return std::hypot(b.x - a.x, b.y - a.y); }

}  // namespace

// The points form a ring whose first point is not repeated at the end. The distances have one
// entry more than the points, the last being the full length with the closing segment: a 10 m
// square gives 0, 10, 20, 30, 40.
TrackLayout::TrackLayout(std::vector<LocalPoint> dense) : dense_(std::move(dense)) {
    if (dense_.size() < 3) throw std::runtime_error("a layout needs at least 3 points");
    cumulative_.resize(dense_.size() + 1);
    cumulative_[0] = 0.0;
    for (std::size_t i = 0; i < dense_.size(); ++i) {
        cumulative_[i + 1] = cumulative_[i] + dist(dense_[i], dense_[(i + 1) % dense_.size()]);
    }
    total_ = cumulative_.back();
}

// Runs anticlockwise from the middle of the southern straight, so distance 0 is at (0, -radius).
// Each piece stops short of its end point, which the next piece supplies, so joints are not
// doubled. Straights have a point each 0.5 m, curves one each half degree.
TrackLayout TrackLayout::oval(double straight_m, double radius_m) {
    std::vector<LocalPoint> pts;
    const double half = straight_m / 2.0;
    const double step = 0.5;
    // Southern straight, eastwards from the middle.
    for (double x = 0.0; x < half; x += step) pts.push_back({x, -radius_m});
    for (int k = 0; k < 360; ++k) {  // eastern half circle, anticlockwise
        const double a = -kPi / 2.0 + kPi * k / 360.0;
        pts.push_back({half + radius_m * std::cos(a), radius_m * std::sin(a)});
    }
    for (double x = half; x > -half; x -= step) pts.push_back({x, radius_m});
    for (int k = 0; k < 360; ++k) {  // western half circle
        const double a = kPi / 2.0 + kPi * k / 360.0;
        pts.push_back({-half + radius_m * std::cos(a), radius_m * std::sin(a)});
    }
    // Stops before x = 0, as the constructor closes the ring to the first point.
    for (double x = -half; x < 0.0; x += step) pts.push_back({x, -radius_m});
    return TrackLayout(std::move(pts));
}

TrackLayout TrackLayout::figure_eight(double half_width_m) {
    std::vector<LocalPoint> pts;
    const int n = 2000;
    for (int k = 0; k < n; ++k) {
        const double t = 2.0 * kPi * k / n;
        // The path passes the centre twice, at k = 0 and k = 1000, which gives the crossing.
        // Spacing is uneven, but at() works by distance and does not depend on it.
        pts.push_back({half_width_m * std::sin(t), half_width_m * std::sin(t) * std::cos(t)});
    }
    return TrackLayout(std::move(pts));
}

TrackLayout TrackLayout::polygon(std::vector<LocalPoint> corners) {
    std::vector<LocalPoint> pts;
    const std::size_t n = corners.size();
    for (std::size_t i = 0; i < n; ++i) {
        const LocalPoint a = corners[i];
        const LocalPoint b = corners[(i + 1) % n];
        const double len = dist(a, b);
        // About one point per 0.5 m, so a 10 m edge gets 20. The minimum of 2 keeps short edges
        // from vanishing.
        const int steps = std::max(2, static_cast<int>(len / 0.5));
        for (int k = 0; k < steps; ++k) {
            // Stays below 1, so the far corner is left to the next edge.
            const double f = static_cast<double>(k) / steps;
            pts.push_back({a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f});
        }
    }
    return TrackLayout(std::move(pts));
}

// The new start is the former last point, one spacing away from the old start, so distance s does
// not map exactly to length minus s.
TrackLayout TrackLayout::reversed() const {
    std::vector<LocalPoint> pts(dense_.rbegin(), dense_.rend());
    return TrackLayout(std::move(pts));
}

TrackLayout TrackLayout::shifted(double east_m, double north_m) const {
    std::vector<LocalPoint> pts = dense_;
    for (auto& p : pts) {
        p.x += east_m;
        p.y += north_m;
    }
    return TrackLayout(std::move(pts));
}

// Moves a stretch sideways, to the left for a positive offset. Distances are those of this layout;
// the result has its own length, so later places shift. The stretch must not run across the start,
// and ramp_m must be above 0.
TrackLayout TrackLayout::with_detour(double from_m, double to_m, double offset_m, double ramp_m) const {
    std::vector<LocalPoint> pts;
    pts.reserve(dense_.size());
    for (std::size_t i = 0; i < dense_.size(); ++i) {
        const double s = cumulative_[i];
        double f = 0.0;
        if (s >= from_m && s <= to_m) {
            // The shift rises, holds and falls. From 100 to 200 m with a 20 m ramp it is half at
            // 110, full from 120 to 180 and half at 190. A stretch shorter than two ramps does not
            // reach the full offset.
            f = std::min({1.0, (s - from_m) / ramp_m, (to_m - s) / ramp_m});
        }
        const LocalPoint n = left_normal(s);
        pts.push_back({dense_[i].x + n.x * offset_m * f, dense_[i].y + n.y * offset_m * f});
    }
    return TrackLayout(std::move(pts));
}

LocalPoint TrackLayout::at(double s) const {
    // Distances beyond a lap wrap round, negative ones too: -10 on a 400 m layout is 390.
    double t = std::fmod(s, total_);
    if (t < 0) t += total_;
    // Finds the first distance above t; the entry before it starts the segment. With 0, 10, 20,
    // 30, 40 and t = 25 that is segment 2, halfway along.
    const auto it = std::upper_bound(cumulative_.begin(), cumulative_.end(), t);
    const std::size_t i = static_cast<std::size_t>(std::max<std::ptrdiff_t>(1, it - cumulative_.begin())) - 1;
    // The last segment leads back to point 0.
    const std::size_t j = (i + 1) % dense_.size();
    const double seg = cumulative_[i + 1] - cumulative_[i];
    const double f = seg > 0 ? (t - cumulative_[i]) / seg : 0.0;
    return {dense_[i].x + (dense_[j].x - dense_[i].x) * f, dense_[i].y + (dense_[j].y - dense_[i].y) * f};
}

// Takes the direction over 1 m around the place, which smooths corners, and turns it by 90
// degrees: driving east gives north. Where the two points coincide the zero vector leaves an
// offset without effect.
LocalPoint TrackLayout::left_normal(double s) const {
    const LocalPoint a = at(s - 0.5);
    const LocalPoint b = at(s + 0.5);
    const double len = dist(a, b);
    if (len == 0) return {0, 0};
    return {-(b.y - a.y) / len, (b.x - a.x) / len};
}

std::vector<LatLon> TrackLayout::footprint(LatLon centre, std::size_t count) const {
    const models::LocalProjection projection(centre.lat, centre.lon);
    std::vector<LatLon> out;
    out.reserve(count);
    for (std::size_t k = 0; k < count; ++k) {
        // Evenly spaced by distance and not closed: 4 points on 400 m lie at 0, 100, 200 and 300.
        out.push_back(projection.to_degrees(at(total_ * static_cast<double>(k) / static_cast<double>(count))));
    }
    return out;
}

ShapeSession::ShapeSession(TrackLayout layout, LatLon centre) : layout_(std::move(layout)), centre_(centre) {}

ShapeSession& ShapeSession::laps(std::size_t count, double lap_time_s) {
    laps_ = count;
    lap_time_s_ = lap_time_s;
    return *this;
}
ShapeSession& ShapeSession::rate_hz(double hz) {
    rate_ = hz;
    return *this;
}
ShapeSession& ShapeSession::wander_m(double amplitude_m) {
    wander_ = amplitude_m;
    return *this;
}
// The index counts from 0, so index 2 changes the lap numbered 3. Skipped entries stay empty and
// drive the common layout; an index beyond the lap count has no effect.
ShapeSession& ShapeSession::lap_on(std::size_t index, TrackLayout path) {
    if (paths_.size() <= index) paths_.resize(index + 1);
    paths_[index] = std::move(path);
    return *this;
}

std::vector<ParsedLap> ShapeSession::parsed_laps() const {
    const models::LocalProjection projection(centre_.lat, centre_.lon);
    std::vector<ParsedLap> out;
    const auto per_lap = static_cast<std::size_t>(std::llround(lap_time_s_ * rate_));
    for (std::size_t lap = 0; lap < laps_; ++lap) {
        const TrackLayout& path = lap < paths_.size() && paths_[lap] ? *paths_[lap] : layout_;
        ParsedLap parsed;
        parsed.lap_number = static_cast<std::uint32_t>(lap + 1);
        parsed.lap_time_ms = std::llround(lap_time_s_ * 1000.0);
        parsed.points.reserve(per_lap);
        // A different phase per lap, so that repeated laps do not lie exactly on each other.
        const double phase = 0.7 * static_cast<double>(lap + 1);
        for (std::size_t k = 0; k < per_lap; ++k) {
            // Stays below 1: the point on the line belongs to the next lap, so no time occurs
            // twice.
            const double f = static_cast<double>(k) / static_cast<double>(per_lap);
            const double s = f * path.length_m();
            // Three whole waves per lap, at most wander_ metres to either side.
            const double side = wander_ * std::sin(2.0 * kPi * 3.0 * f + phase);
            const LocalPoint base = path.at(s);
            const LocalPoint n = path.left_normal(s);
            const LatLon p = projection.to_degrees({base.x + n.x * side, base.y + n.y * side});
            const double t = static_cast<double>(lap) * lap_time_s_ + f * lap_time_s_;
            TelemetryPoint point;
            point.time_s = t;
            // Rounded to whole nanoseconds before the split, so seconds and remainder agree; 90.25
            // s gives 90 and 250000000. Times start at 0, so the remainder is not negative.
            const std::int64_t ns = std::llround(t * 1e9);
            point.timestamp = UtcTime{kStartUnixS + ns / 1'000'000'000, static_cast<std::uint32_t>(ns % 1'000'000'000)};
            point[Slot::GpsLat] = p.lat;
            point[Slot::GpsLon] = p.lon;
            // Constant over the lap, in km/h: 1000 m in 50 s is 72. A longer path keeps the lap
            // time and so gets a higher speed.
            point[Slot::GpsSpeed] = path.length_m() / lap_time_s_ * 3.6;
            parsed.points.push_back(std::move(point));
        }
        out.push_back(std::move(parsed));
    }
    return out;
}

// Great-circle step on a sphere, with the bearing clockwise from north: 1000 m at bearing 0 adds
// about 0.009 degrees of latitude.
LatLon destination(LatLon from, double bearing_deg, double metres) {
    const double r = 6371000.0;
    const double d = metres / r;
    const double b = bearing_deg * models::kDegToRad;
    const double p1 = from.lat * models::kDegToRad;
    const double l1 = from.lon * models::kDegToRad;
    const double p2 = std::asin(std::sin(p1) * std::cos(d) + std::cos(p1) * std::sin(d) * std::cos(b));
    const double l2 = l1 + std::atan2(std::sin(b) * std::sin(d) * std::cos(p1), std::cos(d) - std::sin(p1) * std::sin(p2));
    return {p2 * models::kRadToDeg, l2 * models::kRadToDeg};
}

}  // namespace velmora::test_support
