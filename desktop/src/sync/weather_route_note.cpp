/*
 * Keeps one process-wide list of scopes, guarded by its mutex, so that a missing weather feed is
 * logged once per scope until the list is cleared.
 */
#include "sync/weather_route_note.hpp"

#include <algorithm>

#include "log/desktop_log.hpp"

namespace velmora::sync_weather {
namespace {

constexpr std::string_view kTarget = "velmora_desktop::sync_weather";

std::string key_of(const library::journal::Scope& scope) { return scope.base_url + " " + scope.account_user_id; }

}  // namespace

RouteNote ROUTE_MISSING;

void note_route_missing(const library::journal::Scope& scope) {
    const std::string key = key_of(scope);
    {
        // The search and the insertion share one hold of the mutex; otherwise two threads could
        // both find the key absent and both warn. The block ends before the log call, so logging
        // does not hold up other callers.
        std::lock_guard lock(ROUTE_MISSING.mutex);
        if (std::ranges::find(ROUTE_MISSING.keys, key) != ROUTE_MISSING.keys.end()) return;
        ROUTE_MISSING.keys.push_back(key);
    }
    desktop_log::warn(kTarget, "the cloud has no weather feed (404); the measured weather is read when the cloud is updated",
                      {{"route", kWeatherRoute}, {"base_url", scope.base_url}});
}

bool route_missing_noted(const library::journal::Scope& scope) {
    const std::string key = key_of(scope);
    std::lock_guard lock(ROUTE_MISSING.mutex);
    return std::ranges::find(ROUTE_MISSING.keys, key) != ROUTE_MISSING.keys.end();
}

void forget_route_missing() {
    std::lock_guard lock(ROUTE_MISSING.mutex);
    ROUTE_MISSING.keys.clear();
}

}  // namespace velmora::sync_weather
