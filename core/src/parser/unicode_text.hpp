#pragma once
// The small Unicode text rules the CSV readers share: White_Space trimming, full lower-casing,
// the Alphabetic property and UTF-8 validation with the position of the first bad byte.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::parser {

// Where a byte run stops being UTF-8: the bytes before `valid_up_to` are valid; `error_len` is
// the length of the invalid sequence there, or none when the run ends inside a sequence.
struct Utf8Error {
    std::size_t valid_up_to = 0;
    std::optional<std::uint8_t> error_len;
    std::string text() const;
    bool operator==(const Utf8Error&) const = default;
};

std::optional<Utf8Error> check_utf8(std::span<const std::uint8_t> bytes);
std::optional<Utf8Error> check_utf8(std::string_view bytes);
bool is_ascii(std::string_view bytes);

// Unicode White_Space (tab to carriage return, space, U+0085, U+00A0, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000).
bool is_unicode_space(char32_t cp);
// Removes White_Space at both ends. Bytes that do not decode stop the trimming.
std::string_view trim_unicode_slow(std::string_view text);
inline std::string_view trim_unicode(std::string_view text) {
    // Most texts start and end with a visible ASCII character: nothing to do.
    auto visible = [](char c) { return c > ' ' && static_cast<unsigned char>(c) < 0x80; };
    if (!text.empty() && visible(text.front()) && visible(text.back())) return text;
    return trim_unicode_slow(text);
}
// Parts between runs of White_Space, none empty.
std::vector<std::string_view> split_unicode_whitespace(std::string_view text);

// Full Unicode lower-casing (context-sensitive final sigma included); ASCII text stays ASCII.
std::string to_lower_unicode(std::string_view text);

// ASCII letters, and from U+00AA up every code point with the Alphabetic property.
bool is_alphabetic(char32_t cp);
// The first code point of valid UTF-8 text, or none for an empty or undecodable start.
std::optional<char32_t> first_code_point(std::string_view text);

// The longest prefix of `text` of at most `max_bytes` bytes that ends on a character boundary.
std::string_view cut_at_char_boundary(std::string_view text, std::size_t max_bytes);

}  // namespace velmora::parser
