/*
 * Turns number text into doubles and integers, giving none when the text does not read in full. A
 * double passes through up to three stages: a single pass for plain cells, then a syntax check
 * that collects digits and exponent for an exact calculation, and last std::from_chars for values
 * that calculation cannot round correctly. The integer readers test each digit against the range
 * before taking it in, so their running values do not overflow. No state is kept between calls.
 */
#include "parser/decimal.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace velmora::parser {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// `lower` must already be in lower case, since only `text` is folded.
bool equals_ignoring_case(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

// Exact powers of ten: every one up to 1e22 is a double without rounding.
constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

}  // namespace

namespace {

// The common cell, "[sign]digits[.digits]" with at most 19 digits whose value and scale are
// exact doubles, read in one pass; anything else is left to the full reader.
std::optional<double> read_plain_decimal(std::string_view text) {
    const char* p = text.data();
    const char* end = p + text.size();
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    // A long digit run may wrap this unsigned value, but such a run has more than 19 digits and is
    // turned away below; nineteen nines still fit in 64 bits.
    std::uint64_t mantissa = 0;
    const char* first = p;
    while (p < end && is_digit(*p)) mantissa = mantissa * 10 + static_cast<std::uint64_t>(*p++ - '0');
    std::size_t digits = static_cast<std::size_t>(p - first);
    std::size_t frac = 0;
    if (p < end && *p == '.') {
        const char* frac_first = ++p;
        while (p < end && is_digit(*p)) mantissa = mantissa * 10 + static_cast<std::uint64_t>(*p++ - '0');
        frac = static_cast<std::size_t>(p - frac_first);
        digits += frac;
    }
    // Integers up to 2^53 are exact doubles, and `frac` must stay an index into kPow10. Leading
    // zeros count towards the 19 digits here, so a long zero-padded cell goes to the full reader.
    if (p != end || digits == 0 || digits > 19 || frac > 22 || mantissa > (std::uint64_t{1} << 53)) return std::nullopt;
    double v = static_cast<double>(mantissa);
    // "12.50" arrives as 1250 with `frac` 2, and 1250 / 100 gives 12.5 with a single rounding.
    if (frac > 0) v /= kPow10[frac];
    return negative ? -v : v;
}

}  // namespace

