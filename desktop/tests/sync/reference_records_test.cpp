// The reference-data answer records and the request bodies of the write routes, read from text.
#include <gtest/gtest.h>

#include "commands/track_gps_shift_records.hpp"
#include "library/people/people_json.hpp"
#include "seam/request_bodies.hpp"
#include "sync/sync_tire_makes.hpp"

namespace velmora {
namespace {

// Reads a record through the codec and turns its error into plain text, so that the tests can
// compare messages. T has to be named by the caller, as it does not appear in the arguments.
template <class T>
std::expected<T, std::string> read(std::string_view text) {
    auto r = record_codec::from_text<T>(text);
    if (!r) return std::unexpected(r.error().text());
    return *r;
}

TEST(ReferenceRecords, DriversAndKartProfiles) {
    using library::people::CloudDriver;
    using library::people::CloudKartProfile;
    const auto driver = read<CloudDriver>(R"({"id":"a","name":"Ana","short_name":null})");
    ASSERT_TRUE(driver) << driver.error();
    // A key left out takes its default: empty text for first_name, "auto" for short_name_source.
    EXPECT_EQ(driver->first_name, "");
    EXPECT_EQ(driver->short_name_source, "auto");
    EXPECT_FALSE(driver->short_name);
    // A default covers only a missing key. A null is still an error for first_name, while
    // short_name, which may be empty, accepts it.
    EXPECT_TRUE(read<CloudDriver>(R"({"id":"a","name":"Ana","first_name":null})")
                    .error()
                    .starts_with("invalid type: null, expected a string"));
    EXPECT_TRUE(read<CloudDriver>(R"({"id":"a","name":"Ana","name":"B"})").error().starts_with("duplicate field `name`"));
    const auto profile = read<CloudKartProfile>(R"({"id":"k","name":"Rotax"})");
    ASSERT_TRUE(profile);
    EXPECT_FALSE(profile->chassis || profile->engine || profile->kart_class || profile->engine_class);
}

TEST(ReferenceRecords, MakesAnswer) {
    // The missing key is noticed at the closing brace, the second character, which gives column 2.
    EXPECT_EQ(sync_tire_makes::read_makes_answer(R"({})").error(), "missing field `makes` at line 1 column 2");
    EXPECT_TRUE(sync_tire_makes::read_makes_answer(R"({"makes":[]})")->makes.empty());
    EXPECT_TRUE(sync_tire_makes::read_makes_answer(R"({"makes":["a",1]})").error().starts_with("invalid type: integer `1`"));
}

TEST(ReferenceRecords, CloudSessionIdentityAndTrackShift) {
    using namespace commands::track_gps_shift;
    // The unknown key x is skipped whatever it holds, so extra keys from the cloud do not break
    // the read.
    const auto plain = read_cloud_session_identity(R"({"id":"0b0c5d3e-1f2a-4b3c-8d4e-5f6a7b8c9d01","x":[1]})");
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_FALSE(plain->track_id);
    // A null track_id is accepted just as a missing one is.
    EXPECT_TRUE(read_cloud_session_identity(R"({"id":"0b0c5d3e-1f2a-4b3c-8d4e-5f6a7b8c9d01","track_id":null})"));
    // Text that is no UUID fails in the UUID parser, while a value that is not text, such as 5
    // below, fails earlier as a wrong type.
    EXPECT_TRUE(read_cloud_session_identity(R"({"id":"nope"})").error().starts_with("UUID parsing failed: "));
    EXPECT_TRUE(read_cloud_session_identity(R"({"id":5})")
                    .error()
                    .starts_with("invalid type: integer `5`, expected a formatted UUID string"));
    // A value left out reads as null: the command then finds the correction incomplete.
    const auto half = read_cloud_track_shift(R"({"id":"0b0c5d3e-1f2a-4b3c-8d4e-5f6a7b8c9d01","gps_shift_lat":1})");
    ASSERT_TRUE(half) << half.error();
    EXPECT_EQ(half->gps_shift_lat, 1);
    EXPECT_TRUE(half->gps_shift_lon.is_null());
    // Unlike the shift values, the id has no fallback: without it the record does not read.
    EXPECT_TRUE(read_cloud_track_shift(R"({"gps_shift_lat":1,"gps_shift_lon":2})").error().starts_with("missing field `id`"));
}

TEST(RequestBodies, SessionShiftKeepsAbsentNullAndValueApart) {
    const auto empty = seam::read_session_gps_shift_body("{}");
    ASSERT_TRUE(empty) << empty.error();
    // A key that was not sent is absent, which is kept apart from null so that leaving a value
    // alone and clearing it stay two different requests.
    EXPECT_TRUE(empty->weather.absent());
    const auto nulls = seam::read_session_gps_shift_body(R"({"weather":null,"racer":null,"gps_offset_lat":1})");
    ASSERT_TRUE(nulls) << nulls.error();
    EXPECT_TRUE(nulls->weather.is_null());
    // For racer, a null reads as no value.
    EXPECT_FALSE(nulls->racer);
    EXPECT_EQ(nulls->gps_offset_lat.value, 1.0);
    EXPECT_TRUE(nulls->gps_offset_lon.absent());
    // This body refuses unknown keys, and the message lists the ones it knows.
    EXPECT_EQ(seam::read_session_gps_shift_body(R"({"extra":1})").error(),
              "unknown field `extra`, expected one of `gps_offset_lat`, `gps_offset_lon`, `racer`, "
              "`kart_profile_id`, `weather`");
    // The null offset before it is accepted, so the error is about x alone.
    EXPECT_EQ(seam::read_lap_gps_shift_body(R"({"gps_offset_lat":null,"x":2})").error(),
              "unknown field `x`, expected `gps_offset_lat` or `gps_offset_lon`");
    // A number written as text is not converted.
    EXPECT_TRUE(seam::read_lap_gps_shift_body(R"({"gps_offset_lat":"1"})").error().starts_with("invalid type"));
    // The view body is more lenient than the two shift bodies: the unknown key other is ignored,
    // and the whole number 90 reads as 90.0.
    const auto view = seam::read_track_view_pref_body(R"({"rotation_deg":90,"other":true})");
    ASSERT_TRUE(view) << view.error();
    EXPECT_EQ(view->rotation_deg, 90.0);
}

}  // namespace
}  // namespace velmora
