#pragma once
// How the import reads a parsed file's laps before it stores them: lap numbers and times as
// the 32-bit values the laps table keeps, and each lap's first role.
#include <cstdint>
#include <span>
#include <vector>

#include "formats/lap_type.hpp"
#include "formats/telemetry_data.hpp"

namespace velmora::library::import_laps {

// A time outside the 32-bit range is clamped to it rather than wrapped, so a lap that is
// far too long never reads as a negative time.
std::int32_t stored_lap_time_ms(std::int64_t lap_time_ms);
std::int32_t stored_lap_number(std::uint32_t lap_number);

// Per lap, in order: its preset role, else the role lap classification gives its number
// from every lap's (number, time), else racing.
std::vector<LapType> first_roles(std::span<const ParsedLap> laps);

}  // namespace velmora::library::import_laps
