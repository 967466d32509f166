/*
 * Checks the decoding of GPMF, the nested key, type, size and count entries in which the camera
 * stores its sensor data. Most synthetic tests build the bytes with GpmfWriter or BeWriter and
 * pass them through decode as one metadata sample; others call parse_items directly or read a
 * whole MP4 file. The expected numbers cover scaling, the spreading of readings over the sample's
 * time, and the GPS fields. The last tests follow a MotionBudget, which a successful read reduces
 * and a refused one leaves alone.
 */
#include "video/gpmf.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "support/mp4_builder.hpp"
#include "support/real_fixtures.hpp"

namespace {

using namespace velmora;
using namespace velmora::test_support;
using gpmf::GoProMotion;
using mp4_meta::GpmdSample;

// Wraps the bytes as a single metadata sample that starts at s0 and lasts d seconds. With the
// defaults, reading i of n falls at i / n seconds.
GoProMotion decode(const Bytes& data, double s0 = 0, double d = 1) {
    const std::vector<GpmdSample> samples{{data, s0, d}};
    return gpmf::parse_gpmf(samples);
}

// Each reading differs from the others and its three axes differ in sign or size, so swapped axes
// or a shifted index show up. Values must fit 16 bits, so n may be at most 32768.
std::vector<std::array<std::int16_t, 3>> ramp(std::size_t n) {
    std::vector<std::array<std::int16_t, 3>> r;
    for (std::size_t i = 0; i < n; ++i) {
        const auto v = static_cast<std::int16_t>(i);
        r.push_back({v, static_cast<std::int16_t>(-v), 100});
    }
    return r;
}

TEST(GpmfEntries, StopAtAnEntryThatDoesNotFitAndKeepTheOnesBefore) {
    BeWriter w;
    // After the key come the type, the size of one struct and the count. The payload is size times
    // count, here 4 × 1 bytes.
    w.text("AAAA").u8('L').u8(4).u16(1).u32(7);       // fits
    w.text("BBBB").u8('L').u8(4).u16(5).u32(1);       // claims 20 bytes, 4 are left
    const auto items = gpmf::parse_items(w.data());
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(std::string(items[0].key.data(), 4), "AAAA");

    // Payloads are padded to a multiple of four: the five letters take up eight bytes. The entry
    // must report 5, yet the next key is found only if the parser also skips the three padding
    // bytes.
    const Bytes padded = GpmfWriter().text("STNM", "abcde").u32("NEXT", 9).bytes();
    const auto two = gpmf::parse_items(padded);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].payload.size(), 5u);
    EXPECT_EQ(std::string(two[1].key.data(), 4), "NEXT");
}

// The step is the duration divided by the count, 1 / 200 = 0.005 s. The last reading therefore
// falls at 10.995 and not at 11, which leaves 11 for the first reading of the next sample. With a
// scale of 2, reading 3 becomes 1.5, -1.5 and 50.
TEST(Gpmf, AccelerometerReadingsSpreadOverTheSample) {
    const auto readings = ramp(200);
    const Bytes data = gpmf_device({GpmfWriter().scal16({2}).triples("ACCL", readings)});
    const GoProMotion m = decode(data, 10.0, 1.0);
    ASSERT_EQ(m.accel.size(), 200u);
    EXPECT_DOUBLE_EQ(m.accel[0].time_s, 10.0);
    EXPECT_DOUBLE_EQ(m.accel[1].time_s, 10.005);
    EXPECT_DOUBLE_EQ(m.accel[199].time_s, 10.995);
    EXPECT_DOUBLE_EQ(m.accel[3].x, 1.5);
    EXPECT_DOUBLE_EQ(m.accel[3].y, -1.5);
    EXPECT_DOUBLE_EQ(m.accel[3].z, 50.0);
    EXPECT_TRUE(m.gyro.empty());
}

// data is a function, so a row's bytes are built when its test runs and can take several
// statements. check must return void for the ASSERT macros to compile in it.
struct StreamCase {
    const char* name;
    std::function<Bytes()> data;
    std::function<void(const GoProMotion&)> check;
};

class GpmfStreams : public ::testing::TestWithParam<StreamCase> {};

TEST_P(GpmfStreams, Decode) { GetParam().check(decode(GetParam().data())); }

