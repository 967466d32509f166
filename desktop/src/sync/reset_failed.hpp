#pragma once
// Sessions whose upload failed are offered to the next upload pass again.
#include <expected>
#include <string>

#include "library/store/db.hpp"

namespace velmora::sync {

// "UPDATE sessions SET sync_state = 'pending' WHERE sync_state = 'failed'"; the error is the
// library error's display text.
std::expected<void, std::string> reset_failed_to_pending(::velmora::library::db::Connection& conn);

}  // namespace velmora::sync
