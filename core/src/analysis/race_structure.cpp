#include "analysis/race_structure.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/models.hpp"
#include "base/numeric.hpp"

namespace velmora::race_structure {

namespace {

using detail::path_bounds;
using detail::path_length_m;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNearStartM = 30.0;

// Percentile p of the non-negative values: the element at the rounded index; 0 for none.
double percentile_rounded(std::span<const RaceFix> fixes, double p) {
    std::vector<double> v;
    v.reserve(fixes.size());
    for (const auto& f : fixes) {
        if (f.speed >= 0.0) v.push_back(f.speed);
    }
    if (v.empty()) return 0.0;
    const std::size_t n = v.size();
    const auto index = std::min(numeric::round_saturating<std::size_t>(p * static_cast<double>(n - 1)), n - 1);
    auto it = v.begin() + static_cast<std::ptrdiff_t>(index);
    std::nth_element(v.begin(), it, v.end());
    return *it;
}

struct Trace {
    bool has_track = false;
    double end_speed = 0.0;
    double end_distance = kInf;
    double middle_speed = 0.0;
    // The path length lies in [path_lo, path_hi]; both are the path length once exact.
    double path_lo = 0.0;
    double path_hi = 0.0;
    bool path_exact = true;
    bool near_start = false;
    bool crawled = false;
};

Trace trace_of(const RaceLap& lap, double start_lat, double start_lon, double crawl) {
    Trace t;
    const auto& fx = lap.fixes;
    const std::size_t c = fx.size();
    if (c < 2) return t;
    t.has_track = true;

    const std::size_t d = std::max<std::size_t>(c / 20, 1);
    double sum = 0.0;
    for (std::size_t i = c - d; i < c; ++i) sum += fx[i].speed;
    t.end_speed = sum / static_cast<double>(d);

    t.end_distance = models::great_circle_m(fx.back().lat, fx.back().lon, start_lat, start_lon);

    // Indices ⌊0.55 c⌋ up to max(⌊0.9 c⌋, ⌊0.55 c⌋ + 1), exclusive; c ≥ 2 keeps both within c.
    const std::size_t from = (c * 55) / 100;
    const std::size_t to = std::min(std::max((c * 9) / 10, from + 1), c);
    std::vector<double> middle;
    middle.reserve(to - from);
    for (std::size_t i = from; i < to; ++i) {
        if (fx[i].speed >= 0.0) middle.push_back(fx[i].speed);
    }
    t.middle_speed = numeric::median_upper(std::move(middle));

    if (const auto bounds = path_bounds(fx)) {
        t.path_lo = bounds->lo;
        t.path_hi = bounds->hi;
        t.path_exact = false;
    } else {
        t.path_lo = t.path_hi = path_length_m(fx);
    }

    t.near_start = t.end_distance <= kNearStartM;
    t.crawled = t.middle_speed < crawl;
    return t;
}

}  // namespace

RaceLap race_lap_from(std::span<const TelemetryPoint> samples, std::int32_t lap_number, std::int32_t lap_time_ms) {
    RaceLap lap;
    lap.lap_number = lap_number;
    lap.lap_time_ms = lap_time_ms;
    lap.fixes.reserve(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        fetch_point_ahead(samples, i);
        const auto& s = samples[i];
        const std::optional<double> speed = s[Slot::GpsSpeed];
        const std::optional<double> lat = s[Slot::GpsLat];
        const std::optional<double> lon = s[Slot::GpsLon];
        if (speed && lat && lon) lap.fixes.push_back({*speed, *lat, *lon});
    }
    return lap;
}

namespace detail {

// The sum of great_circle_m between consecutive finite fixes, with the same operations in
// the same order, inline: four library calls a fix, so it runs only where the bounds below
// leave a decision open. A logger holds its GPS values between fixes, so a coordinate that
// did not change reuses its cosine, and sin(±0) is skipped as the +0 its square is.
double path_length_m(std::span<const RaceFix> fixes) {
    using models::kDegToRad;
    double sum = 0.0;
    bool have_prev = false;
    double prev_lat = 0.0;
    double prev_lon = 0.0;
    double prev_cos = 1.0;
    for (const auto& f : fixes) {
        if (!std::isfinite(f.lat) || !std::isfinite(f.lon)) continue;
        if (!have_prev) {
            have_prev = true;
            prev_lat = f.lat;
            prev_lon = f.lon;
            prev_cos = std::cos(f.lat * kDegToRad);
            continue;
        }
        const double dp = (f.lat - prev_lat) * kDegToRad;
        const double dl = (f.lon - prev_lon) * kDegToRad;
        const double cos_lat = f.lat == prev_lat ? prev_cos : std::cos(f.lat * kDegToRad);
        if (dp != 0.0 || dl != 0.0) {
            double s1_sq = 0.0;
            if (dp != 0.0) {
                const double s1 = std::sin(dp / 2.0);
                s1_sq = s1 * s1;
            }
            double a = s1_sq;
            if (dl != 0.0) {
                const double s2 = std::sin(dl / 2.0);
                a = s1_sq + prev_cos * cos_lat * s2 * s2;
            }
            sum += 12742000.0 * std::asin(std::sqrt(a));
        }
        prev_lat = f.lat;
        prev_lon = f.lon;
        prev_cos = cos_lat;
    }
    return sum;
}

// Bounds on path_length_m that take no library call per fix, for a lap whose fixes lie close
// together well away from the poles; none otherwise. On such a lap a step of the haversine
// sum equals 12742000 × √((Δφ/2)² + cos φ₁ cos φ₂ (Δλ/2)²) to within 1e-7 of itself (sin and
// asin of angles below 1e-3 rad differ from the angle by less than that; cos φ comes from its
// second-order series about the lap's first latitude, off by less than 1e-9 within 0.05°), and
// the rounding of either sum over up to 10⁷ steps stays below 1e-8 of it: bounds 1e-6 apart
// from the estimate hold the exact sum. A path is positive exactly when the lower bound is:
// both sums have a positive step exactly where a coordinate changes, and the smallest change
// allowed keeps every square far above the underflow.
std::optional<PathBounds> path_bounds(std::span<const RaceFix> fixes) {
    using models::kDegToRad;
    constexpr double kMaxDegrees = 0.05;   // step, and distance from the first latitude
    constexpr double kMinChange = 1e-100;  // degrees
    constexpr double kMargin = 1e-6;
    if (fixes.size() > 10'000'000) return std::nullopt;
    auto finite = [](const RaceFix& f) { return std::isfinite(f.lat) && std::isfinite(f.lon); };
    auto first = std::find_if(fixes.begin(), fixes.end(), finite);
    if (first == fixes.end()) return PathBounds{};
    const double lat_ref = first->lat;
    if (!(std::fabs(lat_ref) <= 79.0)) return std::nullopt;
    const double cos_ref = std::cos(lat_ref * kDegToRad);
    const double sin_ref = std::sin(lat_ref * kDegToRad);
    // The limits a step and its fix keep, and one step of the estimate, for the walks one fix
    // at a time.
    auto change_ok = [](double d) {
        const double m = std::fabs(d);
        return m <= kMaxDegrees && (m == 0.0 || m >= kMinChange);
    };
    auto near_ref = [lat_ref](double lat) { return std::fabs(lat - lat_ref) <= kMaxDegrees; };
    auto cos_at = [&](double lat) {
        const double delta = (lat - lat_ref) * kDegToRad;
        return cos_ref - sin_ref * delta - cos_ref * 0.5 * delta * delta;
    };
    auto step = [](double dlat, double dlon, double cos_before, double cos_lat) {
        const double x = dlat * (kDegToRad * 0.5);
        const double y = dlon * (kDegToRad * 0.5);
        return std::sqrt(x * x + cos_before * cos_lat * (y * y));
    };
    auto bounds_of = [](double sum) {
        const double estimate = 12742000.0 * sum;
        return PathBounds{estimate * (1.0 - kMargin), estimate * (1.0 + kMargin)};
    };
#if defined(__SSE2__)
    if (first == fixes.begin() && fixes.size() >= 3) {
        // The usual lap, every fix finite: two steps at a time and no branch per fix (the
        // estimate's rounding is far inside the margin). A fix that is not finite or breaks a
        // limit sends the lap to the careful walk below.
        const __m128d limit = _mm_set1_pd(kMaxDegrees);
        const __m128d tiny = _mm_set1_pd(kMinChange);
        const __m128d zero = _mm_setzero_pd();
        const __m128d sign = _mm_set1_pd(-0.0);
        const __m128d ref = _mm_set1_pd(lat_ref);
        const __m128d rad = _mm_set1_pd(kDegToRad);
        const __m128d half_rad = _mm_set1_pd(kDegToRad * 0.5);
        const __m128d c0 = _mm_set1_pd(cos_ref);
        const __m128d s0 = _mm_set1_pd(sin_ref);
        const __m128d c0_half = _mm_set1_pd(cos_ref * 0.5);
        auto out_of = [&](__m128d d, __m128d m) {
            const __m128d a = _mm_andnot_pd(sign, d);
            return _mm_or_pd(_mm_cmpnle_pd(a, m), _mm_and_pd(_mm_cmplt_pd(a, tiny), _mm_cmpneq_pd(a, zero)));
        };
        __m128d bad = zero;
        __m128d sum = zero;
        __m128d prev_cos = _mm_set_pd(cos_ref, cos_ref);  // the high lane: the fix before the pair
        std::size_t i = 1;
        for (; i + 1 < fixes.size(); i += 2) {
            const __m128d lat = _mm_set_pd(fixes[i + 1].lat, fixes[i].lat);
            const __m128d lon = _mm_set_pd(fixes[i + 1].lon, fixes[i].lon);
            const __m128d lat_before = _mm_set_pd(fixes[i].lat, fixes[i - 1].lat);
            const __m128d lon_before = _mm_set_pd(fixes[i].lon, fixes[i - 1].lon);
            const __m128d dlat = _mm_sub_pd(lat, lat_before);
            const __m128d dlon = _mm_sub_pd(lon, lon_before);
            const __m128d from_ref = _mm_sub_pd(lat, ref);
            bad = _mm_or_pd(bad, _mm_or_pd(out_of(dlat, limit), out_of(dlon, limit)));
            bad = _mm_or_pd(bad, _mm_cmpnle_pd(_mm_andnot_pd(sign, from_ref), limit));
            const __m128d delta = _mm_mul_pd(from_ref, rad);
            const __m128d cos_lat = _mm_sub_pd(_mm_sub_pd(c0, _mm_mul_pd(s0, delta)),
                                               _mm_mul_pd(_mm_mul_pd(c0_half, delta), delta));
            const __m128d cos_before = _mm_shuffle_pd(prev_cos, cos_lat, 1);  // {prev high, this low}
            const __m128d x = _mm_mul_pd(dlat, half_rad);
            const __m128d y = _mm_mul_pd(dlon, half_rad);
            const __m128d a =
                _mm_add_pd(_mm_mul_pd(x, x), _mm_mul_pd(_mm_mul_pd(cos_before, cos_lat), _mm_mul_pd(y, y)));
            sum = _mm_add_pd(sum, _mm_sqrt_pd(_mm_andnot_pd(sign, a)));
            prev_cos = cos_lat;
        }
        double lanes[2];
        _mm_storeu_pd(lanes, sum);
        double total = lanes[0] + lanes[1];
        bool any_bad = _mm_movemask_pd(bad) != 0;
        if (i < fixes.size()) {
            const RaceFix& f = fixes[i];
            const RaceFix& before = fixes[i - 1];
            const double dlat = f.lat - before.lat;
            const double dlon = f.lon - before.lon;
            any_bad = any_bad || !change_ok(dlat) || !change_ok(dlon) || !near_ref(f.lat);
            _mm_storeu_pd(lanes, prev_cos);
            total += step(dlat, dlon, lanes[1], cos_at(f.lat));
        }
        if (!any_bad) return bounds_of(total);
    }
#endif
    double prev_lat = first->lat;
    double prev_lon = first->lon;
    double prev_cos = cos_ref;
    double sum = 0.0;
    for (auto it = first + 1; it != fixes.end(); ++it) {
        if (!finite(*it)) continue;
        const double dlat = it->lat - prev_lat;
        const double dlon = it->lon - prev_lon;
        if (!change_ok(dlat) || !change_ok(dlon) || !near_ref(it->lat)) return std::nullopt;
        const double cos_lat = cos_at(it->lat);
        sum += step(dlat, dlon, prev_cos, cos_lat);
        prev_lat = it->lat;
        prev_lon = it->lon;
        prev_cos = cos_lat;
    }
    return bounds_of(sum);
}

}  // namespace detail

std::string_view uncertain_reason_text(UncertainReason reason) {
    switch (reason) {
        case UncertainReason::CrawlThreshold: return "crawl_threshold";
        case UncertainReason::NearLine: return "near_line";
        case UncertainReason::FragmentThreshold: return "fragment_threshold";
    }
    return "near_line";
}

RaceStructure detect_race_structure(std::span<const RaceLap> laps) {
    if (laps.empty()) return {};

    // Start point: the upper medians of the tracked laps' first latitudes and longitudes.
    std::size_t tracked = 0;
    std::vector<double> first_lats;
    std::vector<double> first_lons;
    for (const auto& lap : laps) {
        if (lap.fixes.size() < 2) continue;
        ++tracked;
        if (std::isfinite(lap.fixes.front().lat)) first_lats.push_back(lap.fixes.front().lat);
        if (std::isfinite(lap.fixes.front().lon)) first_lons.push_back(lap.fixes.front().lon);
    }
    if (tracked < 2 || first_lats.empty() || first_lons.empty()) return {};
    const double start_lat = numeric::median_upper(std::move(first_lats));
    const double start_lon = numeric::median_upper(std::move(first_lons));

    std::vector<double> tops;
    for (const auto& lap : laps) {
        if (!lap.fixes.empty()) tops.push_back(percentile_rounded(lap.fixes, 0.9));
    }
    const double typical_top = numeric::median_upper(std::move(tops));
    if (!(typical_top > 0.0)) return {};
    const double crawl = 0.45 * typical_top;

    const std::size_t n = laps.size();
    std::vector<Trace> traces;
    traces.reserve(n);
    for (const auto& lap : laps) traces.push_back(trace_of(lap, start_lat, start_lon, crawl));

    auto clean = [&](std::size_t i) { return traces[i].near_start && !traces[i].crawled; };
    std::vector<double> clean_times;
    for (std::size_t i = 0; i < n; ++i) {
        if (clean(i) && laps[i].lap_time_ms > 0) clean_times.push_back(laps[i].lap_time_ms);
    }
    const double typical_time = numeric::median_upper(std::move(clean_times));

    // The typical lap distance lies in [typical_path_lo, typical_path_hi]: an upper median
    // never decreases when one of its values grows. Path lengths are made exact only where
    // their bounds leave a decision open.
    double typical_path_lo = 0.0;
    double typical_path_hi = 0.0;
    auto bound_typical_path = [&] {
        std::vector<double> los;
        std::vector<double> his;
        for (std::size_t i = 0; i < n; ++i) {
            if (clean(i) && laps[i].lap_time_ms > 0 && traces[i].path_lo > 0.0) {
                los.push_back(traces[i].path_lo);
                his.push_back(traces[i].path_hi);
            }
        }
        typical_path_lo = numeric::median_upper(std::move(los));
        typical_path_hi = numeric::median_upper(std::move(his));
    };
    bound_typical_path();
    bool all_exact = std::all_of(traces.begin(), traces.end(), [](const Trace& t) { return t.path_exact; });
    auto make_exact = [&] {
        if (all_exact) return;
        for (std::size_t i = 0; i < n; ++i) {
            if (!traces[i].path_exact) {
                traces[i].path_lo = traces[i].path_hi = path_length_m(laps[i].fixes);
                traces[i].path_exact = true;
            }
        }
        all_exact = true;
        bound_typical_path();
    };
    // path length of lap i < typical lap distance / 2
    auto shorter_than_half_typical = [&](std::size_t i) {
        if (traces[i].path_hi < typical_path_lo / 2.0) return true;
        if (traces[i].path_lo >= typical_path_hi / 2.0) return false;
        make_exact();
        return traces[i].path_lo < typical_path_lo / 2.0;
    };
    auto time_of = [&](std::size_t i) { return static_cast<double>(laps[i].lap_time_ms); };
    auto timed = [&](std::size_t i) { return laps[i].lap_time_ms > 0; };

    std::vector<LapType> roles(n, LapType::Racing);

    // Formation run.
    std::size_t s = 0;
    if (n >= 2 && traces[0].near_start && !traces[0].crawled && traces[1].near_start && traces[1].crawled) {
        roles[0] = LapType::OutLap;
        s = 1;
    }
    std::size_t run_end = s;
    while (run_end < n && traces[run_end].near_start && traces[run_end].crawled &&
           (!(typical_time > 0.0) || time_of(run_end) >= typical_time / 2.0)) {
        roles[run_end] = LapType::Formation;
        ++run_end;
    }
    const bool is_race = run_end > s && run_end < n;

    // Laps that end away from the line.
    for (std::size_t i = 0; i < n; ++i) {
        const auto& t = traces[i];
        if (t.has_track && !t.near_start) {
            roles[i] = typical_time > 0.0 && timed(i) && time_of(i) < 0.6 * typical_time ? LapType::Dnf
                                                                                          : LapType::InLap;
        } else if (i == n - 1 && !t.has_track && typical_time > 0.0 && timed(i) &&
                   time_of(i) > 1.12 * typical_time) {
            roles[i] = LapType::InLap;
        }
    }

    if (!is_race) {
        for (std::size_t i = 0; i < n; ++i) {
            const auto& t = traces[i];
            // A positive lower bound is exactly a positive path length.
            const bool fragment = roles[i] == LapType::Racing && typical_time > 0.0 && typical_path_lo > 0.0 &&
                                  timed(i) && t.path_lo > 0.0 && time_of(i) < typical_time / 2.0 &&
                                  shorter_than_half_typical(i);
            if (!fragment) continue;
            if (i == 0) {
                roles[i] = t.near_start ? LapType::OutLap : LapType::Dnf;
            } else if (!t.near_start) {
                roles[i] = LapType::Dnf;
            } else if (i == n - 1) {
                roles[i] = LapType::InLap;
            }
        }
        if (roles[0] == LapType::Racing) roles[0] = LapType::OutLap;
        const auto& last = traces[n - 1];
        if (roles[n - 1] == LapType::Racing && last.near_start &&
            (last.end_speed < crawl ||
             (typical_time > 0.0 && timed(n - 1) && time_of(n - 1) > 1.12 * typical_time))) {
            roles[n - 1] = LapType::InLap;
        }
    }

    if (std::none_of(roles.begin(), roles.end(), [](LapType t) { return t == LapType::Racing; })) {
        // Greatest by (ends near the start, path length, the smaller lap time); later wins a tie.
        make_exact();
        std::size_t best = 0;
        for (std::size_t i = 1; i < n; ++i) {
            const auto& a = traces[i];
            const auto& b = traces[best];
            if (a.near_start != b.near_start) {
                if (a.near_start) best = i;
                continue;
            }
            if (a.path_lo != b.path_lo) {
                if (a.path_lo > b.path_lo) best = i;
                continue;
            }
            if (laps[i].lap_time_ms <= laps[best].lap_time_ms) best = i;
        }
        roles[best] = LapType::Racing;
    }

    RaceStructure out;
    out.is_race = is_race;
    out.laps.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto& t = traces[i];
        const bool near_line_band = t.end_distance >= 15.0 && t.end_distance <= 45.0;
        std::optional<UncertainReason> reason;
        if (t.near_start) {
            if (crawl > 0.0 && std::fabs(t.middle_speed - crawl) <= 0.2 * crawl) {
                reason = UncertainReason::CrawlThreshold;
            } else if (near_line_band) {
                reason = UncertainReason::NearLine;
            }
        } else if (t.has_track && timed(i) && typical_time > 0.0 && 0.5 * typical_time <= time_of(i) &&
                   time_of(i) <= 0.7 * typical_time) {
            reason = UncertainReason::FragmentThreshold;
        } else if (near_line_band) {
            reason = UncertainReason::NearLine;
        }
        out.laps.push_back({laps[i].lap_number, roles[i], reason});
    }
    return out;
}

}  // namespace velmora::race_structure
