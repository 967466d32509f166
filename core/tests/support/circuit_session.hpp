#pragma once
// A synthetic session on a circular circuit: samples at a fixed rate along a circle, with
// the start/finish line at its southern point, driven anticlockwise (eastwards across the
// line). Tests and benchmarks build logger laps from it.
#include <cstdint>
#include <vector>

#include "base/models.hpp"
#include "formats/telemetry_data.hpp"

namespace velmora::test_support {

class CircuitSession {
public:
    CircuitSession& centre(double lat, double lon);
    CircuitSession& radius_m(double r);
    CircuitSession& rate_hz(double hz);
    // The time of each full lap, in seconds; the kart drives at constant speed within a lap.
    CircuitSession& lap_times_s(std::vector<double> seconds);
    // Driving before the first crossing (starting behind the line) and after the last.
    CircuitSession& lead_in_s(double seconds);
    CircuitSession& lead_out_s(double seconds);
    // Further channels on every sample ("ch_00", "ch_01", ...), as a logger with many
    // sensors writes them.
    CircuitSession& extra_channels(std::size_t count);

    models::StartFinishLine line(double width_m = 20.0) const;
    double circumference_m() const;
    // The instants at which the kart crosses the line.
    std::vector<double> crossing_times_s() const;

    // Every sample in time order, with GPS position and speed, speed, rpm and throttle.
    std::vector<TelemetryPoint> samples() const;
    // The samples cut by a logger at the crossings: a lead-in lap (when there is one), the
    // full laps and a lead-out lap, numbered from 1, lap_time_ms from their boundaries.
    std::vector<ParsedLap> logger_laps() const;
    // The samples cut at the crossings shifted by `shift_s`, as a logger with a slightly
    // different beacon would.
    std::vector<ParsedLap> logger_laps_shifted(double shift_s) const;

private:
    double lat_ = 45.0;
    double lon_ = 7.0;
    double radius_ = 150.0;
    double rate_ = 20.0;
    std::vector<double> laps_{60.0, 60.0, 60.0};
    double lead_in_ = 0.0;
    double lead_out_ = 0.0;
    std::size_t extras_ = 0;
};

}  // namespace velmora::test_support
