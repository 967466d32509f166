/*
 * Converts calendar dates to and from fixed-width text; when reading, layout and digits are
 * checked before any conversion, and the calendar check comes last.
 */
#include "base/iso_date.hpp"

#include <fmt/format.h>

namespace velmora::iso_date {
namespace {

bool digits(std::string_view s) {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Takes only text that digits() has accepted, since nothing is checked here; four characters at
// most, so the sum cannot overflow.
std::uint32_t number(std::string_view s) {
    std::uint32_t n = 0;
    for (char c : s) n = n * 10 + static_cast<std::uint32_t>(c - '0');
    return n;
}

}  // namespace

std::optional<CalendarDate> parse(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    const auto year = text.substr(0, 4), month = text.substr(5, 2), day = text.substr(8, 2);
    if (!digits(year) || !digits(month) || !digits(day)) return std::nullopt;
    const CalendarDate date{static_cast<std::int32_t>(number(year)), number(month), number(day)};
    if (!is_valid_date(date.year, date.month, date.day)) return std::nullopt;
    return date;
}

std::string format(const CalendarDate& date) {
    // Widening to 64 bits first lets even the smallest 32-bit year be negated without overflow.
    if (date.year < 0) return fmt::format("-{:04}-{:02}-{:02}", -static_cast<std::int64_t>(date.year), date.month, date.day);
    return fmt::format("{:04}-{:02}-{:02}", date.year, date.month, date.day);
}

}  // namespace velmora::iso_date
