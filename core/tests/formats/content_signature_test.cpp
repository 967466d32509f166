/*
 * Checks how a session is reduced to a fingerprint and how that fingerprint becomes the summary
 * JSON. The first two tests build telemetry in memory and look at the driver, device, start time,
 * first GPS fix and lap count taken from it. The last two fill fingerprints by hand and check the
 * text, and the nulls that stand for values that are absent or cannot be written.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <nlohmann/json.hpp>

#include "formats/content_signature.hpp"

namespace velmora::content_signature {
namespace {

TelemetryPoint at(std::optional<double> lat, std::optional<double> lon) {
    TelemetryPoint p;
    p[Slot::GpsLat] = lat;
    p[Slot::GpsLon] = lon;
    return p;
}

TEST(ContentSignature, FromParsedSession) {
    TelemetryData d;
    d.metadata = SessionMetadata{};
    d.metadata->racer = "";
    d.metadata->device_id = "00001a2b";
    d.metadata->time = "1:02:03 PM";
    d.session_date = CalendarDate{2024, 5, 6};
    d.laps.resize(2);
    // The first usable fix is searched in point order across laps. 0,0 is passed over, as are a
    // NaN latitude, an infinite longitude and a missing one, so the fix comes from lap 2.
    d.laps[0].points = {at(0.0, 0.0), at(NAN, 9.0), at(45.0, INFINITY), at(45.0, std::nullopt)};
    d.laps[1].points = {at(0.0, 9.5), at(46.0, 10.0)};
    auto fp = SessionFingerprint::from_telemetry_data(d);
    EXPECT_EQ(fp.driver, "");  // an empty driver stays empty
    EXPECT_EQ(fp.device_id, "00001a2b");
    // 1714953600 is midnight UTC of 2024-05-06, and 1:02:03 PM adds 13 h 2 min 3 s.
    EXPECT_EQ(fp.start_time_utc, (UtcTime{1714953600 + 13 * 3600 + 2 * 60 + 3, 0}));
    EXPECT_EQ(fp.first_gps, (GpsFix{0.0, 9.5}));  // one coordinate 0 is fine, in a later lap
    EXPECT_EQ(fp.lap_count, 2);
}

TEST(ContentSignature, StartTimeFallsBackToMidnight) {
    TelemetryData drk;
    drk.session_date = CalendarDate{2023, 7, 14};
    auto fp = SessionFingerprint::from_telemetry_data(drk);
    EXPECT_FALSE(fp.driver);
    EXPECT_FALSE(fp.device_id);
    EXPECT_EQ(fp.start_time_utc, (UtcTime{1689292800, 0}));
    drk.metadata = SessionMetadata{};
    // An hour of 25 does not read, so the date alone gives midnight, as with no time at all.
    drk.metadata->time = "25:00";
    EXPECT_EQ(SessionFingerprint::from_telemetry_data(drk).start_time_utc, (UtcTime{1689292800, 0}));
    drk.session_date.reset();
    EXPECT_FALSE(SessionFingerprint::from_telemetry_data(drk).start_time_utc);
}

TEST(ContentSignature, SummaryJson) {
    SessionFingerprint fp;
    fp.driver = "Zo\xC3\xAB \"Z\"";
    // 45296 s is 12 h 34 min 56 s.
    fp.start_time_utc = UtcTime{1714953600 + 45296, 0};
    fp.first_gps = GpsFix{45.0, 9.1234567};
    fp.lap_count = 12;
    const std::string text = fp.to_summary_text();
    EXPECT_EQ(text,
              R"({"device_id":null,"driver":"Zoë \"Z\"","first_gps_lat":45.0,"first_gps_lon":9.1234567,"lap_count":12,"start_time_utc":"2024-05-06T12:34:56Z"})");
    EXPECT_EQ(nlohmann::json::parse(text), fp.to_summary_json());

    SessionFingerprint empty;
    EXPECT_EQ(empty.to_summary_text(),
              R"({"device_id":null,"driver":null,"first_gps_lat":null,"first_gps_lon":null,"lap_count":0,"start_time_utc":null})");
    EXPECT_EQ(empty.to_summary_json().dump(), empty.to_summary_text());
}

// The four moments sit one second either side of the two edges; a year outside them does not fit
// four digits.
TEST(ContentSignature, StartTimesOutsideYears0To9999AreNull) {
    SessionFingerprint fp;
    fp.start_time_utc = utc_at(CalendarDate{10000, 1, 1}, {});
    EXPECT_TRUE(fp.to_summary_json()["start_time_utc"].is_null());
    fp.start_time_utc = utc_at(CalendarDate{-1, 12, 31}, {23, 59, 59});
    EXPECT_TRUE(fp.to_summary_json()["start_time_utc"].is_null());
    fp.start_time_utc = utc_at(CalendarDate{0, 1, 1}, {});
    EXPECT_EQ(fp.to_summary_json()["start_time_utc"], "0000-01-01T00:00:00Z");
    fp.start_time_utc = utc_at(CalendarDate{9999, 12, 31}, {23, 59, 59});
    EXPECT_EQ(fp.to_summary_json()["start_time_utc"], "9999-12-31T23:59:59Z");
}

}  // namespace
}  // namespace velmora::content_signature
