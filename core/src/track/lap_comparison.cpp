/*
 * Compares laps by place on the track instead of by clock. aligned_points turns packed channels
 * into rows with a running distance; distance_aligned_delta restarts the comparison lap near the
 * reference's first fix, samples both laps at equal fractions of their own length and smooths the
 * time difference, which calculate_lap_delta pairs with a position. reorigin_laps_to_reference
 * applies the same kind of restart in place to CompareLapTelemetry rows. Both restarts take the
 * last row's distance and time as the lap's totals, so rows must be in driving order.
 */
#include "track/lap_comparison.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "analysis/lap_cut.hpp"

namespace velmora::compare {

namespace {

constexpr double kEarthRadiusM = 6371000.0;
constexpr double kDegToRad = 0.017453292519943295;
// A nearest point farther away than this leaves a lap at its own start, in the delta and in
// reorigin_laps_to_reference alike.
constexpr double kReoriginRadiusM = 15.0;
constexpr double kSampleSpacingM = 2.0;
constexpr std::size_t kMaxIntervals = 100000;
constexpr double kScaleLow = 0.8;
constexpr double kScaleHigh = 1.25;
// Samples taken on each side, so a full window averages 11 samples, about 20 m of the reference at
// 2 m spacing.
constexpr std::ptrdiff_t kSmoothHalfWidth = 5;
constexpr double kGapFloor = 1e-9;

// Seconds from `start` to `t`, whole seconds and nanoseconds apart so years far from the
// epoch keep their precision.
double seconds_between(const UtcTime& start, const UtcTime& t) {
    const std::int64_t whole = t.seconds - start.seconds;
    // May be negative, which corrects the whole seconds: from 10 s + 900000000 ns to 12 s +
    // 100000000 ns gives 2 - 0.8 = 1.2.
    const std::int64_t nanos = static_cast<std::int64_t>(t.nanoseconds) - static_cast<std::int64_t>(start.nanoseconds);
    return static_cast<double>(whole) + static_cast<double>(nanos) / 1e9;
}

// Parallel lists, one entry per row. interpolate reads the first and last entries, so a curve must
// not be empty when it gets there.
struct Curve {
    std::vector<double> distance;
    std::vector<double> time;
};

// Distances never decrease along a curve, so the bracketing points come from a binary search.
double interpolate(const Curve& curve, double x) {
    const auto& d = curve.distance;
    if (x <= d.front()) return curve.time.front();
    if (x >= d.back()) return curve.time.back();
    // x now lies strictly between the two ends, so hi is at least 1 and lo cannot wrap below zero.
    // This needs a finite x, because NaN would fall through both tests above.
    const auto upper = std::lower_bound(d.begin(), d.end(), x);
    const std::size_t hi = static_cast<std::size_t>(upper - d.begin());
    const std::size_t lo = hi - 1;
    double gap = d[hi] - d[lo];
    // Keeps the division below finite where two rows are almost at the same distance; the negated
    // test catches a NaN gap too.
    if (!(gap > kGapFloor)) gap = kGapFloor;
    // With distances 0, 4, 10 and times 0, 1, 3, x = 7 falls between the last two rows and gives 1
    // + 2 * 3 / 6 = 2.
    return curve.time[lo] + (curve.time[hi] - curve.time[lo]) * (x - d[lo]) / gap;
}

// The index of the point nearest (lat, lon) among those with both coordinates; the earlier
// point wins a tie.
template <class Point, class Lat, class Lon>
std::optional<std::pair<std::size_t, double>> nearest_point(std::span<const Point> points, double lat, double lon,
                                                            Lat lat_of, Lon lon_of) {
    // Stays empty when no point has both coordinates; callers then leave the lap's start where it
    // is.
    std::optional<std::pair<std::size_t, double>> best;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const auto& la = lat_of(points[i]);
        const auto& lo = lon_of(points[i]);
        if (!la || !lo) continue;
        const double d = great_circle_m(lat, lon, *la, *lo);
        if (!best || d < best->second) best = std::pair{i, d};
    }
    return best;
}

// The lap-time scale of one lap: its official time over its measured span, kept only inside
// the band that a timing glitch cannot reach.
std::pair<double, bool> lap_time_scale(std::int32_t lap_time_ms, double span_s) {
    // The flag says whether the official time counts. 60000 ms over a measured 58 s gives about
    // 1.034 and is kept; over 40 s it gives 1.5, so the lap stays unscaled and the flag is false.
    if (span_s > 0.0 && lap_time_ms >= 1) {
        const double scale = static_cast<double>(lap_time_ms) / 1000.0 / span_s;
        if (scale >= kScaleLow && scale <= kScaleHigh) return {scale, true};
    }
    return {1.0, false};
}

}  // namespace

