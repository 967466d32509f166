#pragma once
// GPS navigation records as AiM loggers write them: the logger's millisecond timestamp, then
// the receiver's navigation solution (time of week, fractional time, week, fix, flags, ECEF
// position in cm, accuracy, ECEF velocity in cm/s, accuracy, reserved bytes, satellites).
#include <cstdint>

#include "support/byte_writer.hpp"

namespace velmora::test_support {

struct NavFix {
    std::uint32_t logger_ms = 0;
    double latitude_deg = 0.0;
    double longitude_deg = 0.0;
    double altitude_m = 0.0;
    // Velocity in local east/north/up, m/s.
    double east_mps = 0.0;
    double north_mps = 0.0;
    double up_mps = 0.0;
    std::uint32_t time_of_week_ms = 0;
    std::int32_t fractional_tow = 0;
    std::uint16_t week = 2300;
    std::uint8_t fix_type = 3;
    std::uint8_t flags = 0x0D;
    std::uint32_t position_accuracy_raw = 150;  // tenths of the reported accuracy
    std::uint32_t speed_accuracy_raw = 40;      // hundredths
    std::uint8_t satellites = 9;
};

// The record of `length` bytes (52 holds everything read, 56 is the full solution; longer
// records are padded with zeros).
ByteVec nav_record(const NavFix& fix, std::size_t length = 56);

// The ECEF position of a WGS-84 fix, metres.
struct Ecef {
    double x, y, z;
};
Ecef geodetic_to_ecef(double latitude_deg, double longitude_deg, double altitude_m);

// GPS week and time of week for a Unix time in ms (leap seconds as the readers count them).
struct GpsWeekTime {
    std::uint16_t week;
    std::uint32_t time_of_week_ms;
};
GpsWeekTime gps_week_time(std::int64_t unix_ms);

}  // namespace velmora::test_support
