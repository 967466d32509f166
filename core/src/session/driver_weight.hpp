#pragma once
// The one check of a driver's weight in kilograms, before a new weight reading is stored.
#include <expected>
#include <string>
#include <string_view>

namespace velmora::driver_weight {

inline constexpr std::string_view kWeightOutOfRange = "The weight must be between 10 and 250 kg.";

// 10 to 250 kg, both ends included; NaN and infinities are refused.
std::expected<void, std::string> check_driver_weight_kg(double kg);

}  // namespace velmora::driver_weight
