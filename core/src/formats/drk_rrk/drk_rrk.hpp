#pragma once
// A legacy AiM recording from its ".drk" (engine speed, lap times) and ".rrk" (GPS) halves.
#include <cstdint>
#include <expected>
#include <span>

#include "formats/parse_error.hpp"
#include "formats/telemetry_data.hpp"
#include "base/utc_time.hpp"

namespace velmora::drk_rrk {

// The ".rrk" is read first, so a pair of two broken files reports the ".rrk" error. `now` is
// the moment of parsing: every point's timestamp is `now` plus its time_s.
std::expected<TelemetryData, ParseError> decode_drk_rrk(std::span<const std::uint8_t> drk,
                                                        std::span<const std::uint8_t> rrk, UtcTime now);

}  // namespace velmora::drk_rrk
