#include "lap_validity.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#include "numeric.hpp"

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

double coverage_with(std::span<const LocalPoint> lap, const NearestFinder& finder, std::size_t consensus_size) {
    if (consensus_size == 0) return 0.0;
    std::vector<bool> hit(consensus_size, false);
    std::size_t distinct = 0;
    std::size_t hint = SIZE_MAX;
    for (const auto& p : lap) {
        const auto h = finder.nearest(p, hint);
        hint = h.index;
        if (h.index < consensus_size && !hit[h.index]) {
            hit[h.index] = true;
            ++distinct;
        }
    }
    return static_cast<double>(distinct) / static_cast<double>(consensus_size);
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
    // A sample is ~300 bytes, of which this reads the first few: fetching ahead keeps the
    // walk from waiting on memory for every sample.
    constexpr std::size_t kAhead = 8;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (i + kAhead < samples.size()) __builtin_prefetch(&samples[i + kAhead]);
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
    const NearestFinder finder(consensus);
    return coverage_with(lap, finder, consensus.size());
}

std::vector<Verdict> compute_validity(std::span<const ValidityLap> laps) {
    std::vector<Verdict> verdicts;
    if (laps.empty()) return verdicts;

    // A point with a non-finite coordinate cannot be placed: it is left out of its lap.
    auto finite = [](const LatLon& p) { return std::isfinite(p.lat) && std::isfinite(p.lon); };
    std::vector<std::size_t> usable;
    for (std::size_t i = 0; i < laps.size(); ++i) {
        const auto& pts = laps[i].points;
        if (static_cast<std::size_t>(std::count_if(pts.begin(), pts.end(), finite)) >= kMinPoints) usable.push_back(i);
    }
    const LatLon origin =
        usable.empty() ? LatLon{0.0, 0.0} : *std::find_if(laps[usable.front()].points.begin(),
                                                          laps[usable.front()].points.end(), finite);
    const models::LocalProjection projection(origin.lat, origin.lon);

    std::vector<std::vector<LocalPoint>> projected(laps.size());
    for (std::size_t i = 0; i < laps.size(); ++i) {
        projected[i].reserve(laps[i].points.size());
        for (const auto& p : laps[i].points) {
            if (finite(p)) projected[i].push_back(projection.to_local(p.lat, p.lon));
        }
    }

    std::optional<std::vector<LocalPoint>> consensus;
    if (usable.size() >= 3) consensus = build_consensus(projected, usable);
    std::optional<NearestFinder> finder;
    if (consensus) finder.emplace(*consensus);

    verdicts.reserve(laps.size());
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
        double largest_squared = 0.0;
        for (std::size_t k = 1; k < pts.size(); ++k) {
            largest_squared = std::max(largest_squared, squared_distance(pts[k - 1], pts[k]));
        }
        if (std::sqrt(largest_squared) > kMaxStepM) {
            verdicts.emplace_back(InvalidReason::GpsJump);
            continue;
        }
        if (!consensus || pts.size() < kMinPoints) {
            verdicts.emplace_back(std::nullopt);
            continue;
        }
        std::size_t far = 0;
        std::vector<bool> hit(consensus->size(), false);
        std::size_t distinct = 0;
        std::size_t hint = SIZE_MAX;
        for (const auto& p : pts) {
            const auto h = finder->nearest(p, hint);
            hint = h.index;
            if (h.squared > kFarSquared) ++far;
            if (h.index < hit.size() && !hit[h.index]) {
                hit[h.index] = true;
                ++distinct;
            }
        }
        if (static_cast<double>(far) / static_cast<double>(pts.size()) > kMaxFarShare) {
            verdicts.emplace_back(InvalidReason::GpsFar);
            continue;
        }
        const double coverage = static_cast<double>(distinct) / static_cast<double>(consensus->size());
        verdicts.emplace_back(coverage < kMinCoverage ? std::optional(InvalidReason::LowCoverage) : std::nullopt);
    }
    return verdicts;
}

}  // namespace velmora::lap_validity
