#pragma once
// The map rotation the user chose for a track.
#include <optional>
#include <string_view>

#include "library/store/db.hpp"

namespace velmora::library {

// Stores the rotation in degrees (updated_at the database's current UTC time), or removes
// the track's row when none is given.
db::Result<void> set_track_view_pref(db::Connection& conn, std::string_view track_id, std::optional<double> rotation_deg);

}  // namespace velmora::library