double great_circle_m(double lat1, double lon1, double lat2, double lon2) {
    const double phi1 = lat1 * kDegToRad;
    const double phi2 = lat2 * kDegToRad;
    const double dphi = (lat2 - lat1) * kDegToRad;
    const double dlambda = (lon2 - lon1) * kDegToRad;
    const double s1 = std::sin(dphi / 2.0);
    // Squaring the sine of half the angle handles longitudes across the 180 degree line: 179.9 and
    // -179.9 are 359.8 apart, yet the result equals that for 0.2 degrees.
    const double s2 = std::sin(dlambda / 2.0);
    const double a = s1 * s1 + std::cos(phi1) * std::cos(phi2) * s2 * s2;
    // Rounding can carry the argument just past 1, and one NaN would spread into every later
    // distance of the lap.
    const double root = std::clamp(std::sqrt(a), 0.0, 1.0);
    return 2.0 * kEarthRadiusM * std::asin(root);
}

std::vector<AlignedPoint> aligned_points(const telemetry_pack::LapChannels& channels) {
    const auto times = channels.time();
    if (times.empty() || times.size() != channels.row_count) return {};
    const UtcTime start = telemetry_pack::epoch_to_odt(times.front());
    std::vector<AlignedPoint> points;
    points.reserve(times.size());
    double distance = 0.0;
    std::optional<std::pair<double, double>> previous;
    for (std::size_t row = 0; row < times.size(); ++row) {
        AlignedPoint p;
        p.gps_lat = channels.value("gps_lat", row);
        p.gps_lon = channels.value("gps_lon", row);
        // A row without a complete fix repeats the distance so far, and the next fix adds the
        // straight line from the last known one. The total therefore never falls, which the binary
        // search in interpolate depends on.
        if (p.gps_lat && p.gps_lon) {
            if (previous) distance += great_circle_m(previous->first, previous->second, *p.gps_lat, *p.gps_lon);
            previous = std::pair{*p.gps_lat, *p.gps_lon};
        }
        p.elapsed_s = seconds_between(start, telemetry_pack::epoch_to_odt(times[row]));
        p.distance_m = distance;
        p.speed = channels.value("speed", row);
        p.rpm = channels.value("rpm", row);
        p.throttle = channels.value("throttle", row);
        p.brake = channels.value("brake", row);
        p.steering = channels.value("steering", row);
        p.lat_g = channels.value("lat_g", row);
        p.lon_g = channels.value("lon_g", row);
        p.water_temp = channels.value("water_temp", row);
        p.egt = channels.value("egt", row);
        p.cht = channels.value("cht", row);
        p.oil_temp = channels.value("oil_temp", row);
        points.push_back(p);
    }
    return points;
}

