#pragma once
// Stand-in until the Alfano archive reader lands in main, with its names: no archive is
// recognised, so the import answers such a zip as one it does not know.
#include <cstdint>
#include <expected>
#include <span>

#include "parse_error.hpp"
#include "telemetry_data.hpp"

namespace velmora::parser {

bool is_alfano_zip(std::span<const std::uint8_t> bytes);
std::expected<TelemetryData, ParseError> parse_alfano_zip(std::span<const std::uint8_t> bytes);

}  // namespace velmora::parser
