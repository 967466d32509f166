#pragma once
// Text helpers over UTF-8: Unicode white space, case, length, validity, normalisation,
// the invisible-character test of displayed names, and strict number reading.
//
// Functions that take text expect valid UTF-8 unless they say otherwise; ill-formed
// sequences are never read past a string's end.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::text {

// --- Unicode white space, case and length ---

// The Unicode White_Space property.
bool is_white_space(char32_t c);
// Without leading and trailing White_Space characters; a view into `s`. An ill-formed
// sequence stops the trim (it is never trimmed into).
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
inline std::string_view trim(std::string_view s) {
    // Most texts, CSV cells above all, start and end with a visible ASCII character.
    const auto visible = [](char c) { return c > ' ' && static_cast<unsigned char>(c) < 0x80; };
    if (!s.empty() && visible(s.front()) && visible(s.back())) return s;
    return trim_end(trim_start(s));
}
// The parts between runs of White_Space, none empty. Ill-formed bytes are not white space.
std::vector<std::string_view> split_white_space(std::string_view s);
// The byte position of the first White_Space character, or s.size().
std::size_t first_white_space(std::string_view s);

// The full Unicode lower-case mapping, the same for every language ("İ" gives "i̇",
// "ẞ" gives "ß", a final capital sigma gives "ς"). Ill-formed sequences become U+FFFD.
std::string to_lower(std::string_view s);

// Only A-Z and a-z change.
std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

// The parts of `s` around every `separator`: n separators give n + 1 parts, empty ones kept.
std::vector<std::string_view> split(std::string_view s, char separator);

// ASCII letters, and from U+00AA up every code point with the Unicode Alphabetic property.
bool is_alphabetic(char32_t c);

// The number of Unicode scalar values as decode_utf8_lossy reads them: each byte that does
// not start a well-formed sequence counts as one.
std::size_t length(std::string_view s);

// --- UTF-8 ---

struct Utf8Error {
    std::size_t valid_up_to = 0;              // bytes before the first ill-formed sequence
    std::optional<std::size_t> error_len;     // its length (1..3), none when the text ends inside it
    std::string text() const;
    bool operator==(const Utf8Error&) const = default;
};

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
std::expected<void, Utf8Error> validate_utf8(std::string_view s);
std::expected<void, Utf8Error> validate_utf8(std::span<const std::uint8_t> bytes);
bool is_valid_utf8(std::string_view s);
bool is_ascii(std::string_view s);
// The longest prefix of `s` of at most `max_bytes` bytes that does not end inside a sequence
// (it never ends before a continuation byte).
std::string_view cut_at_char_boundary(std::string_view s, std::size_t max_bytes);
std::optional<std::u32string> decode_utf8(std::string_view s);
// Reads any bytes: each byte that does not start a well-formed sequence reads as one U+FFFD,
// so the walk never fails and always advances.
std::u32string decode_utf8_lossy(std::string_view s);
// The scalar value at byte `pos` (pos < s.size()), advancing `pos` past it: one byte for
// one that reads as U+FFFD.
char32_t next_char(std::string_view s, std::size_t& pos);
// Length of the well-formed sequence that starts at s[at] (1..4), or, when it is ill-formed,
// minus the length of its maximal ill-formed subpart (-1..-3). `at` < s.size().
int utf8_sequence(std::string_view s, std::size_t at);
// `s` with every ill-formed sequence replaced by one U+FFFD per maximal ill-formed subpart
// (the Unicode recommendation, which JSON writers follow), so "a\xF0\x9F\x98" becomes
// "a\uFFFD"; decode_utf8_lossy, by contrast, replaces each such byte. append_valid_utf8
// appends the same text to `out`.
std::string to_valid_utf8(std::string_view s);
void append_valid_utf8(std::string& out, std::string_view s);
// Appends the UTF-8 form of a scalar value (a surrogate or a value above U+10FFFF appends U+FFFD).
void append_utf8(std::string& out, char32_t c);
std::string encode_utf8(std::u32string_view s);

