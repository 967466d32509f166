/*
 * Finds where a lap's GPS track crosses each boundary line and turns the crossings into sector
 * times; it also places boundaries along a reference lap and combines the best sectors of several
 * laps. compute_lap_sectors walks the samples once, tests neighbouring pairs against one Gate per
 * boundary and passes the crossing offsets to anchor_sector_times, which rounds them and
 * reconciles them with the lap time. generate_auto_sectors produces boundaries whose heading Gate
 * reads in the same sense, clockwise from north. session_theoretical_best needs no GPS, only
 * finished sector times.
 */
#include "analysis/sectors.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/numeric.hpp"

namespace velmora::sectors {

namespace {

using models::kDegToRad;
using models::kMetresPerDegree;

constexpr double kGateHalfWidthM = 50.0;
// Measured from the boundary's centre to the first sample of a pair, not to the crossing point.
constexpr double kSearchRadiusM = 25.0;

struct GpsPoint {
    double lat;
    double lon;
    double offset_ms;
};

// Subtracting whole seconds first keeps the double small, so fractions of a millisecond survive.
// From 10 s 900,000,000 ns to 12 s 100,000,000 ns gives 2000 − 800 = 1200 ms.
double offset_ms(const UtcTime& t, const UtcTime& t0) {
    const auto seconds = static_cast<double>(t.seconds - t0.seconds);
    const auto nanos = static_cast<double>(static_cast<std::int64_t>(t.nanoseconds) -
                                           static_cast<std::int64_t>(t0.nanoseconds));
    return seconds * 1000.0 + nanos / 1e6;
}

// A boundary as a line segment A–B, 50 m to either side across its heading, in local metres
// about A.
class Gate {
public:
    // The heading runs clockwise from north, so cosine moves the latitude and sine the longitude.
    // Heading 0 puts A 50 m east of the centre and B 50 m west. A degree of longitude shrinks with
    // the cosine of the latitude, hence the extra divisor.
    explicit Gate(const models::SectorBoundary& b) : centre_lat_(b.lat), centre_lon_(b.lon) {
        const double h = b.heading * kDegToRad;
        const double cos_lat = std::cos(b.lat * kDegToRad);
        const double half_pi = std::numbers::pi / 2.0;
        a_lat_ = b.lat + std::cos(h + half_pi) * kGateHalfWidthM / kMetresPerDegree;
        a_lon_ = b.lon + std::sin(h + half_pi) * kGateHalfWidthM / (kMetresPerDegree * cos_lat);
        const double b_lat = b.lat + std::cos(h - half_pi) * kGateHalfWidthM / kMetresPerDegree;
        const double b_lon = b.lon + std::sin(h - half_pi) * kGateHalfWidthM / (kMetresPerDegree * cos_lat);
        // One scale, taken midway between A and B, serves the line and the tested points alike, so
        // that side() compares them in the same flat plane.
        lon_scale_ = kMetresPerDegree * std::cos((a_lat_ + b_lat) / 2.0 * kDegToRad);
        ab_x_ = (b_lon - a_lon_) * lon_scale_;
        ab_y_ = (b_lat - a_lat_) * kMetresPerDegree;
    }

    bool near(const GpsPoint& p) const {
        return models::haversine_distance(p.lat, p.lon, centre_lat_, centre_lon_) * 1000.0 <= kSearchRadiusM;
    }

