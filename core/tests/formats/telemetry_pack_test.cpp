/*
 * Pins down how a lap's samples become named columns of doubles, and how those columns turn into
 * bytes and back. pack_lap builds a LapChannels from the points, with NaN marking the gaps, while
 * packed_time_s and epoch_to_odt convert between timestamps and epoch seconds. encode_f8 and
 * encode_f4 write values as little-endian blobs, and encode_stored picks between them by the
 * stored class. Many expectations are exact bits or bytes, so a change in rounding or byte order
 * shows up here.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "formats/telemetry_pack.hpp"
#include "support/case_names.hpp"

namespace velmora {
namespace {

using telemetry_pack::LapChannels;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Sixteen different bytes, so an id that was cut short or reordered would not compare equal.
const UuidBytes kLap{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

TelemetryPoint sample(std::int64_t seconds, std::uint32_t nanos) {
    TelemetryPoint p;
    p.timestamp = UtcTime{seconds, nanos};
    return p;
}

TEST(PackLap, EmptyLapHasOnlyAnEmptyTimeColumn) {
    const auto lap = telemetry_pack::pack_lap(kLap, {});
    EXPECT_EQ(lap.row_count, 0u);
    EXPECT_EQ(lap.lap_id, kLap);
    ASSERT_EQ(lap.columns.size(), 1u);
    // at() throws when the column is absent, so this also needs an empty lap to carry a time
    // entry.
    EXPECT_TRUE(lap.columns.at("time").empty());
    EXPECT_TRUE(lap.time().empty());
}

TEST(PackLap, ColumnsHaveFullLengthWithGaps) {
    // Half a second is exact in binary, so the packed times can be compared with plain equality.
    std::vector<TelemetryPoint> s{sample(100, 0), sample(100, 500'000'000), sample(101, 0)};
    s[0][Slot::Rpm] = 9000.0;
    s[2][Slot::Rpm] = 9100.0;
    s[1][Slot::Speed] = kInf;  // an infinite value is a gap like a missing one
    s[0][Slot::Egt] = kNaN;
    s[1].extras.set("oil_press", 3.5);
    const auto lap = telemetry_pack::pack_lap(kLap, s);

    EXPECT_EQ(lap.row_count, 3u);
    const auto time = lap.time();
    ASSERT_EQ(time.size(), 3u);
    EXPECT_EQ(time[0], 100.0);
    EXPECT_EQ(time[1], 100.5);
    EXPECT_EQ(time[2], 101.0);

    const auto& rpm = lap.columns.at("rpm");
    ASSERT_EQ(rpm.size(), 3u);
    EXPECT_EQ(rpm[0], 9000.0);
    // NaN is not equal to itself, so the gap is compared by its bits: the positive quiet NaN with
    // no payload, one fixed pattern.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(rpm[1]), 0x7FF8000000000000u);
    EXPECT_EQ(rpm[2], 9100.0);
    // A channel gets a column only if it has a finite value somewhere in the lap: speed had just
    // an infinity and egt just a NaN. oil_press has a single value, in row 1, and still gets all
    // three rows.
    EXPECT_FALSE(lap.columns.contains("speed"));
    EXPECT_FALSE(lap.columns.contains("egt"));
    EXPECT_EQ(lap.columns.at("oil_press").size(), 3u);

    EXPECT_EQ(lap.value("rpm", 0), 9000.0);
    EXPECT_EQ(lap.value("rpm", 1), std::nullopt);   // a gap
    EXPECT_EQ(lap.value("rpm", 3), std::nullopt);   // past the end of the column
    EXPECT_EQ(lap.value("water_temp", 0), std::nullopt);  // no column
}

TEST(PackLap, AnExtraWithASlotKeyReplacesTheSlotValue) {
    std::vector<TelemetryPoint> s{sample(0, 0), sample(1, 0)};
    s[0][Slot::Rpm] = 9000.0;
    s[0].extras.set("rpm", 9500.0);
    // An extra named time also wins over the timestamp, from which this row would otherwise get
    // 1.0.
    s[1].extras.set("time", 42.0);
    s[1].extras.set("rpm", kNaN);  // not finite: writes nothing
    s[1][Slot::Rpm] = 8000.0;
    const auto lap = telemetry_pack::pack_lap(kLap, s);
    EXPECT_EQ(lap.value("rpm", 0), 9500.0);
    EXPECT_EQ(lap.value("rpm", 1), 8000.0);
    EXPECT_EQ(lap.time()[1], 42.0);
}

TEST(LapChannels, ReadsColumnsOfUnequalLength) {
    LapChannels lap;
    lap.row_count = 4;
    // row_count is 4 but the column holds 2 values, so value() must test the row against the
    // column's own length: row 2 gives nullopt instead of a read past the end.
    lap.columns["rpm"] = {1.0, kInf};
    EXPECT_EQ(lap.value("rpm", 1), kInf);  // infinities read from elsewhere are returned
    EXPECT_EQ(lap.value("rpm", 2), std::nullopt);
    EXPECT_TRUE(lap.time().empty());
}

TEST(PackedTime, SecondsSinceTheEpoch) {
    EXPECT_EQ(telemetry_pack::packed_time_s(UtcTime{0, 0}), 0.0);
    EXPECT_EQ(telemetry_pack::packed_time_s(UtcTime{0, 500'000'000}), 0.5);
    // The nanoseconds count forward from the second even before the epoch: -1 + 0.999999 is
    // -0.000001.
    EXPECT_EQ(telemetry_pack::packed_time_s(UtcTime{-1, 999'999'000}), -0.000001);
    // Year 9999 is beyond int64 nanoseconds; the count is taken wider.
    EXPECT_EQ(telemetry_pack::packed_time_s(UtcTime{253'402'300'799, 0}), 253'402'300'799.0);
}

struct OdtCase {
    const char* name;
    double seconds;
    UtcTime expected;
};

class EpochToOdt : public ::testing::TestWithParam<OdtCase> {};

// Ties go away from zero on the signed value: -1.5 microseconds rounds to -2, which is second -1
// plus 999,998,000 ns. Input that is not finite or falls outside the years -9999 to 9999 gives {0,
// 0}, the same result as 0.0.
TEST_P(EpochToOdt, RoundsToMicroseconds) {
    const auto& c = GetParam();
    EXPECT_EQ(telemetry_pack::epoch_to_odt(c.seconds), c.expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EpochToOdt,
    ::testing::Values(OdtCase{"zero", 0.0, {0, 0}},
                      OdtCase{"a tie rounds away from zero", 0.0000025, {0, 3000}},
                      OdtCase{"NaN", kNaN, {0, 0}},
                      OdtCase{"1e20 is past year 9999", 1e20, {0, 0}},
                      OdtCase{"1e35 overflows the nanosecond count", 1e35, {0, 0}},
                      OdtCase{"minus infinity", -kInf, {0, 0}},
                      OdtCase{"one microsecond before the epoch", -0.000001, {-1, 999'999'000}},
                      OdtCase{"a negative tie rounds away from zero", -0.0000015, {-1, 999'998'000}},
                      OdtCase{"a session time", 1714550400.25, {1714550400, 250'000'000}},
                      OdtCase{"the last second of year 9999", 253'402'300'799.0, {253'402'300'799, 0}},
                      OdtCase{"the first second of year 10000", 253'402'300'800.0, {0, 0}},
                      OdtCase{"the first second of year -9999", -377'705'116'800.0, {-377'705'116'800, 0}},
                      OdtCase{"before year -9999", -377'705'116'801.0, {0, 0}}),
    test_support::NameOfCase{});

TEST(Blobs, F8IsLittleEndianBinary64) {
    const std::vector<double> values{1.0, -2.5, kNaN};
    const auto bytes = telemetry_pack::encode_f8(values);
    ASSERT_EQ(bytes.size(), 24u);
    // 1.0 is 0x3FF0000000000000, so with the lowest byte first F0 3F comes last.
    const std::vector<std::uint8_t> one{0, 0, 0, 0, 0, 0, 0xF0, 0x3F};
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 8), one);
    const auto back = telemetry_pack::decode_f8(bytes);
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(back[0], 1.0);
    EXPECT_EQ(back[1], -2.5);
    EXPECT_TRUE(std::isnan(back[2]));
    const std::vector<double> time{1714550400.123456};
    EXPECT_EQ(telemetry_pack::decode_f8(telemetry_pack::encode_f8(time)), time);
}

TEST(Blobs, F4RoundsToBinary32) {
    const double flt_max = std::numeric_limits<float>::max();
    // Doubles between FLT_MAX and this midpoint round back down to FLT_MAX; the midpoint and
    // everything above it become infinity. FLT_MAX has an odd significand, so ties-to-even goes up
    // to 2^128, which binary32 cannot hold.
    const double halfway = 3.4028235677973366e38;  // FLT_MAX plus half an ulp: the tie goes up
    const std::vector<double> values{12345.678, kNaN, 1e39, -1e39, std::nextafter(flt_max, kInf), -kInf,
                                     std::nextafter(halfway, 0.0), halfway};
    const auto bytes = telemetry_pack::encode_f4(values);
    ASSERT_EQ(bytes.size(), 32u);
    const std::vector<std::uint8_t> first(bytes.begin(), bytes.begin() + 4);
    // The float's bits are 0x4640E6B6, stored lowest byte first.
    EXPECT_EQ(first, (std::vector<std::uint8_t>{0xB6, 0xE6, 0x40, 0x46}));  // 12345.677734375f
    const auto back = telemetry_pack::decode_f4(bytes);
    ASSERT_EQ(back.size(), 8u);
    EXPECT_EQ(back[0], 12345.677734375);
    EXPECT_TRUE(std::isnan(back[1]));
    EXPECT_EQ(back[2], kInf);
    EXPECT_EQ(back[3], -kInf);
    EXPECT_EQ(back[4], flt_max);
    EXPECT_EQ(back[5], -kInf);
    EXPECT_EQ(back[6], flt_max);
    EXPECT_EQ(back[7], kInf);
}

TEST(Blobs, ATrailingPartialValueIsIgnored) {
    std::vector<std::uint8_t> bytes = telemetry_pack::encode_f8(std::vector<double>{7.0});
    // Ten bytes hold one whole value of eight, and the two left over are dropped without an error.
    // The f4 blob below has five bytes, one value of four and one byte over; 7.0 is exact in
    // binary32 and so comes back unchanged.
    bytes.push_back(1);
    bytes.push_back(2);
    EXPECT_EQ(telemetry_pack::decode_f8(bytes), std::vector<double>{7.0});
    auto f4 = telemetry_pack::encode_f4(std::vector<double>{7.0});
    f4.push_back(9);
    EXPECT_EQ(telemetry_pack::decode_f4(f4), std::vector<double>{7.0});
}

TEST(StoredColumns, TheStoredClassDecidesTheBlob) {
    const std::vector<double> values{12345.678};
    const auto f8 = telemetry_pack::encode_stored("f8", values);
    EXPECT_TRUE(f8.values_f8.has_value());
    EXPECT_FALSE(f8.values_f4.has_value());
    const auto f4 = telemetry_pack::encode_stored("f4", values);
    EXPECT_TRUE(f4.values_f4.has_value());
    EXPECT_FALSE(f4.values_f8.has_value());
    const auto other = telemetry_pack::encode_stored("f16", values);  // any class but "f8" writes f4
    EXPECT_TRUE(other.values_f4.has_value());

    // decode_stored takes the f4 blob before the f8 one, and the class says which is read. In the
    // last call the class is f8 but just an f4 blob is given: the result is empty, with no
    // fallback to the other blob.
    EXPECT_EQ(telemetry_pack::decode_stored("f8", std::nullopt, *f8.values_f8), values);
    EXPECT_EQ(telemetry_pack::decode_stored("f4", *f4.values_f4, std::nullopt), std::vector<double>{12345.677734375});
    EXPECT_TRUE(telemetry_pack::decode_stored("f8", *f4.values_f4, std::nullopt).empty());  // NULL blob
}

TEST(StoredColumns, ClassAndProvenanceAtRegistration) {
    using telemetry_pack::PrecisionClass;
    // Near 1714550400 neighbouring binary32 values are 128 seconds apart, so time stored as f4
    // would merge samples. gps_speed is f4, which shows that the gps_ prefix alone does not select
    // the wider class.
    EXPECT_EQ(telemetry_pack::precision_class_for_key("time"), PrecisionClass::F8);
    EXPECT_EQ(telemetry_pack::precision_class_for_key("gps_lat"), PrecisionClass::F8);
    EXPECT_EQ(telemetry_pack::precision_class_for_key("gps_lon"), PrecisionClass::F8);
    EXPECT_EQ(telemetry_pack::precision_class_for_key("gps_speed"), PrecisionClass::F4);
    EXPECT_EQ(telemetry_pack::precision_class_text(PrecisionClass::F8), "f8");
    EXPECT_EQ(telemetry_pack::precision_class_text(PrecisionClass::F4), "f4");
    for (auto key : {"slope", "latacc", "lonacc", "distance_on_speed", "distance_lap", "distance"}) {
        EXPECT_EQ(telemetry_pack::provenance_for_key(key), "gps_derived") << key;
    }
    // A similar meaning is not enough: latacc has a provenance, lat_g has none.
    EXPECT_EQ(telemetry_pack::provenance_for_key("lat_g"), std::nullopt);
}

}  // namespace
}  // namespace velmora
