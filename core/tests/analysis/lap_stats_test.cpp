/*
 * Checks the statistics computed per channel of a lap and the summary response filled from them.
 * Laps are built in memory from named columns and passed through lap_channel_stats; the resulting
 * list is then searched by key or handed on to lap_stats_response. NaN stands for a sample without
 * a value, and several cases turn on a channel that has no values and therefore no statistic.
 * Numbers are compared exactly, since the inputs give means without rounding.
 */
#include <gtest/gtest.h>

#include <limits>

#include "analysis/lap_stats.hpp"

namespace velmora {
namespace {

using lap_stats::ChannelUnits;
using lap_stats::SingleLapChannelStat;
using telemetry_pack::LapChannels;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Builds a lap from pairs of key and samples. row_count ends up as the length of the last column,
// so the columns of one call should be equally long.
LapChannels lap_with(std::initializer_list<std::pair<const char*, std::vector<double>>> columns) {
    LapChannels out;
    for (const auto& [key, values] : columns) {
        out.columns[key] = values;
        out.row_count = values.size();
    }
    return out;
}

// The pointer refers into `stats`, so the vector must outlive it. Null means that no statistic has
// the key, and the tests use that to prove absence.
const SingleLapChannelStat* find(const std::vector<SingleLapChannelStat>& stats, std::string_view key) {
    for (const auto& s : stats) {
        if (s.channel_key == key) return &s;
    }
    return nullptr;
}

// Time, latitude and heading get no statistics, and neither does egt, whose samples are all NaN.
// full_throttle_pct is no column of the lap but is derived from throttle.
TEST(LapChannelStats, MinMaxMeanPerChannelSortedByKey) {
    const auto lap = lap_with({{"time", {1, 2, 3, 4}},
                               {"gps_lat", {45, 45, 45, 45}},
                               {"gps_heading", {1, 2, 3, 4}},
                               {"rpm", {9000, kNaN, 11000, 10000}},
                               {"rpm2", {1, 1, 1, 1}},
                               {"gps_speed", {50, 60, 70, 80}},
                               {"egt", {kNaN, kNaN, kNaN, kNaN}},
                               {"throttle", {95, 100, 40, 91}},
                               {"Zeta", {1, 2, 3, 4}}});
    const ChannelUnits units{{"rpm", "rpm"}, {"gps_speed", "mph"}, {"throttle", "%"}, {"egt", std::nullopt}};
    const auto stats = lap_stats::lap_channel_stats(lap, units);

    std::vector<std::string> keys;
    for (const auto& s : stats) keys.push_back(s.channel_key);
    // Keys sort by character code, so the capital in Zeta puts it ahead of the lowercase keys.
    EXPECT_EQ(keys, (std::vector<std::string>{"Zeta", "full_throttle_pct", "gps_speed", "rpm", "rpm2", "throttle"}));

    const auto* rpm = find(stats, "rpm");
    ASSERT_NE(rpm, nullptr);
    EXPECT_EQ(rpm->min, 9000.0);
    EXPECT_EQ(rpm->max, 11000.0);
    // The NaN is left out of the divisor too: 30000 / 3 is 10000, where dividing by all four rows
    // would give 7500.
    EXPECT_EQ(rpm->mean, 10000.0);
    EXPECT_EQ(rpm->count, 3u);
    EXPECT_EQ(rpm->unit, "rpm");
    EXPECT_EQ(find(stats, "gps_speed")->unit, "km/h");  // whatever the units say
    EXPECT_EQ(find(stats, "rpm2")->unit, std::nullopt);

    const auto* full = find(stats, "full_throttle_pct");
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(full->mean, 75.0);  // 95, 100 and 91 are above 90
    EXPECT_EQ(full->min, std::nullopt);
    EXPECT_EQ(full->max, std::nullopt);
    // Counts the throttle samples that were judged, not the three above the limit.
    EXPECT_EQ(full->count, 4u);
    EXPECT_EQ(full->unit, "%");
}

// What matters is that the units have an entry for throttle, not what it says: nullopt is enough,
// while an empty map or an entry for another channel yields no share.
TEST(LapChannelStats, FullThrottleNeedsAThrottleUnitEntry) {
    const auto lap = lap_with({{"throttle", {90, 100}}});
    const auto without = lap_stats::lap_channel_stats(lap, {});
    EXPECT_EQ(find(without, "full_throttle_pct"), nullptr);
    const auto other = lap_stats::lap_channel_stats(lap, ChannelUnits{{"rpm", "rpm"}});
    EXPECT_EQ(find(other, "full_throttle_pct"), nullptr);
    const auto with = lap_stats::lap_channel_stats(lap, ChannelUnits{{"throttle", std::nullopt}});
    ASSERT_NE(find(with, "full_throttle_pct"), nullptr);
    EXPECT_EQ(find(with, "full_throttle_pct")->mean, 50.0);  // exactly 90 is not full throttle
    // With no throttle value there is nothing to take a share of, so the statistic is absent
    // rather than 0.
    const auto no_values = lap_stats::lap_channel_stats(lap_with({{"throttle", {kNaN}}, {"rpm", {1}}}),
                                                        ChannelUnits{{"throttle", "%"}});
    EXPECT_EQ(find(no_values, "full_throttle_pct"), nullptr);
}

TEST(LapStatsResponse, PicksTheSummaryFields) {
    const auto lap = lap_with({{"gps_speed", {50, 100}},
                               {"rpm", {9000, 12000}},
                               {"water_temp", {50, 55}},
                               {"egt", {600, 650}},
                               {"exhaust_temp", {700, 750}},
                               {"lat_g", {-1.8, 1.5}},
                               {"gps_latacc", {-1.0, 1.7}},
                               {"gps_lonacc", {-2.2, 0.9}},
                               {"throttle", {100, 0}}});
    const auto stats = lap_stats::lap_channel_stats(lap, ChannelUnits{{"throttle", "%"}});
    const UuidBytes id{0xAB};
    const auto r = lap_stats::lap_stats_response(id, stats, 1210.5);
    EXPECT_EQ(r.top_speed_kmh, 100.0);
    EXPECT_EQ(r.avg_speed_kmh, 75.0);
    EXPECT_EQ(r.max_rpm, 12000.0);
    EXPECT_EQ(r.min_rpm, 9000.0);
    EXPECT_EQ(r.distance_meters, 1210.5);
    EXPECT_EQ(r.full_throttle_pct, 50.0);
    EXPECT_EQ(r.max_water_temp, 55.0);
    EXPECT_EQ(r.min_water_temp, 50.0);
    EXPECT_EQ(r.max_egt, 650.0);  // egt wins over exhaust_temp
    EXPECT_EQ(r.min_egt, 600.0);
    // The sign is dropped: the minimum of lat_g, -1.8, outweighs its maximum of 1.5, and the 1.7
    // from gps_latacc does not replace it.
    EXPECT_EQ(r.max_lateral_g, 1.8);
    // The minimum of gps_lonacc, -2.2, turned positive.
    EXPECT_EQ(r.max_braking_g, 2.2);
    EXPECT_EQ(r.lap_id, id);
    EXPECT_FALSE(r.cached);
}

// The egt column is present but holds no values, so the fallback to exhaust_temp follows the
// missing statistic and not a missing column. Fields without a source stay nullopt, which keeps
// them apart from a real 0.
TEST(LapStatsResponse, MissingStatisticsLeaveFieldsAbsent) {
    const auto stats = lap_stats::lap_channel_stats(
        lap_with({{"exhaust_temp", {700, 750}}, {"egt", {kNaN, kNaN}}, {"gps_speed", {kNaN, kNaN}}}), {});
    const auto r = lap_stats::lap_stats_response(UuidBytes{}, stats, std::nullopt);
    EXPECT_EQ(r.max_egt, 750.0);  // no egt statistic: exhaust_temp
    EXPECT_EQ(r.min_egt, 700.0);
    EXPECT_EQ(r.top_speed_kmh, std::nullopt);
    EXPECT_EQ(r.max_lateral_g, std::nullopt);
    EXPECT_EQ(r.distance_meters, std::nullopt);
}

}  // namespace
}  // namespace velmora
