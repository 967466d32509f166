#pragma once
// The English date texts of AiM CSV headers: "March 15, 2025", with or without a leading
// weekday ("Saturday, March 15, 2025") and the comma after the day.
#include <optional>
#include <string_view>

#include "base/utc_time.hpp"

namespace velmora::parser {

// Full month names only, in any letter case; the date must exist in years -9999..9999.
std::optional<CalendarDate> parse_aim_date(std::string_view text);

}  // namespace velmora::parser
