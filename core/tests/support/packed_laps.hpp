#pragma once
// Packed lap channels written by hand for tests, and long synthetic sessions in packed form
// for benchmarks (built column by column: a two-hour session as samples would not fit).
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "formats/telemetry_pack.hpp"
#include "base/uuid_bytes.hpp"

namespace velmora::test_support {

// A lap id whose text form ends in the given number: 00000000-0000-4000-8000-00000000000n.
UuidBytes lap_uuid(std::uint64_t n);

// A lap of the given columns; row_count is the length of its "time" column (0 without one).
telemetry_pack::LapChannels packed_lap(const UuidBytes& id,
                                       std::initializer_list<std::pair<std::string, std::vector<double>>> columns);

// A kart on a circuit recorded at `rate_hz` for `duration_s`, cut into laps of `lap_s`:
// "time", GPS position, GPS speed, speed, rpm, throttle, brake, lat_g, lon_g, water_temp,
// egt and "distance" (smooth curves with sensor noise), then extra channels "ch_00",
// "ch_01", ... until the lap holds `channels` channels besides "time".
struct SyntheticSession {
    double duration_s = 1800.0;
    double rate_hz = 20.0;
    double lap_s = 60.0;
    std::size_t channels = 30;
    double start_unix_s = 1'714'550'400.0;  // 2024-05-01T08:00:00Z
};
std::vector<telemetry_pack::LapChannels> synthetic_laps(const SyntheticSession& session);

}  // namespace velmora::test_support
