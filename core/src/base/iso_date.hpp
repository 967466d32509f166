#pragma once
// Calendar dates as the library stores them and the local API sends them: "YYYY-MM-DD".
#include <optional>
#include <string>
#include <string_view>

#include "base/utc_time.hpp"

namespace velmora::iso_date {

// Exactly four year digits, "-", two month digits, "-", two day digits, nothing around
// them, and a day that exists in that month ("2023-02-29" does not read).
std::optional<CalendarDate> parse(std::string_view text);

// "YYYY-MM-DD" with the year zero-padded to four digits; a year below 0 gets its sign.
std::string format(const CalendarDate& date);

}  // namespace velmora::iso_date
