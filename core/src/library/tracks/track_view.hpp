#pragma once
// How the user turned a track's map, kept per track.
#include <optional>
#include <string_view>

#include "base/clock.hpp"
#include "library/store/db.hpp"

namespace velmora::library {

// With a rotation (degrees) the track's row is written, stamped now; without one it is
// removed (a track without a row stays without one).
db::Result<void> set_track_view_pref(db::Connection& conn, std::string_view track_id,
                                     std::optional<double> rotation_deg, const Clock& clock);

}  // namespace velmora::library
