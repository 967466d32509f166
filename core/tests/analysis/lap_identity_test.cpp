/*
 * Checks, through tables of worked cases, how laps get start offsets in milliseconds, how one lap
 * finds its counterpart among target windows, and how a whole list of laps is mapped at once. The
 * first two tables run as parameterized suites with one test per row, while the mapping cases run
 * in a loop inside a single test. Results are compared as whole values, and the printer at the top
 * keeps a failed comparison readable. The last test feeds the same windows to the single matcher
 * and to the list matcher to show where their answers part.
 */
#include <gtest/gtest.h>

#include <limits>
#include <ostream>

#include "analysis/lap_identity.hpp"
#include "support/case_names.hpp"

namespace velmora::lap_identity {
// Readable failures: "Exact 2", "Unmatched Contested".
void PrintTo(const LapMatch& m, std::ostream* os) {
    // Indexed by the enum's integer value, so the entries must stay in the order of the enum's
    // values. GoogleTest finds this printer by argument-dependent lookup, which is why it sits in
    // the namespace of LapMatch and not beside the tests.
    static constexpr const char* kKinds[] = {"Exact", "Overlap", "Unmatched"};
    static constexpr const char* kReasons[] = {"NoStart", "NoCandidate", "Ambiguous", "Contested"};
    *os << kKinds[static_cast<int>(m.kind)] << ' ';
    if (m.kind == LapMatch::Kind::Unmatched) {
        *os << kReasons[static_cast<int>(m.reason)];
    } else {
        *os << m.index;
    }
}
}  // namespace velmora::lap_identity

