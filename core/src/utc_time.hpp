#pragma once
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// A proleptic Gregorian calendar date. Years run -9999..9999.
struct CalendarDate {
    std::int32_t year = 1970;
    std::uint32_t month = 1;  // 1..12
    std::uint32_t day = 1;    // 1..31
    auto operator<=>(const CalendarDate&) const = default;
};

// A UTC instant with nanosecond resolution over years -9999..9999: int64 nanoseconds
// alone only reach 1677..2262, so seconds and nanoseconds are kept apart.
struct UtcTime {
    std::int64_t seconds = 0;      // since 1970-01-01T00:00:00Z, floor
    std::uint32_t nanoseconds = 0; // 0..999'999'999, always added to `seconds`
    auto operator<=>(const UtcTime&) const = default;

    static UtcTime from_unix_ms(std::int64_t ms);
    // Floor to whole milliseconds.
    std::int64_t unix_ms() const;
};

}  // namespace velmora
