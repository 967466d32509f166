/*
 * Checks the geographic base types: the limits on a start/finish line, distances on the sphere, a
 * flat projection in metres and the JSON form of line records. The limits run from a table in
 * which each case names the expected message or none. The record test pins error texts with their
 * columns, so wording and position count as part of the behaviour.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/models.hpp"
#include "support/case_names.hpp"

namespace velmora {
namespace {

using models::LatLon;
using models::StartFinishLine;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct LineCase {
    const char* name;
    // Latitude, longitude, heading in degrees and width in metres, in that order.
    StartFinishLine line;
    // Without a track position the 2 km rule is not applied, so a line far away passes.
    std::optional<LatLon> track;
    const char* expected;  // nullptr: passes
};

class LineBounds : public ::testing::TestWithParam<LineCase> {};

// The order of the rules matters: a NaN latitude together with heading 400 must report the
// position, not the heading. Heading 0 passes and 360 does not, while both ends of the width, 1
// and 200, pass. NaN fails whichever field holds it.
TEST_P(LineBounds, GivesTheFirstBrokenRule) {
    const auto& c = GetParam();
    const auto r = models::validate_start_finish_line_bounds(c.line, c.track);
    if (!c.expected) {
        // The message is built just when the check fails, which means r holds a value, so *r is
        // not read from an empty optional.
        EXPECT_FALSE(r.has_value()) << c.name << ": " << *r;
    } else {
        ASSERT_TRUE(r.has_value()) << c.name;
        EXPECT_EQ(*r, c.expected) << c.name;
    }
}

// 0.017 degrees of latitude is about 1.89 km, 0.019 about 2.11 km.
INSTANTIATE_TEST_SUITE_P(
    Cases, LineBounds,
    ::testing::Values(
        LineCase{"a plain line", {45.0, 7.0, 90.0, 12.0}, std::nullopt, nullptr},
        LineCase{"heading 0", {45.0, 7.0, 0.0, 12.0}, std::nullopt, nullptr},
        LineCase{"heading 359.999", {45.0, 7.0, 359.999, 12.0}, std::nullopt, nullptr},
        LineCase{"heading 360", {45.0, 7.0, 360.0, 12.0}, std::nullopt, "heading_deg must be in [0, 360)"},
        LineCase{"negative heading", {45.0, 7.0, -0.5, 12.0}, std::nullopt, "heading_deg must be in [0, 360)"},
        LineCase{"NaN heading", {45.0, 7.0, kNaN, 12.0}, std::nullopt, "heading_deg must be in [0, 360)"},
        LineCase{"width 0.5", {45.0, 7.0, 90.0, 0.5}, std::nullopt, "width_m must be between 1 and 200"},
        LineCase{"width 1", {45.0, 7.0, 90.0, 1.0}, std::nullopt, nullptr},
        LineCase{"width 200", {45.0, 7.0, 90.0, 200.0}, std::nullopt, nullptr},
        LineCase{"width 200.01", {45.0, 7.0, 90.0, 200.01}, std::nullopt, "width_m must be between 1 and 200"},
        LineCase{"NaN width", {45.0, 7.0, 90.0, kNaN}, std::nullopt, "width_m must be between 1 and 200"},
        LineCase{"NaN latitude before a bad heading", {kNaN, 7.0, 400.0, 12.0}, std::nullopt, "lat/lon out of range"},
        LineCase{"latitude 90.1", {90.1, 7.0, 90.0, 12.0}, std::nullopt, "lat/lon out of range"},
        LineCase{"longitude -180.5", {45.0, -180.5, 90.0, 12.0}, std::nullopt, "lat/lon out of range"},
        LineCase{"latitude 90 and longitude 180", {90.0, 180.0, 90.0, 12.0}, std::nullopt, nullptr},
        LineCase{"1.9 km from the track", {45.017, 7.0, 90.0, 12.0}, LatLon{45.0, 7.0}, nullptr},
        LineCase{"2.1 km from the track", {45.019, 7.0, 90.0, 12.0}, LatLon{45.0, 7.0},
                 "the line must lie within 2 km of the track"},
        LineCase{"far away without a track position", {10.0, 7.0, 90.0, 12.0}, std::nullopt, nullptr}),
    test_support::NameOfCase{});

TEST(Haversine, DistancesOnTheSphere) {
    EXPECT_EQ(models::haversine_distance(45.0, 7.0, 45.0, 7.0), 0.0);
    // Kilometres: one degree on a sphere of radius 6371 km is 6371 * pi / 180 = 111.195.
    EXPECT_NEAR(models::haversine_distance(45.0, 7.0, 46.0, 7.0), 111.195, 0.001);
    // The same arc in metres.
    EXPECT_NEAR(models::great_circle_m(45.0, 7.0, 46.0, 7.0), 111195.0, 1.0);
    EXPECT_NEAR(models::great_circle_m(0.0, 0.0, 0.0, 1.0), models::haversine_distance(0.0, 0.0, 0.0, 1.0) * 1000.0,
                1e-6);
}

TEST(LocalProjection, MetresAboutTheOriginAndBack) {
    const models::LocalProjection p(45.0, 7.0);
    const auto origin = p.to_local(45.0, 7.0);
    EXPECT_EQ(origin.x, 0.0);
    EXPECT_EQ(origin.y, 0.0);
    const auto q = p.to_local(45.001, 7.001);
    // The projection counts 111.32 km to a degree, slightly more than the 111.195 km of the sphere
    // above, so results of the two are not interchangeable to the metre.
    EXPECT_NEAR(q.y, 111.32, 1e-9);
    // x points east and shrinks with the cosine of the origin's latitude: 111.32 * 0.7071 is about
    // 78.7 m for the same 0.001 degrees.
    EXPECT_NEAR(q.x, 111.32 * std::cos(45.0 * models::kDegToRad), 1e-9);
    const auto back = p.to_degrees(q);
    EXPECT_NEAR(back.lat, 45.001, 1e-12);
    EXPECT_NEAR(back.lon, 7.001, 1e-12);
}

TEST(LineRecords, ReadStrictlyAndWriteInFieldOrder) {
    using models::SectorBoundary;
    // An array fills the fields by position, so reordering them would change the meaning of stored
    // arrays.
    EXPECT_EQ(record_codec::from_text<StartFinishLine>("[1, 2, 3, 4]").value(), (StartFinishLine{1, 2, 3, 4}));
    // Column 33 is the closing brace, where the absence of the field becomes certain.
    EXPECT_EQ(record_codec::from_text<StartFinishLine>(R"({"lat":1,"lon":2,"heading_deg":3})").error().text(),
              "missing field `width_m` at line 1 column 33");
    EXPECT_EQ(record_codec::from_text<StartFinishLine>("[1,2,3]").error().text(),
              "invalid length 3, expected struct StartFinishLine with 4 elements at line 1 column 7");
    // Column 22 is the end of the second "lat" key. A repeated field is an error even with an
    // equal value.
    EXPECT_EQ(record_codec::from_text<SectorBoundary>(R"({"lat":1,"lon":2,"lat":1,"heading":3})").error().text(),
              "duplicate field `lat` at line 1 column 22");
    // Known fields may come in any order, and an unknown one is skipped together with its nested
    // value.
    EXPECT_EQ(record_codec::from_text<SectorBoundary>(R"({"heading":3,"x":{},"lon":2,"lat":1})").value(),
              (SectorBoundary{1, 2, 3}));
    // NaN is written as null, and whole numbers keep ".0".
    EXPECT_EQ(record_codec::to_text(StartFinishLine{45.5, 7, kNaN, 10}),
              R"({"lat":45.5,"lon":7.0,"heading_deg":null,"width_m":10.0})");
    EXPECT_EQ(record_codec::to_text(SectorBoundary{1, 2, 3}), R"({"lat":1.0,"lon":2.0,"heading":3.0})");
}

}  // namespace
}  // namespace velmora
