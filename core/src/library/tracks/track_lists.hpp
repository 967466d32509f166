#pragma once
// The track pages' lists: the tracks of the user's own sessions, the tracks known on this
// computer, and the track picker's search over the known ones.
#include <cstdint>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "library/store/db.hpp"

namespace velmora::library::track_library {

// At most this many search answers, whatever limit is asked for.
inline constexpr std::uint64_t kSearchCap = 100;

// Tracks with live, unarchived sessions, most recently driven first.
db::Result<nlohmann::json> mine(db::Connection& conn);
// [{"id", "name", "city"}] by name.
db::Result<nlohmann::json> known(db::Connection& conn);
// Known tracks whose lower-cased name holds the lower-cased, trimmed query; nothing for a
// query under two characters or a limit of 0.
db::Result<nlohmann::json> search(db::Connection& conn, std::string_view q, std::uint64_t limit);

}  // namespace velmora::library::track_library
