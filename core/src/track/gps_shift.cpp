/*
 * Accepts or refuses a GPS shift, testing finiteness first because NaN compares false against the
 * limit and would slip past; exactly 0.01 passes.
 */
#include "track/gps_shift.hpp"

#include <cmath>

namespace velmora::gps_shift {

std::optional<std::string_view> validate_gps_shift(const GpsShift& shift) {
    if (!std::isfinite(shift.lat) || !std::isfinite(shift.lon)) return "a GPS shift must be a finite number of degrees";
    if (std::abs(shift.lat) > 0.01 || std::abs(shift.lon) > 0.01)
        return "a GPS shift must be at most 0.01 degrees in each direction";
    return std::nullopt;
}

}  // namespace velmora::gps_shift
