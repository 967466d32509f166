#pragma once
// The few Unicode text helpers that the session, set-up and driver name rules share: UTF-8
// walking, White_Space trimming and full lower-casing. They stand in for the shared text
// module until it lands; fold them into it then.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::name_text {

// The scalar values of a UTF-8 text. Every byte that does not start a well-formed sequence
// reads as U+FFFD, so the walk never fails and always advances.
std::vector<char32_t> decode(std::string_view utf8);
// The scalar value at byte `i`, advancing `i` past it (one byte for a bad one, read as U+FFFD).
char32_t next_char(std::string_view utf8, std::size_t& i);
void append_utf8(std::string& out, char32_t cp);
std::string encode(const std::vector<char32_t>& cps);

// True when every byte belongs to a well-formed UTF-8 sequence of a scalar value.
bool is_valid_utf8(std::string_view utf8);

// Number of scalar values (U+FFFD counting once per bad byte).
std::size_t char_count(std::string_view utf8);

// Unicode White_Space.
bool is_white_space(char32_t cp);
std::string_view trim(std::string_view utf8);
std::string_view trim_end(std::string_view utf8);

// Full Unicode lower-casing (root locale; special casings such as final sigma included).
std::string to_lower(std::string_view utf8);

}  // namespace velmora::name_text
