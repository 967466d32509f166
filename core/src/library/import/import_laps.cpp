/*
 * Narrows lap numbers and times to the stored 32-bit range and settles each lap's first role.
 */
#include "library/import/import_laps.hpp"

#include <algorithm>
#include <limits>

#include "analysis/lap_classifier.hpp"

namespace velmora::library::import_laps {

std::int32_t stored_lap_time_ms(std::int64_t lap_time_ms) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(lap_time_ms, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

// The limit is applied while still unsigned, because a direct cast could turn negative: 4294967295
// becomes 2147483647.
std::int32_t stored_lap_number(std::uint32_t lap_number) {
    return static_cast<std::int32_t>(
        std::min<std::uint32_t>(lap_number, static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())));
}

// Classification sees the narrowed values, so its roles must be looked up by the narrowed number
// as well. Laps with a preset role still take part in it. The result has one role per lap at the
// same index.
std::vector<LapType> first_roles(std::span<const ParsedLap> laps) {
    std::vector<lap_classifier::LapTime> times;
    times.reserve(laps.size());
    for (const auto& lap : laps)
        times.push_back({stored_lap_number(lap.lap_number), stored_lap_time_ms(lap.lap_time_ms)});
    const auto roles = lap_classifier::classify_laps(times);
    std::vector<LapType> out;
    out.reserve(laps.size());
    for (const auto& lap : laps)
        out.push_back(lap.lap_type ? *lap.lap_type
                                   : lap_classifier::lap_type_of(roles, stored_lap_number(lap.lap_number)));
    return out;
}

}  // namespace velmora::library::import_laps
