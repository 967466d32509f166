#include "analysis/lap_cut.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "base/numeric.hpp"
#include "formats/parse_limits.hpp"

namespace velmora::lap_cut {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

bool usable(double time_s, double lat, double lon) {
    return std::isfinite(time_s) && std::isfinite(lat) && std::isfinite(lon) && !(lat == 0.0 && lon == 0.0);
}

// A position relative to the line: metres ahead of it along the heading and offset along it.
struct LinePlace {
    double along;
    double across;
    double squared;  // along² + across², rounded
    double distance() const { return std::hypot(along, across); }
};

// hypot is the distance the rules compare, but it is costly per fix; the squared distance
// decides every comparison that is not within this relative band of its limit, where both
// roundings together cannot reorder two values.
constexpr double kRoundingBand = 1e-9;

// Whether the place's distance is below `limit` (a finite, positive number of metres).
bool closer_than(const LinePlace& p, double limit) {
    const double limit2 = limit * limit;
    if (p.squared < limit2 * (1.0 - kRoundingBand)) return true;
    if (p.squared > limit2 * (1.0 + kRoundingBand)) return false;
    return p.distance() < limit;
}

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
        return {along, across, along * along + across * across};
    }

private:
    double lat0_, lon0_, cos_lat0_, cos_h_, sin_h_;
};

// A fix placed against the line; its time is NaN when the fix is not usable, so that no
// pair with it has an increasing time.
struct PlacedFix {
    double time_s;
    LinePlace place;
};

// A trace placed against the line as it is read, with the largest squared distance of its
// usable fixes, so that the crossing walk reads neither the fixes nor the samples again.
class PlacedTrace {
public:
    PlacedTrace(const models::StartFinishLine& line, std::size_t capacity)
        : frame_(line), fixes_(std::make_unique_for_overwrite<PlacedFix[]>(capacity)) {}

    void add(const Fix& f) {
        if (usable(f.time_s, f.lat, f.lon)) add_usable(f);
        else fixes_[size_++] = {std::numeric_limits<double>::quiet_NaN(), {}};  // its place is never read
    }
    // The same for a fix known to be usable.
    void add_usable(const Fix& f) {
        const LinePlace place = frame_.place(f);
        fixes_[size_++] = {f.time_s, place};
        farthest2_ = place.squared > farthest2_ ? place.squared : farthest2_;
    }
    void clear() {
        size_ = 0;
        farthest2_ = -kInf;
    }
    std::size_t size() const { return size_; }
    std::vector<double> crossings(const models::StartFinishLine& line) const;

private:
    LineFrame frame_;
    std::unique_ptr<PlacedFix[]> fixes_;  // written before read: left unset, as filling costs
    std::size_t size_ = 0;
    double farthest2_ = -kInf;
};

std::vector<double> PlacedTrace::crossings(const models::StartFinishLine& line) const {
    std::vector<double> crossings;
    const std::size_t n = size_;
    const PlacedFix* fixes = fixes_.get();
    // The farthest distance is among the places whose squared distance is near the largest
    // (or not a number); an overflowed square leaves only hypot to tell.
    double farthest = -kInf;
    const double near_farthest2 = farthest2_ == kInf ? -kInf : farthest2_ * (1.0 - kRoundingBand);
    for (std::size_t i = 0; i < n; ++i) {
        if (std::isnan(fixes[i].time_s) || fixes[i].place.squared < near_farthest2) continue;
        const double d = fixes[i].place.distance();
        if (d > farthest) farthest = d;
    }
    const double arming = farthest == -kInf ? 20.0 : std::clamp(0.25 * farthest, 20.0, 100.0);
    if (n < 2) return crossings;

    const double half_width = line.width_m / 2.0;
    bool armed = true;
    for (std::size_t i = 1; i < n; ++i) {
        const auto& p = fixes[i - 1];
        const auto& c = fixes[i];
        // False as well when either fix is not usable.
        if (!(c.time_s > p.time_s)) continue;
        const auto& pp = p.place;
        const auto& cp = c.place;
        if (!armed) {
            if (closer_than(pp, arming) && closer_than(cp, arming)) continue;
            armed = true;
        }
        if (!(pp.along < 0.0 && cp.along >= 0.0)) continue;
        const double denominator = cp.along - pp.along;
        if (!(denominator > 0.0)) continue;
        const double f = -pp.along / denominator;
        const double offset = pp.across + (cp.across - pp.across) * f;
        if (!(std::fabs(offset) <= half_width)) continue;
        crossings.push_back(p.time_s + (c.time_s - p.time_s) * f);
        armed = false;
    }
    return crossings;
}

