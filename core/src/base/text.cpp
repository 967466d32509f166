/*
 * Reads, checks, converts and writes UTF-8 text, and turns strict decimal text into numbers.
 * decode_at holds the rules for a well-formed sequence; validation, trimming, lossy reading and
 * replacement build on it and differ in how far they advance after an error. ASCII is handled
 * directly where that gives the same answer, while other case mapping, normalisation and character
 * properties go to ICU. The functions share no mutable state, and those that return string views
 * point into the caller's text, which must outlive them.
 */
#include "base/text.hpp"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>

namespace velmora::text {

namespace {

struct Decoded {
    char32_t c;
    std::size_t len;
};

// The width a lead byte announces; 0 for a byte that cannot start a sequence.
std::size_t utf8_width(std::uint8_t b) {
    if (b < 0x80) return 1;
    // C0 and C1 are left out because they could only start overlong forms of ASCII, and F5 and
    // above because they would pass U+10FFFF. Continuation bytes end up at 0 too.
    if (b >= 0xc2 && b <= 0xdf) return 2;
    if (b >= 0xe0 && b <= 0xef) return 3;
    if (b >= 0xf0 && b <= 0xf4) return 4;
    return 0;
}

bool is_continuation(std::uint8_t b) { return (b & 0xc0) == 0x80; }

// The sequence at `pos`: a scalar value, or the error of the maximal ill-formed prefix
// (1..3 bytes, or none when the text ends inside a sequence that was well-formed so far).
std::expected<Decoded, std::optional<std::size_t>> decode_at(std::string_view s, std::size_t pos) {
    // Plain char may be signed, so bytes are read as unsigned before they are compared with values
    // from 0x80 up.
    const auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
    const std::uint8_t b0 = at(pos);
    const std::size_t width = utf8_width(b0);
    if (width == 1) return Decoded{b0, 1};
    if (width == 0) return std::unexpected(std::optional<std::size_t>(1));
    const std::size_t left = s.size() - pos;
    // No length in the error means the text ended too early. The second byte is still checked
    // before the later length tests, so a final "E0 80" is an error of one byte, not an incomplete
    // sequence.
    if (left < 2) return std::unexpected(std::nullopt);
    const std::uint8_t b1 = at(pos + 1);
    // The second byte's allowed range excludes overlong forms, surrogates and values past U+10FFFF.
    std::uint8_t lo = 0x80, hi = 0xbf;
    // E0 80..9F would encode values below U+0800, ED A0..BF surrogates, F0 80..8F values below
    // U+10000, and F4 90..BF values above U+10FFFF.
    if (b0 == 0xe0) lo = 0xa0;
    else if (b0 == 0xed) hi = 0x9f;
    else if (b0 == 0xf0) lo = 0x90;
    else if (b0 == 0xf4) hi = 0x8f;
    if (b1 < lo || b1 > hi) return std::unexpected(std::optional<std::size_t>(1));
    if (width == 2) return Decoded{static_cast<char32_t>((b0 & 0x1f) << 6 | (b1 & 0x3f)), 2};
    if (left < 3) return std::unexpected(std::nullopt);
    const std::uint8_t b2 = at(pos + 2);
    if (!is_continuation(b2)) return std::unexpected(std::optional<std::size_t>(2));
    // For E2 82 AC the parts are 0x2000, 0x80 and 0x2C, which together give U+20AC.
    if (width == 3) return Decoded{static_cast<char32_t>((b0 & 0x0f) << 12 | (b1 & 0x3f) << 6 | (b2 & 0x3f)), 3};
    if (left < 4) return std::unexpected(std::nullopt);
    const std::uint8_t b3 = at(pos + 3);
    if (!is_continuation(b3)) return std::unexpected(std::optional<std::size_t>(3));
    return Decoded{static_cast<char32_t>((b0 & 0x07) << 18 | (b1 & 0x3f) << 12 | (b2 & 0x3f) << 6 | (b3 & 0x3f)), 4};
}

// The number of ASCII bytes at the front of p[0, n), eight at a time while they last.
std::size_t ascii_prefix(const char* p, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t word;
        // memcpy reads the word without needing p + i to be aligned. The mask tests the top bit of
        // all eight bytes, so byte order does not matter; the loop below then finds the exact
        // byte.
        std::memcpy(&word, p + i, 8);
        if (word & 0x8080808080808080ULL) break;
    }
    while (i < n && static_cast<unsigned char>(p[i]) < 0x80) ++i;
    return i;
}

bool is_ascii_space(std::uint8_t b) { return b == ' ' || (b >= 0x09 && b <= 0x0D); }

// ICU counts in int32; longer texts go through in pieces cut at code point starts.
template <class F>
std::string by_icu_pieces(std::string_view s, F&& convert) {
    // 2^30 bytes fit in an int32, and the UTF-16 form has no more units than the UTF-8 text has
    // bytes.
    constexpr std::size_t kPiece = 1u << 30;
    std::string out;
    while (!s.empty()) {
        std::size_t n = std::min(s.size(), kPiece);
        while (n < s.size() && n > 0 && is_continuation(static_cast<std::uint8_t>(s[n]))) --n;
        // When the bytes back to the start are all continuation bytes, the walk ends at 0. Taking
        // a whole piece anyway keeps the outer loop advancing.
        if (n == 0) n = std::min(s.size(), kPiece);
        icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<std::int32_t>(n)));
        // toUTF8String appends, so the converted pieces collect in `out` in their order.
        convert(u).toUTF8String(out);
        s.remove_prefix(n);
    }
    return out;
}

