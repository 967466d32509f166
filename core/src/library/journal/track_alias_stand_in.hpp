#pragma once
// Stands in for the track store's alias resolution until the two are merged; it follows the
// same rule. Only the journal uses it.
#include <string>
#include <string_view>

#include "library/db.hpp"

namespace velmora::library::journal::stand_in {

// Follows tracks.alias_of from `track_id` to the track that is no alias. A chain that ends at
// a track this computer does not hold, loops, or runs 32 steps keeps the given id (with a
// warning); an id without a row is returned as it is.
db::Result<std::string> resolve_track_alias(db::Connection& conn, std::string_view track_id);

}  // namespace velmora::library::journal::stand_in
