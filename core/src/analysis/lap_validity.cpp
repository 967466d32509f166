#include "analysis/lap_validity.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#include "base/numeric.hpp"

namespace velmora::lap_validity {

namespace {

using models::LatLon;
using models::LocalPoint;

constexpr std::size_t kMinPoints = 50;
constexpr std::int32_t kMinLapTimeMs = 15000;
constexpr double kMaxStepM = 50.0;
constexpr double kFarM = 75.0;
constexpr double kMaxFarShare = 0.1;
constexpr double kMinCoverage = 0.8;

double distance(LocalPoint a, LocalPoint b) {
    const double dx = b.x - a.x;
    const double dy = b.y - a.y;
    return std::sqrt(dx * dx + dy * dy);
}

// sqrt(x) > kFarM exactly when x exceeds this: the largest x whose square root rounds to at
// most kFarM (the square root rounds correctly and never decreases). Comparing the squared
// distance saves a root per point.
const double kFarSquared = [] {
    double x = kFarM * kFarM;
    while (std::sqrt(std::nextafter(x, INFINITY)) <= kFarM) x = std::nextafter(x, INFINITY);
    return x;
}();

double squared_distance(LocalPoint q, LocalPoint c) {
    const double dx = c.x - q.x;
    const double dy = c.y - q.y;
    return dx * dx + dy * dy;
}

// Nearest consensus point by squared distance, the lowest index on a tie. The points are
// kept sorted by x; a search widens from the query's x and stops in each direction once the
// x gap alone exceeds the best distance, which gives the same answer as comparing all.
class NearestFinder {
public:
    explicit NearestFinder(std::span<const LocalPoint> points) {
        std::vector<std::uint32_t> order(points.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
        std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
            return numeric::less_nan_last(points[a].x, points[b].x);
        });
        sorted_.reserve(order.size());
        rank_.resize(order.size());
        for (std::size_t r = 0; r < order.size(); ++r) {
            sorted_.push_back({points[order[r]], order[r]});
            rank_[order[r]] = static_cast<std::uint32_t>(r);
        }
    }

    struct Hit {
        std::size_t index;
        double squared;
    };

    // `hint`, a point likely to be near (the previous point's answer), starts the search
    // there with its distance as the bound; the answer does not depend on it.
    Hit nearest(LocalPoint q, std::size_t hint = SIZE_MAX) const {
        Hit best{SIZE_MAX, std::numeric_limits<double>::infinity()};
        const std::size_t n = sorted_.size();
        if (n == 0) return best;
        if (!std::isfinite(q.x) || !std::isfinite(q.y)) return brute(q);

        std::size_t start = 0;
        if (hint < n) {
            start = rank_[hint];
            best = {hint, squared_distance(q, sorted_[start].point)};
        } else {
            start = static_cast<std::size_t>(
                std::lower_bound(sorted_.begin(), sorted_.end(), q.x,
                                 [](const Entry& e, double x) { return numeric::less_nan_last(e.point.x, x); }) -
                sorted_.begin());
        }
        auto consider = [&](const Entry& e) {
            const double d2 = squared_distance(q, e.point);
            if (d2 < best.squared || (d2 == best.squared && e.index < best.index)) best = {e.index, d2};
        };
        // Rightwards every point up to q's x is looked at, then while the x gap allows.
        for (std::size_t at = start; at < n; ++at) {
            const double dx = sorted_[at].point.x - q.x;
            if (dx > 0.0 && dx * dx > best.squared) break;
            consider(sorted_[at]);
        }
        for (std::size_t at = start; at-- > 0;) {
            const double dx = q.x - sorted_[at].point.x;
            if (dx > 0.0 && dx * dx > best.squared) break;
            consider(sorted_[at]);
        }
        return best;
    }

private:
    struct Entry {
        LocalPoint point;
        std::size_t index;
    };

