#pragma once
// UTF-8 helpers for binary formats that store names as raw bytes: decoding with replacement,
// validity and trimming of Unicode white space.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace velmora::lossy_utf8 {

// Decodes the bytes as UTF-8; every maximal invalid subpart becomes U+FFFD.
std::string decode(std::span<const std::uint8_t> bytes);

bool is_valid(std::string_view text);

// Unicode White_Space (U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000).
bool is_white_space(char32_t c);

// Removes Unicode white space at the end / at both ends of valid UTF-8 text.
std::string_view trim_end(std::string_view text);
std::string_view trim(std::string_view text);

// Byte position of the first white-space character, or the text's size.
std::size_t first_white_space(std::string_view text);

}  // namespace velmora::lossy_utf8
