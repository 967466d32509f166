/*
 * Pins the exact results of three text functions: an id hashed from a list of parts, a reader of
 * timestamps and a stamp that keeps ahead of the last one. The two time tests run tables of rows,
 * and a failing row prints its text or name. The current time is passed in as text, so no row
 * depends on the real clock.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library/store/held_choice.hpp"

namespace velmora::library::held_choice {
namespace {

TEST(OpIdOfParts, IsTheVersion8IdOfTheJoinedSha256) {
    // The id is the first 16 bytes of the hash with the version and variant bits written over it.
    // The hash of abc starts ba7816bf 8f01 cfea 4141; cfea becomes 8fea and 4141 becomes 8141.
    EXPECT_EQ(op_id_of_parts({"abc"}), "ba7816bf-8f01-8fea-8141-40de5dae2223");
    // Parts are joined by a newline, so a boundary changes the id, and a trailing empty part
    // counts because it adds one more newline.
    EXPECT_EQ(op_id_of_parts({"a", "b"}), op_id_of_parts({"a\nb"}));
    EXPECT_NE(op_id_of_parts({"a", "b"}), op_id_of_parts({"ab"}));
    EXPECT_NE(op_id_of_parts({"a", "b"}), op_id_of_parts({"a", "b", ""}));
    std::vector<std::string> owned{"tire_make", "https://c/api/v1", "Vega"};
    EXPECT_EQ(op_id_of_parts(owned), op_id_of_parts({"tire_make", "https://c/api/v1", "Vega"}));
    // SHA-256 of the empty text starts e3b0c442 98fc 1c14 9afb f4c8...
    EXPECT_EQ(op_id_of_parts(std::vector<std::string>{}), "e3b0c442-98fc-8c14-9afb-f4c8996fb924");
}

TEST(MsOf, ReadsAnyOffsetAndRoundsDown) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> ms;
    };
    // Rounding goes towards the past: 0.1 ms before the epoch is -1, not 0. The offset is
    // subtracted, so 23:59:59.001 at -00:30 is 00:29:59.001 UTC, 1799.001 seconds after the epoch.
    const Case cases[] = {
        {"1970-01-01T00:00:00Z", 0},
        {"1970-01-01T00:00:00.0019Z", 1},
        {"1970-01-01T01:00:00+01:00", 0},
        {"1969-12-31T23:59:59.9999Z", -1},
        {"1969-12-31T23:59:59.001-00:30", 1'799'001},
        {"2024-05-02T09:00:00.123456789123z", 1'714'640'400'123},
        {"2024-05-02t09:00:00Z", 1'714'640'400'000},
        {"2024-02-29T00:00:00Z", 1'709'164'800'000},
        {"0000-01-01T00:00:00Z", -62'167'219'200'000},
        {"9999-12-31T23:59:59.999Z", 253'402'300'799'999},
        {"2023-02-29T00:00:00Z", std::nullopt},
        {"2024-05-02T24:00:00Z", std::nullopt},
        {"2024-05-02T09:00:00", std::nullopt},
        {"2024-05-02T09:00:00.Z", std::nullopt},
        {"2024-05-02T09:00Z", std::nullopt},
        {" 2024-05-02T09:00:00Z", std::nullopt},
        {"2024-05-02T09:00:00+0100", std::nullopt},
        {"+2024-05-02T09:00:00Z", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ms_of(c.text), c.ms) << c.text;
}

TEST(LaterThanLast, NeverFallsBehindALastTimeUpToAnHourAhead) {
    struct Case {
        const char* name;
        std::optional<std::string_view> last;
        const char* now;
        const char* expected;
    };
    // A last time from now up to and including one hour ahead gives last plus 1 ms; one that is
    // behind, further ahead or unreadable gives now in UTC. At the end of year 9999 the result
    // stays at last, as one more millisecond would need a fifth digit.
    const Case cases[] = {
        {"no last time, another offset", std::nullopt, "2024-05-02T11:00:00+02:00", "2024-05-02T09:00:00.000Z"},
        {"last 10 minutes ahead", "2024-05-02T09:10:00.000Z", "2024-05-02T09:00:00Z", "2024-05-02T09:10:00.001Z"},
        {"last equal to now", "2024-05-02T09:00:00.000Z", "2024-05-02T09:00:00Z", "2024-05-02T09:00:00.001Z"},
        {"last exactly an hour ahead", "2024-05-02T10:00:00Z", "2024-05-02T09:00:00Z", "2024-05-02T10:00:00.001Z"},
        {"last an hour and 1 ms ahead", "2024-05-02T10:00:00.001Z", "2024-05-02T09:00:00Z",
         "2024-05-02T09:00:00.000Z"},
        {"last 2 hours ahead", "2024-05-02T11:00:00Z", "2024-05-02T09:00:00Z", "2024-05-02T09:00:00.000Z"},
        {"last 1 ms behind", "2024-05-02T08:59:59.999Z", "2024-05-02T09:00:00Z", "2024-05-02T09:00:00.000Z"},
        {"unreadable last", "yesterday", "2024-05-02T09:00:00Z", "2024-05-02T09:00:00.000Z"},
        {"unreadable now", "2024-05-02T09:00:00Z", "later", "later"},
        {"last at the end of the calendar", "9999-12-31T23:59:59.999Z", "9999-12-31T23:30:00Z",
         "9999-12-31T23:59:59.999Z"},
    };
    for (const auto& c : cases) EXPECT_EQ(later_than_last(c.last, c.now), c.expected) << c.name;
}

}  // namespace
}  // namespace velmora::library::held_choice
