#pragma once
// The accounts whose cloud answered 404 on the session-weather feed, kept so that the warning
// is written once per account until the next sign-in. The feed is asked again on every pass
// whatever the note holds.
#include <mutex>
#include <string>
#include <vector>

#include "library/journal/scope.hpp"

namespace velmora::sync_weather {

inline constexpr std::string_view kWeatherRoute = "/sync/session-weather";

// Keys "{base_url} {account_user_id}" of the scopes already warned about.
struct RouteNote {
    std::mutex mutex;
    std::vector<std::string> keys;
};
extern RouteNote ROUTE_MISSING;

void note_route_missing(const library::journal::Scope& scope);
bool route_missing_noted(const library::journal::Scope& scope);
void forget_route_missing();

}  // namespace velmora::sync_weather
