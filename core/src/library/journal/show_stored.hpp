#pragma once
// Puts stored server values of the given groups onto the local sessions that carry the
// records' cloud ids, after a migration added groups that local sessions did not hold.
#include <cstddef>
#include <span>
#include <string_view>

#include "library/db.hpp"

namespace velmora::library::journal {

// Answers how many values it showed. Without a stored account scope ("sync_scope", else
// "sync_last_scope") there is nothing to show and it answers 0, changing nothing.
db::Result<std::size_t> show_stored_groups(db::Connection& conn, std::span<const std::string_view> groups);

}  // namespace velmora::library::journal
