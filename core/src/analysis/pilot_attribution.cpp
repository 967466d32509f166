/*
 * Picks the pilot's name by walking the candidates in order of trust and stopping at the first
 * usable one.
 */
#include "analysis/pilot_attribution.hpp"

#include <array>
#include <utility>

#include "base/text.hpp"

namespace velmora::pilot_attribution {

std::string_view pilot_source_text(PilotSource source) {
    switch (source) {
        case PilotSource::Manual: return "manual";
        case PilotSource::Mapping: return "mapping";
        case PilotSource::Device: return "device";
        case PilotSource::None: break;
    }
    // Reached by None and by a value outside the enumerators.
    return "none";
}

PilotChoice resolve_pilot(std::optional<std::string_view> typed, std::optional<std::string_view> assignment_driver,
                          std::optional<std::string_view> file_racer) {
    // The array order is the priority. Entries only view the caller's text; the winner is copied
    // into the result.
    const std::array<std::pair<std::optional<std::string_view>, PilotSource>, 3> sources{{
        {typed, PilotSource::Manual},
        {assignment_driver, PilotSource::Mapping},
        {file_racer, PilotSource::Device},
    }};
    for (const auto& [name, source] : sources) {
        if (!name) continue;
        // A blank name falls through like an absent one: typed "  " with driver " A1 " gives "A1"
        // and Mapping.
        const std::string_view trimmed = text::trim(*name);
        if (!trimmed.empty()) return PilotChoice{std::string(trimmed), source};
    }
    return PilotChoice{};
}

}  // namespace velmora::pilot_attribution
