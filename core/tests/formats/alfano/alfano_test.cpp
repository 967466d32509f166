/*
 * Checks the Alfano zip reader from end to end: small archives are built in memory, parsed, and
 * compared with exact laps, samples, metadata or error text. An archive holds a summary CSV, whose
 * first line is metadata, whose second is dropped and whose later rows give lap times, and files
 * such as LAP_1_x.csv with the samples. Refusals mostly go through parse_error, which turns either
 * outcome into a string that a table of cases can compare. The entry tests also call the inflation
 * reader directly and follow its running byte total.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "formats/alfano/alfano.hpp"
#include "support/alfano_builder.hpp"
#include "support/zip_builder.hpp"
#include "formats/zip_kind.hpp"

namespace velmora::parser {
namespace {

using test_support::AlfanoBuilder;
using test_support::ByteVec;
using test_support::ZipBuilder;
using test_support::bytes_of;

// Midnight and the clock are added apart, so MetadataLine can take hours and minutes off again for
// clocks that read only in part.
constexpr std::int64_t kStart = 1717718400 + 14 * 3600 + 35 * 60;  // 2024-06-07T14:35:00Z

// Turns both outcomes into text: an archive that reads gives "parsed", so a case that ought to
// fail shows up as a plain mismatch instead of touching an error that does not exist.
std::string parse_error(const ByteVec& zip) {
    auto parsed = parse_alfano_zip(zip);
    return parsed ? std::string("parsed") : parsed.error().text();
}

// A lap file of `lines` (after the given header), written as given.
std::string lap_csv(const std::string& header, const std::vector<std::string>& lines) {
    // The header and each line get a newline, so an empty string in the list makes a blank line in
    // the file.
    std::string out = header + "\n";
    for (const auto& l : lines) out += l + "\n";
    return out;
}

// Five rows are the fewest that make a lap (four give none), so many cases here ask for exactly
// five.
std::vector<std::string> rpm_rows(int n, const std::string& value = "9000") { return std::vector<std::string>(n, value); }

TEST(AlfanoArchive, ReadsARealisticExport) {
    // LF and CRLF exports have to give the same result down to the last field.
    for (bool crlf : {false, true}) {
        // The arguments are lap number, sample count and summary time in milliseconds. Lap 3 has
        // the shortest time, 59876, and must be the one marked best.
        const ByteVec zip = AlfanoBuilder().crlf(crlf).lap(1, 640, 64012).lap(2, 602, 60234).lap(3, 598, 59876).bytes();
        ASSERT_TRUE(is_alfano_zip(zip));
        auto parsed = parse_alfano_zip(zip);
        ASSERT_TRUE(parsed) << parsed.error().text();
        const TelemetryData& d = *parsed;

        ASSERT_EQ(d.laps.size(), 3u);
        EXPECT_EQ(d.laps[0].lap_number, 1u);
        EXPECT_EQ(d.laps[2].lap_number, 3u);
        EXPECT_EQ(d.laps[0].lap_time_ms, 64012);
        EXPECT_EQ(d.laps[1].points.size(), 602u);
        // The three sectors add up to the lap time: 20078 + 20198 + 19958 = 60234.
        EXPECT_EQ(d.laps[1].sector_times, (std::vector<std::int64_t>{20078, 20198, 19958}));
        EXPECT_FALSE(d.laps[0].is_best_lap);
        EXPECT_TRUE(d.laps[2].is_best_lap);

        // Lap 2 starts where lap 1's summary time ends; samples are 0.1 s apart.
        const TelemetryPoint& p = d.laps[1].points[10];
        EXPECT_DOUBLE_EQ(p.time_s, 64.012 + 1.0);
        // 65.012 s after the start splits into 65 whole seconds and 12,000,000 ns.
        EXPECT_EQ(p.timestamp, (UtcTime{kStart + 65, 12'000'000}));
        ASSERT_TRUE(p[Slot::GpsLat] && p[Slot::GpsLon] && p[Slot::GpsSpeed]);
        EXPECT_NEAR(*p[Slot::GpsLat], 45.1234, 0.001) << "millionths of a degree";
        EXPECT_NEAR(*p[Slot::GpsLon], 7.6543, 0.002);
        // One speed column fills two slots and the extras entry, so the three must agree.
        EXPECT_EQ(p[Slot::Speed], p[Slot::GpsSpeed]);
        EXPECT_EQ(p.extras.get("speed"), p[Slot::GpsSpeed]);
        EXPECT_GT(*p[Slot::GpsSpeed], 40.0);
        EXPECT_LT(*p[Slot::GpsSpeed], 100.0) << "tenths of km/h";
        EXPECT_NEAR(*p[Slot::GpsAltitude], 234.5, 3.0);
        EXPECT_NEAR(*p[Slot::WaterTemp], 55.3, 0.1);
        EXPECT_EQ(p.extras.get("exhaust_temp"), p[Slot::Egt]);
        // The same number as the channels listed below; position and altitude are not among those
        // channels.
        EXPECT_EQ(p.extras.size(), 6u);
        EXPECT_FALSE(p[Slot::Throttle] || p[Slot::Brake] || p[Slot::Steering] || p[Slot::Cht] || p[Slot::OilTemp]);

        const std::vector<ChannelInfo> channels{
            {"rpm", "RPM", "RPM"},         {"speed", "Speed GPS", "km/h"}, {"water_temp", "T1", "\xC2\xB0" "C"},
            {"exhaust_temp", "T2", "\xC2\xB0" "C"}, {"lat_g", "Gf. X", "g"}, {"lon_g", "Gf. Y", "g"},
        };
        EXPECT_EQ(d.channels, channels);

        ASSERT_TRUE(d.metadata);
        EXPECT_EQ(d.metadata->format, "Alfano 7");
        EXPECT_EQ(d.metadata->session, "Heat2");
        // The session label also fills the racer field.
        EXPECT_EQ(d.metadata->racer, "Heat2");
        EXPECT_EQ(d.metadata->date, "07-06-2024");
        EXPECT_EQ(d.metadata->time, "14:35");
        EXPECT_EQ(d.metadata->sample_rate, 10u);
        EXPECT_FALSE(d.metadata->duration || d.metadata->vehicle || d.metadata->device_id);
        EXPECT_EQ(d.session_name, "Heat2");
        EXPECT_EQ(d.track_name, "Hillside");
        EXPECT_EQ(d.session_date, (CalendarDate{2024, 6, 7}));
        // Timestamps come from the clock in the metadata line, so no GPS start is reported and the
        // time base stays None.
        EXPECT_FALSE(d.gps_start_utc);
        EXPECT_EQ(d.time_base, TimeBase::None);
    }
}

TEST(AlfanoArchive, StoredEntriesAndFoldersRead) {
    ZipBuilder zip;
    AlfanoBuilder b;
    // Only the summary text of this builder is used: its 50 samples never reach the zip, and the
    // five hand-written rows are the lap. Folders, a blank in the name and an upper-case extension
    // must not hide the files.
    zip.stored("export/Session 7.CSV", bytes_of(b.lap(1, 50, 61000).summary_text()))
        .stored("export/laps/lap_1_x.CSV", bytes_of(lap_csv(AlfanoBuilder::lap_header(), {AlfanoBuilder::kart_sample(0),
                                                                                           AlfanoBuilder::kart_sample(1),
                                                                                           AlfanoBuilder::kart_sample(2),
                                                                                           AlfanoBuilder::kart_sample(3),
                                                                                           AlfanoBuilder::kart_sample(4)})));
    auto parsed = parse_alfano_zip(zip.bytes());
    ASSERT_TRUE(parsed) << parsed.error().text();
    EXPECT_EQ(parsed->laps.size(), 1u);
    EXPECT_EQ(parsed->laps[0].lap_time_ms, 61000);
}

TEST(AlfanoArchive, LapFilesGoByNumberAndRowsByPosition) {
    // LAP_10 follows LAP_2; the rows go to the files in that order, whatever their lap numbers.
    AlfanoBuilder b;
    b.summary_rows({"7,61000", "8,62000", "9,63000"})
        .file("LAP_10_x.csv", lap_csv("RPM", rpm_rows(5, "10000")))
        .file("LAP_2_x.csv", lap_csv("RPM", rpm_rows(5, "2000")))
        .file("LAP_1_x.csv", lap_csv("RPM", rpm_rows(5, "1000")));
    auto parsed = parse_alfano_zip(b.bytes());
    ASSERT_TRUE(parsed) << parsed.error().text();
    ASSERT_EQ(parsed->laps.size(), 3u);
    // Sorted as text, LAP_10 would come before LAP_2 and 10000 would stand second; the files were
    // also added in reverse.
    const double first_rpm[] = {1000, 2000, 10000};
    const std::int64_t times[] = {61000, 62000, 63000};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(parsed->laps[i].points[0][Slot::Rpm], first_rpm[i]) << i;
        EXPECT_EQ(parsed->laps[i].lap_time_ms, times[i]) << i;
        EXPECT_FALSE(parsed->laps[i].sector_times) << "rows without sector times";
    }
    EXPECT_EQ(parsed->channels, (std::vector<ChannelInfo>{{"rpm", "RPM", "RPM"}}));
}

TEST(AlfanoArchive, AShortLapFileGivesNoLapButItsTimeStillPasses) {
    AlfanoBuilder b;
    // Lap 2 falls one sample short because its empty line and its line of spaces are not counted.
    // Its summary row is still used up, so LAP_3 gets the third time and not the second.
    b.summary_rows({"1,60000", "2,61000", "3,62000"})
        .file("LAP_1_x.csv", lap_csv("rpm", rpm_rows(6)))
        .file("LAP_2_x.csv", lap_csv("rpm", {"9000", "", "  ", "9000", "9000", "9000"}))  // 4 samples
        .file("LAP_3_x.csv", lap_csv("rpm", rpm_rows(5)))
        .file("LAP_4_x.csv", lap_csv("rpm", rpm_rows(5)));  // no summary row: time 0, clock stays
    auto parsed = parse_alfano_zip(b.bytes());
    ASSERT_TRUE(parsed) << parsed.error().text();
    ASSERT_EQ(parsed->laps.size(), 3u);
    EXPECT_EQ(parsed->laps[1].lap_number, 2u) << "numbered without gaps";
    EXPECT_EQ(parsed->laps[1].lap_time_ms, 62000);
    // 60 s and the dropped lap's 61 s give 121.0, plus 0.1 for the second sample.
    EXPECT_DOUBLE_EQ(parsed->laps[1].points[1].time_s, 121.1);
    EXPECT_EQ(parsed->laps[2].lap_time_ms, 0);
    EXPECT_FALSE(parsed->laps[2].sector_times);
    // 60 + 61 + 62 = 183: the lap has a place on the clock although it has no time of its own.
    EXPECT_DOUBLE_EQ(parsed->laps[2].points[0].time_s, 183.0);
    // A lap time of 0 must not win as the shortest.
    EXPECT_TRUE(parsed->laps[0].is_best_lap);
}

TEST(AlfanoArchive, CellValues) {
    // Names match without regard to case or outer blanks. The second rpm column holds 1, 2 and 3,
    // so a reader that took it in place of the first would show.
    const std::string header = " Rpm ,SPEED GPS,orientation,t1,T2,LAT.,Lon.,Altitude,Gf. X,GF. Y,rpm";
    // The rows cover missing-value markers and scaled units, empty and unreadable cells, a
    // negative reading, infinity and NaN, and rows that end before the last column.
    const std::vector<std::string> rows{
        "65535,452,9000,553,5802,45123456,7654321,2345,1250,750,1",
        "65535.9,,,65534,65524,45.1,-7.5,x,1000,,2",
        "-5,452,9000,553,5802,45123456,7654321,2345,1250,750,3",
        "inf,nan,1e3,  553  ,5802",
        "7",
    };
    auto parsed = parse_alfano_zip(AlfanoBuilder().summary_rows({"1,60000"}).file("LAP_1_a.csv", lap_csv(header, rows)).bytes());
    ASSERT_TRUE(parsed) << parsed.error().text();
    const auto& pts = parsed->laps[0].points;
    ASSERT_EQ(pts.size(), 5u);
    EXPECT_FALSE(pts[0][Slot::Rpm]) << "65535 marks a missing reading";
    EXPECT_FALSE(pts[0].extras.contains("rpm"));
    EXPECT_DOUBLE_EQ(*pts[0][Slot::GpsSpeed], 45.2);
    // 9000 hundredths make 90 degrees, while speed and the temperatures are in tenths.
    EXPECT_DOUBLE_EQ(*pts[0][Slot::GpsHeading], 90.0);
    EXPECT_DOUBLE_EQ(*pts[0][Slot::WaterTemp], 55.3);
    EXPECT_EQ(pts[0].extras.get("water_temp"), pts[0][Slot::WaterTemp]);
    EXPECT_DOUBLE_EQ(*pts[0][Slot::Egt], 580.2);
    // 45123456 / 1,000,000. The next row holds 45.1, which is taken as degrees already and kept.
    EXPECT_DOUBLE_EQ(*pts[0][Slot::GpsLat], 45.123456);
    EXPECT_DOUBLE_EQ(*pts[0][Slot::GpsLon], 7.654321);
    EXPECT_DOUBLE_EQ(*pts[0][Slot::GpsAltitude], 234.5);
    // Thousandths with an offset of one g: 1250 / 1000 - 1 = 0.25, and 750 gives -0.25. A raw 1000
    // is therefore zero.
    EXPECT_DOUBLE_EQ(*pts[0][Slot::LatG], 0.25);
    EXPECT_DOUBLE_EQ(*pts[0][Slot::LonG], -0.25);
    EXPECT_EQ(pts[0].extras.get("lon_g"), -0.25);

    EXPECT_FALSE(pts[1][Slot::Rpm]) << "65535.9 truncates to the marker";
    // An empty cell must leave all three speed places unset, not zero.
    EXPECT_FALSE(pts[1][Slot::GpsSpeed] || pts[1][Slot::Speed] || pts[1].extras.contains("speed"));
    // 65534 and 65524 in the temperature columns give no reading, as 65535 does for rpm.
    EXPECT_FALSE(pts[1][Slot::WaterTemp] || pts[1][Slot::Egt] || pts[1].extras.contains("exhaust_temp"));
    EXPECT_DOUBLE_EQ(*pts[1][Slot::GpsLat], 45.1) << "degrees stay degrees";
    EXPECT_DOUBLE_EQ(*pts[1][Slot::GpsLon], -7.5);
    EXPECT_FALSE(pts[1][Slot::GpsAltitude]);
    EXPECT_DOUBLE_EQ(*pts[1][Slot::LatG], 0.0);

    EXPECT_EQ(pts[2][Slot::Rpm], -5.0) << "a negative value truncates to 0, no marker";
    EXPECT_EQ(pts[2].extras.get("rpm"), -5.0);
    // inf and nan are read as numbers and passed on, so code that uses the points can meet them.
    EXPECT_TRUE(std::isinf(*pts[3][Slot::Rpm]));
    EXPECT_TRUE(std::isnan(*pts[3][Slot::GpsSpeed]));
    EXPECT_DOUBLE_EQ(*pts[3][Slot::WaterTemp], 55.3);
    EXPECT_FALSE(pts[3][Slot::GpsLat]) << "a missing cell";
    EXPECT_EQ(pts[4][Slot::Rpm], 7.0);
}

TEST(AlfanoArchive, SummaryRows) {
    AlfanoBuilder b;
    // Rows without a positive whole time are passed over, so the fourth, fifth and eighth are
    // kept. The others fail on a zero, a blank line, a lone x, -5 and 1e3.
    b.summary_rows({"1,0,20000", "  ", "x", "1,61234,20000,abc,21000", "2,+59000,1,2,3,4,5,6,7", "3,-5", "4,1e3",
                    "5, 59000 ,0,-1, 300 "});
    // Three lap files meet the three kept rows one to one.
    for (int lap = 1; lap <= 3; ++lap) b.file("LAP_" + std::to_string(lap) + "_x.csv", lap_csv("rpm", rpm_rows(5)));
    auto parsed = parse_alfano_zip(b.bytes());
    ASSERT_TRUE(parsed) << parsed.error().text();
    ASSERT_EQ(parsed->laps.size(), 3u);
    EXPECT_EQ(parsed->laps[0].lap_time_ms, 61234);
    // abc is left out, and the sectors around it close up.
    EXPECT_EQ(parsed->laps[0].sector_times, (std::vector<std::int64_t>{20000, 21000}));
    EXPECT_EQ(parsed->laps[1].lap_time_ms, 59000);
    EXPECT_EQ(parsed->laps[1].sector_times, (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6})) << "six sectors at most";
    EXPECT_EQ(parsed->laps[2].lap_time_ms, 59000);
    // 0 and -1 are dropped in the same way, which leaves 300.
    EXPECT_EQ(parsed->laps[2].sector_times, (std::vector<std::int64_t>{300}));
    EXPECT_TRUE(parsed->laps[1].is_best_lap) << "the earlier of two equal best times";
    EXPECT_FALSE(parsed->laps[2].is_best_lap);
}

TEST(AlfanoArchive, MetadataLine) {
    struct Case {
        const char* line;
        const char* label;
        std::optional<std::string> track;
        std::int64_t start;
    };
    // A final _A with or without digits is cut from the label, once: Q_A1_A12 becomes Q_A1, and
    // Heat2_AB keeps its ending. A clock without a colon counts as midnight, an hour that is no
    // number counts as 0 with the minutes kept, and seconds are ignored.
    const Case cases[] = {
        {"07-06-2024,14:35,x,y,Hillside,Heat2_A3", "Heat2", "Hillside", kStart},
        {" 07-06-2024 , 14:35:59 ,x,y, Hillside ", "", "Hillside", kStart},
        {"07-06-2024,1435,x,y,,Heat2_A", "Heat2", std::nullopt, kStart - 14 * 3600 - 35 * 60},
        {"07-06-2024,14:35,x,y,Track,Heat2_AB", "Heat2_AB", "Track", kStart},
        {"07-06-2024,14:35,x,y,Track,Q_A1_A12,extra", "Q_A1", "Track", kStart},
        {"+7-6-2024,x:35,x,y,Track,Final", "Final", "Track", kStart - 14 * 3600},
    };
    for (const auto& c : cases) {
        AlfanoBuilder b;
        b.metadata(c.line).lap(1, 5, 60000);
        auto parsed = parse_alfano_zip(b.bytes());
        ASSERT_TRUE(parsed) << c.line << ": " << parsed.error().text();
        EXPECT_EQ(parsed->session_name, c.label) << c.line;
        EXPECT_EQ(parsed->metadata->session, c.label) << c.line;
        EXPECT_EQ(parsed->track_name, c.track) << c.line;
        // The first sample of the first lap lies at offset 0, so its timestamp is the session
        // start itself.
        EXPECT_EQ(parsed->laps[0].points[0].timestamp, (UtcTime{c.start, 0})) << c.line;
    }
}

TEST(AlfanoArchive, DatesAndClocks) {
    struct Case {
        const char* date;
        const char* clock;
        const char* error;  // nullptr: reads
    };
    // The double faults fix the order of checks: 00-06-10000 reports its year before its day.
    // 2024-06-07 is read day first and stops at 2024. The extra minus in 1-1--9999 makes a fourth
    // part, so the format itself is refused.
    const Case cases[] = {
        {"07-06-2024", "14:35", nullptr},
        {"29-02-2024", "23:59", nullptr},
        {"31-12-9999", "0:0", nullptr},
        {"1-1--9999", "0:0", "Invalid Alfano date format: 1-1--9999"},
        {"07-06-2024", "25:10", "Invalid time: hour was not in range"},
        {"07-06-2024", "12:60", "Invalid time: minute was not in range"},
        {"07-06-2024", "300:99", "Invalid time: minute was not in range"},  // 300 is no u8: hour 0
        {"31-04-2024", "14:35", "Invalid date: day was not in range"},
        {"29-02-2023", "14:35", "Invalid date: day was not in range"},
        {"00-06-2024", "14:35", "Invalid date: day was not in range"},
        {"07-06-10000", "14:35", "Invalid date: year was not in range"},
        {"00-06-10000", "14:35", "Invalid date: year was not in range"},
        {"07-13-2024", "14:35", "Invalid month number: 13"},
        {"2024-06-07", "14:35", "Invalid day: 2024"},
        {"07-Jun-2024", "14:35", "Invalid month: Jun"},
        {"07-06-24a", "14:35", "Invalid year: 24a"},
        {"07-06- 2024", "14:35", "Invalid year:  2024"},
        {"07/06/2024", "14:35", "Invalid Alfano date format: 07/06/2024"},
    };
    for (const auto& c : cases) {
        auto start = alfano_session_start(c.date, c.clock);
        if (!c.error) {
            EXPECT_TRUE(start) << c.date << " " << c.clock;
            continue;
        }
        ASSERT_FALSE(start) << c.date << " " << c.clock;
        // The error value is compared, so its kind must match as well as its text.
        EXPECT_EQ(start.error(), ParseError::invalid_data(c.error)) << c.date << " " << c.clock;
    }
    EXPECT_EQ(alfano_session_start("07-06-2024", "14:35"), (UtcTime{kStart, 0}));
    EXPECT_EQ(parse_alfano_date("31-12-9999"), (CalendarDate{9999, 12, 31}));
    // A bad clock ends the parse; the date is read first.
    EXPECT_EQ(parse_error(AlfanoBuilder().metadata("31-04-2024,25:10,x,y,T").lap(1, 5, 60000).bytes()),
              "Invalid data format: Invalid date: day was not in range");
}

TEST(AlfanoArchive, Refusals) {
    struct Case {
        const char* name;
        ByteVec zip;
        const char* error;
    };
    // One byte over the cap of 65536. The newline is counted too, so the sample file below reports
    // 65537 + 1 = 65538.
    const std::string long_line(65537, 'x');
    // Positions in the UTF-8 messages count bytes from the start of the failing line:
    // 07-06-2024,14:35,x,y,Pi is 23 bytes long, so the bad byte is at index 23. A lone C3 at the
    // line's end is incomplete, while C0 can never begin a sequence. 4294967296 is one more than
    // 32 bits hold, so that file is not counted as a lap file.
    const Case cases[] = {
        {"not a zip", bytes_of("LAP_1_x.csv"), "Zip error: Failed to open zip: Not a zip archive"},
        {"only known files", AlfanoBuilder().no_summary().lap(1, 10, 60000).bytes(),
         "Invalid data format: No summary CSV found in zip"},
        {"no lap file", AlfanoBuilder().summary_rows({"1,60000"}).file("LAP_x_1.csv", "rpm\n1\n").bytes(),
         "Invalid data format: No lap CSV files found in zip"},
        {"lap number past 32 bits", AlfanoBuilder().file("LAP_4294967296_x.csv", "rpm\n1\n").bytes(),
         "Invalid data format: No lap CSV files found in zip"},
        {"empty summary", AlfanoBuilder().metadata("").summary_name("s.csv").bytes(),
         "Invalid data format: Summary CSV has too few metadata fields"},
        {"summary of nothing", ZipBuilder().stored("s.csv", {}).stored("LAP_1_x.csv", bytes_of("rpm\n")).bytes(),
         "Invalid data format: Empty summary CSV"},
        {"four metadata fields", AlfanoBuilder().metadata("07-06-2024,14:35,x,y").lap(1, 5, 60000).bytes(),
         "Invalid data format: Summary CSV has too few metadata fields"},
        {"metadata not UTF-8", AlfanoBuilder().metadata("07-06-2024,14:35,x,y,Pi\xE9" "ce").lap(1, 5, 60000).bytes(),
         "Invalid data format: Reading summary: invalid UTF-8 sequence of 1 bytes from index 23"},
        {"lap row not UTF-8", AlfanoBuilder().summary_rows({"1,60000,\xFF"}).lap(1, 5, 60000).bytes(),
         "Invalid data format: Reading summary lap: invalid UTF-8 sequence of 1 bytes from index 8"},
        {"lap file without a header", AlfanoBuilder().lap(1, 5, 60000).file("LAP_2_x.csv", "").bytes(),
         "Invalid data format: Empty lap CSV"},
        {"lap header not UTF-8", AlfanoBuilder().file("LAP_1_x.csv", "rpm,\xC3\n1\n").bytes(),
         "Invalid data format: Reading lap header: incomplete UTF-8 byte sequence from index 4"},
        {"sample not UTF-8", AlfanoBuilder().file("LAP_1_x.csv", "rpm\n1\n\xC0\x80\n").bytes(),
         "Invalid data format: Reading lap row: invalid UTF-8 sequence of 1 bytes from index 0"},
        {"laps of four samples", AlfanoBuilder().lap(1, 4, 60000).lap(2, 0, 60000).bytes(),
         "Invalid data format: No valid laps found in Alfano zip"},
        {"sample line over the cap", AlfanoBuilder().file("LAP_1_x.csv", "rpm\n" + long_line + "\n").bytes(),
         "file exceeds a parse limit: MAX_LINE_BYTES is 65536, the file has at least 65538"},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_error(c.zip), c.error) << c.name;
    // The second line of the summary is dropped unread, but not past the cap.
    ZipBuilder titles;
    // The FF ahead of the long line adds a byte: 1 + 65537 + 1 = 65539.
    titles.stored("s.csv", bytes_of("07-06-2024,14:35,x,y,T\n\xFF" + long_line + "\n1,60000\n"))
        .stored("LAP_1_x.csv", bytes_of(lap_csv("rpm", rpm_rows(5))));
    EXPECT_EQ(parse_error(titles.bytes()), "file exceeds a parse limit: MAX_LINE_BYTES is 65536, the file has at least 65539");
    ZipBuilder bad_titles;
    // The same bad byte in a short second line does not stop the parse, since that line is never
    // decoded.
    bad_titles.stored("s.csv", bytes_of("07-06-2024,14:35,x,y,T\n\xFF\n1,60000\n"))
        .stored("LAP_1_x.csv", bytes_of(lap_csv("rpm", rpm_rows(5))));
    EXPECT_EQ(parse_error(bad_titles.bytes()), "parsed");
}

TEST(AlfanoArchive, Detection) {
    // Detection goes by a lap file's name: this archive has empty files and no summary, so it is
    // recognised here and then refused by the parser. lap_theorique.csv is not taken for a
    // summary.
    EXPECT_TRUE(is_alfano_zip(ZipBuilder().stored("LAP_1_a.csv", {}).stored("lap_theorique.csv", {}).bytes()));
    EXPECT_EQ(parse_error(ZipBuilder().stored("LAP_1_a.csv", {}).stored("lap_theorique.csv", {}).bytes()),
              "Invalid data format: No summary CSV found in zip");
    // Folders, lower case and a leading zero in the number are accepted.
    EXPECT_TRUE(is_alfano_zip(ZipBuilder().stored("sub/dir/lap_07_Heat.CSV", {}).bytes()));
    EXPECT_TRUE(is_alfano_zip(ZipBuilder().stored(std::string("LAP_1_\x82t\xE9.csv"), {}).bytes())) << "code page 437";
    // The names miss in different ways: no second underscore, no number, a letter in front,
    // another extension, an Arabic-Indic digit, a folder in place of a file, and no lap name at
    // all.
    for (const char* name : {"LAP_1.csv", "LAP__x.csv", "xLAP_1_a.csv", "LAP_1_a.csv.bak", "LAP_\xD9\xA1_a.csv",
                             "LAP_1_a/", "session.csv"}) {
        EXPECT_FALSE(is_alfano_zip(ZipBuilder().stored(name, {}).bytes())) << name;
    }
    EXPECT_FALSE(is_alfano_zip(bytes_of("not a zip")));
    EXPECT_FALSE(is_alfano_zip({}));
    EXPECT_FALSE(is_alfano_zip(ZipBuilder().stored("LAP_1_a.csv", {}).eocd_entries(1, 0xFFFF).bytes()));
    ZipBuilder many;
    // One entry over the cap of 10000. Detection answers no where the parser names the limit.
    for (int i = 0; i < 10001; ++i) many.stored("LAP_" + std::to_string(i) + "_a.csv", {});
    const ByteVec zip = many.bytes();
    EXPECT_FALSE(is_alfano_zip(zip));
    EXPECT_EQ(parse_error(zip), "file exceeds a parse limit: MAX_ZIP_ENTRIES is 10000, the file has at least 10001");
    // An entry whose local header cannot be found is not in the entry list.
    test_support::ZipEntry lost;
    lost.name = "LAP_1_a.csv";
    lost.data = bytes_of("x");
    // This entry comes first and really begins at 0, so offset 7 lands inside its header, where no
    // signature stands. The other entry, b.txt, is no lap file.
    lost.local_header_offset = 7;
    EXPECT_FALSE(is_alfano_zip(ZipBuilder().add(lost).stored("b.txt", {}).bytes()));
}

TEST(AlfanoArchive, LapCaps) {
    AlfanoBuilder rows;
    std::vector<std::string> many_rows;
    // 5001 rows with a time are one over the cap, although the archive has a single lap file: the
    // rows are counted on their own.
    for (int i = 1; i <= 5001; ++i) many_rows.push_back(std::to_string(i) + ",60000");
    rows.summary_rows(many_rows).lap(1, 5, 60000);
    EXPECT_EQ(parse_error(rows.bytes()), "file exceeds a parse limit: MAX_PARSE_LAPS is 5000, the file has at least 5001");
    // With the last row replaced by one of time 0, 5000 rows count, which is exactly the cap.
    many_rows.pop_back();
    many_rows.push_back("5001,0");  // a skipped row is not kept
    EXPECT_EQ(parse_error(AlfanoBuilder().summary_rows(many_rows).file("LAP_1_a.csv", lap_csv("rpm", rpm_rows(5))).bytes()),
              "parsed");

    ZipBuilder files;
    files.stored("s.csv", bytes_of("07-06-2024,14:35,x,y,T\n\n"));
    // 5002 entries stay below the entry cap. Empty lap files would fail as "Empty lap CSV" once
    // read, so the lap files have to be counted first.
    for (int i = 1; i <= 5001; ++i) files.stored("LAP_" + std::to_string(i) + "_a.csv", {});
    EXPECT_EQ(parse_error(files.bytes()), "file exceeds a parse limit: MAX_PARSE_LAPS is 5000, the file has at least 5001");
}

TEST(AlfanoEntries, InflationCaps) {
    // 67108864 bytes are 64 MiB, the cap for one entry; the first two entries sit on it and one
    // byte past it.
    const ByteVec zip = ZipBuilder()
                            .add(test_support::deflated_zeros("at_cap.csv", 67'108'864))
                            .add(test_support::deflated_zeros("past_cap.csv", 67'108'865))
                            .stored("small.csv", bytes_of("0123456789"))
                            .bytes();
    auto archive = zip_kind::ZipArchive::open(zip);
    ASSERT_TRUE(archive);
    // The caller keeps the running total across entries: a successful read adds the inflated size,
    // and a failed one leaves the total alone.
    std::uint64_t inflated = 0;
    auto at_cap = read_alfano_entry(*archive, 0, "at_cap.csv", inflated);
    ASSERT_TRUE(at_cap) << at_cap.error().text();
    EXPECT_EQ(at_cap->size(), 67'108'864u);
    EXPECT_EQ(inflated, 67'108'864u);

    inflated = 0;
    auto past = read_alfano_entry(*archive, 1, "past_cap.csv", inflated);
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error().text(), "file exceeds a parse limit: MAX_ZIP_ENTRY_INFLATED is 67108864, the file has at least 67108865");
    EXPECT_EQ(inflated, 0u);

    // What is left of the archive's allowance decides once it is below one entry's.
    inflated = 209'715'200 - 10;
    auto fits = read_alfano_entry(*archive, 2, "small.csv", inflated);
    ASSERT_TRUE(fits);
    EXPECT_EQ(inflated, 209'715'200u);
    inflated = 209'715'200 - 9;
    auto over = read_alfano_entry(*archive, 2, "small.csv", inflated);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().text(), "file exceeds a parse limit: MAX_ZIP_TOTAL_INFLATED is 209715200, the file has at least 209715201");
    // A total already past the cap leaves nothing, so even one more byte is refused: 209715205 + 1
    // = 209715206.
    inflated = 209'715'200 + 5;
    EXPECT_EQ(read_alfano_entry(*archive, 2, "small.csv", inflated).error().text(),
              "file exceeds a parse limit: MAX_ZIP_TOTAL_INFLATED is 209715200, the file has at least 209715206");

    // A summary past the entry cap ends the parse.
    const ByteVec export_zip = ZipBuilder().add(test_support::deflated_zeros("summary.csv", 67'108'865)).stored("LAP_1_a.csv", {}).bytes();
    EXPECT_EQ(parse_error(export_zip),
              "file exceeds a parse limit: MAX_ZIP_ENTRY_INFLATED is 67108864, the file has at least 67108865");
}

TEST(AlfanoEntries, BrokenEntriesAreZipErrors) {
    test_support::ZipEntry bad_crc;
    bad_crc.name = "s.csv";
    bad_crc.data = bytes_of("07-06-2024,14:35,x,y,T\n");
    // The stored checksum does not match the data, which is otherwise a valid metadata line.
    bad_crc.crc32 = 0x12345678;
    auto zip = ZipBuilder().add(bad_crc).stored("LAP_1_a.csv", {}).bytes();
    EXPECT_EQ(parse_error(zip), "Zip error: Cannot read s.csv: CRC error");

    test_support::ZipEntry bad_stream;
    bad_stream.name = "dir/s.csv";
    // FF opens a deflate block with type bits 11, which the format reserves, so inflation fails at
    // once.
    bad_stream.data = bytes_of("\xFF\xFF\xFF\xFF not deflate");
    bad_stream.method = test_support::ZipEntry::Method::Deflated;
    // Marks the bytes as compressed already, so that the broken stream itself lands in the
    // archive.
    bad_stream.precompressed = true;
    bad_stream.uncompressed_size = 100;
    bad_stream.crc32 = 0;
    EXPECT_EQ(parse_error(ZipBuilder().add(bad_stream).stored("LAP_1_a.csv", {}).bytes()),
              "Zip error: Cannot read dir/s.csv: Zlib error: data error");
}

}  // namespace
}  // namespace velmora::parser
