/*
 * Follows GPS fixes from packed laps to the written track. gps_track_rows picks the fixes, while
 * rpm_samples and dist_samples read their own columns without regard to the fixes; build_gps_track
 * then joins the three by time, and to_json_text writes the result. Two more tests cover the
 * instants around the track: the start of the stream and the clock start shifted by the GPS delay.
 * Missing values enter as NaN or as absent columns and come out as nullopt, then as null in the
 * text.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "telemetry/gps_track.hpp"
#include "support/packed_laps.hpp"

namespace velmora::gps_track {
namespace {

using telemetry_pack::LapChannels;
using test_support::lap_uuid;
using test_support::packed_lap;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

UtcTime at_s(std::int64_t s, std::uint32_t ns = 0) { return UtcTime{s, ns}; }

TEST(GpsTrack, RowsAreTheFixesWithBothCoordinatesSortedByTime) {
    // Lap 1 loses its row at 12 s to a NaN longitude and the one at 16 s to a NaN latitude, which
    // leaves 10 and 14. Lap 2 adds 11 and 13, so the sort has to work across the laps, not inside
    // each.
    const std::vector<LapChannels> laps{
        packed_lap(lap_uuid(1), {{"time", {10.0, 12.0, 14.0, 16.0}},
                                 {"gps_lat", {45.0, 45.1, 45.2, kNaN}},
                                 {"gps_lon", {7.0, kNaN, 7.2, 7.3}},
                                 {"gps_speed", {30.0, 31.0, kNaN, 33.0}}}),
        packed_lap(lap_uuid(2), {{"time", {11.0, 13.0}}, {"gps_lat", {46.0, 46.1}}, {"gps_lon", {8.0, 8.1}}}),
        packed_lap(lap_uuid(3), {{"gps_lat", {1.0}}, {"gps_lon", {1.0}}}),  // no time: no rows
    };
    // Lap 2 has no entry and so reads as lap 0, racing. Its absent gps_speed column and the NaN
    // speed of lap 1 at 14 s both give nullopt.
    LapFacts facts;
    facts[lap_uuid(1)] = {4, "in_lap"};
    const auto rows = gps_track_rows(laps, facts);
    EXPECT_EQ(rows, (std::vector<GpsTrackRow>{
                        {30.0, "in_lap", at_s(10), 45.0, 7.0, 4},
                        {std::nullopt, "racing", at_s(11), 46.0, 8.0, 0},
                        {std::nullopt, "racing", at_s(13), 46.1, 8.1, 0},
                        {std::nullopt, "in_lap", at_s(14), 45.2, 7.2, 4},
                    }));
}

TEST(GpsTrack, ReadsNoFurtherThanTheTimeColumnAndTheRowCount) {
    auto lap = packed_lap(lap_uuid(1), {{"time", {1.0, 2.0, 3.0}}, {"gps_lat", {1, 2, 3}}, {"gps_lon", {1, 2, 3}},
                                        {"rpm", {1, 2, 3}}});
    // Lowered after packing, so the columns still hold three values; the readers must stop at the
    // row count of 2 and ignore the row at 3.0 s.
    lap.row_count = 2;
    const std::vector<LapChannels> laps{lap};
    EXPECT_EQ(gps_track_rows(laps, {}).size(), 2u);
    EXPECT_EQ(rpm_samples(laps).size(), 2u);
}

TEST(GpsTrack, EveryPointTakesTheLastRpmAndDistanceAtOrBeforeIt) {
    const std::vector<LapChannels> laps{
        packed_lap(lap_uuid(1), {{"time", {10.0, 11.0, 12.0, 13.0, 14.0}},
                                 {"gps_lat", {45.0, kNaN, 45.2, 45.3, 45.4}},
                                 {"gps_lon", {7.0, 7.1, 7.2, 7.3, 7.4}},
                                 {"rpm", {kNaN, 9000.0, 9100.0, kNaN, kNaN}},
                                 {"distance", {0.0, kNaN, kNaN, kNaN, 40.0}}}),
    };
    // Sampling does not look at the coordinates: the 9000 rpm at 11 s is kept although that row
    // has no fix. A NaN gives no sample, so a later point falls back on an older one.
    const auto rpm = rpm_samples(laps);
    const auto dist = dist_samples(laps);
    EXPECT_EQ(rpm, (std::vector<RpmSample>{{at_s(11), 9000.0}, {at_s(12), 9100.0}}));
    EXPECT_EQ(dist, (std::vector<DistSample>{{at_s(10), 0.0}, {at_s(14), 40.0}}));
    // Elapsed time counts from the first row, here 10 s, so the fixes at 10, 12, 13 and 14 s
    // become 0, 2, 3 and 4.
    const auto track = build_gps_track(gps_track_rows(laps, {}), rpm, dist, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_EQ(track.points.size(), 4u);
    struct Expect {
        double elapsed_s;
        std::optional<double> rpm, dist;
    };
    const Expect expected[] = {
        {0.0, std::nullopt, 0.0},  // before the first rpm sample; a sample at the row's own time counts
        {2.0, 9100.0, 0.0},
        {3.0, 9100.0, 0.0},        // the latest earlier value, however old
        {4.0, 9100.0, 40.0},
    };
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(track.points[i].elapsed_s, expected[i].elapsed_s) << i;
        EXPECT_EQ(track.points[i].rpm, expected[i].rpm) << i;
        EXPECT_EQ(track.points[i].dist, expected[i].dist) << i;
    }
}

TEST(GpsTrack, TheStreamStartIsTheEarliestFirstTime) {
    struct Case {
        const char* name;
        std::vector<LapChannels> laps;
        std::optional<UtcTime> start;
    };
    // Just the first value of a time column counts: the -1.0 behind 20.0 would be the earliest but
    // is passed over. The 0.0000025 s of lap 2 is 2.5 microseconds, which rounds to 3 and gives
    // 3000 ns.
    const Case cases[] = {
        {"earliest first time",
         {packed_lap(lap_uuid(1), {{"time", {20.0, -1.0}}}), packed_lap(lap_uuid(2), {{"time", {0.0000025}}})},
         at_s(0, 3000)},  // to the microsecond, halves away from zero
        {"NaN ignored", {packed_lap(lap_uuid(1), {{"time", {kNaN}}}), packed_lap(lap_uuid(2), {{"time", {5.0}}})},
         at_s(5)},
        {"no time at all", {packed_lap(lap_uuid(1), {{"time", {kNaN}}}), packed_lap(lap_uuid(2), {})}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(stream_start(c.laps), c.start) << c.name;
}

TEST(GpsTrack, TheCalibratedStartMovesForwardByTheGpsDelayOnly) {
    const UtcTime clock{1'714'550'400, 0};
    struct Case {
        const char* name;
        std::optional<UtcTime> clock_start, first_row, stream;
        std::optional<std::string> expected;
    };
    // The result is the clock start plus the first row minus the stream start, with a negative
    // difference taken as zero: 102.5 - 100 adds 2.5 s, 99 - 100 adds nothing. In the carry case
    // 0.9 s plus 0.2 s makes 1.1 s, so the nanoseconds must spill over into the seconds.
    const Case cases[] = {
        {"GPS 2.5 s after the stream", clock, at_s(102, 500'000'000), at_s(100), "2024-05-01T08:00:02.5Z"},
        {"GPS 1 s before the stream", clock, at_s(99), at_s(100), "2024-05-01T08:00:00Z"},
        {"no GPS row", clock, std::nullopt, at_s(100), "2024-05-01T08:00:00Z"},
        {"no stream start", clock, at_s(102), std::nullopt, "2024-05-01T08:00:00Z"},
        {"no clock start", std::nullopt, at_s(102), at_s(100), std::nullopt},
        {"a nanosecond carry", UtcTime{0, 900'000'000}, at_s(1, 200'000'000), at_s(1), "1970-01-01T00:00:01.1Z"},
        // Not writable as RFC 3339: none, never an empty text.
        {"before year 0", UtcTime{-62'167'219'201, 0}, std::nullopt, std::nullopt, std::nullopt},
        {"pushed past year 9999", UtcTime::max(), at_s(10), at_s(0), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(calibrated_gps_start(c.clock_start, c.first_row, c.stream), c.expected) << c.name;
}

TEST(GpsTrack, WritesTheAnswer) {
    // JSON has no infinity, so the second speed must end as null. The NaN rpm leaves the first
    // point without a sample, and with no distance column dist is null in both points.
    const std::vector<LapChannels> laps{
        packed_lap(lap_uuid(1), {{"time", {10.0, 10.5}},
                                 {"gps_lat", {45.5, 45.25}},
                                 {"gps_lon", {7.0, 7.125}},
                                 {"gps_speed", {30.0, std::numeric_limits<double>::infinity()}},
                                 {"rpm", {kNaN, 9000.0}}}),
    };
    LapFacts facts;
    facts[lap_uuid(1)] = {2, "racing"};
    const auto track = build_gps_track(gps_track_rows(laps, facts), rpm_samples(laps), dist_samples(laps),
                                       std::string("10:00:00"), std::string("2024-05-01T08:00:00Z"),
                                       std::string("gps"));
    EXPECT_EQ(to_json_text(track),
              "{\"session_time\":\"10:00:00\",\"gps_start_utc\":\"2024-05-01T08:00:00Z\","
              "\"time_sync_fidelity\":\"gps\",\"points\":["
              "{\"elapsed_s\":0.0,\"lat\":45.5,\"lon\":7.0,\"speed\":30.0,\"rpm\":null,\"dist\":null,"
              "\"lap_number\":2,\"lap_type\":\"racing\"},"
              "{\"elapsed_s\":0.5,\"lat\":45.25,\"lon\":7.125,\"speed\":null,\"rpm\":9000.0,\"dist\":null,"
              "\"lap_number\":2,\"lap_type\":\"racing\"}]}");
}

TEST(GpsTrack, WithoutRowsTheAnswerKeepsTheCallersTexts) {
    struct Case {
        std::optional<std::string> gps_start;
        const char* written;
    };
    const Case cases[] = {
        {std::string("2024-05-01T08:00:00Z"), "\"2024-05-01T08:00:00Z\""},
        {std::nullopt, "null"},
        {std::string(), "null"},  // an empty start text counts as none
    };
    for (const auto& c : cases) {
        // Without rows the points are an empty list, not null, and the session time is copied as
        // given, even a text such as t that is no time.
        const auto track = build_gps_track({}, {}, {}, std::string("t"), c.gps_start, std::nullopt);
        EXPECT_TRUE(track.points.empty());
        EXPECT_EQ(to_json_text(track), std::string("{\"session_time\":\"t\",\"gps_start_utc\":") + c.written +
                                           ",\"time_sync_fidelity\":null,\"points\":[]}");
    }
}

}  // namespace
}  // namespace velmora::gps_track
