/*
 * Pins down how parse_generic_csv turns CSV text into laps of telemetry points, and which texts it
 * refuses. Small literals go through parse_ok or parse_error, and lap_numbers and lap_sizes reduce
 * the result to the split into laps. Header matching and cell values come first, then laps taken
 * from a lap-number column, then laps cut at GPS returns or time gaps when there is no such
 * column, and last the limits and encoding errors. Times in a file are offsets from kNow.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "formats/parse_limits.hpp"
#include "formats/csv/generic_csv.hpp"
#include "support/aim_csv_builder.hpp"
#include "support/parse_result.hpp"

namespace velmora::parser {
namespace {

using test_support::generic_csv;
using test_support::to_bytes;

// A fixed arrival time keeps expected timestamps independent of the clock. The quarter second
// matters for negative offsets: -0.5 s must borrow, since 0.25 - 0.5 is one whole second less plus
// 0.75 s.
const UtcTime kNow{1'765'885'740, 250'000'000};

std::expected<TelemetryData, ParseError> parse(const std::string& text) {
    return parse_generic_csv(to_bytes(text), kNow);
}

TelemetryData parse_ok(const std::string& text) { return test_support::parsed_or_empty(parse(text)); }

std::string parse_error(const std::string& text) { return test_support::parse_error_text(parse(text)); }

// Builds the expected text with the library's own limit_exceeded, so the tests here check the
// cap's name and numbers and not the wording of the message.
std::string limit_text(std::string_view cap, std::uint64_t value, std::uint64_t seen) {
    return parse_limits::limit_exceeded(cap, value, seen).text();
}

std::vector<std::uint32_t> lap_numbers(const TelemetryData& data) {
    std::vector<std::uint32_t> out;
    for (const auto& lap : data.laps) out.push_back(lap.lap_number);
    return out;
}

std::vector<std::size_t> lap_sizes(const TelemetryData& data) {
    std::vector<std::size_t> out;
    for (const auto& lap : data.laps) out.push_back(lap.points.size());
    return out;
}

// ---- columns

TEST(ColumnMapping, AliasesAndTheRightMostMatch) {
    // Roles map to column positions. "long" and "lon" look alike but go to different roles. Index
    // 8 starts with a non-ASCII character and must not count as a speed column, or Speed would
    // move from 2 to 8.
    const std::vector<std::string_view> headers{"Time", "SPEED", "velocity", "long", "lon", "Lat", "tps",
                                                "Brake_Pressure", "\xE2\x84\xAA" "ph", "oil", "x"};
    const ColumnMapping m = ColumnMapping::from_headers(headers);
    EXPECT_EQ(m[CsvRole::Time], 0u);
    EXPECT_EQ(m[CsvRole::Speed], 2u) << "the right-most of speed and velocity";
    EXPECT_EQ(m[CsvRole::LonG], 3u) << "\"long\" is the longitudinal acceleration";
    EXPECT_EQ(m[CsvRole::GpsLon], 4u);
    EXPECT_EQ(m[CsvRole::GpsLat], 5u);
    EXPECT_EQ(m[CsvRole::Throttle], 6u);
    EXPECT_EQ(m[CsvRole::Brake], 7u);
    EXPECT_EQ(m[CsvRole::OilTemp], 9u);
    EXPECT_FALSE(m[CsvRole::Rpm]);
    EXPECT_FALSE(m[CsvRole::LapNumber]);
}

TEST(GenericCsv, TimeColumnHeaders) {
    for (const char* header : {"Time", " TIME ", "t", "elapsed", "timestamp", "time_ms"}) {
        const TelemetryData data = parse_ok(std::string(header) + ",rpm\n1.5,9000\n");
        ASSERT_EQ(data.laps.size(), 1u) << header;
        EXPECT_EQ(data.laps[0].points[0].time_s, 1.5) << header;
    }
    // A unit in brackets is enough to miss the alias. Empty input gets the same error as a missing
    // column, not an empty result.
    EXPECT_EQ(parse_error("Time (s),rpm\n1,2\n"), "Missing required column: time");
    EXPECT_EQ(parse_error(""), "Missing required column: time");
    EXPECT_EQ(parse_error("\n\n"), "Missing required column: time");
}

TEST(GenericCsv, ValuesAreStoredAsRead) {
    const TelemetryData data = parse_ok(generic_csv(
        {"time_ms", "speed_mph", "RPM", "throttle_%", "brake", "steer", "g_lat", "long_g", "coolant", "egt", "cht",
         "oiltemp", "gps_latitude", "gps_long", "extra"},
        {{"1500", "60", "9000", "80", "5", "-12.5", "1.1", "-0.4", "55", "650", "120", "95", "35.1", "138.2", "7"}}));
    ASSERT_EQ(data.laps.size(), 1u);
    const TelemetryPoint& p = data.laps[0].points[0];
    EXPECT_EQ(p.time_s, 1500.0) << "time_ms is read like time";
    EXPECT_EQ(p.timestamp, (UtcTime{kNow.seconds + 1500, kNow.nanoseconds}));
    EXPECT_EQ(p[Slot::GpsSpeed], 60.0) << "mph stays mph";
    EXPECT_EQ(p[Slot::Speed], 60.0);
    EXPECT_EQ(p[Slot::Rpm], 9000.0);
    EXPECT_EQ(p[Slot::Throttle], 80.0);
    EXPECT_EQ(p[Slot::Brake], 5.0);
    EXPECT_EQ(p[Slot::Steering], -12.5);
    EXPECT_EQ(p[Slot::LatG], 1.1);
    EXPECT_EQ(p[Slot::LonG], -0.4);
    EXPECT_EQ(p[Slot::WaterTemp], 55.0);
    EXPECT_EQ(p[Slot::Egt], 650.0);
    EXPECT_EQ(p[Slot::Cht], 120.0);
    EXPECT_EQ(p[Slot::OilTemp], 95.0);
    EXPECT_EQ(p[Slot::GpsLat], 35.1);
    EXPECT_EQ(p[Slot::GpsLon], 138.2);
    EXPECT_FALSE(p[Slot::GpsHeading]);
    EXPECT_FALSE(p[Slot::GpsAltitude]);
    EXPECT_TRUE(p.extras.empty());
    EXPECT_FALSE(data.metadata);
    EXPECT_TRUE(data.channels.empty());
    EXPECT_FALSE(data.session_name);
    EXPECT_FALSE(data.session_date);
    EXPECT_EQ(data.time_base, TimeBase::None);
}

TEST(GenericCsv, TimeCells) {
    // Eight rows, five kept. 1:02.5 is 60 + 2.5 = 62.5 and 1:00:02.5 is 3600 + 2.5 = 3602.5; with
    // four parts the result is 62, the value of the first two. The ISO date, the empty cell and x
    // give no time, so those rows go and take their lap number 9 with them.
    const TelemetryData data = parse_ok(
        "time,lap\n12.5,1\n1:02.5,1\n1:00:02.5,1\n1:02:03:04,1\n2024-05-01T10:00:00,9\n,9\nx,9\n-0.5,1\n");
    ASSERT_EQ(data.laps.size(), 1u) << "dropped records set no lap number";
    std::vector<double> times;
    for (const auto& p : data.laps[0].points) times.push_back(p.time_s);
    EXPECT_EQ(times, (std::vector{12.5, 62.5, 3602.5, 62.0, -0.5}));
    EXPECT_EQ(data.laps[0].points.back().timestamp, (UtcTime{kNow.seconds - 1, 750'000'000}));
}

TEST(GenericCsv, ShortRecordsAndUnreadableCells) {
    // The row with 100 ends before its time cell. A speed cell that is no number, or is absent,
    // costs only that value: the point stays and the speed is left unset.
    const TelemetryData data = parse_ok("rpm,time,speed\n100\n200,1,abc\n300,2\n");
    ASSERT_EQ(data.laps.size(), 1u);
    ASSERT_EQ(data.laps[0].points.size(), 2u) << "a record without its time cell is dropped";
    EXPECT_EQ(data.laps[0].points[0][Slot::Rpm], 200.0);
    EXPECT_FALSE(data.laps[0].points[0][Slot::Speed]);
    EXPECT_FALSE(data.laps[0].points[1][Slot::GpsSpeed]);
}

// ---- laps by number

TEST(GenericCsvLaps, LapNumberColumn) {
    // Empty, 0 and -2 name no lap, so those samples stay with the lap in progress: 3 s and 4 s go
    // to lap 2, 6 s to lap 3. The sample at 7 s goes back to lap 2 after lap 3 has begun, so
    // samples are grouped by number and not by unbroken run.
    const TelemetryData data = parse_ok("time,lap\n0,1\n1,1\n2,2\n3,\n4,0\n5,3\n6,-2\n7,2.9\n");
    EXPECT_EQ(lap_numbers(data), (std::vector<std::uint32_t>{1, 2, 3}));
    EXPECT_EQ(lap_sizes(data), (std::vector<std::size_t>{2, 4, 2})) << "lap 2 gets 2, 3, 4 and 7 (2.9 is 2)";
    EXPECT_EQ(data.laps[1].lap_time_ms, 5000) << "from 2 s to 7 s";
}

TEST(GenericCsvLaps, LapTimeColumn) {
    const TelemetryData data =
        parse_ok("time,lap,lap_time\n0,1,\n1,1,1:05.250\n2,2,65.25\n3,2,65\n4,3,x\n5,3,\n6,4,-3\n");
    ASSERT_EQ(data.laps.size(), 4u);
    EXPECT_EQ(data.laps[0].lap_time_ms, 65250);
    EXPECT_EQ(data.laps[1].lap_time_ms, 65) << "the last value of a lap wins; a bare integer is milliseconds";
    EXPECT_EQ(data.laps[2].lap_time_ms, 1000) << "no readable value: from the samples";
    EXPECT_EQ(data.laps[3].lap_time_ms, -3) << "whatever its sign";
    EXPECT_TRUE(data.laps[1].is_best_lap);
    // -3 is the lowest time here, yet lap 2 with 65 ms is best: a negative time takes no part in
    // the choice.
    EXPECT_FALSE(data.laps[3].is_best_lap);
}

TEST(GenericCsvLaps, BestLapAndSingleSampleLaps) {
    const TelemetryData ties = parse_ok("time,lap\n0,1\n2,1\n10,2\n12,2\n20,3\n");
    EXPECT_TRUE(ties.laps[0].is_best_lap) << "of equal times the earlier lap";
    EXPECT_FALSE(ties.laps[1].is_best_lap);
    // One sample spans no time. Its 0 ms must not beat the 2000 ms of the other laps, nor make a
    // lap best when it stands alone, as below.
    EXPECT_EQ(ties.laps[2].lap_time_ms, 0);

    const TelemetryData single = parse_ok("time\n3\n");
    ASSERT_EQ(single.laps.size(), 1u);
    EXPECT_EQ(single.laps[0].lap_time_ms, 0);
    EXPECT_FALSE(single.laps[0].is_best_lap);
}

TEST(GenericCsvLaps, LapCap) {
    std::string text = "time,lap\n";
    for (int lap = 1; lap <= 5000; ++lap) text += std::to_string(lap) + "," + std::to_string(lap) + "\n";
    EXPECT_EQ(parse_ok(text).laps.size(), 5000u);
    EXPECT_EQ(parse_ok(text + "5001,5000\n").laps.size(), 5000u) << "an existing lap is no new one";
    EXPECT_EQ(parse_error(text + "5001,5001\n"), limit_text("MAX_PARSE_LAPS", 5000, 5001));
}

// ---- laps without a lap-number column

// Samples on a circle starting at (lat0, lon0): one turn every `per_lap` samples, 1 s apart.
std::string circuit(std::size_t samples, std::size_t per_lap, bool lap_time = false) {
    std::string text = lap_time ? "time,lat,lon,lap_time\n" : "time,lat,lon\n";
    for (std::size_t i = 0; i < samples; ++i) {
        // Taking i modulo per_lap first makes each turn repeat the same angles, so a return prints
        // exactly the coordinates of the first sample instead of values off by rounding.
        const double a = 2.0 * 3.141592653589793 * static_cast<double>(i % per_lap) / static_cast<double>(per_lap);
        // A radius of 0.01 degrees puts neighbouring samples well outside the 0.0001-degree zone.
        const double lat = 45.0 + 0.01 * std::sin(a);
        const double lon = 7.0 + 0.01 * (1.0 - std::cos(a));
        text += std::to_string(i) + "," + std::to_string(lat) + "," + std::to_string(lon);
        if (lap_time) text += "," + std::to_string(60 + i % 7);
        text += "\n";
    }
    return text;
}

TEST(GenericCsvLaps, ReturnsToTheFirstFix) {
    EXPECT_EQ(lap_sizes(parse_ok(circuit(360, 120))), (std::vector<std::size_t>{120, 120, 120}));
    EXPECT_EQ(lap_sizes(parse_ok(circuit(289, 120))), (std::vector<std::size_t>{120, 169}))
        << "a trailing run of 49 samples joins the last lap";
    EXPECT_EQ(lap_sizes(parse_ok(circuit(290, 120))), (std::vector<std::size_t>{120, 120, 50}))
        << "50 trailing samples are a lap of their own";
    // The return at sample 90 comes too early and does not restart the count, so the one at 180
    // cuts. The remaining 70 samples reach the minimum of 50 and form their own lap.
    EXPECT_EQ(lap_sizes(parse_ok(circuit(250, 90))), (std::vector<std::size_t>{180, 70}))
        << "a return after fewer than 100 samples does not cut";
    EXPECT_EQ(lap_numbers(parse_ok(circuit(360, 120))), (std::vector<std::uint32_t>{1, 2, 3}));
}

TEST(GenericCsvLaps, LeavingTheStartZoneIsNeededForTheNextCut) {
    std::string text = "time,lat,lon\n";
    // The longitude varies by at most 0.000004 degrees, so no sample leaves the zone. The first
    // cut still happens once 100 samples are collected; the next would fall at 200, but it needs
    // an exit first.
    for (int i = 0; i < 300; ++i) text += std::to_string(i) + ",45.0,7.00000" + std::to_string(i % 5) + "\n";
    EXPECT_EQ(lap_sizes(parse_ok(text)), (std::vector<std::size_t>{100, 200}));
}

TEST(GenericCsvLaps, SamplesWithoutBothCoordinatesKeepTheZoneState) {
    // Back in the zone from sample 110 on, with every other sample lacking its longitude: those
    // samples neither leave the zone nor enter it again, so nothing is cut after the first return.
    std::string text = "time,lat,lon\n";
    // If a missing longitude counted as leaving, sample 210 would be a fresh entry 100 samples
    // after the cut and would split the last lap again.
    for (int i = 0; i < 320; ++i) {
        const bool away = i >= 10 && i < 110;
        text += std::to_string(i) + "," + (away ? "45.01" : "45.0") + "," + (i >= 110 && i % 2 ? "" : "7.0") + "\n";
    }
    EXPECT_EQ(lap_sizes(parse_ok(text)), (std::vector<std::size_t>{110, 210}));
}

TEST(GenericCsvLaps, AfterTheCutOnlyLapOneKeepsTheLapTime) {
    const TelemetryData data = parse_ok(circuit(360, 120, /*lap_time=*/true));
    ASSERT_EQ(data.laps.size(), 3u);
    // The last row's value wins, 60 + 2 = 62 ms, although that row ends up in lap 3. The other
    // laps are timed from 120 samples 1 s apart, hence 119 s.
    EXPECT_EQ(data.laps[0].lap_time_ms, 60 + 359 % 7) << "the file's last lap-time value, in ms";
    EXPECT_EQ(data.laps[1].lap_time_ms, 119000);
    EXPECT_EQ(data.laps[2].lap_time_ms, 119000);
}

