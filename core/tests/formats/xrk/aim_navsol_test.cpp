/*
 * Checks the path from a raw navigation record to a GPS sample, and what is then derived from
 * samples and times. A test usually takes the fix from moving_fix, changes a field, encodes it
 * with nav_record and decodes it with decode_nav_sol. Samples made by gps_sample_from or filled in
 * by hand then feed the clock offsets and the UTC start, while the time base is classified from
 * plain lists of integers. The batch test holds append_gps_samples to the results of the
 * one-record path.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "formats/xrk/aim_navsol.hpp"
#include "support/navsol_builder.hpp"

namespace velmora::aim_navsol {
namespace {

using test_support::NavFix;
using test_support::nav_record;

// A plausible baseline that decodes, so that a test changing one field knows that field caused the
// outcome. Week and time of week come from one Unix time, which the decoder has to give back to
// the millisecond.
NavFix moving_fix() {
    NavFix f;
    f.logger_ms = 12345;
    f.latitude_deg = 45.6188;
    f.longitude_deg = 9.2811;
    f.altitude_m = 162.0;
    f.east_mps = 20.0;
    f.north_mps = 0.0;
    f.up_mps = 0.0;
    auto wt = test_support::gps_week_time(1'700'000'000'000);
    f.week = wt.week;
    f.time_of_week_ms = wt.time_of_week_ms;
    return f;
}

TEST(NavSol, DecodesPositionVelocityAndTime) {
    auto fix = decode_nav_sol(nav_record(moving_fix()));
    ASSERT_TRUE(fix);
    EXPECT_NEAR(fix->latitude_deg, 45.6188, 1e-6);
    EXPECT_NEAR(fix->longitude_deg, 9.2811, 1e-6);
    EXPECT_NEAR(fix->altitude_m, 162.0, 0.05);
    // 20 m/s x 3.6 = 72 km/h. The motion is purely eastward and level, hence heading 90 and slope
    // 0.
    EXPECT_NEAR(fix->speed_kmh, 72.0, 0.01);
    EXPECT_NEAR(fix->heading_deg, 90.0, 0.05);
    EXPECT_NEAR(fix->slope_deg, 0.0, 0.05);
    EXPECT_EQ(fix->device_time_s, 12.345);
    EXPECT_TRUE(fix->time_valid);
    EXPECT_EQ(fix->gps_time_ms, 1'700'000'000'000);
    // The accuracies and the satellite count are not set by moving_fix; they are the defaults of
    // NavFix.
    EXPECT_EQ(fix->position_accuracy, 15.0);
    EXPECT_EQ(fix->speed_accuracy, 0.4);
    EXPECT_EQ(fix->satellites, 9);
}

TEST(NavSol, HeadingSouthWestAndRest) {
    NavFix f = moving_fix();
    f.east_mps = -10.0;
    f.north_mps = -10.0;
    // Headings are signed: equal speeds west and south give -135, not 225.
    EXPECT_NEAR(decode_nav_sol(nav_record(f))->heading_deg, -135.0, 0.05);
    f.east_mps = f.north_mps = 0.0;
    auto rest = decode_nav_sol(nav_record(f));
    ASSERT_TRUE(rest);
    // With no motion there is no direction to compute. Exact zeros are required, and a NaN would
    // fail these comparisons too.
    EXPECT_EQ(rest->speed_kmh, 0.0);
    EXPECT_EQ(rest->heading_deg, 0.0);
    EXPECT_EQ(rest->slope_deg, 0.0);
}

TEST(NavSol, RecordLengthAndTimeValidity) {
    // 52 bytes is the shortest record that decodes; longer ones are accepted.
    EXPECT_FALSE(decode_nav_sol(nav_record(moving_fix(), 51)));
    EXPECT_TRUE(decode_nav_sol(nav_record(moving_fix(), 52)));
    EXPECT_TRUE(decode_nav_sol(nav_record(moving_fix(), 64)));
    NavFix old_week = moving_fix();
    old_week.week = 999;
    // A bad week or time of week costs only the time: the optional is dereferenced here, so the
    // fix itself must still be returned.
    EXPECT_FALSE(decode_nav_sol(nav_record(old_week))->time_valid);
    NavFix tow = moving_fix();
    // 7 x 86,400,000 ms is a full week, one past the last valid millisecond, 604,799,999.
    tow.time_of_week_ms = 604'800'000;
    EXPECT_FALSE(decode_nav_sol(nav_record(tow))->time_valid);
    auto sample = gps_sample_from(*decode_nav_sol(nav_record(tow)));
    // The invalid time becomes an absent gps_time_ms, and a sample without one adds no offset, so
    // the list is empty.
    EXPECT_FALSE(sample.gps_time_ms);
    EXPECT_TRUE(clock_offsets_ms(std::span(&sample, 1)).empty());
}

TEST(NavSol, ImplausibleSolutionsAreRejected) {
    struct Case {
        const char* name;
        NavFix fix;
    };
    NavFix high = moving_fix();
    high.altitude_m = 20100.0;
    NavFix deep = moving_fix();
    deep.altitude_m = -1100.0;
    NavFix fast = moving_fix();
    fast.east_mps = 140.0;  // 504 km/h
    NavFix sats = moving_fix();
    sats.satellites = 65;
    NavFix pacc = moving_fix();
    pacc.position_accuracy_raw = 1'000'010;
    NavFix sacc = moving_fix();
    sacc.speed_accuracy_raw = 100'001;
    // The name is printed on failure, as the loop would otherwise hide which limit let its record
    // through.
    for (const auto& c : {Case{"altitude above 20000", high}, Case{"altitude below -1000", deep},
                          Case{"speed above 500", fast}, Case{"65 satellites", sats},
                          Case{"position accuracy", pacc}, Case{"speed accuracy", sacc}}) {
        EXPECT_FALSE(decode_nav_sol(nav_record(c.fix))) << c.name;
    }
    // The earth's centre: no meaningful solution, but it must not crash.
    test_support::ByteVec zeros(52, 0);
    (void)decode_nav_sol(zeros);
}

TEST(TimeBase, Classification) {
    EXPECT_EQ(classify_time_base({}), TimeBase::None);
    std::vector<std::int32_t> zeros(10, 0);
    EXPECT_EQ(classify_time_base(zeros), TimeBase::Synthesized);
    std::vector<std::int32_t> distinct{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_EQ(classify_time_base(distinct), TimeBase::Live);
    std::vector<std::int32_t> same(10, 77);
    EXPECT_EQ(classify_time_base(same), TimeBase::Live);  // d = 1, 1 x 10 < 10 is false
    std::vector<std::int32_t> one_zero{1, 2, 3, 4, 5, 6, 7, 8, 9, 0};
    EXPECT_EQ(classify_time_base(one_zero), TimeBase::Live);  // 90 % exactly
    // 8 of 10 are non-zero, under the 90 % needed. The 9 distinct values are plenty, so only the
    // zeros decide.
    std::vector<std::int32_t> two_zeros{1, 2, 3, 4, 5, 6, 7, 8, 0, 0};
    EXPECT_EQ(classify_time_base(two_zeros), TimeBase::Synthesized);
    std::vector<std::int32_t> few_distinct(20, 5);
    few_distinct[0] = 6;
    EXPECT_EQ(classify_time_base(few_distinct), TimeBase::Live);  // 2 x 10 < 20 is false
    few_distinct.push_back(5);
    EXPECT_EQ(classify_time_base(few_distinct), TimeBase::Synthesized);  // 2 x 10 < 21
    few_distinct.back() = 7;
    EXPECT_EQ(classify_time_base(few_distinct), TimeBase::Live);  // 3 x 10 < 21 is false
    // The distinct values are counted only up to a tenth of the fixes: zeros after that
    // point still count against the live share.
    std::vector<std::int32_t> late_zeros(100);
    for (std::size_t i = 0; i < late_zeros.size(); ++i) late_zeros[i] = i < 89 ? static_cast<std::int32_t>(i + 1) : 0;
    EXPECT_EQ(classify_time_base(late_zeros), TimeBase::Synthesized);  // 89 non-zero of 100
    // Repeats a value already present, so the non-zero count alone changes.
    late_zeros[89] = 1;
    EXPECT_EQ(classify_time_base(late_zeros), TimeBase::Live);  // 90 of 100
}

TEST(ClockOffsets, UpperMedianAndRounding) {
    std::vector<GpsSample> fixes;
    for (std::int64_t off : {5, 1, 3, 9}) {
        GpsSample s;
        s.device_time_s = 10.0;
        s.gps_time_ms = 10'000 + off;
        fixes.push_back(s);
    }
    // Sorted, the offsets are 1, 3, 5, 9. With an even count the upper middle value is taken, not
    // 3 or the mean 4.
    EXPECT_EQ(median_clock_offset_ms(fixes), 5);
    GpsSample half;
    half.device_time_s = 0.0005;  // rounds half away from zero to 1 ms
    half.gps_time_ms = 1'000;
    EXPECT_EQ(clock_offsets_ms(std::span(&half, 1)), (std::vector<std::int64_t>{999}));
    EXPECT_EQ(gps_start_utc(fixes), UtcTime::from_unix_ms(5));
    EXPECT_FALSE(gps_start_utc({}));
}

// The offsets round the device time to whole milliseconds as std::round does, halves away
// from zero, up to the edge of the 64-bit range; what does not fit is left out.
TEST(ClockOffsets, RoundingMatchesTheLibraryOverTheWholeRange) {
    // The values sit where rounding goes wrong easily: at halves, just below a half, and around
    // 2^52 ms, from where doubles have no fraction. 9.2e15 s is 9.2e18 ms and still fits 64 bits;
    // 9.3e15 s does not.
    const double cases[] = {0.0,    0.0005,  -0.0005,  0.0015,  -0.0025, 0.49999999999999994 / 1000.0,
                            12.345, 4503599627370.4965,     4503599627370.5,  4503599627370496.0 / 1000.0,
                            9.2e15, -9.2e15, 9.3e15,   -1e300,  std::nan(""), INFINITY, -INFINITY};
    std::vector<GpsSample> fixes;
    std::vector<std::int64_t> expected;
    for (double t : cases) {
        GpsSample s;
        s.device_time_s = t;
        s.gps_time_ms = 0;
        fixes.push_back(s);
        const double ms = std::round(t * 1000.0);
        // The range is tested before the cast, because converting a NaN or an out-of-range double
        // to an integer is undefined. With a GPS time of 0 the offset is the negated device time.
        if (std::isfinite(ms) && ms >= -9.2e18 && ms <= 9.2e18) expected.push_back(-static_cast<std::int64_t>(ms));
    }
    EXPECT_EQ(clock_offsets_ms(fixes), expected);
}

void expect_same_sample(const GpsSample& got, const GpsSample& expected) {
    EXPECT_EQ(got.latitude, expected.latitude);
    EXPECT_EQ(got.longitude, expected.longitude);
    EXPECT_EQ(got.speed, expected.speed);
    EXPECT_EQ(got.altitude, expected.altitude);
    EXPECT_EQ(got.heading, expected.heading);
    EXPECT_EQ(got.gps_time_ms, expected.gps_time_ms);
    EXPECT_EQ(got.device_time_s, expected.device_time_s);
    EXPECT_EQ(got.extras, expected.extras);
}

// Records decoded in batches come out bit for bit as one by one, in order, across batch
// edges, with short and implausible records left out wherever they fall.
TEST(GpsSamples, BatchesDecodeAsSingleRecords) {
    std::vector<std::vector<std::uint8_t>> bytes;
    // 41 is prime, so a batch size from 2 to 40 leaves a partly filled last batch.
    for (int i = 0; i < 41; ++i) {
        NavFix f = moving_fix();
        f.logger_ms = 1000 + 100 * static_cast<std::uint32_t>(i);
        f.latitude_deg = -80.0 + 4.1 * i;
        f.longitude_deg = -179.0 + 8.9 * i;
        f.altitude_m = -50.0 + 97.0 * i;
        f.east_mps = 30.0 * std::sin(i * 0.7);
        f.north_mps = 30.0 * std::cos(i * 1.3);
        f.up_mps = i % 3 == 0 ? 0.0 : 1.5 - 0.1 * i;
        if (i % 11 == 5) f.east_mps = 200.0;  // too fast: left out
        // Records 7, 20 and 33 are one byte short, and 5, 16, 27 and 38 are too fast, so the gaps
        // fall at uneven places.
        bytes.push_back(nav_record(f, i % 13 == 7 ? 51 : 56));
    }
    std::vector<std::span<const std::uint8_t>> records(bytes.begin(), bytes.end());
    std::vector<GpsSample> batched;
    append_gps_samples(records, batched);
    std::vector<GpsSample> single;
    for (const auto& r : records) {
        if (auto fix = decode_nav_sol(r)) single.push_back(gps_sample_from(*fix));
    }
    // Must stop the test on a mismatch, since the loop below indexes both lists by one size.
    ASSERT_EQ(batched.size(), single.size());
    EXPECT_LT(single.size(), records.size());
    for (std::size_t i = 0; i < single.size(); ++i) expect_same_sample(batched[i], single[i]);
}

}  // namespace
}  // namespace velmora::aim_navsol
