/*
 * Looks up one row's value for a channel key, limited to a fixed list of keys.
 */
#include "telemetry/compare_values.hpp"

#include <algorithm>
#include <array>

namespace velmora::compare {

namespace {

constexpr std::array<std::string_view, 14> kStandard{
    "speed", "rpm", "throttle", "brake", "steering", "lat_g", "lon_g",
    "water_temp", "egt", "cht", "oil_temp", "gps_speed", "gps_heading", "gps_altitude",
};

}  // namespace

bool is_standard_channel(std::string_view key) {
    return std::find(kStandard.begin(), kStandard.end(), key) != kStandard.end();
}

std::optional<double> channel_value(const telemetry_rows::TelemetryRowHybrid& row, std::string_view key) {
    // Tested before the slot lookup, so a key outside kStandard gives nullopt even if it has a
    // slot.
    if (!is_standard_channel(key)) return std::nullopt;
    const auto slot = slot_from_key(key);
    if (!slot) return std::nullopt;
    // Only "speed" has a fallback, the GPS speed; "gps_speed" never borrows from "speed".
    if (*slot == Slot::Speed && !row[Slot::Speed]) return row[Slot::GpsSpeed];
    return row[*slot];
}

}  // namespace velmora::compare
