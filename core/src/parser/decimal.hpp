#pragma once
// The strict number syntax of CSV cells and header values. A double is an optional sign and
// digits with an optional fraction (".5" and "5." too) and exponent, or "inf", "infinity" or
// "nan" in any letter case with an optional sign; an integer is an optional sign and digits.
// Nothing else reads: no blanks around, no hex, no thousands separators. Magnitudes beyond the
// double range read as an infinity, below it as zero.
#include <cstdint>
#include <optional>
#include <string_view>

namespace velmora::parser {

std::optional<double> read_decimal(std::string_view text);

// Optional "+" or "-", then decimal digits, within the type's range.
std::optional<std::int64_t> read_i64(std::string_view text);
std::optional<std::int32_t> read_i32(std::string_view text);
// Optional "+", then decimal digits, at most `max`.
std::optional<std::uint64_t> read_unsigned(std::string_view text, std::uint64_t max);

// Truncation toward zero into 64 bits, saturated at both ends; NaN gives 0.
std::int64_t truncate_to_i64(double value);

}  // namespace velmora::parser
