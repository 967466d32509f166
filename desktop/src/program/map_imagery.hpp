#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace velmora::map_imagery {

// The year of the first "--pnoa-year" after the program path: exactly four ASCII digits not
// starting with "0" (1000..9999). Only that first occurrence counts.
std::optional<std::uint16_t> pnoa_year_from_args(std::span<const std::string> args);

// The web map service's key as the application's setting "VELMORA_MAP_KEY" holds it: trimmed,
// and empty (the maps draw their own outline) unless it is 8 to 200 characters of letters,
// digits, "-", "_" and ".", which every tile service's keys are made of and which travel in a
// tile address unescaped.
std::string map_key_from_setting(const char* value);

}  // namespace velmora::map_imagery
