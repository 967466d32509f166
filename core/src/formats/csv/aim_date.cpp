/*
 * Reads a header date by dropping a leading weekday, then splitting the rest at white space into
 * month, day and year. Each part is checked in turn and the first failure gives nullopt; parts
 * after the third are ignored.
 */
#include "formats/csv/aim_date.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <string>

#include "base/text.hpp"
#include "formats/xrk_date.hpp"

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
        std::string_view after = text::trim(text.substr(comma + 1));
        // In "Saturday, March 15, 2025" the first comma is followed by "M", so the text becomes
        // "March 15, 2025". In "March 15, 2025" it is followed by "2", so nothing is cut and the
        // month stays.
        std::size_t first = 0;
        if (!after.empty() && text::is_alphabetic(text::next_char(after, first))) text = after;
    }
    auto parts = text::split_white_space(text);
    if (parts.size() < 3) return std::nullopt;

    std::string month_name = text::to_lower(parts[0]);
    std::uint32_t month = 0;
    for (std::size_t i = 0; i < kMonths.size(); ++i) {
        if (month_name == kMonths[i]) month = static_cast<std::uint32_t>(i + 1);
    }
    if (month == 0) return std::nullopt;

    std::string_view day_text = parts[1];
    while (!day_text.empty() && day_text.back() == ',') day_text.remove_suffix(1);
    // The bound of 255 keeps the later casts lossless; a day such as 31 in April is left for
    // is_valid_date to refuse.
    auto day = text::parse_u64_strict(day_text, std::numeric_limits<std::uint8_t>::max());
    auto year = text::parse_i32_strict(parts[2]);
    if (!day || !year || *year < -9999 || *year > 9999) return std::nullopt;
    if (!velmora::is_valid_date(*year, month, static_cast<std::uint32_t>(*day))) return std::nullopt;
    return CalendarDate{*year, month, static_cast<std::uint32_t>(*day)};
}

}  // namespace velmora::parser