namespace velmora {
namespace {

using lap_identity::LapMatch;
using lap_identity::LapTimeWindow;
using lap_identity::LapWindow;
using lap_identity::Unmatched;

using Starts = std::vector<std::optional<std::int32_t>>;

struct StartsCase {
    const char* name;
    std::vector<LapTimeWindow> laps;
    // One entry per lap, in the same order; nullopt marks a lap that gets no start.
    Starts expected;
};

class LapStarts : public ::testing::TestWithParam<StartsCase> {};

TEST_P(LapStarts, OffsetsFromTheFirstLap) {
    const auto& c = GetParam();
    EXPECT_EQ(lap_identity::lap_starts_ms(c.laps), c.expected) << c.name;
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Cases, LapStarts,
    ::testing::Values(
        StartsCase{"no laps", {}, {}},
        StartsCase{"a window starting 0.2 s before the previous ends", {{100.0, 160.2}, {160.0, 221.0}}, {0, 60000}},
        StartsCase{"a window starting exactly 1 s before the previous ends", {{100.0, 161.0}, {160.0, 221.0}},
                   {0, 60000}},
        StartsCase{"a window starting more than 1 s before", {{100.0, 161.5}, {160.0, 221.0}},
                   {std::nullopt, std::nullopt}},
        StartsCase{"a lap that starts before its predecessor", {{100.0, 160.0}, {160.0, 220.0}, {150.0, 280.0}},
                   {std::nullopt, std::nullopt, std::nullopt}},
        StartsCase{"two laps starting together", {{100.0, 160.0}, {100.0, 160.0}}, {std::nullopt, std::nullopt}},
        StartsCase{"laps without a first time get no start", {{std::nullopt, 90.0}, {100.0, 160.0}, {kNaN, 1.0}},
                   {std::nullopt, 0, std::nullopt}},
        StartsCase{"a lap with a non-finite end still gets a start", {{100.0, 160.0}, {160.25, kNaN}}, {0, 60250}},
        StartsCase{"a start beyond 32 bits is dropped", {{0.0, 1.0}, {3e6, 3e6 + 1}}, {0, std::nullopt}}),
    test_support::NameOfCase{});

struct MatchCase {
    const char* name;
    // Start offset and length in milliseconds, so {20000, 80000} ends at 100000.
    LapWindow lap;
    std::vector<LapWindow> targets;
    // A matched index is a position in `targets` as given, ignored entries included.
    LapMatch expected;
};

class MatchLapEdit : public ::testing::TestWithParam<MatchCase> {};

TEST_P(MatchLapEdit, MatchesByStartAndLength) {
    const auto& c = GetParam();
    EXPECT_EQ(lap_identity::match_lap_edit(c.lap, c.targets), c.expected) << c.name;
}

// Exact allows 5 ms between starts and 1 ms between lengths. Otherwise the shared time is set
// against the union: 0 to 80000 and 20000 to 100000 share 60000 of 100000 and match, while 0 to
// 90000 and 30000 to 120000 share 60000 of 120000 and do not. A second target spoils the match
// once it covers more than a fifth of the lap: -79999 to 20001 covers 20001 of 100000, one step
// earlier covers 20000. In the last row both windows end at or beyond 2147500000, past the 32-bit
// limit, so ends need wider arithmetic.
INSTANTIATE_TEST_SUITE_P(
    Cases, MatchLapEdit,
    ::testing::Values(
        MatchCase{"no start", {std::nullopt, 60000}, {{0, 60000}}, LapMatch::unmatched(Unmatched::NoStart)},
        MatchCase{"3 ms and 1 ms away: exact", {60003, 60001}, {{0, 60000}, {60000, 60000}}, LapMatch::exact(1)},
        MatchCase{"5 ms away: exact", {60005, 60000}, {{60000, 60000}}, LapMatch::exact(0)},
        MatchCase{"6 ms away: an overlap", {60006, 60000}, {{60000, 60000}}, LapMatch::overlap(0)},
        MatchCase{"2 ms longer: an overlap", {60000, 60002}, {{60000, 60000}}, LapMatch::overlap(0)},
        MatchCase{"two exact targets", {60000, 60000}, {{59998, 60000}, {60003, 60001}},
                  LapMatch::unmatched(Unmatched::Ambiguous)},
        MatchCase{"no lap time and no exact target", {60000, 0}, {{60000, 60000}},
                  LapMatch::unmatched(Unmatched::NoCandidate)},
        MatchCase{"no lap time, exact target", {60000, 0}, {{60002, 1}}, LapMatch::exact(0)},
        MatchCase{"60 % of the union", {0, 80000}, {{20000, 80000}}, LapMatch::overlap(0)},
        MatchCase{"half of the union is not enough", {0, 90000}, {{30000, 90000}},
                  LapMatch::unmatched(Unmatched::NoCandidate)},
        MatchCase{"a second target overlapping a fifth of the lap", {0, 100000}, {{10000, 100000}, {-79999, 100000}},
                  LapMatch::unmatched(Unmatched::Ambiguous)},
        MatchCase{"a second target overlapping exactly a fifth", {0, 100000}, {{10000, 100000}, {-80000, 100000}},
                  LapMatch::overlap(0)},
        MatchCase{"targets without a start or time are ignored", {0, 100000},
                  {{std::nullopt, 100000}, {0, -5}, {10000, 100000}}, LapMatch::overlap(2)},
        MatchCase{"no targets", {0, 100000}, {}, LapMatch::unmatched(Unmatched::NoCandidate)},
        MatchCase{"windows near the 32-bit end", {2147400000, 100000}, {{2147410000, 100000}}, LapMatch::overlap(0)}),
    test_support::NameOfCase{});

// Mapping a list adds rivalry between laps. Two exact claims on one target cancel each other,
// while an exact claim stands against an overlap claim and leaves that one ambiguous.
TEST(MapLaps, ContestedAndAmbiguousClaims) {
    struct Case {
        const char* name;
        std::vector<LapWindow> laps;
        std::vector<LapWindow> targets;
        std::vector<LapMatch> expected;
    };
    // In the fourth case the second lap covers 85000 to 110000, a quarter of the target and so
    // more than a fifth, which spoils the first lap's match. Its own share is 25000 of a 175000
    // union, too little to match.
    const std::vector<Case> cases{
        {"a clean one-to-one map",
         {{0, 60000}, {60000, 60000}},
         {{2, 60000}, {60010, 60000}},
         {LapMatch::exact(0), LapMatch::overlap(1)}},
        {"two exact claims on one target",
         {{0, 60000}, {3, 60001}},
         {{2, 60000}},
         {LapMatch::unmatched(Unmatched::Contested), LapMatch::unmatched(Unmatched::Contested)}},
        {"an overlap claim on a target that another lap matches exactly",
         {{0, 60000}, {5000, 60000}, {120000, 60000}},
         {{1, 60000}, {119000, 60000}},
         {LapMatch::exact(0), LapMatch::unmatched(Unmatched::Ambiguous), LapMatch::overlap(1)}},
        {"another lap to map covering a fifth of the target",
         {{0, 100000}, {85000, 100000}},
         {{10000, 100000}},
         {LapMatch::unmatched(Unmatched::Ambiguous), LapMatch::unmatched(Unmatched::NoCandidate)}},
        {"an overlap and an exact claim on the same target",
         {{0, 60000}, {10000, 60000}},
         {{10000, 60000}},
         {LapMatch::unmatched(Unmatched::Ambiguous), LapMatch::exact(0)}},
    };
    for (const auto& c : cases) EXPECT_EQ(lap_identity::map_laps(c.laps, c.targets), c.expected) << c.name;
}

TEST(MapLaps, TwoLapsOverlappingOneTargetAreBothAmbiguous) {
    // Each covers most of the target, so each is the other's rival.
    const std::vector<LapWindow> laps{{0, 100000}, {5000, 100000}};
    const std::vector<LapWindow> targets{{2000, 100000}};
    // Taken alone both laps qualify: the first shares 98000 of a 102000 union, the second 97000 of
    // 103000.
    EXPECT_EQ(lap_identity::match_lap_edit(laps[0], targets), LapMatch::overlap(0));
    EXPECT_EQ(lap_identity::match_lap_edit(laps[1], targets), LapMatch::overlap(0));
    const auto got = lap_identity::map_laps(laps, targets);
    // The slightly better fit of the first lap does not break the tie.
    EXPECT_EQ(got, (std::vector<LapMatch>(2, LapMatch::unmatched(Unmatched::Ambiguous))));
}

}  // namespace
}  // namespace velmora
