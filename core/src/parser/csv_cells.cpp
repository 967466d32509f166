/*
 * Turns the text cells of a CSV table into optional numbers, lap times in milliseconds and points
 * in time. Each reader trims its cell and gives none for an empty one; the two time readers try a
 * plain number before they split at colons. Minute arithmetic on lap times saturates at the 64-bit
 * limits instead of overflowing.
 */
#include "parser/csv_cells.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include "parser/csv_time.hpp"
#include "parser/decimal.hpp"
#include "parser/unicode_text.hpp"

namespace velmora::parser {

namespace {

bool is_nan_text(std::string_view s) {
    return s.size() == 3 && (s[0] == 'n' || s[0] == 'N') && (s[1] == 'a' || s[1] == 'A') &&
           (s[2] == 'n' || s[2] == 'N');
}

// Empty parts are kept: ":30" gives "" and "30", and text without a colon gives one part. The
// callers rely on the count to tell the formats apart.
std::vector<std::string_view> split_colons(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        auto at = s.find(':', start);
        if (at == std::string_view::npos) {
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, at - start));
        start = at + 1;
    }
}

// trunc(a + b) for an integer a and a double b, saturated to 64 bits, without the rounding
// that adding a large integer to a double would bring.
std::int64_t truncate_sum(std::int64_t a, double b) {
    // A NaN makes the whole result 0, whatever a is.
    if (std::isnan(b)) return 0;
    if (!std::isfinite(b)) return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    double whole = std::trunc(b);
    double frac = b - whole;  // exact
    std::int64_t w = truncate_to_i64(whole);
    std::int64_t sum = 0;
    // A sum can overflow only when both terms have the same sign, so the sign of a tells which
    // limit to return.
    if (__builtin_add_overflow(a, w, &sum))
        return a > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    // The fraction moves a result toward zero by one only when it points against the sum's sign.
    if (frac < 0 && sum > 0) return sum - 1;
    // For -60000 + 0.5 the whole parts sum to -60000, but -59999.5 truncates to -59999, one
    // higher. A sum of 0 needs no step, since a fraction alone truncates to 0.
    if (frac > 0 && sum < 0) return sum + 1;
    return sum;
}

}  // namespace

std::optional<double> parse_optional_f64(std::string_view cell) {
    cell = trim_unicode(cell);
    if (cell.empty() || cell == "-" || is_nan_text(cell)) return std::nullopt;
    return read_decimal(cell);
}

std::optional<std::int32_t> parse_optional_i32(std::string_view cell) {
    cell = trim_unicode(cell);
    if (cell.empty() || cell == "-") return std::nullopt;
    auto v = read_decimal(cell);
    if (!v) return std::nullopt;
    // NaN and out-of-range values are settled before the cast at the end, where they would be
    // undefined behaviour. Both limits are exact as doubles.
    if (std::isnan(*v)) return 0;
    double t = std::trunc(*v);
    if (t >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (t <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(t);
}

std::optional<std::int64_t> parse_lap_time_to_ms(std::string_view cell) {
    cell = trim_unicode(cell);
    if (cell.empty()) return std::nullopt;
    // The order of these two reads decides the unit: a whole number is taken as milliseconds, a
    // decimal as seconds. "83" is 83 ms, while "83.5" is 83500 ms.
    if (auto ms = read_i64(cell)) return ms;
    if (auto seconds = read_decimal(cell)) return truncate_to_i64(*seconds * 1000.0);
    auto parts = split_colons(cell);
    // Only minutes and seconds are accepted: "1:23.5" gives 60000 + 23500 = 83500, and "1:02:03"
    // gives none.
    if (parts.size() != 2) return std::nullopt;
    auto minutes = read_i64(parts[0]);
    auto seconds = read_decimal(parts[1]);
    if (!minutes || !seconds) return std::nullopt;
    std::int64_t minute_ms = 0;
    if (__builtin_mul_overflow(*minutes, std::int64_t{60'000}, &minute_ms))
        minute_ms = *minutes > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return truncate_sum(minute_ms, *seconds * 1000.0);
}

std::optional<UtcTime> parse_time_value(std::string_view cell, UtcTime base) {
    cell = trim_unicode(cell);
    if (cell.empty()) return std::nullopt;
    // A plain number is an offset in seconds from base, not a time of day.
    if (auto seconds = read_decimal(cell)) return shift_by_seconds(base, *seconds);
    auto parts = split_colons(cell);
    if (parts.size() < 2) return std::nullopt;
    double offset = 0.0;
    if (parts.size() == 3) {
        auto h = read_i64(parts[0]);
        auto m = read_i64(parts[1]);
        auto s = read_decimal(parts[2]);
        if (!h || !m || !s) return std::nullopt;
        // "1:02:03.5" gives 3.5 + 3600 + 120 = 3723.5 seconds after base.
        offset = *s + static_cast<double>(*h) * 3600.0 + static_cast<double>(*m) * 60.0;
    } else {
        auto m = read_i64(parts[0]);
        auto s = read_decimal(parts[1]);
        if (!m || !s) return std::nullopt;
        offset = *s + static_cast<double>(*m) * 60.0;
    }
    return shift_by_seconds(base, offset);
}

}  // namespace velmora::parser
