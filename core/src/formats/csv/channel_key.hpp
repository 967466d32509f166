#pragma once
// The channel key of a CSV column name: lower-cased (Unicode), blanks turned into "_", every
// "gps_" removed, then trimmed. "GPS Speed" gives "speed", "Water Temp" gives "water_temp".
#include <string>
#include <string_view>

namespace velmora::parser {

std::string normalize_channel_key(std::string_view name);

}  // namespace velmora::parser
