#pragma once
// How CSV cells read as numbers, lap times and sample times. A cell that does not read gives
// none; these never fail. Cells are trimmed of Unicode white space first.
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/utc_time.hpp"

namespace velmora::parser {

// Empty, "-" and "nan" (any letter case) give none; infinities read.
std::optional<double> parse_optional_f64(std::string_view cell);

// A double truncated toward zero, saturated to 32 bits, NaN giving 0; empty and "-" give none.
std::optional<std::int32_t> parse_optional_i32(std::string_view cell);

// Milliseconds: an integer is milliseconds, a decimal is seconds, "m:ss.sss" is minutes and
// seconds (the two parts untrimmed).
std::optional<std::int64_t> parse_lap_time_to_ms(std::string_view cell);

// base + the cell's time: seconds, "m:s" (further parts ignored) or "h:m:s"; none when it does
// not read or leaves the representable years.
std::optional<UtcTime> parse_time_value(std::string_view cell, UtcTime base);

}  // namespace velmora::parser
