/*
 * Cuts a recording into new laps at the moments its GPS path crosses a start/finish line. The
 * samples of all device laps are first gathered as pointers in time order, the usable fixes among
 * them go to find_crossings, and plan_over shares the samples out between the crossing times.
 * plan_recut stops at that plan, while recut_laps_owned builds the same plan and then moves the
 * samples into new laps. The pointers refer into the caller's laps, so those vectors must not
 * change until the last sample has been read or moved.
 */
#include "lap_cut.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "numeric.hpp"
#include "parse_limits.hpp"

namespace velmora::lap_cut {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Latitude and longitude both exactly zero counts as no fix; a zero in just one of them is kept.
bool usable(double time_s, double lat, double lon) {
    return std::isfinite(time_s) && std::isfinite(lat) && std::isfinite(lon) && !(lat == 0.0 && lon == 0.0);
}

// A position relative to the line: metres ahead of it along the heading and offset along it.
struct LinePlace {
    double along;
    double across;
    double distance;
};

// Treats the surroundings of the line as flat, with the line's centre as origin and east-west
// degrees shortened by the cosine of its latitude. With heading 90, a point due east lies ahead
// (positive along) and a point due north lies to the left (negative across).
class LineFrame {
public:
    explicit LineFrame(const models::StartFinishLine& line)
        : lat0_(line.lat),
          lon0_(line.lon),
          cos_lat0_(std::cos(line.lat * models::kDegToRad)),
          cos_h_(std::cos(line.heading_deg * models::kDegToRad)),
          sin_h_(std::sin(line.heading_deg * models::kDegToRad)) {}

