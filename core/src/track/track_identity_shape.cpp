// The shape evidence of a session: its laps as shape laps (from a parsed file or from the
// store) and the session shape with the tolerance the matcher grants it.
#include <algorithm>
#include <cmath>
#include <limits>

#include "analysis/lap_classifier.hpp"
#include "analysis/lap_validity.hpp"
#include "base/numeric.hpp"
#include "track/track_geometry.hpp"
#include "track/track_identity.hpp"

namespace velmora::track_identity {

namespace {

std::int32_t saturate_i32(std::int64_t v) {
    return static_cast<std::int32_t>(
        std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// Comparing as unsigned keeps a huge value from turning negative: 4294967295 becomes 2147483647,
// not -1.
std::int32_t saturate_i32(std::uint32_t v) {
    return static_cast<std::int32_t>(std::min<std::uint32_t>(v, std::numeric_limits<std::int32_t>::max()));
}

// Seconds from `from` to `to`, the fraction from the nanoseconds.
double seconds_between(const UtcTime& from, const UtcTime& to) {
    // The fraction may be negative and then takes back part of the whole seconds: from 10.9 s to
    // 12.1 s gives 2 + (0.1 − 0.9) = 1.2. The nanoseconds become doubles before the subtraction,
    // so it cannot wrap around.
    return static_cast<double>(to.seconds - from.seconds) +
           (static_cast<double>(to.nanoseconds) - static_cast<double>(from.nanoseconds)) / 1e9;
}

// The open polyline's segments with their boxes, in runs of consecutive segments with a
// box around each run: a point looks closely only at the runs and segments whose box is
// nearer than the best distance found so far. The answer is the exact smallest distance.
class Segments {
public:
    explicit Segments(std::span<const LocalPoint> polyline) {
        // Fewer than two points leave no segment, and nearest() reads one without checking.
        // Whoever queries must have passed two points or more; polyline_spread returns early
        // otherwise.
        if (polyline.size() < 2) return;
        segments_.reserve(polyline.size() - 1);
        for (std::size_t i = 0; i + 1 < polyline.size(); ++i) {
            const auto a = polyline[i];
            const auto b = polyline[i + 1];
            segments_.push_back({a, b, {std::min(a.x, b.x), std::max(a.x, b.x), std::min(a.y, b.y), std::max(a.y, b.y)}});
        }
        // Run r holds segments 8r to 8r + 7, the last run perhaps fewer: 20 segments give runs of
        // 8, 8 and 4. nearest() works out the same bounds from r, so the two loops must agree.
        for (std::size_t first = 0; first < segments_.size(); first += kRun) {
            Box box = segments_[first].box;
            const std::size_t last = std::min(first + kRun, segments_.size());
            for (std::size_t s = first + 1; s < last; ++s) box = box.joined(segments_[s].box);
            runs_.push_back(box);
        }
    }

    // `hint` is a segment likely to be near; it only speeds the search up.
    double nearest(LocalPoint p, std::size_t& hint) const {
        const std::size_t n = segments_.size();
        if (hint >= n) hint = 0;
        double best = track_geometry::point_segment_distance(p, segments_[hint].a, segments_[hint].b);
        // No distance compares below NaN, so a NaN start would stick. Infinity lets the first real
        // distance win, and it makes the limit infinite, so no box is skipped before that.
        if (std::isnan(best)) best = std::numeric_limits<double>::infinity();
        std::size_t best_at = hint;
        // A box farther than the best distance cannot hold a nearer segment; the margin keeps
        // segments whose distance rounds within a few units of the last place of the best.
        auto limit = [&] { return best * best * (1.0 + 1e-9); };
        for (std::size_t r = 0; r < runs_.size(); ++r) {
            // The limit is read afresh and shrinks with best. With best at 3 m it is just over 9,
            // so a run whose box is 4 m away (16) is passed over with its segments unread.
            if (runs_[r].squared_gap(p) > limit()) continue;
            const std::size_t last = std::min((r + 1) * kRun, n);
            for (std::size_t s = r * kRun; s < last; ++s) {
                const auto& seg = segments_[s];
                if (seg.box.squared_gap(p) > limit()) continue;
                const double d = track_geometry::point_segment_distance(p, seg.a, seg.b);
                if (d < best) {
                    best = d;
                    best_at = s;
                }
            }
        }
        // The winner becomes the starting segment for the caller's next point. Consecutive samples
        // of a lap tend to lie close together, so best starts small and more boxes drop out early.
        hint = best_at;
        return best;
    }

private:
    static constexpr std::size_t kRun = 8;
    struct Box {
        double min_x, max_x, min_y, max_y;
        Box joined(const Box& o) const {
            return {std::min(min_x, o.min_x), std::max(max_x, o.max_x), std::min(min_y, o.min_y),
                    std::max(max_y, o.max_y)};
        }
        // The squared distance from p to the box; 0 inside. No point of the box is nearer.
        double squared_gap(LocalPoint p) const {
            // For a box from 10 to 20, p.x = 7 gives a gap of 3, p.x = 15 gives 0 and p.x = 24
            // gives 4.
            const double gx = std::max({min_x - p.x, 0.0, p.x - max_x});
            const double gy = std::max({min_y - p.y, 0.0, p.y - max_y});
            return gx * gx + gy * gy;
        }
    };
    struct Segment {
        LocalPoint a, b;
        Box box;
    };
    std::vector<Segment> segments_;
    std::vector<Box> runs_;
};

std::optional<double> first_finite(std::span<const double> values) {
    for (double v : values) {
        if (std::isfinite(v)) return v;
    }
    return std::nullopt;
}

}  // namespace

// An exact zero in either coordinate rejects the pair, not just zero in both: (51.2, 0.0) is
// dropped like (0.0, 0.0). Parsed and stored laps are both filtered by this rule.
bool usable_position(double lat, double lon) {
    return std::isfinite(lat) && std::isfinite(lon) && lat != 0.0 && lon != 0.0;
}

double polyline_spread(std::span<const LocalPoint> points, std::span<const LocalPoint> polyline) {
    if (points.empty() || polyline.size() < 2) return 0.0;
    const Segments segments(polyline);
    std::vector<double> distances;
    distances.reserve(points.size());
    std::size_t hint = 0;
    for (const auto& p : points) distances.push_back(segments.nearest(p, hint));
    return numeric::median_mean(std::move(distances));
}

// The line and the lap length come from track_shape::session_shape, but the tolerance is measured
// again here. The one in the summary rests on distances to the line's points, this one on
// distances to its segments, so widely spaced points do not inflate it.
std::optional<SessionShape> SessionShape::from_laps(std::span<const ShapeLap> laps) {
    auto summary = track_shape::session_shape(laps);
    if (!summary || summary->points.empty()) return std::nullopt;

    const LatLon origin = summary->points.front();
    const models::LocalProjection projection(origin.lat, origin.lon);
    std::vector<LocalPoint> polyline;
    polyline.reserve(summary->points.size());
    for (const auto& p : summary->points) polyline.push_back(projection.to_local(p.lat, p.lon));

    std::vector<double> spreads;
    std::vector<LocalPoint> lap_points;
    for (const auto& lap : laps) {
        // The entry tests match those of session_shape: a late enough start and enough finite
        // points. A lap that session_shape then drops for its agreement or length still counts
        // towards this tolerance. The negated comparison also skips a NaN start.
        if (!(lap.start_s >= track_shape::kMinStartS)) continue;
        lap_points.clear();
        for (const auto& p : lap.points) {
            if (std::isfinite(p.lat) && std::isfinite(p.lon)) lap_points.push_back(projection.to_local(p.lat, p.lon));
        }
        if (lap_points.size() < track_shape::kMinLapPoints) continue;
        spreads.push_back(polyline_spread(lap_points, polyline));
    }
    // Six times the median spread, held between 6 and 15 m: a spread of 0.8 m gives 4.8 and is
    // raised to 6, 1.5 gives 9, and 3 gives 18 and is cut to 15.
    const double tolerance_m = spreads.empty() ? 6.0 : std::clamp(6.0 * numeric::median_mean(spreads), 6.0, 15.0);
    return SessionShape{std::move(summary->points), summary->lap_m, tolerance_m};
}

std::vector<bool> racing_flags(std::span<const ParsedLap> laps) {
    std::vector<lap_classifier::LapTime> times;
    times.reserve(laps.size());
    for (const auto& lap : laps) times.push_back({saturate_i32(lap.lap_number), saturate_i32(lap.lap_time_ms)});
    const auto roles = lap_classifier::classify_laps(times);
    std::vector<bool> flags;
    flags.reserve(laps.size());
    for (const auto& lap : laps) {
        // A type recorded with the lap wins; the classifier's role is used where there is none.
        // Both conversions of the lap number must stay the same, or the lookup would miss the
        // role.
        const LapType type = lap.lap_type ? *lap.lap_type : lap_classifier::lap_type_of(roles, saturate_i32(lap.lap_number));
        flags.push_back(type == LapType::Racing);
    }
    return flags;
}

// Two passes are needed because the reference time and the verdicts are taken from the whole set
// of laps. A polyline is made for each lap, racing or not, so that laps, polylines, racing flags
// and verdicts share one index.
std::vector<ShapeLap> shape_laps_from_parsed(std::span<const ParsedLap> laps, const std::vector<bool>& racing) {
    std::vector<ShapeLap> out;
    std::vector<lap_validity::ValidityLap> polylines(laps.size());
    std::optional<UtcTime> reference;
    for (std::size_t i = 0; i < laps.size(); ++i) {
        const auto& lap = laps[i];
        auto& polyline = polylines[i];
        polyline.lap_time_ms = saturate_i32(lap.lap_time_ms);
        polyline.points.reserve(lap.points.size());
        for (const auto& s : lap.points) {
            const std::optional<double> lat = s[Slot::GpsLat];
            const std::optional<double> lon = s[Slot::GpsLon];
            if (lat && lon && usable_position(*lat, *lon)) polyline.points.push_back({*lat, *lon});
        }
        // The earliest first sample counts even if its lap has no position or is left out below.
        // With laps starting at 100 s and 220 s the second gets start_s 120, whether or not the
        // first is racing.
        if (!lap.points.empty() && (!reference || lap.points.front().timestamp < *reference)) {
            reference = lap.points.front().timestamp;
        }
    }
    if (!reference) return out;
    const auto verdicts = lap_validity::compute_validity(polylines);

    for (std::size_t i = 0; i < laps.size(); ++i) {
        const auto& lap = laps[i];
        if (lap.points.empty()) continue;
        if (i >= racing.size() || !racing[i]) continue;
        // A verdict that holds a value rules the lap out; an empty one lets it pass.
        if (i >= verdicts.size() || verdicts[i].has_value()) continue;
        ShapeLap shape;
        shape.length_m = track_shape::path_length_m(polylines[i].points);
        shape.start_s = seconds_between(*reference, lap.points.front().timestamp);
        shape.points = std::move(polylines[i].points);
        out.push_back(std::move(shape));
    }
    return out;
}

std::vector<bool> stored_keep_flags(std::span<const StoredLapRow> rows,
                                    std::span<const telemetry_pack::LapChannels> laps) {
    std::vector<bool> flags;
    flags.reserve(laps.size());
    for (const auto& lap : laps) {
        const std::string id = Uuid{lap.lap_id}.to_string();
        // The row's id must equal the text that to_string gives. A lap without a matching row gets
        // false; where several rows share the id, one that is racing and valid is enough.
        const bool keep = std::any_of(rows.begin(), rows.end(), [&](const StoredLapRow& row) {
            return row.id == id && row.lap_type == "racing" && row.is_valid;
        });
        flags.push_back(keep);
    }
    return flags;
}

std::vector<ShapeLap> stored_shape_laps(std::span<const telemetry_pack::LapChannels> laps,
                                        const std::vector<bool>& keep) {
    std::vector<ShapeLap> out;
    std::optional<double> reference;
    for (const auto& lap : laps) {
        // Laps that are not kept count here too, so start_s does not shift with the flags.
        const auto start = first_finite(lap.time());
        if (start && (!reference || *start < *reference)) reference = start;
    }
    if (!reference) return out;

    for (std::size_t i = 0; i < laps.size(); ++i) {
        if (i >= keep.size() || !keep[i]) continue;
        const auto& columns = laps[i].columns;
        const auto lat = columns.find("gps_lat");
        const auto lon = columns.find("gps_lon");
        if (lat == columns.end() || lon == columns.end()) continue;
        const auto start = first_finite(laps[i].time());
        if (!start) continue;
        ShapeLap shape;
        const std::size_t rows = std::min(lat->second.size(), lon->second.size());
        shape.points.reserve(rows);
        for (std::size_t r = 0; r < rows; ++r) {
            const double la = lat->second[r];
            const double lo = lon->second[r];
            // Rows without a usable position vanish, and the lap is passed on even if none remain;
            // session_shape later checks the number of points.
            if (usable_position(la, lo)) shape.points.push_back({la, lo});
        }
        shape.length_m = track_shape::path_length_m(shape.points);
        shape.start_s = *start - *reference;
        out.push_back(std::move(shape));
    }
    return out;
}

}  // namespace velmora::track_identity