bool time_less(const TelemetryPoint* a, const TelemetryPoint* b) {
    return numeric::less_nan_last(a->time_s, b->time_s);
}

// The samples of a session in time order, read once: their times, placed fixes and channels,
// so that planning never walks the ~300-byte samples again.
struct Timeline {
    Timeline(const models::StartFinishLine& line, std::size_t samples) : fixes(line, samples) {}
    std::vector<double> times;  // in time order
    PlacedTrace fixes;          // the usable fixes, in time order
    // order[k] is the storage index (laps concatenated) of the k-th sample in time order;
    // empty when the storage order is already the time order, as loggers write it.
    std::vector<std::size_t> order;
    std::uint64_t channel_bound = 0;  // at least parse_limits::channel_count of the laps
};

// Samples are walked in storage order but each is ~300 bytes; fetching a few ahead keeps
// the walk from waiting on memory for every sample.
constexpr std::size_t kAhead = 4;

template <class T>
void prefetch_whole(const T& v) {
    const char* p = reinterpret_cast<const char*>(&v);
    for (std::size_t at = 0; at < sizeof(T); at += 64) __builtin_prefetch(p + at);
}

Timeline timeline_of(const models::StartFinishLine& line, std::span<const ParsedLap> laps) {
    std::size_t total = 0;
    for (const auto& lap : laps) total += lap.points.size();
    Timeline t(line, total);
    t.times.reserve(total);
    parse_limits::ChannelBound channels;
    bool in_order = true;
    double last = -kInf;
    for (const auto& lap : laps) {
        const auto& points = lap.points;
        for (std::size_t i = 0; i < points.size(); ++i) {
            if (i + kAhead < points.size()) prefetch_whole(points[i + kAhead]);
            const auto& p = points[i];
            channels.add(p);
            const double time = p.time_s;
            if (numeric::less_nan_last(time, last)) in_order = false;
            last = time;
            t.times.push_back(time);
            const std::optional<double> lat = p[Slot::GpsLat];
            const std::optional<double> lon = p[Slot::GpsLon];
            if (lat && lon && usable(time, *lat, *lon)) t.fixes.add_usable({time, *lat, *lon});
        }
    }
    t.channel_bound = channels.bound();
    if (in_order) return t;

    // The same stable order as sorting the samples themselves; the fixes follow it.
    t.order.resize(total);
    for (std::size_t i = 0; i < total; ++i) t.order[i] = i;
    std::stable_sort(t.order.begin(), t.order.end(),
                     [&](std::size_t a, std::size_t b) { return numeric::less_nan_last(t.times[a], t.times[b]); });
    std::vector<const TelemetryPoint*> by_index;
    by_index.reserve(total);
    for (const auto& lap : laps) {
        for (const auto& p : lap.points) by_index.push_back(&p);
    }
    std::vector<double> sorted(total);
    t.fixes.clear();
    for (std::size_t k = 0; k < total; ++k) {
        const auto& p = *by_index[t.order[k]];
        sorted[k] = p.time_s;
        const std::optional<double> lat = p[Slot::GpsLat];
        const std::optional<double> lon = p[Slot::GpsLon];
        if (lat && lon && usable(p.time_s, *lat, *lon)) t.fixes.add_usable({p.time_s, *lat, *lon});
    }
    t.times = std::move(sorted);
    return t;
}

