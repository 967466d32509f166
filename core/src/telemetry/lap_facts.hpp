#pragma once
// What a telemetry answer shows of each lap besides its samples: its number and its role,
// by lap id, as the library reads them from the laps table.
#include <cstdint>
#include <map>
#include <string>

#include "base/uuid_bytes.hpp"

namespace velmora {

struct LapFact {
    std::uint32_t lap_number = 0;
    std::string lap_type = "racing";  // laps.lap_type, "racing" when the column is null
    bool operator==(const LapFact&) const = default;
};

using LapFacts = std::map<UuidBytes, LapFact>;

// The lap's facts; a lap missing from them is shown as lap 0 of type "racing".
inline const LapFact& lap_fact_of(const LapFacts& facts, const UuidBytes& lap_id) {
    static const LapFact kMissing{};
    const auto it = facts.find(lap_id);
    return it == facts.end() ? kMissing : it->second;
}

}  // namespace velmora
