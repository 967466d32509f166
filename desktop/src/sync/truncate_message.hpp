#pragma once
// Error texts kept on synced rows or carried in reports stay short: at most `max_bytes`
// bytes of valid UTF-8, cut at a character boundary, with "..." after a cut.
#include <cstddef>
#include <string>
#include <string_view>

namespace velmora::sync {

inline constexpr std::size_t kMessageCap = 2000;

std::string truncate_message(std::string_view text, std::size_t max_bytes = kMessageCap);

}  // namespace velmora::sync
