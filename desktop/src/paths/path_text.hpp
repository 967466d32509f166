#pragma once
// The checks every command makes of a path the page hands over, before the path reaches a
// call of the system. A NUL byte would cut the path where the C calls read it, so that they
// act on another file or folder than the one named; the other control characters have no
// place in a name a user picked, and neither have the separators of lines and paragraphs.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace velmora::paths {

inline constexpr std::string_view kControlCharacterRefusal =
    "A path cannot hold control characters such as NUL bytes, tabs or line breaks.";

// kControlCharacterRefusal when the text holds a code point below U+0020, from U+007F to
// U+009F, U+2028 or U+2029.
std::expected<void, std::string> check_path_text(std::string_view path);

// The path in its lexically normal form ("a/../b" names "b"), without a trailing separator.
std::filesystem::path normal_folder(std::string_view text);

}  // namespace velmora::paths
