/*
 * Turns lap records and time-ordered points into laps, working on point indices rather than on
 * times. LapCutter::plan converts each record into a half-open index span, with the out segment
 * first and the in segment last. begin_block then prepares the places of a block's points, built
 * counts each finished point and fills its copies, and finish checks the limits and hands the laps
 * over. The calls must come in that order, with blocks adjoining and points ascending, because the
 * cutter carries its position from call to call. split_into_laps drives the sequence for points
 * that already exist.
 */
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

// Serves latitude directly and longitude after scaling by the cosine of the latitude.
constexpr double kMetresPerDegree = 111320.0;
constexpr double kCrossingReachM = 30.0;

// The double as an int64, saturating; NaN gives 0.
std::int64_t saturate(double x) {
    // NaN fails both range tests below and would reach the cast, which is undefined for it.
    if (std::isnan(x)) return 0;
    // The literal is 2^63. The largest int64 has no exact double, so the test is >= and 2^63
    // itself saturates instead of reaching an undefined cast.
    if (x >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
    if (x <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(x);
}
// Rounds to the nearest millisecond: 61.2346 s gives 61235, where truncation would give 61234.
std::int64_t round_ms(double seconds) { return saturate(std::round(seconds * 1000.0)); }
// (last - first) x 1000 truncated toward zero, in doubles as the lap's own times give it.
std::int64_t truncated_ms(double first, double last) { return saturate(std::trunc((last - first) * 1000.0)); }

int sign_of(double x) { return (x > 0.0) - (x < 0.0); }

// Puts NaN times last and treats them as equal to each other. A plain < on NaN is no valid
// ordering for the sort.
struct PointTimeLess {
    bool operator()(const TelemetryPoint& a, const TelemetryPoint& b) const {
        if (std::isnan(a.time_s)) return false;
        if (std::isnan(b.time_s)) return true;
        return a.time_s < b.time_s;
    }
};

// Asks whether a value is present, not how large it is: a stored speed of 0.0 counts as movement.
// A position needs both latitude and longitude.
bool shows_movement(const TelemetryPoint& p) {
    if (p[Slot::Rpm] || p[Slot::Speed] || p[Slot::GpsSpeed]) return true;
    if (p[Slot::GpsLat] && p[Slot::GpsLon]) return true;
    for (const auto& [key, value] : p.extras) {
        if (key == "velocity" || key == "gps_speed" || key.starts_with("speed")) return true;
    }
    return false;
}

// The record lap with the smallest time of at least 1 ms, the earlier one on ties.
void mark_best(std::vector<ParsedLap>& laps, const std::vector<bool>& is_record) {
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < laps.size(); ++i) {
        // is_record runs parallel to laps. Out and in segments are passed over, so a short one
        // cannot beat a full lap; when nothing qualifies, no lap is marked.
        if (!is_record[i] || laps[i].lap_time_ms < 1) continue;
        if (!best || laps[i].lap_time_ms < laps[*best].lap_time_ms) best = i;
    }
    if (best) laps[*best].is_best_lap = true;
}

}  // namespace

std::expected<std::vector<XrkLap>, ParseError> read_xrk_laps(std::span<const XrkChunk> chunks) {
    std::vector<XrkLap> out;
    for (const auto& c : chunks) {
        // The size test comes before payload[1] is read, and 20 bytes cover the last field, four
        // bytes at offset 16. Chunks that do not qualify are skipped without an error.
        if (!tag_is(c, "LAP") || c.payload.size() < 20 || c.payload[1] != 0) continue;
        const std::uint32_t lap_ms = le_bytes::load_u32(c.payload.data() + 4);
        const std::uint32_t end_ms = le_bytes::load_u32(c.payload.data() + 16);
        // Keeps the unsigned subtraction below from wrapping.
        if (lap_ms == 0 || end_ms < lap_ms) continue;
        if (out.size() >= parse_limits::MAX_PARSE_LAPS.value)
            return std::unexpected(parse_limits::limit_exceeded(parse_limits::MAX_PARSE_LAPS, out.size() + 1));
        // A lap time of 60000 with an end of 95500 gives a start of 35.5 s and an end of 95.5 s.
        // Laps keep the order of their chunks.
        out.push_back(XrkLap{(end_ms - lap_ms) / 1000.0, end_ms / 1000.0, static_cast<std::uint32_t>(out.size() + 1)});
    }
    return out;
}

bool wants_first_lap_refinement(std::span<const XrkChunk> chunks) {
    // Looks at the first payload byte alone, so a chunk that read_xrk_laps rejects can still
    // answer yes.
    return std::any_of(chunks.begin(), chunks.end(),
                       [](const XrkChunk& c) { return tag_is(c, "LAP") && !c.payload.empty() && c.payload[0] == 'W'; });
}