TEST(GenericCsvLaps, TimeGapsWithoutGps) {
    // The steps are 10, 31, 9, 30.9 and 119.1 s, so laps start at 41 and 200. The last lap keeps
    // its single sample: short runs are joined to the lap before after GPS cuts, but not here.
    const TelemetryData data = parse_ok("time,rpm\n0,1\n10,1\n41,1\n50,1\n80.9,1\n200,1\n");
    EXPECT_EQ(lap_sizes(data), (std::vector<std::size_t>{2, 3, 1}))
        << "31 s starts a lap, 30.9 s does not";
    EXPECT_EQ(data.laps[1].lap_time_ms, 39900);
    EXPECT_EQ(parse_ok("time\n0\n-40\n").laps.size(), 1u) << "going back in time is no gap";
}

TEST(GenericCsvLaps, ExtractLapBoundaries) {
    EXPECT_TRUE(extract_lap_boundaries({}).value().empty());
    std::vector<TelemetryPoint> few(3);
    few[0][Slot::GpsLat] = 1.0;
    few[0][Slot::GpsLon] = 2.0;
    auto laps = extract_lap_boundaries(std::move(few));
    ASSERT_TRUE(laps);
    ASSERT_EQ(laps->size(), 1u);
    EXPECT_EQ((*laps)[0].first, 1u);
    EXPECT_EQ((*laps)[0].second.size(), 3u) << "a short run is lap 1 when nothing was closed";
}

