/*
 * Checks calendar conversion first, then the instants built on it: milliseconds, civil date-times
 * and addition. An instant is whole seconds since 1970 plus a nanosecond part that counts forward
 * from 0 to 999,999,999, before 1970 as well. Supported years run from -9999 to 9999, and
 * conversions or sums that leave them return an empty result.
 */
#include <gtest/gtest.h>

#include <date/date.h>

#include "base/utc_time.hpp"

namespace velmora {
namespace {

// The Gregorian rule is extended backwards with a year 0. Zero and -400 divide by 400 and are
// leap; -100 divides by 100 but not by 400 and is not.
TEST(Calendar, LeapYears) {
    const struct {
        std::int64_t year;
        bool leap;
    } cases[] = {{2024, true}, {2023, false}, {2000, true}, {1900, false}, {0, true},
                 {-1, false},  {-4, true},    {-100, false}, {-400, true}, {9996, true}};
    for (const auto& c : cases) EXPECT_EQ(is_leap_year(c.year), c.leap) << c.year;
    EXPECT_TRUE(is_valid_date(2024, 2, 29));
    EXPECT_FALSE(is_valid_date(2023, 2, 29));
    EXPECT_FALSE(is_valid_date(1900, 2, 29));
    EXPECT_TRUE(is_valid_date(-400, 2, 29));
    EXPECT_FALSE(is_valid_date(2024, 13, 1));
    EXPECT_FALSE(is_valid_date(2024, 4, 31));
    EXPECT_FALSE(is_valid_date(2024, 1, 0));
}

// Dividing seconds by 86400 gives the right end days although C++ truncates towards zero: the
// minimum is exactly midnight, and the maximum is positive, so its 86399 spare seconds drop off.
// The loop visits about 75,000 days.
TEST(Calendar, DaysAgreeWithAnIndependentCalendarOverTheWholeRange) {
    // A stride prime to 7 and to the month lengths reaches every month and weekday.
    for (std::int64_t days = UtcTime::min().seconds / 86400; days <= UtcTime::max().seconds / 86400; days += 97) {
        const auto mine = civil_from_days(days);
        // ASSERT leaves the test here, so an empty result is not dereferenced below and one
        // calendar error does not repeat for thousands of days.
        ASSERT_TRUE(mine) << days;
        const date::year_month_day theirs{date::sys_days{date::days{days}}};
        ASSERT_EQ(mine->year, static_cast<int>(theirs.year())) << days;
        ASSERT_EQ(mine->month, static_cast<unsigned>(theirs.month())) << days;
        ASSERT_EQ(mine->day, static_cast<unsigned>(theirs.day())) << days;
        ASSERT_EQ(days_from_civil(*mine), days);
    }
}

TEST(Calendar, RangeEdges) {
    EXPECT_EQ(civil_from_days(0), (CalendarDate{1970, 1, 1}));
    EXPECT_EQ(civil_from_days(-1), (CalendarDate{1969, 12, 31}));
    EXPECT_EQ(civil_from_days(UtcTime::min().seconds / 86400), (CalendarDate{-9999, 1, 1}));
    EXPECT_EQ(civil_from_days(UtcTime::max().seconds / 86400), (CalendarDate{9999, 12, 31}));
    // One day past either end must come back empty, not as a date in year -10000 or 10000.
    EXPECT_FALSE(civil_from_days(UtcTime::min().seconds / 86400 - 1));
    EXPECT_FALSE(civil_from_days(UtcTime::max().seconds / 86400 + 1));
    EXPECT_EQ(days_from_civil({2000, 3, 1}) - days_from_civil({2000, 2, 28}), 2);  // leap day between
    EXPECT_EQ(days_from_civil({1900, 3, 1}) - days_from_civil({1900, 2, 28}), 1);
    EXPECT_EQ(days_from_civil({0, 3, 1}) - days_from_civil({0, 2, 28}), 2);
}

// Division must round down, not towards zero: -1001 ms becomes -2 s plus 999 ms, as -2000 + 999 =
// -1001. Truncation would give -1 s and a negative nanosecond part.
TEST(UtcTime, MillisecondsFloorBelowZero) {
    const struct {
        std::int64_t ms;
        UtcTime t;
    } cases[] = {
        {0, {0, 0}}, {1, {0, 1'000'000}}, {-1, {-1, 999'000'000}}, {-1000, {-1, 0}}, {-1001, {-2, 999'000'000}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UtcTime::from_unix_ms(c.ms), c.t) << c.ms;
        EXPECT_EQ(c.t.unix_ms(), c.ms) << c.ms;
    }
    EXPECT_EQ((UtcTime{-1, 999'999'999}).unix_ms(), -1);  // -1 ns floors to -1 ms
    EXPECT_EQ(UtcTime::from_unix_ns(-1), (UtcTime{-1, 999'999'999}));
    // Multiplying these seconds by 1000 would overflow, so unix_ms stops at the limits of the
    // 64-bit range.
    EXPECT_EQ((UtcTime{std::numeric_limits<std::int64_t>::max(), 0}).unix_ms(), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ((UtcTime{std::numeric_limits<std::int64_t>::min(), 0}).unix_ms(), std::numeric_limits<std::int64_t>::min());
}

TEST(UtcTime, CivilRoundTripAtTheEnds) {
    const CivilDateTime first{{-9999, 1, 1}, {0, 0, 0, 0}};
    const CivilDateTime last{{9999, 12, 31}, {23, 59, 59, 999'999'999}};
    EXPECT_EQ(UtcTime::from_civil(first), UtcTime::min());
    EXPECT_EQ(UtcTime::from_civil(last), UtcTime::max());
    EXPECT_EQ(to_civil(UtcTime::min()), first);
    EXPECT_EQ(to_civil(UtcTime::max()), last);
    // The empty braces mean midnight, a valid time, so the date alone causes the refusal.
    EXPECT_FALSE(UtcTime::from_civil({{2023, 2, 29}, {}}));
    EXPECT_FALSE(UtcTime::from_civil({{2024, 1, 1}, {24, 0, 0, 0}}));
    EXPECT_FALSE(UtcTime::from_civil({{-10000, 12, 31}, {}}));
    // The wall clock an hour ahead of the last instant is already in year 10000.
    EXPECT_FALSE(to_civil(UtcTime::max(), 60));
    // The offset is in minutes and is added to UTC: 90 minutes before midnight is 22:30 on the
    // previous day, with the 5 ns untouched.
    EXPECT_EQ(to_civil(UtcTime{0, 5}, -90), (CivilDateTime{{1969, 12, 31}, {22, 30, 0, 5}}));
}

TEST(UtcTime, ArithmeticStaysInsideTheYears) {
    EXPECT_EQ(add_nanoseconds(UtcTime{0, 999'999'999}, 1), (UtcTime{1, 0}));
    EXPECT_EQ(add_nanoseconds(UtcTime{0, 0}, -1), (UtcTime{-1, 999'999'999}));
    // Taking 2 s and 10 ns from 10 s and 5 ns leaves 8 s and -5 ns; one second is borrowed to make
    // the nanoseconds positive, giving 7 s and 999,999,995 ns.
    EXPECT_EQ(add_nanoseconds(UtcTime{10, 5}, -2'000'000'010), (UtcTime{7, 999'999'995}));
    EXPECT_EQ(add_ms(UtcTime{0, 500'000'000}, -501), (UtcTime{-1, 999'000'000}));
    EXPECT_EQ(add_seconds(UtcTime::max(), 0), UtcTime::max());
    EXPECT_FALSE(add_nanoseconds(UtcTime::max(), 1));
    EXPECT_FALSE(add_nanoseconds(UtcTime::min(), -1));
    // Adding to zero does not overflow the integer here, so the refusal must come from the year
    // range as well as from overflow checks.
    EXPECT_FALSE(add_seconds(UtcTime{0, 0}, std::numeric_limits<std::int64_t>::max()));
    EXPECT_FALSE(add_ms(UtcTime{0, 0}, std::numeric_limits<std::int64_t>::min()));
    EXPECT_FALSE(add_seconds(UtcTime{0, 1'000'000'000}, 0));  // not a valid instant to begin with
}

}  // namespace
}  // namespace velmora
