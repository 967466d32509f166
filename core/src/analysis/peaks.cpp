/*
 * Reduces the laps' channel columns to one set of session extremes in a single pass over the rows.
 * Each lap's columns are wrapped in views that turn gaps and NaN into no value, and the rows feed
 * shared sample lists and running extremes. Only after the last lap are the lists sorted and their
 * percentiles taken, since the percentile function needs ascending input. The spike flags come
 * last because they compare raw maxima with those percentiles.
 */
#include "analysis/peaks.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <vector>

#include "base/numeric.hpp"

namespace velmora::peaks {

namespace {

using telemetry_pack::LapChannels;

// A channel's column and the rule for sample i: a value when the column reaches i and the
// entry is not NaN.
class Channel {
public:
    Channel() = default;
    // A key the lap lacks leaves the span empty, so at() gives no value for it. The span copies
    // nothing, so the lap's column storage must outlive the Channel.
    Channel(const LapChannels& lap, std::string_view key) {
        auto it = lap.columns.find(key);
        if (it != lap.columns.end()) values_ = it->second;
    }
    std::optional<double> at(std::size_t i) const {
        // Infinite entries pass this test; callers that can't use them check isfinite themselves.
        if (i >= values_.size() || std::isnan(values_[i])) return std::nullopt;
        return values_[i];
    }
    bool has_finite() const {
        return std::any_of(values_.begin(), values_.end(), [](double v) { return std::isfinite(v); });
    }

private:
    std::span<const double> values_;
};

// "primary" when its channel has a finite value in the lap, else "fallback" under the same
// test, else no channel.
Channel choose(const LapChannels& lap, std::string_view primary, std::string_view fallback) {
    // The choice is made per lap for the whole column: one finite entry is enough to pick the
    // primary, and its gaps are not filled from the fallback.
    Channel first(lap, primary);
    if (first.has_finite()) return first;
    Channel second(lap, fallback);
    if (second.has_finite()) return second;
    return Channel();
}

// Running extreme that stays empty until the first value that is not NaN, so no data differs from
// an extreme of 0.
struct Extreme {
    std::optional<double> value;
    void max(double v) {
        if (!std::isnan(v) && (!value || v > *value)) value = v;
    }
    void min(double v) {
        if (!std::isnan(v) && (!value || v < *value)) value = v;
    }
};

}  // namespace

std::optional<double> interpolated_percentile(std::span<const double> sorted, double p) {
    // Must come first: size() - 1 would wrap round for an empty span.
    if (sorted.empty()) return std::nullopt;
    // Fractional rank: 5 values at p = 0.98 give x = 3.92, so the result lies 0.92 of the way from
    // sorted[3] to sorted[4].
    const double x = p * static_cast<double>(sorted.size() - 1);
    const double lo_f = std::floor(x);
    const double hi_f = std::ceil(x);
    const auto lo = std::min(numeric::saturating_cast<std::size_t>(lo_f), sorted.size() - 1);
    const auto hi = std::min(numeric::saturating_cast<std::size_t>(hi_f), sorted.size() - 1);
    // Equal neighbours skip the interpolation, which adds exactly 0 for finite values and
    // would turn infinite ones into NaN.
    if (lo == hi || sorted[lo] == sorted[hi]) return sorted[lo];
    return sorted[lo] + (x - lo_f) * (sorted[hi] - sorted[lo]);
}

SessionPeaks session_peaks_from_laps(std::span<const LapChannels> laps) {
    SessionPeaks out;
    std::vector<double> rpms;
    std::vector<double> egts;
    std::vector<double> waters;
    Extreme speed_max;
    Extreme rpm_raw_max;
    Extreme egt_raw_max;
    Extreme lateral_max;
    Extreme braking_min;

    for (const auto& lap : laps) {
        const Channel speed(lap, "speed");
        const Channel gps_speed(lap, "gps_speed");
        const Channel rpm(lap, "rpm");
        const Channel egt(lap, "egt");
        const Channel water(lap, "water_temp");
        const Channel lateral = choose(lap, "lat_g", "gps_latacc");
        const Channel longitudinal = choose(lap, "lon_g", "gps_lonacc");

        for (std::uint64_t row = 0; row < lap.row_count; ++row) {
            const auto i = static_cast<std::size_t>(row);
            // A missing speed counts as 0, so a row with neither channel still feeds 0 into
            // speed_max.
            const double s = std::max(speed.at(i).value_or(0.0), gps_speed.at(i).value_or(0.0));
            speed_max.max(s);
            if (auto r = rpm.at(i)) {
                rpm_raw_max.max(*r);
                // The raw maximum above takes readings this filter drops. NaN never gets here,
                // which the sort below relies on.
                if (*r > 0.0) rpms.push_back(*r);
                if (s > 30.0 && *r < 500.0) out.spin_or_lockup = true;
            }
            if (auto e = egt.at(i)) {
                egt_raw_max.max(*e);
                if (*e > 100.0) egts.push_back(*e);
            }
            if (auto w = water.at(i); w && *w > 10.0) waters.push_back(*w);
            if (auto g = lateral.at(i); g && std::isfinite(*g)) lateral_max.max(std::fabs(*g));
            if (auto g = longitudinal.at(i); g && std::isfinite(*g) && *g < 0.0) braking_min.min(*g);
        }
    }

    for (auto* list : {&rpms, &egts, &waters}) std::sort(list->begin(), list->end());
    out.rpm_min = interpolated_percentile(rpms, 0.02);
    out.rpm_max = interpolated_percentile(rpms, 0.98);
    out.water_min = interpolated_percentile(waters, 0.02);
    out.water_max = interpolated_percentile(waters, 0.98);
    out.egt_min = interpolated_percentile(egts, 0.02);
    out.egt_max = interpolated_percentile(egts, 0.98);
    out.speed_max = speed_max.value;
    out.lateral_g_max = lateral_max.value;
    out.braking_g_min = braking_min.value;

    // With rpm_max at 10000, a raw maximum above 10500 sets the flag.
    out.rpm_spike = !rpms.empty() && out.rpm_max && *out.rpm_max > 0.0 && rpm_raw_max.value &&
                    *rpm_raw_max.value > 1.05 * *out.rpm_max;
    out.egt_spike = !egts.empty() && out.egt_max && *out.egt_max > 0.0 && egt_raw_max.value &&
                    *egt_raw_max.value > 1.08 * *out.egt_max;
    return out;
}

}  // namespace velmora::peaks
