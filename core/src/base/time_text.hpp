#pragma once
#include <cstdint>
#include <string>

namespace velmora::time_text {

// Milliseconds since 1970 as UTC RFC 3339 text with exactly three fraction digits and "Z"
// ("1970-01-01T00:00:00.000Z"). A time outside the years -9999..9999 gives that epoch text.
std::string ms_to_rfc3339(std::int64_t ms);

}  // namespace velmora::time_text
