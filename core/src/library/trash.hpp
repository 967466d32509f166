#pragma once
// The trash: sessions whose deleted_at is set. A session leaves it only when no live
// session holds the same file.
#include <optional>
#include <string>
#include <string_view>

#include "library/db.hpp"

namespace velmora::library::trash {

// The newest live session, other than `session_id`, whose file hash is the session's own;
// none when there is none (or no such session).
db::Result<std::optional<std::string>> live_twin_of(db::Connection& conn, std::string_view session_id);

}  // namespace velmora::library::trash
