#pragma once
// Shows the stored server values of the session groups that a library's migrations added:
// sessions of a library older than the groups could not hold them, while the server images
// kept them. Runs once after Library::open, which migrates but stands below the exchange.
#include <cstdint>

#include "library/store/db.hpp"

namespace velmora::library::exchange {

// Shows, as show_stored_groups does, the set-up groups when the library was at version 30 or
// lower before it migrated (Library::migrated_from), and the label when it was at 34 or lower.
// Only logs its failures, to the "velmora::library" target: opening goes on either way.
void show_migrated_groups(db::Connection& conn, std::uint32_t migrated_from);

}  // namespace velmora::library::exchange
