#pragma once
// Minimum, maximum and mean of every logged channel of one lap, and the lap summary built
// from them.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "formats/telemetry_pack.hpp"
#include "base/uuid_bytes.hpp"

namespace velmora::lap_stats {

struct SingleLapChannelStat {
    std::optional<double> min;
    std::optional<double> max;
    std::optional<double> mean;
    std::string channel_key;
    std::optional<std::string> unit;
    std::uint64_t count = 0;
    bool operator==(const SingleLapChannelStat&) const = default;
};

// The session's channel units by channel key (absent: the channel has no unit).
using ChannelUnits = std::map<std::string, std::optional<std::string>, std::less<>>;

// One statistic per channel with a non-NaN value (positions, heading, altitude and time left
// out), plus "full_throttle_pct" when the session logs throttle; sorted by key bytes.
std::vector<SingleLapChannelStat> lap_channel_stats(const telemetry_pack::LapChannels& lap, const ChannelUnits& units);

// The summary; the members are named after the answer's JSON keys.
struct LapStatsResponse {
    std::optional<double> top_speed_kmh;
    std::optional<double> avg_speed_kmh;
    std::optional<double> max_rpm;
    std::optional<double> min_rpm;
    std::optional<double> distance_meters;
    std::optional<double> full_throttle_pct;
    std::optional<double> max_water_temp;
    std::optional<double> min_water_temp;
    std::optional<double> max_egt;
    std::optional<double> min_egt;
    std::optional<double> max_lateral_g;
    std::optional<double> max_braking_g;
    UuidBytes lap_id{};
    bool cached = false;
    bool operator==(const LapStatsResponse&) const = default;
};

LapStatsResponse lap_stats_response(const UuidBytes& lap_id, std::span<const SingleLapChannelStat> stats,
                                    std::optional<double> distance_m);

}  // namespace velmora::lap_stats
