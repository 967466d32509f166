#pragma once
// Whole logger files of every kind the import reads, as a kart lapping a round circuit
// writes them: GPS on a circle around `centre`, one lap per `lap_ms`, channels at a fixed
// rate. Tests and the import benchmark share them.
#include <cstdint>
#include <optional>
#include <string>

#include "support/byte_writer.hpp"

namespace velmora::test_support {

struct SyntheticXrk {
    std::uint32_t session_ms = 3 * 61'000 + 5'000;
    std::uint32_t lap_ms = 61'000;
    std::uint32_t logger_period_ms = 50;  // 20 Hz
    std::uint32_t gps_period_ms = 100;    // 10 Hz
    int channels = 4;                     // up to 30
    double centre_lat = 45.0;
    double centre_lon = 9.0;
    double radius_m = 190.0;
    std::optional<std::uint32_t> serial = 7;
    std::string racer = "Ana";
    std::string date = "2024-05-06";
    std::string time = "10:00:00";
    std::string track = "Ring";
    std::int64_t gps_start_unix_ms = 1'714'989'600'000;  // 2024-05-06T10:00:00Z
};

ByteVec synthetic_xrk(const SyntheticXrk& spec);

// An AiM CSV export of a kart: its 33 channels at 20 Hz, a beacon every 60 s.
ByteVec synthetic_aim_csv(std::size_t rows = 20 * 190);

// A generic CSV log with time, lap number, GPS position, speed and rpm, three laps.
ByteVec synthetic_generic_csv();

// A zip holding "Ring_....drk" and "Ring_....rrk" of two laps.
ByteVec synthetic_drk_rrk_zip();

}  // namespace velmora::test_support
