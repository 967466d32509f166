/*
 * Checks a driver's weight and returns either an empty success or the fixed range message.
 */
#include "session/driver_weight.hpp"

#include <cmath>

namespace velmora::driver_weight {

std::expected<void, std::string> check_driver_weight_kg(double kg) {
    if (std::isfinite(kg) && kg >= 10.0 && kg <= 250.0) return {};
    return std::unexpected(std::string(kWeightOutOfRange));
}

}  // namespace velmora::driver_weight
