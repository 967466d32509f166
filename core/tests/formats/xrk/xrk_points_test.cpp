#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <functional>
#include <numbers>
#include <random>

#include <fmt/format.h>

#include "formats/parse_limits.hpp"
#include "support/case_names.hpp"
#include "formats/xrk/xrk_laps.hpp"
#include "formats/xrk/xrk_points.hpp"

namespace velmora::xrk_parser {
namespace {

using aim_navsol::GpsSample;

const UtcTime kNow{1'700'000'000, 0};

GpsSample fix_at(double t, double speed = 36.0, double lat = 45.0, double lon = 9.0) {
    GpsSample s;
    s.latitude = lat;
    s.longitude = lon;
    s.speed = speed;
    s.altitude = 100.0;
    s.heading = 90.0;
    s.device_time_s = t;
    s.extras.set("gps_nsat", 9);
    return s;
}

AssembledTelemetry assemble(const std::vector<ChannelDescriptor>& d, const std::vector<GpsSample>& fixes,
                            const SeriesMap& series) {
    auto r = assemble_telemetry(d, fixes, series, kNow);
    EXPECT_TRUE(r) << r.error().text();
    return r.value_or(AssembledTelemetry{});
}

TEST(XrkAssembly, InstantsWithinAMicrosecondMerge) {
    std::vector<GpsSample> fixes{fix_at(1.0, 10.0), fix_at(1.0000005, 20.0)};
    auto a = assemble({}, fixes, {});
    ASSERT_EQ(a.points.size(), 1u);
    EXPECT_EQ(a.points[0][Slot::GpsSpeed], 20.0);  // the later fix wins
    EXPECT_EQ(a.points[0][Slot::Speed], 20.0);
    EXPECT_EQ(a.points[0].time_s, 1.0);
    EXPECT_EQ(a.points[0].timestamp, (UtcTime{1'700'000'001, 0}));
}

TEST(XrkAssembly, FixesOutOfTimeOrderLandWhereTheirTimesAre) {
    // Later fixes that step back in time, to before the first one too, and a NaN time between.
    std::vector<GpsSample> fixes{fix_at(2.0, 20.0), fix_at(3.0, 30.0),       fix_at(1.0, 10.0),
                                 fix_at(NAN, 99.0), fix_at(2.5000004, 25.0), fix_at(0.5, 5.0)};
    auto a = assemble({}, fixes, {});
    ASSERT_EQ(a.points.size(), 5u);
    const double times[] = {0.5, 1.0, 2.0, 2.5000004, 3.0};
    const double speeds[] = {5.0, 10.0, 20.0, 25.0, 30.0};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(a.points[i].time_s, times[i]) << i;
        EXPECT_EQ(a.points[i][Slot::GpsSpeed], speeds[i]) << i;
    }
}

TEST(XrkAssembly, MergesChainFromTheLastKeptTime) {
    SeriesMap series{{"A", {{0.0, 1}, {0.8e-6, 2}, {1.6e-6, 3}}}};
    auto a = assemble({}, {}, series);
    ASSERT_EQ(a.points.size(), 2u);
    EXPECT_EQ(a.points[0].extras.get("a"), 2.0);  // 0.8 us landed on 0
    EXPECT_EQ(a.points[1].time_s, 1.6e-6);
    EXPECT_EQ(a.points[1].extras.get("a"), 3.0);
}

TEST(XrkAssembly, UnsortedSeriesAreOrderedFirst) {
    SeriesMap series{{"A", {{2.0, 2}, {1.0, 1}}}};
    auto a = assemble({}, {}, series);
    ASSERT_EQ(a.points.size(), 2u);
    EXPECT_EQ(a.points[0].extras.get("a"), 1.0);
    EXPECT_EQ(a.points[1].extras.get("a"), 2.0);
}

TEST(XrkAssembly, ValuesLandOnTheirInstantsAcrossManyPoints) {
    // Enough instants and channels that the values are gathered in several rounds, with more
    // keys than one word of presence bits holds. A channel that is never finite, and one that
    // is finite only at its end, are not counted, and counted.
    SeriesMap series;
    std::vector<GpsSample> fixes;
    constexpr int kNeverFinite = 5;
    constexpr int kFiniteAtTheEnd = 67;
    const auto value = [](int k, int i) {
        if (k == kNeverFinite || (k == kFiniteAtTheEnd && i < 19'990)) return std::nan("");
        return static_cast<double>(k * 100'000 + i);
    };
    for (int k = 0; k < 70; ++k) {
        Series s;
        for (int i = k % 3; i < 20'000; i += 3) s.push_back({i * 0.05, value(k, i)});
        series.emplace("Ch " + std::to_string(k), std::move(s));
    }
    for (int i = 0; i < 20'000; i += 7) fixes.push_back(fix_at(i * 0.05));
    auto a = assemble({}, fixes, series);
    ASSERT_EQ(a.points.size(), 20'000u);
    for (int i : {0, 1, 2, 4095, 4096, 9999, 19'999}) {
        const auto& p = a.points[static_cast<std::size_t>(i)];
        for (int k = 0; k < 70; ++k) {
            const auto v = p.extras.get("ch_" + std::to_string(k));
            if (i % 3 == k % 3) {
                ASSERT_TRUE(v) << i << " " << k;
                EXPECT_EQ(std::bit_cast<std::uint64_t>(*v), std::bit_cast<std::uint64_t>(value(k, i))) << i << " " << k;
            } else {
                EXPECT_FALSE(v) << i << " " << k;
            }
        }
        EXPECT_EQ(p[Slot::GpsLat].has_value(), i % 7 == 0) << i;
        EXPECT_EQ(p.extras.contains("gps_nsat"), i % 7 == 0) << i;
    }
    EXPECT_EQ(a.channel_count, parse_limits::point_channel_count(a.points));
    EXPECT_EQ(a.channel_count, 69u + 1u + 6u + 1u);  // the finite series, the fix extra and slots, distance
}

TEST(XrkAssembly, SlotsFromExtrasFirstKeyWins) {
    SeriesMap both{{"Throttle", {{1.0, 40}}}, {"TPS", {{1.0, 30}}}, {"Lat Acc", {{1.0, 0.5}}}, {"Lat_G", {{1.0, 0.7}}},
                   {"Engine RPM", {{1.0, 9000}}}, {"Exhaust Temp", {{1.0, 600}}}, {"Cylinder_Head_Temp", {{1.0, 180}}}};
    auto assembled = assemble({}, {}, both);
    EXPECT_EQ(assembled.channel_count, parse_limits::point_channel_count(assembled.points));
    auto p = assembled.points.at(0);
    EXPECT_EQ(p[Slot::Throttle], 40.0);
    EXPECT_EQ(p[Slot::LatG], 0.5);  // "latacc" before "lat_g"
    EXPECT_EQ(p[Slot::Rpm], 9000.0);
    EXPECT_EQ(p[Slot::Egt], 600.0);
    EXPECT_EQ(p[Slot::Cht], 180.0);
    EXPECT_EQ(p.extras.get("tps"), 30.0);  // keys stay in the extras
    EXPECT_FALSE(p[Slot::Speed]);          // no fix here
    SeriesMap tps_only{{"TPS", {{1.0, 30}}}};
    EXPECT_EQ(assemble({}, {}, tps_only).points.at(0)[Slot::Throttle], 30.0);
}

TEST(XrkAssembly, SeriesOverwriteFixExtrasAndChannelList) {
    std::vector<GpsSample> fixes{fix_at(2.0)};
    SeriesMap series{{"GPS_NSat", {{2.0, 12}}}, {"GPS Speed", {{2.0, 99}}}, {"Oil Temp", {{2.0, 90}}}};
    std::vector<ChannelDescriptor> d{{"GPS_NSat", "", 1, 10}, {"GPS Speed", "km/h", 2, 10},
                                     {"Oil Temp", "C", 3, 10}, {"Unused", "", 4, 10}};
    auto a = assemble(d, fixes, series);
    const auto& p = a.points.at(0);
    EXPECT_EQ(p.extras.get("gps_nsat"), 12.0);
    EXPECT_EQ(p.extras.get("gps_speed"), 99.0);  // an extra only: the slot is the fix's
    EXPECT_EQ(p[Slot::GpsSpeed], 36.0);
    EXPECT_EQ(p[Slot::OilTemp], 90.0);
    EXPECT_EQ(a.channels, (std::vector<ChannelInfo>{{"gps_nsat", "GPS_NSat", ""}, {"oil_temp", "Oil Temp", "C"}}));
    EXPECT_EQ(a.channel_count, parse_limits::point_channel_count(a.points));
}

TEST(XrkAssembly, DistanceIntegratesSpeed) {
    // 36 km/h = 10 m/s, then 72 km/h = 20 m/s; a sample-only point between them extrapolates.
    std::vector<GpsSample> fixes{fix_at(0.0, 36.0), fix_at(2.0, 72.0)};
    SeriesMap series{{"A", {{1.0, 1}, {3.0, 2}}}};
    auto a = assemble({}, fixes, series);
    ASSERT_EQ(a.points.size(), 4u);
    EXPECT_DOUBLE_EQ(*a.points[0].extras.get("distance"), 0.0);
    EXPECT_DOUBLE_EQ(*a.points[1].extras.get("distance"), 10.0);
    EXPECT_DOUBLE_EQ(*a.points[2].extras.get("distance"), 30.0);
    EXPECT_DOUBLE_EQ(*a.points[3].extras.get("distance"), 50.0);

    SeriesMap own{{"Distance", {{0.0, 5}}}, {"A", {{1.0, 1}}}};
    auto b = assemble({}, {}, own);
    EXPECT_FALSE(b.points[1].extras.contains("distance"));

    // The public form gives the same result.
    for (auto& p : a.points) p.extras.erase("distance");
    add_distance_channel(a.points);
    EXPECT_DOUBLE_EQ(*a.points[3].extras.get("distance"), 50.0);
}

TEST(XrkAssembly, PointCap) {
    Series many;
    for (int i = 0; i < 1'500'001; ++i) many.push_back({i * 0.01, 1.0});
    SeriesMap points{{"A", many}};
    EXPECT_EQ(assemble_telemetry({}, {}, points, kNow).error().text(),
              "file exceeds a parse limit: MAX_PARSE_POINTS is 1500000, the file has at least 1500001");
}

TEST(XrkAssembly, CellAndNameCaps) {
    // 1000 instants x 150001 series would be slow to build; 151 series over 1,000,000 instants.
    Series line;
    for (int i = 0; i < 1'000'000; ++i) line.push_back({i * 0.01, 1.0});
    SeriesMap cells{{"A", line}};
    for (int k = 0; k < 150; ++k) cells.emplace("S" + std::to_string(k), Series{{0.0, 1.0}});
    EXPECT_EQ(assemble_telemetry({}, {}, cells, kNow).error().text(),
              "file exceeds a parse limit: MAX_PARSE_CELLS is 150000000, the file has at least 151000000");
    SeriesMap names{{std::string(600, 'n'), Series(900'000, Sample{1.0, 1.0})}};
    EXPECT_EQ(assemble_telemetry({}, {}, names, kNow).error().text(),
              "file exceeds a parse limit: MAX_PARSE_NAME_BYTES is 536870912, the file has at least 540000000");
}

void expect_same_points(std::span<const TelemetryPoint> a, std::span<const TelemetryPoint> b) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        ASSERT_EQ(std::bit_cast<std::uint64_t>(a[i].time_s), std::bit_cast<std::uint64_t>(b[i].time_s)) << i;
        ASSERT_EQ(a[i].timestamp, b[i].timestamp) << i;
        ASSERT_EQ(a[i].extras, b[i].extras) << i;
        for (std::size_t sl = 0; sl < kSlotCount; ++sl) ASSERT_EQ(a[i].slot(sl), b[i].slot(sl)) << i << " " << sl;
    }
}

// The series as the reader would rewrite them for `origin`, which the fast path reads them as,
// each with a list of times of its own, so that each is merged and walked on its own.
SeriesMap shifted_series(SeriesMap series, double origin) {
    std::vector<GpsSample> no_fixes;
    std::vector<XrkLap> no_laps;
    shift_times(origin, series, no_fixes, no_laps);
    for (auto& [name, s] : series) {
        Series own;
        for (const Sample x : s) own.push_back(x);
        s = std::move(own);
    }
    return series;
}

// Series with the same sample times add nothing to the axis and are left out of its merge;
// those that hold one list of times (a copy shares the times of its original) take their
// landings from the walk of the first of them. The points must come out as they do when every
// series is merged and walked on its own. "Y" copies "A" but for its sample 100, and so holds a
// list of its own, which differs from A's in one time or in none.
struct SharedTimesCase {
    std::string name;
    // Y's sample 100 from A's and C's series; none: Y repeats A exactly.
    std::function<double(const Series& a, const Series& c)> y_time_100;
    std::size_t points = 6'000;
    bool own_list = false;  // Y's times copied into a list of its own rather than shared
};

class SharedTimes : public ::testing::TestWithParam<SharedTimesCase> {};

TEST_P(SharedTimes, GiveThePointsOfTheFullMerge) {
    const SharedTimesCase& c = GetParam();
    Series even, odd, late;
    for (int i = 0; i < 3'000; ++i) {
        (i % 2 == 0 ? even : odd).push_back({10.0 + i * 0.05, static_cast<double>(i)});
        late.push_back({10.0 + i * 0.05 + 0.0125, static_cast<double>(-i)});
    }
    Series early{{3.0, 1.0}, {9.0, 2.0}};  // before the origin: both read as 0
    Series y = even;
    if (c.own_list) {
        y = Series();
        for (const Sample x : even) y.push_back(x);
    }
    if (c.y_time_100) y.set_time(100, c.y_time_100(even, odd));
    EXPECT_EQ(y.shares_times_with(even), c.y_time_100 == nullptr && !c.own_list);
    SeriesMap series{{"A", even}, {"B", even}, {"C", odd}, {"D", even}, {"E", late}, {"F", odd},
                     {"G", even}, {"H", even}, {"I", early}, {"J", odd}, {"Y", y}};
    for (auto& [name, s] : series) {
        for (double& v : s.values()) v += static_cast<double>(name[0]);
    }
    std::vector<GpsSample> fixes;
    for (int i = 0; i < 300; ++i) fixes.push_back(fix_at(i * 0.5));
    const double origin = 10.0;
    const SeriesMap shifted = shifted_series(series, origin);
    auto fast = assemble_telemetry({}, fixes, series, kNow, SortedFiniteSeries{origin});
    auto plain = assemble_telemetry({}, fixes, shifted, kNow);
    ASSERT_TRUE(fast && plain);
    EXPECT_EQ(fast->points.size(), c.points);
    expect_same_points(fast->points, plain->points);
    EXPECT_EQ(fast->channel_count, plain->channel_count);

    // The same when the points are built straight into laps.
    const std::vector<XrkLap> records{{20.0, 70.0, 1}, {70.0, 140.0, 2}};
    auto laps = assemble_laps({}, fixes, series, kNow, SortedFiniteSeries{origin}, records);
    auto cut = split_into_laps(std::move(plain->points), records, plain->channel_count);
    ASSERT_TRUE(laps && cut);
    ASSERT_EQ(laps->size(), cut->size());
    for (std::size_t l = 0; l < cut->size(); ++l) expect_same_points((*laps)[l].points, (*cut)[l].points);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SharedTimes,
    ::testing::Values(
        SharedTimesCase{"repeats exactly", nullptr},
        // Compared in full rather than known from the list.
        SharedTimesCase{"repeats exactly in a list of its own", nullptr, 6'000, true},
        // Another series' time: on the axis, but no longer the time of the series it repeats.
        SharedTimesCase{"takes a time of another series", [](const Series&, const Series& c) { return c[99].time_s; }},
        // Within 1e-6 s of A's time: merged away from the axis, after A's.
        SharedTimesCase{"an ulp later", [](const Series& a, const Series&) { return std::nextafter(a[100].time_s, 30.0); }},
        // Before A's time, so the full merge keeps Y's time and not A's.
        SharedTimesCase{"an ulp earlier", [](const Series& a, const Series&) { return std::nextafter(a[100].time_s, 0.0); }},
        // A time of its own: one point more.
        SharedTimesCase{"a time of its own", [](const Series&, const Series&) { return 20.0175; }, 6'001}),
    test_support::NameOfCase{});

// A series that holds the times of an earlier one takes its landings from that one's walk,
// which runs first; where two series share a key, the later one in the walk's order wins, so
// there every series walks on its own and in order. "B" copies "A" (so holds its times) and
// shares its key with "b", whose times differ by less than a microsecond, so land on the same
// points: "b" wins.
TEST(XrkAssembly, SeriesOfOneKeyKeepTheirOrderWhenOneRepeatsAnother) {
    Series a, b_near;
    for (int i = 0; i < 2'000; ++i) {
        const double t = 10.0 + i * 0.05;
        a.push_back({t, 1.0});
        b_near.push_back({t + 1e-7, 3.0});
    }
    Series b = a;
    for (double& v : b.values()) v = 2.0;
    const SeriesMap series{{"A", a}, {"B", b}, {"b", b_near}};
    const SeriesMap shifted = shifted_series(series, 10.0);
    auto fast = assemble_telemetry({}, {}, series, kNow, SortedFiniteSeries{10.0});
    auto plain = assemble_telemetry({}, {}, shifted, kNow);
    ASSERT_TRUE(fast && plain);
    ASSERT_EQ(fast->points.size(), 2'000u);
    EXPECT_EQ(fast->points[7].extras.get("b"), 3.0);
    expect_same_points(fast->points, plain->points);
}

// Many series of one list of times, more than a word of presence bits, and a key too long
// for the shared key table, which each point then keeps itself: the points come out as when
// every series is merged and walked on its own.
TEST(XrkAssembly, ManySeriesOfOneListAndAKeyOutsideTheTableGiveThePointsOfTheFullMerge) {
    Series base;
    for (int i = 0; i < 1'500; ++i) base.push_back({10.0 + i * 0.05, static_cast<double>(i)});
    const std::string long_name(300, 'q');
    SeriesMap series;
    for (int k = 0; k < 70; ++k) {
        Series s = base;  // shares base's times
        for (double& v : s.values()) v += k * 10'000.0;
        series[fmt::format("ch{:02}", k)] = std::move(s);
    }
    series[long_name] = base;
    Series gaps;  // a list of its own, on every third point
    for (int i = 0; i < 1'500; i += 3) gaps.push_back({10.0 + i * 0.05, -1.0 * i});
    series["gaps"] = gaps;
    std::vector<GpsSample> fixes;
    for (int i = 0; i < 100; ++i) fixes.push_back(fix_at(10.0 + i * 0.5));
    const SeriesMap shifted = shifted_series(series, 10.0);
    auto fast = assemble_telemetry({}, fixes, series, kNow, SortedFiniteSeries{10.0});
    auto plain = assemble_telemetry({}, fixes, shifted, kNow);
    ASSERT_TRUE(fast && plain);
    ASSERT_EQ(fast->points.size(), 1'500u);
    expect_same_points(fast->points, plain->points);
    EXPECT_EQ(fast->points[7].extras.get("ch69"), 690'007.0);
    EXPECT_EQ(fast->points[7].extras.get(long_name), 7.0);
    EXPECT_EQ(fast->points[6].extras.get("gaps"), -6.0);
    EXPECT_FALSE(fast->points[7].extras.contains("gaps"));
}

// Random series in groups that hold one list of times each, as the reader gives them: a
// group's times step on by a period, now and then skipping an instant, repeating one or
// landing within a microsecond of the one before (so that a leader's samples land on runs of
// consecutive points, on gaps, or twice on one point, in every block), and some series carry
// infinite values. Whatever the landings, every follower's values must come out as when every
// series is merged and walked on its own.
TEST(XrkAssembly, RandomGroupsOfSharedTimesGiveThePointsOfTheFullMerge) {
    for (std::uint64_t seed = 1; seed <= 16; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937_64 rng(seed);
        auto below = [&rng](std::uint64_t n) { return rng() % n; };
        SeriesMap series;
        const std::size_t groups = 1 + below(4);
        for (std::size_t g = 0; g < groups; ++g) {
            Series base;
            // Groups of one period and start often share every instant, and points.
            const double period = std::array{0.05, 0.05, 0.1, 0.0125}[below(4)];
            const std::size_t samples = 500 + below(6'000);
            const std::uint64_t odd = below(2) == 0 ? 0 : 5 + below(400);  // one in this many is odd
            double t = below(4) == 0 ? 9.01 : 9.0;
            for (std::size_t i = 0; i < samples; ++i) {
                double at = t;
                if (odd != 0 && below(odd) == 0) {
                    switch (below(3)) {
                        case 0: t += period; break;                        // an instant skipped
                        case 1: at = base.empty() ? t : base.back().time_s; break;  // a repeated time
                        default: at = (base.empty() ? t : base.back().time_s) + 4e-7; break;  // merged
                    }
                }
                base.push_back({at, static_cast<double>(i)});
                t += period;
            }
            const std::size_t members = 1 + below(12);
            for (std::size_t m = 0; m < members; ++m) {
                Series s = base;  // shares the list
                for (double& v : s.values()) v = v * 3.0 + static_cast<double>(g * 100 + m);
                if (below(5) == 0) s.values()[below(s.size())] = INFINITY;
                series[fmt::format("g{}m{:02}", g, m)] = std::move(s);
            }
        }
        std::vector<GpsSample> fixes;
        if (seed % 2 == 0) {
            for (double t = 9.0; t < 200.0; t += 0.1 * static_cast<double>(1 + below(3))) fixes.push_back(fix_at(t));
        }
        const double origin = 10.0;
        const SeriesMap shifted = shifted_series(series, origin);
        auto fast = assemble_telemetry({}, fixes, series, kNow, SortedFiniteSeries{origin});
        auto plain = assemble_telemetry({}, fixes, shifted, kNow);
        ASSERT_TRUE(fast && plain);
        expect_same_points(fast->points, plain->points);
        EXPECT_EQ(fast->channel_count, plain->channel_count);
    }
}

std::vector<TelemetryPoint> points_at(std::initializer_list<double> times, bool moving = true) {
    std::vector<TelemetryPoint> out;
    for (double t : times) {
        TelemetryPoint p;
        p.time_s = t;
        if (moving) p[Slot::Rpm] = 5000;
        p.extras.set("x", t);
        out.push_back(p);
    }
    return out;
}

std::vector<std::int64_t> lap_times(const std::vector<ParsedLap>& laps) {
    std::vector<std::int64_t> out;
    for (const auto& l : laps) out.push_back(l.lap_time_ms);
    return out;
}

TEST(XrkLaps, WithoutRecordsOneBestLapTruncated) {
    // 0.3 s - 0.1 s in doubles is 0.19999999999999998: truncated to 199 ms as written.
    auto laps = split_into_laps(points_at({0.1, 0.3}), {});
    ASSERT_TRUE(laps);
    ASSERT_EQ(laps->size(), 1u);
    EXPECT_EQ((*laps)[0].lap_time_ms, 199);
    EXPECT_TRUE((*laps)[0].is_best_lap);
    EXPECT_EQ((*laps)[0].lap_number, 1u);
    auto single = split_into_laps(points_at({5.0}), {});
    EXPECT_EQ((*single)[0].lap_time_ms, 0);
    EXPECT_TRUE((*single)[0].is_best_lap);  // the only lap is best even with a time of 0
}

TEST(XrkLaps, OutRecordAndInLaps) {
    std::vector<XrkLap> records{{1.0, 3.0, 1}, {3.0, 4.5, 2}};
    auto laps = split_into_laps(points_at({0.2, 1.0, 2.0, 3.0, 4.0, 4.5, 5.0, 6.25}), records);
    ASSERT_TRUE(laps);
    ASSERT_EQ(laps->size(), 4u);
    EXPECT_EQ(lap_times(*laps), (std::vector<std::int64_t>{800, 2000, 1500, 1750}));
    EXPECT_EQ((*laps)[0].points.size(), 1u);
    EXPECT_EQ((*laps)[1].points.size(), 2u);  // 1.0 and 2.0; 3.0 opens the next record
    EXPECT_EQ((*laps)[3].points.size(), 3u);
    EXPECT_FALSE((*laps)[0].is_best_lap);
    EXPECT_TRUE((*laps)[2].is_best_lap);
    for (std::uint32_t i = 0; i < 4; ++i) EXPECT_EQ((*laps)[i].lap_number, i + 1);
}

TEST(XrkLaps, StillSegmentsAreNotLaps) {
    std::vector<XrkLap> records{{1.0, 3.0, 1}};
    auto pts = points_at({0.0, 0.5}, false);
    auto inside = points_at({1.5, 2.5});
    pts.insert(pts.end(), inside.begin(), inside.end());
    auto laps = split_into_laps(pts, records);
    ASSERT_EQ(laps->size(), 1u);
    EXPECT_EQ((*laps)[0].lap_number, 1u);
    EXPECT_TRUE((*laps)[0].is_best_lap);

    // Movement shows through a "speed..." extra too.
    pts[0].extras.set("speed_rear", 3.0);
    EXPECT_EQ(split_into_laps(pts, records)->size(), 2u);
}

TEST(XrkLaps, OverlappingRecordsShareAPoint) {
    std::vector<XrkLap> records{{0.0, 2.0, 1}, {1.0, 3.0, 2}};
    auto laps = split_into_laps(points_at({0.0, 1.5, 2.5}), records);
    ASSERT_EQ(laps->size(), 2u);
    EXPECT_EQ((*laps)[0].points.size(), 2u);
    EXPECT_EQ((*laps)[1].points.size(), 2u);
    EXPECT_EQ((*laps)[0].points[1].extras.get("x"), 1.5);
    EXPECT_EQ((*laps)[1].points[0].extras.get("x"), 1.5);
    EXPECT_TRUE((*laps)[0].is_best_lap);  // tie: the earlier record
}

TEST(XrkLaps, ARecordReachingIntoTheOutLapKeepsItsPointsInOrder) {
    // The second record lies before the first one starts: the out lap holds its points too,
    // and the in lap runs from the end of the last record in the file.
    std::vector<XrkLap> records{{3.0, 5.0, 1}, {1.0, 2.0, 2}};
    auto laps = split_into_laps(points_at({0.5, 1.0, 1.5, 2.0, 2.5, 3.5, 4.5, 5.5}), records);
    ASSERT_TRUE(laps);
    ASSERT_EQ(laps->size(), 4u);
    const auto times_of = [](const ParsedLap& lap) {
        std::vector<double> out;
        for (const auto& p : lap.points) out.push_back(p.time_s);
        return out;
    };
    EXPECT_EQ(times_of((*laps)[0]), (std::vector<double>{0.5, 1.0, 1.5, 2.0, 2.5}));
    EXPECT_EQ(times_of((*laps)[1]), (std::vector<double>{3.5, 4.5}));
    EXPECT_EQ(times_of((*laps)[2]), (std::vector<double>{1.0, 1.5}));
    EXPECT_EQ(times_of((*laps)[3]), (std::vector<double>{2.0, 2.5, 3.5, 4.5, 5.5}));
    EXPECT_EQ(lap_times(*laps), (std::vector<std::int64_t>{2500, 2000, 1000, 3500}));
    EXPECT_EQ((*laps)[0].points[2].extras.get("x"), 1.5);
}

// Points built straight into their laps come out as the assembled points cut afterwards do,
// over several blocks of points, for records that leave gaps, overlap, run out of order or
// past the last point, and out and in segments with and without movement.
struct LapsCase {
    std::string name;
    std::vector<XrkLap> records;
    double moving_from = 0.0;  // rpm is logged from here to moving_to
    double moving_to = 1e9;
};

class AssembledLaps : public ::testing::TestWithParam<LapsCase> {};

TEST_P(AssembledLaps, MatchTheAssembledPointsCut) {
    const LapsCase& c = GetParam();
    Series line, rpm;
    for (int i = 0; i < 12'000; ++i) {
        const double t = i * 0.05;
        line.push_back({t, static_cast<double>(i)});
        if (t >= c.moving_from && t < c.moving_to) rpm.push_back({t, 8000.0 + i % 50});
    }
    SeriesMap series{{"Line", line}, {"RPM", rpm}};
    std::vector<GpsSample> fixes;
    for (int i = 0; i < 6'000; i += 3) fixes.push_back(fix_at(i * 0.1 + 0.025));
    auto built = assemble_laps({}, fixes, series, kNow, std::nullopt, c.records);
    auto assembled = assemble_telemetry({}, fixes, series, kNow);
    ASSERT_TRUE(built && assembled);
    auto cut = split_into_laps(std::move(assembled->points), c.records, assembled->channel_count);
    ASSERT_TRUE(cut);
    ASSERT_EQ(built->size(), cut->size());
    for (std::size_t l = 0; l < cut->size(); ++l) {
        const ParsedLap& a = (*built)[l];
        const ParsedLap& b = (*cut)[l];
        EXPECT_EQ(a.lap_time_ms, b.lap_time_ms) << l;
        EXPECT_EQ(a.lap_number, b.lap_number) << l;
        EXPECT_EQ(a.is_best_lap, b.is_best_lap) << l;
        ASSERT_EQ(a.points.size(), b.points.size()) << l;
        for (std::size_t i = 0; i < a.points.size(); ++i) {
            ASSERT_EQ(a.points[i].time_s, b.points[i].time_s) << l << " " << i;
            ASSERT_EQ(a.points[i].timestamp, b.points[i].timestamp) << l << " " << i;
            ASSERT_EQ(a.points[i].extras, b.points[i].extras) << l << " " << i;
            for (std::size_t sl = 0; sl < kSlotCount; ++sl) ASSERT_EQ(a.points[i].slot(sl), b.points[i].slot(sl));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, AssembledLaps,
                         ::testing::Values(LapsCase{"no records", {}},
                                           LapsCase{"back to back", {{10.0, 200.0, 1}, {200.0, 420.0, 2}}},
                                           LapsCase{"with a gap", {{10.0, 150.0, 1}, {300.0, 420.0, 2}}},
                                           LapsCase{"overlapping", {{10.0, 250.0, 1}, {200.0, 420.0, 2}}},
                                           LapsCase{"out of order", {{300.0, 500.0, 1}, {20.0, 260.0, 2}}},
                                           LapsCase{"past the last point", {{100.0, 900.0, 1}, {950.0, 990.0, 2}}},
                                           LapsCase{"still out and in", {{100.0, 300.0, 1}}, 100.0, 300.0},
                                           LapsCase{"moving in only", {{100.0, 300.0, 1}}, 250.0, 1e9}),
                         test_support::NameOfCase{});

TEST(XrkLaps, LapCellCapWithOneLap) {
    auto pts = points_at({0.0, 1.0});
    char key[16];
    for (int k = 0; k < 100'000; ++k) {
        std::snprintf(key, sizeof key, "k%06d", k);
        pts[0].extras.set(key, 1.0);
    }
    // rpm + x + 100000 keys = 100002 channels on one lap.
    EXPECT_EQ(split_into_laps(pts, {}).error().text(),
              "file exceeds a parse limit: MAX_PARSE_LAP_CHANNEL_ROWS is 100000, the file has at least 100002");
}

TEST(XrkLaps, WithoutPoints) {
    std::vector<XrkLap> records{{0.0, 61.5, 1}, {61.5, 122.0, 2}, {122.0, 122.0, 3}};
    auto laps = laps_without_points(records);
    EXPECT_EQ(lap_times(laps), (std::vector<std::int64_t>{61500, 60500, 0}));
    EXPECT_TRUE(laps[1].is_best_lap);
    EXPECT_FALSE(laps[2].is_best_lap);
}

TEST(XrkLaps, FirstLapStartFromTheLineCrossing) {
    const StartPoint line{45.0, 9.0};
    std::vector<XrkLap> laps{{0.0, 60.0, 1}, {60.0, 120.0, 2}};
    // East of the line at t = 4, west at t = 6: crosses at t = 5, 10 m north of the point.
    const double deg_per_m = 1.0 / (std::cos(45.0 * std::numbers::pi / 180.0) * 111320.0);
    std::vector<GpsSample> fixes{fix_at(4.0, 36.0, 45.0 + 10.0 / 111320.0, 9.0 + 5 * deg_per_m),
                                 fix_at(6.0, 36.0, 45.0 + 10.0 / 111320.0, 9.0 - 5 * deg_per_m)};
    refine_first_lap_start(laps, fixes, line);
    EXPECT_NEAR(laps[0].start_s, 5.0, 1e-9);
    EXPECT_EQ(laps[1].start_s, 60.0);

    // 40 m north of the point: too far from the line's start point.
    std::vector<XrkLap> far{{0.0, 60.0, 1}};
    fixes[0].latitude = fixes[1].latitude = 45.0 + 40.0 / 111320.0;
    refine_first_lap_start(far, fixes, line);
    EXPECT_EQ(far[0].start_s, 0.0);
}

TEST(XrkChannelCount, MatchesTheSharedCounter) {
    auto pts = points_at({0.0, 1.0, 2.0});
    pts[1].extras.set("rpm", 1.0);
    pts[1].extras.set("nan", NAN);
    pts[2].extras.set("a", 1.0);
    pts[2][Slot::GpsLat] = INFINITY;
    EXPECT_EQ(count_point_channels(pts), parse_limits::point_channel_count(pts));
    EXPECT_EQ(count_point_channels(pts), 3u);  // rpm (slot and extra), x, a
}

}  // namespace
}  // namespace velmora::xrk_parser
