#pragma once
// UTC instants and proleptic Gregorian calendar arithmetic over years -9999..9999.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

inline constexpr std::int32_t kMinYear = -9999;
inline constexpr std::int32_t kMaxYear = 9999;

// A proleptic Gregorian calendar date. Years run -9999..9999 (year 0 is 1 BC).
struct CalendarDate {
    std::int32_t year = 1970;
    std::uint32_t month = 1;  // 1..12
    std::uint32_t day = 1;    // 1..31
    auto operator<=>(const CalendarDate&) const = default;
};

struct TimeOfDay {
    std::uint32_t hour = 0;         // 0..23
    std::uint32_t minute = 0;       // 0..59
    std::uint32_t second = 0;       // 0..59
    std::uint32_t nanosecond = 0;   // 0..999'999'999
    auto operator<=>(const TimeOfDay&) const = default;
};

// A date and a time of day as read on some clock (UTC or a fixed offset).
struct CivilDateTime {
    CalendarDate date;
    TimeOfDay time;
    auto operator<=>(const CivilDateTime&) const = default;
};

bool is_leap_year(std::int64_t year);
// 0 for a month outside 1..12.
std::uint32_t days_in_month(std::int64_t year, std::uint32_t month);
// True when the proleptic Gregorian date exists (any year).
bool is_valid_date(std::int64_t year, std::uint32_t month, std::uint32_t day);

// Days since 1970-01-01 (negative before it). Exact for every int32 year; the date must be valid.
std::int64_t days_from_civil(const CalendarDate& date);
// The date `days` after 1970-01-01, or none when its year lies outside -9999..9999.
std::optional<CalendarDate> civil_from_days(std::int64_t days);

// A UTC instant with nanosecond resolution over years -9999..9999: int64 nanoseconds
// alone only reach 1677..2262, so seconds and nanoseconds are kept apart.
struct UtcTime {
    std::int64_t seconds = 0;      // since 1970-01-01T00:00:00Z, floor
    std::uint32_t nanoseconds = 0; // 0..999'999'999, always added to `seconds`
    auto operator<=>(const UtcTime&) const = default;

    // -9999-01-01T00:00:00Z and 9999-12-31T23:59:59.999999999Z.
    static constexpr UtcTime min() { return UtcTime{-377'705'116'800, 0}; }
    static constexpr UtcTime max() { return UtcTime{253'402'300'799, 999'999'999}; }

    static UtcTime from_unix_ms(std::int64_t ms);
    static UtcTime from_unix_ns(std::int64_t ns);
    // None when the date is invalid, the time of day out of its ranges or the instant
    // outside years -9999..9999.
    static std::optional<UtcTime> from_civil(const CivilDateTime& civil);

    // Floor to whole milliseconds; saturates at the int64 range (never reached inside the years).
    std::int64_t unix_ms() const;
    // Between min() and max(), with nanoseconds below one second.
    bool in_range() const;
};

// `t` moved by a signed amount; none when the result leaves years -9999..9999.
std::optional<UtcTime> add_nanoseconds(UtcTime t, std::int64_t ns);
std::optional<UtcTime> add_seconds(UtcTime t, std::int64_t s);
std::optional<UtcTime> add_ms(UtcTime t, std::int64_t ms);

// The calendar date and time of `t` on a clock `offset_minutes` ahead of UTC; none when
// that wall time's year lies outside -9999..9999.
std::optional<CivilDateTime> to_civil(UtcTime t, std::int32_t offset_minutes = 0);

// An instant together with the UTC offset it was written with (RFC 3339 texts keep theirs).
struct OffsetDateTime {
    UtcTime utc;
    std::int32_t offset_minutes = 0;  // the wall clock is this far ahead of UTC
    auto operator<=>(const OffsetDateTime&) const = default;
};

}  // namespace velmora