// Milliseconds between two boundaries of a lap; an open boundary takes the lap's first or
// last finite sample time.
std::int64_t lap_time_ms(double from, double to, std::span<const double> lap) {
    if (!std::isfinite(from)) {
        from = std::numeric_limits<double>::quiet_NaN();
        for (double t : lap) {
            if (std::isfinite(t)) {
                from = t;
                break;
            }
        }
    }
    if (!std::isfinite(to)) {
        to = std::numeric_limits<double>::quiet_NaN();
        for (auto it = lap.rbegin(); it != lap.rend(); ++it) {
            if (std::isfinite(*it)) {
                to = *it;
                break;
            }
        }
    }
    return numeric::round_saturating<std::int64_t>((to - from) * 1000.0);
}

std::expected<RecutPlan, RecutRefusal> plan_over(const models::StartFinishLine& line,
                                                 std::span<const ParsedLap> laps, const Timeline& timeline) {
    const auto& fixes = timeline.fixes;
    if (fixes.size() < 2) return std::unexpected(refusal::TooFewFixes{});

    RecutPlan plan;
    plan.crossings = fixes.crossings(line);
    if (plan.crossings.size() < 2) return std::unexpected(refusal::TooFewCrossings{plan.crossings.size()});

    std::vector<double> bounds;
    bounds.reserve(plan.crossings.size() + 2);
    bounds.push_back(-kInf);
    bounds.insert(bounds.end(), plan.crossings.begin(), plan.crossings.end());
    bounds.push_back(kInf);

    const std::span<const double> times = timeline.times;
    std::size_t index = 0;
    std::uint64_t longest = 0;
    std::uint64_t total = 0;
    for (std::size_t b = 0; b + 1 < bounds.size(); ++b) {
        const double from = bounds[b];
        const double to = bounds[b + 1];
        std::size_t end = index;
        if (to == kInf) {
            end = times.size();
        } else {
            // The sort puts NaN last, so "time < to" holds for a prefix of what is left.
            while (end < times.size() && times[end] < to) ++end;
        }
        if (end == index) continue;
        const auto lap = times.subspan(index, end - index);
        plan.laps.push_back({lap.size(), lap_time_ms(from, to, lap)});
        longest = std::max<std::uint64_t>(longest, lap.size());
        total += lap.size();
        index = end;
    }

    const std::uint64_t device = laps.size();
    const std::uint64_t planned = plan.laps.size();
    if ((device > planned ? device - planned : planned - device) > 1) {
        return std::unexpected(refusal::LapCountMismatch{device, planned});
    }

    parse_limits::LapCellCounts cells;
    cells.laps = planned;
    cells.longest_lap_rows = longest;
    cells.total_rows = total;
    // The regrouping keeps every sample, so the new laps hold the channels of the old ones.
    auto ok = parse_limits::check_cells_within(cells, timeline.channel_bound,
                                               [&] { return parse_limits::channel_count(laps); });
    if (!ok) return std::unexpected(refusal::Limit{ok.error()});
    return plan;
}

// A half-open range of sample indices in time order.
struct Span {
    std::size_t from = 0;
    std::size_t to = 0;
    std::size_t size() const { return to - from; }
};

// Removes the first `n` samples (already moved out), moving the rest forward.
void drop_front(std::vector<TelemetryPoint>& v, std::size_t n) {
    if (n == 0) return;
    const std::size_t size = v.size();
    for (std::size_t at = n; at < size; ++at) {
        if (at + kAhead < size) prefetch_whole(v[at + kAhead]);
        v[at - n] = std::move(v[at]);
    }
    v.erase(v.end() - static_cast<std::ptrdiff_t>(n), v.end());
}

// Inserts [first, last) before the samples, moving them backward within the storage when it
// has room (as vector::insert does, with the fetch ahead that the walk needs).
void prepend(std::vector<TelemetryPoint>& v, std::move_iterator<std::vector<TelemetryPoint>::iterator> first,
             std::move_iterator<std::vector<TelemetryPoint>::iterator> last) {
    const auto n = static_cast<std::size_t>(last - first);
    const std::size_t size = v.size();
    if (n == 0) return;
    if (n >= size || size + n > v.capacity()) {
        v.insert(v.begin(), first, last);
        return;
    }
    for (std::size_t k = size - n; k < size; ++k) v.push_back(std::move(v[k]));
    for (std::size_t at = size - n; at-- > 0;) {
        if (at >= kAhead) prefetch_whole(v[at - kAhead]);
        v[at + n] = std::move(v[at]);
    }
    std::move(first, last, v.begin());
}

