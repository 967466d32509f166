#pragma once
// The logger's free date and clock texts (XRK "TMD"/"TMT" chunks, the AiM CSV header).
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/utc_time.hpp"

namespace velmora::xrk_parser {

struct ClockTime {
    std::uint32_t hour = 0;    // 0..23
    std::uint32_t minute = 0;  // 0..59
    std::uint32_t second = 0;  // 0..59
    auto operator<=>(const ClockTime&) const = default;
};

// Tries year-month-day, then month/day/year, then day/month/year; the first that yields a
// real calendar date wins.
std::optional<CalendarDate> parse_xrk_date(std::string_view text);

// "h:mm[:ss][ AM|PM]"; a suffix of any other length is ignored.
std::optional<ClockTime> parse_xrk_clock(std::string_view text);

}  // namespace velmora::xrk_parser