std::optional<DistanceDelta> distance_aligned_delta(const ComparedLap& reference, const ComparedLap& comparison) {
    const auto r = reference.points;
    const auto c = comparison.points;
    if (r.empty() || c.empty()) return std::nullopt;

    Curve ref;
    ref.distance.reserve(r.size());
    ref.time.reserve(r.size());
    for (const auto& p : r) {
        ref.distance.push_back(p.distance_m);
        ref.time.push_back(p.elapsed_s);
    }

    // The comparison lap may have been cut at another place of the track: start it again
    // where it passes closest to the reference's first fix.
    std::size_t k = 0;
    bool rebase = false;
    const auto first_fix = std::find_if(r.begin(), r.end(), [](const AlignedPoint& p) { return p.gps_lat && p.gps_lon; });
    if (first_fix != r.end()) {
        const auto nearest = nearest_point<AlignedPoint>(
            c, *first_fix->gps_lat, *first_fix->gps_lon, [](const AlignedPoint& p) -> const auto& { return p.gps_lat; },
            [](const AlignedPoint& p) -> const auto& { return p.gps_lon; });
        // The last row's distance and time are added to the rows that wrap around, so a restart
        // needs both to be positive.
        if (nearest && nearest->second <= kReoriginRadiusM && c.back().distance_m > 0.0 && c.back().elapsed_s > 0.0) {
            k = nearest->first;
            rebase = true;
        }
    }
    Curve cmp;
    Curve raw;
    cmp.distance.reserve(c.size());
    cmp.time.reserve(c.size());
    raw.time.reserve(c.size());
    if (rebase) {
        const double dk = c[k].distance_m;
        const double tk = c[k].elapsed_s;
        const double dlast = c.back().distance_m;
        const double tlast = c.back().elapsed_s;
        for (std::size_t n = 0; n < c.size(); ++n) {
            const std::size_t i = (k + n) % c.size();
            if (i >= k) {
                cmp.distance.push_back(c[i].distance_m - dk);
                cmp.time.push_back(c[i].elapsed_s - tk);
            } else {
                // Rows before k now follow the lap's last row, so the lap's total is added.
                // Distances 0, 100, 200, 300 with k = 1 become 0, 100, 200 and then 300 + 0 - 100
                // = 200: the old end and the old start share one place, and the curve does not
                // fall at the seam.
                cmp.distance.push_back(dlast + c[i].distance_m - dk);
                cmp.time.push_back(tlast + c[i].elapsed_s - tk);
            }
            raw.time.push_back(c[i].elapsed_s);
        }
    } else {
        for (const auto& p : c) {
            cmp.distance.push_back(p.distance_m);
            cmp.time.push_back(p.elapsed_s);
            raw.time.push_back(p.elapsed_s);
        }
    }
    // raw uses the shifted distances but keeps the lap's own clock, so after a restart at k above
    // 0 its times drop back at the seam.
    raw.distance = cmp.distance;

    const double g = ref.distance.back();
    const double f = cmp.distance.back();
    // Also guarantees that the positions handed to interpolate below are finite.
    if (!(std::isfinite(g) && g > 0.0 && std::isfinite(f) && f > 0.0)) return std::nullopt;

    const auto [j, j_counts] = lap_time_scale(reference.lap_time_ms, ref.time.back());
    // The span comes from the restarted clock, the same one comparison_s is sampled on.
    const auto [l, l_counts] = lap_time_scale(comparison.lap_time_ms, cmp.time.back());

    // A 1001 m reference gives 500 intervals and 501 samples. Beyond 200 km the cap holds and the
    // spacing widens instead; applying it before the cast keeps a huge distance within the
    // integer's range. Under 2 m the count would be 0, so the next line raises it to 1.
    const double half = std::min(g / kSampleSpacingM, static_cast<double>(kMaxIntervals));
    const std::size_t n = std::max<std::size_t>(1, static_cast<std::size_t>(half));

    DistanceDelta out;
    out.fractions.resize(n + 1);
    out.reference_s.resize(n + 1);
    out.comparison_s.resize(n + 1);
    out.comparison_raw_s.resize(n + 1);
    std::vector<double> raw_delta(n + 1);
    for (std::size_t s = 0; s <= n; ++s) {
        const double w = static_cast<double>(s) / static_cast<double>(n);
        out.fractions[s] = w;
        out.reference_s[s] = interpolate(ref, g * w);
        // Each lap is read at the fraction of its own length, so laps measured as 1000 m and 1010
        // m still reach their ends together at w = 1.
        out.comparison_s[s] = interpolate(cmp, f * w);
        out.comparison_raw_s[s] = interpolate(raw, f * w);
        // Positive where the comparison lap is behind. Only the delta is scaled; the time lists in
        // the result keep measured seconds.
        raw_delta[s] = l * out.comparison_s[s] - j * out.reference_s[s];
    }

    out.deltas.resize(n + 1);
    const auto count = static_cast<std::ptrdiff_t>(n + 1);
    for (std::ptrdiff_t i = 0; i < count; ++i) {
        // The window shrinks at both ends and the sum is divided by the samples really used: the
        // first entry averages samples 0 to 5, six in all. Reading raw_delta, not the output,
        // keeps smoothed values out of later averages.
        const std::ptrdiff_t lo = std::max<std::ptrdiff_t>(0, i - kSmoothHalfWidth);
        const std::ptrdiff_t hi = std::min<std::ptrdiff_t>(count - 1, i + kSmoothHalfWidth);
        double sum = 0.0;
        for (std::ptrdiff_t m = lo; m <= hi; ++m) sum += raw_delta[static_cast<std::size_t>(m)];
        out.deltas[static_cast<std::size_t>(i)] = sum / static_cast<double>(hi - lo + 1);
    }
    // With both official times trusted the curve ends on their difference, which is what the
    // timing screen shows, not on a smoothed GPS estimate.
    if (j_counts && l_counts) {
        // Official times of 61200 and 60000 ms end the curve on 1.2. Widening before the
        // subtraction prevents 32-bit overflow, and only the last sample is replaced.
        out.deltas.back() =
            static_cast<double>(static_cast<std::int64_t>(comparison.lap_time_ms) - reference.lap_time_ms) / 1000.0;
    }
    out.reference_distance_m = g;
    out.comparison_scale = l;
    return out;
}

