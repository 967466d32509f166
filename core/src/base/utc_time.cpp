/*
 * Converts between counted UTC instants and proleptic Gregorian dates, and moves instants by
 * signed amounts. An instant is a floored second plus a non-negative nanosecond part, so times
 * before 1970 need floor division where C++ would truncate. Civil input is validated, turned into
 * a day number and scaled to seconds; the way back splits the shifted seconds into a day and a
 * second of the day. The add functions refuse an input outside the supported years, check the
 * integer sums and then check the result against the same range.
 */
#include "base/utc_time.hpp"

#include <limits>

namespace velmora {

namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
constexpr std::int64_t kSecondsPerDay = 86'400;

// Floor division and its non-negative remainder, for a positive divisor.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    // C++ division truncates toward zero, so a negative remainder means the quotient is one too
    // high: -1 / 1000 gives 0 with remainder -1, and the floor is -1.
    if ((a % b) < 0) --q;
    return q;
}
constexpr std::int64_t floor_mod(std::int64_t a, std::int64_t b) {
    const std::int64_t r = a % b;
    return r < 0 ? r + b : r;
}

// Normalises seconds + a signed nanosecond count; none on int64 overflow.
std::optional<UtcTime> normalise(std::int64_t seconds, std::int64_t nanos) {
    std::int64_t s = 0;
    if (__builtin_add_overflow(seconds, floor_div(nanos, kNanosPerSecond), &s)) return std::nullopt;
    return UtcTime{s, static_cast<std::uint32_t>(floor_mod(nanos, kNanosPerSecond))};
}

std::optional<UtcTime> within_range(std::optional<UtcTime> t) {
    if (!t || !t->in_range()) return std::nullopt;
    return t;
}

}  // namespace

