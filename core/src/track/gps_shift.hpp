#pragma once
// A shift of GPS positions in degrees, as a track or a session carries it.
#include <optional>
#include <string_view>

namespace velmora::gps_shift {

struct GpsShift {
    double lat = 0.0;  // degrees of latitude
    double lon = 0.0;  // degrees of longitude
    bool operator==(const GpsShift&) const = default;
};

// Nothing when both values are finite and at most 0.01 in magnitude, else the refusal.
std::optional<std::string_view> validate_gps_shift(const GpsShift& shift);

}  // namespace velmora::gps_shift
