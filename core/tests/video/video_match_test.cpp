/*
 * Checks how session candidates are ranked against a recording: the offset and overlap in seconds,
 * the order of the result, and the comparison of driver names. The helpers place spans on one
 * fixed day, so the expected numbers follow from the clock times in each test. The name comparison
 * runs as a table of cases, each with two optional names and the expected answer.
 */
#include "video/video_match.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace {

using namespace velmora;
using namespace velmora::video_match;

// 2024-05-01 at hh:mm:ss UTC, nanoseconds optional.
OffsetDateTime at(int h, int m, int s, std::uint32_t ns = 0, std::int32_t offset_minutes = 0) {
    const std::int64_t base = 1714521600;  // 2024-05-01T00:00:00Z
    // The offset travels beside the instant and does not move it: at(10, 5, 0, 0, 120) is still
    // 10:05 UTC.
    return {UtcTime{base + h * 3600 + m * 60 + s, ns}, offset_minutes};
}

SessionCandidate candidate(std::string_view id, std::optional<Span> span, std::optional<std::string_view> driver = {}) {
    return {span, id, driver, span.has_value()};
}

std::vector<std::string> ids(const std::vector<Ranked>& r) {
    std::vector<std::string> out;
    for (const auto& x : r) out.push_back(x.session_id);
    return out;
}

TEST(VideoMatch, OffsetsAndOverlaps) {
    const Span rec{at(10, 0, 0), 600};
    // The recording runs from 10:00 to 10:10. "later" starts at 10:05 and shares the last 300 s;
    // "before" ends at 9:57, so it shares nothing and its offset is negative.
    const auto r = rank(rec, std::nullopt,
                        {candidate("later", Span{at(10, 5, 0), 600}), candidate("before", Span{at(9, 55, 0), 120})});
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].session_id, "later");
    EXPECT_EQ(r[0].offset_s, 300);
    EXPECT_EQ(r[0].overlap_s, 300);
    EXPECT_EQ(r[1].offset_s, -300);
    EXPECT_EQ(r[1].overlap_s, 0);
}

TEST(VideoMatch, OverlapRoundsToTheMillisecondAndSpansCompareAsInstants) {
    const Span rec{at(10, 0, 0), 600};
    // Starts 0.0004 s before the recording ends: 0 after rounding, so group 1.
    const auto r = rank(rec, std::nullopt, {candidate("edge", Span{at(10, 9, 59, 999600000), 100})});
    EXPECT_EQ(r[0].overlap_s, 0);
    // The same instant written with an offset of +02:00.
    const Span shifted{at(10, 5, 0, 0, 120), 600};
    EXPECT_EQ(overlap_s(rec, shifted), 300);
    // A length that is negative or not a number gives no overlap instead of spoiling the
    // arithmetic.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(overlap_s(Span{at(10, 0, 0), nan}, Span{at(10, 0, 0), 10}), 0);
    EXPECT_EQ(overlap_s(Span{at(10, 0, 0), -5}, Span{at(10, 0, 0), 10}), 0);
}

TEST(VideoMatch, Order) {
    const Span rec{at(10, 0, 0), 600};
    // A matching driver outranks a longer overlap: 60 s with Anna comes before 600 s with Bea.
    // Without overlap the nearer start wins, 600 s before against 7200 s after. Candidates without
    // a span come last even when the driver matches.
    const auto r = rank(rec, std::string_view("Anna"),
                        {candidate("unknown-1", std::nullopt, "Anna"), candidate("other-600", Span{at(10, 0, 0), 600}, "Bea"),
                         candidate("anna-60", Span{at(10, 9, 0), 600}, "anna maria"), candidate("unknown-2", std::nullopt),
                         candidate("anna-far", Span{at(12, 0, 0), 60}, "Anna"),
                         candidate("anna-near-before", Span{at(9, 50, 0), 60}, "Anna")});
    EXPECT_EQ(ids(r), (std::vector<std::string>{"anna-60", "other-600", "anna-near-before", "anna-far", "unknown-1",
                                                "unknown-2"}));
    EXPECT_FALSE(r[4].offset_s);
    EXPECT_EQ(r[4].overlap_s, 0);
}

struct DriverCase {
    const char* name;
    std::optional<std::string_view> a, b;
    bool same;
};

class SameDriver : public ::testing::TestWithParam<DriverCase> {};

TEST_P(SameDriver, Compare) { EXPECT_EQ(same_driver(GetParam().a, GetParam().b), GetParam().same); }

// The literal with the no-break space is split before the D because a hex escape takes in every
// hex digit that follows, and D is one.
INSTANTIATE_TEST_SUITE_P(
    Cases, SameDriver,
    ::testing::Values(DriverCase{"prefix_of_words", "Anna", "anna Maria", true},
                      DriverCase{"other_order", "Maria Anna", "Anna Maria", false},
                      DriverCase{"empty", "", "Anna", false},
                      DriverCase{"white_space_only", " \t", "Anna", false},
                      DriverCase{"surrounding_blanks", "  ANNA  ", "anna", true},
                      DriverCase{"no_break_space_and_full_lower_case", "\xC3\x89LODIE\xC2\xA0" "D", "élodie d", true},
                      DriverCase{"absent", std::nullopt, "Anna", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
