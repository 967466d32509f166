// AiM CSV detection, fingerprint and parsing of arbitrary bytes: no crash, and a parse that
// succeeds keeps the lap invariants callers rely on.
#include <cstdint>
#include <span>

#include "formats/csv/aim_csv.hpp"
#include "formats/csv/csv_fingerprint.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    (void)velmora::parser::is_aim_csv(bytes);
    if (auto fp = velmora::parser::read_aim_csv_fingerprint(bytes); fp && (fp->lap_count < 0 || fp->device_id))
        __builtin_trap();
    auto parsed = velmora::parser::parse_aim_csv(bytes, velmora::UtcTime{1'765'885'740, 0});
    if (!parsed) return 0;
    if (!parsed->metadata || parsed->laps.empty()) __builtin_trap();
    int best = 0;
    for (std::size_t i = 0; i < parsed->laps.size(); ++i) {
        const auto& lap = parsed->laps[i];
        if (lap.lap_number != i + 1) __builtin_trap();
        best += lap.is_best_lap ? 1 : 0;
    }
    if (best > 1) __builtin_trap();
    return 0;
}
