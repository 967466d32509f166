#pragma once
// The JSON text pieces every writer of the system shares: numbers in their shortest
// round-trip form, strings escaped and always valid UTF-8, and a dump of nlohmann values
// that cannot throw on bad bytes.
#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace velmora::json_text {

// How an integral double is written: 12.0 as "12.0" (the records' and the wire's form) or "12".
enum class Integral { PointZero, Bare };

// The shortest decimal text that reads back to exactly `value`. Plain notation while the
// decimal exponent lies in -5 < e <= 16 ("0.0001", "1000000000000000.0"), else scientific
// without a plus sign or leading zeros ("1e-7", "1.5e300"). A value that is not finite
// (NaN, infinities) is written as "null", since JSON has no such number.
std::string format_double(double value, Integral integral = Integral::PointZero);
void append_double(std::string& out, double value, Integral integral = Integral::PointZero);

// Appends `text` as a quoted JSON string: '"', '\\' and the control characters
// U+0000..U+001F are escaped (\b \t \n \f \r, else \u00xx); everything else is written as
// it is. Bytes that are not valid UTF-8 are replaced by U+FFFD first.
void append_string(std::string& out, std::string_view text);
std::string quote(std::string_view text);

// Whether `bytes` is well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// `bytes` with every ill-formed sequence replaced by U+FFFD, one per maximal ill-formed
// subpart (the Unicode recommendation), so "a\xF0\x9F\x98" becomes "a\uFFFD".
std::string to_valid_utf8(std::string_view bytes);

// Length of the well-formed sequence that starts at bytes[at] (1..4), or, when it is
// ill-formed, minus the length of its maximal ill-formed subpart (-1..-3). `at` < size.
int utf8_sequence(std::string_view bytes, std::size_t at);

// Compact text of a parsed value, as nlohmann writes it, with invalid UTF-8 in strings
// replaced by U+FFFD in place of the exception nlohmann throws by default.
std::string dump(const nlohmann::json& value);
std::string dump(const nlohmann::ordered_json& value);

}  // namespace velmora::json_text