    Hit brute(LocalPoint q) const {
        Hit best{SIZE_MAX, std::numeric_limits<double>::infinity()};
        for (const auto& e : sorted_) {
            const double d2 = squared_distance(q, e.point);
            if (d2 < best.squared || (d2 == best.squared && e.index < best.index) || best.index == SIZE_MAX) {
                best = {e.index, d2};
            }
        }
        return best;
    }

    std::vector<Entry> sorted_;        // by x, equal x in index order
    std::vector<std::uint32_t> rank_;  // index → position in sorted_
};

// The nearest consensus point found from a nearby one, h: a point j can be as near to q as
// the best found only if |c_j − c_h| ≤ |q − c_h| + |q − c_j| ≤ 2 |q − c_h|. Every point keeps
// its neighbours within a few spacings of the line, nearest first, and a query that starts
// from the previous point's answer looks at those within twice its distance and no further.
// The bound carries a margin far above the rounding of the squared distances, and where the
// neighbours kept do not reach it the sweep answers, so the answer is always the full search's.
class NeighbourSearch {
public:
    using Hit = NearestFinder::Hit;

    NeighbourSearch(std::span<const LocalPoint> points, const NearestFinder& sweep) : sweep_(sweep) {
        const std::size_t n = points.size();
        if (n < 2 || n > UINT32_MAX) return;
        for (const auto& p : points) {
            if (!std::isfinite(p.x) || !std::isfinite(p.y)) return;  // the sweep answers every query
        }
        std::vector<double> steps;
        steps.reserve(n - 1);
        for (std::size_t j = 1; j < n; ++j) steps.push_back(squared_distance(points[j - 1], points[j]));
        auto mid = steps.begin() + static_cast<std::ptrdiff_t>(steps.size() / 2);
        std::nth_element(steps.begin(), mid, steps.end());
        const double reach = kReachSpacings * kReachSpacings * *mid;
        if (!(reach > 0.0) || !std::isfinite(reach)) return;

        // Pairs within reach, found along the points sorted by x: a pair's x gap alone never
        // exceeds its distance.
        std::vector<std::uint32_t> by_x(n);
        for (std::size_t i = 0; i < n; ++i) by_x[i] = static_cast<std::uint32_t>(i);
        std::sort(by_x.begin(), by_x.end(), [&](std::uint32_t a, std::uint32_t b) { return points[a].x < points[b].x; });
        std::vector<std::vector<Neighbour>> lists(n);
        for (std::size_t a = 0; a < n; ++a) {
            const LocalPoint pa = points[by_x[a]];
            for (std::size_t b = a + 1; b < n; ++b) {
                const LocalPoint pb = points[by_x[b]];
                const double dx = pb.x - pa.x;
                if (dx * dx > reach) break;
                const double s2 = squared_distance(pa, pb);
                if (s2 > reach) continue;
                lists[by_x[a]].push_back({s2, pb, by_x[b]});
                lists[by_x[b]].push_back({s2, pa, by_x[a]});
            }
        }
        points_.assign(points.begin(), points.end());
        start_.reserve(n + 1);
        reach_.reserve(n);
        inner_.reserve(n);
        for (auto& list : lists) {
            std::sort(list.begin(), list.end(),
                      [](const Neighbour& a, const Neighbour& b) { return a.squared < b.squared; });
            // A crowded point keeps its nearest few; its list is then complete below the first
            // one left out.
            double complete_below = reach;
            if (list.size() > kMaxNeighbours) {
                complete_below = list[kMaxNeighbours].squared;
                while (!list.empty() && !(list.back().squared < complete_below)) list.pop_back();
            }
            start_.push_back(static_cast<std::uint32_t>(neighbours_.size()));
            reach_.push_back(complete_below);
            // Nearer than half the way to the nearest other point, a query has this point as
            // its nearest, strictly; the margins again dwarf the rounding.
            const double nearest_other = list.empty() ? complete_below : list.front().squared;
            inner_.push_back(nearest_other / 4.0 * (1.0 - 1e-9) - 1e-300);
            neighbours_.insert(neighbours_.end(), list.begin(), list.end());
        }
        start_.push_back(static_cast<std::uint32_t>(neighbours_.size()));
    }

