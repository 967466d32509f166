#include "formats/xrk/xrk_laps.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <array>
#include <map>
#include <numbers>

#include "base/le_bytes.hpp"
#include "formats/parse_limits.hpp"

namespace velmora::xrk_parser {

namespace {

constexpr double kMetresPerDegree = 111320.0;
constexpr double kCrossingReachM = 30.0;

// The double as an int64, saturating; NaN gives 0.
std::int64_t saturate(double x) {
    if (std::isnan(x)) return 0;
    if (x >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
    if (x <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(x);
}
std::int64_t round_ms(double seconds) { return saturate(std::round(seconds * 1000.0)); }
// (last - first) x 1000 truncated toward zero, in doubles as the lap's own times give it.
std::int64_t truncated_ms(double first, double last) { return saturate(std::trunc((last - first) * 1000.0)); }

int sign_of(double x) { return (x > 0.0) - (x < 0.0); }

struct PointTimeLess {
    bool operator()(const TelemetryPoint& a, const TelemetryPoint& b) const {
        if (std::isnan(a.time_s)) return false;
        if (std::isnan(b.time_s)) return true;
        return a.time_s < b.time_s;
    }
};

bool shows_movement(const TelemetryPoint& p) {
    if (p[Slot::Rpm] || p[Slot::Speed] || p[Slot::GpsSpeed]) return true;
    if (p[Slot::GpsLat] && p[Slot::GpsLon]) return true;
    for (const auto& [key, value] : p.extras) {
        if (key == "velocity" || key == "gps_speed" || key.starts_with("speed")) return true;
    }
    return false;
}

struct Range {
    std::size_t lo = 0;
    std::size_t hi = 0;
    std::size_t size() const { return hi - lo; }
};

std::size_t first_not_before(const std::vector<TelemetryPoint>& points, double t) {
    auto it = std::lower_bound(points.begin(), points.end(), t,
                               [](const TelemetryPoint& p, double v) { return p.time_s < v; });
    return static_cast<std::size_t>(it - points.begin());
}

// The record lap with the smallest time of at least 1 ms, the earlier one on ties.
void mark_best(std::vector<ParsedLap>& laps, const std::vector<bool>& is_record) {
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < laps.size(); ++i) {
        if (!is_record[i] || laps[i].lap_time_ms < 1) continue;
        if (!best || laps[i].lap_time_ms < laps[*best].lap_time_ms) best = i;
    }
    if (best) laps[*best].is_best_lap = true;
}

}  // namespace

std::expected<std::vector<XrkLap>, ParseError> read_xrk_laps(std::span<const XrkChunk> chunks) {
    std::vector<XrkLap> out;
    for (const auto& c : chunks) {
        if (!tag_is(c, "LAP") || c.payload.size() < 20 || c.payload[1] != 0) continue;
        const std::uint32_t lap_ms = le_bytes::load_u32(c.payload.data() + 4);
        const std::uint32_t end_ms = le_bytes::load_u32(c.payload.data() + 16);
        if (lap_ms == 0 || end_ms < lap_ms) continue;
        if (out.size() >= parse_limits::MAX_PARSE_LAPS.value)
            return std::unexpected(parse_limits::limit_exceeded(parse_limits::MAX_PARSE_LAPS, out.size() + 1));
        out.push_back(XrkLap{(end_ms - lap_ms) / 1000.0, end_ms / 1000.0, static_cast<std::uint32_t>(out.size() + 1)});
    }
    return out;
}

bool wants_first_lap_refinement(std::span<const XrkChunk> chunks) {
    return std::any_of(chunks.begin(), chunks.end(),
                       [](const XrkChunk& c) { return tag_is(c, "LAP") && !c.payload.empty() && c.payload[0] == 'W'; });
}

void refine_first_lap_start(std::vector<XrkLap>& laps, std::span<const aim_navsol::GpsSample> fixes,
                            const StartPoint& start) {
    if (laps.empty()) return;
    XrkLap& first = laps.front();
    const double cos_lat0 = std::cos(start.latitude_deg * (std::numbers::pi / 180.0));
    bool have_prev = false;
    double prev_t = 0.0, prev_east = 0.0, prev_north = 0.0;
    std::optional<double> crossing;
    for (const auto& f : fixes) {
        if (!f.latitude || !f.longitude || !(f.device_time_s <= first.end_s)) continue;
        const double east = cos_lat0 * kMetresPerDegree * (*f.longitude - start.longitude_deg);
        const double north = (*f.latitude - start.latitude_deg) * kMetresPerDegree;
        const double t = f.device_time_s;
        if (have_prev && t >= first.start_s && east != prev_east && sign_of(east) != sign_of(prev_east)) {
            const double r = -prev_east / (east - prev_east);
            const double at = prev_t + (t - prev_t) * r;
            if (at >= first.start_s && at <= first.end_s &&
                std::abs(prev_north + (north - prev_north) * r) <= kCrossingReachM) {
                crossing = at;
                break;
            }
        }
        have_prev = true;
        prev_t = t;
        prev_east = east;
        prev_north = north;
    }
    if (crossing && *crossing > first.start_s && *crossing < first.end_s) first.start_s = *crossing;
}

std::expected<std::vector<ParsedLap>, ParseError> split_into_laps(std::vector<TelemetryPoint> points,
                                                                  std::span<const XrkLap> laps,
                                                                  std::optional<std::uint64_t> channel_count) {
    using namespace parse_limits;
    if (!std::is_sorted(points.begin(), points.end(), PointTimeLess{}))
        std::stable_sort(points.begin(), points.end(), PointTimeLess{});
    const std::size_t n = points.size();

    if (laps.empty() || points.empty()) {
        const std::int64_t lap_ms = n >= 2 ? truncated_ms(points.front().time_s, points.back().time_s) : 0;
        const std::uint64_t channels = channel_count ? *channel_count : count_point_channels(points);
        if (auto r = check_cells({1, n, n, channels}); !r) return std::unexpected(r.error());
        std::vector<ParsedLap> out(1);
        out[0].points = std::move(points);
        out[0].lap_time_ms = lap_ms;
        out[0].lap_number = 1;
        out[0].is_best_lap = true;  // the file's only lap, whatever its time
        return out;
    }

    std::vector<Range> records;
    records.reserve(laps.size());
    for (const auto& lap : laps) {
        Range r{first_not_before(points, lap.start_s), first_not_before(points, lap.end_s)};
        r.hi = std::max(r.hi, r.lo);
        records.push_back(r);
    }
    const Range out_segment{0, first_not_before(points, laps.front().start_s)};
    const Range in_segment{first_not_before(points, laps.back().end_s), n};

    std::uint64_t rows = out_segment.size() + in_segment.size();
    for (const auto& r : records) rows += r.size();
    if (auto r = check(MAX_PARSE_POINTS, rows); !r) return std::unexpected(r.error());

    std::vector<std::int64_t> cover(n + 1, 0);
    for (const auto& r : records) {
        cover[r.lo] += 1;
        cover[r.hi] -= 1;
    }
    std::uint64_t values = 0;
    std::int64_t running = 0;
    for (std::size_t i = 0; i < n; ++i) {
        running += cover[i];
        const std::uint64_t times = static_cast<std::uint64_t>(std::max<std::int64_t>(running, 1));
        std::uint64_t add = 0;
        if (__builtin_mul_overflow(static_cast<std::uint64_t>(points[i].extras.size()), times, &add) ||
            __builtin_add_overflow(values, add, &values)) {
            values = kOverflowCount;
            break;
        }
    }
    std::vector<std::int64_t>().swap(cover);
    if (auto r = check(MAX_PARSE_VALUES, values); !r) return std::unexpected(r.error());

    auto moving = [&points](const Range& r) {
        for (std::size_t i = r.lo; i < r.hi; ++i) {
            if (shows_movement(points[i])) return true;
        }
        return false;
    };
    const bool keep_out = moving(out_segment);
    const bool keep_in = moving(in_segment);

    std::vector<Range> ranges;
    std::vector<bool> is_record;
    if (keep_out) {
        ranges.push_back(out_segment);
        is_record.push_back(false);
    }
    for (const auto& r : records) {
        ranges.push_back(r);
        is_record.push_back(true);
    }
    if (keep_in) {
        ranges.push_back(in_segment);
        is_record.push_back(false);
    }
    LapCellCounts counts;
    counts.laps = ranges.size();
    for (const auto& r : ranges) {
        counts.longest_lap_rows = std::max<std::uint64_t>(counts.longest_lap_rows, r.size());
        counts.total_rows += r.size();
    }
    counts.channels = channel_count ? *channel_count : count_point_channels(points);
    if (auto r = check_cells(counts); !r) return std::unexpected(r.error());

    std::vector<ParsedLap> out(ranges.size());
    std::size_t k = 0;
    if (keep_out) {
        out[k].lap_time_ms = round_ms(std::max(laps.front().start_s - points.front().time_s, 0.0));
        ++k;
    }
    for (const auto& lap : laps) out[k++].lap_time_ms = round_ms(lap.end_s - lap.start_s);
    if (keep_in) {
        out[k].lap_time_ms = in_segment.size() >= 2
                                 ? truncated_ms(points[in_segment.lo].time_s, points[in_segment.hi - 1].time_s)
                                 : 0;
    }

    // A point that falls into two overlapping records is copied; its last lap takes it over.
    std::vector<std::uint32_t> last_use(n, std::numeric_limits<std::uint32_t>::max());
    for (std::size_t r = 0; r < ranges.size(); ++r) {
        for (std::size_t i = ranges[r].lo; i < ranges[r].hi; ++i) last_use[i] = static_cast<std::uint32_t>(r);
    }
    for (std::size_t r = 0; r < ranges.size(); ++r) {
        auto& dst = out[r].points;
        dst.reserve(ranges[r].size());
        for (std::size_t i = ranges[r].lo; i < ranges[r].hi; ++i) {
            if (last_use[i] == r) {
                dst.push_back(std::move(points[i]));
            } else {
                dst.push_back(points[i]);
            }
        }
        out[r].lap_number = static_cast<std::uint32_t>(r + 1);
    }
    mark_best(out, is_record);
    return out;
}

std::vector<ParsedLap> laps_without_points(std::span<const XrkLap> laps) {
    std::vector<ParsedLap> out(laps.size());
    for (std::size_t i = 0; i < laps.size(); ++i) {
        out[i].lap_time_ms = round_ms(laps[i].end_s - laps[i].start_s);
        out[i].lap_number = static_cast<std::uint32_t>(i + 1);
    }
    mark_best(out, std::vector<bool>(out.size(), true));
    return out;
}

std::uint64_t count_point_channels(std::span<const TelemetryPoint> points) {
    std::array<bool, kSlotCount> slot_finite{};
    std::map<std::string, std::size_t, std::less<>> ids;
    std::vector<bool> key_finite;
    // The previous point's keys with their ids: most points repeat them position by position.
    std::vector<std::pair<std::string_view, std::size_t>> prev, cur;
    for (const auto& p : points) {
        for (std::size_t s = 0; s < kSlotCount; ++s) {
            if (!slot_finite[s] && p.has_slot(s) && std::isfinite(*p.slot(s))) slot_finite[s] = true;
        }
        cur.clear();
        std::size_t j = 0;
        for (const auto& [key, value] : p.extras) {
            std::size_t id;
            if (j < prev.size() && prev[j].first == key) {
                id = prev[j].second;
            } else {
                auto [it, inserted] = ids.try_emplace(std::string(key), key_finite.size());
                if (inserted) key_finite.push_back(false);
                id = it->second;
            }
            cur.emplace_back(key, id);
            if (!key_finite[id] && std::isfinite(value)) key_finite[id] = true;
            ++j;
        }
        std::swap(prev, cur);
    }
    std::uint64_t count = 0;
    for (bool f : slot_finite) count += f ? 1 : 0;
    for (const auto& [key, id] : ids) {
        if (!key_finite[id]) continue;
        auto slot = slot_from_key(key);
        if (!slot || !slot_finite[static_cast<std::size_t>(*slot)]) ++count;
    }
    return count;
}

}  // namespace velmora::xrk_parser