bool is_leap_year(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

std::uint32_t days_in_month(std::int64_t year, std::uint32_t month) {
    static constexpr std::uint32_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Has to precede the table lookup, where month 0 would wrap to a huge index; the 0 also makes
    // is_valid_date reject the month.
    if (month < 1 || month > 12) return 0;
    if (month == 2 && is_leap_year(year)) return 29;
    return kDays[month - 1];
}

bool is_valid_date(std::int64_t year, std::uint32_t month, std::uint32_t day) {
    return day >= 1 && day <= days_in_month(year, month);
}

// The calendar is counted in 400-year eras starting on 1 March, so that the leap day falls
// at the end of each counted year and every era has the same 146097 days.
std::int64_t days_from_civil(const CalendarDate& date) {
    // January and February belong to the counted year that began the previous March, so 1970-01-01
    // is counted in 1969: era 4, year 369 of it.
    const std::int64_t y = static_cast<std::int64_t>(date.year) - (date.month <= 2 ? 1 : 0);
    const std::int64_t era = floor_div(y, 400);
    const std::int64_t year_of_era = y - era * 400;                                     // 0..399
    const std::int64_t m = date.month;
    // With March as month 0, (153 * month + 2) / 5 gives the days before that month: 0, 31, 61, 92
    // and so on. For 1970-01-01, month 10 gives 306, the day of era is 135080, and 4 * 146097 +
    // 135080 - 719468 is 0.
    const std::int64_t day_of_year = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + date.day - 1;  // 0..365
    const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146'097 + day_of_era - 719'468;  // 719468: days from 0000-03-01 to 1970-01-01
}

std::optional<CalendarDate> civil_from_days(std::int64_t days) {
    constexpr std::int64_t kMinDays = UtcTime::min().seconds / kSecondsPerDay;
    constexpr std::int64_t kMaxDays = UtcTime::max().seconds / kSecondsPerDay;
    // Bounding `days` before anything is added keeps the sums below from overflowing and the year
    // within int32.
    if (days < kMinDays || days > kMaxDays) return std::nullopt;
    const std::int64_t z = days + 719'468;
    const std::int64_t era = floor_div(z, 146'097);
    const std::int64_t day_of_era = z - era * 146'097;  // 0..146096
    // Takes out the leap days passed so far, so that the last day of a leap year does not spill
    // into the next year. Day 1460 ends the fourth year: 1460 / 365 would give 4, while (1460 - 1)
    // / 365 gives 3.
    const std::int64_t year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36'524 - day_of_era / 146'096) / 365;  // 0..399
    const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const std::int64_t mp = (5 * day_of_year + 2) / 153;  // 0..11, March first
    const std::int64_t day = day_of_year - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
    return CalendarDate{static_cast<std::int32_t>(year), static_cast<std::uint32_t>(month),
                        static_cast<std::uint32_t>(day)};
}

UtcTime UtcTime::from_unix_ms(std::int64_t ms) {
    // -1 ms becomes second -1 plus 999'000'000 ns. The result is not range-checked here and can
    // lie outside min()..max().
    return UtcTime{floor_div(ms, 1000), static_cast<std::uint32_t>(floor_mod(ms, 1000) * 1'000'000)};
}

UtcTime UtcTime::from_unix_ns(std::int64_t ns) {
    return UtcTime{floor_div(ns, kNanosPerSecond), static_cast<std::uint32_t>(floor_mod(ns, kNanosPerSecond))};
}

std::optional<UtcTime> UtcTime::from_civil(const CivilDateTime& civil) {
    const auto& d = civil.date;
    const auto& t = civil.time;
    // days_from_civil relies on a valid date, so this check comes before it.
    if (d.year < kMinYear || d.year > kMaxYear || !is_valid_date(d.year, d.month, d.day)) return std::nullopt;
    if (t.hour > 23 || t.minute > 59 || t.second > 59 || t.nanosecond >= kNanosPerSecond) return std::nullopt;
    const std::int64_t s = days_from_civil(d) * kSecondsPerDay + t.hour * 3600 + t.minute * 60 + t.second;
    return UtcTime{s, t.nanosecond};
}

std::int64_t UtcTime::unix_ms() const {
    std::int64_t ms = 0;
    if (__builtin_mul_overflow(seconds, 1000, &ms) || __builtin_add_overflow(ms, nanoseconds / 1'000'000, &ms))
        return seconds < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    return ms;
}

// The nanosecond test is needed besides the bounds: seconds are compared first, so second 0 with
// 2'000'000'000 ns would pass both comparisons.
bool UtcTime::in_range() const { return nanoseconds < kNanosPerSecond && *this >= min() && *this <= max(); }

std::optional<UtcTime> add_nanoseconds(UtcTime t, std::int64_t ns) {
    if (!t.in_range()) return std::nullopt;
    // Splitting keeps the sum of sub-second parts far from overflow.
    std::int64_t s = 0;
    if (__builtin_add_overflow(t.seconds, floor_div(ns, kNanosPerSecond), &s)) return std::nullopt;
    // The two sub-second parts sum to less than two seconds, so at most one second is carried:
    // 999'999'999 ns plus 1 ns becomes the next second with 0 ns.
    return within_range(normalise(s, static_cast<std::int64_t>(t.nanoseconds) + floor_mod(ns, kNanosPerSecond)));
}

std::optional<UtcTime> add_seconds(UtcTime t, std::int64_t s) {
    if (!t.in_range()) return std::nullopt;
    std::int64_t sum = 0;
    if (__builtin_add_overflow(t.seconds, s, &sum)) return std::nullopt;
    return within_range(UtcTime{sum, t.nanoseconds});
}

std::optional<UtcTime> add_ms(UtcTime t, std::int64_t ms) {
    if (!t.in_range()) return std::nullopt;
    std::int64_t s = 0;
    if (__builtin_add_overflow(t.seconds, floor_div(ms, 1000), &s)) return std::nullopt;
    return within_range(normalise(s, static_cast<std::int64_t>(t.nanoseconds) + floor_mod(ms, 1000) * 1'000'000));
}

std::optional<CivilDateTime> to_civil(UtcTime t, std::int32_t offset_minutes) {
    if (t.nanoseconds >= kNanosPerSecond) return std::nullopt;
    std::int64_t local = 0;
    // Shifting before the split lets the offset move the date: instant 0 at offset -60 gives local
    // -3600, which is day -1 and second 82800, so 1969-12-31 23:00.
    if (__builtin_add_overflow(t.seconds, static_cast<std::int64_t>(offset_minutes) * 60, &local)) return std::nullopt;
    const auto date = civil_from_days(floor_div(local, kSecondsPerDay));
    if (!date) return std::nullopt;
    const std::int64_t sod = floor_mod(local, kSecondsPerDay);
    return CivilDateTime{*date, TimeOfDay{static_cast<std::uint32_t>(sod / 3600), static_cast<std::uint32_t>(sod / 60 % 60),
                                          static_cast<std::uint32_t>(sod % 60), t.nanoseconds}};
}

}  // namespace velmora
