#pragma once
// The ".rrk" half of a legacy AiM recording: a 64-byte "HEAD" header and 64-byte "NSOL"
// navigation records at aligned offsets.
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "formats/xrk/aim_navsol.hpp"
#include "formats/parse_error.hpp"

namespace velmora::rrk_parser {

inline constexpr std::size_t kBlockBytes = 64;

// The decodable navigation records, sorted by device time (file order among equal times).
std::expected<std::vector<aim_navsol::GpsSample>, ParseError> parse_rrk(std::span<const std::uint8_t> bytes);

struct RrkTimeField {
    std::int32_t fine_time = 0;
    std::uint8_t flags = 0;
};
// The fine time and flags of every aligned navigation record, decodable or not; never fails.
std::vector<RrkTimeField> rrk_time_fields(std::span<const std::uint8_t> bytes);

}  // namespace velmora::rrk_parser