// ---- errors

TEST(GenericCsvErrors, ReaderAndCapErrors) {
    // The reported count is the first byte past the cap, 65536 + 1, and not the real length of the
    // line.
    EXPECT_EQ(parse_error("time,\"" + std::string(70000, 'h') + "\"\n1,2\n"), limit_text("MAX_LINE_BYTES", 65536, 65537));
    EXPECT_EQ(parse_error("time,note\n1,\"" + std::string(65535, 'n') + "\"\n"), limit_text("MAX_LINE_BYTES", 65536, 65537));
    // Record 2 starts at byte 10, after the ten bytes of the header line. 0xC3 opens a two-byte
    // sequence that 0x28 cannot continue; the index in the message counts within the field, not
    // the file.
    EXPECT_EQ(parse_error("time,note\n1,\xC3\x28\n"),
              "CSV parsing error: invalid UTF-8 in field 2 of record 2 (byte 10): invalid UTF-8 sequence of 1 bytes "
              "from index 0");
    std::string wide = "time";
    for (int i = 0; i < 1024; ++i) wide += ",c";
    EXPECT_EQ(parse_error(wide + "\n"), limit_text("MAX_PARSE_CHANNELS", 1024, 1025));
    // The cap holds for data records too: 1024 commas make 1025 fields, even under a header of one
    // column.
    EXPECT_EQ(parse_error("time\n1" + std::string(1024, ',') + "\n"), limit_text("MAX_PARSE_CHANNELS", 1024, 1025));
}

TEST(GenericCsv, HeaderOnlyAndByteOrderMark) {
    EXPECT_TRUE(parse_ok("time,rpm\r\n").laps.empty());
    // The byte order mark stands before the opening quote, so it has to be dropped before the
    // header is read, or the first column would not match time.
    const TelemetryData bom = parse_ok("\xEF\xBB\xBF\"time\",\"rpm\"\r\n\"1\",\"2\"\r\n");
    ASSERT_EQ(bom.laps.size(), 1u);
    EXPECT_EQ(bom.laps[0].points[0][Slot::Rpm], 2.0);
    EXPECT_TRUE(parse_ok("time\nabc\n").laps.empty()) << "no readable time: no laps";
}

}  // namespace
}  // namespace velmora::parser
