// Alfano archive detection and parsing of arbitrary bytes: no crash, and a parse that succeeds
// keeps what callers rely on.
#include <cstdint>
#include <span>

#include "formats/alfano/alfano.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const bool alfano = velmora::parser::is_alfano_zip(bytes);
    auto parsed = velmora::parser::parse_alfano_zip(bytes);
    if (!parsed) return 0;
    // Lap files are found by a name that the detection pattern also takes.
    if (!alfano || !parsed->metadata || parsed->laps.empty()) __builtin_trap();
    int best = 0;
    for (std::size_t i = 0; i < parsed->laps.size(); ++i) {
        const auto& lap = parsed->laps[i];
        if (lap.lap_number != i + 1 || lap.points.size() < 5) __builtin_trap();
        best += lap.is_best_lap ? 1 : 0;
        if (lap.is_best_lap && lap.lap_time_ms <= 0) __builtin_trap();
    }
    if (best > 1) __builtin_trap();
    return 0;
}
