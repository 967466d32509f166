/*
 * Converts between calendar dates and day counts, and derives from them the millisecond bounds for
 * years -9999 to 9999. Both conversions count years from March inside 400-year eras of 146097
 * days, which puts the leap day last in its year.
 */
#pragma once
// Proleptic Gregorian day arithmetic (days since 1970-01-01), exact for any int32 year.
#include <cstdint>

#include "utc_time.hpp"

namespace velmora::civil_time {

// For 1970-01-01 the year becomes 1969, so era 4, yoe 369, doy 306 and doe 135080; 584388 + 135080
// - 719468 gives 0.
constexpr std::int64_t days_from_civil(std::int64_t y, std::uint32_t m, std::uint32_t d) {
    y -= m <= 2 ? 1 : 0;
    // Subtracting 399 first makes the division round down: year -1 falls in era -1 with yoe 399,
    // so yoe stays in 0..399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t mp = (static_cast<std::int64_t>(m) + 9) % 12;
    const std::int64_t doy = (153 * mp + 2) / 5 + static_cast<std::int64_t>(d) - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

struct Civil {
    std::int64_t year;
    std::uint32_t month;
    std::uint32_t day;
};

// Inverse of days_from_civil; the correction terms in yoe remove leap days before dividing by 365.
constexpr Civil civil_from_days(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const auto d = static_cast<std::uint32_t>(doy - (153 * mp + 2) / 5 + 1);
    const auto m = static_cast<std::uint32_t>(mp < 10 ? mp + 3 : mp - 9);
    return Civil{era * 400 + yoe + (m <= 2 ? 1 : 0), m, d};
}

// Rounds towards minus infinity: floor_div(-1, 86400) is -1, where plain division gives 0.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

// The first and last millisecond of years -9999..9999.
inline constexpr std::int64_t kMinUnixMs = days_from_civil(-9999, 1, 1) * 86'400'000;
inline constexpr std::int64_t kMaxUnixMs = days_from_civil(10000, 1, 1) * 86'400'000 - 1;

constexpr bool in_supported_years(std::int64_t unix_ms) { return unix_ms >= kMinUnixMs && unix_ms <= kMaxUnixMs; }

constexpr UtcTime at_midnight(const CalendarDate& date) {
    return UtcTime{days_from_civil(date.year, date.month, date.day) * 86400, 0};
}

}  // namespace velmora::civil_time
