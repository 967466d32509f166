/*
 * Turns loosely formatted date and clock texts into checked values, or nullopt when no accepted
 * layout fits. Both parsers trim the text, split it on separators and read the pieces as bounded
 * integers. Dates go through one calendar check for each order tried, while the clock applies its
 * own ranges after the AM/PM shift.
 */
#include "formats/xrk_date.hpp"

#include <limits>
#include <string>
#include <vector>

#include "base/text.hpp"

namespace velmora::xrk_parser {

namespace {

// Plain comparisons do not depend on the locale and are defined for negative char values, unlike
// std::isspace.
bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
    return s;
}

constexpr std::uint64_t kU8 = std::numeric_limits<std::uint8_t>::max();
constexpr std::uint64_t kI32 = std::numeric_limits<std::int32_t>::max();
constexpr std::uint64_t kU32 = std::numeric_limits<std::uint32_t>::max();

std::optional<CalendarDate> make_date(std::optional<std::uint64_t> y, std::optional<std::uint64_t> m,
                                      std::optional<std::uint64_t> d) {
    if (!y || !m || !d) return std::nullopt;
    if (!velmora::is_valid_date(static_cast<std::int64_t>(*y), static_cast<std::uint32_t>(*m), static_cast<std::uint32_t>(*d)))
        return std::nullopt;
    return CalendarDate{static_cast<std::int32_t>(*y), static_cast<std::uint32_t>(*m), static_cast<std::uint32_t>(*d)};
}

}  // namespace

std::optional<CalendarDate> parse_xrk_date(std::string_view text) {
    text = trim(text);
    // The parameter `text` does not hide the namespace here: name lookup before :: ignores
    // variables.
    if (auto p = text::split(text, '-'); p.size() == 3) {
        if (auto d = make_date(text::parse_u64_strict(p[0], kI32), text::parse_u64_strict(p[1], kU8), text::parse_u64_strict(p[2], kU8))) return d;
    }
    auto p = text::split(text, '/');
    if (p.size() != 3) return std::nullopt;
    // Month first wins when both orders are real dates: 03/04/2023 is March 4. 25/12/2023 has no
    // month 25, so it falls through to day first, December 25.
    if (auto d = make_date(text::parse_u64_strict(p[2], kI32), text::parse_u64_strict(p[0], kU8), text::parse_u64_strict(p[1], kU8))) return d;
    // Day first: the day is at most 31 and the month at most 12 before the calendar check.
    auto day = text::parse_u64_strict(p[0], kU8);
    auto month = text::parse_u64_strict(p[1], kU8);
    if (!day || !month || *day > 31 || *month > 12) return std::nullopt;
    return make_date(text::parse_u64_strict(p[2], kI32), month, day);
}

std::optional<ClockTime> parse_xrk_clock(std::string_view text) {
    text = trim(text);
    std::string_view time_part = text;
    std::string suffix;
    if (auto sp = text.find(' '); sp != std::string_view::npos) {
        time_part = text.substr(0, sp);
        for (char c : trim(text.substr(sp + 1))) {
            suffix.push_back((c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c);
        }
    }
    auto pieces = text::split(time_part, ':');
    if (pieces.size() != 2 && pieces.size() != 3) return std::nullopt;
    auto hour = text::parse_u64_strict(pieces[0], kU32);
    auto minute = text::parse_u64_strict(pieces[1], kU32);
    // Stays 0 when the text has only hours and minutes.
    std::optional<std::uint64_t> second = 0;
    if (pieces.size() == 3) second = text::parse_u64_strict(pieces[2], kU32);
    if (!hour || !minute || !second) return std::nullopt;
    if (*minute >= 60 || *second >= 60) return std::nullopt;
    std::uint64_t h = *hour;
    if (suffix.size() == 2) {
        // 1:05 PM becomes 13:05, 12:30 AM becomes 0:30, and 12:00 PM stays 12. An hour already
        // past 12 is left alone, so 13:00 PM is 13:00.
        if (suffix == "PM" && h < 12) h += 12;
        else if (suffix == "AM" && h == 12) h = 0;
    }
    // Checked after the shift, so it covers hours with and without a suffix.
    if (h > 23) return std::nullopt;
    return ClockTime{static_cast<std::uint32_t>(h), static_cast<std::uint32_t>(*minute), static_cast<std::uint32_t>(*second)};
}

}  // namespace velmora::xrk_parser
