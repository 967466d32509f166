/*
 * Forwards to the library's reset of failed sessions and turns its error into plain text for the
 * caller.
 */
#include "sync/reset_failed.hpp"

#include "library/sessions/sync.hpp"

namespace velmora::sync {

std::expected<void, std::string> reset_failed_to_pending(::velmora::library::db::Connection& conn) {
    if (auto reset = ::velmora::library::sync::reset_failed_to_pending(conn); !reset)
        return std::unexpected(reset.error().text());
    return {};
}

}  // namespace velmora::sync