std::vector<DeltaSample> calculate_lap_delta(const ComparedLap& reference, const ComparedLap& comparison,
                                             std::string_view align_by) {
    const auto delta = distance_aligned_delta(reference, comparison);
    if (!delta) return {};
    const bool by_distance = align_by == "distance";
    std::vector<DeltaSample> out;
    out.reserve(delta->deltas.size());
    for (std::size_t s = 0; s < delta->deltas.size(); ++s) {
        // By distance, fraction 0.25 of a 1000 m reference is position 250. By time, the scale
        // brings the axis onto the same official clock as the deltas.
        const double position = by_distance ? delta->reference_distance_m * delta->fractions[s]
                                            : delta->comparison_scale * delta->comparison_s[s];
        out.push_back({position, delta->deltas[s]});
    }
    return out;
}

std::optional<double> lap_gate_crossing(std::span<const AlignedPoint> points, const models::StartFinishLine& gate) {
    std::vector<lap_cut::Fix> fixes;
    fixes.reserve(points.size());
    for (const auto& p : points) {
        // Rows missing either coordinate are left out, so the gate search sees complete fixes
        // only, timed by the lap's own elapsed_s.
        if (p.gps_lat && p.gps_lon) fixes.push_back({p.elapsed_s, *p.gps_lat, *p.gps_lon});
    }
    const auto crossings = lap_cut::find_crossings(gate, fixes);
    if (crossings.empty()) return std::nullopt;
    return crossings.front();
}