    Hit nearest(LocalPoint q, std::size_t hint) const {
        if (hint >= points_.size() || !std::isfinite(q.x) || !std::isfinite(q.y)) return sweep_.nearest(q, hint);
        Hit best{hint, squared_distance(q, points_[hint])};
        if (best.squared < inner_[hint]) return best;  // still in the hint's own cell
        // Every j whose squared distance could round to at most best's lies within this
        // squared distance of the hint; the margins are far wider than the rounding.
        const double bound = 4.0 * best.squared * (1.0 + 1e-9) + 1e-300;
        if (!(bound < reach_[hint])) return sweep_.nearest(q, hint);
        for (std::uint32_t k = start_[hint]; k < start_[hint + 1]; ++k) {
            const Neighbour& e = neighbours_[k];
            if (e.squared > bound) break;
            const double d2 = squared_distance(q, e.point);
            if (d2 < best.squared || (d2 == best.squared && e.index < best.index)) best = {e.index, d2};
        }
        return best;
    }

private:
    static constexpr double kReachSpacings = 4.0;
    static constexpr std::size_t kMaxNeighbours = 48;
    struct Neighbour {
        double squared;  // from the point whose list holds it
        LocalPoint point;
        std::uint32_t index;
    };

    const NearestFinder& sweep_;
    std::vector<LocalPoint> points_;    // empty: the sweep answers
    std::vector<std::uint32_t> start_;  // point → its first neighbour in neighbours_
    std::vector<double> reach_;         // a point's list holds every neighbour nearer than this
    std::vector<double> inner_;         // a query nearer than this to the point has it as nearest
    std::vector<Neighbour> neighbours_;
};

// A lap walked against the consensus: its points far from their nearest consensus point, and
// the consensus points that are some lap point's nearest.
struct NearestCounts {
    std::size_t far = 0;
    std::size_t distinct = 0;
};

// `hit` is scratch, kept by a caller that walks many laps.
NearestCounts walk_nearest(std::span<const LocalPoint> lap, const NeighbourSearch& finder, std::size_t consensus_size,
                           std::vector<std::uint8_t>& hit) {
    NearestCounts counts;
    hit.assign(consensus_size, 0);
    std::size_t hint = SIZE_MAX;
    for (const auto& p : lap) {
        const auto h = finder.nearest(p, hint);
        hint = h.index;
        if (h.squared > kFarSquared) ++counts.far;
        if (h.index < consensus_size && hit[h.index] == 0) {
            hit[h.index] = 1;
            ++counts.distinct;
        }
    }
    return counts;
}

// Resamples a path to 200 points evenly spaced along it; none without a path.
std::optional<std::array<LocalPoint, kConsensusPoints>> resample(std::span<const LocalPoint> lap) {
    if (lap.size() < 2) return std::nullopt;
    std::vector<double> cum(lap.size());
    cum[0] = 0.0;
    for (std::size_t i = 1; i < lap.size(); ++i) cum[i] = cum[i - 1] + distance(lap[i - 1], lap[i]);
    const double total = cum.back();
    if (!(total > 0.0) || !std::isfinite(total)) return std::nullopt;

    std::array<LocalPoint, kConsensusPoints> out{};
    const std::size_t last = lap.size() - 1;
    std::size_t k = 0;
    for (std::size_t j = 0; j < kConsensusPoints; ++j) {
        const double target = total * static_cast<double>(j) / static_cast<double>(kConsensusPoints - 1);
        while (k < last && cum[k] < target) ++k;  // first k with cum[k] ≥ target, at most the last
        if (k == 0) {
            out[j] = lap[0];
        } else if (cum[k] == cum[k - 1]) {
            out[j] = lap[k];
        } else {
            const double f = (target - cum[k - 1]) / (cum[k] - cum[k - 1]);
            out[j] = {lap[k - 1].x + (lap[k].x - lap[k - 1].x) * f, lap[k - 1].y + (lap[k].y - lap[k - 1].y) * f};
        }
    }
    return out;
}

}  // namespace

