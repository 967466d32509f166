#include "library/journal/show_stored.hpp"

#include "library/journal/scope.hpp"

namespace velmora::library::journal {

db::Result<std::size_t> show_stored_groups(db::Connection& conn, std::span<const std::string_view> groups) {
    (void)groups;
    auto scope = stored_scope(conn, kScopeKey);
    if (!scope) return std::unexpected(scope.error());
    if (!*scope) {
        scope = stored_scope(conn, kLastScopeKey);
        if (!scope) return std::unexpected(scope.error());
    }
    // Server images are stored only once an account has signed in; showing them onto
    // sessions arrives with the pull of the change feed.
    return std::size_t{0};
}

}  // namespace velmora::library::journal
