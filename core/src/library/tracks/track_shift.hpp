#pragma once
// A cached track's GPS shift (the columns gps_shift_lat and gps_shift_lon of `tracks`), as
// the cloud's answer to a saved adjustment and the tracks pull leave it. Every operation runs
// on the caller's connection inside the caller's transaction and opens none of its own.
#include <optional>
#include <string_view>

#include "library/journal/scope.hpp"
#include "library/store/db.hpp"
#include "track/gps_shift.hpp"

namespace velmora::library::track_shift {

// The stored shift; none for a track without a row, or when either column is NULL or not finite.
db::Result<std::optional<gps_shift::GpsShift>> stored(db::Connection& conn, std::string_view track_id);

// Writes both columns, or NULL to both without a shift. False when the track has no row (then
// nothing is written).
db::Result<bool> write(db::Connection& conn, std::string_view track_id, const std::optional<gps_shift::GpsShift>& shift);

// The same on every local track that the scope's links tie to the cloud track `cloud_track_id`.
db::Result<void> write_linked(db::Connection& conn, const journal::Scope& scope, std::string_view cloud_track_id,
                              const std::optional<gps_shift::GpsShift>& shift);

}  // namespace velmora::library::track_shift
