/*
 * Exercises the AiM CSV reader from raw bytes to laps: detection by the first line, the header
 * block, the names and units rows, the sample rows, and the cutting of samples into laps at beacon
 * markers. Many tests write a small export as text, parse it with a fixed present moment, and look
 * at the points or at the exact error text; several lap tests call the cutting step directly with
 * bare times. The later tests read large or irregular exports in two ways and require equal
 * results, with first_difference naming the first place where they part.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "formats/parse_limits.hpp"
#include "formats/csv/aim_csv.hpp"
#include "support/aim_csv_builder.hpp"
#include "support/case_names.hpp"
#include "support/parse_result.hpp"
#include "support/real_fixtures.hpp"

namespace velmora::parser {
namespace {

using test_support::AimCsvBuilder;
using test_support::to_bytes;

// Sample times are added to this moment to make timestamps, so tests can state them exactly. The
// half second makes the nanosecond part carry: a sample at 8.7 s falls at kNow.seconds + 9 and
// 200,000,000 ns.
const UtcTime kNow{1'765'885'740, 500'000'000};

std::expected<TelemetryData, ParseError> parse(const std::string& text) { return parse_aim_csv(to_bytes(text), kNow); }

TelemetryData parse_ok(const std::string& text) { return test_support::parsed_or_empty(parse(text)); }

std::string parse_error(const std::string& text) { return test_support::parse_error_text(parse(text)); }

// Seven decimals keep steps of 1e-6 degrees visible in the coordinate columns of the large
// exports.
std::string fmt_fixed(double v) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.7f", v);
    return buffer;
}

std::vector<TelemetryPoint> all_points(const TelemetryData& data) {
    std::vector<TelemetryPoint> out;
    for (const auto& lap : data.laps) out.insert(out.end(), lap.points.begin(), lap.points.end());
    return out;
}

// The wording comes from the limit helper itself, so the tests pin which cap was hit, its value
// and the count reported, and not the phrasing of the message.
std::string limit_text(std::string_view cap, std::uint64_t value, std::uint64_t seen) {
    return parse_limits::limit_exceeded(cap, value, seen).text();
}

// A short export with the given names, units and rows (each as written after the header block).
std::string small_export(const std::string& names, const std::string& units, const std::vector<std::string>& rows,
                         const std::vector<std::string>& header = {"\"Format\",\"AiM CSV File\""}) {
    std::string out;
    for (const auto& line : header) out += line + "\n";
    for (std::size_t i = header.size(); i < 14; ++i) out += "\n";
    out += names + "\n" + units + "\n\n";
    for (const auto& r : rows) out += r + "\n";
    return out;
}

// ---- the real export

std::string read_fixture(const char* name) {
    // Binary mode keeps CR LF as written on platforms that would translate it. A file that cannot
    // be opened gives an empty string, which the caller asserts against before it parses.
    std::ifstream in(test_support::real_fixture(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(AimCsvRealExport, ReadsHeaderChannelsAndSamples) {
    VELMORA_NEED_REAL_FIXTURE("aim-csv-fuji-sfj-head.csv");
    const std::string text = read_fixture("aim-csv-fuji-sfj-head.csv");
    ASSERT_FALSE(text.empty()) << "fixture missing under " << test_support::real_fixtures_dir();
    EXPECT_EQ(is_aim_csv(to_bytes(text)), true);
    const TelemetryData data = parse_ok(text);

    ASSERT_TRUE(data.metadata);
    const SessionMetadata& md = *data.metadata;
    EXPECT_EQ(md.format, "AiM CSV File");
    EXPECT_EQ(md.session, "Fuji GP Sh");
    EXPECT_EQ(md.vehicle, "SFJ");
    EXPECT_EQ(md.racer, "CMD");
    EXPECT_EQ(md.championship, "Fuji Practice");
    EXPECT_EQ(md.comment, "new tires!");
    EXPECT_EQ(md.date, "Tuesday, December 16, 2025");
    EXPECT_EQ(md.time, "11:49 AM");
    EXPECT_EQ(md.sample_rate, 20u);
    EXPECT_EQ(md.duration, 1135.0);
    EXPECT_FALSE(md.device_id);
    EXPECT_EQ(md.beacon_markers, (std::vector<double>{145.982, 266.988, 393.867, 514.821, 635.866, 754.547, 872.023,
                                                       992.456, 1135.0}));
    ASSERT_EQ(md.segment_times.size(), 9u);
    EXPECT_EQ(md.segment_times.front(), "2:25.982");
    EXPECT_EQ(md.segment_times.back(), "2:22.544");
    EXPECT_EQ(data.session_name, "Fuji GP Sh");
    EXPECT_EQ(data.session_date, (CalendarDate{2025, 12, 16}));
    EXPECT_FALSE(data.track_name);
    EXPECT_FALSE(data.gps_start_utc);
    EXPECT_EQ(data.time_base, TimeBase::None);

    ASSERT_EQ(data.channels.size(), 32u) << "every column but Time";
    EXPECT_EQ(data.channels[0], (ChannelInfo{"speed", "GPS Speed", "km/h"}));
    EXPECT_EQ(data.channels[1], (ChannelInfo{"nsat", "GPS Nsat", ""})) << "a blank unit is trimmed to nothing";
    EXPECT_EQ(data.channels[13], (ChannelInfo{"loggertemp", "LoggerTemp", "\xC2\xB0" "C"}));
    EXPECT_EQ(data.channels[28], (ChannelInfo{"yaw_rate", "GPS Yaw Rate", "deg/s"}));
    EXPECT_EQ(data.channels[31], (ChannelInfo{"startrec", "StartRec", "#"}));

    // The rows stop at 8.7 s, before the first marker: one lap, timed by the first segment time.
    ASSERT_EQ(data.laps.size(), 1u);
    const ParsedLap& lap = data.laps[0];
    EXPECT_EQ(lap.lap_number, 1u);
    // 2:25.982 is 120 + 25.982 s. The time comes from the segment list although the points of this
    // lap cover only 8.7 s.
    EXPECT_EQ(lap.lap_time_ms, 145982);
    EXPECT_TRUE(lap.is_best_lap);
    EXPECT_FALSE(lap.sector_times);
    // 20 samples a second from 0 to 8.7 s make 174 steps and so 175 points.
    ASSERT_EQ(lap.points.size(), 175u);

    const TelemetryPoint& p = lap.points[0];
    EXPECT_EQ(p.time_s, 0.0);
    EXPECT_EQ(p.timestamp, kNow);
    EXPECT_EQ(p[Slot::GpsLat], 35.37349471);
    EXPECT_EQ(p[Slot::GpsLon], 138.93065078);
    // One GPS Speed column fills this slot and the next; the extras check further down shows that
    // its key is not stored a third time.
    EXPECT_EQ(p[Slot::GpsSpeed], 10.5805);
    EXPECT_EQ(p[Slot::Speed], 10.5805);
    EXPECT_EQ(p[Slot::GpsHeading], -77.1681);
    EXPECT_EQ(p[Slot::GpsAltitude], 624.0096);
    EXPECT_EQ(p[Slot::Rpm], 637.0);
    EXPECT_EQ(p[Slot::Steering], -21.9);
    EXPECT_EQ(p[Slot::LatG], 0.0) << "from GPS LatAcc";
    EXPECT_EQ(p[Slot::LonG], 0.0) << "from GPS LonAcc";
    EXPECT_FALSE(p[Slot::Throttle]) << "Throttle-pct is no throttle key";
    EXPECT_FALSE(p[Slot::WaterTemp]);
    EXPECT_FALSE(p[Slot::Cht]);
    EXPECT_FALSE(p[Slot::OilTemp]);
    EXPECT_EQ(p.extras.get("rpm"), 637.0);
    EXPECT_EQ(p.extras.get("latacc"), 0.0);
    EXPECT_EQ(p.extras.get("brk"), -0.0);
    EXPECT_EQ(p.extras.get("throttle-pct"), 0.5);
    EXPECT_EQ(p.extras.get("nsat"), 3.0);
    // "LateralAcc" and "GPS LateralAcc" share the key: the left-most readable column keeps it.
    EXPECT_EQ(p.extras.get("lateralacc"), 0.03);
    EXPECT_EQ(p.extras.get("inlineacc"), -0.01);
    for (const char* fixed : {"latitude", "longitude", "speed", "heading", "altitude"})
        EXPECT_FALSE(p.extras.contains(fixed)) << fixed;
    EXPECT_EQ(p.extras.size(), 25u) << "27 columns outside the fixed GPS slots, two keys shared";

    const TelemetryPoint& last = lap.points.back();
    EXPECT_EQ(last.time_s, 8.7);
    EXPECT_EQ(last.timestamp, (UtcTime{kNow.seconds + 9, 200'000'000}));
    EXPECT_EQ(last[Slot::Rpm], 1914.0);
}

// ---- detection

TEST(IsAimCsv, LooksAtTheFirstLineOnly) {
    EXPECT_EQ(is_aim_csv(to_bytes("\"Format\",\"AiM CSV File\"\nx\n")), true);
    EXPECT_EQ(is_aim_csv(to_bytes("\xEF\xBB\xBFsome AiM CSV export")), true);
    EXPECT_EQ(is_aim_csv(to_bytes("\"Format\",\"aim csv file\"\n")), false);
    EXPECT_EQ(is_aim_csv(to_bytes("time,speed\nAiM CSV\n")), false);
    EXPECT_EQ(is_aim_csv(to_bytes("")), false);
    // 70,000 bytes pass the 65,536-byte line cap before the mark is reached. Detection answers no
    // here, while parsing a header line that long is an error.
    std::string long_first(70000, 'a');
    long_first += "AiM CSV\n";
    EXPECT_EQ(is_aim_csv(to_bytes(long_first)), false) << "a first line over the cap";
    // The line does hold the mark, yet bytes that are not UTF-8 give an error instead of a yes or
    // a no. The index counts bytes from 0: the seven of the mark and one blank come first.
    auto bad = is_aim_csv(to_bytes("AiM CSV \xFF\n"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text(), "IO error: invalid UTF-8 sequence of 1 bytes from index 8");
}

// ---- file shapes

TEST(AimCsv, LineEndsQuotingAndByteOrderMarkDoNotChangeTheResult) {
    AimCsvBuilder base;
    // 2400 rows at 20 a second last 120 s, so a marker each minute gives two laps of 1200 points.
    base.kart_channels().rows(2400, 20.0).laps_every(60.0);
    const TelemetryData lf = parse_ok(base.text());
    ASSERT_EQ(lf.laps.size(), 2u);
    EXPECT_EQ(lf.laps[0].points.size(), 1200u);
    EXPECT_EQ(lf.laps[0].lap_time_ms, 60000);
    // Each variant starts from a copy of base, so one change of layout does not carry into the
    // next; the last one joins two of them.
    for (auto variant : {AimCsvBuilder(base).crlf(), AimCsvBuilder(base).quoted(false), AimCsvBuilder(base).bom(),
                         AimCsvBuilder(base).crlf().quoted(false)}) {
        const TelemetryData other = parse_ok(variant.text());
        ASSERT_EQ(other.laps.size(), lf.laps.size());
        EXPECT_EQ(other.channels, lf.channels);
        EXPECT_EQ(other.metadata->format, "AiM CSV File");
        for (std::size_t l = 0; l < lf.laps.size(); ++l) {
            ASSERT_EQ(other.laps[l].points.size(), lf.laps[l].points.size());
            EXPECT_EQ(other.laps[l].lap_time_ms, lf.laps[l].lap_time_ms);
            // A step of 97 looks at 13 of the 1200 points in a lap. As 97 is no multiple of the 20
            // rows in a second, the points looked at fall on different places within their
            // seconds.
            for (std::size_t i = 0; i < lf.laps[l].points.size(); i += 97) {
                for (std::size_t s = 0; s < kSlotCount; ++s)
                    EXPECT_EQ(other.laps[l].points[i].slot(s), lf.laps[l].points[i].slot(s));
                EXPECT_EQ(other.laps[l].points[i].extras, lf.laps[l].points[i].extras);
            }
        }
    }
}

TEST(AimCsv, EndsBeforeTheNameLine) {
    // Two lines end the input inside the header block. The absent names row is reported as a
    // missing time column, not as a file cut short.
    EXPECT_EQ(parse_error("\"Format\",\"AiM CSV File\"\n\"Session\",\"x\"\n"), "Missing required column: Time");
}

TEST(AimCsv, BlankAndQuotedRowsAmongSamples) {
    // The comma inside quotes must not split the Note cell, and the doubled quote in the fourth
    // row must come out as a single one, which leaves an RPM text that is no number.
    const std::string text = small_export("Time,RPM,Note", "s,rpm,",
                                          {"", "\"0.0\",\"100\",\"a,b\"", "   ", "\"0.1\",\"1\"\"2\",x", "0.2,300"});
    const TelemetryData data = parse_ok(text);
    auto points = all_points(data);
    ASSERT_EQ(points.size(), 3u) << "the blank line holds no record, the row of blanks has no time";
    EXPECT_EQ(points[0][Slot::Rpm], 100.0);
    EXPECT_FALSE(points[1][Slot::Rpm]) << "1\"2 is no number";
    EXPECT_EQ(points[2][Slot::Rpm], 300.0);
}

// ---- header block

TEST(AimCsvHeader, ReadsValuesByKey) {
    struct Case {
        const char* line;
        std::function<void(const SessionMetadata&)> check;
    };
    // Each line stands alone as the header, mostly with no mark in it: parsing does not ask for
    // the text that is_aim_csv looks for. What a bad value does depends on the field: a number
    // that does not read leaves its field unset, while a marker that does not read is left out of
    // its list.
    const Case cases[] = {
        {"\"Duration\",\"125.4\"", [](const auto& m) { EXPECT_EQ(m.duration, 125.4); }},
        {"Duration,abc", [](const auto& m) { EXPECT_FALSE(m.duration); }},
        {"Duration,NaN", [](const auto& m) { EXPECT_TRUE(m.duration && std::isnan(*m.duration)); }},
        {"Duration, 12 ,ignored", [](const auto& m) { EXPECT_EQ(m.duration, 12.0); }},
        {"Sample Rate,+20", [](const auto& m) { EXPECT_EQ(m.sample_rate, 20u); }},
        {"Sample Rate,20.5", [](const auto& m) { EXPECT_FALSE(m.sample_rate); }},
        {"Sample Rate,-1", [](const auto& m) { EXPECT_FALSE(m.sample_rate); }},
        {"Sample Rate,4294967295", [](const auto& m) { EXPECT_EQ(m.sample_rate, 4294967295u); }},
        {"Sample Rate,4294967296", [](const auto& m) { EXPECT_FALSE(m.sample_rate); }},
        {"Beacon Markers,61.2,x,123.9,", [](const auto& m) { EXPECT_EQ(m.beacon_markers, (std::vector{61.2, 123.9})); }},
        {"Segment Times, 1:01.2 ,,x", [](const auto& m) {
             // The empty field between the two commas is dropped and the others are trimmed, so a
             // place in the list need not match a place on the line.
             EXPECT_EQ(m.segment_times, (std::vector<std::string>{"1:01.2", "x"}));
         }},
        {"Racer,", [](const auto& m) { EXPECT_EQ(m.racer, ""); }},
        {"Championship,", [](const auto& m) { EXPECT_FALSE(m.championship); }},
        {" \"Vehicle\" , \"SFJ\" ", [](const auto& m) { EXPECT_EQ(m.vehicle, "\"SFJ\"") << "a quote after a blank is data"; }},
        {"vehicle,SFJ", [](const auto& m) { EXPECT_FALSE(m.vehicle) << "keys are case-sensitive"; }},
        {"\"Comment\",\"a, b\"", [](const auto& m) { EXPECT_EQ(m.comment, "a, b"); }},
        {"Session", [](const auto& m) { EXPECT_EQ(m.session, ""); }},
    };
    for (const auto& c : cases) {
        // No sample rows are given: the metadata is filled from the header even when the file has
        // no samples.
        const TelemetryData data = parse_ok(small_export("Time", "s", {}, {c.line}));
        ASSERT_TRUE(data.metadata) << c.line;
        SCOPED_TRACE(c.line);
        c.check(*data.metadata);
    }
}

TEST(AimCsvHeader, LaterLinesReplaceOrAppend) {
    const std::vector<std::string> header{"Comment,first", "Comment,",        "Racer,Ann",        "Racer,",
                                          "Beacon Markers,1", "Beacon Markers,2,3", "Segment Times,0:01",
                                          "Segment Times,0:02", "Session,one",   "Session,two"};
    // Repeated keys follow different rules. A later session replaces the earlier one, the two
    // lists grow from line to line, and an empty text is ignored for the comment but overwrites
    // Ann for the racer.
    const TelemetryData data = parse_ok(small_export("Time", "s", {}, header));
    const auto& md = *data.metadata;
    EXPECT_EQ(md.comment, "first") << "an empty comment keeps the earlier one";
    EXPECT_EQ(md.racer, "") << "an empty racer is stored";
    EXPECT_EQ(md.beacon_markers, (std::vector{1.0, 2.0, 3.0}));
    EXPECT_EQ(md.segment_times, (std::vector<std::string>{"0:01", "0:02"}));
    EXPECT_EQ(md.session, "two");
    EXPECT_EQ(data.session_name, "two");
}

TEST(AimCsvHeader, CutsLongTextsAtACharacterBoundary) {
    const std::string ascii(2000, 'a');
    // 1023 one-byte letters put the two-byte character across the 1024-byte limit. Cutting at 1024
    // would leave half a character and broken UTF-8, so the cut falls back to 1023, while the
    // plain ASCII text keeps its full 1024.
    std::string straddling(1023, 'b');
    straddling += "\xC3\xA9tail";  // "é" takes bytes 1024 and 1025
    AimCsvBuilder b;
    b.header("Session", {ascii}).header("Comment", {straddling}).header("Segment Times", {straddling});
    b.channel("Time", "s", [](std::size_t, double t) { return std::to_string(t); });
    const TelemetryData data = parse_ok(b.text());
    EXPECT_EQ(data.metadata->session, ascii.substr(0, 1024));
    EXPECT_EQ(data.metadata->comment, std::string(1023, 'b'));
    EXPECT_EQ(data.metadata->segment_times, (std::vector<std::string>{std::string(1023, 'b')}));
    // No date is set in this test, so this one comes from the builder's own header and shows that
    // the cut lines did not disturb the others.
    EXPECT_EQ(data.session_date, (CalendarDate{2025, 12, 16}));
}

TEST(AimCsvHeader, MarkerAndSegmentListsStopAtTheLapCap) {
    std::string many = "Beacon Markers";
    // The 5001 numbers take about 24,000 bytes, well under the line cap, so the lap cap is what
    // stops the read.
    for (int i = 0; i < 5001; ++i) many += "," + std::to_string(i);
    EXPECT_EQ(parse_error(small_export("Time", "s", {}, {many})), limit_text("MAX_PARSE_LAPS", 5000, 5001));

    std::string segments = "Segment Times";
    for (int i = 0; i < 3000; ++i) segments += ",1:00";
    // Both lines add to one list: 3000 entries from the first and 2000 from the second fill it,
    // and field 2001 of the second line is one too many. The error reports that 2001, not the
    // total of 5001.
    EXPECT_EQ(parse_error(small_export("Time", "s", {}, {segments, segments})), limit_text("MAX_PARSE_LAPS", 5000, 2001))
        << "the count is the field's place on its line";

    std::string exactly = "Beacon Markers";
    for (int i = 0; i < 5000; ++i) exactly += "," + std::to_string(i);
    EXPECT_EQ(parse_ok(small_export("Time", "s", {}, {exactly + ",x"})).metadata->beacon_markers.size(), 5000u)
        << "a field that does not read is no 5001st marker";
}

TEST(AimCsvHeader, LinesOverTheCapOrNotUtf8) {
    // The line is 70,008 bytes long but the error reports 65,539: the count shows how far the
    // reader went past the cap, not the length of the line.
    EXPECT_EQ(parse_error("Comment," + std::string(70000, 'c') + "\n"), limit_text("MAX_LINE_BYTES", 65536, 65539));
    // The index counts from the start of the names row, not of the file: the name Time and its
    // comma are bytes 0 to 4.
    EXPECT_EQ(parse_error(small_export("Time,\xFF", "s,", {})), "IO error: invalid UTF-8 sequence of 1 bytes from index 5");
}

// ---- channels

TEST(AimCsvChannels, NamesUnitsAndTheTimeColumn) {
    // Three of the seven columns give no channel: the first time column, the column with no name
    // and the second time column. Names and units are trimmed for the channel list, but the GPS
    // columns are recognized by the name before trimming, so the blank in front of GPS Speed costs
    // it both speed slots.
    const TelemetryData data = parse_ok(small_export(
        "\"Latitude\",\"Time \",\" GPS Speed\",\"\",\"TIME\",\"Water Temp\",\"Extra\"", "deg,s,km/h,x,s, \xC2\xB0" "C ",
        {"1.5,2.0,33,4,5,60.5,7"}));
    EXPECT_EQ(data.channels, (std::vector<ChannelInfo>{{"latitude", "Latitude", "deg"},
                                                       {"speed", "GPS Speed", "km/h"},
                                                       {"water_temp", "Water Temp", "\xC2\xB0" "C"},
                                                       {"extra", "Extra", ""}}));
    auto points = all_points(data);
    ASSERT_EQ(points.size(), 1u);
    const auto& p = points[0];
    EXPECT_EQ(p.time_s, 2.0) << "the first time column, trimmed";
    EXPECT_FALSE(p[Slot::GpsLat]) << "Latitude without GPS fills no slot";
    EXPECT_FALSE(p.extras.contains("latitude")) << "nor extras";
    EXPECT_FALSE(p[Slot::GpsSpeed]) << "\" GPS Speed\" is no GPS speed column";
    EXPECT_FALSE(p[Slot::Speed]);
    EXPECT_EQ(p.extras.get("speed"), 33.0);
    EXPECT_EQ(p[Slot::WaterTemp], 60.5);
    EXPECT_EQ(p.extras.get("extra"), 7.0);
}

TEST(AimCsvChannels, TooManyNames) {
    std::string names = "Time";
    // Time counts as well, so 1024 further names make 1025, one above the cap.
    for (int i = 0; i < 1024; ++i) names += ",c" + std::to_string(i);
    EXPECT_EQ(parse_error(small_export(names, "", {})), limit_text("MAX_PARSE_CHANNELS", 1024, 1025));
}

TEST(AimCsvChannels, StandardSlotsComeFromTheirKeys) {
    const std::string names =
        "Time,GPS Speed,GPS Latitude,GPS Longitude,GPS Heading,GPS Altitude,LatAcc,Lat G,LonAcc,Steering,"
        "Steering Angle,Exhaust Temp,EGT,Throttle,Brake,CHT,Oil Temp";
    // The first row shows which of two filled columns wins a slot; the second leaves LatAcc and
    // Exhaust Temp empty and shows the fallback. The choice is made row by row, so one file can
    // fill LatG from LatAcc in one sample and from Lat G in the next.
    const TelemetryData data = parse_ok(small_export(
        names, "", {"0,50,35.1,138.2,90,600,1.1,2.2,0.3,,-12,650,700,80,5,120,95", "1,,,,,,,2.5,,7,-13,,710"}));
    auto points = all_points(data);
    ASSERT_EQ(points.size(), 2u);
    const auto& a = points[0];
    EXPECT_EQ(a[Slot::GpsSpeed], 50.0);
    EXPECT_EQ(a[Slot::Speed], 50.0);
    EXPECT_EQ(a[Slot::GpsLat], 35.1);
    EXPECT_EQ(a[Slot::GpsLon], 138.2);
    EXPECT_EQ(a[Slot::GpsHeading], 90.0);
    EXPECT_EQ(a[Slot::GpsAltitude], 600.0);
    EXPECT_EQ(a[Slot::LatG], 1.1) << "latacc before lat_g";
    EXPECT_EQ(a.extras.get("latacc"), 1.1);
    EXPECT_EQ(a.extras.get("lat_g"), 2.2);
    EXPECT_EQ(a[Slot::LonG], 0.3);
    EXPECT_EQ(a[Slot::Steering], -12.0) << "steering_angle when the steering cell is empty";
    EXPECT_EQ(a[Slot::Egt], 650.0) << "exhaust_temp before egt";
    EXPECT_EQ(a[Slot::Throttle], 80.0);
    EXPECT_EQ(a[Slot::Brake], 5.0);
    EXPECT_FALSE(a[Slot::Cht]) << "cht and oil_temp are never filled";
    EXPECT_FALSE(a[Slot::OilTemp]);
    EXPECT_EQ(a.extras.get("cht"), 120.0);
    const auto& b = points[1];
    EXPECT_FALSE(b[Slot::Speed]);
    EXPECT_EQ(b[Slot::LatG], 2.5) << "lat_g when latacc is absent";
    EXPECT_EQ(b[Slot::Steering], 7.0);
    EXPECT_EQ(b[Slot::Egt], 710.0);
    EXPECT_FALSE(b[Slot::Throttle]) << "a row shorter than the names";
}

TEST(AimCsvChannels, SharedKeysKeepTheLeftMostReadableValue) {
    // The first two names reduce to the key lateralacc, since the GPS prefix is dropped, while the
    // blank in Lateral Acc becomes an underscore and makes a key of its own. In the third row
    // neither nan nor a dash reads, so the key is absent rather than 0.
    const TelemetryData data = parse_ok(small_export("Time,LateralAcc,GPS LateralAcc,Lateral Acc",
                                                      "", {"0,0.5,0.0,9", "1,,0.25,9", "2,nan,-,", "3,0.1"}));
    auto points = all_points(data);
    ASSERT_EQ(points.size(), 4u);
    EXPECT_EQ(points[0].extras.get("lateralacc"), 0.5);
    EXPECT_EQ(points[1].extras.get("lateralacc"), 0.25) << "an empty left cell lets the next column fill";
    EXPECT_FALSE(points[2].extras.contains("lateralacc"));
    EXPECT_EQ(points[3].extras.get("lateralacc"), 0.1);
    EXPECT_EQ(points[0].extras.get("lateral_acc"), 9.0);
    EXPECT_EQ(data.channels.size(), 3u) << "each column stays a channel";
}

// ---- sample rows

TEST(AimCsvRows, CellsThatDoNotRead) {
    // Eight rows go in and five points come out, because x, the empty time and inf lose their
    // rows. An RPM that does not read costs only its own cell.
    const TelemetryData data =
        parse_ok(small_export("Time,RPM", "", {"0.0,nan", "0.1,-", "0.2,", "x,5", ",6", "NaN,7", "inf,8", "0.3,1e3"}));
    auto points = all_points(data);
    ASSERT_EQ(points.size(), 5u) << "rows whose time does not read are dropped; so is an infinite time";
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(points[i][Slot::Rpm]) << i;
        EXPECT_FALSE(points[i].extras.contains("rpm")) << i;
    }
    EXPECT_TRUE(std::isnan(points[3].time_s)) << "a NaN time keeps its row";
    EXPECT_EQ(points[3].timestamp, kNow) << "at the base moment";
    EXPECT_EQ(points[3][Slot::Rpm], 7.0);
    EXPECT_EQ(points[4][Slot::Rpm], 1000.0);
    // 0.3 s on top of the half second in kNow gives 800,000,000 ns within the same second.
    EXPECT_EQ(points[4].timestamp, (UtcTime{kNow.seconds, 800'000'000}));
}

TEST(AimCsvRows, ErrorsOfTheRecordReader) {
    // A record is held to the same cap as a header line, but the count reported here is exactly
    // one past it.
    EXPECT_EQ(parse_error(small_export("Time,Note", "", {"0,\"" + std::string(70000, 'n') + "\""})),
              limit_text("MAX_LINE_BYTES", 65536, 65537));
    const std::string bad = small_export("Time,Note", "", {"0,ok", "1,\xFF"});
    const std::string error = parse_error(bad);
    // Records are counted from the first sample row, so the second row is record 2. Only the start
    // of the text is compared, which leaves the byte position open.
    EXPECT_EQ(error.rfind("CSV parsing error: invalid UTF-8 in field 2 of record 2 (byte ", 0), 0u) << error;
    // 1025 fields pass the cap even though the names row has only two, so the width of a row is
    // checked in its own right.
    std::string wide_row = "0";
    for (int i = 0; i < 1024; ++i) wide_row += ",1";
    EXPECT_EQ(parse_error(small_export("Time,RPM", "", {wide_row})), limit_text("MAX_PARSE_CHANNELS", 1024, 1025));
}

TEST(AimCsvRows, TheSamplesCapCountsEveryValueThatReads) {
    // 999 columns of one key: every value that reads counts, though a point keeps only the first.
    std::string names = "Time";
    for (int i = 0; i < 999; ++i) names += ",C";
    std::string full_row;
    for (int i = 0; i < 999; ++i) full_row += ",1";
    // 8008 rows of 999 values make 7,999,992, and the last row adds 8 to reach the cap of
    // 8,000,000 or 9 to pass it by one. The time cells are not counted, nor is the empty cell that
    // closes each full row.
    const auto build = [&](int last_values) {
        std::string text = small_export(names, "", {});
        for (int r = 0; r < 8008; ++r) text += std::to_string(r) + full_row + ",\n";  // 7,999,992 values
        text += "8008";
        for (int i = 0; i < last_values; ++i) text += ",1";
        return text + ",x,\n";  // cells that do not read count nothing
    };
    // The cap applies to the file as a whole. With several threads, a count kept for one part
    // alone would stay below it, so the parts have to be added up to find the single value too
    // many.
    for (ReadThreads threads : {ReadThreads::Several, ReadThreads::One}) {
        const auto at_cap = parse_aim_csv(to_bytes(build(8)), kNow, threads);
        ASSERT_TRUE(at_cap) << at_cap.error().text();
        EXPECT_EQ(all_points(*at_cap).size(), 8009u);
        EXPECT_EQ(all_points(*at_cap).back().extras.get("c"), 1.0);
        const auto over = parse_aim_csv(to_bytes(build(9)), kNow, threads);
        ASSERT_FALSE(over);
        EXPECT_EQ(over.error().text(), limit_text("MAX_PARSE_SAMPLES", 8000000, 8000001));
    }
}

// ---- laps

std::vector<TelemetryPoint> samples_at(double step, std::size_t count) {
    // Times are computed as i * step, so a step of 0.1 carries rounding and its later times are
    // compared with a tolerance, while 0.25, 0.5 and 1.0 give exact times.
    std::vector<TelemetryPoint> out(count);
    for (std::size_t i = 0; i < count; ++i) out[i].time_s = static_cast<double>(i) * step;
    return out;
}

TEST(AimCsvLaps, MarkersCutBeforeTheirSample) {
    // A lap starts at the first sample at or after its marker. The times run from 0 to 129.9, so
    // the third lap begins at index 1225 and holds the 75 samples up to index 1299.
    auto laps = segment_laps_by_markers(samples_at(0.1, 1300), std::vector{0.0, 61.0, 122.5}, {});
    ASSERT_TRUE(laps);
    ASSERT_EQ(laps->size(), 3u);
    EXPECT_EQ((*laps)[0].points.front().time_s, 0.0) << "the marker at 0 is used up without a lap";
    EXPECT_NEAR((*laps)[0].points.back().time_s, 60.9, 1e-9);
    EXPECT_NEAR((*laps)[1].points.front().time_s, 61.0, 1e-9);
    EXPECT_NEAR((*laps)[2].points.front().time_s, 122.5, 1e-9);
    EXPECT_EQ((*laps)[2].points.size(), 75u);
    EXPECT_EQ((*laps)[0].lap_number, 1u);
    EXPECT_EQ((*laps)[2].lap_number, 3u);
}

TEST(AimCsvLaps, SegmentTimesThenSampleSpans) {
    // Two markers cut three laps, but there are only two segment times. The first two laps take
    // theirs from the list, 1:01.500 reading as 61,500 ms; the last has none left and takes its
    // last sample time minus its first.
    const std::vector<std::string> segments{"1:01.000", "1:01.500"};
    auto laps = segment_laps_by_markers(samples_at(0.5, 400), std::vector{61.0, 122.5}, segments);
    ASSERT_TRUE(laps);
    ASSERT_EQ(laps->size(), 3u);
    EXPECT_EQ((*laps)[0].lap_time_ms, 61000);
    EXPECT_EQ((*laps)[1].lap_time_ms, 61500);
    EXPECT_EQ((*laps)[2].lap_time_ms, 77000) << "122.5 to 199.5 from the samples";
    EXPECT_TRUE((*laps)[0].is_best_lap);
    EXPECT_FALSE((*laps)[1].is_best_lap);
}

TEST(AimCsvLaps, BestLap) {
    // Laps 3 and 4 hold the samples 20 to 29 and 30 to 39, a span of 9 s each. If an entry of 0 or
    // -5 were replaced by that span, one of them would beat 61 s; the flag on lap 1 shows that
    // this does not happen.
    const std::vector<std::string> ties{"1:01", "1:01", "0", "-5"};
    auto tied = segment_laps_by_markers(samples_at(1.0, 300), std::vector{10.0, 20.0, 30.0, 40.0}, ties);
    ASSERT_TRUE(tied);
    EXPECT_TRUE((*tied)[0].is_best_lap) << "of equal times the earlier lap";
    int flagged = 0;
    for (const auto& lap : *tied) flagged += lap.is_best_lap;
    EXPECT_EQ(flagged, 1);

    // With markers present, a lap needs a time above zero to be the best one, so these three
    // entries leave no lap flagged.
    const std::vector<std::string> not_positive{"0", "-1", "0"};
    auto none_positive = segment_laps_by_markers(samples_at(1.0, 30), std::vector{10.0, 20.0}, not_positive);
    ASSERT_TRUE(none_positive);
    for (const auto& lap : *none_positive) EXPECT_FALSE(lap.is_best_lap);
}

TEST(AimCsvLaps, WithoutMarkersOrSamples) {
    // Without markers there is one lap, and it is the best by being the only one: the demand for a
    // time above zero does not apply here.
    auto single = segment_laps_by_markers(samples_at(0.1, 1), {}, {});
    ASSERT_TRUE(single);
    ASSERT_EQ(single->size(), 1u);
    EXPECT_EQ((*single)[0].lap_time_ms, 0);
    EXPECT_TRUE((*single)[0].is_best_lap) << "flagged even with a time of 0";

    const std::vector<std::string> unused{"9:99"};
    // Nine samples 0.25 s apart span eight steps, which is 2.0 s.
    auto span = segment_laps_by_markers(samples_at(0.25, 9), {}, unused);
    EXPECT_EQ((*span)[0].lap_time_ms, 2000) << "segment times are not used without markers";

    // Markers without samples still give one lap, empty and numbered 1, so code that looks at the
    // first lap finds one.
    auto empty = segment_laps_by_markers({}, std::vector{1.0, 2.0}, {});
    ASSERT_TRUE(empty);
    ASSERT_EQ(empty->size(), 1u);
    EXPECT_TRUE((*empty)[0].points.empty());
    EXPECT_EQ((*empty)[0].lap_number, 1u);
    EXPECT_TRUE((*empty)[0].is_best_lap);
}

TEST(AimCsvLaps, NaNTimesAndCrowdedMarkers) {
    // The times become 0, 1, NaN, 3, 4, 5. Sample 1 uses marker 0.5, the NaN stays in that lap
    // because it compares as not having reached 0.6, sample 3 uses 0.6 and sample 4 uses 0.7. That
    // gives laps of 1, 2, 1 and 2 points.
    auto samples = samples_at(1.0, 6);
    samples[2].time_s = std::numeric_limits<double>::quiet_NaN();
    // Three markers before the second sample are used one sample at a time.
    auto laps = segment_laps_by_markers(std::move(samples), std::vector{0.5, 0.6, 0.7}, {});
    ASSERT_TRUE(laps);
    ASSERT_EQ(laps->size(), 4u);
    EXPECT_EQ((*laps)[0].points.size(), 1u);
    EXPECT_EQ((*laps)[1].points.size(), 2u) << "the NaN sample uses no marker";
    EXPECT_EQ((*laps)[2].points.size(), 1u);
    EXPECT_EQ((*laps)[3].points.size(), 2u);
}

TEST(AimCsvLaps, LapCap) {
    std::vector<double> markers;
    // Marker i falls on sample i. 5000 samples at 0 to 4999 use 4999 markers and give 5000 laps;
    // one more sample uses the last marker and opens lap 5001.
    for (int i = 1; i <= 5000; ++i) markers.push_back(i);
    auto at_cap = segment_laps_by_markers(samples_at(1.0, 5000), markers, {});
    ASSERT_TRUE(at_cap);
    EXPECT_EQ(at_cap->size(), 5000u);
    auto over = segment_laps_by_markers(samples_at(1.0, 5001), markers, {});
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().text(), limit_text("MAX_PARSE_LAPS", 5000, 5001));
}

TEST(AimCsvLaps, TheLapCapIsCheckedAfterEveryRecordWasRead) {
    std::string markers = "Beacon Markers";
    std::vector<std::string> rows;
    for (int i = 1; i <= 5000; ++i) markers += "," + std::to_string(i);
    // 5000 markers are just within the cap on the marker list, so the header passes and it is the
    // 5001 rows that make one lap too many.
    for (int i = 0; i <= 5000; ++i) rows.push_back(std::to_string(i));
    EXPECT_EQ(parse_error(small_export("Time", "s", rows, {markers})), limit_text("MAX_PARSE_LAPS", 5000, 5001));
    // This row comes after the sample that opens lap 5001. For its error to be the one reported,
    // the laps may be held against the cap only once the rows have been read to the end.
    rows.push_back("5001,\xFF");
    EXPECT_EQ(parse_error(small_export("Time", "s", rows, {markers})).rfind("CSV parsing error: ", 0), 0u)
        << "a record error later in the file wins";
}

TEST(AimCsvLaps, PerLapCapsCountEachNameOnce) {
    // 1000 laps of one sample each. Names with finite values: the rpm slot and its extras key
    // (one name), gps_speed and speed, and the extra columns; a column of infinities counts none.
    auto build = [](int extra_columns, bool junk_turns_finite = false) {
        std::string names = "Time,RPM,GPS Speed,Junk";
        for (int c = 0; c < extra_columns; ++c) names += ",c" + std::to_string(c);
        std::vector<std::string> rows;
        for (int r = 0; r < 1000; ++r) {
            std::string row = std::to_string(r) + ",9000,50," + (junk_turns_finite && r == 999 ? "3" : "inf");
            for (int c = 0; c < extra_columns; ++c) row += ",1";
            rows.push_back(row);
        }
        std::string markers = "Beacon Markers";
        // Markers at 1 to 999 under rows at 0 to 999 put each row in a lap of its own.
        for (int m = 1; m < 1000; ++m) markers += "," + std::to_string(m);
        return small_export(names, "", rows, {markers});
    };
    // rpm, gps_speed and speed are three names and the 97 added columns make 100, so 1000 laps
    // come to exactly 100,000. With 98 columns, or with Junk finite in the very last row, there
    // are 101 names and 101,000 is reported. Time is not counted as a name.
    const TelemetryData at_cap = parse_ok(build(97));
    EXPECT_EQ(at_cap.laps.size(), 1000u);
    EXPECT_EQ(parse_limits::channel_count(at_cap.laps), 100u);
    EXPECT_EQ(parse_error(build(98)), limit_text("MAX_PARSE_LAP_CHANNEL_ROWS", 100000, 101000));
    EXPECT_EQ(parse_error(build(97, true)), limit_text("MAX_PARSE_LAP_CHANNEL_ROWS", 100000, 101000))
        << "a column counts once any of its values is finite, however late";
}

TEST(AimCsvLaps, AFileWithMarkersButNoRows) {
    AimCsvBuilder b;
    // This takes the whole parser through the case that was put to the lap cutting alone above:
    // two markers and no samples must end in a single empty lap.
    b.header("Beacon Markers", {"61.0", "122.0"});
    b.channel("Time", "s", [](std::size_t, double t) { return std::to_string(t); });
    const TelemetryData data = parse_ok(b.text());
    ASSERT_EQ(data.laps.size(), 1u);
    EXPECT_TRUE(data.laps[0].points.empty());
    EXPECT_EQ(data.laps[0].lap_time_ms, 0);
    EXPECT_TRUE(data.laps[0].is_best_lap);
}


// ---- large exports, read by several threads: exactly the one-thread result, error included

bool same_bits(std::optional<double> a, std::optional<double> b) {
    // Comparing the bits lets a NaN equal the same NaN, which == would refuse, and tells -0.0 from
    // 0.0, which == would not. Two absent values are equal, and the values are read only when both
    // are there.
    return a.has_value() == b.has_value() && (!a || std::bit_cast<std::uint64_t>(*a) == std::bit_cast<std::uint64_t>(*b));
}

// The first difference between two parses, or "".
std::string first_difference(const TelemetryData& a, const TelemetryData& b) {
    // Laps and points are counted before the loops, because b is indexed up to the counts of a.
    // Metadata is not part of the comparison.
    if (a.channels != b.channels) return "channels";
    if (a.laps.size() != b.laps.size()) return "lap count " + std::to_string(a.laps.size()) + " vs " + std::to_string(b.laps.size());
    for (std::size_t l = 0; l < a.laps.size(); ++l) {
        const ParsedLap& x = a.laps[l];
        const ParsedLap& y = b.laps[l];
        const std::string lap = "lap " + std::to_string(l) + ": ";
        if (x.lap_number != y.lap_number || x.lap_time_ms != y.lap_time_ms || x.is_best_lap != y.is_best_lap)
            return lap + "number, time or best flag";
        if (x.points.size() != y.points.size())
            return lap + std::to_string(x.points.size()) + " vs " + std::to_string(y.points.size()) + " points";
        for (std::size_t i = 0; i < x.points.size(); ++i) {
            const TelemetryPoint& p = x.points[i];
            const TelemetryPoint& q = y.points[i];
            const std::string point = lap + "point " + std::to_string(i) + ": ";
            // same_bits takes optionals, so the plain time is wrapped on the way in; a NaN time
            // kept by both reads therefore counts as equal.
            if (!same_bits(p.time_s, q.time_s) || !(p.timestamp == q.timestamp)) return point + "time";
            for (std::size_t s = 0; s < kSlotCount; ++s) {
                if (!same_bits(p.slot(s), q.slot(s))) return point + std::string(kSlotKeys[s]);
            }
            // The sizes have to be compared first, as f moves along with e and has no end check of
            // its own. The two lists are walked in step, so the same pairs met in another order
            // count as a difference.
            if (p.extras.size() != q.extras.size()) return point + "extras count";
            for (auto e = p.extras.begin(), f = q.extras.begin(); e != p.extras.end(); ++e, ++f) {
                if ((*e).key != (*f).key || !same_bits((*e).value, (*f).value)) return point + std::string((*e).key);
            }
        }
    }
    return "";
}

// The export is made by a function, so its megabytes exist only while its own test runs and not
// for all cases together when the suite is registered.
struct ThreadsCase {
    const char* name;
    std::function<AimCsvBuilder()> build;
};
// GoogleTest finds this function by argument-dependent lookup and prints the name of the case
// instead of the raw bytes of the struct.
void PrintTo(const ThreadsCase& c, std::ostream* os) { *os << c.name; }

class AimCsvThreads : public ::testing::TestWithParam<ThreadsCase> {};

TEST_P(AimCsvThreads, GiveTheOneThreadResult) {
    const auto bytes = GetParam().build().bytes();
    // 3 << 20 is 3,145,728 bytes. With a small file both calls might read with one thread, and
    // their agreement would show nothing.
    ASSERT_GT(bytes.size(), std::size_t{3} << 20) << "large enough to be shared out";
    auto several = parse_aim_csv(bytes, kNow, ReadThreads::Several);
    auto one = parse_aim_csv(bytes, kNow, ReadThreads::One);
    ASSERT_EQ(several.has_value(), one.has_value());
    // Cases that are meant to fail end here: both reads must fail, with the same text and so with
    // the same position or count in it. There are no laps to compare then.
    if (!one) {
        EXPECT_EQ(several.error().text(), one.error().text());
        return;
    }
    EXPECT_GT(one->laps.size(), 0u);
    EXPECT_EQ(first_difference(*several, *one), "");
}

// A small export of its own: time, a slot, two columns sharing a key, the GPS slots and one
// column of awkward cells, with `odd(row)` giving the rows to spoil.
AimCsvBuilder awkward(std::size_t rows, std::function<std::string(std::size_t)> time_cell,
                      std::function<std::string(std::size_t)> odd_cell) {
    AimCsvBuilder b;
    b.channel("Time", "s", [time_cell](std::size_t r, double) { return time_cell(r); });
    b.channel("RPM", "rpm", [](std::size_t r, double) { return std::to_string(9000 + r % 4000); });
    // This column and the next go unreadable at different rows. At r = 3 only the second reads and
    // gives 0.50, at r = 5 only the first reads, and at r = 15 neither does, so that point lacks
    // the key.
    b.channel("LateralAcc", "g", [](std::size_t r, double) { return r % 3 == 0 ? std::string() : fmt_fixed(0.01 * double(r % 90)); });
    b.channel("GPS LateralAcc", "g", [](std::size_t r, double) { return r % 5 == 0 ? std::string("-") : std::string("0.50"); });
    b.channel("GPS Latitude", "deg", [](std::size_t r, double) { return fmt_fixed(35.37 + 1e-6 * double(r % 1000)); });
    b.channel("GPS Longitude", "deg", [](std::size_t, double) { return std::string("138.9306000"); });
    b.channel("GPS Speed", "km/h", [](std::size_t r, double) { return r % 7 == 0 ? std::string("nan") : std::string("71.25"); });
    b.channel("Odd", "#", [odd_cell](std::size_t r, double) { return odd_cell(r); });
    // Cells of 20 to 56 digits keep the rows uneven in length, so a byte offset does not tell the
    // row number, and they help the file over the size the test asks for.
    b.channel("Pad", " ", [](std::size_t r, double) { return std::string(20 + r % 37, '7'); });
    b.rows(rows, 20.0);
    return b;
}

// 20 rows a second put row 39,999 at 1999.95 s, which is the scale for the marker lists below.
std::string seconds(std::size_t r) { return fmt_fixed(static_cast<double>(r) / 20.0); }

INSTANTIATE_TEST_SUITE_P(
    Cases, AimCsvThreads,
    ::testing::Values(
        ThreadsCase{"a 30-minute kart export with a lap a minute",
                    [] {
                        AimCsvBuilder b;
                        // 30 minutes at 20 rows a second make 36,000 rows.
                        b.kart_channels().rows(30 * 60 * 20, 20.0).laps_every(60.0);
                        return b;
                    }},
        ThreadsCase{"rows whose time does not read, odd cells, CRLF, unsorted and crowded markers",
                    [] {
                        // Every 997th row, row 0 included, loses its time, and so do the 99 rows
                        // from 20001 to 20099. Such rows make no point, so row numbers and point
                        // numbers drift apart along the file.
                        auto b = awkward(
                            40000, [](std::size_t r) { return r % 997 == 0 || (r > 20000 && r < 20100) ? "x" : seconds(r); },
                            [](std::size_t r) {
                                // The odd cells mix texts that are no numbers with several
                                // spellings of a number. Remainders 4 and 5 share the plain one.
                                switch (r % 6) {
                                    case 0: return std::string("a\"b");
                                    case 1: return std::string(" 1.5 ");
                                    case 2: return std::string("1e3");
                                    case 3: return std::string("\xC3\xA9");
                                    default: return std::string("-2.25");
                                }
                            });
                        // The second 1000.0 needs a sample of its own. Row 20000 at 1000.00 s uses
                        // the first, the next 99 rows have no time, and row 20100 at 1005.00 s
                        // uses the second, which leaves a lap of a single point between them.
                        b.header("Beacon Markers", {"300.000", "100.000", "100.010", "100.020", "1000.0", "1000.0", "1500.0"});
                        b.header("Segment Times", {"5:00.000", "bad"});
                        return std::move(b.crlf().quoted());
                    }},
        ThreadsCase{"line breaks inside quotes in every row, where any cut may fall",
                    [] {
                        // Read from a line break inside quotes, the rest of a cell makes a row of its own.
                        auto b = awkward(40000, seconds, [](std::size_t r) { return "l\n" + seconds(r) + ",1,2"; });
                        b.laps_every(120.0);
                        return std::move(b.quoted());
                    }},
        ThreadsCase{"a sample rate that drops midway, so that the rows of the laps are guessed wrong",
                    [] {
                        auto b = awkward(
                            40000,
                            [](std::size_t r) {
                                // There are 20 rows a second up to 1499.95 s and 2 a second from
                                // 1500 s on. The 10 s from 1490 to 1500 hold 200 rows, while the
                                // 999.5 s from 1500.5 to 2500 hold only 1999, so a row count
                                // carried over from earlier laps is far off.
                                return r < 30000 ? seconds(r) : fmt_fixed(1500.0 + static_cast<double>(r - 30000) / 2.0);
                            },
                            [](std::size_t r) { return std::to_string(r % 13); });
                        // The last row is at 6499.5 s, so 7000 is not reached. The other ten
                        // markers cut eleven laps, and the one from 1500 to 1500.5 holds a single
                        // row.
                        b.header("Beacon Markers", {"60.000", "120.000", "500.000", "1000.000", "1490.000", "1500.000",
                                                    "1500.500", "2500.000", "4000.000", "6000.000", "7000.000"});
                        b.header("Segment Times", {"1:00.000", "1:00.000"});
                        return b;
                    }},
        ThreadsCase{"markers beyond the last row and a last row whose time does not read",
                    [] {
                        // The last row that gives a point is 39998 at 1999.90 s. Only 400 and 1200
                        // cut, so the third lap stays open to the end with two markers left over.
                        auto b = awkward(40000, [](std::size_t r) { return r == 39999 ? std::string("end") : seconds(r); },
                                         [](std::size_t) { return std::string("2"); });
                        b.header("Beacon Markers", {"400.000", "1200.000", "5000.000", "9000.000"});
                        return b;
                    }},
        ThreadsCase{"a row that is not UTF-8, then a row too wide: the first is reported",
                    [] {
                        // The two odd rows lie 7000 rows apart, so with several threads they may
                        // fall to different ones and the later may be met first. Which error is
                        // reported has to follow from the place in the file, not from the moment
                        // it was found.
                        auto b = awkward(40000, seconds, [](std::size_t r) {
                            if (r == 26000) return std::string("\xFF");
                            if (r == 33000) return std::string(1100, ',');
                            return std::string("1");
                        });
                        return b;
                    }},
        ThreadsCase{"a row too wide, then a row that is not UTF-8: the first is reported",
                    [] {
                        auto b = awkward(40000, seconds, [](std::size_t r) {
                            if (r == 33000) return std::string("\xFF");
                            if (r == 26000) return std::string(1100, ',');
                            return std::string("1");
                        });
                        return b;
                    }},
        ThreadsCase{"a row over the line cap late in the file",
                    [] {
                        // 70,000 digits in one cell pass the line cap at row 39000 of 40,000. Most
                        // of the file has been read by then, and the result must still be the
                        // error and not the points gathered so far.
                        auto b = awkward(40000, seconds, [](std::size_t r) {
                            return r == 39000 ? std::string(70000, '9') : std::string("1");
                        });
                        return b;
                    }}),
    test_support::NameOfCase{});


// ---- rows narrower than the names row

// The rows of a file whose names row declares many channels while each row holds only a few
// fields read exactly as the same rows padded with empty cells to the full width.
TEST(AimCsvNarrowRows, ReadAsTheSameRowsPaddedToTheNamesRow) {
    // The pool holds names that share a key, such as LateralAcc and GPS LateralAcc, and names that
    // compete for a slot, such as Exhaust Temp and EGT. Drawn with repeats, they make files where
    // a short row may hold the fallback column but not the preferred one, or the reverse.
    const std::vector<std::string> pool = {"RPM", "LateralAcc", "lat_g", "GPS LateralAcc", "Steering", "Steering Angle",
                                           "WT", "Water Temp", "Exhaust Temp", "EGT", "Brake", "Throttle",
                                           "GPS Latitude", "GPS Longitude", "GPS Speed", "GPS Heading", "Oil", "Zed"};
    // The fixed seed makes each run draw the same files, so a failing round can be run again.
    std::mt19937 rng(26);
    for (int round = 0; round < 40; ++round) {
        // Widths run from 2 to 61 and the time column is 0, 1 or 2. A width of 2 with time column
        // 2 gives a names row without Time, and both reads must then fail alike.
        const std::size_t width = 2 + rng() % 60;
        const std::size_t time_column = rng() % 3;
        std::string names, units;
        for (std::size_t c = 0; c < width; ++c) {
            const std::string name = c == time_column ? "Time" : pool[rng() % pool.size()] + (rng() % 3 ? "" : " " + std::to_string(rng() % 4));
            names += (c ? "," : "") + name;
            units += (c ? "," : "") + std::string("u");
        }
        std::vector<std::string> narrow, padded;
        // Stretches of 50 rows share a width: with 20 names they have 1, 8, 15 and then 2 fields.
        // A row that stops before the time column has no time, and its padded twin has an empty
        // one, so neither gives a point.
        for (std::size_t r = 0; r < 300; ++r) {
            // Mostly one width for a stretch of rows, as a file has, with odd rows between.
            const std::size_t fields = rng() % 5 == 0 ? 1 + rng() % width : 1 + (r / 50 * 7) % width;
            std::string row;
            for (std::size_t c = 0; c < fields; ++c) {
                std::string cell;
                if (c == time_column) cell = fmt_fixed(0.05 * static_cast<double>(r));
                else if (rng() % 6 != 0) cell = rng() % 9 == 0 ? "nan" : std::to_string(static_cast<int>(rng() % 2000) - 1000);
                row += (c ? "," : "") + cell;
            }
            narrow.push_back(row);
            // One comma for each missing field adds one empty cell. fields is at least 1 and at
            // most width, so the subtraction cannot wrap, and a row of full width stays as it is.
            padded.push_back(row + std::string(width - fields, ','));
        }
        // 300 rows 0.05 s apart end at 14.95 s, so both markers lie within the rows and the lap
        // cutting is compared as well.
        const std::vector<std::string> header = {"\"Format\",\"AiM CSV File\"", "\"Beacon Markers\",\"4.0\",\"9.5\""};
        auto fast = parse(small_export(names, units, narrow, header));
        auto exact = parse(small_export(names, units, padded, header));
        ASSERT_EQ(fast.has_value(), exact.has_value()) << names;
        // An error is a valid outcome of a round as long as both files give the same one; the next
        // round then goes on.
        if (!exact) {
            EXPECT_EQ(fast.error().text(), exact.error().text()) << names;
            continue;
        }
        EXPECT_EQ(first_difference(*fast, *exact), "") << names;
    }
}

}  // namespace
}  // namespace velmora::parser

namespace velmora::parser {
namespace {

// A lap that runs to the end of the file takes its room from how far through the rows the
// reading is: rows that grow long or turn blank after the first thousand make that guess wrong
// in both directions, and the samples stay those of a lap that grows the usual way (a marker
// never reached keeps the lap open without the guess).
TEST(AimCsvLaps, TheLastLapReadsTheSameWhateverItsRowsLengths) {
    std::string names = "Time", units = "s";
    for (int c = 1; c < 40; ++c) {
        names += ",C" + std::to_string(c);
        units += ",u";
    }
    std::mt19937 rng(33);
    std::vector<std::string> rows;
    for (std::size_t r = 0; r < 6'000; ++r) {
        // Short rows first, then a stretch of wide ones, then rows among many blank lines.
        const std::size_t fields = r < 1'500 ? 1 : r < 3'000 ? 1 + rng() % 40 : 1 + rng() % 3;
        std::string row = fmt_fixed(0.05 * static_cast<double>(r));
        for (std::size_t c = 1; c < fields; ++c) row += "," + std::to_string(static_cast<int>(rng() % 2000) - 1000);
        rows.push_back(row);
        // Up to 29 blank lines follow each of the last 3000 rows. They take bytes but give no
        // points, so an estimate from the share of the file already read goes wrong here.
        if (r >= 3'000)
            for (std::size_t b = rng() % 30; b > 0; --b) rows.emplace_back("");
    }
    // Both reads use one thread, so the files differ only in their header and the reads only in
    // how the last lap gets its room.
    auto guessed = parse_aim_csv(to_bytes(small_export(names, units, rows)), kNow, ReadThreads::One);
    auto grown = parse_aim_csv(
        to_bytes(small_export(names, units, rows, {"\"Format\",\"AiM CSV File\"", "\"Beacon Markers\",\"1e9\""})), kNow,
        ReadThreads::One);
    ASSERT_TRUE(guessed && grown);
    ASSERT_EQ(guessed->laps.size(), 1u);
    // 6000 points show that no blank line became a sample and that no row was lost as the lap
    // grew.
    EXPECT_EQ(guessed->laps[0].points.size(), 6'000u);
    // Neither file has segment times, so both laps take 299.95 s from their samples. The marker
    // list itself is not compared, as it differs between the two files by design.
    EXPECT_EQ(first_difference(*guessed, *grown), "");
}

}  // namespace
}  // namespace velmora::parser