// Raw latitude, longitude, altitude, 2D speed and 3D speed. Only the latitude grows with j, by one
// raw unit, which keeps the fixes distinct.
std::vector<std::array<std::int32_t, 5>> fixes(std::size_t n) {
    std::vector<std::array<std::int32_t, 5>> f;
    for (std::size_t j = 0; j < n; ++j) f.push_back({451234567 + static_cast<std::int32_t>(j), 71234567, 250000, 12345, 0});
    return f;
}

// GPSF, GPSU and GPSP hold one value for the whole stream, while GPS5 holds ten fixes. Over a
// one-second sample these are 0.1 s apart. Without gpsp no GPSP entry is written, and the decoded
// precision is then expected to be 99.99.
GpmfWriter gps_stream(std::string_view gpsu, std::optional<std::uint16_t> gpsp = std::nullopt) {
    GpmfWriter w;
    w.u32("GPSF", 3).text("GPSU", gpsu);
    if (gpsp) w.u16("GPSP", *gpsp);
    // A divisor of its own for every field, so that a value scaled by another field's shows.
    w.scal({10000000, 1000000, 10, 1000, 100});
    const auto f = fixes(10);
    w.gps5(f);
    return w;
}

// scal needs one divisor for each of the nine fields: the five of GPS5, then days, time of day,
// dop and fix.
Bytes gps9(std::vector<std::int32_t> scal, std::uint16_t dop, std::uint16_t fix) {
    BeWriter p;
    // Seven 32-bit values and two 16-bit ones make 28 + 4 = 32 bytes, the struct size given to the
    // entry below.
    p.i32(451234567).i32(71234567).i32(250000).i32(12345).i32(0).i32(8767).i32(34215250).u16(dop).u16(fix);
    GpmfWriter w;
    w.scal(std::move(scal));
    w.entry("GPS9", 'l', 32, 1, p.data());
    return gpmf_device({w});
}