// Builds the new laps' sample vectors out of the old ones when the samples are stored in
// time order. Each new lap takes over the storage of the old lap it shares the most samples
// with (each old lap serves one new lap at most), so only the samples near the moved
// boundaries change vectors; the rest are shifted within their own vector at most.
std::vector<std::vector<TelemetryPoint>> regroup_in_order(std::vector<ParsedLap>& old_laps,
                                                          std::span<const PlannedLap> planned) {
    std::vector<Span> olds(old_laps.size());
    std::size_t at = 0;
    for (std::size_t j = 0; j < old_laps.size(); ++j) {
        olds[j] = {at, at + old_laps[j].points.size()};
        at += old_laps[j].points.size();
    }
    std::vector<Span> news(planned.size());
    at = 0;
    for (std::size_t i = 0; i < planned.size(); ++i) {
        news[i] = {at, at + static_cast<std::size_t>(planned[i].sample_count)};
        at += static_cast<std::size_t>(planned[i].sample_count);
    }

    constexpr std::size_t kNone = SIZE_MAX;
    auto overlap = [](Span a, Span b) -> Span {
        const std::size_t from = std::max(a.from, b.from);
        const std::size_t to = std::min(a.to, b.to);
        return from < to ? Span{from, to} : Span{from, from};
    };

    // The old lap sharing the most samples with each new lap, the first on a tie.
    std::vector<std::size_t> best(news.size(), kNone);
    std::size_t j = 0;
    for (std::size_t i = 0; i < news.size(); ++i) {
        while (j < olds.size() && olds[j].to <= news[i].from) ++j;
        std::size_t most = 0;
        for (std::size_t k = j; k < olds.size() && olds[k].from < news[i].to; ++k) {
            const std::size_t shared = overlap(news[i], olds[k]).size();
            if (shared > most) {
                most = shared;
                best[i] = k;
            }
        }
    }
    // An old lap serves the new lap it shares the most with, the first on a tie.
    std::vector<std::size_t> serves(olds.size(), kNone);
    for (std::size_t i = 0; i < news.size(); ++i) {
        if (best[i] == kNone) continue;
        auto& s = serves[best[i]];
        if (s == kNone || overlap(news[i], olds[best[i]]).size() > overlap(news[s], olds[best[i]]).size()) s = i;
    }
    std::vector<std::size_t> donor(news.size(), kNone);
    for (std::size_t k = 0; k < olds.size(); ++k) {
        if (serves[k] != kNone) donor[serves[k]] = k;
    }

    // Every sample that a donor does not keep, moved out in time order.
    std::vector<TelemetryPoint> held;
    std::size_t kept_total = 0;
    for (std::size_t i = 0; i < news.size(); ++i) {
        if (donor[i] != kNone) kept_total += overlap(news[i], olds[donor[i]]).size();
    }
    held.reserve(at - kept_total);
    for (std::size_t k = 0; k < olds.size(); ++k) {
        auto& points = old_laps[k].points;
        const Span keep = serves[k] == kNone ? Span{olds[k].from, olds[k].from} : overlap(news[serves[k]], olds[k]);
        for (std::size_t x = olds[k].from; x < keep.from; ++x) held.push_back(std::move(points[x - olds[k].from]));
        for (std::size_t x = std::max(keep.to, olds[k].from); x < olds[k].to; ++x) {
            held.push_back(std::move(points[x - olds[k].from]));
        }
    }

    std::vector<std::vector<TelemetryPoint>> out(news.size());
    std::size_t next = 0;  // the first held sample not yet placed
    for (std::size_t i = 0; i < news.size(); ++i) {
        const auto take = [&](std::size_t n) {
            auto first = std::make_move_iterator(held.begin() + static_cast<std::ptrdiff_t>(next));
            next += n;
            return std::pair{first, std::make_move_iterator(held.begin() + static_cast<std::ptrdiff_t>(next))};
        };
        auto& v = out[i];
        if (donor[i] == kNone) {
            auto [first, last] = take(news[i].size());
            v.assign(first, last);
            continue;
        }
        const Span old = olds[donor[i]];
        const Span keep = overlap(news[i], old);
        v = std::move(old_laps[donor[i]].points);
        v.erase(v.begin() + static_cast<std::ptrdiff_t>(keep.to - old.from), v.end());
        drop_front(v, keep.from - old.from);
        if (keep.from > news[i].from) {
            auto [first, last] = take(keep.from - news[i].from);
            prepend(v, first, last);
        }
        if (news[i].to > keep.to) {
            auto [first, last] = take(news[i].to - keep.to);
            v.insert(v.end(), first, last);
        }
    }
    return out;
}

