#pragma once
// AiM GPS navigation records: the logger's timestamp followed by the receiver's navigation
// solution (earth-centred position and velocity). Decoding into geodetic fixes, the judgement
// of a file's GPS time base and the UTC moment of the recording's clock zero.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "formats/telemetry_data.hpp"
#include "base/utc_time.hpp"

namespace velmora::aim_navsol {

// The shortest record that decodes; longer records are read the same way.
inline constexpr std::size_t kNavSolRecordBytes = 52;

struct NavSolFix {
    bool time_valid = false;        // time of week < 604800000 and 1000 <= week < 4000
    std::int64_t gps_time_ms = 0;   // ms since 1970-01-01 UTC (GPS epoch less 18 leap seconds)
    double device_time_s = 0.0;     // the logger's own clock
    double latitude_deg = 0.0;      // WGS-84
    double longitude_deg = 0.0;
    double altitude_m = 0.0;        // above the ellipsoid
    double speed_kmh = 0.0;         // three-dimensional
    double heading_deg = 0.0;       // -180..180, 0 north, 90 east
    double slope_deg = 0.0;         // -90..90
    double position_accuracy = 0.0;
    double speed_accuracy = 0.0;
    std::uint8_t satellites = 0;
};

// None for a record shorter than 52 bytes or an implausible solution.
std::optional<NavSolFix> decode_nav_sol(std::span<const std::uint8_t> record);

// One fix as the readers keep it.
struct GpsSample {
    std::optional<double> latitude;
    std::optional<double> longitude;
    std::optional<double> speed;  // km/h
    std::optional<double> altitude;
    std::optional<double> heading;
    std::optional<std::int64_t> gps_time_ms;  // only when the record's time is valid
    Extras extras;  // "gps_posaccuracy", "gps_spdaccuracy", "gps_slope", "gps_nsat"
    double device_time_s = 0.0;
};

GpsSample gps_sample_from(const NavSolFix& fix);

// Appends the sample of every record in turn, as decode_nav_sol then gps_sample_from would
// give it; a record for which decode_nav_sol gives none adds nothing.
void append_gps_samples(std::span<const std::span<const std::uint8_t>> records, std::vector<GpsSample>& out);

// Live when at least 90 % of the records carry a fractional time and the distinct ones reach a
// tenth of the records; Synthesized otherwise; None without records.
TimeBase classify_time_base(std::span<const std::int32_t> fractional_times);

// GPS time - round(device time x 1000) for every fix with a GPS time, in order.
std::vector<std::int64_t> clock_offsets_ms(std::span<const GpsSample> fixes);

// The upper median of the clock offsets; none without a fix with a GPS time.
std::optional<std::int64_t> median_clock_offset_ms(std::span<const GpsSample> fixes);

// The UTC moment at which the device clock read zero, to the millisecond; none without GPS
// time or outside years -9999..9999.
std::optional<UtcTime> gps_start_utc(std::span<const GpsSample> fixes);

}  // namespace velmora::aim_navsol