    // The cross product of A→B with A→p: its sign tells the side of the line.
    double side(const GpsPoint& p) const {
        const double x = (p.lon - a_lon_) * lon_scale_;
        const double y = (p.lat - a_lat_) * kMetresPerDegree;
        // The size is the point's distance from the line times the length of A–B, so two results
        // can be compared as distances. With heading 0, A→B is about (−100, 0), and a point 2 m
        // north of the line gives about −200.
        return ab_x_ * y - ab_y_ * x;
    }

private:
    double centre_lat_, centre_lon_;
    double a_lat_ = 0.0, a_lon_ = 0.0;
    double lon_scale_ = 0.0;
    double ab_x_ = 0.0, ab_y_ = 0.0;
};

}  // namespace

std::optional<std::vector<std::int32_t>> compute_lap_sectors(std::span<const LapGps> samples,
                                                             std::span<const models::SectorBoundary> boundaries,
                                                             std::int32_t lap_time_ms) {
    if (samples.size() < 2) return std::nullopt;
    std::vector<GpsPoint> gps;
    gps.reserve(samples.size());
    const UtcTime* t0 = nullptr;
    for (const auto& s : samples) {
        if (!s.lat || !s.lon || *s.lat == 0.0 || *s.lon == 0.0) continue;
        // Offsets count from the first usable sample, so leading samples without a position do not
        // lengthen the first sector.
        if (!t0) t0 = &s.time;
        gps.push_back({*s.lat, *s.lon, offset_ms(s.time, *t0)});
    }
    if (gps.size() < 2) return std::nullopt;

    std::vector<double> crossings;
    crossings.reserve(boundaries.size());
    std::size_t pair = 0;  // the search never goes back to earlier pairs
    // Boundaries must come in driving order: each one takes the first crossing found after that of
    // the boundary before it.
    for (const auto& boundary : boundaries) {
        const Gate gate(boundary);
        bool found = false;
        for (; pair + 1 < gps.size(); ++pair) {
            const auto& p = gps[pair];
            const auto& q = gps[pair + 1];
            if (!gate.near(p)) continue;
            const double sp = gate.side(p);
            const double sq = gate.side(q);
            // Opposite signs mean that p and q lie on different sides, whichever way the line is
            // crossed. The negated test also rejects a NaN product.
            if (!(sp * sq < 0.0)) continue;
            const double ap = std::fabs(sp);
            // Interpolates between the samples by their distances from the line. With sides −200
            // and 600 at 1000 ms and 1100 ms, the crossing lies a quarter of the way along, at
            // 1025 ms. The divisor cannot be 0, as both sides are non-zero here.
            crossings.push_back(p.offset_ms + ap / (ap + std::fabs(sq)) * (q.offset_ms - p.offset_ms));
            ++pair;  // the next boundary starts at the pair that begins with q
            found = true;
            break;
        }
        if (!found) return std::nullopt;
    }

    auto times = anchor_sector_times(crossings, lap_time_ms, gps.back().offset_ms);
    // Rounding can bring a very short sector to 0, and the last sector, being a remainder, can
    // even be negative.
    if (std::any_of(times.begin(), times.end(), [](std::int32_t t) { return t < 1; })) return std::nullopt;
    return times;
}

// Crossing offsets must ascend, or a sector comes out negative. Example: a lap of 60200 ms, a span
// of 60000 ms and crossings at 20000 and 40000 give a shift of 100 and the sectors 20100, 20000
// and 20100, which add up to 60200.
std::vector<std::int32_t> anchor_sector_times(std::span<const double> crossing_offsets_ms, std::int32_t lap_time_ms,
                                              double gps_span_ms) {
    if (crossing_offsets_ms.empty()) {
        // With a single sector there is nothing to reconcile, so a positive lap time is taken
        // however far it is from the span.
        return {lap_time_ms > 0 ? lap_time_ms : numeric::round_saturating<std::int32_t>(gps_span_ms)};
    }
    const double lap = lap_time_ms;
    const double difference = lap - gps_span_ms;
    std::int64_t total = 0;
    double shift = 0.0;
    if (lap_time_ms > 0 && difference >= -50.0 && difference <= 500.0) {
        total = lap_time_ms;
        // For a lap time shorter than the span the shift stays 0, and the last sector takes the
        // whole shortfall.
        shift = std::max(difference / 2.0, 0.0);
    } else {
        total = numeric::round_saturating<std::int32_t>(gps_span_ms);
    }

    std::vector<std::int32_t> out;
    out.reserve(crossing_offsets_ms.size() + 1);
    std::int64_t sum = 0;
    out.push_back(numeric::round_saturating<std::int32_t>(shift + crossing_offsets_ms[0]));
    sum += out.back();
    for (std::size_t i = 1; i < crossing_offsets_ms.size(); ++i) {
        out.push_back(numeric::round_saturating<std::int32_t>(crossing_offsets_ms[i] - crossing_offsets_ms[i - 1]));
        sum += out.back();
    }
    // The last sector is what remains of the total instead of a rounded difference, so the
    // rounding errors of the others end here and the sum stays exact.
    const std::int64_t rest = total - sum;
    out.push_back(static_cast<std::int32_t>(std::clamp<std::int64_t>(rest, INT32_MIN, INT32_MAX)));
    return out;
}

std::optional<std::vector<models::SectorBoundary>> generate_auto_sectors(std::span<const models::LatLon> reference,
                                                                         std::size_t sector_count) {
    if (reference.size() < 10 || sector_count < 2) return std::nullopt;
    std::vector<double> cum(reference.size());
    cum[0] = 0.0;
    for (std::size_t i = 1; i < reference.size(); ++i) {
        cum[i] = cum[i - 1] + models::haversine_distance(reference[i - 1].lat, reference[i - 1].lon, reference[i].lat,
                                                         reference[i].lon) * 1000.0;
    }
    const double total = cum.back();
    // A gap in the reference lap would make every boundary NaN; such a lap has no length.
    if (!(total > 0.0) || !std::isfinite(total)) return std::nullopt;

    const std::size_t last = reference.size() - 1;
    std::vector<models::SectorBoundary> out;
    out.reserve(sector_count - 1);
    for (std::size_t j = 1; j < sector_count; ++j) {
        const double target = total * static_cast<double>(j) / static_cast<double>(sector_count);
        // Steps back from the first point beyond the target to the last one at or before it. Where
        // points repeat, this picks the last of them: for distances 0, 10, 10, 30 and target 10, k
        // is 2 and the segment is 20 m, not 0.
        auto it = std::upper_bound(cum.begin(), cum.end(), target);
        std::size_t k = it == cum.begin() ? 0 : static_cast<std::size_t>(it - cum.begin()) - 1;
        // Keeps k + 1 a valid index even if rounding lifts the target to the full length.
        k = std::min(k, last - 1);
        const double segment = cum[k + 1] - cum[k];
        const double f = segment > 0.0 ? std::clamp((target - cum[k]) / segment, 0.0, 1.0) : 0.0;
        const auto& a = reference[k];
        const auto& b = reference[k + 1];

        // The heading is taken across up to eight points around the boundary, fewer at the lap's
        // ends, so that jitter between two neighbouring fixes does not turn the line.
        const auto& from = reference[k >= 3 ? k - 3 : 0];
        const auto& to = reference[std::min(k + 4, last)];
        const double mean_lat = (from.lat + to.lat) / 2.0;
        const double bearing = std::atan2((to.lon - from.lon) * kMetresPerDegree * std::cos(mean_lat * kDegToRad),
                                          (to.lat - from.lat) * kMetresPerDegree) *
                               models::kRadToDeg;
        // Brings the bearing into 0 up to but not including 360: −90 becomes 270, and the outer
        // fmod turns a sum of 360 into 0.
        out.push_back({a.lat + (b.lat - a.lat) * f, a.lon + (b.lon - a.lon) * f,
                       std::fmod(std::fmod(bearing, 360.0) + 360.0, 360.0)});
    }
    return out;
}

std::optional<TheoreticalBest> session_theoretical_best(const UuidBytes& track_id, std::size_t sector_count,
                                                        std::span<const TheoreticalBestLap> laps,
                                                        std::optional<std::int32_t> actual_best_ms) {
    std::vector<std::optional<BestSectorTime>> best(sector_count);
    for (const auto& lap : laps) {
        if (!lap.sectors) continue;
        for (const auto& st : *lap.sectors) {
            // The test for less than 1 must come first, as the cast would turn a negative number
            // into a huge one.
            if (st.sector_number < 1 || static_cast<std::uint64_t>(st.sector_number) > sector_count || st.time_ms <= 0) {
                continue;
            }
            auto& slot = best[static_cast<std::size_t>(st.sector_number - 1)];
            if (!slot || st.time_ms < slot->best_time_ms) {
                slot = BestSectorTime{lap.lap_id, static_cast<std::uint32_t>(st.sector_number), st.time_ms,
                                      lap.lap_number};
            }
        }
    }
    TheoreticalBest out;
    out.track_id = track_id;
    out.sectors.reserve(sector_count);
    std::int64_t sum = 0;
    for (const auto& b : best) {
        if (!b) return std::nullopt;
        out.sectors.push_back(*b);
        sum += b->best_time_ms;
    }
    out.theoretical_time_ms = static_cast<std::int32_t>(std::min<std::int64_t>(sum, INT32_MAX));
    if (actual_best_ms) {
        out.actual_best_ms = actual_best_ms;
        // Best sectors of 20000, 19800 and 20100 add up to 59900, so an actual best of 60200 gives
        // a gap of 300. The actual best is passed in separately, so the gap can also be negative.
        const std::int64_t gap = static_cast<std::int64_t>(*actual_best_ms) - out.theoretical_time_ms;
        out.gap_ms = static_cast<std::int32_t>(std::clamp<std::int64_t>(gap, INT32_MIN, INT32_MAX));
    }
    return out;
}

}  // namespace velmora::sectors