// `instance` is one of ICU's getters for a shared normaliser, which ICU owns and which must not be
// deleted. If the getter fails, the text comes back unchanged.
std::string normalize(std::string_view s, const icu::Normalizer2* (*instance)(UErrorCode&)) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = instance(status);
    if (U_FAILURE(status) || n == nullptr) return std::string(s);
    return by_icu_pieces(s, [&](icu::UnicodeString& u) -> icu::UnicodeString {
        UErrorCode st = U_ZERO_ERROR;
        icu::UnicodeString r = n->normalize(u, st);
        // A piece that ICU cannot normalise goes through in its unnormalised form.
        return U_FAILURE(st) ? u : r;
    });
}

// Must stay sorted and disjoint, because in_ranges does a binary search on it. The second range
// stops at U+009F so that the no-break space U+00A0 counts as visible.
constexpr CodePointRange kInvisible[] = {
    {0x0000, 0x001F},   {0x007F, 0x009F},   {0x00AD, 0x00AD},   {0x034F, 0x034F},   {0x0600, 0x0605},
    {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},
    {0x115F, 0x1160},   {0x17B4, 0x17B5},   {0x180B, 0x180F},   {0x200B, 0x200F},   {0x2028, 0x202E},
    {0x2060, 0x206F},   {0x2800, 0x2800},   {0x3164, 0x3164},   {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF},
    {0xFFA0, 0xFFA0},   {0xFFF0, 0xFFFC},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F},
    {0x13441, 0x13442}, {0x16FE4, 0x16FE4}, {0x1BCA0, 0x1BCA3}, {0x1D159, 0x1D159}, {0x1D173, 0x1D17A},
    {0xE0000, 0xE0FFF},
};

// Reads plain digits up to `limit`, with no sign; empty text and any other character give nullopt.
// Leading zeros are accepted.
template <class U>
std::optional<U> read_digits(std::string_view d, U limit) {
    if (d.empty()) return std::nullopt;
    U v = 0;
    for (char c : d) {
        if (c < '0' || c > '9') return std::nullopt;
        const U digit = static_cast<U>(c - '0');
        // Tests before multiplying, so v never wraps. With limit 2147483647 and v = 214748364,
        // digit 7 passes (2147483640 / 10 equals v) and digit 8 is refused (2147483639 / 10 is
        // 214748363). The first test keeps limit - digit from wrapping when the limit is below 9.
        if (digit > limit || v > (limit - digit) / 10) return std::nullopt;
        v = static_cast<U>(v * 10 + digit);
    }
    return v;
}

