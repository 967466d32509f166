/*
 * Checks the caps on laps, samples and channels for a parsed file, the texts of the errors they
 * raise, and a few basics of the telemetry types. A table of raw counts drives check_cells, and
 * each row gives either the full message or a pass. check_parsed_laps is then run on built laps
 * and held against channel_count fed into check_cells, so the two routes to a verdict cannot drift
 * apart. The last tests cover the order of keys in Extras and the conversions between slots, enums
 * and their texts.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "formats/key_intern.hpp"

#include "formats/parse_limits.hpp"
#include "support/case_names.hpp"

namespace velmora {
namespace {

using parse_limits::LapCellCounts;

struct CellCase {
    const char* name;
    // In order: laps, samples of the longest lap, samples of all laps, channels. With {3, 900'000,
    // 2'000'001, 100} the products are 300 lap-channel rows, 90,000,000 cells in the longest lap
    // and 200,000,100 in the session, so just the session cap breaks.
    LapCellCounts counts;
    const char* expected;  // nullptr: passes
};

class CheckCells : public ::testing::TestWithParam<CellCase> {};

// A product too large for 64 bits is held at UINT64_MAX: the overflow row reports ...551615, where
// a wrapped product would end in 614. In the last row the sample counts are over their caps too,
// but the lap-channel rows are tested first and give the message.
TEST_P(CheckCells, ReportsTheFirstBrokenCap) {
    const auto& c = GetParam();
    auto r = parse_limits::check_cells(c.counts);
    if (!c.expected) {
        EXPECT_TRUE(r.has_value()) << c.name << ": " << r.error().text();
    } else {
        // This has to be an ASSERT, because error() below may be read only when the result holds
        // no value.
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(r.error().text(), c.expected) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CheckCells,
    ::testing::Values(
        CellCase{"empty", {0, 0, 0, 0}, nullptr},
        CellCase{"lap-channel rows at the cap", {1000, 1, 1000, 100}, nullptr},
        CellCase{"lap-channel rows one over", {100001, 1, 100001, 1},
                 "file exceeds a parse limit: MAX_PARSE_LAP_CHANNEL_ROWS is 100000, the file has at least 100001"},
        CellCase{"lap-channel product overflows", {UINT64_MAX, 0, 0, 2},
                 "file exceeds a parse limit: MAX_PARSE_LAP_CHANNEL_ROWS is 100000, the file has at least "
                 "18446744073709551615"},
        CellCase{"longest lap at the cap", {1, 1'000'000, 1'000'000, 100}, nullptr},
        CellCase{"longest lap over", {1, 1'000'001, 1'000'001, 100},
                 "file exceeds a parse limit: MAX_LAP_CELLS is 100000000, the file has at least 100000100"},
        CellCase{"session cells over", {3, 900'000, 2'000'001, 100},
                 "file exceeds a parse limit: MAX_SESSION_LAP_CELLS is 200000000, the file has at least 200000100"},
        CellCase{"first broken cap wins", {200000, UINT64_MAX, UINT64_MAX, 1},
                 "file exceeds a parse limit: MAX_PARSE_LAP_CHANNEL_ROWS is 100000, the file has at least 200000"}),
    test_support::NameOfCase{});

TEST(ParseLimits, LimitExceededMessage) {
    auto e = parse_limits::limit_exceeded(parse_limits::MAX_PARSE_LAPS, 5001);
    EXPECT_EQ(e.kind, ParseError::Kind::Limit);
    EXPECT_EQ(e.text(), "file exceeds a parse limit: MAX_PARSE_LAPS is 5000, the file has at least 5001");
    // The cap itself is still allowed: 5000 laps pass and 5001 fail.
    EXPECT_TRUE(parse_limits::check(parse_limits::MAX_PARSE_LAPS, 5000).has_value());
    EXPECT_FALSE(parse_limits::check(parse_limits::MAX_PARSE_LAPS, 5001).has_value());
}

TEST(ParseLimits, ErrorTexts) {
    EXPECT_EQ(ParseError::csv("bad quote").text(), "CSV parsing error: bad quote");
    EXPECT_EQ(ParseError::missing_column("Time").text(), "Missing required column: Time");
    EXPECT_EQ(ParseError::invalid_data("no laps").text(), "Invalid data format: no laps");
    EXPECT_EQ(ParseError::io("closed").text(), "IO error: closed");
    EXPECT_EQ(ParseError::zip("not a zip").text(), "Zip error: not a zip");
    EXPECT_EQ(ParseError::invalid_data("").text(), "Invalid data format: ");
}

TEST(ParseLimits, ChannelCountIgnoresNonFiniteAndCountsNamesOnce) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    ParsedLap lap;
    TelemetryPoint a;
    a[Slot::Rpm] = nan;
    a[Slot::Speed] = inf;
    a.extras.set("oil_pressure", nan);
    lap.points.push_back(a);
    std::vector<ParsedLap> laps{lap};
    EXPECT_EQ(parse_limits::channel_count(laps), 0u);
    EXPECT_TRUE(parse_limits::check_parsed_laps(laps).has_value());

    // One finite sample is enough to make a channel: oil_pressure was NaN in the first point and
    // counts now that this one gives 2.5. Together with rpm that makes two.
    TelemetryPoint b;
    b[Slot::Rpm] = 9000.0;
    b.extras.set("rpm", 9000.0);  // the same name as a slot counts once
    b.extras.set("oil_pressure", 2.5);
    laps[0].points.push_back(b);
    EXPECT_EQ(parse_limits::channel_count(laps), 2u);
    EXPECT_EQ(parse_limits::point_channel_count(laps[0].points), 2u);
}

// check_parsed_laps counts the channels exactly only when a bound says a cap may break; its
// verdict and text must be those of the exact count.
TEST(ParseLimits, CheckParsedLapsAgreesWithTheExactCount) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // `laps` laps, the first with one sample of `keys` extras (texts longer than the shared
    // key table takes when `own`), finite or not.
    const auto session = [](std::size_t laps, std::size_t keys, double value, bool own) {
        std::vector<ParsedLap> out(laps);
        TelemetryPoint p;
        for (std::size_t k = 0; k < keys; ++k) {
            std::string key = "bound_" + std::to_string(100000 + k);
            // The padding goes after the digits, so the long keys still differ from one another.
            if (own) key.resize(key_intern::kMaxKeyBytes + 1, 'x');
            p.extras.set(key, value);
        }
        out[0].points.push_back(std::move(p));
        return out;
    };
    struct Case {
        const char* name;
        std::vector<ParsedLap> laps;
        bool passes;
    };
    // With 100 channels, 1000 laps give 100,000 rows, right at the cap, and 1001 give 100,100. The
    // NaN session has as many keys but no finite value, so its exact count is 0 channels and it
    // must pass, although a bound taken from the number of keys would be over.
    const Case cases[] = {
        {"few channels", session(3, 5, 1.0, false), true},
        {"lap-channel rows over", session(1001, 100, 1.0, false), false},
        {"lap-channel rows at the cap", session(1000, 100, 1.0, false), true},
        {"own keys over", session(1001, 100, 1.0, true), false},
        {"own keys never finite", session(1001, 100, nan, true), true},
    };
    for (const auto& c : cases) {
        // The ones are the single sample that session() puts in the first lap, which is both the
        // longest lap and the whole session. With 100 channels at most, only the lap-channel cap
        // can break.
        LapCellCounts exact{c.laps.size(), 1, 1, parse_limits::channel_count(c.laps)};
        const auto want = parse_limits::check_cells(exact);
        const auto got = parse_limits::check_parsed_laps(c.laps);
        ASSERT_EQ(got.has_value(), c.passes) << c.name;
        ASSERT_EQ(want.has_value(), c.passes) << c.name;
        if (!c.passes) {
            EXPECT_EQ(got.error().text(), want.error().text()) << c.name;
        }
    }
}

TEST(ParseLimits, EmptyLapListPasses) {
    EXPECT_TRUE(parse_limits::check_parsed_laps({}).has_value());
}

TEST(TelemetryData, ExtrasStaySortedAndReplace) {
    Extras e;
    e.set("b", 2);
    e.set("a", 1);
    // Setting b again overwrites its value without a second entry, so the size stays 2.
    e.set("b", 3);
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e.begin()->key, "a");
    EXPECT_EQ(e.get("b"), 3.0);
    EXPECT_FALSE(e.get("c"));
    EXPECT_TRUE(e.erase("a"));
    EXPECT_FALSE(e.contains("a"));
}

TEST(TelemetryData, KeysAndFolds) {
    EXPECT_EQ(slot_key(Slot::OilTemp), "oil_temp");
    EXPECT_EQ(slot_from_key("lat_g"), Slot::LatG);
    EXPECT_EQ(folded_slot("exhaust_temp"), Slot::Egt);
    EXPECT_EQ(folded_slot("cylinder_head_temp"), Slot::Cht);
    // A slot's own key is not a fold: egt gives nothing here, though exhaust_temp leads to that
    // very slot.
    EXPECT_FALSE(folded_slot("egt"));
    EXPECT_EQ(time_base_text(TimeBase::Synthesized), "synthesized");
    EXPECT_EQ(lap_type_text(LapType::OutLap), "out_lap");
    EXPECT_EQ(lap_type_from_text("dnf"), LapType::Dnf);
}

}  // namespace
}  // namespace velmora