    LinePlace place(const Fix& f) const {
        const double north = (f.lat - lat0_) * models::kMetresPerDegree;
        const double east = (f.lon - lon0_) * models::kMetresPerDegree * cos_lat0_;
        const double along = cos_h_ * north + sin_h_ * east;
        const double across = cos_h_ * east - sin_h_ * north;
        return {along, across, std::hypot(along, across)};
    }

private:
    double lat0_, lon0_, cos_lat0_, cos_h_, sin_h_;
};

bool time_less(const TelemetryPoint* a, const TelemetryPoint* b) {
    return numeric::less_nan_last(a->time_s, b->time_s);
}

// Collects pointers instead of samples, so sorting moves no sample and leaves the laps as they
// were. Samples with equal times keep their recorded order, and those with a NaN time end up last,
// which plan_over relies on.
template <class Point, class Laps>
std::vector<Point*> sorted_point_refs(Laps& laps) {
    std::size_t total = 0;
    for (auto& lap : laps) total += lap.points.size();
    std::vector<Point*> out;
    out.reserve(total);
    for (auto& lap : laps) {
        for (auto& p : lap.points) out.push_back(&p);
    }
    // Loggers write samples in time order; the sort is only paid for when they did not.
    if (!std::is_sorted(out.begin(), out.end(), time_less)) std::stable_sort(out.begin(), out.end(), time_less);
    return out;
}

// Milliseconds between two boundaries of a lap; an open boundary takes the lap's first or
// last finite sample time.
std::int64_t lap_time_ms(double from, double to, std::span<const TelemetryPoint* const> lap) {
    // The first lap opens at minus infinity: if its first finite sample time is 2.0 and it ends at
    // a crossing at 14.5, it lasts 12500 ms.
    if (!std::isfinite(from)) {
        from = std::numeric_limits<double>::quiet_NaN();
        for (const auto* p : lap) {
            if (std::isfinite(p->time_s)) {
                from = p->time_s;
                break;
            }
        }
    }
    if (!std::isfinite(to)) {
        to = std::numeric_limits<double>::quiet_NaN();
        for (auto it = lap.rbegin(); it != lap.rend(); ++it) {
            if (std::isfinite((*it)->time_s)) {
                to = (*it)->time_s;
                break;
            }
        }
    }
    return numeric::round_saturating<std::int64_t>((to - from) * 1000.0);
}

// Does all the checking for both public entry points and changes no sample. Each refusal comes
// back before a lap is touched.
std::expected<RecutPlan, RecutRefusal> plan_over(const models::StartFinishLine& line,
                                                 std::span<const ParsedLap> laps,
                                                 std::span<const TelemetryPoint* const> points) {
    std::vector<Fix> fixes;
    fixes.reserve(points.size());
    for (const auto* p : points) {
        const auto& lat = (*p)[Slot::GpsLat];
        const auto& lon = (*p)[Slot::GpsLon];
        // A sample without a usable fix is missing only from the crossing search; it still counts
        // towards the lap its time falls in.
        if (lat && lon && usable(p->time_s, *lat, *lon)) fixes.push_back({p->time_s, *lat, *lon});
    }
    if (fixes.size() < 2) return std::unexpected(refusal::TooFewFixes{});

    RecutPlan plan;
    plan.crossings = find_crossings(line, fixes);
    if (plan.crossings.size() < 2) return std::unexpected(refusal::TooFewCrossings{plan.crossings.size()});

    // The infinities stand for the start and end of the recording, so three crossings give four
    // intervals.
    std::vector<double> bounds;
    bounds.reserve(plan.crossings.size() + 2);
    bounds.push_back(-kInf);
    bounds.insert(bounds.end(), plan.crossings.begin(), plan.crossings.end());
    bounds.push_back(kInf);

    std::size_t index = 0;
    std::uint64_t longest = 0;
    std::uint64_t total = 0;
    for (std::size_t b = 0; b + 1 < bounds.size(); ++b) {
        const double from = bounds[b];
        const double to = bounds[b + 1];
        // Each lap takes up where the last one ended. A sample exactly at a crossing time fails
        // "time < to" and opens the next lap.
        std::size_t end = index;
        if (to == kInf) {
            // The last interval takes everything left, NaN times included, so the sample counts of
            // the plan add up to all points.
            end = points.size();
        } else {
            // The sort puts NaN last, so "time < to" holds for a prefix of what is left.
            while (end < points.size() && points[end]->time_s < to) ++end;
        }
        // An interval without samples yields no lap, so the plan can hold fewer laps than there
        // are intervals.
        if (end == index) continue;
        const auto lap = points.subspan(index, end - index);
        plan.laps.push_back({lap.size(), lap_time_ms(from, to, lap)});
        longest = std::max<std::uint64_t>(longest, lap.size());
        total += lap.size();
        index = end;
    }

    const std::uint64_t device = laps.size();
    const std::uint64_t planned = plan.laps.size();
    // Subtracts the smaller from the larger because the counts are unsigned and would wrap. Five
    // device laps accept a plan of four to six.
    if ((device > planned ? device - planned : planned - device) > 1) {
        return std::unexpected(refusal::LapCountMismatch{device, planned});
    }

    parse_limits::LapCellCounts cells;
    cells.laps = planned;
    cells.longest_lap_rows = longest;
    cells.total_rows = total;
    cells.channels = parse_limits::channel_count(laps);
    if (auto ok = parse_limits::check_cells(cells); !ok) return std::unexpected(refusal::Limit{ok.error()});
    return plan;
}

}  // namespace

