/*
 * Checks how channel definitions are read from CHS payloads, how sample records are decoded with
 * them into series by channel name, and how the recording's span, time origin and highest rate
 * follow. Definitions come first: a record's index selects the definition that gives its value
 * width, without which the record cannot be framed. The sample tests therefore fill the fixture's
 * defs before calling read. The split scan tests compare record_positions with a plain scanner
 * written here, and require that starting extra scans at other offsets changes neither positions,
 * series nor cap errors.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <vector>

#include "support/xrk_builder.hpp"
#include "formats/xrk/xrk_channels.hpp"

namespace velmora::xrk_parser {
namespace {

using test_support::ByteVec;
using test_support::ChannelSpec;
using test_support::XrkBuilder;

// Sends the spec through the real payload encoder and reader, so tests work with definitions as
// parsed. A failed read marks the test as failed and returns an empty definition, which avoids
// dereferencing an empty optional in a function that returns a value and so cannot use ASSERT.
ChunkedXrkChannel definition(const ChannelSpec& spec) {
    ByteVec payload = test_support::chs_payload(spec);
    auto def = read_channel_definition(payload);
    EXPECT_TRUE(def.has_value());
    return def.value_or(ChunkedXrkChannel{});
}

TEST(XrkChannelDefinition, LengthClasses) {
    struct Case {
        const char* name;
        std::size_t length;
        std::optional<double> period;
        std::uint32_t size;
        bool half;
        const char* unit;
    };
    // One spec is cut at growing lengths, and a field counts only once the payload is long enough
    // to hold it. Until then a fallback shows: size 2 instead of the 4 asked for, and the unit "C"
    // derived from "Water Temp" instead of "bar".
    const Case cases[] = {
        {"64 bytes: names only", 64, std::nullopt, 2, false, "C"},
        {"68 bytes: interval", 68, 0.05, 2, false, "C"},
        {"76 bytes: size", 76, 0.05, 4, false, "C"},
        {"80 bytes: marker room, no unit text", 80, 0.05, 4, false, "C"},
        {"84 bytes: unit", 84, 0.05, 4, false, "bar"},
        {"88 bytes: encoding (size 4, so no half floats)", 88, 0.05, 4, false, "bar"},
    };
    for (const auto& c : cases) {
        auto d = definition({.index = 3, .short_name = "WatT", .long_name = "Water Temp", .value_size = 4,
                             .unit = "bar", .encoding = 1, .payload_bytes = c.length});
        EXPECT_EQ(d.period_s, c.period) << c.name;
        EXPECT_EQ(d.size, c.size) << c.name;
        EXPECT_EQ(d.half_float, c.half) << c.name;
        EXPECT_EQ(d.unit, c.unit) << c.name;
        EXPECT_EQ(d.index, 3u) << c.name;
    }
}

TEST(XrkChannelDefinition, IntervalsSizesAndEncodings) {
    // A period of 3 s is a third of a sample per second, but the rate does not go below 1.
    auto d = definition({.long_name = "Slow", .interval_us = 3'000'000});
    EXPECT_EQ(d.period_s, 3.0);
    EXPECT_EQ(d.rate_hz, 1u);
    // Zero means no period. The longest interval accepted is 10 s, and one microsecond more leaves
    // the rate unset as well.
    EXPECT_FALSE(definition({.long_name = "x", .interval_us = 0}).period_s);
    EXPECT_FALSE(definition({.long_name = "x", .interval_us = 10'000'001}).rate_hz);
    EXPECT_EQ(definition({.long_name = "x", .interval_us = 10'000'000}).rate_hz, 1u);
    // 1,000,000 / 300 = 3333.3, which is cut to a whole rate.
    EXPECT_EQ(definition({.long_name = "x", .interval_us = 300}).rate_hz, 3333u);
    // 3 is not a width a value can have, so the size falls back to 2.
    EXPECT_EQ(definition({.long_name = "x", .value_size = 3}).size, 2u);
    EXPECT_EQ(definition({.long_name = "x", .value_size = 8}).size, 8u);
    // Half floats need both encoding 1 and a 2-byte value; the same width with encoding 4 or 0
    // stays an integer.
    EXPECT_TRUE(definition({.long_name = "x", .value_size = 2, .encoding = 1}).half_float);
    EXPECT_FALSE(definition({.long_name = "x", .value_size = 2, .encoding = 4}).half_float);
    EXPECT_FALSE(definition({.long_name = "x", .value_size = 2, .encoding = 0}).half_float);
    EXPECT_EQ(definition({.short_name = "SN"}).name, "SN");  // long name absent
    // A spec with neither name gives no definition at all, as there would be nothing to file its
    // samples under.
    ByteVec nameless = test_support::chs_payload({});
    EXPECT_FALSE(read_channel_definition(nameless));
}

TEST(XrkChannelDefinition, Units) {
    struct Case {
        ChannelSpec spec;
        const char* unit;
    };
    // A unit text in the payload wins if it is usable; otherwise the unit is derived from the
    // names. The short name can decide by itself: "Egt1" gives "C" although "Exhaust" is the long
    // name. "Gear" matches no rule and gets an empty unit.
    const Case cases[] = {
        {{.long_name = "Oil Press", .unit = "bar"}, "bar"},
        {{.long_name = "Lambda", .unit = "%&-./_9"}, "%&-./_9"},
        {{.long_name = "Engine RPM", .unit = "r p m"}, ""},        // a blank: derived, and no rule matches
        {{.long_name = "Water Temp", .unit = "@deg"}, "C"},        // starts with "@": derived
        {{.long_name = "Water Temp", .aim_unit_marker = true}, "C"},
        {{.long_name = "Water Temp", .unit = "degreesC"}, "degreesC"},  // the 8-byte field holds it all
        {{.short_name = "RPM", .long_name = "Engine RPM"}, "rpm"},
        {{.short_name = "VBat", .long_name = "Battery"}, "V"},
        {{.short_name = "Egt1", .long_name = "Exhaust"}, "C"},
        {{.short_name = "TC2", .long_name = "Thermo"}, "C"},
        {{.long_name = "InlineAcc"}, "g"},
        {{.long_name = "Yaw Rate"}, "deg/s"},
        {{.long_name = "Steering Angle"}, "deg"},
        {{.long_name = "Luminosity"}, "%"},
        {{.long_name = "Gear"}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(definition(c.spec).unit, c.unit) << c.spec.long_name;
}

TEST(XrkChannelKeys, TableAndDefaultRule) {
    // Several names may lead to one key, as "Water Temp" and "H2O Temp" do, and an upper-case name
    // still finds its entry. A name without an entry is lowered and its separators become
    // underscores: "Ext Temp-2" gives "ext_temp_2".
    const std::pair<const char*, const char*> cases[] = {
        {"Engine RPM", "rpm"},          {"Water Temp", "water_temp"},   {"Lateral Acc", "latacc"},
        {"LONG ACC", "lonacc"},         {"H2O Temp", "water_temp"},     {"Brake Pressure", "brake"},
        {"Exhaust Temp", "egt"},        {"Throttle Pos", "throttle"},   {"Steering Angle", "steering"},
        {"Cylinder Head Temp", "cht"},  {"GPS_Pro_YawRate", "gps_gyro"}, {"GPS_Pro_InlineAcc", "lon_g"},
        {"GPS_Pro_LateralAcc", "lat_g"}, {"Ext Temp-2", "ext_temp_2"},  {"Speed", "speed"},
    };
    for (const auto& [name, key] : cases) EXPECT_EQ(channel_key_for(name), key) << name;
}

TEST(XrkChannelDefinitions, FirstOfIndexAndNameWinsAndShortChunksFail) {
    XrkBuilder b;
    b.channel({.index = 1, .short_name = "RPM", .long_name = "Engine RPM"});
    b.channel({.index = 1, .short_name = "RPM", .long_name = "Other"});      // same key "1:RPM"
    b.channel({.index = 2, .short_name = "RPM", .long_name = "Engine RPM"});  // kept
    b.channel({.index = 3});                                                  // no name
    std::vector<XrkChunk> chunks;
    ByteVec file = b.bytes();
    ASSERT_TRUE(collect_chunks(file, 0, false, 0, chunks));
    auto defs = read_channel_definitions(chunks);
    ASSERT_TRUE(defs);
    // Of four channels two remain. The repeated key keeps the first long name, and the nameless
    // channel is dropped without an error. The size must hold before the elements are indexed.
    ASSERT_EQ(defs->size(), 2u);
    EXPECT_EQ((*defs)[0].name, "Engine RPM");
    EXPECT_EQ((*defs)[1].index, 2u);

    XrkBuilder short_one;
    // One byte less than the shortest valid payload. Unlike a missing name, this fails the whole
    // read.
    short_one.config_chunk("CHS", ByteVec(63, 0));
    file = short_one.bytes();
    chunks.clear();
    ASSERT_TRUE(collect_chunks(file, 0, false, 0, chunks));
    EXPECT_EQ(read_channel_definitions(chunks).error().text(),
              "Invalid data format: Malformed chunked XRK: chunk CHS at offset 12 is too short for a channel definition");
}

TEST(XrkChannelDefinitions, ChannelCap) {
    XrkBuilder b;
    // Indices and names all differ, so no channel is dropped as a duplicate before the cap of 1024
    // is passed.
    for (std::uint32_t i = 0; i < 1025; ++i) b.channel({.index = i, .long_name = "C" + std::to_string(i)});
    ByteVec file = b.bytes();
    std::vector<XrkChunk> chunks;
    ASSERT_TRUE(collect_chunks(file, 0, false, 0, chunks));
    EXPECT_EQ(read_channel_definitions(chunks).error().text(),
              "file exceeds a parse limit: MAX_PARSE_CHANNELS is 1024, the file has at least 1025");
}

// Decodes a built file with the definitions a test has put in defs. These must be set before read
// is called, because a record with an unknown index yields no sample.
class XrkSamples : public ::testing::Test {
protected:
    std::vector<ChunkedXrkChannel> defs;
    SeriesMap read(const XrkBuilder& b) {
        ByteVec file = b.bytes();
        auto r = read_chunked_channel_data(file, defs);
        // The message is evaluated only when the check fails, so error() is not called on a
        // successful result.
        EXPECT_TRUE(r) << r.error().text();
        return r.value_or(SeriesMap{});
    }
};

TEST_F(XrkSamples, DecodesEverySizeAndScalesVoltages) {
    // One channel for each value width, plus one whose short name makes it a voltage.
    defs = {definition({.index = 1, .long_name = "I8", .value_size = 1}),
            definition({.index = 2, .long_name = "I16", .value_size = 2}),
            definition({.index = 3, .long_name = "I32", .value_size = 4}),
            definition({.index = 4, .long_name = "I64", .value_size = 8}),
            definition({.index = 5, .short_name = "VBat", .long_name = "Supply", .value_size = 2})};
    XrkBuilder b;
    // The values are negative to test sign extension, and from the second on each is too large for
    // the next narrower width: -300 does not fit 8 bits, -70000 does not fit 16, and -5e9 does not
    // fit 32.
    b.sample(1000, 1, test_support::i8v(-5)).sample(1000, 2, test_support::i16v(-300));
    b.sample(1000, 3, test_support::i32v(-70000)).sample(1000, 4, test_support::i64v(-5'000'000'000LL));
    b.sample(1500, 5, test_support::i16v(12500));
    auto s = read(b);
    EXPECT_EQ(s["I8"], (Series{{1.0, -5.0}}));
    EXPECT_EQ(s["I16"], (Series{{1.0, -300.0}}));
    EXPECT_EQ(s["I32"], (Series{{1.0, -70000.0}}));
    EXPECT_EQ(s["I64"], (Series{{1.0, -5e9}}));
    // The unit V is derived from "VBat", and raw values of such a channel are thousandths: 12500
    // becomes 12.5. The series is filed under the long name, not the short one.
    EXPECT_EQ(s["Supply"], (Series{{1.5, 12.5}}));
}

// Values are read as 8 bytes at a time except within the file's last 16 bytes, where a
// record's value may be the last bytes there are: each width decodes the same on either side,
// and nothing past the end is read.
TEST_F(XrkSamples, RecordsUpToTheFileEndDecodeInEveryWidth) {
    // Parallel to sizes below: entry w encodes a value in sizes[w] bytes.
    const std::function<ByteVec(std::int64_t)> value_of[] = {
        [](std::int64_t v) { return test_support::i8v(static_cast<std::int8_t>(v)); },
        [](std::int64_t v) { return test_support::i16v(static_cast<std::int16_t>(v)); },
        [](std::int64_t v) { return test_support::i32v(static_cast<std::int32_t>(v)); },
        [](std::int64_t v) { return test_support::i64v(v); }};
    const std::uint32_t sizes[] = {1, 2, 4, 8};
    for (std::size_t w = 0; w < std::size(sizes); ++w) {
        defs = {definition({.index = 1, .long_name = "V", .value_size = sizes[w]})};
        XrkBuilder b;
        Series expected;
        // A record takes 8 bytes of head, the value and the closing byte, so 10 bytes at width 1
        // and 17 at width 8. Five of them put records both before and within the last 16 bytes of
        // the file.
        for (std::uint32_t i = 0; i < 5; ++i) {
            b.sample(1000 + i, 1, value_of[w](-1 - static_cast<std::int64_t>(i)));
            expected.push_back({(1000 + i) / 1000.0, -1.0 - i});
        }
        const ByteVec file = b.bytes();
        // If anything followed the last record, its value would no longer lie at the very end and
        // the test would lose its point.
        ASSERT_EQ(file.back(), ')') << "the last record ends the file";
        auto r = read_chunked_channel_data(file, defs);
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ((*r)["V"], expected) << sizes[w] << " bytes";
    }
}

TEST_F(XrkSamples, HalfFloats) {
    defs = {definition({.index = 7, .long_name = "H", .value_size = 2, .encoding = 1})};
    XrkBuilder b;
    // All six records carry the same time, so the checks by position below also need equal times
    // to stay in file order.
    for (std::uint16_t bits : {0x3C00, 0xC000, 0x0001, 0x7C00, 0xFC00, 0x7C01}) b.sample(10, 7, test_support::half_v(bits));
    auto s = read(b)["H"];
    ASSERT_EQ(s.size(), 6u);
    EXPECT_EQ(s[0].value, 1.0);
    EXPECT_EQ(s[1].value, -2.0);
    EXPECT_EQ(s[2].value, std::ldexp(1.0, -24));
    EXPECT_EQ(s[3].value, INFINITY);
    EXPECT_EQ(s[4].value, -INFINITY);
    // A NaN equals nothing, itself included, so it cannot be compared with EXPECT_EQ.
    EXPECT_TRUE(std::isnan(s[5].value));
    EXPECT_EQ(s[5].time_s, 0.01);
}

TEST_F(XrkSamples, HalfFloatsAtTheEdgesOfTheirRange) {
    defs = {definition({.index = 7, .long_name = "H", .value_size = 2, .encoding = 1})};
    XrkBuilder b;
    for (std::uint16_t bits : {0x7BFF, 0x0400, 0x03FF, 0x8000, 0x3555}) b.sample(10, 7, test_support::half_v(bits));
    auto s = read(b)["H"];
    ASSERT_EQ(s.size(), 5u);
    EXPECT_EQ(s[0].value, 65504.0);                         // largest normal
    EXPECT_EQ(s[1].value, std::ldexp(1.0, -14));            // smallest normal
    EXPECT_EQ(s[2].value, std::ldexp(1023.0, -24));         // largest subnormal
    // -0.0 == 0.0 is true, so the sign bit has to be checked separately.
    EXPECT_TRUE(s[3].value == 0.0 && std::signbit(s[3].value));  // negative zero
    // 0x3555 has exponent 13 and fraction 0x155 = 341, so its value is (1024 + 341) x 2^-12 =
    // 0.333251953125, the half float nearest to one third.
    EXPECT_EQ(s[4].value, std::ldexp(1024.0 + 0x155, 13 - 25));
}

TEST(XrkSeriesOrder, MatchesSortingWithNanLast) {
    const double nan = std::nan("");
    struct Case {
        const char* name;
        std::vector<double> times;
    };
    std::vector<double> long_run(1000);
    for (std::size_t i = 0; i < long_run.size(); ++i) long_run[i] = static_cast<double>(i) * 0.05;
    std::vector<double> late_step = long_run;
    // Sample 700 takes the time of sample 698, 34.9 s, while 699 stays at 34.95 s: one step back
    // deep inside an otherwise ascending run.
    late_step[700] = late_step[698];  // out of order past the first block
    const Case cases[] = {
        {"empty", {}},
        {"ascending with ties", {0.0, 0.5, 0.5, 1.0}},
        {"a step back", {0.0, 1.0, 0.5}},
        {"NaN last", {0.0, 1.0, nan, nan}},
        {"a number after NaN", {0.0, nan, 1.0}},
        {"only NaN", {nan, nan}},
        {"a long run", long_run},
        {"a step back late in a long run", late_step},
    };
    for (const auto& c : cases) {
        Series s;
        for (double t : c.times) s.push_back({t, 0.0});
        // std::is_sorted with the ordering used for sorting is the yardstick, so the faster check
        // can neither skip a sort that is needed nor ask for one that is not.
        EXPECT_EQ(is_time_sorted(s), std::is_sorted(s.begin(), s.end(), SampleTimeLess{})) << c.name;
    }
}

TEST_F(XrkSamples, BurstsSpreadOverThePeriod) {
    defs = {definition({.index = 1, .long_name = "Fast", .interval_us = 10000})};
    XrkBuilder b;
    ByteVec values;
    for (std::int16_t v : {1, 2, 3}) {
        auto x = test_support::i16v(v);
        // Burst values are packed one after another with no time of their own.
        values.insert(values.end(), x.begin(), x.end());
    }
    b.burst(2000, 1, 3, values);
    // Sample i gets the start time plus i periods: 2.0 s and then steps of 10 ms.
    EXPECT_EQ(read(b)["Fast"], (Series{{2.0, 1.0}, {2.01, 2.0}, {2.02, 3.0}}));
}

TEST_F(XrkSamples, BrokenRecordsAreSteppedOverAndSeriesSorted) {
    // Two indices share the name "A" with different widths. Each record is decoded by its own
    // index, and the samples end up in one series.
    defs = {definition({.index = 1, .long_name = "A"}), definition({.index = 2, .long_name = "A", .value_size = 1})};
    XrkBuilder b;
    test_support::ByteWriter broken;
    // Its head is sound and its index is known, so only the closing byte tells that it is no
    // record. The value 42 must not show up, and the next record must still be found.
    broken.text("(S").u32(500).u16(1).u16(42).text("]");  // ")" missing
    b.raw(broken.data()).sample(3000, 1, test_support::i16v(3)).sample(1000, 2, test_support::i8v(1));
    b.sample(1000, 99, test_support::i16v(9));  // unknown index
    b.lap(1000, 2000);                          // a chunk is jumped over
    // The record at 3 s comes first in the file, so this order holds only if the merged series is
    // sorted by time.
    EXPECT_EQ(read(b)["A"], (Series{{1.0, 1.0}, {3.0, 3.0}}));
}

// Series whose every time is the same bit for bit hold one list of times, whichever of them
// reaches a sample first; a series that differs anywhere holds a list of its own. Either way
// each reads as the samples its records give.
TEST_F(XrkSamples, SeriesOfOneTimeShareTheirListAndOthersKeepTheirOwn) {
    const char* names[] = {"A", "B", "C", "D", "E", "F", "G", "X", "Y", "Z", "Late1", "Late2"};
    // The index is the position in names plus one. The bursts below rely on it when they use 5 for
    // "E" and 6 for "F".
    for (std::uint32_t i = 0; i < std::size(names); ++i) defs.push_back(definition({.index = i + 1, .long_name = names[i]}));
    std::map<std::string, Series> expected;
    XrkBuilder b;
    // Writes the record and its expected sample together, so that the file and the expectation
    // cannot drift apart.
    const auto single = [&](const std::string& name, std::uint32_t ms, std::int16_t v) {
        const auto index = static_cast<std::uint16_t>(std::find(std::begin(names), std::end(names), name) - std::begin(names) + 1);
        b.sample(ms, index, test_support::i16v(v));
        expected[name].push_back({ms / 1000.0, static_cast<double>(v)});
    };
    constexpr int kSamples = 20;
    for (int k = 0; k < kSamples; ++k) {
        const auto ms = static_cast<std::uint32_t>(k * 50);
        const auto v = static_cast<std::int16_t>(k);
        // A, B and C in a turning order, so that each is at times the first to reach a sample.
        const std::string abc[] = {"A", "B", "C"};
        // The turn starts with A at k = 0, with B at k = 1 and with C at k = 2. The added 100 x j
        // goes with the place in the turn, so the three series differ in values while their times
        // agree.
        for (int j = 0; j < 3; ++j) single(abc[(k + j) % 3], ms, static_cast<std::int16_t>(v + 100 * j));
        single("D", k == 12 ? ms + 1 : ms, v);  // differs in one sample only
        if (k < kSamples - 1) single("G", ms, v);  // one sample short
        // X, Y and Z trade places: at each sample two of them agree and the third is a
        // millisecond late, a different one each time.
        const std::string xyz[] = {"X", "Y", "Z"};
        // X is late at k = 0, Y at k = 1 and Z at k = 2. A pair agrees at one sample in three, so
        // a list shared early on has to be given up later.
        for (int j = 0; j < 3; ++j) single(xyz[j], ms + (k % 3 == j ? 1 : 0), v);
    }
    // Bursts of the same length, whose times (start plus a multiple of the period) are not
    // all those of the whole milliseconds above.
    for (const char* name : {"E", "F"}) {
        ByteVec values;
        for (int i = 0; i < kSamples; ++i) {
            const auto x = test_support::i16v(static_cast<std::int16_t>(i));
            values.insert(values.end(), x.begin(), x.end());
            // The time must be computed as a multiple of the period, not as milliseconds over
            // 1000. For i = 3 the product 3 x 0.05 is 0.15000000000000002, while 150 / 1000.0 is
            // 0.15, and the comparison is exact.
            expected[name].push_back({0.0 + i * 0.05, static_cast<double>(i)});
        }
        b.burst(0, static_cast<std::uint16_t>(std::string_view(name) == "E" ? 5 : 6), kSamples, values);
    }
    // Two series of one time out of order, which are sorted.
    for (const std::uint32_t ms : {3000u, 1000u, 2000u}) {
        single("Late1", ms, 1);
        single("Late2", ms, 2);
    }
    // The reader returns series in time order, so the expectation, collected in file order, is
    // sorted the same way.
    for (auto& [name, s] : expected) s.sort_by_time();

    const SeriesMap series = read(b);
    ASSERT_EQ(series.size(), expected.size());
    for (const auto& [name, s] : expected) EXPECT_EQ(series.at(name), s) << name;
    const auto shared = [&series](const char* a, const char* b) { return series.at(a).shares_times_with(series.at(b)); };
    EXPECT_TRUE(shared("A", "B") && shared("A", "C"));
    EXPECT_TRUE(shared("E", "F"));
    // D has one time off by a millisecond, G has 19 samples instead of 20, and E has the same
    // count as A but differs in the last bits of some times. Near equality must not lead to
    // sharing.
    EXPECT_FALSE(shared("A", "D") || shared("A", "E") || shared("A", "G") || shared("D", "E"));
    EXPECT_FALSE(shared("X", "Y") || shared("Y", "Z") || shared("X", "Z") || shared("A", "X"));
}

TEST_F(XrkSamples, SampleCap) {
    // 133 bursts of 60000 and one of 20000 make exactly 8,000,000; one more sample breaks the
    // cap, which the reader meets before it decodes anything.
    defs = {definition({.index = 1, .long_name = "A", .value_size = 1})};
    XrkBuilder b;
    ByteVec values(60000, 1);
    for (int i = 0; i < 133; ++i) b.burst(0, 1, 60000, values);
    b.burst(0, 1, 20000, ByteVec(20000, 1)).sample(0, 1, test_support::i8v(1));
    ByteVec file = b.bytes();
    EXPECT_EQ(read_chunked_channel_data(file, defs).error().text(),
              "file exceeds a parse limit: MAX_PARSE_SAMPLES is 8000000, the file has at least 8000001");
    // A burst that crosses the cap reports the new total.
    XrkBuilder over;
    // 134 x 60,000 = 8,040,000. The burst counts as a whole, so the message gives this total and
    // not 8,000,001.
    for (int i = 0; i < 134; ++i) over.burst(0, 1, 60000, values);
    file = over.bytes();
    EXPECT_EQ(read_chunked_channel_data(file, defs).error().text(),
              "file exceeds a parse limit: MAX_PARSE_SAMPLES is 8000000, the file has at least 8040000");
}

// One plain scan from the start by the reader's framing rules: what every split of the scan
// must give back.
std::vector<std::size_t> reference_positions(const ByteVec& f, const std::vector<ChunkedXrkChannel>& defs) {
    std::map<std::uint32_t, std::uint32_t> width;  // a later definition of an index replaces the earlier
    for (const auto& d : defs) width[d.index] = d.size;
    // Little-endian, and without a bounds check: the caller makes sure that both bytes exist.
    auto u16 = [&](std::size_t at) { return static_cast<std::uint32_t>(f[at] | (f[at + 1] << 8)); };
    std::vector<std::size_t> out;
    const std::size_t n = f.size();
    std::size_t pos = 0;
    while (pos + 1 < n) {
        if (f[pos] == '(' && (f[pos + 1] == 'S' || f[pos + 1] == 'M')) {
            const bool single = f[pos + 1] == 'S';
            // Marker 2, time 4 and index 2 make 8 bytes; a burst adds a 2-byte count.
            const std::size_t head = single ? 8 : 10;
            // The length is checked before the index or the count is read. pos is below n here, so
            // the unsigned subtraction cannot wrap. Too short a rest and an unknown index take the
            // same way out, a step of one byte.
            auto w = n - pos > head ? width.find(u16(pos + 6)) : width.end();
            if (w != width.end()) {
                // For a single 2-byte value at 0 the closing byte is at 8 + 2 = 10 and the next
                // record starts at 11. A large count can put it past the end, so close is compared
                // with n before it is used.
                const std::size_t close = pos + head + (single ? 1 : u16(pos + 8)) * w->second;
                if (close < n && f[close] == ')') {
                    out.push_back(pos);
                    // Steps over the whole record, so bytes within a value are not taken for
                    // records of their own.
                    pos = close + 1;
                    continue;
                }
            }
        } else if (f[pos] == '<' && f[pos + 1] == 'h') {
            if (auto chunk = read_chunk_header(f, pos, 0)) {
                pos = chunk->next;
                continue;
            }
        }
        // Whatever did not frame costs one byte only, so a genuine record that begins within the
        // rejected bytes is still found.
        ++pos;
    }
    return out;
}

// Record bytes, for values that look like records.
ByteVec single_record(std::uint32_t t_ms, std::uint16_t index, std::int16_t v) {
    test_support::ByteWriter w;
    // 2 + 4 + 2 + 2 + 1 = 11 bytes. It frames only where the index is defined as 2 bytes wide.
    w.text("(S").u32(t_ms).u16(index).bytes(test_support::i16v(v)).text(")");
    return w.data();
}

// `count` such records one after another, at 0, 1, 2 ... ms.
ByteVec single_records(std::uint32_t count, std::uint16_t index, std::int16_t v) {
    ByteVec out;
    for (std::uint32_t t = 0; t < count; ++t) {
        const ByteVec r = single_record(t, index, v);
        out.insert(out.end(), r.begin(), r.end());
    }
    return out;
}

// A file with the definitions it is read with. The files are kept small, since each is scanned
// again for every offset and for many pairs of offsets.
struct SplitScanFile {
    const char* name;
    std::vector<ChunkedXrkChannel> defs;
    ByteVec file;
};

std::vector<SplitScanFile> split_scan_files() {
    const auto a = definition({.index = 1, .long_name = "A"});
    const auto bytes1 = definition({.index = 2, .long_name = "B", .interval_us = 10000, .value_size = 1});
    const auto wide = definition({.index = 3, .long_name = "W", .value_size = 8});
    std::vector<SplitScanFile> out;
    {
        XrkBuilder b;
        for (std::uint32_t t = 0; t < 40; ++t) {
            b.sample(t * 50, 1, test_support::i16v(static_cast<std::int16_t>(t)));
            if (t % 9 == 0) b.burst(t * 50, 2, 5, ByteVec{1, 2, 3, 4, 5});
        }
        out.push_back({"plain records and bursts", {a, bytes1}, b.bytes()});
    }
    {
        // Burst values and wide values that hold whole records, and "(" bytes that frame nothing.
        XrkBuilder b;
        for (std::uint32_t t = 0; t < 12; ++t) {
            ByteVec inner = single_record(t, 1, 7);
            const ByteVec more = single_record(t + 1, 2, 8);  // too wide for channel 2's one byte
            inner.insert(inner.end(), more.begin(), more.end());
            // The inner 22 bytes are the count as well, because channel 2 is one byte wide. A scan
            // from the start steps over them, while one begun inside the burst may take the first
            // 11 for a record.
            b.burst(t * 100, 2, static_cast<std::uint16_t>(inner.size()), inner);
            // The eight value bytes spell the head of a channel 1 record, whose own value and
            // closing byte would have to lie beyond this record.
            b.sample(t * 100, 3, ByteVec{'(', 'S', 0, 0, 0, 0, 1, 0});
            b.raw(ByteVec{'(', 'S', '(', 'M', '('});
            b.sample(t * 100 + 50, 1, test_support::i16v(-1));
        }
        out.push_back({"values that look like records", {a, bytes1, wide}, b.bytes()});
    }
    {
        // Chunks among the records, one of them holding records in its payload.
        XrkBuilder b;
        // Six records in 66 bytes. They count only for a scan that begins inside the chunk, and
        // such finds have to be thrown away.
        const ByteVec payload = single_records(6, 1, 3);
        for (std::uint32_t t = 0; t < 8; ++t) {
            b.sample(t * 1000, 1, test_support::i16v(5)).chunk("XYZ", payload);
            b.lap(1000, t * 1000 + 999).sample(t * 1000 + 500, 1, test_support::i16v(6));
            b.raw(ByteVec{'<', 'h', 'L', 'A', 'P'});  // a chunk head that frames nothing
        }
        out.push_back({"chunks with records inside", {a}, b.bytes()});
    }
    {
        // Chunk heads whose header, footer or length do not frame a chunk, each followed by a
        // record that a scan stepping over the chunk would miss.
        XrkBuilder b;
        const ByteVec framed = test_support::xrk_chunk("ABC", single_record(1, 1, 2));
        ByteVec bad_terminator = framed;
        bad_terminator[11] = ']';
        ByteVec bad_footer_tag = framed;
        bad_footer_tag[framed.size() - 6] = 'X';
        ByteVec bad_footer_end = framed;
        bad_footer_end.back() = ']';
        ByteVec too_long = framed;
        too_long[9] = 0x7F;  // a length past the end of the file
        // The intact chunk is the control: its inner record must stay hidden.
        for (const ByteVec& chunk : {framed, bad_terminator, bad_footer_tag, bad_footer_end, too_long}) {
            b.sample(0, 1, test_support::i16v(1)).raw(chunk).sample(5, 1, test_support::i16v(2));
        }
        out.push_back({"chunks that do not frame", {a}, b.bytes()});
    }
    {
        // A scan begun inside the last burst walks the records its values spell to the end of
        // the file and never meets the scan from the start.
        XrkBuilder b;
        b.sample(0, 1, test_support::i16v(1));
        const ByteVec inner = single_records(20, 1, 4);
        // 20 x 11 = 220 one-byte values, and the burst's closing byte is the last byte of the
        // file. Nothing follows on which the two scans could agree.
        b.burst(10, 2, static_cast<std::uint16_t>(inner.size()), inner);
        out.push_back({"a later scan that never meets", {a, bytes1}, b.bytes()});
    }
    return out;
}

TEST(XrkSplitScan, EveryStartGivesTheRecordsOfOneScan) {
    for (const auto& c : split_scan_files()) {
        SCOPED_TRACE(c.name);
        const auto expected = reference_positions(c.file, c.defs);
        // An empty list of starts asks for a single scan. It has to match the reference before it
        // can serve as the measure for the split scans.
        ASSERT_EQ(record_positions(c.file, c.defs, {}).value(), expected);
        const auto whole = read_chunked_channel_data(c.file, c.defs, {}).value();
        const std::size_t n = c.file.size();
        // Every offset is tried as the start of a second scan, so it falls on record starts,
        // inside values, inside chunk heads and on closing bytes.
        for (std::size_t m = 1; m < n; ++m) {
            const std::size_t starts[] = {m};
            ASSERT_EQ(record_positions(c.file, c.defs, starts).value(), expected) << "start " << m;
            ASSERT_EQ(read_chunked_channel_data(c.file, c.defs, starts).value(), whole) << "start " << m;
        }
        // Steps of 3 and 5 thin out the pairs, whose number grows with the square of the file
        // size.
        for (std::size_t m1 = 1; m1 < n; m1 += 3) {
            for (std::size_t m2 = m1 + 1; m2 < n; m2 += 5) {
                // The starts ascend, and the last two can lie past the end of the file when m2 is
                // close to it. Such starts must do no harm.
                const std::size_t starts[] = {m1, m2, m2 + 7, m2 + 19};
                ASSERT_EQ(record_positions(c.file, c.defs, starts).value(), expected) << "starts " << m1 << ", " << m2;
            }
        }
    }
}

TEST(XrkSplitScan, ALargeFileReadsAsOneScan) {
    // Large enough for the reader to split the scan by itself, and to run its last lane on a
    // thread of its own; bursts of values that look like records and chunks lie across the
    // points where it splits.
    const std::vector<ChunkedXrkChannel> defs = {definition({.index = 1, .long_name = "A"}),
                                                 definition({.index = 2, .long_name = "B", .value_size = 1})};
    XrkBuilder b;
    const ByteVec inner = single_records(30, 1, 9);
    for (std::uint32_t t = 0; t < 90000; ++t) {
        // The remainder keeps the value within 16 bits, which t itself would exceed.
        b.sample(t * 50, 1, test_support::i16v(static_cast<std::int16_t>(t % 500)));
        // Each burst adds 10 + 330 + 1 = 341 bytes. The 90,000 single records make only 990,000
        // bytes, so the bursts are what carries the file past 1 MiB.
        if (t % 40 == 0) b.burst(t * 50, 2, static_cast<std::uint16_t>(inner.size()), inner);
        if (t % 25 == 0) b.lap(1000, t * 50);
    }
    const ByteVec file = b.bytes();
    // Guards the premise: in a smaller file the reader might not split at all and the test would
    // prove nothing.
    ASSERT_GT(file.size(), std::size_t{1} << 20);
    EXPECT_EQ(record_positions(file, defs, {}).value(), reference_positions(file, defs));
    const std::size_t thirds[] = {file.size() / 3, file.size() / 3 * 2};
    EXPECT_EQ(record_positions(file, defs, thirds).value(), reference_positions(file, defs));
    // Without a third argument the reader chooses its own splits; with an empty list it makes one
    // scan. Both must give equal series.
    EXPECT_EQ(read_chunked_channel_data(file, defs).value(), read_chunked_channel_data(file, defs, {}).value());
}

TEST(XrkSplitScan, SampleCapCountsInFileOrder) {
    // 8,000,001 samples in 1-byte bursts; the count reported is the total at the first record
    // past the cap, wherever the later scans begin (inside a burst, at one, near the end).
    const std::vector<ChunkedXrkChannel> defs = {definition({.index = 1, .long_name = "A", .value_size = 1})};
    XrkBuilder exact;
    XrkBuilder over;
    const ByteVec values(60000, 1);
    for (int i = 0; i < 133; ++i) {
        exact.burst(0, 1, 60000, values);
        over.burst(0, 1, 60000, values);
    }
    exact.burst(0, 1, 20000, ByteVec(20000, 1)).sample(0, 1, test_support::i8v(1));
    over.burst(0, 1, 60000, values);
    struct Case {
        const char* name;
        ByteVec file;
        const char* message;
    };
    const Case cases[] = {
        {"one sample past the cap", exact.bytes(),
         "file exceeds a parse limit: MAX_PARSE_SAMPLES is 8000000, the file has at least 8000001"},
        {"a burst that crosses the cap", over.bytes(),
         "file exceeds a parse limit: MAX_PARSE_SAMPLES is 8000000, the file has at least 8040000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t n = c.file.size();
        // A full burst takes 10 + 60,000 + 1 = 60,011 bytes. In the second file n - 60011 is
        // therefore the first byte of the last burst and n - 60010 lies just inside it. In the
        // first file both fall within an earlier burst.
        const std::vector<std::vector<std::size_t>> splits = {
            {}, {n / 2}, {n / 3, 2 * n / 3}, {12345, n - 20}, {n - 60011, n - 60010}};
        for (const auto& starts : splits) {
            // A scan begun inside a burst counts samples that do not exist in the one true scan,
            // so the total must be settled in file order before it is reported.
            EXPECT_EQ(record_positions(c.file, defs, starts).error().text(), c.message) << starts.size() << " starts";
            EXPECT_EQ(read_chunked_channel_data(c.file, defs, starts).error().text(), c.message);
        }
    }
}

TEST(XrkSpan, FastChannelsSetTheSpanAndGpsWidensIt) {
    std::vector<ChunkedXrkChannel> defs = {definition({.long_name = "Fast", .interval_us = 50000}),
                                           definition({.long_name = "Slow", .interval_us = 2'000'000})};
    // Slow reaches from 0 to 30 s, but with a period of 2 s it has no say in the span. Fast gives
    // 10 to 20 s, and the fix at 22 s moves the end.
    SeriesMap series{{"Fast", {{10.0, 1}, {20.0, 2}}}, {"Slow", {{0.0, 1}, {30.0, 2}, {21.0, 3}}}};
    std::vector<aim_navsol::GpsSample> fixes(1);
    fixes[0].device_time_s = 22.0;
    auto span = recording_span(defs, series, fixes);
    ASSERT_TRUE(span);
    EXPECT_EQ(*span, (TimeSpan{10.0, 22.0}));
    // Slow keeps samples within its period (2 s) of the span.
    series["Slow"] = {{7.0, 1}, {8.0, 2}, {24.0, 3}, {24.5, 4}};
    drop_samples_outside_span(*span, defs, series);
    // The span 10 to 22 s widened by 2 s on both sides is 8 to 24 s, edges included: 7.0 and 24.5
    // go, 8.0 and 24.0 stay.
    EXPECT_EQ(series["Slow"], (Series{{8.0, 2}, {24.0, 3}}));
    EXPECT_EQ(series["Fast"].size(), 2u);

    SeriesMap only_slow{{"Slow", {{5.0, 1}}}};
    // Fixes only widen a span. Without a fast channel there is none to widen, and the result is
    // empty.
    EXPECT_FALSE(recording_span(defs, only_slow, fixes));
}

TEST(XrkSpan, SeriesLeftEmptyIsRemoved) {
    std::vector<ChunkedXrkChannel> defs = {definition({.long_name = "Fast", .interval_us = 50000}),
                                           definition({.long_name = "Other", .interval_us = 0})};
    SeriesMap series{{"Fast", {{10.0, 1}, {11.0, 2}}}, {"Other", {{50.0, 1}}}};
    drop_samples_outside_span({10.0, 11.0}, defs, series);
    // Other has no period, and its only sample lies far outside the span. The entry itself goes,
    // so no empty series is left in the map.
    EXPECT_FALSE(series.contains("Other"));
}

TEST(XrkTimeOrigin, Precedence) {
    SeriesMap series{{"A", {{5.0, 1}, {9.0, 2}}}};
    std::vector<aim_navsol::GpsSample> fixes(1);
    fixes[0].device_time_s = 4.0;
    std::vector<XrkLap> laps{{2.0, 8.0, 1}};
    // The four sources start at different times, so the result tells which one was used. The
    // span's start wins although it is the latest of them.
    EXPECT_EQ(time_origin(TimeSpan{6.0, 9.0}, series, fixes, laps), 6.0);
    // Without a span the fix at 4.0 sets the origin. The lap's earlier 2.0 is passed over and
    // counts only when there are neither series nor fixes.
    EXPECT_EQ(time_origin(std::nullopt, series, fixes, laps), 4.0);
    EXPECT_EQ(time_origin(std::nullopt, {}, {}, laps), 2.0);
    EXPECT_FALSE(time_origin(std::nullopt, {}, {}, {}));

    shift_times(5.0, series, fixes, laps);
    EXPECT_EQ(series["A"], (Series{{0.0, 1}, {4.0, 2}}));
    // 4.0 - 5.0 would be -1.0, but a fix does not go below zero. The lap keeps its negative start,
    // so its length of 6 s survives the shift.
    EXPECT_EQ(fixes[0].device_time_s, 0.0);  // clamped
    EXPECT_EQ(laps[0].start_s, -3.0);        // not clamped
    EXPECT_EQ(laps[0].end_s, 3.0);
}

TEST(XrkChannelRate, LargestRate) {
    std::vector<ChunkedXrkChannel> defs = {definition({.long_name = "A", .interval_us = 50000}),
                                           definition({.long_name = "B", .interval_us = 10000}),
                                           definition({.long_name = "C", .interval_us = 0})};
    // Intervals of 50,000 and 10,000 microseconds are 20 and 100 samples per second. C has no rate
    // and is passed over.
    EXPECT_EQ(max_channel_rate(defs), 100u);
    // Only C is left in the span, so the result is empty and not zero.
    EXPECT_FALSE(max_channel_rate(std::span(defs).subspan(2)));
}

}  // namespace
}  // namespace velmora::xrk_parser
