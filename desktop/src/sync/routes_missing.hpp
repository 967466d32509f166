#pragma once
// The process-wide notes of accounts whose cloud lacks the sync routes or the weather feed:
// they only keep the warning to one line per account until the next sign-in; the routes are
// asked again on every pass whatever the notes hold.
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "library/journal/scope.hpp"

namespace velmora::sync_journal {

struct RoutesMissingList {
    std::mutex mutex;
    std::vector<std::string> keys;  // "{base_url} {account_user_id}"
};

// The accounts for which the missing sync routes have been logged.
extern RoutesMissingList ROUTES_MISSING;

// Logs the missing routes once per account; `route` is "/sync/push" or "/sync/changes".
void note_routes_missing(const library::journal::Scope& scope, std::string_view route);
// After a successful sign-in: the next 404 is logged again.
void forget_routes_missing();

}  // namespace velmora::sync_journal

namespace velmora::sync_weather {

void note_route_missing(const library::journal::Scope& scope);
void forget_route_missing();

}  // namespace velmora::sync_weather