template <class I>
std::optional<I> parse_signed(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    using U = std::make_unsigned_t<I>;
    // The negative side reaches one further: for 32 bits, 2147483648 is allowed after "-" but not
    // without it.
    const U max_magnitude = negative ? static_cast<U>(std::numeric_limits<I>::max()) + 1u
                                     : static_cast<U>(std::numeric_limits<I>::max());
    const auto m = read_digits<U>(s, max_magnitude);
    if (!m) return std::nullopt;
    if (!negative) return static_cast<I>(*m);
    // "-0" needs its own answer, since *m - 1 would wrap around.
    if (*m == 0) return I{0};
    // Negating in two steps stays within the type: 2147483648 becomes -2147483647 - 1, though
    // +2147483648 has no int32 form.
    return static_cast<I>(-static_cast<I>(*m - 1u) - 1);
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool is_white_space(char32_t c) {
    if (c < 0x80) return is_ascii_space(static_cast<std::uint8_t>(c));
    return u_isUWhiteSpace(static_cast<UChar32>(c));
}

std::string_view trim_start(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        if (const auto b = static_cast<std::uint8_t>(s[i]); b < 0x80) {
            if (!is_ascii_space(b)) break;
            ++i;
            continue;
        }
        const auto d = decode_at(s, i);
        // Decoding errors stop the trim, so ill-formed bytes stay in the result.
        if (!d || !is_white_space(d->c)) break;
        i += d->len;
    }
    return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
    std::size_t end = s.size();
    while (end > 0) {
        if (const auto b = static_cast<std::uint8_t>(s[end - 1]); b < 0x80) {
            if (!is_ascii_space(b)) break;
            --end;
            continue;
        }
        // Steps back over continuation bytes to a possible lead byte, looking at no more than four
        // bytes, the longest sequence.
        std::size_t start = end - 1;
        while (start > 0 && end - start < 4 && is_continuation(static_cast<std::uint8_t>(s[start]))) --start;
        const auto d = decode_at(s.substr(0, end), start);
        // The sequence must end exactly at `end`. In E2 80 83 80 the first three bytes are the
        // space U+2003, but the stray 80 after them makes the lengths differ, and nothing is
        // trimmed.
        if (!d || start + d->len != end || !is_white_space(d->c)) break;
        end = start;
    }
    return s.substr(0, end);
}

std::vector<std::string_view> split_white_space(std::string_view s) {
    std::vector<std::string_view> parts;
    // npos means that no part is open. In "a  b" the first blank closes "a", the second finds
    // nothing open and adds no empty part.
    std::size_t start = std::string_view::npos;
    for (std::size_t i = 0; i < s.size();) {
        // next_char moves i past the character, so its start is kept for cutting the part.
        const std::size_t at = i;
        const bool space = is_white_space(next_char(s, i));  // an ill-formed byte reads as U+FFFD
        if (space) {
            if (start != std::string_view::npos) parts.push_back(s.substr(start, at - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = at;
        }
    }
    if (start != std::string_view::npos) parts.push_back(s.substr(start));
    return parts;
}

std::size_t first_white_space(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t at = i;
        if (is_white_space(next_char(s, i))) return at;
    }
    return s.size();
}

std::vector<std::string_view> split(std::string_view s, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const auto at = s.find(separator, start);
        if (at == std::string_view::npos) {
            // The rest after the last separator is a part even when empty: "a,,b" gives "a", ""
            // and "b", and an empty text gives one empty part.
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, at - start));
        start = at + 1;
    }
}

bool is_alphabetic(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) != 0;
}

std::string to_lower(std::string_view s) {
    if (is_ascii(s)) return ascii_lower(s);
    // The root locale keeps the result independent of the machine's language; under Turkish rules
    // "I" would become a dotless "ı". toLower changes the piece in place and returns it.
    return by_icu_pieces(s, [](icu::UnicodeString& u) -> icu::UnicodeString& { return u.toLower(icu::Locale::getRoot()); });
}

// Bytes of multi-byte sequences lie outside A-Z, so they pass unchanged and well-formed UTF-8
// stays well-formed.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    // Folding ASCII case keeps the length, so texts of different sizes cannot match. Bytes outside
    // the ASCII letters must be identical: "É" and "é" differ.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::size_t length(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++n) next_char(s, i);
    return n;
}

std::string Utf8Error::text() const {
    if (error_len) return "invalid UTF-8 sequence of " + std::to_string(*error_len) + " bytes from index " + std::to_string(valid_up_to);
    return "incomplete UTF-8 byte sequence from index " + std::to_string(valid_up_to);
}

// Stops at the first error: "ab\xFF" gives valid_up_to 2 with error_len 1, while "ab\xE2\x82"
// gives valid_up_to 2 with no error_len.
std::expected<void, Utf8Error> validate_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        if (static_cast<std::uint8_t>(s[i]) < 0x80) {
            // The current byte is ASCII, so the prefix is at least 1 long and the loop advances.
            i += ascii_prefix(s.data() + i, s.size() - i);
            continue;
        }
        const auto d = decode_at(s, i);
        if (!d) return std::unexpected(Utf8Error{i, d.error()});
        i += d->len;
    }
    return {};
}

