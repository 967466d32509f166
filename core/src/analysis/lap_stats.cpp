/*
 * Reduces one lap's channel columns to per-channel statistics and picks the summary figures out of
 * them. lap_channel_stats reads the samples; lap_stats_response sees only a list of statistics,
 * finds entries by channel key, and leaves a figure empty when its channel has no entry. The two
 * are therefore tied by key spelling, including the derived full_throttle_pct entry, whose
 * percentage travels in the mean field.
 */
#include "analysis/lap_stats.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace velmora::lap_stats {

namespace {

bool skipped(std::string_view key) {
    return key == "time" || key == "gps_lat" || key == "gps_lon" || key == "gps_heading" || key == "gps_altitude";
}

void keep_max(std::optional<double>& slot, std::optional<double> v) {
    // An empty slot takes the first non-NaN value; an absent or NaN v leaves the slot as it was.
    if (v && !std::isnan(*v) && (!slot || *v > *slot)) slot = v;
}

// The largest of |min| and |max| over the statistics of either key.
std::optional<double> largest_magnitude(std::span<const SingleLapChannelStat> stats, std::string_view a,
                                        std::string_view b) {
    std::optional<double> out;
    for (const auto& s : stats) {
        if (s.channel_key != a && s.channel_key != b) continue;
        // A minimum of -1.8 and a maximum of 1.2 give 1.8: the sign of the peak is dropped.
        if (s.min) keep_max(out, std::fabs(*s.min));
        if (s.max) keep_max(out, std::fabs(*s.max));
    }
    return out;
}

}  // namespace

std::vector<SingleLapChannelStat> lap_channel_stats(const telemetry_pack::LapChannels& lap, const ChannelUnits& units) {
    std::vector<SingleLapChannelStat> out;
    for (const auto& [key, values] : lap.columns) {
        if (skipped(key)) continue;
        SingleLapChannelStat stat;
        double sum = 0.0;
        for (double v : values) {
            if (std::isnan(v)) continue;
            if (!stat.min || v < *stat.min) stat.min = v;
            if (!stat.max || v > *stat.max) stat.max = v;
            sum += v;
            ++stat.count;
        }
        // A column of nothing but NaN gets no entry, which also avoids a division by zero below.
        if (stat.count == 0) continue;
        stat.mean = sum / static_cast<double>(stat.count);
        stat.channel_key = key;
        // The unit of gps_speed is fixed here, whatever units holds for it; another channel
        // missing from units keeps an empty unit.
        if (key == "gps_speed") {
            stat.unit = "km/h";
        } else if (auto it = units.find(key); it != units.end()) {
            stat.unit = it->second;
        }
        out.push_back(std::move(stat));
    }

    if (!units.empty() && units.contains(std::string_view("throttle")) && !lap.columns.empty()) {
        if (auto it = lap.columns.find(std::string_view("throttle")); it != lap.columns.end()) {
            std::uint64_t count = 0;
            std::uint64_t full = 0;
            for (double v : it->second) {
                if (std::isnan(v)) continue;
                ++count;
                // Exactly 90.0 does not count as full. The values 95, 90, 100 and NaN give full =
                // 2, count = 3 and a mean of about 66.7.
                if (v > 90.0) ++full;
            }
            if (count > 0) {
                SingleLapChannelStat stat;
                stat.mean = 100.0 * static_cast<double>(full) / static_cast<double>(count);
                stat.channel_key = "full_throttle_pct";
                stat.unit = "%";
                stat.count = count;
                out.push_back(std::move(stat));
            }
        }
    }

    // std::string compares as unsigned bytes, so a key that is a prefix of another comes first.
    std::stable_sort(out.begin(), out.end(), [](const SingleLapChannelStat& a, const SingleLapChannelStat& b) {
        // Equal keys keep their order: a logged column itself named full_throttle_pct stays ahead
        // of the derived entry, and lap_stats_response takes the later one.
        return a.channel_key < b.channel_key;
    });
    return out;
}

LapStatsResponse lap_stats_response(const UuidBytes& lap_id, std::span<const SingleLapChannelStat> stats,
                                    std::optional<double> distance_m) {
    LapStatsResponse out;
    out.lap_id = lap_id;
    out.distance_meters = distance_m;
    bool has_egt = false;
    // Settled before the main loop because egt sorts ahead of exhaust_temp: without the flag, the
    // later exhaust_temp entry would overwrite the egt figures.
    for (const auto& s : stats) has_egt = has_egt || s.channel_key == "egt";
    for (const auto& s : stats) {
        const auto& key = s.channel_key;
        if (key == "gps_speed") {
            out.top_speed_kmh = s.max;
            out.avg_speed_kmh = s.mean;
        } else if (key == "rpm") {
            out.max_rpm = s.max;
            out.min_rpm = s.min;
        } else if (key == "full_throttle_pct") {
            out.full_throttle_pct = s.mean;
        } else if (key == "water_temp") {
            out.max_water_temp = s.max;
            out.min_water_temp = s.min;
        } else if (key == "egt" || (key == "exhaust_temp" && !has_egt)) {
            out.max_egt = s.max;
            out.min_egt = s.min;
        }
    }
    // Both keys are pooled, so the larger peak of lat_g and gps_latacc wins; with neither present
    // the result stays empty.
    out.max_lateral_g = largest_magnitude(stats, "lat_g", "gps_latacc");
    out.max_braking_g = largest_magnitude(stats, "lon_g", "gps_lonacc");
    return out;
}

}  // namespace velmora::lap_stats
