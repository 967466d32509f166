/*
 * Exercises the two readers that draw a short session fingerprint (driver, start time, lap count,
 * first GPS position) from the bytes of a CSV file. One reader takes AiM exports, whose header,
 * names, units and data sit at fixed lines; the other takes any CSV with a header record and finds
 * the coordinate columns by name. Inputs are built in memory, apart from one real export. The
 * failure tests compare whole error texts, so the reported byte positions and limits are pinned
 * too.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "formats/csv/csv_fingerprint.hpp"
#include "support/aim_csv_builder.hpp"
#include "support/real_fixtures.hpp"

namespace velmora::parser {
namespace {

using content_signature::GpsFix;
using content_signature::SessionFingerprint;
using test_support::AimCsvBuilder;
using test_support::generic_csv;
using test_support::to_bytes;

// Binary mode leaves line ends as they are in the file. A file that cannot be opened gives an
// empty vector and no error, which is why the caller checks for emptiness before parsing.
std::vector<std::uint8_t> read_fixture(const std::string& name) {
    std::ifstream in(test_support::real_fixture(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Success is turned into the word "read", so that passing and failing inputs can be compared with
// one string check.
std::string aim_error(const std::string& text) {
    auto fp = read_aim_csv_fingerprint(to_bytes(text));
    return fp ? std::string("read") : fp.error().text();
}

std::string generic_error(const std::string& text) {
    auto fp = read_generic_csv_fingerprint(to_bytes(text));
    return fp ? std::string("read") : fp.error().text();
}

// An AiM export with GPS columns whose first `zero_rows` rows sit at (0, 0).
AimCsvBuilder gps_export(std::size_t zero_rows, std::size_t rows) {
    // The lambdas capture by value because the parameters end when the builder is returned.
    AimCsvBuilder b;
    b.channel("Time", "s", [](std::size_t, double t) { return std::to_string(t); })
        .channel("GPS Latitude", "deg", [=](std::size_t r, double) { return r < zero_rows ? "0" : "45.0001"; })
        .channel("GPS Longitude", "deg", [=](std::size_t r, double) { return r < zero_rows ? "0.0" : "7.5"; })
        .rows(rows, 20.0);
    return b;
}

TEST(AimCsvFingerprint, ReadsTheRealExportsHeaderAndFirstFix) {
    VELMORA_NEED_REAL_FIXTURE("aim-csv-fuji-sfj-head.csv");
    const auto bytes = read_fixture("aim-csv-fuji-sfj-head.csv");
    ASSERT_FALSE(bytes.empty());
    auto fp = read_aim_csv_fingerprint(bytes);
    ASSERT_TRUE(fp) << fp.error().text();
    EXPECT_EQ(fp->driver, "CMD");
    EXPECT_FALSE(fp->device_id);
    EXPECT_EQ(fp->start_time_utc, (UtcTime{1765885740, 0}));  // 2025-12-16T11:49:00Z
    EXPECT_EQ(fp->lap_count, 9);
    EXPECT_EQ(fp->first_gps, (GpsFix{35.37349471, 138.93065078}));
}

TEST(AimCsvFingerprint, HeaderValues) {
    AimCsvBuilder b = gps_export(0, 3);
    // Seven markers are given, but "x" and the empty one do not read as numbers, which leaves 5.
    b.header("Racer", {"   "}).header("Beacon Markers", {"60.5", " 121.0 ", "x", "181.5", "", "242", "302.5"});
    auto fp = read_aim_csv_fingerprint(b.bytes());
    ASSERT_TRUE(fp) << fp.error().text();
    EXPECT_FALSE(fp->driver) << "a blank racer is no driver";
    EXPECT_EQ(fp->lap_count, 5) << "only markers that read count";

    struct Case {
        const char* name;
        std::vector<std::string> date, time;
        std::optional<UtcTime> start;
    };
    // The clock time is taken as UTC without a zone shift: March 15, 2025 begins at 1741996800,
    // and 1:05 PM adds 47100 seconds to give 1742043900. If either the date or the time does not
    // read, there is no start time at all, yet the rest of the fingerprint is still returned.
    const Case cases[] = {
        {"date and time", {"Saturday, March 15, 2025"}, {"1:05 PM"}, UtcTime{1742043900, 0}},
        {"no weekday, seconds", {"March 15, 2025"}, {"13:05:30"}, UtcTime{1742043930, 0}},
        {"clock past the day", {"March 15, 2025"}, {"24:00"}, std::nullopt},
        {"date does not read", {"15/03/2025"}, {"13:05"}, std::nullopt},
        {"empty time", {"March 15, 2025"}, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        AimCsvBuilder d = gps_export(0, 1);
        d.header("Date", c.date).header("Time", c.time);
        auto got = read_aim_csv_fingerprint(d.bytes());
        ASSERT_TRUE(got) << c.name;
        EXPECT_EQ(got->start_time_utc, c.start) << c.name;
    }
    // Here the header line is absent altogether, whereas the last table row has the line without a
    // value. Both must leave the start time unset.
    AimCsvBuilder no_time = gps_export(0, 1);
    no_time.remove_header("Time");
    EXPECT_FALSE(read_aim_csv_fingerprint(no_time.bytes())->start_time_utc) << "no midnight fallback";

    // A later line of a key replaces the earlier one.
    std::string text = "\"Format\",\"AiM CSV File\"\n\"Racer\",\"Ana\"\n\"Racer\",\" Bea \"\n"
                       "\"Beacon Markers\",\"1\",\"2\",\"3\"\n\"Beacon Markers\",\"4\"\n" +
                       std::string(9, '\n') + "\"Time\",\"GPS Latitude\",\"GPS Longitude\"\n\"s\",\"deg\",\"deg\"\n\n" +
                       "\"0.0\",\"45.1\",\"7.2\"\n";
    // The layout counts lines: five header lines and nine empty ones make 14, then come names,
    // units, a blank line and the data. Dropping one newline from the text would make the reader
    // take the wrong line for the column names. The second marker line holds one value, so the lap
    // count is 1 and not 3 or 4.
    auto replaced = read_aim_csv_fingerprint(to_bytes(text));
    ASSERT_TRUE(replaced) << replaced.error().text();
    EXPECT_EQ(replaced->driver, "Bea");
    EXPECT_EQ(replaced->lap_count, 1);
    EXPECT_EQ(replaced->first_gps, (GpsFix{45.1, 7.2}));

    // Values are cut to 1024 bytes at a character boundary before the driver is trimmed.
    AimCsvBuilder long_name = gps_export(0, 1);
    // The two-byte character occupies bytes 1024 and 1025, so a cut at 1024 would split it. The
    // cut moves back to 1023 and leaves the plain letters.
    long_name.header("Racer", {std::string(1023, 'a') + "\xC3\xA9" + "b"});
    EXPECT_EQ(read_aim_csv_fingerprint(long_name.bytes())->driver, std::string(1023, 'a'));
}

TEST(AimCsvFingerprint, FirstFix) {
    auto fp = read_aim_csv_fingerprint(gps_export(10, 20).bytes());
    ASSERT_TRUE(fp);
    EXPECT_EQ(fp->first_gps, (GpsFix{45.0001, 7.5})) << "(0, 0) rows are passed over";

    // At most 1024 data lines are looked at; blank lines count among them.
    EXPECT_EQ(read_aim_csv_fingerprint(gps_export(1023, 1030).bytes())->first_gps, (GpsFix{45.0001, 7.5}));
    EXPECT_FALSE(read_aim_csv_fingerprint(gps_export(1024, 1030).bytes())->first_gps);
    AimCsvBuilder blanks = gps_export(0, 0);
    std::vector<std::string> rows(1024, "  ");
    rows.push_back("\"1.0\",\"45.2\",\"7.3\"");
    blanks.raw_rows(rows);
    EXPECT_FALSE(read_aim_csv_fingerprint(blanks.bytes())->first_gps);

    // Without a GPS latitude and longitude pair of columns there is no fix.
    AimCsvBuilder no_gps;
    // The plain "Latitude" column does not count for an AiM export, even beside a "GPS Longitude"
    // one. The position stays empty while the header values still come through.
    no_gps.channel("Time", "s", [](std::size_t, double t) { return std::to_string(t); })
        .channel("Latitude", "deg", [](std::size_t, double) { return "45.1"; })
        .channel("GPS Longitude", "deg", [](std::size_t, double) { return "7.1"; })
        .rows(5, 20.0);
    auto without = read_aim_csv_fingerprint(no_gps.bytes());
    ASSERT_TRUE(without);
    EXPECT_FALSE(without->first_gps);
    EXPECT_EQ(without->driver, "CMD");

    AimCsvBuilder odd = gps_export(0, 0);
    // The first row has no usable latitude and the second no longitude, so both are passed over.
    // The third is taken because the (0, 0) rule needs both coordinates to be 0.
    odd.raw_rows({"\"0.0\",\"nan\",\"7.0\"", "\"0.1\",\"45.3\"", "\"0.2\",\"0\",\"7.4\"", "\"0.3\",\"45.5\",\"7.5\""});
    EXPECT_EQ(read_aim_csv_fingerprint(odd.bytes())->first_gps, (GpsFix{0.0, 7.4})) << "one coordinate 0 is a fix";
}

TEST(AimCsvFingerprint, Failures) {
    const std::string header = "\"Format\",\"AiM CSV File\"\n";
    // With the one line in the header string above, these 13 line ends complete the 14 header
    // lines, so the text added next is the names line.
    const std::string rest_of_header = std::string(13, '\n');
    const std::string names = "\"Time\",\"GPS Latitude\",\"GPS Longitude\"\n";
    const std::string long_line(65537, 'x');
    // The count in the message includes the line end: 65537 bytes and the LF make 65538.
    EXPECT_EQ(aim_error(header + long_line + "\n"),
              "file exceeds a parse limit: MAX_LINE_BYTES is 65536, the file has at least 65538");
    // The index counts from the start of the line, not of the file: the quoted key takes 0 to 6,
    // the comma 7, the quote 8 and the J 9, so the bad byte is at 10.
    EXPECT_EQ(aim_error(header + "\"Racer\",\"J\xF6rg\"\n"), "IO error: invalid UTF-8 sequence of 1 bytes from index 10");
    EXPECT_EQ(aim_error(header + rest_of_header + "\"Time\",\"\xB0" "C\"\n"),
              "IO error: invalid UTF-8 sequence of 1 bytes from index 8");
    // The units line may be in another encoding; only its length is checked.
    EXPECT_EQ(aim_error(header + rest_of_header + names + "\"s\",\"\xB0\",\"\xB0\"\n\n\"0\",\"45.1\",\"7.1\"\n"), "read");
    EXPECT_EQ(aim_error(header + rest_of_header + names + long_line + "\n\n"),
              "file exceeds a parse limit: MAX_LINE_BYTES is 65536, the file has at least 65538");
    EXPECT_EQ(aim_error(header + rest_of_header + names + "\n\n\"0\",\"4\xFF\",\"7.1\"\n"),
              "IO error: invalid UTF-8 sequence of 1 bytes from index 6");
    EXPECT_EQ(aim_error(""), "read") << "a short file reads as empty lines";

    // A 5001st value of either list stops the reader; the count is the field's place on the
    // line, the key being the first.
    std::vector<std::string> markers(5001, "1.5");
    // The unreadable value takes up a place without counting as a marker. The 5001st readable
    // marker is therefore the 5002nd value, and field 5003 once the key is counted.
    markers.insert(markers.begin() + 10, "x");
    AimCsvBuilder many;
    many.header("Beacon Markers", markers);
    EXPECT_EQ(read_aim_csv_fingerprint(many.bytes()).error().text(),
              "file exceeds a parse limit: MAX_PARSE_LAPS is 5000, the file has at least 5003");
    // One marker fewer leaves exactly 5000 readable ones, which is still allowed.
    markers.pop_back();
    EXPECT_EQ(read_aim_csv_fingerprint(many.header("Beacon Markers", markers).bytes())->lap_count, 5000);
    // Segment times do not feed the expected lap count, yet the same limit applies to them. The
    // empty value in front shifts the place by one, as the unreadable marker did.
    std::vector<std::string> segments(5001, "1:00.0");
    segments.insert(segments.begin(), "");
    EXPECT_EQ(read_aim_csv_fingerprint(AimCsvBuilder().header("Segment Times", segments).bytes()).error().text(),
              "file exceeds a parse limit: MAX_PARSE_LAPS is 5000, the file has at least 5003");
}

TEST(GenericCsvFingerprint, FindsTheColumnsByName) {
    struct Case {
        const char* name;
        std::vector<std::string> header;
        bool found;
    };
    // Names match regardless of case and outer blanks, but the underscore must be there.
    const Case cases[] = {
        {"latitude and gps_lon with blanks", {"time", "Latitude", " GPS_Lon "}, true},
        {"short names", {"LAT", "lon"}, true},
        {"gps_ names", {"gps_latitude", "x", "gps_longitude"}, true},
        {"blank instead of underscore", {"gps latitude", "gps_lon"}, false},
        {"gps_long is no longitude here", {"lat", "gps_long"}, false},
        {"latitude only", {"lat", "speed"}, false},
    };
    for (const auto& c : cases) {
        std::vector<std::string> row(c.header.size(), "0");
        // The numbers only have to form a pair other than (0, 0), since the test checks whether a
        // position was found and not its value.
        for (std::size_t i = 0; i < c.header.size(); ++i) row[i] = i == 0 ? "45.25" : "7.75";
        auto fp = read_generic_csv_fingerprint(to_bytes(generic_csv(c.header, {row})));
        ASSERT_TRUE(fp) << c.name;
        EXPECT_EQ(fp->first_gps.has_value(), c.found) << c.name;
        EXPECT_FALSE(fp->driver || fp->device_id || fp->start_time_utc) << c.name;
        EXPECT_EQ(fp->lap_count, 0) << c.name;
    }
}

TEST(GenericCsvFingerprint, FirstUsableRow) {
    // Row 6 is the first to pass. Before it come two zero pairs, where "-0" equals 0, then a NaN,
    // a missing longitude, an infinite one and one that is no number. The blanks around the values
    // in row 6 are trimmed, and row 7 must not replace it.
    const std::vector<std::vector<std::string>> rows{
        {"0", "0", "0"}, {"1", "0.0", "-0"}, {"2", "nan", "7"}, {"3", "45.1"}, {"4", " 45.2 ", "inf"},
        {"5", "45.3", "x"}, {"6", " 45.4", "7.4 "}, {"7", "45.5", "7.5"},
    };
    auto fp = read_generic_csv_fingerprint(to_bytes(generic_csv({"t", "lat", "lon"}, rows, "\r\n")));
    ASSERT_TRUE(fp);
    EXPECT_EQ(fp->first_gps, (GpsFix{45.4, 7.4}));
    EXPECT_EQ(read_generic_csv_fingerprint(to_bytes("\xEF\xBB\xBF" "lat,lon\n\"1.5\",\"2.5\"\n"))->first_gps,
              (GpsFix{1.5, 2.5}))
        << "a byte-order mark is skipped";
    EXPECT_EQ(*read_generic_csv_fingerprint(to_bytes("")), SessionFingerprint{});
    // A file whose rows are all at (0, 0) gives the same default fingerprint as an empty file.
    EXPECT_EQ(*read_generic_csv_fingerprint(to_bytes("lat,lon\n0,0\n")), SessionFingerprint{});
    // The scan stops at the first fix: a broken row after it is never read.
    EXPECT_TRUE(read_generic_csv_fingerprint(to_bytes("lat,lon\n1,2\n\xFF,\xFF\n")));
}

TEST(GenericCsvFingerprint, Failures) {
    EXPECT_EQ(generic_error("l\xE4t,lon\n"),
              "Invalid data format: CSV header error: invalid UTF-8 in field 1 of record 1 (byte 0): invalid UTF-8 "
              "sequence of 1 bytes from index 1");
    // The header counts as record 1. Record 3 starts at byte 12, after 8 bytes of header and 4 of
    // the first row, while the last index counts within the field.
    EXPECT_EQ(generic_error("lat,lon\n0,0\n1,\xFF\n"),
              "Invalid data format: CSV row error: invalid UTF-8 in field 2 of record 3 (byte 12): invalid UTF-8 "
              "sequence of 1 bytes from index 0");
    const std::string long_field(65537, '1');
    // The record limit leaves the line end out and reports the first byte over the cap, hence
    // 65537 here where the AiM line reader reports 65538.
    EXPECT_EQ(generic_error(long_field + "\n"),
              "file exceeds a parse limit: MAX_LINE_BYTES is 65536, the file has at least 65537");
    // Neither physical line reaches the cap on its own; 40000 and 30000 bytes exceed it together.
    EXPECT_EQ(generic_error("lat,lon\n\"" + std::string(40000, '1') + "\n" + std::string(30000, '2') + "\",1\n"),
              "file exceeds a parse limit: MAX_LINE_BYTES is 65536, the file has at least 65537")
        << "line breaks inside quotes belong to the record";
    EXPECT_EQ(generic_error("x,y\n\xFF\n"), "read") << "without both columns nothing past the header is read";
}

TEST(CsvFingerprintError, KeepsTheLineCapAndNamesTheContext) {
    // A record over the cap keeps its own limit message and drops the context string. Other errors
    // carry the context in front of their text.
    EXPECT_EQ(csv_fingerprint_error(CsvError{IoError::record_too_long()}, "CSV row error").text(),
              "file exceeds a parse limit: MAX_LINE_BYTES is 65536, the file has at least 65537");
    EXPECT_EQ(csv_fingerprint_error(CsvError{IoError::invalid_data("disk gone")}, "CSV header error"),
              ParseError::invalid_data("CSV header error: disk gone"));
}

}  // namespace
}  // namespace velmora::parser