// --- Normalisation (ill-formed sequences become U+FFFD) ---

std::string nfc(std::string_view s);
std::string nfd(std::string_view s);

// --- Code point tables ---

// An inclusive range of code points; a table is a sorted list of disjoint ranges.
struct CodePointRange {
    char32_t first;
    char32_t last;
};
bool in_ranges(std::span<const CodePointRange> table, char32_t c);

// --- ASCII characters ---

// Take an int so that a reader's end-of-input marker (-1) and bytes above 0x7F are simply
// not digits.
constexpr bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
// The value of a hex digit of either case, or -1.
constexpr int hex_value(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// --- Display ---

// True for characters that draw nothing when a name is shown: controls, format characters,
// line and paragraph separators, variation selectors, tag characters, the Hangul fillers
// and the braille blank. Ordinary blanks (U+0020, U+00A0, U+3000) are visible.
bool is_invisible_char(char32_t c);

// --- Strict numbers: the whole text, no blanks around ---

// An optional "+" or "-" and one or more decimal digits, within the type's range.
std::optional<std::int64_t> parse_i64_strict(std::string_view s);
std::optional<std::int32_t> parse_i32_strict(std::string_view s);
// An optional "+" and one or more decimal digits ("-0" does not read); the second form
// also refuses a value above `max`.
std::optional<std::uint64_t> parse_u64_strict(std::string_view s);
std::optional<std::uint64_t> parse_u64_strict(std::string_view s, std::uint64_t max);
// An optional sign, then digits with an optional fraction (".5" and "5." read, "." does not)
// and an optional exponent ("e" or "E", an optional sign, digits); or "inf", "infinity" or
// "nan" in any letter case after an optional sign. No hex, no separators. The nearest
// double; a value too large reads as an infinity, one too small as zero.
std::optional<double> parse_f64_strict(std::string_view s);

namespace detail {
// Exact powers of ten: every one up to 1e22 is a double without rounding.
inline constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
}  // namespace detail

// The common number, "[sign]digits[.digits]" with at most 19 digits whose value and scale are
// exact doubles, read in one pass into `out` (then both operands are exact, so the one division
// rounds correctly): the value parse_f64_strict gives. False for anything else, which is left
// to parse_f64_strict. Inline, and without an optional, for readers that meet millions of cells.
[[gnu::always_inline]] inline bool read_plain_decimal(std::string_view text, double& out) {
    const char* p = text.data();
    const std::size_t n = text.size();
    if (n == 0) return false;
    const std::size_t start = (p[0] == '+' || p[0] == '-') ? 1 : 0;
    // One walk over the known length: a digit is taken, the first point remembered, anything
    // else (a second point too) spoils the text. Fewer hard-to-guess branches than a walk that
    // stops at the point and at the end.
    std::uint64_t mantissa = 0;
    std::size_t point = n;
    std::uint32_t spoilt = 0;
    for (std::size_t i = start; i < n; ++i) {
        const std::uint32_t digit = static_cast<std::uint32_t>(static_cast<unsigned char>(p[i])) - '0';
        if (digit < 10) {
            mantissa = mantissa * 10 + digit;
            continue;
        }
        spoilt |= static_cast<std::uint32_t>(p[i] != '.') | static_cast<std::uint32_t>(point != n);
        point = i;
    }
    const std::size_t frac = point == n ? 0 : n - 1 - point;
    const std::size_t digits = n - start - (point == n ? 0 : 1);
    if (spoilt || digits == 0 || digits > 19 || frac > 22 || mantissa > (std::uint64_t{1} << 53)) return false;
    double v = static_cast<double>(mantissa);
    if (frac > 0) v /= detail::kPow10[frac];
    out = p[0] == '-' ? -v : v;
    return true;
}

}  // namespace velmora::text
