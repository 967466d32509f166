/*
 * Converts lap types to and from their stored texts through one table, indexed by the enum's
 * value.
 */
#include "formats/lap_type.hpp"

#include <array>

namespace velmora {

namespace {
// The order must follow LapType: "in_lap" at index 2 is InLap.
constexpr std::array<std::string_view, 5> kTexts{"racing", "out_lap", "in_lap", "formation", "dnf"};
}

std::string_view lap_type_text(LapType type) { return kTexts[static_cast<std::size_t>(type)]; }

std::optional<LapType> lap_type_from_text(std::string_view text) {
    for (std::size_t i = 0; i < kTexts.size(); ++i) {
        if (kTexts[i] == text) return static_cast<LapType>(i);
    }
    return std::nullopt;
}

}  // namespace velmora
