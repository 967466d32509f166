/*
 * Packs small laps from named columns of doubles and checks what the row and answer functions make
 * of them. A lap becomes rows, a row becomes a flat point, and the points form the lap answer,
 * which is finally written as JSON text. The tests follow that path stage by stage, and some run
 * the same lap through both the row-by-row route and the direct answer to hold the two to one
 * result. Most cases turn on gaps (NaN), infinities, absent or short columns, and thinning by a
 * step.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "support/packed_laps.hpp"
#include "telemetry/telemetry_rows.hpp"

namespace velmora::telemetry_rows {
namespace {

using telemetry_pack::LapChannels;
using test_support::lap_uuid;
using test_support::packed_lap;

// Marks a gap in a column. NaN never equals itself, so the expectations below look for nullopt or
// a missing key where a gap was packed.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Gives a ramp in which the value reveals its index: seconds(10, 9000.0) holds 9005.0 at index 5,
// so a wrong row shows up as a wrong number.
std::vector<double> seconds(std::size_t n, double first = 0.0) {
    std::vector<double> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(first + static_cast<double>(i));
    return out;
}

TEST(TelemetryRows, BuildsOneRowPerUsablePositionInTheOrderGiven) {
    const auto lap = packed_lap(lap_uuid(1), {{"time", seconds(10, 100.0)}, {"rpm", seconds(10, 9000.0)}});
    // Covers an out-of-order position, a repeated one and one past the ten rows. 5, 2, 5 give rpm
    // 9005, 9002, 9005, and 99 is skipped without failing the call.
    const std::size_t positions[] = {5, 2, 5, 99};
    const auto rows = to_hybrid_rows_at(lap, positions);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0][Slot::Rpm], 9005.0);
    EXPECT_EQ(rows[1][Slot::Rpm], 9002.0);
    EXPECT_EQ(rows[2][Slot::Rpm], 9005.0);
    EXPECT_EQ(rows[1].time, (UtcTime{102, 0}));
    EXPECT_EQ(rows[1].lap_id, lap_uuid(1));
}

TEST(TelemetryRows, ALapWhoseTimeColumnDoesNotMatchItsRowCountHasNoRows) {
    // One count below and one above the three packed time values. Either mismatch gives no rows at
    // all, not the part that would fit.
    for (const std::uint64_t row_count : {2u, 4u}) {
        auto lap = packed_lap(lap_uuid(1), {{"time", seconds(3)}, {"rpm", seconds(3)}});
        // Set after packing, so the columns still hold three values and only the count disagrees.
        lap.row_count = row_count;
        EXPECT_TRUE(to_hybrid_rows(lap).empty()) << row_count;
        EXPECT_TRUE(lap_telemetry_response(lap.lap_id, &lap, std::nullopt).data.empty()) << row_count;
    }
}

TEST(TelemetryRows, ExtraChannelsHoldOnlyTheirFiniteValues) {
    const auto lap = packed_lap(lap_uuid(1), {{"time", seconds(3)},
                                              {"oil_press", {3.5, kNaN, kNaN}},
                                              {"slope", {kInf, 0.25, kNaN}},
                                              {"rpm", {kInf, 1.0, kNaN}},
                                              {"short", {1.0}}});  // shorter than the lap
    const auto rows = to_hybrid_rows(lap);
    ASSERT_EQ(rows.size(), 3u);
    // In row 0 slope is infinite and so left out, while the one-value column still supplies its
    // index 0. From row 1 on that column has run out and counts as absent.
    EXPECT_EQ(rows[0].extra, ChannelValues::of({{"oil_press", 3.5}, {"short", 1.0}}));
    EXPECT_EQ(rows[1].extra, ChannelValues::of({{"slope", 0.25}}));
    EXPECT_TRUE(rows[2].extra.empty());  // every extra channel is NaN here: no extra at all
    EXPECT_EQ(rows[0][Slot::Rpm], kInf);   // a standard channel keeps an infinite value
    // The same channel keeps infinity in row 0, so only NaN reads back as no value for a standard
    // channel.
    EXPECT_EQ(rows[2][Slot::Rpm], std::nullopt);
}

TEST(TelemetryRows, TheSessionChannelObjectKeepsRegisteredStandardChannelsAndEveryExtra) {
    const auto lap = packed_lap(lap_uuid(1), {{"time", {0.0}},
                                              {"rpm", {9000.0}},
                                              {"egt", {600.0}},
                                              {"speed", {kInf}},
                                              {"gps_speed", {40.0}},
                                              {"oil_press", {3.5}}});
    const auto rows = to_hybrid_rows(lap);
    ASSERT_EQ(rows.size(), 1u);
    struct Case {
        const char* name;
        ChannelSet registered;
        ChannelValues expected;
    };
    // In the first case speed is registered but infinite, so it is dropped, and gps_speed does not
    // appear even though it is registered. oil_press appears in all three cases because extras
    // need no registration.
    const Case cases[] = {
        {"egt not registered is left out", {"rpm", "speed", "gps_speed"},
         ChannelValues::of({{"oil_press", 3.5}, {"rpm", 9000.0}})},
        {"registered and finite", {"rpm", "egt"}, ChannelValues::of({{"egt", 600.0}, {"oil_press", 3.5}, {"rpm", 9000.0}})},
        {"nothing registered", {}, ChannelValues::of({{"oil_press", 3.5}})},
    };
    for (const auto& c : cases) EXPECT_EQ(hybrid_to_full_channels_json(rows[0], c.registered), c.expected) << c.name;

    // With egt unregistered and no extras, nothing is left and the object is empty.
    const auto bare = to_hybrid_rows(packed_lap(lap_uuid(1), {{"time", {0.0}}, {"egt", {600.0}}}));
    EXPECT_TRUE(hybrid_to_full_channels_json(bare[0], {}).empty());
}

// The choice is made on the row's value, not on whether the column exists: a speed column holding
// NaN still gives way to the GPS speed of 42.
TEST(TelemetryRows, TheFlatPointTakesTheGpsSpeedAsSpeedOnlyWithoutASpeedOfItsOwn) {
    struct Case {
        const char* name;
        LapChannels lap;
        std::optional<double> speed;
    };
    const Case cases[] = {
        {"no speed: the GPS speed stands in",
         packed_lap(lap_uuid(1), {{"time", {0.0}}, {"gps_speed", {42.0}}}), 42.0},
        {"its own speed stays",
         packed_lap(lap_uuid(1), {{"time", {0.0}}, {"gps_speed", {42.0}}, {"speed", {40.0}}}), 40.0},
        {"a gap in speed: the GPS speed stands in",
         packed_lap(lap_uuid(1), {{"time", {0.0}}, {"gps_speed", {42.0}}, {"speed", {kNaN}}}), 42.0},
        {"neither", packed_lap(lap_uuid(1), {{"time", {0.0}}, {"rpm", {1.0}}}), std::nullopt},
    };
    for (const auto& c : cases) {
        auto p = FlatTelemetryPoint::from(std::move(to_hybrid_rows(c.lap).at(0)));
        EXPECT_EQ(p.channels.get("speed"), c.speed) << c.name;
        // The lap answer must apply the same fallback as the single point above.
        const auto answered = lap_telemetry_response(c.lap.lap_id, &c.lap, std::nullopt);
        EXPECT_EQ(answered.data.at(0).channels.get("speed"), c.speed) << c.name;
    }
}

TEST(TelemetryRows, TheLapAnswerEqualsTheFlatPointsOfItsRows) {
    // Every kind of column: GPS, standard with gaps and infinities, extras with gaps.
    const auto lap = packed_lap(lap_uuid(7), {{"time", {10.0, 10.25, 10.5, 10.75}},
                                              {"gps_lat", {45.0, kNaN, 45.2, 45.3}},
                                              {"gps_lon", {7.0, 7.1, kNaN, 7.3}},
                                              {"gps_speed", {30.0, 31.0, kNaN, kInf}},
                                              {"gps_heading", {90.0, 91.0, 92.0, 93.0}},
                                              {"gps_altitude", {200.0, kNaN, 202.0, 203.0}},
                                              {"speed", {kNaN, 29.0, kNaN, 28.0}},
                                              {"rpm", {9000.0, kInf, kNaN, 9100.0}},
                                              {"water_temp", {50.0, 51.0, 52.0, 53.0}},
                                              {"ch_a", {1.0, kNaN, kInf, 4.0}},
                                              {"ch_b", {kNaN, kNaN, kNaN, 2.0}}});
    // Over four rows, step 2 keeps rows 0 and 2, and step 3 keeps rows 0 and 3.
    for (const std::int32_t step : {1, 2, 3}) {
        const auto answer = lap_telemetry_response(lap.lap_id, &lap, step);
        // Rebuilt for each step, because the loop below moves rows out of the vector.
        auto rows = to_hybrid_rows(lap);
        std::vector<FlatTelemetryPoint> expected;
        for (std::size_t i = 0; i < rows.size(); i += static_cast<std::size_t>(step))
            expected.push_back(FlatTelemetryPoint::from(std::move(rows[i])));
        // Stops the test on a size mismatch, before the loop indexes both vectors.
        ASSERT_EQ(answer.data.size(), expected.size()) << step;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const auto& a = answer.data[i];
            const auto& e = expected[i];
            EXPECT_EQ(a.time, e.time);
            EXPECT_EQ(a.lap_id, e.lap_id);
            EXPECT_EQ(a.gps_lat, e.gps_lat);
            EXPECT_EQ(a.gps_lon, e.gps_lon);
            EXPECT_EQ(a.gps_speed, e.gps_speed);
            EXPECT_EQ(a.gps_heading, e.gps_heading);
            EXPECT_EQ(a.gps_altitude, e.gps_altitude);
            EXPECT_EQ(a.channels, e.channels) << "step " << step << " row " << i;
        }
    }
}

TEST(TelemetryRows, ThinsTheLapAnswerOnlyForAStepOfTwoOrMore) {
    const auto lap = packed_lap(lap_uuid(1), {{"time", seconds(10)}});
    struct Case {
        std::optional<std::int32_t> downsample;
        std::vector<UtcTime> times;
        bool downsampled;
    };
    std::vector<UtcTime> all;
    for (std::int64_t s = 0; s < 10; ++s) all.push_back(UtcTime{s, 0});
    // A missing step, 1, 0 and a negative one all leave the ten points whole and the flag false.
    // Step 3 keeps seconds 0, 3, 6 and 9. A step of 10 or the largest int32 keeps just the first
    // point, so stepping past the end must not wrap around.
    const Case cases[] = {
        {std::nullopt, all, false},
        {1, all, false},
        {0, all, false},
        {-4, all, false},
        {3, {UtcTime{0, 0}, UtcTime{3, 0}, UtcTime{6, 0}, UtcTime{9, 0}}, true},
        {10, {UtcTime{0, 0}}, true},
        {std::numeric_limits<std::int32_t>::max(), {UtcTime{0, 0}}, true},
    };
    for (const auto& c : cases) {
        const auto answer = lap_telemetry_response(lap.lap_id, &lap, c.downsample);
        std::vector<UtcTime> times;
        for (const auto& p : answer.data) times.push_back(p.time);
        // The -99 only labels a failure for the case without a step; no case uses it as a real
        // one.
        EXPECT_EQ(times, c.times) << c.downsample.value_or(-99);
        EXPECT_EQ(answer.point_count(), c.times.size());
        EXPECT_EQ(answer.downsampled, c.downsampled) << c.downsample.value_or(-99);
    }
}

TEST(TelemetryRows, WritesTheLapAnswer) {
    const auto lap = packed_lap(lap_uuid(1), {{"time", {0.5, 1.0}},
                                              {"gps_lat", {45.5, kNaN}},
                                              {"gps_speed", {42.0, kInf}},
                                              {"rpm", {9000.5, kNaN}},
                                              {"oil_press", {kNaN, 3.0}}});
    // The five GPS fields are written in both points, as null without a finite value, whereas a
    // channel with a gap loses its key, as oil_press does in the first point. Speed is filled from
    // gps_speed: 42.0 in the first point, and in the second an infinity, which is written as null.
    EXPECT_EQ(to_json_text(lap_telemetry_response(lap.lap_id, &lap, std::nullopt)),
              "{\"lap_id\":\"00000000-0000-4000-8000-000000000001\",\"point_count\":2,\"downsampled\":false,"
              "\"data\":[{\"time\":\"1970-01-01T00:00:00.5Z\",\"lap_id\":\"00000000-0000-4000-8000-000000000001\","
              "\"gps_lat\":45.5,\"gps_lon\":null,\"gps_speed\":42.0,\"gps_heading\":null,\"gps_altitude\":null,"
              "\"rpm\":9000.5,\"speed\":42.0},"
              "{\"time\":\"1970-01-01T00:00:01Z\",\"lap_id\":\"00000000-0000-4000-8000-000000000001\","
              "\"gps_lat\":null,\"gps_lon\":null,\"gps_speed\":null,\"gps_heading\":null,\"gps_altitude\":null,"
              "\"oil_press\":3.0,\"speed\":null}]}");

    // A null lap still gives a complete answer with the requested id and no points.
    EXPECT_EQ(to_json_text(lap_telemetry_response(lap_uuid(2), nullptr, std::nullopt)),
              "{\"lap_id\":\"00000000-0000-4000-8000-000000000002\",\"point_count\":0,\"downsampled\":false,"
              "\"data\":[]}");
    // The downsampled flag follows the requested step, so it is true here although there was
    // nothing to thin.
    EXPECT_EQ(to_json_text(lap_telemetry_response(lap_uuid(2), nullptr, 4)),
              "{\"lap_id\":\"00000000-0000-4000-8000-000000000002\",\"point_count\":0,\"downsampled\":true,"
              "\"data\":[]}");
}

TEST(TelemetryRows, ARowTimeBeforeYearZeroFailsTheWholeAnswer) {
    const double year_minus_one = -62'167'219'200.0 - 1.0;  // 0000-01-01T00:00:00Z less a second
    // The first row's time can be written, yet the second makes the whole text nullopt; no partial
    // answer comes back.
    const auto lap = packed_lap(lap_uuid(1), {{"time", {0.0, year_minus_one}}});
    EXPECT_EQ(to_json_text(lap_telemetry_response(lap.lap_id, &lap, std::nullopt)), std::nullopt);
    // The boundary second itself is still accepted and is written with year 0000.
    const auto year_zero = packed_lap(lap_uuid(1), {{"time", {-62'167'219'200.0}}});
    const auto text = to_json_text(lap_telemetry_response(year_zero.lap_id, &year_zero, std::nullopt));
    // Must hold before text is dereferenced on the next line.
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("\"time\":\"0000-01-01T00:00:00Z\""), std::string::npos);
}

}  // namespace
}  // namespace velmora::telemetry_rows