// Expects fixes in time order. A crossing is a step from behind the line to on or past it, in the
// heading's direction and within the line's width; its time is interpolated between the two fixes.
std::vector<double> find_crossings(const models::StartFinishLine& line, std::span<const Fix> fixes) {
    std::vector<double> crossings;
    const LineFrame frame(line);

    std::vector<LinePlace> places(fixes.size());
    double farthest = -kInf;
    for (std::size_t i = 0; i < fixes.size(); ++i) {
        const auto& f = fixes[i];
        if (!usable(f.time_s, f.lat, f.lon)) continue;
        places[i] = frame.place(f);
        if (places[i].distance > farthest) farthest = places[i].distance;
    }
    // The distance to get away from the line before another crossing counts, a quarter of the
    // farthest fix kept within 20 to 100 m: 300 m gives 75, 60 m gives 20.
    const double arming = farthest == -kInf ? 20.0 : std::clamp(0.25 * farthest, 20.0, 100.0);
    if (fixes.size() < 2) return crossings;

    const double half_width = line.width_m / 2.0;
    // Starts armed, so a recording that begins close behind the line still gets its first
    // crossing.
    bool armed = true;
    for (std::size_t i = 1; i < fixes.size(); ++i) {
        const auto& p = fixes[i - 1];
        const auto& c = fixes[i];
        // An unusable fix rules out both pairs it belongs to; its entry in places was never filled
        // in.
        if (!usable(p.time_s, p.lat, p.lon) || !usable(c.time_s, c.lat, c.lon) || !(c.time_s > p.time_s)) continue;
        const auto& pp = places[i - 1];
        const auto& cp = places[i];
        if (!armed) {
            // Position jitter around the line after a crossing is ignored here. One end of the
            // pair at the arming distance is enough, and the same pair may then cross.
            if (pp.distance < arming && cp.distance < arming) continue;
            armed = true;
        }
        // A fix exactly on the line counts as past it, so -3, 0, 4 along gives one crossing, not
        // two.
        if (!(pp.along < 0.0 && cp.along >= 0.0)) continue;
        const double denominator = cp.along - pp.along;
        if (!(denominator > 0.0)) continue;
        // From -3 to 9 along, f is 0.25, so fixes at 10.0 s and 10.4 s give a crossing at 10.1 s.
        const double f = -pp.along / denominator;
        const double offset = pp.across + (cp.across - pp.across) * f;
        // Passing beside the line leaves the search armed.
        if (!(std::fabs(offset) <= half_width)) continue;
        crossings.push_back(p.time_s + (c.time_s - p.time_s) * f);
        armed = false;
    }
    return crossings;
}

std::vector<const TelemetryPoint*> sorted_points(std::span<const ParsedLap> laps) {
    return sorted_point_refs<const TelemetryPoint>(laps);
}

std::expected<RecutPlan, RecutRefusal> plan_recut(const models::StartFinishLine& line,
                                                  std::span<const ParsedLap> laps) {
    const auto points = sorted_points(laps);
    return plan_over(line, laps, points);
}

// On success `laps` ends up empty; on refusal it is left unchanged.
std::expected<Recut, RecutRefusal> recut_laps_owned(const models::StartFinishLine& line,
                                                    std::vector<ParsedLap>& laps) {
    auto points = sorted_point_refs<TelemetryPoint>(laps);
    auto plan = plan_over(line, laps, std::span<const TelemetryPoint* const>(points.data(), points.size()));
    if (!plan) return std::unexpected(plan.error());

    Recut out;
    out.crossings = std::move(plan->crossings);
    out.laps.reserve(plan->laps.size());
    const std::size_t n = plan->laps.size();
    std::size_t next = 0;
    for (std::size_t i = 0; i < n; ++i) {
        ParsedLap lap;
        lap.points.reserve(plan->laps[i].sample_count);
        // Walks the points in the order plan_over counted them, so each sample is moved exactly
        // once.
        for (std::uint64_t k = 0; k < plan->laps[i].sample_count; ++k) lap.points.push_back(std::move(*points[next++]));
        lap.lap_number = static_cast<std::uint32_t>(i + 1);
        lap.lap_time_ms = plan->laps[i].lap_time_ms;
        // Samples before the first crossing form the out lap, and the last lap planned is the in
        // lap.
        lap.lap_type = i == 0 ? LapType::OutLap : (i == n - 1 ? LapType::InLap : LapType::Racing);
        out.laps.push_back(std::move(lap));
    }
    // Only now, since `points` referred into these laps until the last move.
    laps.clear();
    return out;
}

}  // namespace velmora::lap_cut