std::optional<double> read_decimal(std::string_view text) {
    if (auto plain = read_plain_decimal(text)) return plain;
    std::string_view s = text;
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    // A second sign ends here too: "+-5" is refused, and from_chars later sees only text that
    // starts with a digit or a point.
    if (!is_digit(s.front()) && s.front() != '.') {
        if (equals_ignoring_case(s, "inf") || equals_ignoring_case(s, "infinity"))
            return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
        if (equals_ignoring_case(s, "nan")) return std::numeric_limits<double>::quiet_NaN();
        return std::nullopt;
    }

    // Check the whole syntax first, gathering what the exact fast path needs on the way.
    std::size_t i = 0;
    std::uint64_t mantissa = 0;
    int significant = 0;      // digits taken into `mantissa` after leading zeros
    bool truncated = false;   // more significant digits than `mantissa` holds
    std::int64_t scale = 0;   // decimal exponent of the last digit taken into `mantissa`
    std::int64_t lead = std::numeric_limits<std::int64_t>::min();  // exponent of the first non-zero digit
    std::size_t int_digits = 0, frac_digits = 0;
    // Takes the digits from left to right, each with its power of ten. In "12.50e3" the positions
    // run 1, 0, -1, -2, leaving mantissa 1250 and scale -2; exponent 3 then makes `e10` 1 and the
    // result 1250 * 10 = 12500.
    auto take = [&](char c, std::int64_t position) {
        if (c != '0' && lead == std::numeric_limits<std::int64_t>::min()) lead = position;
        // Leading zeros must not use up the 19 places: "0.001" leaves mantissa 1 and scale -3.
        if (significant == 0 && c == '0') return;
        if (significant < 19) {
            mantissa = mantissa * 10 + static_cast<std::uint64_t>(c - '0');
            ++significant;
            scale = position;
        } else if (c != '0') {
            // A dropped zero needs no flag, because `scale` stays at the last digit taken and
            // keeps the magnitude right.
            truncated = true;
        }
    };
    std::size_t int_start = i;
    while (i < s.size() && is_digit(s[i])) ++i;
    int_digits = i - int_start;
    for (std::size_t k = 0; k < int_digits; ++k)
        take(s[int_start + k], static_cast<std::int64_t>(int_digits - 1 - k));
    if (i < s.size() && s[i] == '.') {
        ++i;
        std::size_t frac_start = i;
        while (i < s.size() && is_digit(s[i])) ++i;
        frac_digits = i - frac_start;
        for (std::size_t k = 0; k < frac_digits; ++k) take(s[frac_start + k], -static_cast<std::int64_t>(k + 1));
    }
    if (int_digits == 0 && frac_digits == 0) return std::nullopt;
    std::int64_t exponent = 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        bool exp_negative = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
            exp_negative = s[i] == '-';
            ++i;
        }
        std::size_t exp_start = i;
        while (i < s.size() && is_digit(s[i])) {
            // Growth stops at 1e9, so the exponent stays below 1e10 and the later sums fit, while
            // further digits are still consumed as syntax.
            if (exponent < 1'000'000'000) exponent = exponent * 10 + (s[i] - '0');
            ++i;
        }
        if (i == exp_start) return std::nullopt;
        if (exp_negative) exponent = -exponent;
    }
    if (i != s.size()) return std::nullopt;

    // Zero must leave before `lead` is used, as `lead` still holds its sentinel then. The sign is
    // kept: "-0e5" gives -0.0.
    if (mantissa == 0 && !truncated) return negative ? -0.0 : 0.0;
    // Both operands exact, so one correctly rounded operation gives the correctly rounded value.
    std::int64_t e10 = scale + exponent;
    if (!truncated && mantissa <= (std::uint64_t{1} << 53) && e10 >= -22 && e10 <= 22) {
        double m = static_cast<double>(mantissa);
        double v = e10 >= 0 ? m * kPow10[e10] : m / kPow10[-e10];
        return negative ? -v : v;
    }
    double value = 0.0;
    // `s` has lost its sign, because from_chars refuses a leading "+"; the sign is put back at the
    // end.
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
    // One error code covers both directions and leaves `value` untouched, so the power of the
    // first non-zero digit decides: "1e400" has 0 + 400 and becomes infinity, "1e-400" has -400
    // and becomes zero.
    if (ec == std::errc::result_out_of_range) {
        // Out of range is only ever far above or far below 1.
        value = lead + exponent >= 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (ec != std::errc() || ptr != s.data() + s.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

std::optional<std::int64_t> read_i64(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    // Accumulate toward the negative side, whose range is one larger.
    std::int64_t value = 0;
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    for (char c : text) {
        if (!is_digit(c)) return std::nullopt;
        int d = c - '0';
        // Division truncates toward zero, which gives the lowest `value` that can still take `d`.
        // With 922337203685477580 read so far, a final 8 reaches the minimum exactly and a final 9
        // is refused.
        if (value < (kMin + d) / 10) return std::nullopt;
        value = value * 10 - d;
    }
    if (!negative) {
        // The minimum has no positive counterpart, so negating it would overflow.
        if (value == kMin) return std::nullopt;
        value = -value;
    }
    return value;
}

std::optional<std::int32_t> read_i32(std::string_view text) {
    auto v = read_i64(text);
    if (!v || *v < std::numeric_limits<std::int32_t>::min() || *v > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(*v);
}

std::optional<std::uint64_t> read_unsigned(std::string_view text, std::uint64_t max) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (!is_digit(c)) return std::nullopt;
        auto d = static_cast<std::uint64_t>(c - '0');
        // Testing `d > max` first keeps `max - d` from wrapping. With max 255, "25" followed by 6
        // is refused because 25 > 249 / 10 = 24, while a 5 passes.
        if (d > max || value > (max - d) / 10) return std::nullopt;
        value = value * 10 + d;
    }
    return value;
}

std::int64_t truncate_to_i64(double value) {
    if (std::isnan(value)) return 0;
    // 2^63 is exact as a double; everything at or above it saturates.
    constexpr double kLimit = 9223372036854775808.0;
    // Both ends must be caught before the cast, which is undefined for a double outside the target
    // range.
    if (value >= kLimit) return std::numeric_limits<std::int64_t>::max();
    if (value <= -kLimit) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

}  // namespace velmora::parser