ValidityLap validity_lap_from(std::span<const TelemetryPoint> samples, std::int64_t lap_time_ms) {
    ValidityLap lap;
    lap.lap_time_ms = lap_time_ms;
    lap.points.reserve(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        fetch_point_ahead(samples, i);
        const auto& s = samples[i];
        const std::optional<double> lat = s[Slot::GpsLat];
        const std::optional<double> lon = s[Slot::GpsLon];
        if (lat && lon && *lat != 0.0 && *lon != 0.0) lap.points.push_back({*lat, *lon});
    }
    return lap;
}

std::string_view invalid_reason_text(InvalidReason reason) {
    switch (reason) {
        case InvalidReason::TimeFragment: return "time_fragment";
        case InvalidReason::GpsJump: return "gps_jump";
        case InvalidReason::GpsFar: return "gps_far";
        case InvalidReason::LowCoverage: return "low_coverage";
    }
    return "time_fragment";
}

std::optional<InvalidReason> invalid_reason_from_text(std::string_view text) {
    for (auto r : {InvalidReason::TimeFragment, InvalidReason::GpsJump, InvalidReason::GpsFar,
                   InvalidReason::LowCoverage}) {
        if (invalid_reason_text(r) == text) return r;
    }
    return std::nullopt;
}

std::optional<std::vector<LocalPoint>> build_consensus(std::span<const std::vector<LocalPoint>> laps,
                                                       std::span<const std::size_t> indices) {
    std::vector<std::array<LocalPoint, kConsensusPoints>> resampled;
    resampled.reserve(indices.size());
    for (auto i : indices) {
        if (i >= laps.size()) continue;
        if (auto r = resample(laps[i])) resampled.push_back(*r);
    }
    if (resampled.empty()) return std::nullopt;

    std::vector<LocalPoint> consensus(kConsensusPoints);
    std::vector<double> xs(resampled.size());
    std::vector<double> ys(resampled.size());
    for (std::size_t j = 0; j < kConsensusPoints; ++j) {
        for (std::size_t l = 0; l < resampled.size(); ++l) {
            xs[l] = resampled[l][j].x;
            ys[l] = resampled[l][j].y;
        }
        consensus[j] = {numeric::median_mean(xs), numeric::median_mean(ys)};
    }
    return consensus;
}

double coverage_of(std::span<const LocalPoint> lap, std::span<const LocalPoint> consensus) {
    if (consensus.empty()) return 0.0;
    const NearestFinder sweep(consensus);
    const NeighbourSearch finder(consensus, sweep);
    std::vector<std::uint8_t> hit;
    const auto counts = walk_nearest(lap, finder, consensus.size(), hit);
    return static_cast<double>(counts.distinct) / static_cast<double>(consensus.size());
}

std::vector<std::pair<std::size_t, double>> detail::nearest_along(std::span<const LocalPoint> lap,
                                                                  std::span<const LocalPoint> consensus) {
    std::vector<std::pair<std::size_t, double>> out;
    out.reserve(lap.size());
    const NearestFinder sweep(consensus);
    const NeighbourSearch finder(consensus, sweep);
    std::size_t hint = SIZE_MAX;
    for (const auto& p : lap) {
        const auto h = finder.nearest(p, hint);
        hint = h.index;
        out.emplace_back(h.index, h.squared);
    }
    return out;
}