// The new laps' sample vectors when the storage order is not the time order: every sample
// moves, in time order.
std::vector<std::vector<TelemetryPoint>> regroup_sorted(std::vector<ParsedLap>& old_laps,
                                                        std::span<const PlannedLap> planned,
                                                        std::span<const std::size_t> order) {
    std::vector<TelemetryPoint*> by_index;
    by_index.reserve(order.size());
    for (auto& lap : old_laps) {
        for (auto& p : lap.points) by_index.push_back(&p);
    }
    std::vector<std::vector<TelemetryPoint>> out(planned.size());
    std::size_t next = 0;
    for (std::size_t i = 0; i < planned.size(); ++i) {
        out[i].reserve(static_cast<std::size_t>(planned[i].sample_count));
        for (std::uint64_t k = 0; k < planned[i].sample_count; ++k) out[i].push_back(std::move(*by_index[order[next++]]));
    }
    return out;
}

}  // namespace

std::vector<double> find_crossings(const models::StartFinishLine& line, std::span<const Fix> fixes) {
    PlacedTrace trace(line, fixes.size());
    for (const auto& f : fixes) trace.add(f);
    return trace.crossings(line);
}

std::vector<const TelemetryPoint*> sorted_points(std::span<const ParsedLap> laps) {
    std::size_t total = 0;
    for (const auto& lap : laps) total += lap.points.size();
    std::vector<const TelemetryPoint*> out;
    out.reserve(total);
    for (const auto& lap : laps) {
        for (const auto& p : lap.points) out.push_back(&p);
    }
    // Loggers write samples in time order; the sort is only paid for when they did not.
    if (!std::is_sorted(out.begin(), out.end(), time_less)) std::stable_sort(out.begin(), out.end(), time_less);
    return out;
}

std::expected<RecutPlan, RecutRefusal> plan_recut(const models::StartFinishLine& line,
                                                  std::span<const ParsedLap> laps) {
    return plan_over(line, laps, timeline_of(line, laps));
}

std::expected<Recut, RecutRefusal> recut_laps_owned(const models::StartFinishLine& line,
                                                    std::vector<ParsedLap>& laps) {
    const auto timeline = timeline_of(line, laps);
    auto plan = plan_over(line, laps, timeline);
    if (!plan) return std::unexpected(plan.error());

    auto points = timeline.order.empty() ? regroup_in_order(laps, plan->laps)
                                         : regroup_sorted(laps, plan->laps, timeline.order);
    Recut out;
    out.crossings = std::move(plan->crossings);
    out.laps.reserve(plan->laps.size());
    const std::size_t n = plan->laps.size();
    for (std::size_t i = 0; i < n; ++i) {
        ParsedLap lap;
        lap.points = std::move(points[i]);
        lap.lap_number = static_cast<std::uint32_t>(i + 1);
        lap.lap_time_ms = plan->laps[i].lap_time_ms;
        lap.lap_type = i == 0 ? LapType::OutLap : (i == n - 1 ? LapType::InLap : LapType::Racing);
        out.laps.push_back(std::move(lap));
    }
    laps.clear();
    return out;
}

}  // namespace velmora::lap_cut