void refine_first_lap_start(std::vector<XrkLap>& laps, std::span<const aim_navsol::GpsSample> fixes,
                            const StartPoint& start) {
    if (laps.empty()) return;
    XrkLap& first = laps.front();
    // A degree of longitude shrinks with latitude: at 60 degrees the cosine is 0.5, so it spans
    // 55660 m.
    const double cos_lat0 = std::cos(start.latitude_deg * (std::numbers::pi / 180.0));
    bool have_prev = false;
    double prev_t = 0.0, prev_east = 0.0, prev_north = 0.0;
    std::optional<double> crossing;
    for (const auto& f : fixes) {
        // The negated comparison also drops a NaN time. A skipped fix leaves the previous one in
        // place, so the next segment bridges the gap.
        if (!f.latitude || !f.longitude || !(f.device_time_s <= first.end_s)) continue;
        const double east = cos_lat0 * kMetresPerDegree * (*f.longitude - start.longitude_deg);
        const double north = (*f.latitude - start.latitude_deg) * kMetresPerDegree;
        const double t = f.device_time_s;
        // The previous fix may lie before the lap's start, as the crossing can still fall inside.
        // A fix exactly on the line has sign 0, which counts as a change of side.
        if (have_prev && t >= first.start_s && east != prev_east && sign_of(east) != sign_of(prev_east)) {
            // Fraction of the way from the previous fix to the line: from -6 m at 10.0 s to 2 m at
            // 10.1 s it is 6 / 8 = 0.75, a crossing at 10.075 s.
            const double r = -prev_east / (east - prev_east);
            const double at = prev_t + (t - prev_t) * r;
            // The interpolated time can still precede the lap, and the track may cross the same
            // line far from the start point, so both are checked. The first crossing that passes
            // ends the search.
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
    // Strict bounds keep the lap from shrinking to zero length.
    if (crossing && *crossing > first.start_s && *crossing < first.end_s) first.start_s = *crossing;
}

std::expected<LapCutter, ParseError> LapCutter::plan(std::span<const double> times, std::span<const XrkLap> laps) {
    using namespace parse_limits;
    LapCutter c;
    const std::size_t n = times.size();
    c.n_ = n;
    // A single span takes every point, and its time comes from the first and last point instead of
    // a record.
    if (laps.empty() || n == 0) {
        c.one_lap_ = true;
        c.spans_.push_back(Span{0, n});
        c.lap_ms_.push_back(n >= 2 ? truncated_ms(times.front(), times.back()) : 0);
    } else {
        // First index whose time is not below t. Used for both ends, it gives a point exactly on a
        // shared boundary to the later lap. NaN times at the end never compare below t, so the
        // search stays valid.
        auto first_not_before = [times](double t) {
            return static_cast<std::size_t>(std::lower_bound(times.begin(), times.end(), t) - times.begin());
        };
        const Span out_segment{0, first_not_before(laps.front().start_s)};
        const Span in_segment{first_not_before(laps.back().end_s), n};
        c.spans_.reserve(laps.size() + 2);
        c.spans_.push_back(out_segment);
        for (const auto& lap : laps) {
            Span r{first_not_before(lap.start_s), first_not_before(lap.end_s)};
            // Span::size subtracts unsigned values, so a record ending before it starts is made
            // empty rather than huge.
            r.hi = std::max(r.hi, r.lo);
            c.spans_.push_back(r);
        }
        c.spans_.push_back(in_segment);

        // A point shared by overlapping records counts once for each, so the rows can exceed n.
        // The check runs before the reservations below.
        std::uint64_t rows = 0;
        for (const auto& r : c.spans_) rows += r.size();
        if (auto r = check(MAX_PARSE_POINTS, rows); !r) return std::unexpected(r.error());

        // A running sum of these gives the number of records holding a point. Records [2,5) and
        // [4,8) give 1 at points 2 and 3, 2 at point 4, 1 from 5 to 7 and 0 at 8. The extra entry
        // takes an end at n.
        c.record_edges_.assign(n + 1, 0);
        for (std::size_t k = 1; k + 1 < c.spans_.size(); ++k) {
            c.record_edges_[c.spans_[k].lo] += 1;
            c.record_edges_[c.spans_[k].hi] -= 1;
        }
        // The out lap runs to the first record's start, not to its own last point, and is 0 when
        // the points begin later than that.
        c.lap_ms_.push_back(round_ms(std::max(laps.front().start_s - times.front(), 0.0)));
        for (const auto& lap : laps) c.lap_ms_.push_back(round_ms(lap.end_s - lap.start_s));
        c.lap_ms_.push_back(in_segment.size() >= 2 ? truncated_ms(times[in_segment.lo], times[in_segment.hi - 1]) : 0);
    }
    c.points_.resize(c.spans_.size());
    // Reserving the full size is required, not just faster: begin_block keeps pointers into these
    // vectors while it goes on growing them, and a reallocation would leave them dangling.
    for (std::size_t k = 0; k < c.spans_.size(); ++k) c.points_[k].reserve(c.spans_[k].size());
    c.by_start_.resize(c.spans_.size());
    for (std::size_t k = 0; k < c.by_start_.size(); ++k) c.by_start_[k] = k;
    // begin_block activates spans with one forward pass, which needs them by ascending first
    // point.
    std::stable_sort(c.by_start_.begin(), c.by_start_.end(),
                     [&c](std::size_t a, std::size_t b) { return c.spans_[a].lo < c.spans_[b].lo; });
    return c;
}

// Discards the previous block's pointers and pending copies, so that block must be fully built by
// now. The active spans and the record count carry over, which is why no point may be skipped
// between blocks.
void LapCutter::begin_block(std::size_t b0, std::size_t b1) {
    b0_ = b0;
    primary_.assign(b1 - b0, nullptr);
    cover_.assign(b1 - b0, 0);
    copies_.clear();
    next_copy_ = 0;
    // With an out segment [0,2), records [2,5) and [4,8) and an in segment from 8, ten points form
    // the runs 0-1, 2-3, 4, 5-7 and 8-9. Point 4 is built in the second record and copied to the
    // first.
    for (std::size_t i = b0; i < b1;) {
        while (next_start_ < by_start_.size() && spans_[by_start_[next_start_]].lo <= i)
            active_.push_back(static_cast<std::uint32_t>(by_start_[next_start_++]));
        // Runs after the activation so that empty spans go at once. Left in, their end would hold
        // the run at i and the loop would not advance.
        std::erase_if(active_, [this, i](std::uint32_t k) { return spans_[k].hi <= i; });
        // The laps that hold this point hold every point up to the next lap edge: the points
        // are laid out a run at a time, not one by one.
        std::size_t end = b1;
        if (next_start_ < by_start_.size()) end = std::min(end, spans_[by_start_[next_start_]].lo);
        for (const std::uint32_t k : active_) end = std::min(end, spans_[k].hi);
        if (!one_lap_) {
            record_cover_ += record_edges_[i];  // no record begins or ends inside the run
            std::fill(cover_.begin() + static_cast<std::ptrdiff_t>(i - b0),
                      cover_.begin() + static_cast<std::ptrdiff_t>(end - b0), static_cast<std::uint32_t>(record_cover_));
        }
        // Points in a gap between records keep a null primary_.
        if (active_.empty()) {
            i = end;
            continue;
        }
        // The last lap that holds a point keeps the point itself; earlier ones get copies. Every
        // lap's place for the point is made now, so that each lap's points stay in time order.
        const std::uint32_t keeper = *std::max_element(active_.begin(), active_.end());
        for (const std::uint32_t k : active_) {
            std::vector<TelemetryPoint>& lap = points_[k];
            const std::size_t first = lap.size();
            lap.resize(first + (end - i));
            for (std::size_t j = i; j < end; ++j) {
                TelemetryPoint* at = &lap[first + (j - i)];
                if (k == keeper) {
                    primary_[j - b0] = at;
                } else {
                    copies_.push_back(Copy{j, at});
                }
            }
        }
        i = end;
    }
    // Copies are made in point order below, whatever order the laps were laid out in.
    std::stable_sort(copies_.begin(), copies_.end(), [](const Copy& a, const Copy& b) { return a.point < b.point; });
}

// Must be called for every point in ascending order, including those no lap keeps.
void LapCutter::built(std::size_t i, const TelemetryPoint& p) {
    if (!one_lap_) {
        // A point counts once per record holding it, and once when none does.
        const std::uint64_t times = std::max<std::uint32_t>(cover_[i - b0_], 1);
        // A point with 12 extras adds 24 when two records hold it.
        std::uint64_t add = 0;
        if (__builtin_mul_overflow(static_cast<std::uint64_t>(p.extras.size()), times, &add) ||
            __builtin_add_overflow(values_, add, &values_))
            values_ = parse_limits::kOverflowCount;
    }
    // The cursor waits for its own point: if one with copies were passed over, the rest of the
    // block's copies would not be made.
    for (; next_copy_ < copies_.size() && copies_[next_copy_].point == i; ++next_copy_) *copies_[next_copy_].to = p;
}

// Moves the points out of the cutter, so it can run only once.
std::expected<std::vector<ParsedLap>, ParseError> LapCutter::finish(std::uint64_t channel_count) && {
    using namespace parse_limits;
    if (one_lap_) {
        if (auto r = check_cells({1, n_, n_, channel_count}); !r) return std::unexpected(r.error());
        std::vector<ParsedLap> out(1);
        out[0].points = std::move(points_[0]);
        out[0].lap_time_ms = lap_ms_[0];
        out[0].lap_number = 1;
        out[0].is_best_lap = true;  // the file's only lap, whatever its time
        return out;
    }
    // Values are checked before idle segments are dropped, so their points count here too.
    if (auto r = check(MAX_PARSE_VALUES, values_); !r) return std::unexpected(r.error());

    auto moving = [](const std::vector<TelemetryPoint>& points) {
        return std::any_of(points.begin(), points.end(), shows_movement);
    };
    const std::size_t in = spans_.size() - 1;
    std::vector<std::size_t> kept;
    std::vector<bool> is_record;
    for (std::size_t k = 0; k < spans_.size(); ++k) {
        // Only the first and last spans can be dropped; a record stays even without points.
        const bool segment = k == 0 || k == in;
        if (segment && !moving(points_[k])) continue;
        kept.push_back(k);
        is_record.push_back(!segment);
    }
    LapCellCounts counts;
    counts.laps = kept.size();
    for (const std::size_t k : kept) {
        // Counts kept laps only, unlike the value check above.
        counts.longest_lap_rows = std::max<std::uint64_t>(counts.longest_lap_rows, spans_[k].size());
        counts.total_rows += spans_[k].size();
    }
    counts.channels = channel_count;
    if (auto r = check_cells(counts); !r) return std::unexpected(r.error());

    std::vector<ParsedLap> out(kept.size());
    for (std::size_t r = 0; r < kept.size(); ++r) {
        out[r].points = std::move(points_[kept[r]]);
        out[r].lap_time_ms = lap_ms_[kept[r]];
        // Numbers follow the kept laps: with an out lap kept, the first record becomes lap 2.
        out[r].lap_number = static_cast<std::uint32_t>(r + 1);
    }
    mark_best(out, is_record);
    return out;
}

std::expected<std::vector<ParsedLap>, ParseError> split_into_laps(std::vector<TelemetryPoint> points,
                                                                  std::span<const XrkLap> laps,
                                                                  std::optional<std::uint64_t> channel_count) {
    // Points already in order, the cheap case to test, skip the sort. Stability keeps points of
    // equal time in their given order.
    if (!std::is_sorted(points.begin(), points.end(), PointTimeLess{}))
        std::stable_sort(points.begin(), points.end(), PointTimeLess{});
    // Has to happen before the loop below moves the points away.
    const std::uint64_t channels = channel_count ? *channel_count : count_point_channels(points);
    std::vector<double> times(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) times[i] = points[i].time_s;
    auto cutter = LapCutter::plan(times, laps);
    if (!cutter) return std::unexpected(cutter.error());
    // The plan holds indices, not times, so this memory can be released before the laps fill.
    std::vector<double>().swap(times);
    cutter->begin_block(0, points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (TelemetryPoint* to = cutter->point(i)) {
            *to = std::move(points[i]);
            // Passes the moved-to point, since points[i] no longer holds the extras to count and
            // copy.
            cutter->built(i, *to);
        } else {
            // No lap keeps this point, but its values still count towards the limit.
            cutter->built(i, points[i]);
        }
    }
    return std::move(*cutter).finish(channels);
}

std::vector<ParsedLap> laps_without_points(std::span<const XrkLap> laps) {
    std::vector<ParsedLap> out(laps.size());
    for (std::size_t i = 0; i < laps.size(); ++i) {
        out[i].lap_time_ms = round_ms(laps[i].end_s - laps[i].start_s);
        out[i].lap_number = static_cast<std::uint32_t>(i + 1);
    }
    // Every lap here is a record, so all of them can be the best.
    mark_best(out, std::vector<bool>(out.size(), true));
    return out;
}

// Counts the slots and extra keys that hold a finite value at least once. Each key gets a small
// id, so its finite flag is an array entry.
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
            // A match at the same position reuses the id and spares the map lookup; one differing
            // key costs only its own lookup.
            if (j < prev.size() && prev[j].first == key) {
                id = prev[j].second;
            } else {
                // A new key's id is the current size of key_finite, which grows only on insertion,
                // so ids and flags stay in step.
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
        // A key that maps to a slot already counted adds nothing. If that slot never held a finite
        // value, the key counts on its own.
        auto slot = slot_from_key(key);
        if (!slot || !slot_finite[static_cast<std::size_t>(*slot)]) ++count;
    }
    return count;
}

}  // namespace velmora::xrk_parser