std::expected<void, Utf8Error> validate_utf8(std::span<const std::uint8_t> bytes) {
    return validate_utf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

bool is_valid_utf8(std::string_view s) { return validate_utf8(s).has_value(); }

bool is_ascii(std::string_view s) { return ascii_prefix(s.data(), s.size()) == s.size(); }

std::string_view cut_at_char_boundary(std::string_view s, std::size_t max_bytes) {
    if (s.size() <= max_bytes) return s;
    // Here max_bytes is below s.size(), so s[end] exists. For "a€" (61 E2 82 AC) and a limit of 3,
    // end moves from 3 over 82 to the lead byte at 1, and "a" is left.
    std::size_t end = max_bytes;
    while (end > 0 && is_continuation(static_cast<std::uint8_t>(s[end]))) --end;
    return s.substr(0, end);
}

std::optional<std::u32string> decode_utf8(std::string_view s) {
    std::u32string out;
    // One element per byte is the upper bound, since each scalar value takes at least one byte.
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const auto d = decode_at(s, i);
        if (!d) return std::nullopt;
        out.push_back(d->c);
        i += d->len;
    }
    return out;
}

char32_t next_char(std::string_view s, std::size_t& pos) {
    if (const auto b = static_cast<std::uint8_t>(s[pos]); b < 0x80) {
        ++pos;
        return b;
    }
    const auto d = decode_at(s, pos);
    if (!d) {
        // Advances one byte whatever length the error reports, so a text ending in F0 9F 98 reads
        // as three U+FFFD here, where append_valid_utf8 writes one.
        ++pos;
        return 0xfffd;
    }
    pos += d->len;
    return d->c;
}

std::u32string decode_utf8_lossy(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) out.push_back(next_char(s, i));
    return out;
}

// The sign tells well-formed from ill-formed and the size tells how far to move. The result is
// never 0, which keeps the loop in append_valid_utf8 advancing.
int utf8_sequence(std::string_view s, std::size_t at) {
    const auto d = decode_at(s, at);
    if (d) return static_cast<int>(d->len);
    // A sequence cut off by the end of the text is ill-formed in all the bytes it has.
    return -static_cast<int>(d.error().value_or(s.size() - at));
}

void append_valid_utf8(std::string& out, std::string_view s) {
    constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
    for (std::size_t i = 0; i < s.size();) {
        const int n = utf8_sequence(s, i);
        if (n > 0) {
            out.append(s.substr(i, static_cast<std::size_t>(n)));
            i += static_cast<std::size_t>(n);
        } else {
            out += kReplacement;
            i += static_cast<std::size_t>(-n);
        }
    }
}

std::string to_valid_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    append_valid_utf8(out, s);
    return out;
}

