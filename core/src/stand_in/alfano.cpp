/*
 * Reports every input as not an Alfano zip, and answers every parse with the same zip error
 * without reading the bytes.
 */
#include "stand_in/alfano.hpp"

namespace velmora::parser {

bool is_alfano_zip(std::span<const std::uint8_t>) { return false; }

std::expected<TelemetryData, ParseError> parse_alfano_zip(std::span<const std::uint8_t>) {
    return std::unexpected(ParseError::zip("No summary CSV found in zip"));
}

}  // namespace velmora::parser
