#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "telemetry/chart_selection.hpp"
#include "support/packed_laps.hpp"

namespace velmora::chart_selection {
namespace {

using telemetry_pack::LapChannels;
using test_support::lap_uuid;
using test_support::packed_lap;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();

std::vector<double> range(std::size_t n, double first = 0.0) {
    std::vector<double> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(first + static_cast<double>(i));
    return out;
}

// A value that jumps about without pattern, so that channels pick different rows.
double noise(std::uint64_t seed) {
    seed = (seed ^ (seed >> 30)) * 0xbf58476d1ce4e5b9ull;
    seed = (seed ^ (seed >> 27)) * 0x94d049bb133111ebull;
    return static_cast<double>((seed ^ (seed >> 31)) % 1'000'000);
}

std::size_t total(const DisplayPositions& p) {
    std::size_t n = 0;
    for (const auto& lap : p) n += lap.size();
    return n;
}

TEST(ChartSelection, KeepsTheLowAndHighOfEveryBucketAndTheFirstAndLastRow) {
    const std::vector<LapChannels> laps{
        packed_lap(lap_uuid(1), {{"time", {0, 1, 2, 3}}, {"rpm", {5, 1, 9, 5}}}),
        packed_lap(lap_uuid(2), {{"time", {4, 5, 6, 7}}, {"rpm", {2, 8, 2, 7}}}),
    };
    // Two buckets: rows at times 0..3 fall in the first, 4..7 in the second; of two equal
    // lows the one seen first stays.
    const auto p = select_display_positions_over(laps, std::nullopt, 2, kNoLimit, std::nullopt);
    EXPECT_EQ(p, (DisplayPositions{{0, 1, 2}, {0, 1, 3}}));
}

TEST(ChartSelection, AFlatChannelKeepsTheFirstRowOfEachBucket) {
    const std::vector<LapChannels> laps{packed_lap(lap_uuid(1), {{"time", range(10)}, {"rpm", std::vector<double>(10, 5.0)}})};
    EXPECT_EQ(select_display_positions_over(laps, std::nullopt, 5, kNoLimit, std::nullopt),
              (DisplayPositions{{0, 2, 4, 6, 8, 9}}));
}

TEST(ChartSelection, SkipsGapsAndRowsOutsideTheWindow) {
    const std::vector<LapChannels> laps{
        packed_lap(lap_uuid(1), {{"time", range(10)}, {"rpm", {kNaN, 3, 1, 4, 1, 5, 9, 2, kNaN, kNaN}}})};
    struct Case {
        const char* name;
        std::optional<TimeWindow> window;
        DisplayPositions expected;
    };
    const Case cases[] = {
        {"no window: gaps never picked", std::nullopt, {{1, 2, 6, 7}}},
        {"a window, both ends included", TimeWindow{3.0, 5.0}, {{3, 4, 5}}},
        {"a window with no time in it", TimeWindow{20.0, 30.0}, {{}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(select_display_positions_over(laps, c.window, 1, kNoLimit, std::nullopt), c.expected) << c.name;
}

TEST(ChartSelection, ChoosesTheChannelsByTheWantedSet) {
    // Every channel picks its own rows: the maximum of each is at a different row.
    const std::vector<LapChannels> laps{packed_lap(lap_uuid(1), {{"time", range(6)},
                                                                 {"gps_lat", {0, 9, 0, 0, 0, 0}},
                                                                 {"gps_lon", {0, 0, 9, 0, 0, 0}},
                                                                 {"rpm", {0, 0, 0, 9, 0, 0}}})};
    struct Case {
        const char* name;
        std::optional<KeySet> wanted;
        std::vector<std::size_t> expected;
    };
    const Case cases[] = {
        {"no wanted set: the longitude adds nothing", std::nullopt, {0, 1, 3, 5}},
        {"the longitude alone", KeySet{"gps_lon"}, {0, 2, 5}},
        {"the longitude with the latitude", KeySet{"gps_lon", "gps_lat"}, {0, 1, 5}},
        {"time is never a channel", KeySet{"time"}, {}},
        {"an empty wanted set", KeySet{}, {}},
    };
    for (const auto& c : cases) {
        const auto p = select_display_positions_over(laps, std::nullopt, 1, kNoLimit, c.wanted);
        EXPECT_EQ(p, DisplayPositions{c.expected}) << c.name;
    }
}

TEST(ChartSelection, APickIsBoundedByBucketsPerChannel) {
    for (const std::size_t channels : {1u, 3u}) {
        LapChannels lap;
        lap.lap_id = lap_uuid(1);
        lap.row_count = 100'000;
        lap.columns["time"] = range(100'000);
        for (std::size_t c = 0; c < channels; ++c) {
            auto& col = lap.columns["ch_" + std::to_string(c)];
            for (std::size_t r = 0; r < 100'000; ++r) col.push_back(noise(r * 7 + c));
        }
        const std::vector<LapChannels> laps{std::move(lap)};
        const auto p = select_display_positions_over(laps, std::nullopt, 1500, 25'000, std::nullopt);
        EXPECT_LE(total(p), channels * 3002) << channels;
        EXPECT_GT(total(p), channels * 2900) << channels;  // nothing was reduced
    }
}

TEST(ChartSelection, LowersTheBucketCountUntilTheSelectionFits) {
    LapChannels lap;
    lap.lap_id = lap_uuid(1);
    lap.row_count = 200'000;
    lap.columns["time"] = range(200'000);
    for (std::size_t c = 0; c < 10; ++c) {
        auto& col = lap.columns["ch_" + std::to_string(c)];
        for (std::size_t r = 0; r < 200'000; ++r) col.push_back(noise(r * 11 + c));
    }
    const std::vector<LapChannels> laps{std::move(lap)};

    // The same loop, one selection at a time: b ← min(b − 1, max(1, ⌊limit × b / total⌋)).
    std::size_t b = 1500;
    auto expected = select_display_positions_over(laps, std::nullopt, b, kNoLimit, std::nullopt);
    const std::size_t first_total = total(expected);
    ASSERT_GT(first_total, 25'000u);
    std::vector<std::size_t> tried;
    while (b >= 2 && total(expected) > 25'000) {
        const std::size_t c = 25'000 * b / total(expected);
        b = std::min(b - 1, c >= 2 ? c : 1);
        tried.push_back(b);
        expected = select_display_positions_over(laps, std::nullopt, b, kNoLimit, std::nullopt);
    }
    const auto got = select_display_positions_over(laps, std::nullopt, 1500, 25'000, std::nullopt);
    EXPECT_EQ(got, expected);
    EXPECT_LE(total(got), 25'000u);
    ASSERT_FALSE(tried.empty());
    EXPECT_EQ(tried.front(), 25'000 * 1500 / first_total);
}

TEST(ChartSelection, StopsAtOneBucketEvenAboveTheLimit) {
    std::vector<LapChannels> laps;
    for (std::uint64_t n = 1; n <= 3; ++n)
        laps.push_back(packed_lap(lap_uuid(n), {{"time", range(4, 10.0 * static_cast<double>(n))}, {"rpm", {1, 4, 2, 3}}}));
    const auto p = select_display_positions_over(laps, std::nullopt, 1500, 1, std::nullopt);
    // One bucket: the lowest and the highest row seen first, the first and the last row.
    EXPECT_EQ(p, (DisplayPositions{{0, 1}, {}, {3}}));
}

TEST(ChartSelection, InfiniteExtremesAmongLongGaps) {
    // Whole blocks of gaps around the only values, which are infinite.
    std::vector<double> up(200, kNaN), down(200, kNaN);
    up[100] = std::numeric_limits<double>::infinity();
    down[150] = -std::numeric_limits<double>::infinity();
    const std::vector<LapChannels> laps{packed_lap(lap_uuid(1), {{"time", range(200)}, {"rpm", up}, {"egt", down}})};
    EXPECT_EQ(select_display_positions_over(laps, std::nullopt, 1, kNoLimit, std::nullopt),
              (DisplayPositions{{100, 150}}));
}

TEST(ChartSelection, LapsWithoutTimesGetNothing) {
    const std::vector<LapChannels> laps{packed_lap(lap_uuid(1), {{"time", {kNaN, kNaN}}, {"rpm", {1, 2}}}),
                                        packed_lap(lap_uuid(2), {{"rpm", {1, 2}}})};
    EXPECT_EQ(select_display_positions_over(laps, std::nullopt, 10, kNoLimit, std::nullopt),
              (DisplayPositions{{}, {}}));
    EXPECT_TRUE(select_display_positions_over({}, std::nullopt, 10, kNoLimit, std::nullopt).empty());
}

// The selection as its rule reads, row by row, to hold the fast one to.
DisplayPositions reference_select(std::span<const LapChannels> laps, std::optional<TimeWindow> window, std::size_t b,
                                  const std::optional<KeySet>& wanted) {
    DisplayPositions out(laps.size());
    auto inside = [&](double t) { return !window || (t >= window->start_s && t <= window->end_s); };
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (const auto& lap : laps) {
        for (double t : lap.time()) {
            if (std::isnan(t) || !inside(t)) continue;
            lo = std::min(lo, t);
            hi = std::max(hi, t);
        }
    }
    if (!std::isfinite(lo) || hi < lo) return out;
    const double span = std::max(hi - lo, 2.220446049250313e-16);
    std::set<std::string> keys;
    for (const auto& lap : laps) {
        for (const auto& [key, v] : lap.columns) {
            if (key != "time" && (!wanted || wanted->contains(key))) keys.insert(key);
        }
    }
    if (!wanted || wanted->contains("gps_lat")) keys.erase("gps_lon");
    struct P {
        std::size_t lap = SIZE_MAX, row = 0;
        double v = 0;
    };
    for (const auto& key : keys) {
        std::vector<P> low(b), high(b);
        P first, last;
        for (std::size_t l = 0; l < laps.size(); ++l) {
            const auto it = laps[l].columns.find(key);
            if (it == laps[l].columns.end()) continue;
            const auto time = laps[l].time();
            for (std::size_t r = 0; r < std::min(time.size(), it->second.size()); ++r) {
                const double v = it->second[r], t = time[r];
                if (std::isnan(v) || (window && !inside(t))) continue;
                const double x = (t - lo) / span * static_cast<double>(b);
                std::size_t k = std::isnan(x) || x <= 0 ? 0 : x >= 1e18 ? b - 1 : static_cast<std::size_t>(x);
                k = std::min(k, b - 1);
                if (low[k].lap == SIZE_MAX || v < low[k].v) low[k] = {l, r, v};
                if (high[k].lap == SIZE_MAX || v > high[k].v) high[k] = {l, r, v};
                if (first.lap == SIZE_MAX || t < first.v) first = {l, r, t};
                if (last.lap == SIZE_MAX || t > last.v) last = {l, r, t};
            }
        }
        for (const auto& p : low) if (p.lap != SIZE_MAX) out[p.lap].push_back(p.row);
        for (const auto& p : high) if (p.lap != SIZE_MAX) out[p.lap].push_back(p.row);
        if (first.lap != SIZE_MAX) out[first.lap].push_back(first.row);
        if (last.lap != SIZE_MAX) out[last.lap].push_back(last.row);
    }
    for (auto& p : out) {
        std::sort(p.begin(), p.end());
        p.erase(std::unique(p.begin(), p.end()), p.end());
    }
    return out;
}

TEST(ChartSelection, AgreesWithTheRuleRowByRowOnRandomSessions) {
    std::mt19937_64 rng(20240501);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    const double specials[] = {kNaN, std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                               0.0, -0.0, 5.0};
    for (int round = 0; round < 400; ++round) {
        std::vector<LapChannels> laps;
        const std::size_t lap_count = 1 + pick(4);
        double t = 1000.0;
        for (std::size_t l = 0; l < lap_count; ++l) {
            LapChannels lap;
            lap.lap_id = lap_uuid(l + 1);
            const std::size_t rows = pick(300);
            // Most laps ascend, with repeated instants; some hold a NaN or a step back.
            const bool messy = pick(3) == 0;
            auto& time = lap.columns["time"];
            for (std::size_t r = 0; r < rows; ++r) {
                t += pick(4) == 0 ? 0.0 : 0.01 * static_cast<double>(1 + pick(3));
                double at = t;
                if (messy && pick(100) == 0) at = kNaN;
                if (messy && pick(100) == 0) at -= 5.0;
                time.push_back(at);
            }
            lap.row_count = rows;
            for (const char* key : {"rpm", "gps_lat", "gps_lon", "egt"}) {
                if (pick(5) == 0) continue;
                auto& col = lap.columns[key];
                const std::size_t length = pick(8) == 0 ? pick(rows + 1) : rows;  // now and then short
                // Few distinct values, so that ties are common; some columns are mostly gaps.
                const bool sparse = pick(4) == 0;
                for (std::size_t r = 0; r < length; ++r) {
                    if (sparse) {
                        col.push_back(pick(12) != 0 ? kNaN : specials[pick(6)]);
                    } else {
                        col.push_back(pick(10) == 0 ? specials[pick(6)] : static_cast<double>(pick(7)));
                    }
                }
                if (length > 0 && pick(3) == 0) {  // a long gap, whole blocks of it
                    const std::size_t from = pick(length);
                    std::fill(col.begin() + static_cast<std::ptrdiff_t>(from),
                              col.begin() + static_cast<std::ptrdiff_t>(std::min(length, from + 40 + pick(80))), kNaN);
                }
            }
            laps.push_back(std::move(lap));
        }
        std::optional<TimeWindow> window;
        if (pick(3) == 0) window = TimeWindow{1000.0 + static_cast<double>(pick(300)) * 0.01, 1000.0 + static_cast<double>(200 + pick(800)) * 0.01};
        std::optional<KeySet> wanted;
        if (pick(4) == 0) wanted = KeySet{"rpm", "gps_lon"};
        const std::size_t b = 1 + pick(60);
        ASSERT_EQ(select_display_positions_over(laps, window, b, kNoLimit, wanted), reference_select(laps, window, b, wanted))
            << "round " << round << " buckets " << b;
    }
}

// Curves that rise and fall slowly put a bucket's extremes at its first or last rows, next
// to the rows of the neighbouring bucket; plateaus put equal values on both sides of a
// bucket's edge. Every bucket count of a shrinking selection must agree with the rule.
TEST(ChartSelection, SmoothCurvesAndPlateausAgreeWithTheRuleAtEveryBucketCount) {
    static constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        double (*value)(std::size_t row, std::size_t channel);
    };
    const Case cases[] = {
        {"slow waves",
         [](std::size_t r, std::size_t c) {
             return std::sin(static_cast<double>(r) / (300.0 + 40.0 * static_cast<double>(c)));
         }},
        {"ramps",
         [](std::size_t r, std::size_t c) { return c % 2 == 0 ? static_cast<double>(r) : -static_cast<double>(r); }},
        {"plateaus",
         [](std::size_t r, std::size_t c) {
             return std::floor(static_cast<double>(r) / static_cast<double>(37 + 13 * c));
         }},
        {"steps down with repeats",
         [](std::size_t r, std::size_t c) { return static_cast<double>((5000 - r / (3 + c)) % 7); }},
        {"flat", [](std::size_t, std::size_t) { return 2.5; }},
        {"signed zeros", [](std::size_t r, std::size_t c) { return (r + c) % 3 == 0 ? -0.0 : 0.0; }},
        {"infinities and gaps", [](std::size_t r, std::size_t c) {
             const std::size_t k = (r / 29 + c) % 5;
             return k == 0 ? kNaN : k == 1 ? inf : k == 2 ? -inf : static_cast<double>(r % 11);
         }},
        {"long gaps",
         [](std::size_t r, std::size_t c) { return (r / 200 + c) % 3 == 0 ? static_cast<double>(r % 17) : kNaN; }},
    };
    for (const auto& c : cases) {
        std::vector<LapChannels> laps;
        double t = 100.0;
        std::size_t row = 0;
        for (std::size_t l = 0; l < 3; ++l) {
            LapChannels lap;
            lap.lap_id = lap_uuid(l + 1);
            lap.row_count = 2000 + 333 * l;
            auto& time = lap.columns["time"];
            for (std::size_t r = 0; r < lap.row_count; ++r) time.push_back(t += r % 5 == 0 ? 0.0 : 0.01);
            for (std::size_t k = 0; k < 3; ++k) {
                auto& col = lap.columns["ch_" + std::to_string(k)];
                for (std::size_t r = 0; r < lap.row_count; ++r) col.push_back(c.value(row + r, k));
            }
            row += lap.row_count;
            laps.push_back(std::move(lap));
        }
        for (const std::size_t b : {1u, 2u, 3u, 9u, 40u, 97u, 150u, 151u, 500u, 1500u}) {
            for (const auto& window :
                 {std::optional<TimeWindow>{}, std::optional<TimeWindow>{TimeWindow{113.37, 151.0}}}) {
                ASSERT_EQ(select_display_positions_over(laps, window, b, kNoLimit, std::nullopt),
                          reference_select(laps, window, b, std::nullopt))
                    << c.name << ", " << b << " buckets" << (window ? ", windowed" : "");
            }
        }
        // The shrinking loop, against the rule at each bucket count it goes through.
        std::size_t b = 1500;
        auto expected = reference_select(laps, std::nullopt, b, std::nullopt);
        while (b >= 2 && total(expected) > 700) {
            const std::size_t n = 700 * b / total(expected);
            b = std::min(b - 1, n >= 2 ? n : 1);
            expected = reference_select(laps, std::nullopt, b, std::nullopt);
        }
        EXPECT_EQ(select_display_positions_over(laps, std::nullopt, 1500, 700, std::nullopt), expected) << c.name;
    }
}

// Long sessions are selected on several threads, one key at a time: the union must not
// depend on that.
TEST(ChartSelection, ALongSessionAgreesWithTheRuleRowByRow) {
    std::vector<LapChannels> laps;
    double t = 5000.0;
    for (std::size_t l = 0; l < 6; ++l) {
        LapChannels lap;
        lap.lap_id = lap_uuid(l + 1);
        lap.row_count = 60'000;
        auto& time = lap.columns["time"];
        for (std::size_t r = 0; r < lap.row_count; ++r) time.push_back(t += 0.01);
        for (std::size_t c = 0; c < 10; ++c) {
            auto& col = lap.columns["ch_" + std::to_string(c)];
            for (std::size_t r = 0; r < lap.row_count; ++r) {
                // Few distinct values (many ties) and now and then a gap.
                const double v = noise(l * 1'000'003 + r * 13 + c);
                col.push_back(static_cast<std::uint64_t>(v) % 97 == 0 ? kNaN : std::fmod(v, 50.0));
            }
        }
        laps.push_back(std::move(lap));
    }
    const TimeWindow window{5600.0, 8100.0};
    for (const std::size_t b : {7u, 1500u}) {
        EXPECT_EQ(select_display_positions_over(laps, std::nullopt, b, kNoLimit, std::nullopt),
                  reference_select(laps, std::nullopt, b, std::nullopt))
            << b;
        EXPECT_EQ(select_display_positions_over(laps, window, b, kNoLimit, std::nullopt),
                  reference_select(laps, window, b, std::nullopt))
            << b;
    }
}

}  // namespace
}  // namespace velmora::chart_selection
