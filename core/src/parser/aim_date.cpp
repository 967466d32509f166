/*
 * Reads a date written as month name, day and year, such as "Saturday, March 9, 2024", into a
 * calendar date. It drops a leading weekday, splits the rest at white space and checks each part;
 * the first failure yields none. Parts after the third are ignored.
 */
#include "parser/aim_date.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <string>

#include "parser/decimal.hpp"
#include "parser/unicode_text.hpp"
#include "xrk_date.hpp"

namespace velmora::parser {

namespace {

constexpr std::array<std::string_view, 12> kMonths{
    "january", "february", "march",     "april",   "may",      "june",
    "july",    "august",   "september", "october", "november", "december",
};

}  // namespace

std::optional<CalendarDate> parse_aim_date(std::string_view text) {
    // A leading weekday goes when what follows its comma starts with a letter.
    if (auto comma = text.find(','); comma != std::string_view::npos) {
        std::string_view after = trim_unicode(text.substr(comma + 1));
        // In "March 9, 2024" the text after the comma starts with a digit, so the whole text is
        // kept.
        if (auto first = first_code_point(after); first && is_alphabetic(*first)) text = after;
    }
    auto parts = split_unicode_whitespace(text);
    if (parts.size() < 3) return std::nullopt;

    std::string month_name = to_lower_unicode(parts[0]);
    std::uint32_t month = 0;
    for (std::size_t i = 0; i < kMonths.size(); ++i) {
        if (month_name == kMonths[i]) month = static_cast<std::uint32_t>(i + 1);
    }
    // Zero means no month matched. Only full English names do, so "mar" yields none.
    if (month == 0) return std::nullopt;

    std::string_view day_text = parts[1];
    while (!day_text.empty() && day_text.back() == ',') day_text.remove_suffix(1);
    auto day = read_unsigned(day_text, std::numeric_limits<std::uint8_t>::max());
    auto year = read_i32(parts[2]);
    if (!day || !year || *year < -9999 || *year > 9999) return std::nullopt;
    // The reads above let a day such as April 31 through; this check is what judges the day
    // against its month and year.
    if (!velmora::is_valid_date(*year, month, static_cast<std::uint32_t>(*day))) return std::nullopt;
    return CalendarDate{*year, month, static_cast<std::uint32_t>(*day)};
}

}  // namespace velmora::parser
