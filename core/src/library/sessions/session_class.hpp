#pragma once
// The cloud's class of a session, taken only where it overrides no choice made here: never
// while a local class change waits to be sent, never for a session in the trash.
#include <cstdint>
#include <optional>
#include <string_view>

#include "library/store/db.hpp"

namespace velmora::library::session_class {

// Sets the class to the cloud's (none clears it); answers the sessions changed, 0 or 1. An
// unknown code fails with the schema error "invalid class: {code}".
db::Result<std::int64_t> set_cloud_class(db::Connection& conn, std::string_view session_id,
                                         std::optional<std::string_view> code);
// The same, only where the session has no class yet.
db::Result<std::int64_t> adopt_cloud_class(db::Connection& conn, std::string_view session_id, std::string_view code);
// Whether the session would take a class from the cloud.
db::Result<bool> wants_cloud_class(db::Connection& conn, std::string_view session_id);

}  // namespace velmora::library::session_class
