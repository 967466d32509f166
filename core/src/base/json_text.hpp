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

// The longest text write_double writes ("-1.2345678901234567e-308" and the like).
inline constexpr std::size_t kMaxDoubleChars = 32;
// The text of append_double written at `at`, which has room for kMaxDoubleChars; answers
// the end of the text. For writers that fill a buffer of their own.
char* write_double(char* at, double value, Integral integral = Integral::PointZero);

// Appends `text` as a quoted JSON string: '"', '\\' and the control characters
// U+0000..U+001F are escaped (\b \t \n \f \r, else \u00xx); everything else is written as
// it is. Bytes that are not valid UTF-8 are replaced by U+FFFD first (text::to_valid_utf8).
void append_string(std::string& out, std::string_view text);
std::string quote(std::string_view text);

// Compact text of a parsed value, as nlohmann writes it, with invalid UTF-8 in strings
// replaced by U+FFFD in place of the exception nlohmann throws by default.
std::string dump(const nlohmann::json& value);
std::string dump(const nlohmann::ordered_json& value);

// Compact text of a parsed value in the system's own form: doubles as append_double writes
// them (so 12.0 stays "12.0" and a NaN is null), strings as append_string, objects in their
// key order (sorted, for nlohmann::json). Cannot fail.
void append_compact(std::string& out, const nlohmann::json& value);
std::string compact(const nlohmann::json& value);

// Appends the compact text of the JSON `text` holds, byte for byte what append_compact writes
// of json::parse(text), without building the value; false, with nothing appended, when the
// text does not parse.
bool append_compact_of_text(std::string& out, std::string_view text);

}  // namespace velmora::json_text