std::vector<Verdict> compute_validity(std::span<const ValidityLap> laps) {
    std::vector<Verdict> verdicts;
    if (laps.empty()) return verdicts;

    // A point with a non-finite coordinate cannot be placed: it is left out of its lap.
    auto finite = [](const LatLon& p) { return std::isfinite(p.lat) && std::isfinite(p.lon); };
    std::vector<std::size_t> finite_counts(laps.size());
    std::vector<std::size_t> usable;
    for (std::size_t i = 0; i < laps.size(); ++i) {
        std::size_t count = 0;
        for (const auto& p : laps[i].points) count += finite(p) ? 1 : 0;
        finite_counts[i] = count;
        if (count >= kMinPoints) usable.push_back(i);
    }
    const LatLon origin =
        usable.empty() ? LatLon{0.0, 0.0} : *std::find_if(laps[usable.front()].points.begin(),
                                                          laps[usable.front()].points.end(), finite);
    const models::LocalProjection projection(origin.lat, origin.lon);

    std::vector<std::vector<LocalPoint>> projected(laps.size());
    for (std::size_t i = 0; i < laps.size(); ++i) {
        const auto& pts = laps[i].points;
        auto& out = projected[i];
        if (finite_counts[i] == pts.size()) {
            // The usual lap, every point finite: one pass without a test per point.
            out.resize(pts.size());
            for (std::size_t k = 0; k < pts.size(); ++k) out[k] = projection.to_local(pts[k].lat, pts[k].lon);
        } else {
            out.reserve(finite_counts[i]);
            for (const auto& p : pts) {
                if (finite(p)) out.push_back(projection.to_local(p.lat, p.lon));
            }
        }
    }

    std::optional<std::vector<LocalPoint>> consensus;
    if (usable.size() >= 3) consensus = build_consensus(projected, usable);
    std::optional<NearestFinder> sweep;
    std::optional<NeighbourSearch> finder;
    if (consensus) {
        sweep.emplace(*consensus);
        finder.emplace(*consensus, *sweep);
    }

    verdicts.reserve(laps.size());
    std::vector<std::uint8_t> hit;  // consensus points that are some point's nearest
    for (std::size_t i = 0; i < laps.size(); ++i) {
        const auto& pts = projected[i];
        // Lap times are compared as the 32-bit value the library stores, saturated.
        const auto lap_time = laps[i].lap_time_ms < INT32_MIN   ? INT32_MIN
                              : laps[i].lap_time_ms > INT32_MAX ? INT32_MAX
                                                                : static_cast<std::int32_t>(laps[i].lap_time_ms);
        if (lap_time < kMinLapTimeMs) {
            verdicts.emplace_back(InvalidReason::TimeFragment);
            continue;
        }
        // The root of the largest squared step is the largest step: the root never decreases.
        // Two running maxima halve the wait on each comparison; the maximum is the same.
        double largest_even = 0.0;
        double largest_odd = 0.0;
        std::size_t k = 1;
        for (; k + 1 < pts.size(); k += 2) {
            largest_even = std::max(largest_even, squared_distance(pts[k - 1], pts[k]));
            largest_odd = std::max(largest_odd, squared_distance(pts[k], pts[k + 1]));
        }
        if (k < pts.size()) largest_even = std::max(largest_even, squared_distance(pts[k - 1], pts[k]));
        const double largest_squared = std::max(largest_even, largest_odd);
        if (std::sqrt(largest_squared) > kMaxStepM) {
            verdicts.emplace_back(InvalidReason::GpsJump);
            continue;
        }
        if (!consensus || pts.size() < kMinPoints) {
            verdicts.emplace_back(std::nullopt);
            continue;
        }
        const auto counts = walk_nearest(pts, *finder, consensus->size(), hit);
        if (static_cast<double>(counts.far) / static_cast<double>(pts.size()) > kMaxFarShare) {
            verdicts.emplace_back(InvalidReason::GpsFar);
            continue;
        }
        const double coverage = static_cast<double>(counts.distinct) / static_cast<double>(consensus->size());
        verdicts.emplace_back(coverage < kMinCoverage ? std::optional(InvalidReason::LowCoverage) : std::nullopt);
    }
    return verdicts;
}

}  // namespace velmora::lap_validity
