/*
 * Checks how laps are labelled out, racing or in lap from their numbers and times alone. A table
 * of lap lists and expected roles runs through one parameterised test, and two plain tests cover
 * repeated lap numbers and the lookup of a role by number. Times are in milliseconds, and zero or
 * negative means no usable time.
 */
#include <gtest/gtest.h>

#include "analysis/lap_classifier.hpp"
#include "support/case_names.hpp"

namespace velmora {
namespace {

using lap_classifier::LapRole;
using lap_classifier::LapTime;

constexpr LapType R = LapType::Racing;
constexpr LapType O = LapType::OutLap;
constexpr LapType I = LapType::InLap;

struct ClassifyCase {
    const char* name;
    std::vector<LapTime> laps;
    std::vector<LapType> expected;
};

class ClassifyLaps : public ::testing::TestWithParam<ClassifyCase> {};

TEST_P(ClassifyLaps, GivesFirstRoles) {
    const auto& c = GetParam();
    const auto roles = lap_classifier::classify_laps(c.laps);
    // Stops here on a wrong length, since the loop indexes both lists together. Each row must list
    // one expected role per lap.
    ASSERT_EQ(roles.size(), c.laps.size()) << c.name;
    for (std::size_t i = 0; i < roles.size(); ++i) {
        EXPECT_EQ(roles[i].lap_number, c.laps[i].lap_number) << c.name;
        EXPECT_EQ(roles[i].lap_type, c.expected[i]) << c.name << " lap #" << i;
    }
}

// The threshold in these rows is 1.12 times the median: 62 000, 55 000, 54 000 and 70 000 have the
// median 58 500, hence 65 520. Last laps of 65 520 and 65 521 leave that median unchanged, so the
// pair pins a strict comparison. With -5 and 0 ignored, 60 000, 61 000 and the last lap have the
// median 61 000 and the threshold 68 320.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClassifyLaps,
    ::testing::Values(
        ClassifyCase{"no laps", {}, {}},
        ClassifyCase{"a single lap is racing", {{1, 62000}}, {R}},
        ClassifyCase{"a single lap without a time", {{1, 0}}, {R}},
        ClassifyCase{"a slow last lap is the in lap (median 58 500, threshold 65 520)",
                     {{1, 62000}, {2, 55000}, {3, 54000}, {4, 70000}}, {O, R, R, I}},
        ClassifyCase{"a last lap at exactly the threshold stays racing",
                     {{1, 62000}, {2, 55000}, {3, 54000}, {4, 65520}}, {O, R, R, R}},
        ClassifyCase{"a last lap one millisecond over the threshold",
                     {{1, 62000}, {2, 55000}, {3, 54000}, {4, 65521}}, {O, R, R, I}},
        ClassifyCase{"with two laps the second is made racing again", {{1, 50000}, {2, 70000}}, {O, R}},
        ClassifyCase{"all times zero: no in lap", {{1, 0}, {2, 0}, {3, 0}}, {O, R, R}},
        ClassifyCase{"the fastest lap in first position stays the out lap",
                     {{1, 40000}, {2, 55000}, {3, 56000}, {4, 90000}}, {O, R, R, I}},
        ClassifyCase{"the fastest lap as the last lap is never the in lap",
                     {{1, 90000}, {2, 95000}, {3, 99000}, {4, 50000}}, {O, R, R, R}},
        ClassifyCase{"the median is taken over positive times only (odd count)",
                     {{1, -5}, {2, 60000}, {3, 61000}, {4, 0}, {5, 68319}}, {O, R, R, R, R}},
        ClassifyCase{"the median is taken over positive times only, last lap over",
                     {{1, -5}, {2, 60000}, {3, 61000}, {4, 0}, {5, 68321}}, {O, R, R, R, I}},
        ClassifyCase{"a negative last lap is never the in lap", {{1, 60000}, {2, 60000}, {3, -90000}}, {O, R, R}},
        ClassifyCase{"two laps, the second without a time", {{1, 50000}, {2, 0}}, {O, R}},
        ClassifyCase{"one lap number and no positive time: nothing is made racing", {{7, 0}, {7, 0}}, {O, O}}),
    test_support::NameOfCase{});

// Both entries carry the first lap's number, so neither is left as racing and the fallback has to
// act. It finds the fastest lap, 60 000, but marks by number, and so reaches entry 0.
TEST(ClassifyLaps, OneLapNumberOnlyFallsBackToTheFastest) {
    const std::vector<LapTime> laps{{7, 61000}, {7, 60000}};
    const auto roles = lap_classifier::classify_laps(laps);
    EXPECT_EQ(roles[0].lap_type, R);  // the first entry of the fastest lap's number
    EXPECT_EQ(roles[1].lap_type, O);
}

// With a repeated number the first entry wins, so 2 gives racing and not in lap. A number that is
// absent, like 9, counts as racing.
TEST(ClassifyLaps, LookUpByLapNumber) {
    const std::vector<LapRole> roles{{1, O}, {2, R}, {2, I}, {3, I}};
    EXPECT_EQ(lap_classifier::lap_type_of(roles, 2), R);
    EXPECT_EQ(lap_classifier::lap_type_of(roles, 3), I);
    EXPECT_EQ(lap_classifier::lap_type_of(roles, 9), R);
}

}  // namespace
}  // namespace velmora
