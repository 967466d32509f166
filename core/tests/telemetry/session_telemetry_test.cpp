/*
 * Checks how packed laps become the telemetry answer of a session. Laps and lap facts go through
 * the row selection, which yields rows in time order plus the session start; both feed
 * build_session_telemetry_response, which groups rows into lap entries and turns each row into a
 * point, and to_json_text writes the outcome. Selection has two modes: a downsample number keeps
 * every nth row, while nullopt picks rows for a chart, so several tests run both. Small cases
 * compare with literal answers; the long ones compare with points built or written singly, or with
 * a plain reference implementation.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "telemetry/session_telemetry.hpp"
#include "support/packed_laps.hpp"

namespace velmora::session_telemetry {
namespace {

using telemetry_pack::LapChannels;
using telemetry_rows::ChannelSet;
using telemetry_rows::ChannelValues;
using test_support::lap_uuid;
using test_support::packed_lap;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kT0 = 1'714'550'400.0;  // 2024-05-01T08:00:00Z

// Each value is computed from its index, not by adding the step repeatedly, so rounding errors do
// not build up. The tests use it for time columns, for channel values and for expected elapsed
// times: times(11, 10.0) is 10, 11, ... 20.
std::vector<double> times(std::size_t n, double first, double step = 1.0) {
    std::vector<double> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(first + step * static_cast<double>(i));
    return out;
}

// The number in each entry is the one given to lap_uuid, not the lap number, which sits inside the
// fact. An entry repeated for the same number would overwrite the earlier one.
LapFacts facts_of(std::initializer_list<std::pair<std::uint64_t, LapFact>> entries) {
    LapFacts out;
    for (const auto& [n, fact] : entries) out[lap_uuid(n)] = fact;
    return out;
}

// Reorders the arguments so that tests name just what they vary. By default there is no window, no
// registered channel and no filter; a nullopt downsample asks for the chart selection.
SelectedRows select(std::span<const LapChannels> laps, const LapFacts& facts, std::optional<std::int32_t> downsample,
                    std::optional<Window> window = std::nullopt, const ChannelSet& registered = {},
                    const std::optional<std::vector<std::string>>& filter = std::nullopt) {
    return select_session_rows_for_channels(laps, facts, registered, downsample, window, filter);
}

std::vector<double> elapsed_of(const SessionTelemetryResponse& r) {
    std::vector<double> out;
    for (const auto& p : r.data) out.push_back(p.elapsed_s);
    return out;
}

TEST(SessionTelemetry, RunsOfOneLapNumberBecomeLapEntriesWhoseRangesTouch) {
    struct Case {
        const char* name;
        std::vector<LapChannels> laps;
        LapFacts facts;
        std::vector<SessionTelemetryLap> expected;
    };
    // Both indices of an entry are inclusive: three rows give 0 to 2 and the next entry starts at
    // 3. A new entry begins where the lap number changes, not the lap id, so two laps numbered 3
    // share one, which takes its type and id from the first row. Interleaved laps change number at
    // every row and give four entries of one row.
    const Case cases[] = {
        {"two laps",
         {packed_lap(lap_uuid(1), {{"time", times(3, kT0)}}), packed_lap(lap_uuid(2), {{"time", times(2, kT0 + 3)}})},
         facts_of({{1, {1, "out_lap"}}, {2, {2, "racing"}}}),
         {{1, "out_lap", lap_uuid(1), 0, 2}, {2, "racing", lap_uuid(2), 3, 4}}},
        {"one lap", {packed_lap(lap_uuid(1), {{"time", times(4, kT0)}})}, facts_of({{1, {7, "racing"}}}),
         {{7, "racing", lap_uuid(1), 0, 3}}},
        {"two laps of one number in a row: one entry",
         {packed_lap(lap_uuid(1), {{"time", times(2, kT0)}}), packed_lap(lap_uuid(2), {{"time", times(2, kT0 + 2)}})},
         facts_of({{1, {3, "racing"}}, {2, {3, "in_lap"}}}),
         {{3, "racing", lap_uuid(1), 0, 3}}},
        {"a lap missing from the facts is lap 0, racing",
         {packed_lap(lap_uuid(1), {{"time", times(2, kT0)}})}, {}, {{0, "racing", lap_uuid(1), 0, 1}}},
        {"interleaved laps: one entry per run",
         {packed_lap(lap_uuid(1), {{"time", {kT0, kT0 + 2}}}), packed_lap(lap_uuid(2), {{"time", {kT0 + 1, kT0 + 3}}})},
         facts_of({{1, {1, "racing"}}, {2, {2, "racing"}}}),
         {{1, "racing", lap_uuid(1), 0, 0},
          {2, "racing", lap_uuid(2), 1, 1},
          {1, "racing", lap_uuid(1), 2, 2},
          {2, "racing", lap_uuid(2), 3, 3}}},
    };
    for (const auto& c : cases) {
        auto selected = select(c.laps, c.facts, 1);
        // Just the rows are moved out, so session_start is still intact when it is read in the
        // same call.
        const auto r = build_session_telemetry_response(std::move(selected.rows), std::nullopt, std::nullopt,
                                                        selected.session_start);
        EXPECT_EQ(r.laps, c.expected) << c.name;
    }
}

TEST(SessionTelemetry, EqualTimesKeepTheOrderOfTheLaps) {
    // The last row of lap 1 and the first of lap 2 share an instant (to the microsecond).
    const std::vector<LapChannels> laps{
        packed_lap(lap_uuid(1), {{"time", {kT0, kT0 + 1.0}}, {"rpm", {1, 2}}}),
        packed_lap(lap_uuid(2), {{"time", {kT0 + 1.0000001, kT0 + 2}}, {"rpm", {3, 4}}}),
    };
    // The lap numbers serve to tell which lap a row came from. Were the tie at 1 s resolved the
    // other way, the numbers would read 1, 2, 1, 2 and the answer would have four lap entries
    // instead of two.
    const auto facts = facts_of({{1, {1, "racing"}}, {2, {2, "racing"}}});
    for (const auto downsample : {std::optional<std::int32_t>{}, std::optional<std::int32_t>{1}}) {
        const auto rows = select(laps, facts, downsample).rows;
        std::vector<std::uint32_t> numbers;
        for (const auto& row : rows) numbers.push_back(row.lap_number);
        EXPECT_EQ(numbers, (std::vector<std::uint32_t>{1, 1, 2, 2}));
    }
}

TEST(SessionTelemetry, ThinsEveryNthRowOfAllLapsTogether) {
    const std::vector<LapChannels> laps{
        packed_lap(lap_uuid(1), {{"time", times(6, kT0, 2.0)}}),      // 0, 2, 4, ... 10
        packed_lap(lap_uuid(2), {{"time", times(6, kT0 + 1, 2.0)}}),  // 1, 3, 5, ... 11
    };
    struct Case {
        std::int32_t downsample;
        std::vector<double> elapsed;
    };
    // The step counts over the merged rows, whose times are 0 to 11. Thinning each lap by itself
    // with a step of 5 would give 0 and 10 from lap 1, 1 and 11 from lap 2, instead of 0, 5, 10.
    // Zero and negative steps keep every row, as 1 does.
    const Case cases[] = {
        {1, times(12, 0.0)},
        {0, times(12, 0.0)},
        {-5, times(12, 0.0)},
        {5, {0.0, 5.0, 10.0}},
        {3, {0.0, 3.0, 6.0, 9.0}},
    };
    for (const auto& c : cases) {
        auto selected = select(laps, {}, c.downsample);
        const auto r = build_session_telemetry_response(std::move(selected.rows), std::nullopt, std::nullopt,
                                                        selected.session_start);
        EXPECT_EQ(elapsed_of(r), c.elapsed) << c.downsample;
    }
}

TEST(SessionTelemetry, AWindowKeepsRowsFromItsStartToItsEndCountedFromTheSessionStart) {
    const std::vector<LapChannels> laps{packed_lap(lap_uuid(1), {{"time", times(31, kT0)}})};
    for (const auto downsample : {std::optional<std::int32_t>{}, std::optional<std::int32_t>{1}}) {
        auto selected = select(laps, {}, downsample, Window{10.0, 20.0}, {}, std::nullopt);
        // No channel but time: the chart selection picks nothing, the step keeps every row.
        if (!downsample) {
            EXPECT_TRUE(selected.rows.empty());
            continue;
        }
        const auto r = build_session_telemetry_response(std::move(selected.rows), std::nullopt, std::nullopt,
                                                        selected.session_start);
        // Both ends of the window belong to it, hence eleven rows. The first elapsed time is 10.0
        // and not 0.0, because it counts from the session start even when the rows before the
        // window are gone.
        EXPECT_EQ(elapsed_of(r), times(11, 10.0));
    }

    // The rpm column gives the chart selection something to pick by, so the window can be checked
    // in that mode too.
    const std::vector<LapChannels> with_rpm{packed_lap(lap_uuid(1), {{"time", times(31, kT0)}, {"rpm", times(31, 0)}})};
    auto selected = select(with_rpm, {}, std::nullopt, Window{10.0, 20.0});
    const auto r = build_session_telemetry_response(std::move(selected.rows), std::nullopt, std::nullopt,
                                                    selected.session_start);
    EXPECT_EQ(elapsed_of(r), times(11, 10.0));  // few rows: every one has a bucket of its own
}

TEST(SessionTelemetry, TheSessionStartIsTheEarliestFirstTime) {
    struct Case {
        const char* name;
        std::vector<LapChannels> laps;
        std::optional<UtcTime> start;
    };
    // The second value of lap 1, 100 s before kT0, is not looked at; the first values are kT0 + 5
    // and kT0 + 1, so the latter wins. A NaN first value leaves the choice to the other laps.
    const Case cases[] = {
        {"the earliest of the first times",
         {packed_lap(lap_uuid(1), {{"time", {kT0 + 5, kT0 - 100}}}), packed_lap(lap_uuid(2), {{"time", {kT0 + 1}}})},
         UtcTime{1'714'550'401, 0}},
        {"NaN ignored", {packed_lap(lap_uuid(1), {{"time", {kNaN}}}), packed_lap(lap_uuid(2), {{"time", {kT0}}})},
         UtcTime{1'714'550'400, 0}},
        {"not finite: none", {packed_lap(lap_uuid(1), {{"time", {-std::numeric_limits<double>::infinity()}}})},
         std::nullopt},
        {"no laps", {}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(select(c.laps, {}, 1).session_start, c.start) << c.name;

    // Without a start the window is ignored and the times count from the first row.
    const std::vector<LapChannels> laps{packed_lap(lap_uuid(1), {{"time", {kNaN, 3.0, 4.0}}})};
    auto selected = select(laps, {}, 1, Window{100.0, 200.0});
    ASSERT_EQ(selected.rows.size(), 3u);
    const auto r = build_session_telemetry_response(std::move(selected.rows), std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(elapsed_of(r), (std::vector<double>{0.0, 3.0, 4.0}));  // NaN reads as the epoch
}

TEST(SessionTelemetry, ChannelsAreTheRegisteredStandardOnesAndEveryExtra) {
    // The columns cover the different fates of a channel: egt is not registered and is dropped,
    // oil_press is not registered either but is kept as an extra, and rpm is kept because it is
    // registered.
    const std::vector<LapChannels> laps{packed_lap(lap_uuid(1), {{"time", {kT0}},
                                                                 {"gps_lat", {45.0}},
                                                                 {"gps_lon", {7.0}},
                                                                 {"gps_speed", {40.0}},
                                                                 {"gps_heading", {90.0}},
                                                                 {"gps_altitude", {300.0}},
                                                                 {"rpm", {9000.0}},
                                                                 {"egt", {600.0}},
                                                                 {"oil_press", {3.5}}})};
    // Registering gps_heading and gps_lat does not bring them into the channels. Latitude and
    // longitude travel in fields of their own, and gps_speed joins the values later, when the
    // response is built; heading and altitude do not reach the text at all.
    const ChannelSet registered{"rpm", "gps_heading", "gps_lat"};
    auto selected = select(laps, {}, 1, std::nullopt, registered);
    ASSERT_EQ(selected.rows.size(), 1u);
    EXPECT_EQ(selected.rows[0].channels, ChannelValues::of({{"oil_press", 3.5}, {"rpm", 9000.0}}));
    // The same as the row shaping of a hybrid row gives.
    const auto hybrid = telemetry_rows::to_hybrid_rows(laps[0]);
    EXPECT_EQ(selected.rows[0].channels, telemetry_rows::hybrid_to_full_channels_json(hybrid[0], registered));

    const auto r = build_session_telemetry_response(std::move(selected.rows), std::string("10:00:00"),
                                                    std::string("ABC"), selected.session_start);
    ASSERT_EQ(r.data.size(), 1u);
    EXPECT_EQ(r.data[0].values, ChannelValues::of({{"gps_speed", 40.0}, {"oil_press", 3.5}, {"rpm", 9000.0}}));
    EXPECT_EQ(to_json_text(r),
              "{\"session_time\":\"10:00:00\",\"driver_short_name\":\"ABC\",\"laps\":[{\"lap_number\":0,"
              "\"lap_type\":\"racing\",\"lap_id\":\"00000000-0000-4000-8000-000000000001\",\"start_index\":0,"
              "\"end_index\":0}],\"data\":[{\"elapsed_s\":0.0,\"lap_number\":0,\"gps_lat\":45.0,\"gps_lon\":7.0,"
              "\"channels\":{\"gps_speed\":40.0,\"oil_press\":3.5,\"rpm\":9000.0}}]}");
}

TEST(SessionTelemetry, APointHoldsTheGpsSpeedThenTheRowsChannels) {
    struct Case {
        const char* name;
        std::optional<double> gps_speed;
        ChannelValues channels;
        ChannelValues values;
    };
    // The GPS speed has to land at its place in key order, between aaa and zzz, not in front of
    // the other channels. When the row already has a channel of that key, its 7.0 wins over the
    // 40.0 of the field.
    const Case cases[] = {
        {"both", 40.0, ChannelValues::of({{"aaa", 1.0}, {"zzz", 2.0}}),
         ChannelValues::of({{"aaa", 1.0}, {"gps_speed", 40.0}, {"zzz", 2.0}})},
        {"GPS speed only", 40.0, {}, ChannelValues::of({{"gps_speed", 40.0}})},
        {"channels only", std::nullopt, ChannelValues::of({{"rpm", 1.0}}), ChannelValues::of({{"rpm", 1.0}})},
        {"a channel of the same key replaces it", 40.0, ChannelValues::of({{"gps_speed", 7.0}}),
         ChannelValues::of({{"gps_speed", 7.0}})},
    };
    for (const auto& c : cases) {
        std::vector<SessionTelemetryRow> rows(1);
        rows[0].gps_speed = c.gps_speed;
        rows[0].channels = c.channels;
        const auto r = build_session_telemetry_response(std::move(rows), std::nullopt, std::nullopt, std::nullopt);
        ASSERT_EQ(r.data.size(), 1u);
        EXPECT_EQ(r.data[0].values, c.values) << c.name;
    }
}

// A long answer's points are built on several threads: each must be the point of its row.
TEST(SessionTelemetry, EveryPointOfALongAnswerIsItsRowsPoint) {
    // The two sets take different ways through the merge: with_speed has no gps_speed key, so the
    // speed of the row is inserted between its keys, while own_speed holds one that replaces it.
    const auto with_speed = ChannelValues::of({{"aaa", 1.0}, {"zzz", 2.0}});
    const auto own_speed = ChannelValues::of({{"gps_speed", 7.0}, {"rpm", 3.0}});
    std::vector<SessionTelemetryRow> rows(30'000);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        auto& row = rows[i];
        const auto hundredths = static_cast<std::uint32_t>(i % 100);
        // A hundred rows fill one second: row 12345 lies 123 s after the first and 450'000'000 ns
        // into that second.
        row.time = UtcTime{1'714'550'400 + static_cast<std::int64_t>(i / 100), hundredths * 10'000'000};
        row.lap_number = static_cast<std::uint32_t>(i / 1000 + 1);
        row.lap_type = "racing";
        row.lap_id = lap_uuid(row.lap_number);
        if (i % 3 != 0) row.gps_speed = static_cast<double>(i);
        // Combined with the line above, this gives every mix: row 12 has neither speed nor
        // channels, row 4 the speed alone, row 6 channels alone, row 2 both, and row 1 a speed
        // that its channel replaces. A point taken from a neighbouring row would therefore show.
        if (i % 4 != 0) row.channels = i % 2 == 0 ? with_speed : own_speed;
        if (i % 5 != 0) row.gps_lat = 45.0 + static_cast<double>(i) * 1e-6;
    }
    // The start lies 100 s before the first row and is passed to both builds. Without it a
    // response counts from its own first row, and every single-row answer below would read 0.0
    // elapsed.
    const auto start = UtcTime{1'714'550'300, 0};
    // The rows are copied, not moved, since the loop below still reads them.
    const auto whole = build_session_telemetry_response(rows, std::nullopt, std::nullopt, start);
    ASSERT_EQ(whole.data.size(), rows.size());
    ASSERT_EQ(whole.laps.size(), 30u);
    EXPECT_EQ(whole.laps.back().end_index, rows.size() - 1);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Built from one row alone, the point cannot depend on neighbours or on how a long list is
        // split, which makes it the measure for the point at the same index.
        const auto alone = build_session_telemetry_response({rows[i]}, std::nullopt, std::nullopt, start);
        const auto& got = whole.data[i];
        const auto& want = alone.data.at(0);
        ASSERT_EQ(got.elapsed_s, want.elapsed_s) << i;
        ASSERT_EQ(got.lap_number, want.lap_number) << i;
        ASSERT_EQ(got.gps_lat, want.gps_lat) << i;
        ASSERT_EQ(got.values, want.values) << i;
    }
}

TEST(SessionTelemetry, AChannelFilterKeepsTheWantedChannelsAndTheGpsSpeedOnlyWhenWanted) {
    const std::vector<LapChannels> laps{packed_lap(lap_uuid(1), {{"time", times(3, kT0)},
                                                                 {"gps_speed", {40.0, 41.0, 42.0}},
                                                                 {"rpm", {1.0, 3.0, 2.0}},
                                                                 {"oil_press", {3.5, 3.5, 3.5}}})};
    const ChannelSet registered{"rpm"};
    struct Case {
        const char* name;
        std::vector<std::string> filter;
        std::size_t rows;
        bool gps_speed;
        ChannelValues first;
    };
    const Case cases[] = {
        // rpm alone picks rows 0 (first, lowest), 1 (highest) and 2 (last).
        {"rpm", {"rpm"}, 3, false, ChannelValues::of({{"rpm", 1.0}})},
        {"rpm and the GPS speed", {"rpm", "gps_speed"}, 3, true, ChannelValues::of({{"rpm", 1.0}})},
        // Nothing selectable under the filter: selected again without it, channels empty.
        {"nothing stored is wanted", {"water_temp"}, 3, false, {}},
    };
    for (const auto& c : cases) {
        const auto rows = select(laps, {}, std::nullopt, std::nullopt, registered, c.filter).rows;
        ASSERT_EQ(rows.size(), c.rows) << c.name;
        // The lap stores a gps_speed in each row, so a missing speed here is the work of the
        // filter. That holds for water_temp too: the second selection picks rows without the
        // filter, yet what the rows carry is still filtered.
        EXPECT_EQ(rows[0].gps_speed.has_value(), c.gps_speed) << c.name;
        EXPECT_EQ(rows[0].channels, c.first) << c.name;
    }
}

TEST(SessionTelemetry, TheDisplaySelectionBoundsALongSession) {
    // Ten channels that jump about: 1500 buckets would pick about 30000 rows.
    std::vector<LapChannels> laps;
    // A hundred laps of 1000 rows, one second apart and laid end to end, make 100'000 rows with
    // distinct times.
    for (std::uint64_t n = 0; n < 100; ++n) {
        auto lap = packed_lap(lap_uuid(n + 1), {{"time", times(1000, kT0 + 1000.0 * static_cast<double>(n))}});
        for (std::uint64_t c = 0; c < 10; ++c) {
            auto& column = lap.columns["ch_" + std::to_string(c)];
            for (std::uint64_t r = 0; r < 1000; ++r) {
                // Scatters the row and channel numbers into values that look random but are the
                // same in each run. Since c stays below 31, no two cells share a starting number;
                // unsigned overflow in the products simply wraps.
                std::uint64_t x = (n * 1000 + r) * 31 + c;
                x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
                x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
                column.push_back(static_cast<double>((x ^ (x >> 31)) % 100'000));
            }
        }
        laps.push_back(std::move(lap));
    }
    const auto rows = select(laps, {}, std::nullopt).rows;
    EXPECT_LE(rows.size(), kDisplayLimit);
    // The lower bound matters as much as the limit: a selection that thinned far too much would
    // still pass the check above.
    EXPECT_GT(rows.size(), 10'000u);
    EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.time < b.time; }));
}

// A long answer is written in stretches on several threads: it must read as the points
// written one by one, in order.
TEST(SessionTelemetry, ALongAnswerIsThePointsWrittenOneByOneInOrder) {
    SessionTelemetryResponse r;
    r.session_time = "10:00:00";
    r.laps.push_back(SessionTelemetryLap{1, "racing", lap_uuid(1), 0, 49'999});
    // The quote inside the first key must be escaped wherever it is written. The key list is
    // shared by all points that have channels, so each of them brings just its own three values.
    auto keys = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"a\"b", "rpm", "speed"});
    std::mt19937_64 rng(7);
    for (std::size_t i = 0; i < 50'000; ++i) {
        SessionTelemetryDataPoint p;
        p.elapsed_s = static_cast<double>(i) * 0.01;
        p.lap_number = static_cast<std::uint32_t>(i / 1000);
        if (i % 7 != 0) p.gps_lat = 45.0 + static_cast<double>(rng() % 100'000) * 1e-7;
        // Shifting by two clears the sign bit and the top exponent bit, so the number is finite
        // and below 2; the minus turns it negative. The remaining bits are random, which gives
        // texts of many lengths and magnitudes.
        if (i % 11 != 0) p.gps_lon = -std::bit_cast<double>(rng() >> 2);
        // Points with fewer or no channels make stretches of different lengths.
        if (i % 5 != 0) {
            const double first = i % 3 == 0 ? kNaN : static_cast<double>(i);
            // The last value takes any bit pattern, NaN and infinity included, and the first is
            // NaN in every third row, so the writer meets values that JSON cannot hold as well as
            // very large and very small ones.
            p.values = ChannelValues(keys, {first, 1e21 / static_cast<double>(i + 1), std::bit_cast<double>(rng())});
        }
        r.data.push_back(std::move(p));
    }
    std::string expected = "{\"session_time\":\"10:00:00\",\"driver_short_name\":null,\"laps\":[";
    // What an answer without laps starts with, up to the opening of its data list. Cutting this
    // and the closing two characters from a one-point answer leaves the text of the point.
    const std::string alone_prefix = "{\"session_time\":null,\"driver_short_name\":null,\"laps\":[],\"data\":[";
    {
        SessionTelemetryResponse laps_only;
        laps_only.laps = r.laps;
        const auto text = to_json_text(laps_only);
        // The 8 is the length of the searched text, so the cut starts just behind the opening
        // bracket and ends before the one that closes the list.
        const auto from = text.find("\"laps\":[") + 8;
        expected += text.substr(from, text.find("],\"data\"") - from);
    }
    expected += "],\"data\":[";
    for (std::size_t i = 0; i < r.data.size(); ++i) {
        SessionTelemetryResponse one;
        one.data.push_back(r.data[i]);
        const auto text = to_json_text(one);
        // Checked before cutting: if the head of the answer changed, the cut below would take the
        // wrong stretch and the final comparison would be hard to read.
        ASSERT_EQ(text.substr(0, alone_prefix.size()), alone_prefix);
        if (i > 0) expected += ',';
        expected += text.substr(alone_prefix.size(), text.size() - alone_prefix.size() - 2);
    }
    expected += "]}";
    EXPECT_EQ(to_json_text(r), expected);
}

TEST(SessionTelemetry, ASessionWithoutLapsAnswersEmptyLists) {
    // No laps is a valid input in chart mode: it gives no rows and no start, and the answer has
    // empty lists, not null, while the driver name is still written.
    auto selected = select({}, {}, std::nullopt);
    EXPECT_TRUE(selected.rows.empty());
    EXPECT_EQ(selected.session_start, std::nullopt);
    const auto r = build_session_telemetry_response({}, std::nullopt, std::string("XYZ"), std::nullopt);
    EXPECT_EQ(to_json_text(r), "{\"session_time\":null,\"driver_short_name\":\"XYZ\",\"laps\":[],\"data\":[]}");
}

TEST(SessionTelemetry, ALapWhoseTimeColumnDoesNotMatchGivesNoRows) {
    auto broken = packed_lap(lap_uuid(1), {{"time", times(3, kT0)}, {"rpm", {1.0, 2.0, 3.0}}});
    // Three times against a row count of 4: the lap is dropped whole rather than read up to its
    // third row, in both selection modes. The other lap must come through untouched, which its id
    // shows below.
    broken.row_count = 4;
    const std::vector<LapChannels> laps{broken, packed_lap(lap_uuid(2), {{"time", times(2, kT0 + 10)}, {"rpm", {1, 2}}})};
    for (const auto downsample : {std::optional<std::int32_t>{}, std::optional<std::int32_t>{1}}) {
        const auto rows = select(laps, {}, downsample).rows;
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[0].lap_id, lap_uuid(2));
    }
}

// The rows with a step as the rule reads: every hybrid row of every lap, shaped, windowed,
// sorted and thinned.
std::vector<SessionTelemetryRow> reference_rows(std::span<const LapChannels> laps, const LapFacts& facts,
                                                const ChannelSet& registered, std::int32_t step,
                                                std::optional<Window> window,
                                                const std::optional<std::vector<std::string>>& filter) {
    // The earliest first time over all laps. NaN is skipped before comparing, so it can neither
    // become the start nor block a later lap: first values NaN, 5 and 3 give 3.
    std::optional<double> start;
    for (const auto& lap : laps) {
        const auto t = lap.time();
        if (!t.empty() && !std::isnan(t[0]) && (!start || t[0] < *start)) start = t[0];
    }
    // Done after the loop, so an infinity takes part in the comparison first: a first time of
    // minus infinity beats any finite one and leaves the session without a start.
    if (start && !std::isfinite(*start)) start.reset();
    // Stays empty when there is no window or no start, and then no row is dropped. The offsets are
    // added in seconds and converted afterwards, so rows are compared as instants.
    std::optional<std::pair<UtcTime, UtcTime>> bounds;
    if (window && start) {
        bounds.emplace(telemetry_pack::epoch_to_odt(*start + window->from_s),
                       telemetry_pack::epoch_to_odt(*start + window->to_s));
    }
    // The filter acts in two places: here on the GPS speed, which has its own field, and below on
    // the shaped channels. Latitude and longitude are not subject to it.
    const bool gps_speed_wanted = !filter || std::find(filter->begin(), filter->end(), "gps_speed") != filter->end();
    std::vector<SessionTelemetryRow> rows;
    for (const auto& lap : laps) {
        const auto& fact = lap_fact_of(facts, lap.lap_id);
        for (const auto& h : telemetry_rows::to_hybrid_rows(lap)) {
            SessionTelemetryRow row;
            row.gps_lat = h[Slot::GpsLat];
            row.gps_lon = h[Slot::GpsLon];
            if (gps_speed_wanted) row.gps_speed = h[Slot::GpsSpeed];
            row.lap_type = fact.lap_type;
            row.time = h.time;
            row.lap_id = h.lap_id;
            row.lap_number = fact.lap_number;
            std::vector<std::pair<std::string, double>> kept;
            telemetry_rows::hybrid_to_full_channels_json(h, registered).for_each([&](std::string_view k, double v) {
                if (!filter || std::find(filter->begin(), filter->end(), k) != filter->end()) kept.emplace_back(k, v);
            });
            row.channels = ChannelValues::of(std::move(kept));
            // Strict comparisons, so a row exactly on either bound is kept.
            if (bounds && (row.time < bounds->first || row.time > bounds->second)) continue;
            rows.push_back(std::move(row));
        }
    }
    // The rows were appended lap by lap, so a stable sort leaves equal times in the order of the
    // laps, and in row order within a lap. A plain std::sort would be free to swap them and the
    // comparison could fail on ties.
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.time < b.time; });
    // Thinning comes last because its count starts at the first row that survived the window: kept
    // rows at 10, 11, 12 and 13 s with a step of 2 give 10 and 12. Steps below 2 change nothing.
    if (step >= 2) {
        std::vector<SessionTelemetryRow> thinned;
        for (std::size_t i = 0; i < rows.size(); i += static_cast<std::size_t>(step)) thinned.push_back(rows[i]);
        rows = std::move(thinned);
    }
    return rows;
}

TEST(SessionTelemetry, RowsWithAStepAgreeWithTheRuleOnRandomSessions) {
    // A fixed seed yields the same sessions in each run, so the round number in a failure message
    // is enough to find the case again. Adding or removing a draw changes everything after it.
    std::mt19937_64 rng(7);
    // Gives 0 to n - 1, so n must not be 0; pick(n) == 0 is true about once in n draws.
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    const char* const keys[] = {"gps_lat", "gps_lon", "gps_speed", "speed", "rpm", "egt", "oil_press", "slope"};
    const double specials[] = {kNaN, std::numeric_limits<double>::infinity(), 1.5, -2.0};
    for (int round = 0; round < 150; ++round) {
        std::vector<LapChannels> laps;
        LapFacts facts;
        // The bound is drawn again before each pass: the first always runs, the second in about
        // two of three cases, and a fourth is impossible. A session thus has one to three laps.
        for (std::size_t l = 0; l < 1 + pick(3); ++l) {
            LapChannels lap;
            lap.lap_id = lap_uuid(l + 1);
            const std::size_t rows = pick(40);
            // Laps start at most 19 s apart and can last as long as that, so they often overlap
            // and the merge has to interleave them.
            double t = kT0 + static_cast<double>(pick(20));
            auto& time = lap.columns["time"];
            for (std::size_t r = 0; r < rows; ++r) {
                time.push_back(pick(30) == 0 ? kNaN : t);
                // About a third of the steps leave the time as it is, which makes ties within a
                // lap; the grid of half seconds makes them between overlapping laps as well.
                t += pick(3) == 0 ? 0.0 : 0.5;
            }
            lap.row_count = pick(10) == 0 ? rows + 1 : rows;  // now and then a broken time column
            for (const char* key : keys) {
                if (pick(3) == 0) continue;
                auto& col = lap.columns[key];
                for (std::size_t r = 0; r < rows; ++r)
                    col.push_back(pick(6) == 0 ? specials[pick(4)] : static_cast<double>(pick(100)));
            }
            // About a quarter of the laps have no facts and fall back to the default. Lap numbers
            // run from 0 to 2, so different laps often share one.
            if (pick(4) != 0) facts[lap.lap_id] = LapFact{static_cast<std::uint32_t>(pick(3)), pick(2) ? "racing" : "out_lap"};
            laps.push_back(std::move(lap));
        }
        const ChannelSet registered = pick(2) ? ChannelSet{"rpm", "speed"} : ChannelSet{"egt", "gps_lat"};
        std::optional<Window> window;
        // The end is drawn apart from the start and can lie before it, as in 9 to 5; both sides
        // must then return no rows.
        if (pick(3) == 0) window = Window{static_cast<double>(pick(10)), static_cast<double>(5 + pick(20))};
        std::optional<std::vector<std::string>> filter;
        if (pick(4) == 0) filter = std::vector<std::string>{"rpm", "oil_press", "gps_speed"};
        // Steps 0 to 3. There is always a number, so the chart selection is not part of this
        // comparison.
        const auto step = static_cast<std::int32_t>(pick(4));
        const auto got = select_session_rows_for_channels(laps, facts, registered, step, window, filter).rows;
        const auto expected = reference_rows(laps, facts, registered, step, window, filter);
        // Stops the test on a mismatch, since the loop below indexes both lists by the same i.
        ASSERT_EQ(got.size(), expected.size()) << "round " << round;
        for (std::size_t i = 0; i < got.size(); ++i) {
            const auto& a = got[i];
            const auto& e = expected[i];
            // NaN is unequal to itself, so a NaN left in a coordinate or in the GPS speed would
            // fail here; gaps have to be nullopt on both sides.
            ASSERT_TRUE(a.gps_lat == e.gps_lat && a.gps_lon == e.gps_lon && a.gps_speed == e.gps_speed &&
                        a.lap_type == e.lap_type && a.time == e.time && a.channels == e.channels &&
                        a.lap_id == e.lap_id && a.lap_number == e.lap_number)
                << "round " << round << " row " << i;
        }
    }
}

}  // namespace
}  // namespace velmora::session_telemetry