void append_utf8(std::string& out, char32_t c) {
    // The replacement is made before the width is chosen, so such values take the three-byte
    // branch and become EF BF BD.
    if ((c >= 0xd800 && c <= 0xdfff) || c > 0x10ffff) c = 0xfffd;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xc0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    } else if (c < 0x10000) {
        // U+20AC splits into 0x2, 0x02 and 0x2C, which gives E2 82 AC.
        out.push_back(static_cast<char>(0xe0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    } else {
        out.push_back(static_cast<char>(0xf0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    }
}

std::string encode_utf8(std::u32string_view s) {
    std::string out;
    // A lower bound: characters above U+007F take more bytes, and the string grows for them.
    out.reserve(s.size());
    for (char32_t c : s) append_utf8(out, c);
    return out;
}

std::string nfc(std::string_view s) {
    // ASCII text is the same in NFC and NFD, so ICU is not needed.
    if (is_ascii(s)) return std::string(s);
    return normalize(s, &icu::Normalizer2::getNFCInstance);
}

std::string nfd(std::string_view s) {
    if (is_ascii(s)) return std::string(s);
    return normalize(s, &icu::Normalizer2::getNFDInstance);
}

bool in_ranges(std::span<const CodePointRange> table, char32_t c) {
    // Finds the first range that starts above c; the range before it is the one that could hold c.
    // For U+00A0 in kInvisible that is 7F..9F, which ends too early, so the answer is false. An
    // empty table gives false as well.
    const auto it = std::upper_bound(table.begin(), table.end(), c,
                                     [](char32_t v, const CodePointRange& r) { return v < r.first; });
    return it != table.begin() && c <= std::prev(it)->last;
}

bool is_invisible_char(char32_t c) { return in_ranges(kInvisible, c); }

std::optional<std::int64_t> parse_i64_strict(std::string_view s) { return parse_signed<std::int64_t>(s); }
std::optional<std::int32_t> parse_i32_strict(std::string_view s) { return parse_signed<std::int32_t>(s); }

std::optional<std::uint64_t> parse_u64_strict(std::string_view s) {
    return parse_u64_strict(s, std::numeric_limits<std::uint64_t>::max());
}

std::optional<std::uint64_t> parse_u64_strict(std::string_view s, std::uint64_t max) {
    // "-" is left in place, and read_digits then refuses it. A lone "+" leaves no digits and is
    // refused too.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    return read_digits<std::uint64_t>(s, max);
}

// Works in stages: the plain-decimal reader, the words for infinity and NaN, a syntax scan that
// collects up to 19 digits, one exact multiplication or division, and last std::from_chars for the
// rest.
std::optional<double> parse_f64_strict(std::string_view text) {
    if (double plain = 0.0; read_plain_decimal(text, plain)) return plain;
    std::string_view s = text;
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        // from_chars accepts no "+", so the sign is taken off here and applied to the result at
        // the end.
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    if (!is_ascii_digit(s.front()) && s.front() != '.') {
        if (equals_ignoring_ascii_case(s, "inf") || equals_ignoring_ascii_case(s, "infinity"))
            return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
        if (equals_ignoring_ascii_case(s, "nan")) return std::numeric_limits<double>::quiet_NaN();
        return std::nullopt;
    }

    // Check the whole syntax first, gathering what the exact fast path needs on the way.
    std::size_t i = 0;
    // Nineteen decimal digits fit: 10^19 - 1 is below 2^64.
    std::uint64_t mantissa = 0;
    int significant = 0;      // digits taken into `mantissa` after leading zeros
    bool truncated = false;   // more significant digits than `mantissa` holds
    std::int64_t scale = 0;   // decimal exponent of the last digit taken into `mantissa`
    std::int64_t lead = std::numeric_limits<std::int64_t>::min();  // exponent of the first non-zero digit
    std::size_t int_digits = 0, frac_digits = 0;
    // `position` is the digit's power of ten. "0.00123" skips its zeros, sets lead to -3 at the 1,
    // and ends with mantissa 123 and scale -5.
    auto take = [&](char c, std::int64_t position) {
        if (c != '0' && lead == std::numeric_limits<std::int64_t>::min()) lead = position;
        if (significant == 0 && c == '0') return;
        // Once 19 digits are held, later zeros need no record, because scale stays at the last
        // digit taken; a later non-zero digit rules out the exact path.
        if (significant < 19) {
            mantissa = mantissa * 10 + static_cast<std::uint64_t>(c - '0');
            ++significant;
            scale = position;
        } else if (c != '0') {
            truncated = true;
        }
    };
    std::size_t int_start = i;
    while (i < s.size() && is_ascii_digit(s[i])) ++i;
    int_digits = i - int_start;
    for (std::size_t k = 0; k < int_digits; ++k)
        take(s[int_start + k], static_cast<std::int64_t>(int_digits - 1 - k));
    if (i < s.size() && s[i] == '.') {
        ++i;
        std::size_t frac_start = i;
        while (i < s.size() && is_ascii_digit(s[i])) ++i;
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
        while (i < s.size() && is_ascii_digit(s[i])) {
            // Growth stops once the value reaches 10^9, so a long exponent cannot overflow int64,
            // while its remaining digits are still consumed and checked.
            if (exponent < 1'000'000'000) exponent = exponent * 10 + (s[i] - '0');
            ++i;
        }
        if (i == exp_start) return std::nullopt;
        if (exp_negative) exponent = -exponent;
    }
    if (i != s.size()) return std::nullopt;

    // A zero is settled here whatever its exponent, and "-0e5" keeps its sign as -0.0.
    if (mantissa == 0 && !truncated) return negative ? -0.0 : 0.0;
    // Both operands exact, so one correctly rounded operation gives the correctly rounded value.
    std::int64_t e10 = scale + exponent;
    // Integers up to 2^53 and powers of ten up to 10^22 are exact doubles. "1.5e3" has mantissa 15
    // and e10 = -1 + 3 = 2, giving 15 * 100 = 1500.
    if (!truncated && mantissa <= (std::uint64_t{1} << 53) && e10 >= -22 && e10 <= 22) {
        double m = static_cast<double>(mantissa);
        double v = e10 >= 0 ? m * detail::kPow10[e10] : m / detail::kPow10[-e10];
        return negative ? -v : v;
    }
    double value = 0.0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
    // from_chars leaves value untouched when out of range, so the size of the leading digit
    // decides: "1e400" has lead + exponent = 400 and gives infinity, "1e-400" has -400 and gives
    // zero.
    if (ec == std::errc::result_out_of_range) {
        // Out of range is only ever far above or far below 1.
        value = lead + exponent >= 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (ec != std::errc() || ptr != s.data() + s.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

}  // namespace velmora::text
