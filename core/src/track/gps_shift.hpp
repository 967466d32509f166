#pragma once
// A shift of GPS positions in degrees, as a track or a session carries it.
namespace velmora::gps_shift {

struct GpsShift {
    double lat = 0.0;  // degrees of latitude
    double lon = 0.0;  // degrees of longitude
    bool operator==(const GpsShift&) const = default;
};

}  // namespace velmora::gps_shift
