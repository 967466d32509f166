#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace velmora::map_imagery {

// The year of the first "--pnoa-year" after the program path: exactly four ASCII digits not
// starting with "0" (1000..9999). Only that first occurrence counts.
std::optional<std::uint16_t> pnoa_year_from_args(std::span<const std::string> args);

}  // namespace velmora::map_imagery
