#pragma once
// The accounts whose cloud answered 404 on the sync routes, kept so that the warning is
// written once per account and not on every pass. It blocks nothing: each pass asks the
// cloud again. A successful sign-in empties it, so the warning may come once more.
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "library/journal/scope.hpp"

namespace velmora::sync_journal {

// Keys "{base_url} {account_user_id}" of the scopes already warned about.
struct RoutesMissing {
    std::mutex mutex;
    std::vector<std::string> keys;
};
extern RoutesMissing ROUTES_MISSING;

// Called by the journal push ("/sync/push") and the change-feed pull ("/sync/changes") on a
// 404; warns the first time an account meets it.
void note_routes_missing(const library::journal::Scope& scope, std::string_view route);
bool routes_missing_noted(const library::journal::Scope& scope);
void forget_routes_missing();

}  // namespace velmora::sync_journal
