#pragma once
// The weather rows the cloud keeps for its sessions, as this library holds them per scope.
#include <cstdint>
#include <string_view>

#include "library/db.hpp"
#include "library/journal/scope.hpp"

namespace velmora::library::session_weather {

// Deletes the weather kept for a cloud session that the cloud removed; answers the rows deleted.
db::Result<std::int64_t> remove_for_cloud_session(db::Connection& conn, const journal::Scope& scope,
                                                  std::string_view cloud_session_id);

}  // namespace velmora::library::session_weather