std::vector<CompareChannel> common_compare_channels(std::span<const std::vector<CompareChannelCandidate>> candidates,
                                                    const std::optional<std::vector<std::string>>& wanted) {
    // Points into the caller's lists, which outlive this call; the result holds copies.
    std::map<std::string, const CompareChannelCandidate*, std::less<>> first_seen;
    std::set<std::string, std::less<>> common;
    bool first_list = true;
    for (const auto& list : candidates) {
        std::set<std::string, std::less<>> keys;
        for (const auto& candidate : list) {
            // try_emplace keeps the earliest entry, so the name and unit come from the first list
            // that offers the key.
            first_seen.try_emplace(candidate.key, &candidate);
            keys.insert(candidate.key);
        }
        // The first list seeds the set, since intersecting with an empty one would always leave
        // nothing.
        if (first_list) {
            common = std::move(keys);
            first_list = false;
        } else {
            std::erase_if(common, [&](const std::string& key) { return !keys.contains(key); });
        }
    }
    // Added only when the lists share something, and before the filter, so a `wanted` list without
    // gps_speed removes it again. Lists {rpm, speed} and {rpm} give gps_speed and rpm.
    if (!common.empty()) common.insert("gps_speed");
    if (wanted) {
        std::erase_if(common, [&](const std::string& key) {
            return std::find(wanted->begin(), wanted->end(), key) == wanted->end();
        });
    }
    std::vector<CompareChannel> out;
    out.reserve(common.size());
    for (const auto& key : common) {  // std::set of std::string orders by bytes
        // This key may have been inserted without any list offering it, in which case
        // first_seen.at would throw, so its label and unit are fixed here.
        if (key == "gps_speed") {
            out.push_back({"gps_speed", "GPS Speed", "km/h"});
            continue;
        }
        const auto* candidate = first_seen.at(key);
        out.push_back({key, candidate->original_name.value_or(key), candidate->unit});
    }
    return out;
}

void reorigin_laps_to_reference(std::vector<CompareLapTelemetry>& laps, const std::optional<UuidBytes>& reference) {
    if (laps.size() < 2) return;
    // Stays 0 when no id is given or no lap carries it.
    std::size_t ref = 0;
    if (reference) {
        for (std::size_t i = 0; i < laps.size(); ++i) {
            if (laps[i].lap_id == *reference) {
                ref = i;
                break;
            }
        }
    }
    const auto& ref_data = laps[ref].data;
    const auto origin =
        std::find_if(ref_data.begin(), ref_data.end(), [](const ComparePoint& p) { return p.gps_lat && p.gps_lon; });
    // Without a reference fix there is no common place, and all laps stay as they are.
    if (origin == ref_data.end()) return;
    const double lat = *origin->gps_lat;
    const double lon = *origin->gps_lon;
    for (std::size_t i = 0; i < laps.size(); ++i) {
        if (i == ref) continue;
        auto& data = laps[i].data;
        if (data.empty()) continue;
        const auto nearest = nearest_point<ComparePoint>(
            data, lat, lon, [](const ComparePoint& p) -> const auto& { return p.gps_lat; },
            [](const ComparePoint& p) -> const auto& { return p.gps_lon; });
        if (!nearest || nearest->second > kReoriginRadiusM) continue;
        if (!(data.back().elapsed_seconds > 0.0 && data.back().distance_meters > 0.0)) continue;
        const std::size_t k = nearest->first;
        // Copied before the loop, which overwrites both row k and the last row while other rows
        // still need the old values.
        const double dk = data[k].distance_meters;
        const double tk = data[k].elapsed_seconds;
        const double dlast = data.back().distance_meters;
        const double tlast = data.back().elapsed_seconds;
        for (std::size_t m = 0; m < data.size(); ++m) {
            if (m >= k) {
                data[m].distance_meters -= dk;
                data[m].elapsed_seconds -= tk;
            } else {
                data[m].distance_meters = dlast + data[m].distance_meters - dk;
                data[m].elapsed_seconds = tlast + data[m].elapsed_seconds - tk;
            }
        }
        // Rotating comes last because the loop tells the two parts apart by their original index.
        // Times 0, 10, 20, 30 with k = 2 become 10, 20, 0, 10 in place, and the rotation puts them
        // in driving order as 0, 10, 10, 20.
        std::rotate(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(k), data.end());
    }
}

}  // namespace velmora::compare
