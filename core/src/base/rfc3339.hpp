#pragma once
// RFC 3339 date-time texts: the three written forms and the reader.
//
//   Fraction::Millis   "2024-05-01T10:00:00.250Z"  always three digits (stored and wire times)
//   Fraction::Trimmed  "2024-05-01T10:00:00.25Z"   the fraction only when not zero, no trailing zeros
//   Fraction::None     "2024-05-01T10:00:00Z"      whole seconds (a fraction is cut off, never rounded)
//
// A zero offset is written "Z", any other as "+hh:mm" or "-hh:mm". Years before 0 are
// written with a sign and four digits ("-0001-12-31T00:00:00Z"), which RFC 3339 itself
// cannot carry: callers whose readers expect plain RFC 3339 ask for Years::FourDigit.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/utc_time.hpp"

namespace velmora::rfc3339 {

enum class Fraction { Millis, Trimmed, None };

enum class Years {
    Signed,     // -9999..9999
    FourDigit,  // 0..9999, what RFC 3339 allows
};

// None when the wall time's year lies outside the chosen range, the instant outside
// -9999..9999, or the offset is not within -23:59..+23:59.
std::optional<std::string> format(const OffsetDateTime& t, Fraction fraction, Years years = Years::Signed);
std::optional<std::string> format(UtcTime t, Fraction fraction, Years years = Years::Signed);

// How the letters between the parts are read.
enum class Letters {
    Upper,    // "T" and "Z" only
    Relaxed,  // also "t" and "z", and a space for the "T", as RFC 3339's notes allow
};

// Reads "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+hh:mm|-hh:mm)", the letters as `letters` says.
// A fraction may have any number of digits; digits past the ninth are dropped, which rounds
// the instant down, also before 1970. A leap second (":60") reads as the following second.
// An offset of "-00:00" reads as UTC. Years::Signed also reads the signed year form written
// above. None when the text is anything else or the instant lies outside -9999..9999.
std::optional<OffsetDateTime> parse(std::string_view text, Years years = Years::FourDigit,
                                    Letters letters = Letters::Upper);

// Milliseconds since 1970 (rounded down) of an RFC 3339 text, or none.
std::optional<std::int64_t> parse_unix_ms(std::string_view text);

}  // namespace velmora::rfc3339
