#pragma once
#include <optional>
#include <string_view>

namespace velmora {

// A lap's role, stored as text in laps.lap_type.
enum class LapType { Racing = 0, OutLap = 1, InLap = 2, Formation = 3, Dnf = 4 };

std::string_view lap_type_text(LapType type);
std::optional<LapType> lap_type_from_text(std::string_view text);

}  // namespace velmora
