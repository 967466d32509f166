#pragma once
// The three-character short names shown beside a session's driver. A driver record may carry
// its own; every other driver or pilot name seen in the library gets one made up on the fly,
// distinct from those in use. Built per request; nothing is stored.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "library/db.hpp"

namespace velmora::library::comparison {

// Name key (trimmed, Unicode lower case) to short name.
using ShortNameMap = std::unordered_map<std::string, std::string>;

// The listed drivers of the account scope in force keep their own short names (the first of
// a name key wins); drivers named by sessions keep theirs out of reach of the generator;
// every other driver and pilot name gets a generated one.
db::Result<ShortNameMap> pilot_short_names(db::Connection& conn);

// A session's short name: its driver's own (trimmed) when not blank, else the map's entry for
// the driver's name, else for the pilot text.
std::optional<std::string> short_name_for(const ShortNameMap& map, const std::optional<std::string>& stored_short_name,
                                          const std::optional<std::string>& driver_name,
                                          const std::optional<std::string>& pilot);

}  // namespace velmora::library::comparison