// Unusable input costs only what depends on it: a bad GPSU date removes the UTC time but keeps all
// ten fixes, while too few scales remove the fixes, as no field could be paired with its divisor.
// A zero scale is not divided by and leaves the raw values. Strings with NUL bytes are built with
// an explicit length, since a plain literal would end at the first NUL.
INSTANTIATE_TEST_SUITE_P(
    Cases, GpmfStreams,
    ::testing::Values(
        StreamCase{"scale_of_zero_keeps_raw_values",
                   [] { return gpmf_device({GpmfWriter().scal16({0}).triples("GYRO", ramp(4))}); },
                   [](const auto& m) { ASSERT_EQ(m.gyro.size(), 4u); EXPECT_EQ(m.gyro[3].x, 3.0); }},
        StreamCase{"unsigned_accelerometer_is_ignored",
                   [] {
                       BeWriter p;
                       p.u16(1).u16(2).u16(3);
                       return gpmf_device({GpmfWriter().entry("ACCL", 'S', 6, 1, p.data())});
                   },
                   [](const auto& m) { EXPECT_TRUE(m.accel.empty()); }},
        StreamCase{"accelerometer_of_struct_size_12_is_ignored",
                   [] { return gpmf_device({GpmfWriter().entry("ACCL", 's', 12, 1, Bytes(12, 0))}); },
                   [](const auto& m) { EXPECT_TRUE(m.accel.empty()); }},
        StreamCase{"gps5_with_gpsu_gives_utc_per_fix",
                   [] { return gpmf_device({gps_stream("230512093015.250")}); },
                   [](const auto& m) {
                       ASSERT_EQ(m.gps.size(), 10u);
                       ASSERT_TRUE(m.gps[0].utc_s);
                       EXPECT_DOUBLE_EQ(*m.gps[0].utc_s, 1683883815.25);
                       // GPSU gives the time of the first fix; later ones add their distance from
                       // the start of the sample, here 4 × 0.1 s.
                       EXPECT_DOUBLE_EQ(*m.gps[4].utc_s, 1683883815.25 + 0.4);
                       EXPECT_DOUBLE_EQ(m.gps[0].lat, 45.1234567);
                       EXPECT_DOUBLE_EQ(m.gps[0].lon, 71.234567);
                       EXPECT_DOUBLE_EQ(m.gps[0].speed, 12.345);
                       EXPECT_DOUBLE_EQ(m.gps[4].time_s, 0.4);
                       EXPECT_EQ(m.gps[0].fix, 3);
                       EXPECT_DOUBLE_EQ(m.gps[0].precision, 99.99);
                   }},
        StreamCase{"gpsu_on_30_february_gives_no_utc",
                   [] { return gpmf_device({gps_stream("230230093015.250")}); },
                   [](const auto& m) { ASSERT_EQ(m.gps.size(), 10u); EXPECT_FALSE(m.gps[0].utc_s); }},
        StreamCase{"gpsu_shorter_than_12_bytes_without_its_nuls",
                   [] { return gpmf_device({gps_stream(std::string("23051209301\0\0\0", 14))}); },
                   [](const auto& m) { ASSERT_EQ(m.gps.size(), 10u); EXPECT_FALSE(m.gps[0].utc_s); }},
        StreamCase{"gpsu_seconds_with_plus_sign_and_trailing_nuls",
                   [] { return gpmf_device({gps_stream(std::string("2305120930+15\0\0", 15))}); },
                   [](const auto& m) {
                       // The first ten characters are date, hour and minute; the rest is read as a
                       // number, so +15 counts as 15 and the trailing NULs are ignored.
                       ASSERT_TRUE(m.gps[0].utc_s);
                       EXPECT_DOUBLE_EQ(*m.gps[0].utc_s, 1683883815.0);
                   }},
        StreamCase{"gpsu_seconds_may_be_infinite",
                   [] { return gpmf_device({gps_stream("2305120930inf")}); },
                   [](const auto& m) {
                       ASSERT_TRUE(m.gps[0].utc_s);
                       EXPECT_TRUE(std::isinf(*m.gps[0].utc_s));
                   }},
        StreamCase{"gps5_with_a_single_scale_value_gives_no_fixes",
                   [] {
                       GpmfWriter w;
                       w.scal({10000000});
                       const auto f = fixes(3);
                       w.gps5(f);
                       return gpmf_device({w});
                   },
                   [](const auto& m) { EXPECT_TRUE(m.gps.empty()); }},
        StreamCase{"gpsp_150_gives_precision_1_5", [] { return gpmf_device({gps_stream("230512093015.250", 150)}); },
                   [](const auto& m) { EXPECT_DOUBLE_EQ(m.gps[0].precision, 1.5); }},
        StreamCase{"gps9_carries_its_own_time_dop_and_fix",
                   [] { return gps9({10000000, 10000000, 1000, 1000, 100, 1, 1000, 100, 1}, 150, 3); },
                   [](const auto& m) {
                       ASSERT_EQ(m.gps.size(), 1u);
                       ASSERT_TRUE(m.gps[0].utc_s);
                       // The time is a day count from the start of 2000, which is 946684800 in
                       // Unix seconds, plus the time of day in milliseconds: 34215250 / 1000.
                       EXPECT_DOUBLE_EQ(*m.gps[0].utc_s, 8767 * 86400.0 + 946684800.0 + 34215.25);
                       EXPECT_DOUBLE_EQ(m.gps[0].precision, 1.5);
                       EXPECT_EQ(m.gps[0].fix, 3);
                   }},
        StreamCase{"gps9_fix_scaled_negative_saturates_to_zero",
                   [] { return gps9({1, 1, 1, 1, 1, 1, 1, 1, -1}, 0, 3); },
                   [](const auto& m) { ASSERT_EQ(m.gps.size(), 1u); EXPECT_EQ(m.gps[0].fix, 0); }},
        StreamCase{"gps9_fix_scaled_beyond_16_bits_saturates",
                   [] {
                       BeWriter p;
                       // The first seven fields are zero, so only the fix, at the 16-bit maximum,
                       // matters here.
                       p.zeros(28).u16(0).u16(65535);
                       GpmfWriter w;
                       // The divisors are floats because the last one, about 0.01, is below one.
                       // 65535 divided by it is roughly 6.5 million, which must be held at 65535
                       // rather than wrap.
                       w.entry("SCAL", 'f', 4, 9, BeWriter().u32(0x3f800000).u32(0x3f800000).u32(0x3f800000)
                                                    .u32(0x3f800000).u32(0x3f800000).u32(0x3f800000)
                                                    .u32(0x3f800000).u32(0x3f800000).u32(0x3c23d70a).take());
                       w.entry("GPS9", 'l', 32, 1, p.data());
                       return gpmf_device({w});
                   },
                   [](const auto& m) { ASSERT_EQ(m.gps.size(), 1u); EXPECT_EQ(m.gps[0].fix, 65535); }},
        StreamCase{"gps9_with_too_few_scales_gives_no_fixes",
                   [] { return gps9({1, 1, 1, 1, 1, 1, 1, 1}, 0, 3); },
                   [](const auto& m) { EXPECT_TRUE(m.gps.empty()); }},
        StreamCase{"mskp_counts_non_zero_values",
                   [] {
                       BeWriter p;
                       // Two values differ from zero, and the negative one counts as well.
                       p.i16(0).i16(1).i16(-3).i16(0);
                       return gpmf_device({GpmfWriter().entry("MSKP", 's', 2, 4, p.data())});
                   },
                   [](const auto& m) { EXPECT_EQ(m.frame_skips, 2u); }},
        StreamCase{"entry_past_its_parent_keeps_the_ones_before",
                   [] {
                       GpmfWriter strm;
                       strm.scal16({1});
                       const auto r = ramp(2);
                       strm.triples("ACCL", r);
                       BeWriter broken;
                       broken.text("ACCL").u8('s').u8(6).u16(1000);  // announces 6000 bytes
                       // Two intact entries followed by a bare 8-byte header whose payload would
                       // reach beyond the end of STRM.
                       Bytes inner = strm.bytes();
                       inner.insert(inner.end(), broken.data().begin(), broken.data().end());
                       GpmfWriter raw;
                       // The count is in units of four bytes, so the length must be a multiple of
                       // four or the division would cut off the tail. Here it is 12 + 20 + 8 = 40
                       // bytes, a count of 10.
                       raw.entry("STRM", '\0', 4, static_cast<std::uint16_t>(inner.size() / 4), inner);
                       GpmfWriter devc;
                       devc.nest("DEVC", raw);
                       return devc.bytes();
                   },
                   [](const auto& m) { EXPECT_EQ(m.accel.size(), 2u); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Binary mode and the stream buffer iterator keep every byte, including those that look like white
// space or line ends. A file that cannot be opened gives an empty result.
Bytes read_all(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// First walks the entries by hand, one parse_items call per nesting level, then decodes the same
// bytes and compares them with raw values divided by their scales.
TEST(GpmfReal, Hero5PayloadReadsAsItsBytesSay) {
    VELMORA_NEED_REAL_FIXTURE("gopro/hero5.raw");
    const auto path = velmora::test_support::real_fixture("gopro/hero5.raw");
    const Bytes data = read_all(path);
    // One device "Camera" with streams named in STNM.
    const auto top = gpmf::parse_items(data);
    ASSERT_EQ(top.size(), 1u);
    const auto device = gpmf::parse_items(top[0].payload);
    std::vector<std::string> names;
    for (const auto& item : device) {
        if (std::string(item.key.data(), 4) == "DVNM") {
            EXPECT_EQ(std::string(item.payload.begin(), item.payload.end()), "Camera");
        }
        if (std::string(item.key.data(), 4) != "STRM") continue;
        for (const auto& inner : gpmf::parse_items(item.payload)) {
            if (std::string(inner.key.data(), 4) != "STNM") continue;
            std::string name(inner.payload.begin(), inner.payload.end());
            // Drops padding that is part of the payload. If there is no NUL, find returns npos and
            // substr keeps the whole name.
            names.push_back(name.substr(0, name.find('\0')));
        }
    }
    ASSERT_EQ(names.size(), 5u);
    EXPECT_EQ(names[2], "GPS (Lat., Long., Alt., 2D speed, 3D speed)");

    const GoProMotion m = decode(data, 0, 1);
    ASSERT_EQ(m.accel.size(), 199u);
    ASSERT_EQ(m.gyro.size(), 399u);
    ASSERT_EQ(m.gps.size(), 18u);
    // Accelerometer scale 418 (m/s²), gyroscope scale 3755 (rad/s).
    EXPECT_DOUBLE_EQ(m.accel[0].x, 4084.0 / 418.0);
    EXPECT_DOUBLE_EQ(m.accel[0].y, -76.0 / 418.0);
    EXPECT_DOUBLE_EQ(m.gyro[0].x, 185.0 / 3755.0);
    // GPS5 scales 10000000, 10000000, 1000, 1000, 100; GPSF 3; GPSP 606; GPSU 170417173103.000.
    EXPECT_DOUBLE_EQ(m.gps[0].lat, 331264969 / 10000000.0);
    EXPECT_DOUBLE_EQ(m.gps[0].lon, -1173273542 / 10000000.0);
    // This is the fourth of the five GPS5 values, the 2D speed with its divisor of 1000.
    EXPECT_DOUBLE_EQ(m.gps[0].speed, 167 / 1000.0);
    EXPECT_EQ(m.gps[0].fix, 3);
    EXPECT_DOUBLE_EQ(m.gps[0].precision, 6.06);
    ASSERT_TRUE(m.gps[0].utc_s);
    // The GPSU text read as 17 April 2017, 17:31:03 UTC.
    EXPECT_DOUBLE_EQ(*m.gps[0].utc_s, 1492450263.0);
    // 18 fixes share the one second given to decode, so the last one starts 17 steps in.
    EXPECT_DOUBLE_EQ(m.gps[17].time_s, 17.0 / 18.0);
}

TEST(GpmfReal, KarmaChapterWithinABudget) {
    VELMORA_NEED_REAL_FIXTURE("gopro/karma.mp4");
    const auto path = velmora::test_support::real_fixture("gopro/karma.mp4");
    gpmf::MotionBudget budget{128u << 20, 128u << 20};
    auto m = gpmf::read_gopro_motion_with_budget(path, budget);
    ASSERT_TRUE(m) << m.error().text();
    EXPECT_EQ(m->accel.size(), 2397u);
    EXPECT_EQ(m->gyro.size(), 4795u);
    EXPECT_TRUE(m->gps.empty());  // the drone's own GPS stream is not a camera fix stream
    // The payload budget falls by the summed size of the metadata samples, whatever was decoded
    // from them.
    EXPECT_EQ(budget.payload_bytes, (128u << 20) - 96440u);
    // Each decoded reading is charged 32 bytes: 2397 + 4795 readings cost 230144.
    EXPECT_EQ(budget.decoded_bytes, (128u << 20) - 32u * (2397 + 4795));
    // The second sample starts at 1.001 s.
    EXPECT_DOUBLE_EQ(m->accel[196].time_s, 1.001);
}

TEST(GpmfBudget, ARefusedChapterLeavesTheBudgetAsItWas) {
    Mp4Spec spec;
    spec.meta = true;
    const auto r = ramp(100);
    for (int i = 0; i < 3; ++i) spec.samples.push_back({gpmf_device({GpmfWriter().triples("ACCL", r)}), 1000});
    const Bytes bytes = build_mp4(spec);
    std::uint64_t payload = 0;
    for (const auto& s : spec.samples) payload += s.data.size();

    // One read decodes 3 × 100 readings, 9600 bytes. The decoded budget of 19199 leaves 9599 after
    // the first read, one byte short for the second, while the payload budget would cover both.
    // The refusal therefore comes from the decoded side, after the payload has been read.
    gpmf::MotionBudget budget{payload * 2 + 10, 32 * 300 * 2 - 1};
    mp4_meta::MemorySource first(bytes);
    ASSERT_TRUE(gpmf::read_gopro_motion_with_budget(first, budget));
    EXPECT_EQ(budget.decoded_bytes, 32u * 300 - 1);
    const gpmf::MotionBudget before = budget;
    mp4_meta::MemorySource second(bytes);
    auto refused = gpmf::read_gopro_motion_with_budget(second, budget);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "not an MP4 file: decoded sensor samples exceed the total budget");
    // The payload of the refused read must not be charged either, so both fields are compared with
    // the copy taken before it.
    EXPECT_EQ(budget.payload_bytes, before.payload_bytes);
    EXPECT_EQ(budget.decoded_bytes, before.decoded_bytes);

    // Now the payload is one byte short and the decoded budget cannot run out. The message is the
    // one read_gpmd_samples gives for its limit.
    gpmf::MotionBudget small{payload - 1, ~0ULL};
    mp4_meta::MemorySource third(bytes);
    auto too_much = gpmf::read_gopro_motion_with_budget(third, small);
    ASSERT_FALSE(too_much);
    EXPECT_EQ(too_much.error().message, "metadata samples exceed the total payload limit");
}

// No metadata is a success with empty lists, not an error, so a caller has to look at the lists to
// tell.
TEST(GpmfBudget, AFileWithoutMetadataTakesNothing) {
    const Bytes bytes = build_mp4(Mp4Spec{});
    gpmf::MotionBudget budget{1000, 1000};
    mp4_meta::MemorySource src(bytes);
    auto m = gpmf::read_gopro_motion_with_budget(src, budget);
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->accel.empty() && m->gps.empty());
    EXPECT_EQ(budget.payload_bytes, 1000u);
    EXPECT_EQ(budget.decoded_bytes, 1000u);
}

}  // namespace
