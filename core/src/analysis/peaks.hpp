#pragma once
// Robust extremes of the engine and chassis channels over a session's racing laps, with
// the flags that tell a sensor spike or a spin or lock-up.
#include <optional>
#include <span>

#include "formats/telemetry_pack.hpp"

namespace velmora::peaks {

struct SessionPeaks {
    std::optional<double> rpm_min;    // 2nd percentile of engine speeds above 0
    std::optional<double> rpm_max;    // 98th percentile
    std::optional<double> water_min;  // of water temperatures above 10
    std::optional<double> water_max;
    std::optional<double> egt_min;  // of exhaust gas temperatures above 100
    std::optional<double> egt_max;
    std::optional<double> speed_max;      // the larger of speed and gps_speed
    std::optional<double> lateral_g_max;  // the largest absolute lateral acceleration
    std::optional<double> braking_g_min;  // the most negative longitudinal acceleration
    bool spin_or_lockup = false;          // engine speed below 500 above 30 km/h
    bool rpm_spike = false;               // raw maximum above 1.05 × rpm_max
    bool egt_spike = false;               // raw maximum above 1.08 × egt_max
    bool operator==(const SessionPeaks&) const = default;
};

// Percentile p (0..1) of ascending values, interpolated between the two nearest ranks;
// none for no values.
std::optional<double> interpolated_percentile(std::span<const double> sorted, double p);

SessionPeaks session_peaks_from_laps(std::span<const telemetry_pack::LapChannels> laps);

}  // namespace velmora::peaks
