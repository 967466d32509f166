/*
 * Pins what single CSV cells turn into: numbers, lap times, points in time, channel keys and
 * calendar dates. Most tests walk a table of inputs and expected results, where an empty optional
 * stands for text that does not read, and print the input on failure. The time shift is instead
 * compared with a second implementation in 128-bit arithmetic, first on chosen edge values and
 * then on 200,000 pseudo-random pairs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <ostream>
#include <random>
#include <string>

#include "formats/csv/aim_date.hpp"
#include "formats/csv/channel_key.hpp"
#include "formats/csv/csv_cells.hpp"
#include "formats/csv/csv_time.hpp"

namespace velmora::parser {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// ---- cells

TEST(Cells, OptionalDouble) {
    EXPECT_EQ(parse_optional_f64(" 12.5\t"), 12.5);
    EXPECT_EQ(parse_optional_f64("1e3"), 1000.0);
    EXPECT_EQ(parse_optional_f64("inf"), kInf);
    EXPECT_EQ(parse_optional_f64("\xE3\x80\x80" "7\xC2\xA0"), 7.0) << "Unicode white space is trimmed";
    // NaN counts as no value here, although infinity above is kept. A decimal comma is not
    // understood, so "1,5" is refused whole and not read as 1.
    for (const char* none : {"", "  ", "-", "NaN", "nan", "abc", "1,5"}) EXPECT_FALSE(parse_optional_f64(none)) << none;
}

TEST(Cells, OptionalInteger) {
    struct Case {
        const char* text;
        std::optional<std::int32_t> expected;
    };
    // Fractions are cut toward zero, so "-2.5" gives -2 where rounding down would give -3. Numbers
    // beyond 32 bits, infinity included, stop at the nearest limit. NaN becomes 0 here, unlike in
    // the double parser, which returns nothing for it.
    for (const auto& c : {Case{"3.9", 3}, Case{"-2.5", -2}, Case{"1e3", 1000}, Case{"nan", 0}, Case{" 7 ", 7},
                          Case{"99999999999", 2147483647}, Case{"-99999999999", -2147483648}, Case{"inf", 2147483647},
                          Case{"x", std::nullopt}, Case{"", std::nullopt}, Case{"-", std::nullopt}}) {
        EXPECT_EQ(parse_optional_i32(c.text), c.expected) << c.text;
    }
}

TEST(Cells, LapTimes) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> expected;
    };
    // The form decides the unit: a plain whole number is milliseconds, a decimal point makes it
    // seconds, a colon makes it minutes and seconds. "1:05.25" is 60000 + 5250 = 65250. The result
    // is truncated, so "1.001", whose product falls just under 1001, gives 1000. A minus sign
    // belongs to its own part: "-1:30" is -60000 + 30000 = -30000. 153722867280912931 minutes are
    // already more seconds than 64 bits hold, so the result stops at the maximum.
    for (const auto& c : {Case{"65250", 65250}, Case{"65.25", 65250}, Case{"1:05.25", 65250}, Case{" 1:05.250 ", 65250},
                          Case{"1.001", 1000}, Case{"65", 65}, Case{"2:25.982", 145982}, Case{"-1.5", -1500},
                          Case{"0:-0.5", -500}, Case{"1:-0.5", 59500}, Case{"-1:30", -30000}, Case{"nan", 0},
                          Case{"1e300", std::numeric_limits<std::int64_t>::max()},
                          Case{"153722867280912931:0", std::numeric_limits<std::int64_t>::max()},
                          Case{"1:05:25", std::nullopt}, Case{"1: 05", std::nullopt}, Case{" :05", std::nullopt},
                          Case{":05", std::nullopt}, Case{"1.5:05", std::nullopt}, Case{"", std::nullopt},
                          Case{"-", std::nullopt}}) {
        EXPECT_EQ(parse_lap_time_to_ms(c.text), c.expected) << c.text;
    }
}

TEST(Cells, TimeValues) {
    const UtcTime base{1'765'885'740, 250'000'000};
    // The seconds are relative to the base, but the nanoseconds are the final value: "12.5" on a
    // base ending in .25 s is expected as at(12, 750'000'000).
    auto at = [&](std::int64_t s, std::uint32_t ns) { return std::optional<UtcTime>(UtcTime{base.seconds + s, ns}); };
    EXPECT_EQ(parse_time_value("12.5", base), at(12, 750'000'000));
    EXPECT_EQ(parse_time_value("1:02.5", base), at(62, 750'000'000));
    EXPECT_EQ(parse_time_value("1:00:02.5", base), at(3602, 750'000'000));
    EXPECT_EQ(parse_time_value("1:02:03:04", base), at(62, 250'000'000)) << "only the first two parts count";
    EXPECT_EQ(parse_time_value("-0.5", base), at(-1, 750'000'000)) << "before the base";
    EXPECT_EQ(parse_time_value("0.0000000019", base), at(0, 250'000'001)) << "nanoseconds are truncated";
    EXPECT_EQ(parse_time_value("-0.0000000019", base), at(0, 249'999'999));
    EXPECT_EQ(parse_time_value("NaN", base), at(0, 250'000'000)) << "a NaN offset is 0";
    // Blanks inside a part, text that is no number, infinity and results outside the supported
    // years all give no value.
    for (const char* none : {"", "2024-05-01T10:00:00", "abc", "1: 02", "inf", "1e12", "-1e12", "x:1"})
        EXPECT_FALSE(parse_time_value(none, base)) << none;
    EXPECT_TRUE(parse_time_value("2.5e11", base)) << "still inside year 9999";
}

// The shift in 128 bits throughout, as the quick 64-bit path must give it.
std::optional<UtcTime> shift_in_128_bits(UtcTime base, double seconds) {
    // The __extension__ marker keeps pedantic builds from warning about the non-standard 128-bit
    // type.
    __extension__ using Int128 = __int128;
    const double nanos = std::isnan(seconds) ? 0.0 : std::trunc(seconds * 1e9);
    // Converting a double that does not fit the integer type is undefined, so infinite and huge
    // values leave before the cast. 1e30 is far below the 128-bit limit of about 1.7e38, which
    // leaves room for adding the base.
    if (!std::isfinite(nanos) || std::fabs(nanos) > 1e30) return std::nullopt;
    const Int128 total = static_cast<Int128>(base.seconds) * 1'000'000'000 + base.nanoseconds + static_cast<Int128>(nanos);
    Int128 secs = total / 1'000'000'000;
    Int128 rem = total % 1'000'000'000;
    // Integer division cuts toward zero, but the nanoseconds must be 0 to 999,999,999. A total of
    // -1 divides into 0 s and -1 ns, and is carried here to -1 s and 999,999,999 ns.
    if (rem < 0) {
        rem += 1'000'000'000;
        secs -= 1;
    }
    if (secs < UtcTime::min().seconds || secs > UtcTime::max().seconds) return std::nullopt;
    return UtcTime{static_cast<std::int64_t>(secs), static_cast<std::uint32_t>(rem)};
}

TEST(Cells, ShiftBySecondsMatchesTheWideArithmetic) {
    const UtcTime bases[] = {
        {1'765'885'740, 0},          {1'765'885'740, 999'999'999}, {0, 0}, {-1, 1},
        UtcTime::min(),              UtcTime::max(),               {UtcTime::max().seconds, 0},
        {std::int64_t{1} << 61, 5},  {-(std::int64_t{1} << 61), 5}, {12, 1'500'000'000} /* nanoseconds out of range */,
        {std::numeric_limits<std::int64_t>::max(), 0}, {std::numeric_limits<std::int64_t>::min(), 0},
    };
    // The values around 9e9 seconds lie on both sides of the 64-bit limit, because 9.0e9 s is
    // 9.0e18 ns and 9.3e9 s is 9.3e18 ns, while the limit is about 9.22e18.
    const double offsets[] = {0.0, -0.0, 0.05, -0.05, 1e-9, -1e-9, 1.9e-9, -1.9e-9, 0.999999999, -0.999999999,
                              1.0, -1.0, 1799.95, 2.5e11, -2.5e11, 6.4e11, -6.4e11, 8.99e9, -8.99e9, 9.0e9, -9.0e9,
                              9.3e9, -9.3e9, 1e21, -1e21, 1e22, kInf, -kInf, std::nan("")};
    for (const UtcTime& base : bases) {
        for (double offset : offsets) {
            EXPECT_EQ(shift_by_seconds(base, offset), shift_in_128_bits(base, offset))
                << base.seconds << " s " << base.nanoseconds << " ns + " << offset;
        }
    }
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> exponent(-12.0, 13.0);
    std::uniform_int_distribution<std::int64_t> second(UtcTime::min().seconds, UtcTime::max().seconds);
    for (int i = 0; i < 200'000; ++i) {
        const UtcTime base{second(random), static_cast<std::uint32_t>(random() % 1'000'000'000)};
        // Drawing the exponent evenly spreads the offsets over all magnitudes from 1e-12 to 1e13
        // seconds. An even draw of the offset itself would hardly ever produce the tiny ones that
        // truncate to no shift.
        const double offset = ((random() & 1) ? -1.0 : 1.0) * std::pow(10.0, exponent(random));
        // ASSERT ends the test at the first mismatch, so one defect does not print thousands of
        // failures.
        ASSERT_EQ(shift_by_seconds(base, offset), shift_in_128_bits(base, offset))
            << base.seconds << " s " << base.nanoseconds << " ns + " << offset;
    }
}

// ---- keys and dates

TEST(ChannelKeys, NormalizeNames) {
    struct Case {
        const char* name;
        const char* key;
    };
    // "gps_" is taken out wherever it stands once blanks are underscores, so "Lap GPS_Time" gives
    // "lap_time", and a bare "GPS" stays. The removal is a single pass: "ggps_ps_y" leaves
    // "gps_y", which is not searched again. Outer blanks survive as underscores, while an outer
    // tab or no-break space is dropped. Lower-casing covers non-ASCII letters, including the Greek
    // sigma's form at a word's end.
    for (const auto& c : {Case{"GPS Speed", "speed"}, Case{"RPM", "rpm"}, Case{"Water Temp", "water_temp"},
                          Case{"GPS Latitude", "latitude"}, Case{"Lap GPS_Time", "lap_time"},
                          Case{"  RPM  ", "__rpm__"}, Case{"\tRPM\xC2\xA0", "rpm"}, Case{"gps_gps_x", "x"},
                          Case{"ggps_ps_y", "gps_y"}, Case{"GPS", "gps"}, Case{"Temp \xC2\xB0" "C", "temp_\xC2\xB0" "c"},
                          Case{"\xC3\x96LTEMP", "\xC3\xB6ltemp"}, Case{"\xCE\x9F\xCE\xA3", "\xCE\xBF\xCF\x82"}}) {
        EXPECT_EQ(normalize_channel_key(c.name), c.key) << c.name;
    }
}

TEST(AimDates, EnglishMonthNames) {
    struct Case {
        const char* text;
        std::optional<CalendarDate> expected;
    };
    // The full month name must come before the day, with a leading weekday allowed. Commas and
    // white space separate the words in any number, and text after the year is ignored. The day is
    // checked against the month and leap year, so February 29 reads for 2024 and not for 2023.
    for (const auto& c : {Case{"March 15, 2025", CalendarDate{2025, 3, 15}},
                          Case{"march 15 2025", CalendarDate{2025, 3, 15}},
                          Case{"Saturday, March 15, 2025", CalendarDate{2025, 3, 15}},
                          Case{"Tuesday, December 16, 2025", CalendarDate{2025, 12, 16}},
                          Case{"  DECEMBER\t+16,,  2025 extra", CalendarDate{2025, 12, 16}},
                          Case{"February 29, 2024", CalendarDate{2024, 2, 29}},
                          Case{"January 1, -44", CalendarDate{-44, 1, 1}},
                          Case{"15 March 2025", std::nullopt}, Case{"Mar 15, 2025", std::nullopt},
                          Case{"February 30, 2024", std::nullopt}, Case{"February 29, 2023", std::nullopt},
                          Case{"2025-03-15", std::nullopt}, Case{"March 15", std::nullopt},
                          Case{"March 0, 2025", std::nullopt}, Case{"March 256, 2025", std::nullopt},
                          Case{"March -1, 2025", std::nullopt}, Case{"March 15, 10000", std::nullopt},
                          Case{"Lundi, 15 mars 2025", std::nullopt}, Case{"", std::nullopt}}) {
        EXPECT_EQ(parse_aim_date(c.text), c.expected) << c.text;
    }
}


}  // namespace
}  // namespace velmora::parser
