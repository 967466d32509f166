/*
 * Checks that stored text and parsed telemetry come back either as a value or as none. The
 * settings test works on a library file in a temporary directory, in steps that build on each
 * other: write, overwrite, remove, read again. The reader tests need no database and pin which
 * spellings of times, ids and JSON are taken and what they turn into. The last test follows GPS
 * points into lap shapes and pins which of them survive.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "library/sessions/lap_shapes.hpp"
#include "library/store/settings.hpp"
#include "library/store/library.hpp"
#include "library/store/value_readers.hpp"
#include "support/library_builder.hpp"

namespace velmora::library {
namespace {

TEST(Settings, WriteReplacesReadGivesNoneForAKeyNeverWritten) {
    test_support::TempDir dir;
    auto lib = Library::open(dir / "library.sqlite");
    ASSERT_TRUE(lib);
    auto& conn = lib->connection();
    // The outer value() unwraps the success of the query itself, so a key that was never written
    // is a successful read of nothing, not an error.
    EXPECT_EQ(setting_value(conn, "sessions_dir").value(), std::nullopt);
    ASSERT_TRUE(write_setting(conn, "sessions_dir", "/a"));
    ASSERT_TRUE(write_setting(conn, "sessions_dir", "/b"));
    EXPECT_EQ(setting_value(conn, "sessions_dir").value(), std::optional<std::string>("/b"));
    EXPECT_EQ(test_support::sql_value<std::int64_t>(conn, "SELECT count(*) FROM settings"), 1);
    ASSERT_TRUE(write_setting(conn, "tire_makes_last B U", ""));
    EXPECT_EQ(setting_value(conn, "tire_makes_last B U").value(), std::optional<std::string>(""));
    ASSERT_TRUE(remove_setting(conn, "sessions_dir"));
    // Removing a key that is not there succeeds as well, so a caller need not look first.
    ASSERT_TRUE(remove_setting(conn, "never"));
    EXPECT_EQ(setting_value(conn, "sessions_dir").value(), std::nullopt);
}

TEST(ReadRfc3339, ReadsADateTimeOrNothing) {
    EXPECT_EQ(read_rfc3339(std::nullopt), std::nullopt);
    EXPECT_EQ(read_rfc3339("nope"), std::nullopt);
    auto t = read_rfc3339("1969-12-31T23:59:59.123456789999+00:00");
    ASSERT_TRUE(t);
    // Seconds round down and the fraction counts forward from there: 0.123456789 s after second -1
    // is still before 1970. Digits past the ninth are cut; rounding would have given 123456790.
    EXPECT_EQ(t->seconds, -1);
    EXPECT_EQ(t->nanoseconds, 123456789u);
    auto leap = read_rfc3339("2016-12-31T23:59:60Z");
    ASSERT_TRUE(leap);
    // Second 60 reads as the first second of the next minute, here 2017-01-01T00:00:00Z.
    EXPECT_EQ(leap->seconds, 1483228800);
    auto spaced = read_rfc3339("2016-12-31 23:59:59.5z");
    ASSERT_TRUE(spaced);
    EXPECT_EQ(*spaced, (UtcTime{1483228799, 500'000'000}));
    // An instant the calendar's years cannot hold does not read.
    EXPECT_EQ(read_rfc3339("9999-12-31T23:59:59-00:01"), std::nullopt);
}

TEST(ReadUuid, AcceptsTheFourFormsAndWritesOne) {
    const char* canonical = "0f8fad5b-d9cb-469f-a165-70867728950e";
    for (const char* text : {"0f8fad5b-d9cb-469f-a165-70867728950e", "0F8FAD5B-D9CB-469F-A165-70867728950E",
                             "{0f8fad5b-d9cb-469f-a165-70867728950e}", "urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e",
                             "0f8fad5bd9cb469fa16570867728950e"}) {
        EXPECT_EQ(read_uuid(text), std::optional<std::string>(canonical)) << text;
    }
    // The forms do not mix: braces and the urn prefix need the dashed form inside. Dashes must
    // stand at their exact places, and a blank at the end is not trimmed.
    for (const char* text : {"", "0f8fad5b-d9cb-469f-a165-70867728950", "0f8fad5b-d9cb-469f-a165_70867728950e",
                             "{0f8fad5bd9cb469fa16570867728950e}", "0f8fad5bd9cb469fa16570867728950g",
                             "urn:uuid:0f8fad5bd9cb469fa16570867728950e", "0f8fad5b-d9cb-469f-a165-70867728950e ",
                             "0f8fad5b-d9cb-469fa-165-70867728950e"}) {
        EXPECT_EQ(read_uuid(text), std::nullopt) << text;
    }
}

TEST(ReadJson, ParsesOrGivesNone) {
    EXPECT_EQ(read_json(R"({"a":[1,2.5,"x"]})"), nlohmann::json::parse(R"({"a":[1,2.5,"x"]})"));
    EXPECT_EQ(read_json("not json"), std::nullopt);
    EXPECT_EQ(read_json("{\"a\":1} trailing"), std::nullopt);
    EXPECT_EQ(read_json(""), std::nullopt);
    // A lone 0xff byte is not UTF-8, so the text fails although its quotes match.
    EXPECT_EQ(read_json("\"\xff\""), std::nullopt);
    // Nesting is read down to 128 levels; one more gives none.
    EXPECT_EQ(read_json(std::string(128, '[') + std::string(128, ']')).has_value(), true);
    EXPECT_EQ(read_json(std::string(129, '[') + std::string(129, ']')), std::nullopt);
}

TEST(MetadataText, OnlyStringValuesOfAnObject) {
    auto meta = nlohmann::json::parse(R"({"racer":"Ann","rate":20,"none":null})");
    EXPECT_EQ(metadata_text(meta, "racer"), std::optional<std::string>("Ann"));
    EXPECT_EQ(metadata_text(meta, "rate"), std::nullopt);
    EXPECT_EQ(metadata_text(meta, "none"), std::nullopt);
    EXPECT_EQ(metadata_text(meta, "missing"), std::nullopt);
    EXPECT_EQ(metadata_text(nlohmann::json::parse(R"(["racer"])"), "racer"), std::nullopt);
    EXPECT_EQ(metadata_text(std::nullopt, "racer"), std::nullopt);
}

TEST(ParsedLapShapes, KeepsPointsWithPositionAndSpeed) {
    auto point = [](std::optional<double> lat, std::optional<double> lon, std::optional<double> speed) {
        TelemetryPoint p;
        p[Slot::GpsLat] = lat;
        p[Slot::GpsLon] = lon;
        p[Slot::GpsSpeed] = speed;
        p[Slot::Speed] = 99.0;  // the wheel speed is not the GPS speed
        return p;
    };
    std::vector<ParsedLap> laps(2);
    laps[0].lap_number = 1;
    laps[0].lap_time_ms = 61000;
    // Two of the four survive: the second lacks a longitude and the fourth a latitude. The third
    // stays because NaN is a speed that is present, not a missing one.
    laps[0].points = {point(45.1, 10.1, 80.0), point(45.2, std::nullopt, 81.0), point(45.3, 10.3, NAN),
                      point(std::nullopt, 10.4, 82.0)};
    laps[1].lap_number = 2;
    laps[1].lap_time_ms = 60500;
    // The wheel speed of 99 does not stand in for the missing GPS speed, so the point goes, but
    // the lap keeps its place with no samples.
    laps[1].points = {point(45.1, 10.1, std::nullopt)};
    auto shapes = parsed_lap_shapes(laps);
    ASSERT_EQ(shapes.size(), 2u);
    EXPECT_EQ(shapes[0].lap_number, 1u);
    EXPECT_EQ(shapes[0].lap_time_ms, 61000);
    ASSERT_EQ(shapes[0].samples.size(), 2u);
    EXPECT_EQ(shapes[0].samples[0].speed, 80.0);
    EXPECT_TRUE(std::isnan(shapes[0].samples[1].speed));
    EXPECT_EQ(shapes[1].lap_number, 2u);
    EXPECT_EQ(shapes[1].lap_time_ms, 60500);
    EXPECT_TRUE(shapes[1].samples.empty());
}

}  // namespace
}  // namespace velmora::library
