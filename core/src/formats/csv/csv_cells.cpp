/*
 * Turns the text of single cells into optional numbers, lap times and date-times. Each reader
 * trims its cell, then tries one reading after another and takes the first that succeeds, so the
 * order of the attempts decides the unit a cell is read in. Lap times are summed as integers
 * through truncate_sum, while sample times are summed as a double of seconds and handed to
 * shift_by_seconds. No state is kept between calls.
 */
#include "formats/csv/csv_cells.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include "base/numeric.hpp"
#include "formats/csv/csv_time.hpp"
#include "base/text.hpp"

namespace velmora::parser {

namespace {

bool is_nan_text(std::string_view s) {
    return s.size() == 3 && (s[0] == 'n' || s[0] == 'N') && (s[1] == 'a' || s[1] == 'A') &&
           (s[2] == 'n' || s[2] == 'N');
}

// trunc(a + b) for an integer a and a double b, saturated to 64 bits, without the rounding
// that adding a large integer to a double would bring.
std::int64_t truncate_sum(std::int64_t a, double b) {
    // NaN is not finite either and fails b > 0, so without this test it would give the 64-bit
    // minimum.
    if (std::isnan(b)) return 0;
    if (!std::isfinite(b)) return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    double whole = std::trunc(b);
    double frac = b - whole;  // exact
    std::int64_t w = numeric::saturating_cast<std::int64_t>(whole);
    std::int64_t sum = 0;
    // A sum overflows only when both terms have the same sign, so the sign of a tells which end to
    // saturate to.
    if (__builtin_add_overflow(a, w, &sum))
        return a > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    // The fraction moves a result toward zero by one only when it points against the sum's sign.
    if (frac < 0 && sum > 0) return sum - 1;
    // For a = -60000 and b = 500.5 the integer sum is -59500, but the exact sum -59499.5 truncates
    // to -59499.
    if (frac > 0 && sum < 0) return sum + 1;
    return sum;
}

}  // namespace

std::optional<double> parse_optional_f64(std::string_view cell) {
    cell = text::trim(cell);
    if (cell.empty() || cell == "-" || is_nan_text(cell)) return std::nullopt;
    return text::parse_f64_strict(cell);
}

std::optional<std::int32_t> parse_optional_i32(std::string_view cell) {
    cell = text::trim(cell);
    if (cell.empty() || cell == "-") return std::nullopt;
    // Unlike in parse_optional_f64, "nan" is not filtered out beforehand. A decimal loses its
    // fraction: "12.9" gives 12.
    auto v = text::parse_f64_strict(cell);
    if (!v) return std::nullopt;
    return numeric::saturating_cast<std::int32_t>(*v);
}

std::optional<std::int64_t> parse_lap_time_to_ms(std::string_view cell) {
    cell = text::trim(cell);
    if (cell.empty()) return std::nullopt;
    // Must come before the decimal reading, which would take whole milliseconds for seconds: "90"
    // is 90 ms, "90.0" is 90000 ms.
    if (auto ms = text::parse_i64_strict(cell)) return ms;
    if (auto seconds = text::parse_f64_strict(cell)) return numeric::saturating_cast<std::int64_t>(*seconds * 1000.0);
    auto parts = text::split(cell, ':');
    // There is no hour form here. "1:30.5" gives 60000 + 30500 = 90500 ms.
    if (parts.size() != 2) return std::nullopt;
    auto minutes = text::parse_i64_strict(parts[0]);
    auto seconds = text::parse_f64_strict(parts[1]);
    if (!minutes || !seconds) return std::nullopt;
    std::int64_t minute_ms = 0;
    if (__builtin_mul_overflow(*minutes, std::int64_t{60'000}, &minute_ms))
        minute_ms = *minutes > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return truncate_sum(minute_ms, *seconds * 1000.0);
}

std::optional<UtcTime> parse_time_value(std::string_view cell, UtcTime base) {
    cell = text::trim(cell);
    if (cell.empty()) return std::nullopt;
    if (auto seconds = text::parse_f64_strict(cell)) return shift_by_seconds(base, *seconds);
    auto parts = text::split(cell, ':');
    if (parts.size() < 2) return std::nullopt;
    double offset = 0.0;
    // Only exactly three parts bring in hours; "1:02:03.5" is 3.5 + 3600 + 120 = 3723.5 seconds.
    // Four parts take the other branch, so "1:2:3:4" is 62 seconds.
    if (parts.size() == 3) {
        auto h = text::parse_i64_strict(parts[0]);
        auto m = text::parse_i64_strict(parts[1]);
        auto s = text::parse_f64_strict(parts[2]);
        if (!h || !m || !s) return std::nullopt;
        offset = *s + static_cast<double>(*h) * 3600.0 + static_cast<double>(*m) * 60.0;
    } else {
        auto m = text::parse_i64_strict(parts[0]);
        auto s = text::parse_f64_strict(parts[1]);
        if (!m || !s) return std::nullopt;
        offset = *s + static_cast<double>(*m) * 60.0;
    }
    return shift_by_seconds(base, offset);
}

}  // namespace velmora::parser
