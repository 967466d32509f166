// Seeds of fuzz_lap_analysis: synthetic sessions in its record format.
#include <bit>
#include <cmath>

#include "corpus/registry.hpp"
#include "support/circuit_session.hpp"

namespace {

using namespace velmora;

void put_f64le(std::vector<std::uint8_t>& out, double v) {
    // Shifting the bit pattern writes the low byte first whatever the host's byte order: 1.0
    // becomes six zero bytes, then F0 and 3F.
    const auto bits = std::bit_cast<std::uint64_t>(v);
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
}

// The output is a 32-byte head of four doubles, then 33 bytes per point: a flags byte and four
// doubles. A lap without points leaves no trace.
std::vector<std::uint8_t> encode(const models::StartFinishLine& line, const std::vector<ParsedLap>& laps) {
    std::vector<std::uint8_t> out;
    for (double v : {line.lat, line.lon, line.heading_deg, line.width_m}) put_f64le(out, v);
    for (const auto& lap : laps) {
        for (std::size_t i = 0; i < lap.points.size(); ++i) {
            const auto& p = lap.points[i];
            // Flag 1 marks the first point of a lap and is the only sign of a lap boundary.
            std::uint8_t flags = i == 0 ? 1 : 0;
            // A position counts only with both coordinates.
            if (p[Slot::GpsLat] && p[Slot::GpsLon]) flags |= 2;
            if (p[Slot::GpsSpeed]) flags |= 4 | 8;
            out.push_back(flags);
            put_f64le(out, p.time_s);
            // A missing value is stored as 0.0 to keep the record length fixed; the flags tell it
            // from a real zero.
            put_f64le(out, p[Slot::GpsLat].value_or(0.0));
            put_f64le(out, p[Slot::GpsLon].value_or(0.0));
            put_f64le(out, p[Slot::GpsSpeed].value_or(0.0));
        }
    }
    return out;
}

}  // namespace

VELMORA_FUZZ_SEEDS(lap_analysis) {
    test_support::CircuitSession short_laps;
    short_laps.radius_m(40).rate_hz(2).lap_times_s({20, 21, 19.5}).lead_in_s(5).lead_out_s(4);
    test_support::CircuitSession one_lap;
    one_lap.radius_m(30).rate_hz(1).lap_times_s({25}).lead_in_s(3);
    return {
        {"three_laps", encode(short_laps.line(), short_laps.logger_laps())},
        {"one_lap", encode(one_lap.line(), one_lap.logger_laps())},
    };
}
